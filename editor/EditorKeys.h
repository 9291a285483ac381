#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <utility>

namespace EditorKeys
{
// The undo or redo a key press of the window asks for: -1 undo (Ctrl+Z),
// +1 redo (Ctrl+Shift+Z, Ctrl+Y), 0 for any other key. Letter case and Alt
// do not matter.
int undoRedoCommand(const juce::KeyPress& key);

// Where each held on-screen press went (a keyboard state, a note), so that
// its release goes to the same place even when the focused layer or the
// modifier octave moved while it was held.
class HeldPresses
{
public:
    struct Route
    {
        int state = -1;   // index of the keyboard state, -1 none
        int note = -1;
    };

    // Remembers where the press of `key` from `source` went.
    void pressed(int source, int key, Route route) { routes[{ source, key }] = route; }
    // Where that press went, forgotten; a route with state -1 when it is not
    // held.
    Route released(int source, int key)
    {
        const auto it = routes.find({ source, key });
        if (it == routes.end())
            return {};
        const auto route = it->second;
        routes.erase(it);
        return route;
    }
    bool isHeld(int source, int key) const { return routes.count({ source, key }) != 0; }

private:
    std::map<std::pair<int, int>, Route> routes;
};
}
