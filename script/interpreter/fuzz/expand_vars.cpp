// Variable expansion and the value functions of set on arbitrary texts: the
// input holds UTF-16LE values for a few variables and a text, separated by
// NUL characters. No growth beyond the bound, no read out of range.
#include "platform/testing/fuzz_device.h"
#include "script/interpreter/cmd_env.h"
#include "script/interpreter/string_functions.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform_testing::UseFuzzDevice();
    std::vector<std::u16string> parts(1);
    for (size_t i = 0; i + 1 < size; i += 2) {
        char16_t c = char16_t(data[i] | (data[i + 1] << 8));
        if (c == 0)
            parts.emplace_back();
        else
            parts.back().push_back(c);
    }
    CCmdEnv env;
    const char16_t* names[] = {u"A", u"B", u"C", u"%A%"};
    for (size_t i = 0; i + 1 < parts.size() && i < 4; i++)
        env.SetVar(names[i], parts[i]);
    std::u16string text = parts.back();
    ExpandVars(text, env);
    // One pass may at most multiply the text by the longest value.
    size_t longest = 0;
    for (const auto& p : parts)
        longest = p.size() > longest ? p.size() : longest;
    if (text.size() > (kExpandMaxChars + 1) * (longest + 2)) std::abort();
    StringFunctionError e;
    EvalStringFunction(text, &e);
    EvalStringFunction(parts.back(), &e);
    return 0;
}
