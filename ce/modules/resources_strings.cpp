#include "ce/runtime/errors.h"
#include "ce/modules/table.h"
#include "ce/modules/resources.h"
#include "ce/modules/resources_pe.h"

#include <cstring>

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size) {
    if (!buffer || size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const WCHAR* none = nullptr;
    if (size == 0) std::memcpy(buffer, &none, sizeof none);
    auto image = ce::ModuleImage(instance);
    if (!image || id > 0xFFFF) return 0;
    HRSRC h = FindResourceExW(instance, RT_STRING, MAKEINTRESOURCE(id / 16 + 1), LANG_NEUTRAL);
    if (!h) return 0;
    const auto* block = reinterpret_cast<const ce::PeResource*>(h);
    auto slot = ce::FindStringInBlock(image->Data(*block), id % 16);
    // Text is handed out in place, so it must sit on a character boundary.
    if (!slot || slot->length == 0 || (block->offset + slot->offset) % 2) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    const auto* text =
        reinterpret_cast<const WCHAR*>(image->bytes.data() + block->offset + slot->offset);
    int length = static_cast<int>(slot->length);
    if (size == 0) {
        std::memcpy(buffer, &text, sizeof text);
        return length;
    }
    int copied = length < size ? length : size - 1;
    std::memcpy(buffer, text, sizeof(WCHAR) * static_cast<std::size_t>(copied));
    buffer[copied] = 0;
    return copied;
}

bool ce::LoadStringFromLoadedModules(UINT id, std::u16string* out) {
    for (HMODULE module : LoadedResourceModules()) {
        const WCHAR* text = nullptr;
        int length = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
        if (length > 0 && text) {
            out->assign(text, static_cast<std::size_t>(length));
            return true;
        }
    }
    return false;
}
