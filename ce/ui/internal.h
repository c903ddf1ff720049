// Shared state of the window stand-in: the window table, class table and the
// per-thread message queues.
#pragma once

#include "ce/ui/ui.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ce::ui {

struct Timer {
    HWND window;
    UINT_PTR id;
    UINT interval;
    std::uint64_t due; // device milliseconds
    TIMERPROC proc;
};

struct ThreadQueue {
    DWORD threadId = 0;
    std::mutex m;
    std::condition_variable cv;
    std::deque<MSG> posted;
    bool quit = false;
    int quitCode = 0;
    std::vector<Timer> timers;
};

struct OpenBox; // a message box while it is shown

struct Window {
    HWND handle;
    std::u16string className;
    std::u16string title;
    DWORD style = 0;
    DWORD exStyle = 0;
    HWND owner = nullptr;
    HWND parent = nullptr;
    LONG_PTR userData = 0;
    LONG_PTR id = 0;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    std::shared_ptr<ThreadQueue> queue;
    OpenBox* box = nullptr;
    bool destroying = false;
};

struct WindowClass {
    std::u16string name;
    WNDCLASS wc;
    ATOM atom;
};

// A window of another program, listed in the profile's [Windows] section.
struct ForeignWindow {
    HWND handle;
    std::string key;
    std::u16string className;
    std::u16string title;
    bool destroyable;
};

struct State {
    std::mutex m;
    std::map<HWND, std::unique_ptr<Window>> windows;
    std::vector<HWND> zOrder; // top first
    std::vector<WindowClass> classes;
    std::uintptr_t nextHandle = 0x100000;
    ATOM nextAtom = 0xC000;
    HWND foreground = nullptr;
};

// Never destroyed: windows may be made by static initialisers and used by
// static destructors.
State& GetState();
std::shared_ptr<ThreadQueue> CurrentQueue();
std::shared_ptr<ThreadQueue> QueueOfThread(DWORD threadId);
// Drops the windows of a thread that ends with `queue` as its own (a hook of
// the thread's end): none of its code runs any more, so no window procedure
// hears of it.
void DropWindowsOfQueue(const std::shared_ptr<ThreadQueue>& queue);

// Under State::m.
Window* Find(State& s, HWND h);

std::vector<ForeignWindow> ForeignWindows();
const ForeignWindow* FindForeign(const std::vector<ForeignWindow>& list, HWND h);
void JournalForeign(const char* verb, const ForeignWindow& w, const std::string& extra = {});

// Quotes a text for the journal: "..." with \n, \r, \t, \" and \\ escaped.
std::string Quoted(std::u16string_view text);

// Removes the timers of a window (on its destruction).
void DropTimers(HWND window, const std::shared_ptr<ThreadQueue>& queue);
// Whether a timer runs on this window.
bool HasTimer(HWND window);

// Waits until the calling thread's queue may have a message for it, at most
// a few milliseconds of host time.
void WaitForMessages();

// Box hooks used by the window table.
void BoxTitleChanged(OpenBox* box, std::u16string_view title);
void BoxWindowDestroyed(OpenBox* box);

} // namespace ce::ui
