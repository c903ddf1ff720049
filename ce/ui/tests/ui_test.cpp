#include "ce/kernel/clock.h"
#include "ce/device/root.h"
#include "ce/runtime/errors.h"
#include "ce/runtime/format.h"
#include "ce/testing/fresh_device.h"
#include "ce/runtime/text.h"
#include "ce/ui/ui.h"
#include "ce/runtime/wstring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> JournalLines() {
    std::vector<std::string> lines;
    std::string all = ce::JournalRead(), line;
    for (char c : all) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return lines;
}

// A plain window class for the tests; records the messages it gets.
std::vector<UINT>* g_seen = nullptr;
LRESULT RecordingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (g_seen && m != WM_CREATE) g_seen->push_back(m);
    if (m == WM_USER + 1) return 42;
    return DefWindowProc(h, m, w, l);
}

void RegisterPlain() {
    static bool done = false;
    if (done) return;
    WNDCLASS wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = u"Plain";
    ASSERT_NE(RegisterClass(&wc), 0);
    done = true;
}

TEST(Windows, FoundByTitleAndClassAndRelations) {
    ce::testing::FreshDevice dev;
    RegisterPlain();
    HWND a = CreateWindowEx(0, u"Plain", u"About Tagstage", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                            nullptr, nullptr);
    HWND b =
        CreateWindowEx(0, u"plain", u"Second", WS_POPUP, 0, 0, 0, 0, a, nullptr, nullptr, nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(FindWindow(nullptr, u"about tagstage"), a);
    EXPECT_EQ(FindWindow(u"PLAIN", u"Second"), b);
    EXPECT_EQ(FindWindow(u"Plain", nullptr), b); // the topmost of the class
    EXPECT_EQ(FindWindow(nullptr, u"Tagstage"), nullptr);
    EXPECT_EQ(GetWindow(a, GW_HWNDPREV), b); // b was made later: above a
    EXPECT_EQ(GetWindow(b, GW_OWNER), a);

    WCHAR title[260];
    EXPECT_EQ(GetWindowText(b, title, 4), 3);
    EXPECT_EQ(ce::Utf16ToUtf8(title), "Sec");
    EXPECT_TRUE(SetWindowText(b, u"Renamed"));
    EXPECT_EQ(FindWindow(nullptr, u"Renamed"), b);

    int state = 0;
    SetWindowLong(a, GWL_USERDATA, reinterpret_cast<LONG_PTR>(&state));
    EXPECT_EQ(reinterpret_cast<int*>(GetWindowLong(a, GWL_USERDATA)), &state);
    SetWindowLong(a, GWL_EXSTYLE, WS_EX_ABOVESTARTUP);
    EXPECT_EQ(GetWindowLong(a, GWL_EXSTYLE), WS_EX_ABOVESTARTUP);

    EXPECT_EQ(SendMessage(b, WM_USER + 1, 0, 0), 42);
    // Destroying the owner takes the owned window with it.
    EXPECT_TRUE(DestroyWindow(a));
    EXPECT_FALSE(IsWindow(b));
    EXPECT_EQ(FindWindow(nullptr, u"About Tagstage"), nullptr);
    EXPECT_FALSE(DestroyWindow(a));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(
        CreateWindowEx(0, u"NoSuchClass", u"x", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
        nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
}

TEST(Windows, OtherProgramsWindowsFromTheProfile) {
    ce::testing::FreshDevice dev;
    ce::ProfileSet("Windows", "Window1", "Dialog|About Tagstage");
    ce::ProfileSet("Windows", "Window2", "|Tagstage|fixed");
    ce::ProfileSet("Windows", "Window3", "BEXA:MAINFRAME:WINDOW|");
    HWND about = FindWindow(nullptr, u"About Tagstage");
    HWND main = FindWindow(nullptr, u"Tagstage");
    HWND frame = FindWindow(u"BEXA:MAINFRAME:WINDOW", nullptr);
    ASSERT_TRUE(about && main && frame);
    EXPECT_TRUE(SetForegroundWindow(main));
    EXPECT_FALSE(DestroyWindow(main)); // marked fixed
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(DestroyWindow(about));
    EXPECT_EQ(FindWindow(nullptr, u"About Tagstage"), nullptr);
    EXPECT_EQ(FindWindow(nullptr, u"Tagstage"), main); // the others keep their handles
    EXPECT_TRUE(PostMessage(frame, WM_USER + 40, 1, 0));
    const char16_t text[] = u"hello";
    COPYDATASTRUCT cds{0, sizeof text, const_cast<char16_t*>(text)};
    SendMessage(frame, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
    EXPECT_EQ(JournalLines(), (std::vector<std::string>{
                                  R"(SetForegroundWindow "" "Tagstage")",
                                  R"(DestroyWindow "" "Tagstage" refused)",
                                  R"(DestroyWindow "Dialog" "About Tagstage")",
                                  R"(PostMessage "BEXA:MAINFRAME:WINDOW" "" 1064 1 0)",
                                  R"(SendMessage "BEXA:MAINFRAME:WINDOW" "" 74 0 0 "hello")",
                              }));
}

TEST(Messages, TimerFiresOnTheScaledClock) {
    ce::testing::FreshDevice dev("1000");
    RegisterPlain();
    std::vector<UINT> seen;
    g_seen = &seen;
    HWND h = CreateWindowEx(0, u"Plain", u"t", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    DWORD start = GetTickCount();
    ASSERT_EQ(SetTimer(h, 7, 1000, nullptr), 7u);
    MSG m;
    int ticks = 0;
    while (GetMessage(&m, nullptr, 0, 0)) {
        if (m.message == WM_TIMER) {
            EXPECT_EQ(m.hwnd, h);
            EXPECT_EQ(m.wParam, 7u);
            if (++ticks == 3) {
                KillTimer(h, 7);
                PostQuitMessage(5);
            }
        }
        DispatchMessage(&m);
    }
    EXPECT_EQ(m.wParam, 5u);
    EXPECT_GE(GetTickCount() - start, 3000u);
    EXPECT_EQ(seen, (std::vector<UINT>{WM_TIMER, WM_TIMER, WM_TIMER}));
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)); // the killed timer is quiet
    g_seen = nullptr;
    DestroyWindow(h);
}

TEST(Messages, PostedFromAnotherThreadWakesTheLoop) {
    ce::testing::FreshDevice dev;
    RegisterPlain();
    HWND h = CreateWindowEx(0, u"Plain", u"t", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    std::thread poster([h] { PostMessage(h, WM_USER + 2, 11, 22); });
    MSG m;
    ASSERT_TRUE(GetMessage(&m, nullptr, 0, 0));
    poster.join();
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 2));
    EXPECT_EQ(m.wParam, 11u);
    EXPECT_EQ(m.lParam, 22);
    DestroyWindow(h);
}

TEST(MessageBoxes, AnsweredFromTheProfileAndJournaled) {
    ce::testing::FreshDevice dev;
    ce::ProfileSet("MessageBox", "Question", "IDNO");
    ce::ProfileSet("MessageBox", "Install now?\\nIt takes a minute.", "IDYES");
    ce::ProfileSet("MessageBox", "Confirmation", "7");
    EXPECT_EQ(MessageBox(nullptr, u"Go on?", u"Question", MB_YESNO | 0x50000), IDNO);
    EXPECT_EQ(MessageBox(nullptr, u"Install now?\nIt takes a minute.", u"Question", MB_YESNO),
              IDYES); // the text wins over the caption
    EXPECT_EQ(MessageBox(nullptr, u"x", u"Confirmation", MB_YESNO), IDNO);
    // Unanswered: the default button.
    EXPECT_EQ(MessageBox(nullptr, u"Agent was already installed.", nullptr, MB_OK), IDOK);
    EXPECT_EQ(MessageBox(nullptr, u"?", u"Other", MB_YESNO | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(
        JournalLines(),
        (std::vector<std::string>{
            R"(MessageBox "Question" "Go on?" flags=0x00050004 answer=IDNO)",
            R"(MessageBox "Question" "Install now?\nIt takes a minute." flags=0x00000004 answer=IDYES)",
            R"(MessageBox "Confirmation" "x" flags=0x00000004 answer=IDNO)",
            R"(MessageBox "Error" "Agent was already installed." flags=0x00000000 answer=IDOK)",
            R"(MessageBox "Other" "?" flags=0x00000104 answer=IDNO)",
        }));
}

TEST(MessageBoxes, DefaultButtons) {
    struct Row {
        UINT flags;
        int answer;
    };
    for (Row r :
         {Row{MB_OK, IDOK}, Row{MB_OK | MB_DEFBUTTON2, IDOK}, Row{MB_OKCANCEL, IDOK},
          Row{MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL}, Row{MB_YESNO, IDYES},
          Row{MB_YESNO | MB_DEFBUTTON2, IDNO}, Row{MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
          Row{MB_YESNO | MB_DEFBUTTON3, IDNO}, Row{MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY}}) {
        SCOPED_TRACE(r.flags);
        EXPECT_EQ(ce::MessageBoxDefaultAnswer(r.flags), r.answer);
    }
}

// A count-down host as the program builds one: the box is found above the
// host, the host's timer counts down in the box's title and closes the host.
struct HostState {
    int seconds;
    HWND box = nullptr;
    std::u16string saved;
    bool timedOut = false;
};

void SetCountDownTitle(HostState* st) {
    WCHAR title[300];
    _snwprintf(title, 300, u"%s ...%02d", st->saved.c_str(), st->seconds);
    SetWindowText(st->box, title);
}

LRESULT HostProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    auto* st = reinterpret_cast<HostState*>(GetWindowLong(h, GWL_USERDATA));
    if (m == WM_USER && st) {
        for (HWND up = GetWindow(h, GW_HWNDPREV); up; up = GetWindow(up, GW_HWNDPREV))
            if (GetWindow(up, GW_OWNER) == h) st->box = up;
        if (st->box && st->seconds > 0) {
            WCHAR title[260];
            GetWindowText(st->box, title, 260);
            st->saved = title;
            SetTimer(h, 1, 1000, nullptr);
            SetCountDownTitle(st);
        }
        return 0;
    }
    if (m == WM_TIMER && st) {
        if (--st->seconds == 0) {
            st->timedOut = true;
            PostMessage(h, WM_CLOSE, 0, 0);
        } else {
            SetCountDownTitle(st);
        }
        return 0;
    }
    return DefWindowProc(h, m, w, l);
}

int TimedBox(const WCHAR* text, const WCHAR* caption, UINT flags, int seconds, HostState& st) {
    static bool registered = false;
    if (!registered) {
        WNDCLASS wc{};
        wc.lpfnWndProc = HostProc;
        wc.lpszClassName = u"MessageBox Host";
        RegisterClass(&wc);
        registered = true;
    }
    st.seconds = seconds;
    HWND host = CreateWindowEx(0, u"MessageBox Host", caption, 0x80400000, 0, 0, 0, 0, nullptr,
                               nullptr, nullptr, nullptr);
    SetWindowLong(host, GWL_USERDATA, reinterpret_cast<LONG_PTR>(&st));
    PostMessage(host, WM_USER, flags, 0);
    int r = MessageBox(host, text, caption, flags);
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessage(&m);
    KillTimer(host, 1);
    DestroyWindow(host);
    return r;
}

TEST(MessageBoxes, ModalBoxClosesWhenItsHostGetsWmCloseFromItsTimer) {
    ce::testing::FreshDevice dev("1000");
    RegisterPlain();
    // The caller's own posted message runs while the box is open.
    std::vector<UINT> seen;
    g_seen = &seen;
    HWND mine =
        CreateWindowEx(0, u"Plain", u"m", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    PostMessage(mine, WM_USER + 9, 0, 0);
    HostState st{};
    DWORD start = GetTickCount();
    TimedBox(u"Continue?", u"Question", MB_YESNO, 3, st);
    EXPECT_TRUE(st.timedOut);
    EXPECT_GE(GetTickCount() - start, 3000u);
    EXPECT_EQ(seen, std::vector<UINT>{WM_USER + 9});
    EXPECT_EQ(JournalLines(),
              (std::vector<std::string>{
                  R"(SetWindowText "Question ...03")",
                  R"(SetWindowText "Question ...02")",
                  R"(SetWindowText "Question ...01")",
                  R"(MessageBox "Question" "Continue?" flags=0x00000004 seconds=3 answer=IDYES)",
              }));
    g_seen = nullptr;
    DestroyWindow(mine);
}

TEST(MessageBoxes, TimedBoxAnsweredBeforeItRunsOut) {
    ce::testing::FreshDevice dev("1000");
    ce::ProfileSet("MessageBox", "Warning", "IDCANCEL after 2");
    HostState st{};
    EXPECT_EQ(TimedBox(u"Stop?", u"Warning", MB_OKCANCEL, 10, st), IDCANCEL);
    EXPECT_FALSE(st.timedOut);
    auto lines = JournalLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              R"(MessageBox "Warning" "Stop?" flags=0x00000001 seconds=10 answer=IDCANCEL)");
    EXPECT_GE(lines.size(), 3u); // at least two count-down titles went by
    // A box without count-down (0 seconds) keeps its title and answers at once.
    HostState plain{};
    EXPECT_EQ(TimedBox(u"Done.", u"Information", MB_OK, 0, plain), IDOK);
    EXPECT_EQ(JournalLines().back(),
              R"(MessageBox "Information" "Done." flags=0x00000000 answer=IDOK)");
}

// A thread in a box whose owner's timer is always due (each tick takes longer
// than the fast clock's period) ends at TerminateThread, without the box
// returning to its caller. The owner's timer stops after 3,000 ticks.
struct BoxThread {
    std::atomic<bool> started{false}, returned{false}, unwound{false};
    int ticks = 0;
    std::atomic<HWND> owner{nullptr};
};

LRESULT SlowTickProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    auto* t = reinterpret_cast<BoxThread*>(GetWindowLong(h, GWL_USERDATA));
    if (m == WM_TIMER && t) {
        t->started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (++t->ticks == 3000) KillTimer(h, 1);
        return 0;
    }
    return DefWindowProc(h, m, w, l);
}

DWORD WINAPI BoxWithSlowTicks(LPVOID p) {
    auto* t = static_cast<BoxThread*>(p);
    struct Guard {
        BoxThread* t;
        ~Guard() { t->unwound = true; }
    } guard{t};
    HWND owner =
        CreateWindowEx(0, u"Slow ticks", u"o", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    SetWindowLong(owner, GWL_USERDATA, reinterpret_cast<LONG_PTR>(t));
    t->owner = owner;
    SetTimer(owner, 1, 1000, nullptr);
    MessageBox(owner, u"Wait", u"Information", MB_OK);
    t->returned = true;
    DestroyWindow(owner);
    return 0;
}

TEST(MessageBoxes, TerminateEndsAThreadWhoseBoxTimerIsAlwaysDue) {
    ce::testing::FreshDevice dev("100000");
    WNDCLASS wc{};
    wc.lpfnWndProc = SlowTickProc;
    wc.lpszClassName = u"Slow ticks";
    RegisterClass(&wc);
    BoxThread t;
    HANDLE h = CreateThread(nullptr, 0, BoxWithSlowTicks, &t, 0, nullptr);
    ASSERT_NE(h, nullptr);
    while (!t.started)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(TerminateThread(h, DWORD(-1)));
    EXPECT_TRUE(t.unwound);
    EXPECT_FALSE(t.returned);
    // The owner it made went with it, not left in the window table.
    EXPECT_FALSE(IsWindow(t.owner));
    EXPECT_EQ(FindWindow(u"Slow ticks", nullptr), nullptr);
    // Left running, it must end before the device goes.
    for (int i = 0; i < 30000 && !t.unwound; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    CloseHandle(h);
}

// A thread's windows end with it, however it ends, and their procedures
// hear nothing of it: the thread's code no longer runs.
std::atomic<int> g_leftDestroyed{0};
LRESULT LeftProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_DESTROY) ++g_leftDestroyed;
    return DefWindowProc(h, m, w, l);
}

DWORD WINAPI LeavesAWindow(LPVOID how) {
    HWND h = CreateWindowEx(0, u"Left behind", u"left", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                            nullptr);
    if (!h) return 1;
    if (how) ExitThread(7);
    return 0;
}

TEST(Windows, AThreadsWindowsEndWithIt) {
    ce::testing::FreshDevice dev;
    g_leftDestroyed = 0;
    WNDCLASS wc{};
    wc.lpfnWndProc = LeftProc;
    wc.lpszClassName = u"Left behind";
    RegisterClass(&wc);
    HWND kept = CreateWindowEx(0, u"Left behind", u"kept", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                               nullptr);
    for (bool exits : {false, true}) {
        SCOPED_TRACE(exits ? "ExitThread" : "returned");
        HANDLE t = CreateThread(nullptr, 0, LeavesAWindow, exits ? &wc : nullptr, 0, nullptr);
        ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
        CloseHandle(t);
        EXPECT_EQ(FindWindow(nullptr, u"left"), nullptr);
        EXPECT_EQ(FindWindow(u"Left behind", nullptr), kept); // another thread's stays
    }
    EXPECT_EQ(g_leftDestroyed, 0);
    DestroyWindow(kept);
    EXPECT_EQ(g_leftDestroyed, 1);
    UnregisterClass(u"Left behind", nullptr);
}

TEST(Display, NumberOfColoursFromTheProfile) {
    ce::testing::FreshDevice dev;
    HDC dc = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, NUMCOLORS), 65536);
    ce::ProfileSet("Display", "NumColors", "256");
    EXPECT_EQ(GetDeviceCaps(dc, NUMCOLORS), 256);
    EXPECT_EQ(ReleaseDC(nullptr, dc), 1);
}

} // namespace
