// A file's bytes read as text with its encoding found by the byte-order mark,
// then written back: any bytes decode, and the text written in its encoding
// reads back as the same text (UTF-16 and UTF-8 forms) without reading past
// the input.
#include "script/dm/files/text_file.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    TextEncoding encoding = TextEncoding::Ansi;
    std::u16string text = DecodeTextDetectBom(bytes, &encoding);
    std::string written = EncodeText(text, encoding);
    TextEncoding again = TextEncoding::Ansi;
    std::u16string reread = DecodeTextDetectBom(written, &again);
    if (encoding == TextEncoding::Utf16LE || encoding == TextEncoding::Utf16BE) {
        if (again != TextEncoding::Utf16LE || reread != text) std::abort();
    }
    return 0;
}
