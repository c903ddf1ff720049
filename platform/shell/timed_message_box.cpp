#include "platform/shell/timed_message_box.h"

#include "platform/log.h"
#include "platform/scoped_handle.h"

const WCHAR kMessageBoxHostClass[] = u"MessageBox Host";

namespace {

constexpr UINT_PTR kCountDownTimer = 1;
constexpr DWORD kHostStyle = WS_POPUP | WS_DLGFRAME; // hidden pop-up

MessageBoxHostState* StateOf(HWND host) {
    return reinterpret_cast<MessageBoxHostState*>(GetWindowLong(host, GWL_USERDATA));
}

void ShowSecondsLeft(MessageBoxHostState* state) {
    CString title;
    title.Format(u"%s ...%02d", state->szSavedTitle, static_cast<int>(state->nSecondsLeft));
    SetWindowText(state->hwndBox, title);
}

// The box is the first window above the host in the Z order that the host owns.
HWND FindBox(HWND host) {
    for (HWND w = GetWindow(host, GW_HWNDPREV); w; w = GetWindow(w, GW_HWNDPREV))
        if (GetWindow(w, GW_OWNER) == host) return w;
    return nullptr;
}

void StartCountDown(HWND host) {
    MessageBoxHostState* state = StateOf(host);
    HWND box = FindBox(host);
    if (box && (GetWindowLong(host, GWL_EXSTYLE) & WS_EX_ABOVESTARTUP)) {
        SetWindowLong(box, GWL_EXSTYLE, GetWindowLong(box, GWL_EXSTYLE) | WS_EX_ABOVESTARTUP);
        ShowWindow(box, SW_SHOW);
    }
    if (!box || !state || state->nSecondsLeft < 0) return;
    state->hwndBox = box;
    GetWindowText(box, state->szSavedTitle, 260);
    state->nTimerId = SetTimer(host, kCountDownTimer, 1000, nullptr);
    ShowSecondsLeft(state);
}

void Tick(HWND host) {
    MessageBoxHostState* state = StateOf(host);
    if (!state || !state->hwndBox) return;
    if (--state->nSecondsLeft <= 0) {
        state->bTimedOut = TRUE;
        PostMessage(host, WM_CLOSE, 0, 0); // closes the box with its owner
        return;
    }
    ShowSecondsLeft(state);
}

LRESULT HostWindowProc(HWND host, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER) {
        StartCountDown(host);
        return 0;
    }
    if (message == WM_TIMER && wParam == kCountDownTimer) {
        Tick(host);
        return 0;
    }
    return DefWindowProc(host, message, wParam, lParam);
}

const bool g_hostClassRegistered = [] {
    WNDCLASS wc = {};
    wc.lpfnWndProc = HostWindowProc;
    wc.hInstance = reinterpret_cast<HINSTANCE>(GetModuleHandle(nullptr));
    wc.lpszClassName = kMessageBoxHostClass;
    return RegisterClass(&wc) != 0;
}();

// The device is locked: HKLM "\System\State" value Lock, bit 0.
bool DeviceLocked() {
    ScopedRegKey key;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"\\System\\State", 0, KEY_READ, key.Out()) !=
        ERROR_SUCCESS)
        return false;
    DWORD lock = 0, size = sizeof lock, type = 0;
    LONG err =
        RegQueryValueEx(key.Get(), u"Lock", nullptr, &type, reinterpret_cast<LPBYTE>(&lock), &size);
    return err == ERROR_SUCCESS && type == REG_DWORD && (lock & 1);
}

// What the box left in the queue runs now; a quit stays for the caller's loop.
void DispatchQueued() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
}

} // namespace

int BEXAMessageBox(MessageBoxHostState* state, HWND owner, LPCWSTR text, LPCWSTR caption,
                   UINT flags) {
    HWND host =
        CreateWindowEx(0, kMessageBoxHostClass, caption, kHostStyle, 0, 0, 0, 0, owner, nullptr,
                       reinterpret_cast<HINSTANCE>(GetModuleHandle(nullptr)), nullptr);
    if (!host) {
        LogError(u"BEXAMessageBox: Failed to create host window.");
    } else {
        state->hwndHost = host;
        SetWindowLong(host, GWL_USERDATA, reinterpret_cast<LONG_PTR>(state));
        bool ownerAbove = owner && (GetWindowLong(owner, GWL_EXSTYLE) & WS_EX_ABOVESTARTUP);
        if (ownerAbove || DeviceLocked())
            SetWindowLong(host, GWL_EXSTYLE, GetWindowLong(host, GWL_EXSTYLE) | WS_EX_ABOVESTARTUP);
        PostMessage(host, WM_USER, flags, 0);
    }
    int result = MessageBox(host ? host : owner, text, caption, flags);
    DispatchQueued();
    // The default of the box's own button set, not of single flag bits.
    if (state->bTimedOut) result = ce::MessageBoxDefaultAnswer(flags);
    return result;
}

int TimedMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags, int seconds) {
    MessageBoxHostState state;
    state.nSecondsLeft = seconds ? seconds : -1;
    int result = BEXAMessageBox(&state, owner, text, caption, flags);
    if (state.hwndHost && IsWindow(state.hwndHost)) {
        if (state.nTimerId) KillTimer(state.hwndHost, state.nTimerId);
        DestroyWindow(state.hwndHost);
    }
    return result;
}
