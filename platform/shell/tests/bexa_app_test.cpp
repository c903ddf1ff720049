#include "platform/shell/bexa_app.h"

#include "ce/testing/shared_object.h"
#include "platform/testing/device_log.h"

#include <gtest/gtest.h>

namespace {

const char* kAllFive = R"(
int SHInitDialog(void* p) { return 1; }
int SHCreateMenuBar(void* p) { return 1; }
int SHSipPreference(void* w, int r) { return 1; }
int SHFullScreen(void* w, unsigned s) { return 1; }
int SHDoneButton(void* w, unsigned s) { return 1; }
)";

const char* kFourOfFive = R"(
int SHInitDialog(void* p) { return 1; }
int SHCreateMenuBar(void* p) { return 1; }
int SHSipPreference(void* w, int r) { return 1; }
int SHFullScreen(void* w, unsigned s) { return 1; }
)";

TEST(BexaApp, AygShellIsOptional) {
    struct Case {
        const char* name;
        const char* library; // null: no AYGSHELL.DLL
        const char* logged;
        bool loaded;
    };
    const Case cases[] = {
        {"absent", nullptr, "BEXAApp: No agyshell.dll", false},
        {"all five functions", kAllFive, nullptr, true},
        {"a function missing", kFourOfFive, "BEXAApp: Agyshell.dll missing functions", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ce::testing::FreshDevice dev;
        if (c.library) {
            ASSERT_TRUE(
                ce::testing::BuildSharedObject(dev.Fs() / "Windows" / "AYGSHELL.DLL", c.library));
        }
        {
            BexaApp app;
            EXPECT_EQ(app.m_nExitCode, 0);
            EXPECT_EQ(g_hAygShell != nullptr, c.loaded);
            for (bool present : {g_pfnSHInitDialog != nullptr, g_pfnSHCreateMenuBar != nullptr,
                                 g_pfnSHSipPreference != nullptr, g_pfnSHFullScreen != nullptr,
                                 g_pfnSHDoneButton != nullptr})
                EXPECT_EQ(present, c.loaded);
            if (c.loaded) {
                EXPECT_EQ(g_pfnSHDoneButton(nullptr, 0), TRUE);
            }
            std::string log = platform_testing::LogText(dev);
            if (c.logged) {
                EXPECT_NE(log.find(c.logged), std::string::npos) << log;
            } else {
                EXPECT_EQ(log.find("BEXAApp"), std::string::npos) << log;
            }
        }
        EXPECT_EQ(g_hAygShell, nullptr);
        EXPECT_EQ(g_pfnSHInitDialog, nullptr);
    }
}

int g_dispatched = 0;
LRESULT CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER + 1) {
        ++g_dispatched;
        return 0;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

TEST(BexaApp, RunDispatchesUntilQuitAndKeepsItsCode) {
    ce::testing::FreshDevice dev;
    WNDCLASS wc = {};
    wc.lpfnWndProc = CountingProc;
    wc.lpszClassName = u"RunTarget";
    RegisterClass(&wc);
    HWND window = CreateWindowEx(0, u"RunTarget", u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                 nullptr, nullptr);
    PostMessage(window, WM_USER + 1, 0, 0);
    PostMessage(window, WM_USER + 1, 0, 0);
    PostQuitMessage(3);
    BexaApp app;
    EXPECT_EQ(app.Run(), 3);
    EXPECT_EQ(app.m_nExitCode, 3);
    EXPECT_EQ(g_dispatched, 2);
    EXPECT_NE(platform_testing::LogText(dev).find("Run: exit 0012 3"), std::string::npos);
    DestroyWindow(window);
}

} // namespace
