// The name=value list on any UTF-16 text: parsed, read, edited and parsed
// again from its own text.
#include "platform/config/name_value_list.h"

#include <cstdint>
#include <string>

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
    WCHAR buffer[8];
    DWORD chars = 8;
    again.GetToBuffer(u"k", buffer, &chars);
    return 0;
}
