// The name=value list on any UTF-16 text: parsed, read, edited and parsed
// again from its own text. The pairs read are set one by one into a new list,
// whose text must read back to the same keys and values (read(write(m)) = m
// for what Set writes; the text of a list read from outside need not read
// back to its pairs: a lone quote or a header changes on each pass).
#include "platform/config/name_value_list.h"

#include <cstdint>
#include <string>

namespace {

bool SamePairs(const CNameValueList& a, const CNameValueList& b) {
    if (a.GetCount() != b.GetCount()) return false;
    for (int i = 0; i < a.GetCount(); ++i) {
        CString key = a.GetKey(i), x, y;
        if (b.GetKey(i) != key || a.Get(key, x) != b.Get(key, y) || x != y) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text(size / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    CNameValueList list;
    list.Parse(text.c_str());
    CString value;
    for (int i = 0; i < list.GetCount(); ++i) {
        CString key = list.GetKey(i);
        list.Get(key, value);
        ULONGLONG big = 0;
        list.GetUInt64(key, &big);
    }
    list.Set(u"k", text.c_str(), TRUE);
    list.Get(u"k", value);
    list.Remove(list.GetCount() ? static_cast<LPCWSTR>(list.GetKey(0)) : u"k");
    CNameValueList again;
    again.Parse(list.ToString());
    // A list written by Set alone reads back to the same keys and values. Set
    // writes names as given, so empty names and names holding a quote are left
    // out.
    CNameValueList made;
    for (int i = 0; i < again.GetCount(); ++i) {
        CString key = again.GetKey(i);
        if (key.IsEmpty() || key.Find(u'"') >= 0) continue;
        again.Get(key, value);
        made.Set(key, value, TRUE);
    }
    CNameValueList reread;
    reread.Parse(made.ToString());
    if (!SamePairs(made, reread)) __builtin_trap();
    WCHAR buffer[8];
    DWORD chars = 8;
    again.GetToBuffer(u"k", buffer, &chars);
    return 0;
}
