#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <utility>

// Calls a function on the message thread at a fixed interval, from `start`
// until `stop` or its destruction. Timers are driven by the message loop, so
// the function runs only while one is dispatched (a host's message thread,
// a test that dispatches); without a message manager `start` does nothing.
class MessageThreadTicker : private juce::Timer
{
public:
    explicit MessageThreadTicker(std::function<void()> onTick) : tick(std::move(onTick)) {}
    ~MessageThreadTicker() override { stopTimer(); }
    MessageThreadTicker(const MessageThreadTicker&) = delete;
    MessageThreadTicker& operator=(const MessageThreadTicker&) = delete;

    void start(int intervalMs)
    {
        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            startTimer(intervalMs);
    }
    void stop() { stopTimer(); }
    bool running() const { return isTimerRunning(); }

private:
    void timerCallback() override { tick(); }

    std::function<void()> tick;
};
