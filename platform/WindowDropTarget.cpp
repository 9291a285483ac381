#include "WindowDropTarget.h"

#include "ExternalMidiDrop.h"

namespace mk::platform
{
// No operating system this builds for offers drops that the framework's own
// file drag and drop misses: the framework's own target on the window stays,
// and only its window is noted in the drag log.
void WindowDropTarget::update(juce::Component& editor)
{
    auto* peer = editor.getPeer();
    void* window = peer != nullptr ? peer->getNativeHandle() : nullptr;
    if (window == installedOn)
        return;
    installedOn = window;
    if (window != nullptr)
        ExternalMidiDrop::log(ExternalMidiDrop::installedMessage((uint64_t) (juce::pointer_sized_uint) window));
}

void WindowDropTarget::revoke()
{
    installedOn = nullptr;
}
}
