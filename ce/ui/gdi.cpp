// The screen's device context: only the capabilities the program asks for.
#include "ce/ui/ui.h"

#include "ce/device/root.h"

namespace {
// One screen DC; its value only has to be non-null.
HDC ScreenDc() {
    return reinterpret_cast<HDC>(static_cast<std::uintptr_t>(0xDC0));
}
} // namespace

HDC GetDC(HWND) {
    return ScreenDc();
}

int ReleaseDC(HWND, HDC dc) {
    return dc == ScreenDc() ? 1 : 0;
}

int GetDeviceCaps(HDC dc, int index) {
    if (dc != ScreenDc()) return 0;
    switch (index) {
    case NUMCOLORS:
        return static_cast<int>(ce::ProfileGetInt("Display", "NumColors", 65536));
    default:
        return 0;
    }
}
