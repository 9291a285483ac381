/*
 * Drives the test display as a user would, through its own Xlib connection: XTest fakes pointer
 * motion and left-button presses, and a _NET_ACTIVE_WINDOW client message asks the window manager
 * to activate a window. It also reads back what the server shows: a window's mapped size, its
 * pixels and whether the root names it active. OtherWindow maps a small window of its own and
 * gives it the input focus, taking the focus from the editor until it is destroyed.
 */
#include "WindowTesting.h"

// Xlib's names (KeyPress, None, Bool...) clash with the framework's: they
// stay in this file.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace
{
Display* xDisplay(void* display) { return static_cast<Display*>(display); }
}

RealInput::RealInput() : display(XOpenDisplay(nullptr)) {}

RealInput::~RealInput()
{
    if (display != nullptr)
        XCloseDisplay(xDisplay(display));
}

void RealInput::moveTo(juce::Point<int> screen)
{
    const auto at = toWindowSystemPixels(screen);
    // Screen -1 means the current screen; CurrentTime, which is 0, means no delay.
    XTestFakeMotionEvent(xDisplay(display), -1, at.x, at.y, CurrentTime);
    XFlush(xDisplay(display));
    settle(30);
}

void RealInput::press(juce::Point<int> screen)
{
    moveTo(screen);
    // Button 1, the left one, goes down here and stays down until release(), so a test can act
    // while it is held.
    XTestFakeButtonEvent(xDisplay(display), 1, True, CurrentTime);
    XFlush(xDisplay(display));
    settle(60);
}

void RealInput::release()
{
    XTestFakeButtonEvent(xDisplay(display), 1, False, CurrentTime);
    XFlush(xDisplay(display));
    settle(60);
}

void RealInput::activate(void* nativeWindow)
{
    auto* d = xDisplay(display);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = (Window) (juce::pointer_sized_uint) nativeWindow;
    event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // from a pager: always honoured
    event.xclient.data.l[1] = CurrentTime;
    // Sent to the root with the substructure masks so the window manager, not the window, receives
    // the request.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(d);
}

juce::Rectangle<int> RealInput::mappedSize(void* nativeWindow)
{
    XWindowAttributes attributes {};
    // An empty rectangle means the query failed or the window is not viewable, which tests poll
    // until it changes.
    if (XGetWindowAttributes(xDisplay(display), (Window) (juce::pointer_sized_uint) nativeWindow, &attributes) == 0
        || attributes.map_state != IsViewable)
        return {};
    return { attributes.width, attributes.height };
}

juce::Image RealInput::capture(void* nativeWindow)
{
    auto* d = xDisplay(display);
    const auto window = (Window) (juce::pointer_sized_uint) nativeWindow;
    // Flushes outstanding requests first so the attributes and pixels reflect them.
    XSync(d, False);
    XWindowAttributes attributes {};
    if (XGetWindowAttributes(d, window, &attributes) == 0 || attributes.map_state != IsViewable)
        return {};
    XImage* shown = XGetImage(d, window, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes,
                              ZPixmap);
    if (shown == nullptr)
        return {};
    juce::Image image(juce::Image::RGB, attributes.width, attributes.height, false);
    {
        juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x)
            {
                const auto value = XGetPixel(shown, x, y);
                // Each channel is masked out of the pixel value and shifted down: red from bits 16
                // to 23, green from 8 to 15, blue from 0 to 7.
                pixels.setPixelColour(x, y, juce::Colour((juce::uint8) ((value & shown->red_mask) >> 16),
                                                         (juce::uint8) ((value & shown->green_mask) >> 8),
                                                         (juce::uint8) (value & shown->blue_mask)));
            }
    }
    XDestroyImage(shown);
    return image;
}

bool RealInput::isActive(void* nativeWindow)
{
    auto* d = xDisplay(display);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    bool active = false;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &remaining, &data)
            == Success
        && data != nullptr)
    {
        // Compares the one window id the root's property names; a missing property leaves the
        // result false.
        active = count == 1 && *reinterpret_cast<Window*>(data) == (Window) (juce::pointer_sized_uint) nativeWindow;
        XFree(data);
    }
    return active;
}

RealInput::OtherWindow::OtherWindow(RealInput& in) : input(in)
{
    auto* d = xDisplay(input.display);
    window = XCreateSimpleWindow(d, DefaultRootWindow(d), 1300, 900, 200, 150, 0, 0, 0);
    XWMHints hints {};
    // An input hint of True tells the window manager this window accepts the focus.
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(d, window, &hints);
    XMapRaised(d, window);
    XSync(d, False);
    // X refuses the focus to a window that is not viewable, so the mapping is awaited first.
    waitUntil([this] { return isViewable(); });
    XSetInputFocus(d, window, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
}

RealInput::OtherWindow::~OtherWindow()
{
    // Destroying it takes its focus away; which window gets the focus next is left to the window
    // manager.
    XDestroyWindow(xDisplay(input.display), window);
    XSync(xDisplay(input.display), False);
}

bool RealInput::OtherWindow::isViewable() const
{
    XWindowAttributes attributes {};
    return XGetWindowAttributes(xDisplay(input.display), window, &attributes) != 0
        && attributes.map_state == IsViewable;
}
