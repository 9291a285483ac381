#include "ExternalFileDrag.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX || JUCE_BSD
// Xlib's names (None, Bool, KeyPress...) clash with the framework's: they
// stay in this file, after the framework's headers.
 #include <X11/Xlib.h>

namespace
{
// The window a drag would drop on: the deepest window under the pointer,
// from the root down, that takes drops (as the framework's drag finds it).
Window dropTargetUnderPointer(Display* display, Window window, Atom dropAware)
{
    for (int depth = 0; window != None && depth < 64; ++depth)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        const bool aware = XGetWindowProperty(display, window, dropAware, 0, 2, False, AnyPropertyType, &type,
                                              &format, &count, &remaining, &data)
                               == Success
                           && type != None;
        if (data != nullptr)
            XFree(data);
        if (aware)
            return window;
        Window root = None, child = None;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(display, window, &root, &child, &rootX, &rootY, &x, &y, &mask))
            return None;
        window = child;
    }
    return None;
}
} // namespace

namespace mk::platform
{
void endExternalFileDrag(void* sourceWindow)
{
    if (sourceWindow == nullptr)
        return;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return;
    const auto source = (Window) (juce::pointer_sized_uint) sourceWindow;
    const Window target =
        dropTargetUnderPointer(display, DefaultRootWindow(display), XInternAtom(display, "XdndAware", False));
    if (target != None && target != source)
    {
        XEvent leave {};
        leave.xclient.type = ClientMessage;
        leave.xclient.display = display;
        leave.xclient.window = target;
        leave.xclient.message_type = XInternAtom(display, "XdndLeave", False);
        leave.xclient.format = 32;
        leave.xclient.data.l[0] = (long) source;
        XSendEvent(display, target, False, 0, &leave);
    }
    // Delivered before the source window goes away.
    XSync(display, False);
    XCloseDisplay(display);
}
} // namespace mk::platform
#else
namespace mk::platform
{
void endExternalFileDrag(void*) {}
}
#endif
