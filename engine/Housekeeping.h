#pragma once

// A processor's housekeeping: work on its storage that the audio thread
// leaves to others (freeing what it let go of, making storage ahead of need,
// making the onsets of transposed voices). It runs on one thread of the
// plug-in's own, shared by all its processors and run at a low priority:
// every interval and soon after a processor asks, one processor's round at a
// time, long work cut into slices so that every processor gets its turn.
// The host's threads never wait on it longer than it takes the round that
// runs to reach its next stopping point.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class Housekeeping
{
public:
    using Clock = std::chrono::steady_clock;
    // One round: does what is to do, checking between pieces of its work
    // whether `stop` is set (then it returns at once) and whether the time
    // is past `until` (then it leaves the rest); true when work is left
    // that it should come back to soon.
    using Round = std::function<bool(const std::atomic<bool>& stop, Clock::time_point until)>;

    explicit Housekeeping(Round round);
    // As stop().
    ~Housekeeping();
    Housekeeping(const Housekeeping&) = delete;
    Housekeeping& operator=(const Housekeeping&) = delete;

    // Rounds start every `intervalMs` from now on, and soon after request().
    void start(int intervalMs);
    // Waits for the round that runs, asking it to stop early, and starts
    // none after (any thread, but never with a lock held that a round takes).
    void stop();
    // Asks for a round soon; never waits.
    void request();
    // Runs a whole round on the calling thread, after the one that runs
    // (any thread but the audio thread; never with a lock held that a round
    // takes). Nothing once stopped.
    void runNow();
    // Rounds run so far.
    int rounds() const;

    // While one lives, no round runs: it waits for the one that runs, asking
    // it to stop early, and asks for a round when it ends (any thread, never
    // with a lock held that a round takes).
    class Pause
    {
    public:
        explicit Pause(Housekeeping& housekeeping);
        ~Pause();
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;

    private:
        Housekeeping& owner;
    };

    // Whether rounds start by themselves, on the shared thread, every
    // interval and on request (the default). Off, they run only through
    // runNow: tests that drive a processor step by step turn it off.
    static void setAutomatic(bool automatic);
    static bool automatic();

    struct Client;

private:
    class Worker;
    std::shared_ptr<Client> client;
    std::shared_ptr<Worker> worker; // while started
};
