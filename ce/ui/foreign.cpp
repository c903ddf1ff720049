// Windows of other programs, listed in the profile: [Windows] Window1,
// Window2 ... = "class|title" or "class|title|fixed" (fixed: cannot be
// destroyed from here). An empty value is a window that has gone.
#include "ce/ui/internal.h"

#include "ce/device/root.h"
#include "ce/runtime/text.h"

namespace ce::ui {

namespace {
constexpr std::uintptr_t kForeignBase = 0x10000;
constexpr int kMaxForeign = 4096;
} // namespace

std::vector<ForeignWindow> ForeignWindows() {
    std::vector<ForeignWindow> list;
    for (int i = 1; i <= kMaxForeign; ++i) {
        std::string key = "Window" + std::to_string(i);
        if (!ce::ProfileHas("Windows", key)) break;
        std::string value = ce::ProfileGet("Windows", key);
        if (value.empty()) continue;
        auto bar = value.find('|');
        std::string cls = value.substr(0, bar);
        std::string title = bar == std::string::npos ? "" : value.substr(bar + 1);
        bool destroyable = true;
        if (auto last = title.rfind('|'); last != std::string::npos) {
            destroyable = title.substr(last + 1) != "fixed";
            title.resize(last);
        }
        list.push_back({reinterpret_cast<HWND>(kForeignBase + 4 * static_cast<std::uintptr_t>(i)),
                        key, ce::Utf8ToUtf16(cls), ce::Utf8ToUtf16(title), destroyable});
    }
    return list;
}

const ForeignWindow* FindForeign(const std::vector<ForeignWindow>& list, HWND h) {
    for (const ForeignWindow& w : list)
        if (w.handle == h) return &w;
    return nullptr;
}

std::string Quoted(std::u16string_view text) {
    std::string out = "\"";
    for (char c : ce::Utf16ToUtf8(text)) {
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    return out + "\"";
}

void JournalForeign(const char* verb, const ForeignWindow& w, const std::string& extra) {
    ce::JournalWrite(std::string(verb) + " " + Quoted(w.className) + " " + Quoted(w.title) + extra);
}

} // namespace ce::ui
