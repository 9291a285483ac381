/*
 * Pure helpers for the preset controls that keep no state. They shorten slash-separated preset
 * names for the label, pick the neighbour for next and previous with wrap-around, word a load
 * failure, and group the listing into a folder menu.
 */
#include "PresetNames.h"

#include <algorithm>
#include <map>

namespace PresetNames
{
namespace
{
constexpr const char* kUserPrefix = "User Presets/";
constexpr int kNamesSpelledOut = 3;
}

juce::String displayName(const juce::String& name)
{
    const auto bare = name.startsWith(kUserPrefix) ? name.fromFirstOccurrenceOf(kUserPrefix, false, false) : name;
    return bare.fromLastOccurrenceOf("/", false, false);
}

juce::String labelText(const juce::String& name, bool modified)
{
    auto shown = displayName(name);
    if (shown.isEmpty())
        shown = "Init";
    return modified ? shown + "*" : shown;
}

int steppedIndex(const juce::StringArray& names, const juce::String& current, int direction)
{
    const int count = names.size();
    if (count == 0)
        return -1;
    // indexOf gives -1 for an unlisted name, so next goes to 0 and previous goes to count - 1.
    // With three names, next from index 2 wraps to 0, and previous from 0 wraps to 2.
    const int i = names.indexOf(current);
    if (direction > 0)
        return (i < 0 || i == count - 1) ? 0 : i + 1;
    return i > 0 ? i - 1 : count - 1;
}

juce::String loadFailureText(const juce::StringArray& names, bool skipped)
{
    juce::StringArray shown;
    for (int i = 0; i < std::min(names.size(), kNamesSpelledOut); ++i)
        shown.add(names[i].quoted());
    const int more = names.size() - shown.size();
    if (more > 0)
        shown.add(juce::String(more) + " more");
    // Five names give "A", "B", "C", "2 more", joined as "A", "B", "C" and 2 more. A single entry
    // stands alone with no "and".
    auto text = shown.size() > 1 ? shown.joinIntoString(", ", 0, shown.size() - 1) + " and " + shown[shown.size() - 1]
                                 : shown.joinIntoString("");
    text << " could not be loaded";
    if (skipped)
        text << (names.size() == 1 ? " and was skipped" : " and were skipped");
    return text + ".";
}

std::vector<DropdownMenu::Item> menuItems(const juce::StringArray& names, const juce::String& current)
{
    std::vector<DropdownMenu::Item> items;
    std::map<juce::String, DropdownMenu::Item> folders;   // ordered by case-sensitive text
    for (int i = 0; i < names.size(); ++i)
    {
        const auto& name = names[i];
        const bool ticked = name == current;
        const int slash = name.lastIndexOfChar('/');
        if (slash < 0)
        {
            addMenuItem(items, name, i + 1, ticked);
            continue;
        }
        // operator[] creates the folder on first use, so presets sharing everything before the
        // last slash share one submenu. "Keys/Soft/Pad" makes a folder named "Keys/Soft".
        auto& folder = folders[name.substring(0, slash)];
        folder.ticked = folder.ticked || ticked;
        addMenuItem(folder.subItems, name.substring(slash + 1), i + 1, ticked);
    }
    for (auto& [text, folder] : folders)
    {
        folder.text = text;
        folder.id = 0;
        items.push_back(std::move(folder));
    }
    return items;
}
}
