// The registry import text: parsing never fails unsafely, and whatever it
// accepts formats back to text that parses to the same keys and values.
#include "tools/cedev/reg_text.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<cedev::RegOp> ops;
    cedev::ParseError error;
    if (!cedev::ParseRegText(text, ops, error)) return 0;
    for (const cedev::RegOp& op : ops) {
        std::string line;
        if (op.kind == cedev::RegOp::OpenKey)
            line = "[" + cedev::FormatKeyPath(op.key) + "]";
        else if (op.kind == cedev::RegOp::SetValue)
            line = "[HKLM\\K]\n" + cedev::FormatValueLine(op.name, op.type, op.data);
        else
            continue;
        std::vector<cedev::RegOp> again;
        if (!cedev::ParseRegText(line, again, error)) __builtin_trap();
        const cedev::RegOp& back = again.back();
        if (op.kind == cedev::RegOp::OpenKey &&
            (back.key.root != op.key.root || back.key.levels != op.key.levels))
            __builtin_trap();
        if (op.kind == cedev::RegOp::SetValue &&
            (back.name != op.name || back.type != op.type || back.data != op.data))
            __builtin_trap();
    }
    return 0;
}
