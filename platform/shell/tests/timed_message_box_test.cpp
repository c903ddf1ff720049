#include "platform/shell/timed_message_box.h"

#include "ce/testing/fresh_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> JournalLines() {
    std::vector<std::string> lines;
    std::string text = ce::JournalRead();
    size_t start = 0;
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
        lines.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    return lines;
}

bool JournalHas(const std::string& part) {
    return ce::JournalRead().find(part) != std::string::npos;
}

TEST(TimedMessageBox, CountsDownInItsTitle) {
    ce::testing::FreshDevice dev("200");
    EXPECT_EQ(TimedMessageBox(nullptr, u"Install now?", u"Setup", MB_YESNO, 10), IDYES);
    std::vector<std::string> titles;
    for (const auto& line : JournalLines())
        if (line.rfind("SetWindowText ", 0) == 0) titles.push_back(line.substr(14));
    std::vector<std::string> expected;
    for (int n = 10; n >= 1; --n) {
        char title[32];
        std::snprintf(title, sizeof title, "\"Setup ...%02d\"", n);
        expected.push_back(title);
    }
    EXPECT_EQ(titles, expected);
    EXPECT_TRUE(JournalHas(
        "MessageBox \"Setup\" \"Install now?\" flags=0x00000004 seconds=10 answer=IDYES"));
    EXPECT_EQ(FindWindow(kMessageBoxHostClass, nullptr), nullptr); // host gone
}

TEST(TimedMessageBox, TimeOutAnswersTheDefaultOfTheButtonSet) {
    struct Case {
        UINT flags;
        int expect;
    };
    const Case cases[] = {
        {MB_OK, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_RETRYCANCEL, IDRETRY},
        {MB_RETRYCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNOCANCEL, IDYES},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        ce::testing::FreshDevice dev("500");
        MessageBoxHostState state;
        state.nSecondsLeft = 2;
        EXPECT_EQ(BEXAMessageBox(&state, nullptr, u"Text", u"Caption", c.flags), c.expect);
        EXPECT_TRUE(state.bTimedOut);
    }
}

TEST(TimedMessageBox, WithoutCountDownKeepsItsTitleAndTheUsersAnswer) {
    ce::testing::FreshDevice dev("200");
    ce::ProfileSet("MessageBox", "Question", "IDNO after 3");
    EXPECT_EQ(TimedMessageBox(nullptr, u"Text", u"Question", MB_YESNO, 0), IDNO);
    EXPECT_FALSE(JournalHas("SetWindowText"));
    EXPECT_TRUE(JournalHas("flags=0x00000004 answer=IDNO"));

    // An answer before the time runs out is the user's, not the default.
    EXPECT_EQ(TimedMessageBox(nullptr, u"Text", u"Question", MB_YESNO, 10), IDNO);
    EXPECT_TRUE(JournalHas("flags=0x00000004 seconds=10 answer=IDNO"));
}

// Records the box's extended style while it is open, from a timer of its owner.
LONG_PTR g_boxExStyle = -1;
LRESULT OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER) {
        if (HWND box = FindWindow(u"Dialog", nullptr))
            g_boxExStyle = GetWindowLong(box, GWL_EXSTYLE);
        KillTimer(window, wParam);
        return 0;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

TEST(TimedMessageBox, AboveTheLockScreen) {
    static const bool registered = [] {
        WNDCLASS wc = {};
        wc.lpfnWndProc = OwnerProc;
        wc.lpszClassName = u"BoxOwner";
        return RegisterClass(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    struct Case {
        const char* name;
        DWORD lock;
        DWORD ownerExStyle;
        bool above;
    };
    const Case cases[] = {
        {"unlocked", 0, 0, false},
        {"locked", 1, 0, true},
        {"lock value without bit 0", 2, 0, false},
        {"owner above the start-up screen", 0, WS_EX_ABOVESTARTUP, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ce::testing::FreshDevice dev("200");
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"System\\State", 0, nullptr, 0, 0x2001F,
                                 nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueEx(key, u"Lock", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&c.lock), 4);
        RegCloseKey(key);
        HWND owner = CreateWindowEx(c.ownerExStyle, u"BoxOwner", u"Owner", WS_POPUP, 0, 0, 0, 0,
                                    nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(owner, nullptr);
        SetTimer(owner, 7, 500, nullptr);
        g_boxExStyle = -1;
        TimedMessageBox(owner, u"Text", u"Locked", MB_OK, 3);
        ASSERT_NE(g_boxExStyle, -1);
        EXPECT_EQ((g_boxExStyle & WS_EX_ABOVESTARTUP) != 0, c.above);
        DestroyWindow(owner);
    }
}

} // namespace
