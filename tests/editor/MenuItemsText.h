#pragma once

#include "DropdownMenu.h"

// The texts of the ticked items, joined with commas.
inline juce::String tickedText(const std::vector<DropdownMenu::Item>& items)
{
    juce::StringArray ticked;
    for (const auto& item : items)
        if (item.ticked)
            ticked.add(item.text);
    return ticked.joinIntoString(",");
}
