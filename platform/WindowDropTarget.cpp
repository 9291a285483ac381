#include "WindowDropTarget.h"

namespace mk::platform
{
// No operating system this builds for offers drops that the framework's own
// file drag and drop misses, so nothing is installed.
void WindowDropTarget::update(juce::Component&) {}

void WindowDropTarget::revoke()
{
    installedOn = nullptr;
}
}
