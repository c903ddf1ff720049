#include "ce/ui/file_info.h"

#include "ce/files/files.h"
#include "ce/runtime/errors.h"

#include <cstring>
#include <string>

namespace {

struct TypeName {
    const char16_t* extension; // lower case, with the dot
    const char16_t* name;
};

const TypeName kTypeNames[] = {
    {u".txt", u"Text Document"},         {u".exe", u"Application"},
    {u".dll", u"Application Extension"}, {u".ini", u"Configuration Settings"},
    {u".xml", u"XML Document"},          {u".cab", u"Cabinet File"},
    {u".reg", u"Registration Entries"},  {u".log", u"Text Document"},
};

std::u16string Lower(std::u16string s) {
    for (auto& c : s)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return s;
}

std::u16string TypeNameOf(std::u16string_view path, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return u"File Folder";
    size_t slash = path.rfind(u'\\');
    std::u16string_view leaf = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
    size_t dot = leaf.rfind(u'.');
    if (dot == std::u16string_view::npos || dot + 1 == leaf.size()) return u"File";
    std::u16string extension = Lower(std::u16string(leaf.substr(dot)));
    for (const TypeName& t : kTypeNames)
        if (extension == t.extension) return t.name;
    std::u16string upper(leaf.substr(dot + 1));
    for (auto& c : upper)
        if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
    return upper + u" File";
}

} // namespace

DWORD_PTR SHGetFileInfo(LPCWSTR path, DWORD, SHFILEINFO* info, UINT size, UINT flags) {
    if (!path || !info || size < sizeof(SHFILEINFO) || flags != SHGFI_TYPENAME) return 0;
    std::u16string_view p(path);
    DWORD attributes = p == u"\\" ? FILE_ATTRIBUTE_DIRECTORY : GetFileAttributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
    std::memset(info, 0, sizeof *info);
    std::u16string name = TypeNameOf(p, attributes).substr(0, 79);
    std::memcpy(info->szTypeName, name.data(), name.size() * sizeof(char16_t));
    return 1;
}
