/*
 * Runs a private Xvfb server with an openbox window manager as child processes and points DISPLAY
 * at it. The constructor saves DISPLAY, starts the server, reads its display number from a pipe
 * and sets DISPLAY, then starts openbox, which inherits that DISPLAY, and waits until openbox owns
 * the screen's manager selection. A failure records its reason in problem and calls stop(), which
 * kills both children and restores or unsets DISPLAY; the destructor calls stop() again, where
 * each stopped pid is already -1.
 */
#include "WindowManagerDisplay.h"

#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr auto kStartTimeout = std::chrono::seconds(15);

// Starts a program with its output discarded. The child dies with this
// process, so an aborted test leaves no server behind. `keepFd` stays open
// in the child (-1: none).
pid_t startProgram(const std::vector<std::string>& arguments, int keepFd)
{
    const pid_t parent = getpid();
    // In the parent this returns the child's pid, or -1 when fork fails, which callers test with a
    // check for below zero.
    const pid_t pid = fork();
    if (pid != 0)
        return pid;

    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, leaving the child with no death signal to
    // come, so it exits instead.
    if (getppid() != parent)
        _exit(127);
    if (const int devNull = open("/dev/null", O_RDWR); devNull >= 0)
    {
        dup2(devNull, 0);
        dup2(devNull, 1);
        dup2(devNull, 2);
        // The /dev/null descriptor is closed once copied onto 0, 1 and 2, unless it is one of
        // those or is the descriptor the caller asked to keep.
        if (devNull > 2 && devNull != keepFd)
            close(devNull);
    }
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails, as when the program is not on PATH.
    _exit(127);
}

bool hasExited(pid_t pid)
{
    int status = 0;
    // WNOHANG makes this a poll; a true result also reaps the child.
    return waitpid(pid, &status, WNOHANG) == pid;
}

void stopProgram(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    // SIGTERM first, then up to 200 polls 10 ms apart, about 2 s, before SIGKILL and a blocking
    // wait.
    for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(pid, &status, WNOHANG) == 0)
    {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // Marks it stopped so a later call does nothing for this child.
    pid = -1;
}
} // namespace

WindowManagerDisplay::WindowManagerDisplay()
{
    if (const char* display = std::getenv("DISPLAY"))
    {
        hadDisplay = true;
        previousDisplay = display;
    }
    // Short-circuit: openbox starts only once the server is up, since it needs the DISPLAY that
    // startServer sets.
    running = startServer() && startWindowManager();
    if (! running)
        stop();
}

WindowManagerDisplay::~WindowManagerDisplay()
{
    stop();
}

bool WindowManagerDisplay::startServer()
{
    int ends[2];
    if (pipe(ends) != 0)
    {
        problem = "no pipe for the display number";
        return false;
    }
    // The read end must not reach the server; the write end stays open in it for -displayfd to
    // write to.
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    serverPid = startProgram({ "Xvfb", "-displayfd", std::to_string(ends[1]), "-screen", "0", "2600x2400x24",
                               "-nolisten", "tcp", "-noreset" },
                             ends[1]);
    // With the parent's write end closed, a server that dies makes read return 0, which ends the
    // loop instead of waiting out the timeout.
    close(ends[1]);
    if (serverPid < 0)
    {
        close(ends[0]);
        problem = "Xvfb could not be started";
        return false;
    }

    // The server writes its display number once it accepts connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline)
    {
        pollfd readable { ends[0], POLLIN, 0 };
        if (poll(&readable, 1, 100) > 0)
        {
            char c = 0;
            // One byte at a time up to the newline: the bytes 1 and newline give number 1 and name
            // :1.
            if (read(ends[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        else if (hasExited(serverPid))
        {
            // Already reaped by hasExited, so stop() has nothing to kill here.
            serverPid = -1;
            break;
        }
    }
    close(ends[0]);
    if (number.empty())
    {
        problem = "Xvfb did not start (is it installed?)";
        return false;
    }
    name = ":" + number;
    setenv("DISPLAY", name.c_str(), 1);
    return true;
}

bool WindowManagerDisplay::startWindowManager()
{
    windowManagerPid = startProgram({ "openbox", "--sm-disable" }, -1);
    if (windowManagerPid < 0)
    {
        problem = "openbox could not be started";
        return false;
    }
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr)
    {
        problem = "cannot connect to " + name;
        return false;
    }
    // A window manager owns the selection "WM_S0" of the screen it manages.
    const Atom managerSelection = XInternAtom(display, "WM_S0", False);
    bool managed = false;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (! managed && std::chrono::steady_clock::now() < deadline)
    {
        // Polled every 10 ms; any owner other than None means openbox has taken screen 0.
        managed = XGetSelectionOwner(display, managerSelection) != None;
        if (! managed)
        {
            if (hasExited(windowManagerPid))
            {
                windowManagerPid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    XCloseDisplay(display);
    if (! managed)
        problem = "openbox did not take the display (is it installed?)";
    return managed;
}

void WindowManagerDisplay::stop()
{
    stopProgram(windowManagerPid);
    stopProgram(serverPid);
    running = false;
    if (hadDisplay)
        setenv("DISPLAY", previousDisplay.c_str(), 1);
    else
        unsetenv("DISPLAY");
}
