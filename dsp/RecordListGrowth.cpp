#include "RecordListGrowth.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

RecordListGrowth::RecordListGrowth()
{
    sem_init (&wakeUp, 0, 0);
}

RecordListGrowth& RecordListGrowth::instance()
{
    // Never destroyed: lists may outlive static destruction order in a host
    // that unloads the plug-in late; the thread is joined when the last list
    // goes away instead.
    static auto* growth = new RecordListGrowth();
    return *growth;
}

void RecordListGrowth::add (GrowableRecord* record)
{
    auto& g = instance();
    const std::lock_guard<std::mutex> lock (g.mutex);
    g.records.push_back (record);

    if (! g.thread.joinable())
    {
        const auto generation = g.generation;
        g.thread = std::thread ([&g, generation] { g.run (generation); });
    }
}

void RecordListGrowth::remove (GrowableRecord* record)
{
    auto& g = instance();
    std::thread finished;

    {
        std::unique_lock<std::mutex> lock (g.mutex);

        if (const auto at = std::find (g.records.begin(), g.records.end(), record); at != g.records.end())
        {
            // The round goes on with the list after it.
            if ((size_t) (at - g.records.begin()) < g.roundAt)
                --g.roundAt;

            g.records.erase (at);
        }

        // Its owner goes away once the round is through with it.
        g.roundLeftOne.wait (lock, [&] { return g.inRound != record; });

        if (g.records.empty() && g.thread.joinable())
        {
            // The running thread ends; a list added meanwhile starts another.
            ++g.generation;
            finished = std::move (g.thread);
        }
    }

    if (! finished.joinable())
        return;

    sem_post (&g.wakeUp);
    finished.join();

    // No thread runs rounds now: what was handed over meanwhile goes here.
    const std::lock_guard<std::mutex> lock (g.roundMutex);
    g.freeRetired();
}

void RecordListGrowth::growAllNow()
{
    instance().round();
}

void RecordListGrowth::wake() noexcept
{
    sem_post (&instance().wakeUp);
}

void RecordListGrowth::retire (Retirable* item) noexcept
{
    if (item == nullptr)
        return;

    auto& g = instance();
    auto* head = g.retired.load (std::memory_order_relaxed);

    do
        item->nextRetired = head;
    while (! g.retired.compare_exchange_weak (head, item, std::memory_order_release, std::memory_order_relaxed));
}

void RecordListGrowth::freeRetired()
{
    // The whole stack at once: one taker, so no entry is seen twice.
    for (auto* item = retired.exchange (nullptr, std::memory_order_acquire); item != nullptr;)
    {
        auto* next = item->nextRetired;
        delete item;
        item = next;
    }
}

void RecordListGrowth::round()
{
    // What was handed over is freed before the lists are grown, one round at
    // a time: an owner that grows what it hands over lets go of it before
    // handing it over, so no round that could still reach it runs at the
    // same time or later.
    const std::lock_guard<std::mutex> oneRound (roundMutex);
    freeRetired();

    // A list is worked on outside the registry's lock, marked as in the
    // round: its owner, unregistering before it goes away, waits for that.
    std::unique_lock<std::mutex> lock (mutex);

    for (roundAt = 0; roundAt < records.size();)
    {
        auto* record = records[roundAt++];
        inRound = record;
        lock.unlock();
        record->growAhead();
        lock.lock();
        inRound = nullptr;
        roundLeftOne.notify_all();
    }
}

void RecordListGrowth::run (uint64_t ownGeneration)
{
    for (;;)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);

            if (generation != ownGeneration)
                break;
        }

        round();

        // A quarter of a second on the monotonic clock: a change of the
        // system's time of day must not hold the rounds up.
        timespec until {};
        clock_gettime (CLOCK_MONOTONIC, &until);
        until.tv_nsec += 250 * 1000 * 1000;
        until.tv_sec += until.tv_nsec / 1000000000;
        until.tv_nsec %= 1000000000;

        while (sem_clockwait (&wakeUp, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR)
        {
        }

        // Several wake-ups since the last round ask for one round.
        while (sem_trywait (&wakeUp) == 0)
        {
        }
    }

    const std::lock_guard<std::mutex> lock (roundMutex);
    freeRetired();
}
