// Decimal numbers, tokens and command-line tokens from outside text.
#include "platform/decimal.h"
#include "platform/strings.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::u16string text((size - 1) / 2, u'\0');
    std::memcpy(text.data(), data + 1, text.size() * 2);
    DWORD number = 0;
    ParseDecimalStrict(&number, text.c_str(), data[0] & 1);

    CString rest(text.c_str()), head;
    SplitFirstToken(rest, data[0] & 2 ? u";" : u" ,;", head, data[0] & 4);

    LPCWSTR cursor = text.c_str();
    LPCWSTR start = nullptr;
    while (NextCommandLineToken(&cursor, &start) != 0) {
    }
    return 0;
}
