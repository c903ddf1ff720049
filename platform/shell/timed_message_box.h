// System message boxes that count down in their title and answer with their
// default button when the time runs out; shown above the lock and start-up
// screens when needed.
#pragma once

#include "ce/ce.h"

// One per displayed box, on the caller's stack; the host window reaches it
// through its user data.
struct MessageBoxHostState {
    LONG nSecondsLeft = -1; // -1: no count-down
    HWND hwndHost = nullptr;
    HWND hwndBox = nullptr;
    UINT_PTR nTimerId = 0;
    WCHAR szSavedTitle[260] = {};
    const void* pButtonCaptions = nullptr; // none in this program
    BOOL bTimedOut = FALSE;
};

// The host window's class, registered before the program starts.
extern const WCHAR kMessageBoxHostClass[];

// seconds 0: no count-down. Returns the button chosen, or the box's default
// button when the time ran out.
int TimedMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags, int seconds);
int BEXAMessageBox(MessageBoxHostState* state, HWND owner, LPCWSTR text, LPCWSTR caption,
                   UINT flags);
