// Headless message boxes: modal, pumping the caller's queue, answered from
// the profile ([MessageBox]) or with the default button, journaled.
#include "ce/ui/internal.h"

#include "ce/kernel/clock.h"
#include "ce/device/root.h"
#include "ce/kernel/kernel.h"
#include "ce/runtime/text.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <strings.h>

namespace ce::ui {

struct OpenBox {
    bool destroyed = false;
    int seconds = -1; // from the first count-down title, "<title> ...NN"
};

void BoxTitleChanged(OpenBox* box, std::u16string_view title) {
    ce::JournalWrite("SetWindowText " + Quoted(title));
    if (box->seconds >= 0) return;
    auto dots = title.rfind(u" ...");
    if (dots == std::u16string_view::npos || dots + 4 >= title.size()) return;
    int n = 0;
    for (char16_t c : title.substr(dots + 4)) {
        if (c < u'0' || c > u'9' || n > 100000) return;
        n = n * 10 + (c - u'0');
    }
    box->seconds = n;
}

void BoxWindowDestroyed(OpenBox* box) {
    box->destroyed = true;
}

} // namespace ce::ui

using namespace ce::ui;

namespace {

constexpr const WCHAR* kBoxClass = u"Dialog";

struct AnswerName {
    const char* name;
    int id;
};
constexpr AnswerName kAnswers[] = {
    {"IDOK", IDOK},         {"IDCANCEL", IDCANCEL}, {"IDABORT", IDABORT}, {"IDRETRY", IDRETRY},
    {"IDIGNORE", IDIGNORE}, {"IDYES", IDYES},       {"IDNO", IDNO}};

std::string AnswerText(int id) {
    for (const auto& a : kAnswers)
        if (a.id == id) return a.name;
    return std::to_string(id);
}

struct Configured {
    bool present = false;
    int answer = 0;
    std::uint64_t delayMs = 0;
};

// "IDYES", "6", "IDNO after 3" (device seconds).
Configured Parse(const std::string& value) {
    Configured c;
    std::string word = value.substr(0, value.find(' '));
    for (const auto& a : kAnswers)
        if (strcasecmp(word.c_str(), a.name) == 0) c.answer = a.id;
    if (!c.answer) {
        char* end = nullptr;
        long n = std::strtol(word.c_str(), &end, 10);
        if (!end || *end || n <= 0) {
            std::fprintf(stderr, "MessageBox: answer \"%s\" in the profile is not understood\n",
                         value.c_str());
            return c;
        }
        c.answer = static_cast<int>(n);
    }
    c.present = true;
    auto after = value.find(" after ");
    if (after != std::string::npos)
        c.delayMs =
            static_cast<std::uint64_t>(std::strtoul(value.c_str() + after + 7, nullptr, 10)) * 1000;
    return c;
}

// The text (line breaks written as \n) first, then the caption.
Configured Lookup(std::u16string_view text, std::u16string_view caption) {
    std::string key;
    for (char c : ce::Utf16ToUtf8(text)) {
        if (c == '\r') continue;
        if (c == '\n')
            key += "\\n";
        else
            key += c;
    }
    if (!key.empty() && key.find('=') == std::string::npos && ce::ProfileHas("MessageBox", key))
        return Parse(ce::ProfileGet("MessageBox", key));
    std::string cap = ce::Utf16ToUtf8(caption);
    if (!cap.empty() && ce::ProfileHas("MessageBox", cap))
        return Parse(ce::ProfileGet("MessageBox", cap));
    return {};
}

void EnsureBoxClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASS wc{};
        wc.lpfnWndProc = DefWindowProc;
        wc.lpszClassName = kBoxClass;
        RegisterClass(&wc);
    });
}

bool OwnWindow(HWND h) {
    State& s = GetState();
    std::lock_guard lock(s.m);
    return h && Find(s, h);
}

// Takes the box window down when the box ends, also when the thread unwinds.
class BoxWindow {
  public:
    BoxWindow(HWND owner, const std::u16string& caption, OpenBox* box) : box_(box) {
        EnsureBoxClass();
        h_ = CreateWindowEx(0, kBoxClass, caption.c_str(), WS_POPUP | WS_VISIBLE | WS_CAPTION, 0, 0,
                            0, 0, owner, nullptr, nullptr, nullptr);
        State& s = GetState();
        std::lock_guard lock(s.m);
        if (Window* w = Find(s, h_)) w->box = box;
    }
    ~BoxWindow() {
        if (h_ && !box_->destroyed) {
            {
                State& s = GetState();
                std::lock_guard lock(s.m);
                if (Window* w = Find(s, h_)) w->box = nullptr;
            }
            DestroyWindow(h_);
        }
    }
    BoxWindow(const BoxWindow&) = delete;
    BoxWindow& operator=(const BoxWindow&) = delete;
    HWND Handle() const { return h_; }

  private:
    HWND h_;
    OpenBox* box_;
};

} // namespace

namespace ce {

int MessageBoxDefaultAnswer(UINT flags) {
    static const int kButtons[][3] = {{IDOK, 0, 0},
                                      {IDOK, IDCANCEL, 0},
                                      {IDABORT, IDRETRY, IDIGNORE},
                                      {IDYES, IDNO, IDCANCEL},
                                      {IDYES, IDNO, 0},
                                      {IDRETRY, IDCANCEL, 0}};
    UINT type = flags & MB_TYPEMASK;
    if (type > 5) type = 0;
    UINT def = (flags & MB_DEFMASK) >> 8;
    const int* row = kButtons[type];
    while (def > 0 && (def > 2 || row[def] == 0))
        --def;
    return row[def];
}

} // namespace ce

int MessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags) {
    std::u16string cap = caption ? std::u16string(caption) : std::u16string(u"Error");
    std::u16string body(ce::View(text));
    if (!OwnWindow(owner)) owner = nullptr;
    Configured configured = Lookup(body, cap);
    OpenBox box;
    int answer = ce::MessageBoxDefaultAnswer(flags);
    {
        BoxWindow window(owner, cap, &box);
        std::uint64_t opened = ce::DeviceNowMs();
        for (;;) {
            MSG m;
            bool quit = false;
            while (!box.destroyed && PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
                // A fast clock can keep timers due faster than they are
                // handled: a thread marked for termination stops here, not
                // once the queue drains.
                ce::CheckThreadAbort();
                if (ce::ThreadAbortRequested()) return 0;
                if (m.message == WM_QUIT) {
                    PostQuitMessage(static_cast<int>(m.wParam)); // for the caller's own loop
                    quit = true;
                    break;
                }
                TranslateMessage(&m);
                DispatchMessage(&m);
            }
            if (box.destroyed || quit) break;
            if (configured.present && ce::DeviceNowMs() >= opened + configured.delayMs) {
                answer = configured.answer;
                break;
            }
            // Unanswered, it stays open only while a count-down can close it.
            if (!configured.present && !(owner && HasTimer(owner)) && !HasTimer(window.Handle()))
                break;
            ce::CheckThreadAbort();
            if (ce::ThreadAbortRequested()) return 0;
            WaitForMessages();
        }
    }
    char flagText[16];
    std::snprintf(flagText, sizeof flagText, "0x%08X", flags);
    std::string line = "MessageBox " + Quoted(cap) + " " + Quoted(body) + " flags=" + flagText;
    if (box.seconds >= 0) line += " seconds=" + std::to_string(box.seconds);
    line += " answer=" + AnswerText(answer);
    ce::JournalWrite(line);
    std::fprintf(stderr, "%s\n", line.c_str());
    return answer;
}
