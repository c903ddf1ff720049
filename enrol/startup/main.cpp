// Host entry: hands the device's raw command line (argv[1..] joined with single
// blanks, verbatim) to WinMain.
#include "ce/ce.h"
#include "enrol/startup/win_main.h"

#include <malloc.h>
#include <string>

int main(int argc, char** argv) {
    // Blocks of up to 32 MiB come from the heap, and freed room is kept for
    // the next ones (up to 64 MiB of it, as the C library itself settles on
    // once such blocks have come and gone): the start-up's large lists grow
    // and go one after another, and each new one reuses the pages of those
    // before it instead of having fresh pages mapped and cleared.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    std::u16string commandLine = ce::Utf8ToUtf16(line);
    return WinMain(nullptr, nullptr, commandLine.data(), 1);
}
