#include "script/dm/files/text_file.h"

#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/scoped_handle.h"

#include <cstdlib>

namespace {

std::u16string FromCodePage(UINT codePage, const char* bytes, int n) {
    if (n <= 0) return {};
    int chars = MultiByteToWideChar(codePage, 0, bytes, n, nullptr, 0);
    std::u16string out(size_t(chars > 0 ? chars : 0), u'\0');
    if (chars > 0) MultiByteToWideChar(codePage, 0, bytes, n, out.data(), chars);
    return out;
}

std::string ToCodePage(UINT codePage, const std::u16string& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), out.data(), n, nullptr,
                            nullptr);
    return out;
}

} // namespace

std::u16string DecodeTextDetectBom(const std::string& bytes, TextEncoding* encoding) {
    auto at = [&](size_t i) { return BYTE(bytes[i]); };
    size_t n = bytes.size();
    if (n >= 2 && at(0) == 0xFF && at(1) == 0xFE) {
        *encoding = TextEncoding::Utf16LE;
        std::u16string out;
        for (size_t i = 2; i + 1 < n; i += 2)
            out += char16_t(at(i) | (at(i + 1) << 8));
        return out;
    }
    if (n >= 2 && at(0) == 0xFE && at(1) == 0xFF) {
        *encoding = TextEncoding::Utf16BE;
        std::u16string out;
        for (size_t i = 2; i + 1 < n; i += 2)
            out += char16_t((at(i) << 8) | at(i + 1));
        return out;
    }
    if (n >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
        *encoding = TextEncoding::Utf8;
        return FromCodePage(CP_UTF8, bytes.data() + 3, int(n - 3));
    }
    *encoding = TextEncoding::Ansi;
    return FromCodePage(CP_ACP, bytes.data(), int(n));
}

std::string EncodeText(const std::u16string& text, TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Ansi:
        return ToCodePage(CP_ACP, text);
    case TextEncoding::Utf8:
        return "\xEF\xBB\xBF" + ToCodePage(CP_UTF8, text);
    default: {
        std::string out = "\xFF\xFE";
        for (char16_t c : text) {
            out += char(c & 0xFF);
            out += char(c >> 8);
        }
        return out;
    }
    }
}

BOOL ReadTextFileDetectBom(LPCWSTR path, std::u16string* text, TextEncoding* encoding) {
    ScopedHandle file(OpenFileForIO(path, FALSE, OPEN_EXISTING));
    if (!file) return FALSE;
    DWORD high = 0;
    DWORD size = GetFileSize(file.Get(), &high);
    if (high || size > 0x7FFFFFFF) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    std::string bytes(size, '\0');
    DWORD read = 0;
    if (size && (!ReadFile(file.Get(), bytes.data(), size, &read, nullptr) || read != size)) {
        if (GetLastError() == 0) SetLastError(ERROR_READ_FAULT);
        return FALSE;
    }
    *text = DecodeTextDetectBom(bytes, encoding);
    return TRUE;
}

BOOL WriteTextFileReplacing(LPCWSTR path, const std::string& bytes) {
    std::u16string fresh = std::u16string(path) + u".new";
    if (!WFIO::Buf2File(fresh.c_str(), bytes.data(), DWORD(bytes.size()), FALSE)) {
        DWORD err = GetLastError();
        DeleteFile(fresh.c_str());
        SetLastError(err ? err : ERROR_WRITE_FAULT);
        return FALSE;
    }
    DWORD attributes = GetFileAttributes(path);
    ClearReadOnly(path);
    if (!DeleteFile(path) || !MoveFile(fresh.c_str(), path)) {
        DWORD err = GetLastError();
        DeleteFile(fresh.c_str());
        SetLastError(err ? err : ERROR_WRITE_FAULT);
        return FALSE;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributes(path, attributes);
    return TRUE;
}
