#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <semaphore.h>

// A list that the audio thread appends to and that needs its storage grown
// ahead of time by another thread, or any other work that the audio thread
// hands to that thread.
class GrowableRecord
{
public:
    virtual ~GrowableRecord() = default;

    // Called on the growth thread only: allocates the next piece of storage
    // when the list is about to need it, or does what was handed over.
    // Never blocks the audio thread.
    virtual void growAhead() = 0;
};

// Something the audio thread lets go of that is freed on the growth thread
// (RecordListGrowth::retire): large storage, whose pages the system takes
// time to get back. It is freed in a round, under the growth thread's lock:
// its destructor must not register or unregister anything with that
// thread.
class Retirable
{
public:
    virtual ~Retirable() = default;

private:
    friend class RecordListGrowth;
    Retirable* nextRetired = nullptr;
};

// One background thread per process that keeps every registered list's
// next piece of storage ready, so the audio thread never allocates while
// recording a long measurement, and does the work the audio threads hand
// it. The thread runs while at least one list is registered; it looks at
// the lists several times a second, and at once when woken. Registering
// never waits for a round, and unregistering waits only while the round is
// at work on that one: a long piece of work handed over (a take-over of an
// hour's run) holds up no other instance being made or deleted.
class RecordListGrowth
{
public:
    static void add (GrowableRecord* record);
    static void remove (GrowableRecord* record);

    // Runs one round at once on the calling thread (tests and benchmarks use
    // it to stand in for the background thread deterministically).
    static void growAllNow();

    // Starts the next round at once. Never blocks: callable on the audio
    // thread.
    static void wake() noexcept;

    // Hands `item` to the growth thread, which deletes it in its next round.
    // Never blocks: callable on the audio thread.
    static void retire (Retirable* item) noexcept;

private:
    RecordListGrowth();
    static RecordListGrowth& instance();
    void run (uint64_t ownGeneration);
    void round();
    void freeRetired();

    std::mutex roundMutex;   // one round at a time; what was retired is freed under it
    std::mutex mutex;        // the registered lists and where the round is among them
    std::condition_variable roundLeftOne;
    std::vector<GrowableRecord*> records;
    size_t roundAt = 0;                    // the next list the round works on
    GrowableRecord* inRound = nullptr;     // the list the round is at work on
    std::thread thread;
    uint64_t generation = 0;
    sem_t wakeUp;
    std::atomic<Retirable*> retired { nullptr };
};
