#pragma once

#include "NoteEvent.h"

#include <initializer_list>
#include <vector>

// Builds event lists from absolute times, which reads better in tests than waits.
struct TimedNote
{
    double atMs;
    int note;
    bool on;
    int velocity = 100;
    int channel = 1;
};

inline std::vector<NoteEvent> eventsAt(const std::vector<TimedNote>& notes)
{
    std::vector<NoteEvent> events;
    double last = 0.0;
    for (const auto& n : notes)
    {
        NoteEvent e;
        e.note = n.note;
        e.isOn = n.on;
        e.velocity = n.on ? n.velocity : 0;
        e.channel = n.channel;
        e.waitMs = n.atMs - last;
        last = n.atMs;
        events.push_back(e);
    }
    return events;
}

inline std::vector<NoteEvent> eventsAt(std::initializer_list<TimedNote> notes)
{
    return eventsAt(std::vector<TimedNote>(notes));
}

inline KeyClip clipAt(std::initializer_list<TimedNote> notes, double bpm = 120.0, double tailMs = 0.0)
{
    KeyClip c;
    c.events = eventsAt(notes);
    c.bpm = bpm;
    c.tailMs = tailMs;
    updateClipStats(c);
    return c;
}

// A sequence of equal notes: `count` notes `stepMs` apart, each `lengthMs` long.
inline KeyClip runOfNotes(int firstNote, int count, double stepMs, double lengthMs, double bpm = 120.0, double tailMs = 0.0)
{
    std::vector<TimedNote> list;
    for (int i = 0; i < count; ++i)
    {
        list.push_back({ i * stepMs, firstNote + i, true });
        list.push_back({ i * stepMs + lengthMs, firstNote + i, false });
    }
    KeyClip c;
    double last = 0.0;
    for (const auto& n : list)
    {
        NoteEvent e;
        e.note = n.note;
        e.isOn = n.on;
        e.velocity = n.on ? n.velocity : 0;
        e.channel = n.channel;
        e.waitMs = n.atMs - last;
        last = n.atMs;
        c.events.push_back(e);
    }
    c.bpm = bpm;
    c.tailMs = tailMs;
    updateClipStats(c);
    return c;
}

// A long clip: `count` notes 20 ms apart, each 15 ms long, climbing through
// five octaves from note 36 and starting again.
inline KeyClip longRunOfNotes(int count)
{
    std::vector<TimedNote> notes;
    for (int i = 0; i < count; ++i)
    {
        notes.push_back({ i * 20.0, 36 + i % 60, true });
        notes.push_back({ i * 20.0 + 15.0, 36 + i % 60, false });
    }
    KeyClip c;
    c.events = eventsAt(notes);
    updateClipStats(c);
    return c;
}
