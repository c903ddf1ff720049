// The line, header and base64 readers of the SSH-2 key file.
#include "ce/ce.h"
#include "ssh/base/memory.h"
#include "ssh/keyfile/keyfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr int kHeaderMax = 39;
constexpr int kLineStep = 128;
constexpr int kBase64LineMax = 64;
constexpr int kBytesPerLine = 48;

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// What is left of the file from the current position.
long bytes_left(FILE* fp) {
    long here = std::ftell(fp);
    if (here < 0 || std::fseek(fp, 0, SEEK_END) != 0) return -1;
    long end = std::ftell(fp);
    std::fseek(fp, here, SEEK_SET);
    return end < here ? -1 : end - here;
}
} // namespace

FILE* keyfile_open(const char* file, const char* mode) {
    std::u16string wide = ce::AnsiToUtf16(file);
    std::u16string wmode = ce::AnsiToUtf16(mode);
    return _wfopen(wide.c_str(), wmode.c_str());
}

// The readers take a key file's bytes one at a time from a stream that only
// their own call holds, so each byte is taken without the stream's lock.
int keyfile_read_header(FILE* fp, char* header) {
    int len = 0;
    for (;;) {
        int c = getc_unlocked(fp);
        if (c == EOF || c == '\r' || c == '\n') return 0;
        if (c == ':') {
            if (getc_unlocked(fp) != ' ') return 0;
            header[len] = '\0';
            return 1;
        }
        if (len >= kHeaderMax) return 0;
        header[len++] = char(c);
    }
}

char* keyfile_read_line(FILE* fp) {
    size_t size = kLineStep, len = 0;
    char* text = static_cast<char*>(checked_calloc(size, 1));
    for (;;) {
        int c = getc_unlocked(fp);
        if (c == EOF) {
            smemclr(text, size);
            std::free(text);
            return nullptr;
        }
        if (c == '\r' || c == '\n') {
            int next = getc_unlocked(fp);
            if (next != '\r' && next != '\n' && next != EOF) std::ungetc(next, fp);
            text[len] = '\0';
            return text;
        }
        if (len + 1 >= size) {
            char* grown = static_cast<char*>(checked_calloc(size + kLineStep, 1));
            std::memcpy(grown, text, len);
            smemclr(text, size);
            std::free(text);
            text = grown;
            size += kLineStep;
        }
        text[len++] = char(c);
    }
}

int keyfile_base64_group(const char* in, unsigned char* out) {
    int v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = in[i] == '=' ? -2 : base64_value(in[i]);
    if (v[0] < 0 || v[1] < 0) return 0;
    if (v[2] == -1 || v[3] == -1) return 0;
    if (v[2] == -2 && v[3] != -2) return 0;
    out[0] = (unsigned char)((v[0] << 2) | (v[1] >> 4));
    if (v[2] == -2) return 1;
    out[1] = (unsigned char)(((v[1] & 0xF) << 4) | (v[2] >> 2));
    if (v[3] == -2) return 2;
    out[2] = (unsigned char)(((v[2] & 0x3) << 6) | v[3]);
    return 3;
}

unsigned char* keyfile_read_base64_lines(FILE* fp, int count, int* length) {
    // Each line needs at least four characters and a line end: a count the
    // rest of the file cannot hold is refused before anything is allocated.
    long left = bytes_left(fp);
    if (count <= 0 || left < 0 || count > left / 5) return nullptr;
    size_t size = size_t(count) * kBytesPerLine;
    unsigned char* blob = static_cast<unsigned char*>(checked_calloc(size, 1));
    int len = 0;
    for (int i = 0; i < count; ++i) {
        char* line = keyfile_read_line(fp);
        bool ok = line != nullptr;
        size_t n = ok ? std::strlen(line) : 0;
        ok = ok && n > 0 && n % 4 == 0 && n <= size_t(kBase64LineMax);
        for (size_t j = 0; ok && j < n; j += 4) {
            int got = keyfile_base64_group(line + j, blob + len);
            ok = got > 0;
            len += got;
        }
        if (line) {
            smemclr(line, n);
            std::free(line);
        }
        if (!ok) {
            smemclr(blob, size);
            std::free(blob);
            return nullptr;
        }
    }
    *length = len;
    return blob;
}
