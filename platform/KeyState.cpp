/*
 * Reports whether Shift is held right now: the high bit of the Windows asynchronous key state,
 * elsewhere the framework's realtime modifiers.
 */
#include "KeyState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_WINDOWS
 #include <windows.h>
#endif

namespace mk::platform
{
bool isShiftKeyDown()
{
#if JUCE_WINDOWS
    return (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0;
#else
    return juce::ModifierKeys::getCurrentModifiersRealtime().isShiftDown();
#endif
}
}
