// The window table: classes, creation and destruction, names, data, relations.
#include "ce/ui/internal.h"

#include "ce/device/root.h"
#include "ce/runtime/case_fold.h"
#include "ce/runtime/errors.h"
#include "ce/runtime/text.h"
#include "ce/runtime/wstring.h"

#include <algorithm>
#include <utility>

namespace ce::ui {

State& GetState() {
    static State* state = new State;
    return *state;
}

Window* Find(State& s, HWND h) {
    auto it = s.windows.find(h);
    return it == s.windows.end() || it->second->destroying ? nullptr : it->second.get();
}

} // namespace ce::ui

using namespace ce::ui;

namespace {

const WindowClass* FindClass(State& s, LPCWSTR name) {
    for (auto& c : s.classes) {
        if (IS_INTRESOURCE(name) ? c.atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name))
                                 : ce::SameNameNoCase(c.name, ce::View(name)))
            return &c;
    }
    return nullptr;
}

bool ForeignMatches(const ForeignWindow& w, LPCWSTR className, LPCWSTR title) {
    return (!className || ce::SameNameNoCase(w.className, ce::View(className))) &&
           (!title || ce::SameNameNoCase(w.title, ce::View(title)));
}

} // namespace

ATOM RegisterClass(const WNDCLASS* wc) {
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    State& s = GetState();
    std::lock_guard lock(s.m);
    if (FindClass(s, wc->lpszClassName)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    WindowClass c{std::u16string(wc->lpszClassName), *wc, s.nextAtom++};
    c.wc.lpszClassName = nullptr; // the name lives in c.name
    s.classes.push_back(c);
    return c.atom;
}

BOOL UnregisterClass(LPCWSTR className, HINSTANCE) {
    State& s = GetState();
    std::lock_guard lock(s.m);
    const WindowClass* c = FindClass(s, className);
    if (!c) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return FALSE;
    }
    s.classes.erase(s.classes.begin() + (c - s.classes.data()));
    return TRUE;
}

