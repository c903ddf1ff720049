// Variable expansion and the value functions of set on arbitrary texts: the
// input holds UTF-16LE values for a few variables and a text, separated by
// NUL characters. No growth beyond the bound, no read out of range.
//
// A value holding three or more '%' can add a token at every pass, and such
// an input runs the expansion's whole bound: up to kExpandMaxPasses passes
// over up to kExpandMaxChars characters, most of a second under the
// sanitizers. Only one input in 16 (chosen by its bytes, so an input always
// runs the same way) keeps its values whole; the others keep each value up
// to its third '%', where no pass can add more tokens than it replaces.
// An input of over 1 KiB is passed over: its text alone can hold enough
// tokens for a pass each.
#include "platform/testing/fuzz_device.h"
#include "script/interpreter/cmd_env.h"
#include "script/interpreter/string_functions.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Whether the input's values run as given (FNV-1a of its bytes).
bool WholeValues(const uint8_t* data, size_t size) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; i++)
        hash = (hash ^ data[i]) * 16777619u;
    return hash % 16 == 0;
}

void CutAtThirdPercent(std::u16string& value) {
    int seen = 0;
    for (size_t i = 0; i < value.size(); i++)
        if (value[i] == u'%' && ++seen == 3) {
            value.resize(i);
            return;
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform_testing::UseFuzzDevice();
    if (size > 1024) return 0;
    std::vector<std::u16string> parts(1);
    for (size_t i = 0; i + 1 < size; i += 2) {
        char16_t c = char16_t(data[i] | (data[i + 1] << 8));
        if (c == 0)
            parts.emplace_back();
        else
            parts.back().push_back(c);
    }
    const bool whole = WholeValues(data, size);
    CCmdEnv env;
    const char16_t* names[] = {u"A", u"B", u"C", u"%A%"};
    for (size_t i = 0; i + 1 < parts.size() && i < 4; i++) {
        if (!whole) CutAtThirdPercent(parts[i]);
        env.SetVar(names[i], parts[i]);
    }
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
