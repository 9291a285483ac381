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
