// scriptrun: runs a script file or a command text on a device root through
// the script host, as an install does, and prints the reply buffer's entries.
//
//   scriptrun DEVICE_ROOT [--resume] --file '\Pkg\main.cmd'
//   scriptrun DEVICE_ROOT --text 'set A=1'
//
// Lines of a text are separated by "\n" (a real line feed or the two
// characters). Exit status 0 when the script ran to its end, 1 when it did not
// complete, 2 for a bad command line; a reset in the script ends the process
// as a power cycle does (the reset recorder's status).
#include "ce/ce.h"
#include "script/dm/remote_control_entry.h"
#include "script/interpreter/pkcmd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class DriverHost : public PkCmd {
  public:
    explicit DriverHost(EntryPointTable* table) : PkCmd(table) {}
    void OnReset(DWORD, BOOL) override {}
};

int Usage() {
    std::fprintf(stderr,
                 "usage: scriptrun DEVICE_ROOT [--resume] (--file DEVICE_PATH | --text TEXT)\n");
    return 2;
}

std::u16string Lines(const char* text) {
    std::string s;
    for (const char* p = text; *p; p++) {
        if (p[0] == '\\' && p[1] == 'n') {
            s += '\n';
            p++;
        } else {
            s += *p;
        }
    }
    return ce::Utf8ToUtf16(s);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) return Usage();
    ::setenv("TAGSTAGE_DEVICE_ROOT", argv[1], 1);
    bool resume = false;
    std::u16string file, text;
    bool haveFile = false, haveText = false;
    for (int i = 2; i < argc; i++) {
        if (!std::strcmp(argv[i], "--resume")) {
            resume = true;
        } else if (!std::strcmp(argv[i], "--file") && i + 1 < argc) {
            file = ce::Utf8ToUtf16(argv[++i]);
            haveFile = true;
        } else if (!std::strcmp(argv[i], "--text") && i + 1 < argc) {
            text = Lines(argv[++i]);
            haveText = true;
        } else {
            return Usage();
        }
    }
    if (haveFile == haveText) return Usage();
    EntryPointTable table;
    InitEntryPoints(table);
    MB reply;
    BOOL done;
    {
        DriverHost host(&table);
        done = host.RunScript(haveFile ? file.c_str() : nullptr, haveText ? text.c_str() : nullptr,
                              resume, &reply);
    }
    std::u16string entry;
    while (reply.Unread() > 0 && reply.PopString(entry))
        std::printf("%s\n", ce::Utf16ToUtf8(entry).c_str());
    return done ? 0 : 1;
}
