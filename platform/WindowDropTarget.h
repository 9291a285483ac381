#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor window's own operating-system drop target, which also takes
// virtual files (a name and contents without a file on disk) from programs
// that offer them. Where the operating system has no such drops, the window
// keeps the framework's own file drag and drop, which hands dropped files to
// the component under the pointer: this holder installs nothing and only
// notes, in the drag log, the window that takes the drops (the log's other
// lines come from the components the framework tells of a drag).
namespace mk::platform
{
class WindowDropTarget
{
public:
    WindowDropTarget() = default;
    ~WindowDropTarget() { revoke(); }

    // Called on every refresh tick: installs the target on the editor's
    // native window when that window has changed since the last call.
    void update(juce::Component& editor);
    // Takes the target off its window and releases it.
    void revoke();
    // True while a target is installed (or, with the framework's own, while
    // there is a window).
    bool isInstalled() const { return installedOn != nullptr; }

private:
    void* installedOn = nullptr;

    JUCE_DECLARE_NON_COPYABLE(WindowDropTarget)
};
}
