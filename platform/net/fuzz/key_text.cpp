// Scrambled key texts as the profile file holds them.
#include "platform/net/wifi_key_text.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2)
        text += char16_t(data[i] | data[i + 1] << 8);
    WCHAR out[kKeyTextChars];
    int n = UnscrambleKeyText(out, text.c_str());
    if (n >= kKeyTextChars) std::abort();
    // Whatever well-formed key scrambles unscrambles to itself.
    std::u16string key = text.substr(0, text.find(u'\0'));
    if (ce::Utf8ToUtf16(ce::Utf16ToUtf8(key)) != key) return 0;
    WCHAR scrambled[kKeyTextChars];
    if (ScrambleKeyText(scrambled, key.c_str()) > 0) {
        if (UnscrambleKeyText(out, scrambled) < 0 || key != ce::View(out)) std::abort();
    }
    return 0;
}
