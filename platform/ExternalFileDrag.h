#pragma once

// Ending an operating-system drag of files that the plug-in's window started
// while the drag is still under way, as the window closes.
namespace mk::platform
{
// Tells the window under the pointer, when it takes drops, that the drag
// from `sourceWindow` (a native window handle) left it, so that it no longer
// talks to a window about to go away. Does nothing without a window system.
void endExternalFileDrag(void* sourceWindow);
}