HWND CreateWindowEx(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y,
                    int width, int height, HWND parentOrOwner, HMENU menu, HINSTANCE instance,
                    LPVOID param) {
    State& s = GetState();
    HWND h;
    WNDPROC proc;
    {
        std::lock_guard lock(s.m);
        const WindowClass* c = className ? FindClass(s, className) : nullptr;
        if (!c) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        if (parentOrOwner && !Find(s, parentOrOwner)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        h = reinterpret_cast<HWND>(s.nextHandle);
        s.nextHandle += 4;
        auto w = std::make_unique<Window>();
        w->handle = h;
        w->className = c->name;
        w->title = title && !IS_INTRESOURCE(title) ? title : u"";
        w->style = style;
        w->exStyle = exStyle;
        if (style & WS_CHILD) {
            w->parent = parentOrOwner;
            w->id = reinterpret_cast<LONG_PTR>(menu);
        } else {
            w->owner = parentOrOwner;
        }
        w->proc = proc = c->wc.lpfnWndProc;
        w->instance = instance;
        w->queue = CurrentQueue();
        s.windows.emplace(h, std::move(w));
        s.zOrder.insert(s.zOrder.begin(), h);
    }
    CREATESTRUCT cs{
        param, instance,  menu,   parentOrOwner, height, width, y, x, static_cast<LONG>(style),
        title, className, exStyle};
    if (proc(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(h);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return h;
}

BOOL DestroyWindow(HWND window) {
    State& s = GetState();
    std::vector<HWND> dependants;
    WNDPROC proc;
    OpenBox* box;
    std::shared_ptr<ThreadQueue> queue;
    {
        std::lock_guard lock(s.m);
        Window* w = Find(s, window);
        if (!w) {
            auto foreign = ForeignWindows();
            if (const ForeignWindow* f = FindForeign(foreign, window)) {
                JournalForeign("DestroyWindow", *f, f->destroyable ? "" : " refused");
                if (!f->destroyable) {
                    SetLastError(ERROR_ACCESS_DENIED);
                    return FALSE;
                }
                ce::ProfileSet("Windows", f->key, "");
                return TRUE;
            }
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        w->destroying = true;
        for (auto& [h, other] : s.windows)
            if (!other->destroying && (other->owner == window || other->parent == window))
                dependants.push_back(h);
        proc = w->proc;
        box = w->box;
        queue = w->queue;
    }
    for (HWND d : dependants)
        DestroyWindow(d);
    proc(window, WM_DESTROY, 0, 0);
    DropTimers(window, queue);
    if (box) BoxWindowDestroyed(box);
    std::lock_guard lock(s.m);
    s.windows.erase(window);
    s.zOrder.erase(std::remove(s.zOrder.begin(), s.zOrder.end(), window), s.zOrder.end());
    if (s.foreground == window) s.foreground = nullptr;
    return TRUE;
}

void ce::ui::DropWindowsOfQueue(const std::shared_ptr<ThreadQueue>& queue) {
    State& s = GetState();
    std::lock_guard lock(s.m);
    for (auto it = s.windows.begin(); it != s.windows.end();) {
        if (it->second->queue != queue) {
            ++it;
            continue;
        }
        HWND h = it->first;
        it = s.windows.erase(it);
        s.zOrder.erase(std::remove(s.zOrder.begin(), s.zOrder.end(), h), s.zOrder.end());
        if (s.foreground == h) s.foreground = nullptr;
    }
}

BOOL IsWindow(HWND window) {
    State& s = GetState();
    {
        std::lock_guard lock(s.m);
        if (Find(s, window)) return TRUE;
    }
    auto foreign = ForeignWindows();
    return FindForeign(foreign, window) != nullptr;
}

HWND FindWindow(LPCWSTR className, LPCWSTR title) {
    State& s = GetState();
    {
        std::lock_guard lock(s.m);
        for (HWND h : s.zOrder) {
            Window* w = Find(s, h);
            if (!w || (w->style & WS_CHILD)) continue;
            if ((!className || ce::SameNameNoCase(w->className, ce::View(className))) &&
                (!title || ce::SameNameNoCase(w->title, ce::View(title))))
                return h;
        }
    }
    for (const ForeignWindow& f : ForeignWindows())
        if (ForeignMatches(f, className, title)) return f.handle;
    return nullptr;
}

int GetWindowText(HWND window, LPWSTR buffer, int maxCount) {
    std::u16string title;
    {
        State& s = GetState();
        std::lock_guard lock(s.m);
        if (Window* w = Find(s, window)) {
            title = w->title;
        } else {
            auto foreign = ForeignWindows();
            const ForeignWindow* f = FindForeign(foreign, window);
            if (!f) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                if (buffer && maxCount > 0) buffer[0] = 0;
                return 0;
            }
            title = f->title;
        }
    }
    if (!buffer || maxCount <= 0) return 0;
    auto n = std::min(title.size(), static_cast<std::size_t>(maxCount - 1));
    title.copy(buffer, n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

int GetWindowTextLength(HWND window) {
    State& s = GetState();
    std::lock_guard lock(s.m);
    if (Window* w = Find(s, window)) return static_cast<int>(w->title.size());
    auto foreign = ForeignWindows();
    const ForeignWindow* f = FindForeign(foreign, window);
    return f ? static_cast<int>(f->title.size()) : 0;
}

BOOL SetWindowText(HWND window, LPCWSTR title) {
    State& s = GetState();
    OpenBox* box;
    std::u16string text(ce::View(title));
    {
        std::lock_guard lock(s.m);
        Window* w = Find(s, window);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        w->title = text;
        box = w->box;
    }
    if (box) BoxTitleChanged(box, text);
    return TRUE;
}

LONG_PTR GetWindowLong(HWND window, int index) {
    State& s = GetState();
    std::lock_guard lock(s.m);
    Window* w = Find(s, window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index) {
    case GWL_USERDATA:
        return w->userData;
    case GWL_STYLE:
        return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE:
        return static_cast<LONG_PTR>(w->exStyle);
    case GWL_ID:
        return w->id;
    case GWL_WNDPROC:
        return reinterpret_cast<LONG_PTR>(w->proc);
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
}

LONG_PTR SetWindowLong(HWND window, int index, LONG_PTR value) {
    State& s = GetState();
    std::lock_guard lock(s.m);
    Window* w = Find(s, window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR old = 0;
    switch (index) {
    case GWL_USERDATA:
        old = std::exchange(w->userData, value);
        break;
    case GWL_STYLE:
        old = static_cast<LONG_PTR>(std::exchange(w->style, static_cast<DWORD>(value)));
        break;
    case GWL_EXSTYLE:
        old = static_cast<LONG_PTR>(std::exchange(w->exStyle, static_cast<DWORD>(value)));
        break;
    case GWL_ID:
        old = std::exchange(w->id, value);
        break;
    case GWL_WNDPROC:
        old = reinterpret_cast<LONG_PTR>(std::exchange(w->proc, reinterpret_cast<WNDPROC>(value)));
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    SetLastError(0); // an old value of 0 is then no failure
    return old;
}

HWND GetWindow(HWND window, UINT relation) {
    State& s = GetState();
    std::lock_guard lock(s.m);
    Window* w = Find(s, window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    auto pos = std::find(s.zOrder.begin(), s.zOrder.end(), window) - s.zOrder.begin();
    auto at = [&](std::ptrdiff_t i) -> HWND {
        return i >= 0 && i < static_cast<std::ptrdiff_t>(s.zOrder.size()) ? s.zOrder[i] : nullptr;
    };
    switch (relation) {
    case GW_HWNDPREV:
        return at(pos - 1);
    case GW_HWNDNEXT:
        return at(pos + 1);
    case GW_HWNDFIRST:
        return at(0);
    case GW_HWNDLAST:
        return at(static_cast<std::ptrdiff_t>(s.zOrder.size()) - 1);
    case GW_OWNER:
        return w->owner;
    case GW_CHILD:
        for (HWND h : s.zOrder)
            if (Window* c = Find(s, h); c && c->parent == window) return h;
        return nullptr;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

HWND GetParent(HWND window) {
    State& s = GetState();
    std::lock_guard lock(s.m);
    Window* w = Find(s, window);
    return w ? (w->parent ? w->parent : w->owner) : nullptr;
}

BOOL ShowWindow(HWND window, int command) {
    State& s = GetState();
    std::lock_guard lock(s.m);
    Window* w = Find(s, window);
    if (!w) {
        auto foreign = ForeignWindows();
// GCC 12 at -O3 reports a false overlap inside std::string's operator+.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        if (const ForeignWindow* f = FindForeign(foreign, window))
            JournalForeign("ShowWindow", *f, " " + std::to_string(command));
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
        return FALSE;
    }
    BOOL wasVisible = (w->style & WS_VISIBLE) != 0;
    if (command == SW_HIDE)
        w->style &= ~static_cast<DWORD>(WS_VISIBLE);
    else
        w->style |= static_cast<DWORD>(WS_VISIBLE);
    return wasVisible;
}

BOOL IsWindowVisible(HWND window) {
    State& s = GetState();
    std::lock_guard lock(s.m);
    Window* w = Find(s, window);
    return w && (w->style & WS_VISIBLE) ? TRUE : FALSE;
}

BOOL SetForegroundWindow(HWND window) {
    State& s = GetState();
    std::lock_guard lock(s.m);
    if (Find(s, window)) {
        s.foreground = window;
        auto& z = s.zOrder;
        z.erase(std::remove(z.begin(), z.end(), window), z.end());
        z.insert(z.begin(), window);
        return TRUE;
    }
    auto foreign = ForeignWindows();
    if (const ForeignWindow* f = FindForeign(foreign, window)) {
        JournalForeign("SetForegroundWindow", *f);
        return TRUE;
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
}

HWND GetForegroundWindow() {
    State& s = GetState();
    std::lock_guard lock(s.m);
    return s.foreground;
}

BOOL UpdateWindow(HWND window) {
    return IsWindow(window);
}
