#include "platform/net/wifi_key_text.h"

#include <string>
#include <vector>

namespace {

constexpr BYTE kScrambleTable[8] = {0x3C, 0xA5, 0x17, 0xE9, 0x62, 0x0D, 0xB8, 0x41};
constexpr int kHeader = 8;

WORD Checksum(std::u16string_view text) {
    WORD sum = 0;
    for (char16_t c : text)
        sum = WORD(sum + c);
    return sum;
}

int HexDigit(WCHAR c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

BYTE Mask(size_t i, BYTE salt) {
    BYTE m = BYTE(kScrambleTable[i % 8] ^ BYTE(i % 256));
    return i ? BYTE(m ^ salt) : m;
}

} // namespace

int ScrambleKeyText(WCHAR* out, LPCWSTR key) {
    if (!out) return -1;
    out[0] = 0;
    std::u16string_view wide = key ? ce::View(key) : std::u16string_view();
    std::string utf8 = ce::Utf16ToUtf8(wide);
    size_t length = (kHeader + utf8.size() + 1 + 7) / 8 * 8;
    if (2 * length >= 259) return -1;
    std::vector<BYTE> block(length, 0);
    BYTE salt = BYTE(ce::DeviceRand() * 256 / (CE_RAND_MAX + 1));
    WORD sum = Checksum(wide);
    block[0] = salt;
    block[4] = BYTE(utf8.size() >> 8);
    block[5] = BYTE(utf8.size());
    block[6] = BYTE(sum >> 8);
    block[7] = BYTE(sum);
    for (size_t i = 0; i < utf8.size(); ++i)
        block[kHeader + i] = BYTE(utf8[i]);
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    for (size_t i = 0; i < length; ++i) {
        BYTE s = BYTE(block[i] ^ Mask(i, salt));
        out[2 * i] = kDigits[s >> 4];
        out[2 * i + 1] = kDigits[s & 15];
    }
    out[2 * length] = 0;
    return int(2 * length);
}

int UnscrambleKeyText(WCHAR* out, LPCWSTR text) {
    if (!out) return -1;
    out[0] = 0;
    if (!text) return -1;
    std::u16string_view hex = ce::View(text);
    if (hex.size() % 2 || hex.size() < 2 * kHeader) return -1;
    size_t length = hex.size() / 2;
    std::vector<BYTE> block(length);
    BYTE salt = 0;
    for (size_t i = 0; i < length; ++i) {
        int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return -1;
        if (i == 0) salt = BYTE(kScrambleTable[0] ^ BYTE(hi << 4 | lo));
        block[i] = BYTE(BYTE(hi << 4 | lo) ^ Mask(i, salt));
    }
    size_t n = size_t(block[4]) << 8 | block[5];
    WORD sum = WORD(block[6] << 8 | block[7]);
    // The key and its NUL lie inside the block.
    if (n >= size_t(kKeyTextChars) || kHeader + n + 1 > length) return -1;
    size_t end = kHeader;
    while (end < length && block[end])
        ++end;
    if (end == length) return -1;
    end = std::min(end, size_t(kHeader + kKeyTextChars - 1));
    std::u16string key = ce::Utf8ToUtf16(
        std::string_view(reinterpret_cast<const char*>(block.data()) + kHeader, end - kHeader));
    if (key.size() > n) key.resize(n);
    if (key.size() > size_t(kKeyTextChars - 1)) key.resize(kKeyTextChars - 1);
    if (Checksum(key) != sum) return -1;
    std::copy(key.begin(), key.end(), out);
    out[key.size()] = 0;
    return int(n);
}
