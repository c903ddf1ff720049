// Host entry: hands the device's raw command line (argv[1..] joined with single
// blanks, verbatim) to WinMain.
#include "ce/ce.h"
#include "enrol/startup/win_main.h"

#include <string>

int main(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    std::u16string commandLine = ce::Utf8ToUtf16(line);
    return WinMain(nullptr, nullptr, commandLine.data(), 1);
}
