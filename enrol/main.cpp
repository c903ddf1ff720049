// Host entry: hands the device's raw command line (argv[1..] joined with single
// blanks, verbatim) to WinMain.
#include "ce/ce.h"

#include <string>

int WINAPI_WinMain(const std::u16string& commandLine);

int main(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    return WINAPI_WinMain(ce::Utf8ToUtf16(line));
}
