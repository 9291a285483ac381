#include "Housekeeping.h"

#include "ThreadPriority.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// What the shared thread and the threads that start, stop, pause or run a
// processor's rounds share about it.
struct Housekeeping::Client
{
    explicit Client(Round r) : round(std::move(r)) {}

    const Round round;
    std::mutex mutex;
    std::condition_variable idle;
    bool running = false; // a round runs, on whichever thread
    int pauses = 0;
    bool stopped = false;
    std::atomic<bool> stopRequested { false };
    std::atomic<int> rounds { 0 };
    // Kept by the shared thread, under its own mutex.
    bool wanted = false;
    Clock::duration interval {};
    Clock::time_point due {};

    // Takes the round for the calling thread, after the one that runs when
    // `wait` is set; false when it may not run (a pause holds it, it has
    // stopped, or another thread runs it and `wait` is not set).
    bool begin(bool wait)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (wait)
            idle.wait(lock, [this] { return stopped || (!running && pauses == 0); });
        if (stopped || running || pauses > 0)
            return false;
        running = true;
        stopRequested = false;
        return true;
    }

    void end()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            running = false;
            ++rounds;
        }
        idle.notify_all();
    }

    // Asks the round that runs to stop and waits until it has.
    void holdOff(std::unique_lock<std::mutex>& lock)
    {
        stopRequested = true;
        idle.wait(lock, [this] { return !running; });
    }
};

namespace
{
std::atomic<bool> roundsStartByThemselves { true };
}

// The thread, and the processors whose rounds it runs: made for the first
// processor that starts, joined when the last one stops.
class Housekeeping::Worker
{
public:
    Worker() : thread([this] { run(); }) {}

    ~Worker()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        wake.notify_all();
        thread.join();
    }

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // The worker of the processors alive; made when there is none and
    // `make` is set.
    static std::shared_ptr<Worker> shared(bool make)
    {
        static std::mutex sharedMutex;
        static std::weak_ptr<Worker> current;
        std::lock_guard<std::mutex> lock(sharedMutex);
        auto worker = current.lock();
        if (worker == nullptr && make)
        {
            worker = std::make_shared<Worker>();
            current = worker;
        }
        return worker;
    }

    void add(const std::shared_ptr<Client>& client, Clock::duration interval)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            client->interval = interval;
            client->due = Clock::now() + interval;
            clients.push_back(client);
        }
        wake.notify_all();
    }

    void remove(const Client* client)
    {
        std::lock_guard<std::mutex> lock(mutex);
        clients.erase(std::remove_if(clients.begin(), clients.end(),
                                     [client](const std::shared_ptr<Client>& c) { return c.get() == client; }),
                      clients.end());
    }

    void request(Client& client)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            client.wanted = true;
        }
        wake.notify_all();
    }

    void notify()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
        }
        wake.notify_all();
    }

private:
    // The longest part of a round before the other processors get theirs.
    static constexpr auto kSlice = std::chrono::milliseconds(10);

    void run()
    {
        mk::platform::runCallingThreadInBackground("MK housekeeping");
        std::vector<std::shared_ptr<Client>> due;
        std::unique_lock<std::mutex> lock(mutex);
        while (!quit)
        {
            const auto now = Clock::now();
            auto next = now + std::chrono::seconds(1);
            if (roundsStartByThemselves)
                for (const auto& client : clients)
                {
                    if (client->wanted || now >= client->due)
                    {
                        client->wanted = false;
                        client->due = now + client->interval;
                        due.push_back(client);
                    }
                    next = std::min(next, client->due);
                }
            if (due.empty())
            {
                wake.wait_until(lock, next);
                continue;
            }
            lock.unlock();
            for (const auto& client : due)
            {
                if (!client->begin(false))
                    continue;
                const bool more = client->round(client->stopRequested, Clock::now() + kSlice);
                client->end();
                if (more)
                {
                    std::lock_guard<std::mutex> relock(mutex);
                    client->wanted = true;
                }
            }
            // Keeps no stopped processor's share alive.
            due.clear();
            lock.lock();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::shared_ptr<Client>> clients;
    bool quit = false;
    std::thread thread; // last: starts once the rest is made
};

Housekeeping::Housekeeping(Round round) : client(std::make_shared<Client>(std::move(round))) {}

Housekeeping::~Housekeeping()
{
    stop();
}

void Housekeeping::start(int intervalMs)
{
    {
        std::lock_guard<std::mutex> lock(client->mutex);
        if (client->stopped || worker != nullptr)
            return;
    }
    worker = Worker::shared(true);
    worker->add(client, std::chrono::milliseconds(std::max(intervalMs, 1)));
}

void Housekeeping::stop()
{
    {
        std::unique_lock<std::mutex> lock(client->mutex);
        client->stopped = true;
        client->holdOff(lock);
    }
    client->idle.notify_all();
    if (worker != nullptr)
    {
        worker->remove(client.get());
        worker.reset(); // the last processor's stop joins the thread
    }
}

void Housekeeping::request()
{
    if (worker != nullptr)
        worker->request(*client);
}

void Housekeeping::runNow()
{
    if (!client->begin(true))
        return;
    client->round(client->stopRequested, Clock::time_point::max());
    client->end();
}

int Housekeeping::rounds() const
{
    return client->rounds.load();
}

Housekeeping::Pause::Pause(Housekeeping& housekeeping) : owner(housekeeping)
{
    std::unique_lock<std::mutex> lock(owner.client->mutex);
    ++owner.client->pauses;
    owner.client->holdOff(lock);
}

Housekeeping::Pause::~Pause()
{
    {
        std::lock_guard<std::mutex> lock(owner.client->mutex);
        --owner.client->pauses;
    }
    owner.client->idle.notify_all();
    owner.request();
}

void Housekeeping::setAutomatic(bool automatic)
{
    roundsStartByThemselves = automatic;
    if (auto worker = Worker::shared(false))
        worker->notify();
}

bool Housekeeping::automatic()
{
    return roundsStartByThemselves;
}
