// The environment macros and the program-command arguments on arbitrary
// script text (UTF-16LE): the macro walk ends, never reads out of range, and
// the argument parsers of the commands that need no device take any text.
#include "platform/testing/fuzz_device.h"
#include "script/interpreter/cmd.h"
#include "script/interpreter/fw_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform_testing::UseFuzzDevice();
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2)
        text.push_back(char16_t(data[i] | (data[i + 1] << 8)));
    std::u16string expanded = text;
    CFWEnv().ExpandVariables(expanded);
    // Without a channel nothing is sent: only the parsing runs.
    CCmd cmd;
    cmd.ShowMessageBox(text);
    cmd.ShellExecute(text);
    cmd.ShowText(text);
    cmd.MouseEvent(text);
    cmd.Uninstall(text);
    return 0;
}
