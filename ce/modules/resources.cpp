#include "ce/modules/resources.h"

#include "ce/runtime/errors.h"
#include "ce/modules/search.h"
#include "ce/runtime/case_fold.h"
#include "ce/modules/table.h"
#include "ce/modules/resources_pe.h"

#include <functional>

namespace {

constexpr WORD kEnglishUs = 0x0409;

// A type or name argument as the resource directory holds it.
ce::ResourceId ArgumentId(LPCWSTR arg) {
    ce::ResourceId id;
    if (IS_INTRESOURCE(arg)) {
        id.id = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(arg));
        return id;
    }
    std::u16string_view text(arg);
    if (text.size() > 1 && text.size() <= 6 && text[0] == u'#') {
        unsigned value = 0;
        bool digits = true;
        for (char16_t c : text.substr(1)) {
            digits = digits && c >= u'0' && c <= u'9';
            value = value * 10 + (c - u'0');
        }
        if (digits && value <= 0xFFFF) {
            id.id = static_cast<WORD>(value);
            return id;
        }
    }
    id.isString = true;
    id.name = std::u16string(text);
    return id;
}

bool Matches(const ce::ResourceId& have, const ce::ResourceId& want) {
    if (have.isString != want.isString) return false;
    return have.isString ? ce::SameNameNoCase(have.name, want.name) : have.id == want.id;
}

const ce::PeResource* Find(const ce::PeImage& image, LPCWSTR type, LPCWSTR name, WORD language) {
    if (!type || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ce::ResourceId wantType = ArgumentId(type), wantName = ArgumentId(name);
    bool typeSeen = false, nameSeen = false;
    const ce::PeResource *first = nullptr, *english = nullptr;
    for (const ce::PeResource& r : image.table.entries) {
        if (!Matches(r.type, wantType)) continue;
        typeSeen = true;
        if (!Matches(r.name, wantName)) continue;
        nameSeen = true;
        if (r.language == language) return &r;
        if (language != LANG_NEUTRAL) continue;
        if (!first) first = &r;
        if (!english && r.language == kEnglishUs) english = &r;
    }
    if (english) return english;
    if (first) return first;
    SetLastError(!typeSeen   ? ERROR_RESOURCE_TYPE_NOT_FOUND
                 : !nameSeen ? ERROR_RESOURCE_NAME_NOT_FOUND
                             : ERROR_RESOURCE_LANG_NOT_FOUND);
    return nullptr;
}

// The resource behind a handle, checked against the module's own table.
const ce::PeResource* Owned(const ce::PeImage& image, HRSRC handle) {
    auto* r = reinterpret_cast<const ce::PeResource*>(handle);
    const auto& entries = image.table.entries;
    std::less_equal<const ce::PeResource*> le;
    if (entries.empty() || !le(entries.data(), r) || !le(r, &entries.back())) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return r;
}

HRSRC FindIn(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language) {
    auto image = ce::ModuleImage(module);
    if (!image) return nullptr;
    return reinterpret_cast<HRSRC>(const_cast<ce::PeResource*>(Find(*image, type, name, language)));
}

} // namespace

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
    return FindIn(module, type, name, LANG_NEUTRAL);
}

HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language) {
    return FindIn(module, type, name, language);
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    auto image = ce::ModuleImage(module);
    if (!image) return nullptr;
    const ce::PeResource* r = Owned(*image, resource);
    if (!r) return nullptr;
    // A zero-sized resource still gets a distinct, non-null address.
    return const_cast<std::uint8_t*>(image->bytes.data() + r->offset);
}

LPVOID LockResource(HGLOBAL data) {
    return data;
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
    auto image = ce::ModuleImage(module);
    if (!image) return 0;
    const ce::PeResource* r = Owned(*image, resource);
    return r ? r->size : 0;
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
    return reinterpret_cast<HICON>(FindIn(instance, RT_GROUP_ICON, name, LANG_NEUTRAL));
}

HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name) {
    return reinterpret_cast<HBITMAP>(FindIn(instance, RT_BITMAP, name, LANG_NEUTRAL));
}

HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int, int, UINT) {
    switch (type) {
    case IMAGE_BITMAP:
        return LoadBitmapW(instance, name);
    case IMAGE_ICON:
        return LoadIconW(instance, name);
    case IMAGE_CURSOR:
        return FindIn(instance, RT_GROUP_CURSOR, name, LANG_NEUTRAL);
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}
