/*
 * Opens a second connection to the current display and interns the window-manager atoms the
 * framework only looks up, so they exist before its windows open.
 */
#include "WindowSystem.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <initializer_list>

void prepareWindowSystemForTests()
{
    if (std::getenv("DISPLAY") == nullptr)
        return;
    // Static and never closed: the connection lives for the whole process.
    static Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return;
    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
                              "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                              "_NET_WM_STATE_FULLSCREEN", "_NET_WM_ALLOWED_ACTIONS", "_NET_FRAME_EXTENTS",
                              "_NET_WORKAREA" })
        XInternAtom(display, name, False);
    XSync(display, False);
}
