#pragma once

#include <optional>

// The editor window's size rules: a fixed aspect ratio that follows the
// number of keyboards shown, widths from three quarters to one and a half
// times the design width, the remembered width, and a cap by the display.
struct WindowSizeRules
{
    double aspect = 0.0; // 0 when there is none
    int minWidth = 0, maxWidth = 0, minHeight = 0, maxHeight = 0;
    int width = 0, height = 0;
};

// `displayHeight` is the main display's user-area height, when there is a display.
WindowSizeRules windowSizeRules(int designWidth, int baseHeight, int rowHeight, int keyboardCount,
                                int rememberedWidth, std::optional<int> displayHeight);

// A window that changes size takes its new size when the window system gets
// round to it, which may be after the editor painted it at the new size
// (and some systems then leave what was added unpainted): the whole editor
// is painted again on the refresh ticks this answers true for, counted from
// the last change of size (the first tick after it is 1), spread over about
// two seconds.
bool repaintsWholeAfterResize(int ticksSinceResize);
constexpr int kLastRepaintTickAfterResize = 64;
