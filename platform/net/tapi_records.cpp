#include "platform/net/tapi_records.h"

#include <algorithm>
#include <cstring>

std::u16string TapiRecordText(const BYTE* record, DWORD total, DWORD size, DWORD offset,
                              size_t chars) {
    if (size == 0 || offset > total || size > total - offset) return {};
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), record + offset, text.size() * 2);
    size_t end = text.find(u'\0');
    if (end == std::u16string::npos) end = text.size();
    text.resize(std::min(end, chars));
    return text;
}
