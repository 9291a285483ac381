#pragma once

#include <string>
#include <sys/types.h>

// A private X server (Xvfb) with a click-to-focus window manager (openbox)
// on it, for the tests of focus, typing and key commands through real
// windows. Each test process starts its own on a free display, so tests
// running side by side never take each other's focus. Starts both and points
// DISPLAY at the new display; the destructor stops both (by their process
// ids) and restores DISPLAY. Must exist before the framework opens its
// connection to the display.
class WindowManagerDisplay
{
public:
    WindowManagerDisplay();
    ~WindowManagerDisplay();
    WindowManagerDisplay(const WindowManagerDisplay&) = delete;
    WindowManagerDisplay& operator=(const WindowManagerDisplay&) = delete;

    // True when the server runs and the window manager has taken the screen.
    bool isRunning() const { return running; }
    // Why it is not running.
    const std::string& failure() const { return problem; }
    const std::string& displayName() const { return name; }

private:
    bool startServer();
    bool startWindowManager();
    void stop();

    pid_t serverPid = -1;
    pid_t windowManagerPid = -1;
    bool running = false;
    std::string name;
    std::string previousDisplay;
    bool hadDisplay = false;
    std::string problem;
};
