#pragma once

#include "dsp/CustomWeightedRmsMeter.h"
#include "dsp/LoudnessMeter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

/** A shared pointer that one thread may replace while others take copies of
    it. A tiny spin lock guards only the copy or swap of the pointer itself
    (a reference-count step), so a reader never sees a torn pointer and never
    holds the writer up for long; a replaced object is released outside it.
*/
template <typename T>
class AtomicSharedPtr
{
public:
    AtomicSharedPtr() = default;
    AtomicSharedPtr (const AtomicSharedPtr&) = delete;
    AtomicSharedPtr& operator= (const AtomicSharedPtr&) = delete;

    std::shared_ptr<T> load() const noexcept
    {
        lock();
        auto copy = ptr;
        unlock();
        return copy;
    }

    void store (std::shared_ptr<T> desired) noexcept
    {
        lock();
        ptr.swap (desired);
        unlock();
        // The previous object, now in `desired`, goes here, outside the lock.
    }

private:
    void lock() const noexcept
    {
        while (busy.exchange (true, std::memory_order_acquire))
            while (busy.load (std::memory_order_relaxed))
                std::this_thread::yield();
    }

    void unlock() const noexcept { busy.store (false, std::memory_order_release); }

    mutable std::atomic<bool> busy { false };
    std::shared_ptr<T> ptr;
};

struct RunPlaces;

/** One published section measurement: one side (the Vocal's own audio, or the
    instrumental audio the Inst instance measured for that Vocal) of one section.

    Scalars are atomics; the lists are immutable and replaced whole through
    atomic shared-pointer stores, so a reader takes its own reference and reads
    without locking. A reader that needs the lists tests `done` first: the
    writer sets it only after every list is in place.
*/
struct SectionSlot
{
    using History = std::vector<double>;
    using Frames = std::vector<AnalysisFrame>;
    using CustomFrames = std::vector<CustomRmsFrame>;

    std::atomic<bool> measuring { false };
    std::atomic<bool> done { false };
    std::atomic<float> lufs { -120.0f };
    std::atomic<float> elapsedSeconds { 0.0f };
    // Where this side's measured samples lay, on the host's timeline and on
    // the link's clock (see RunPlaces); null when not published.
    AtomicSharedPtr<const RunPlaces> places;
    // The samples this side has measured of the run the start count names,
    // for the other side to read when it begins: the count is zeroed before
    // the start is named.
    std::atomic<std::int64_t> runSamples { 0 };
    std::atomic<int> runSamplesStart { 0 };
    AtomicSharedPtr<const History> history;
    AtomicSharedPtr<const Frames> frames;
    AtomicSharedPtr<const CustomFrames> customFrames;
};

/** Drops a slot's published measurement (the `measuring` flag is left alone). */
void clearSlotMeasurement (SectionSlot& slot) noexcept;

/** Where the samples one side of a run measured lay on one clock: pieces
    that each began at a sample the side measured (counted from its first)
    and went on without a break. A piece begins wherever a block did not
    follow the one before. A clock that gave no position for a block, or
    went back or stood still (a loop, a seek back, a stopped transport),
    leaves the places unknown. Fixed storage: kept by the audio thread. */
struct RunPlacement
{
    // A host that suspends a track over every pause breaks its side many
    // times in a long section; past this many breaks the places are unknown.
    static constexpr int maxPieces = 1024;

    struct Piece
    {
        std::int64_t from = 0;   // the side's own sample the piece begins at
        std::int64_t at = 0;     // its position on the clock
    };

    std::array<Piece, maxPieces> pieces {};
    int count = 0;
    std::int64_t measured = 0;   // samples the side measured
    std::int64_t next = -1;      // where the next block follows on
    int largestBlock = 0;
    bool unknown = false;

    void fed (std::int64_t position, int numSamples) noexcept
    {
        if (numSamples <= 0)
            return;

        if (! unknown)
        {
            if (position < 0 || (count > 0 && position < next))
                unknown = true;
            else if (count == 0 || position != next)
            {
                if (count == maxPieces)
                    unknown = true;
                else
                    pieces[(size_t) count++] = { measured, position };
            }

            next = position + numSamples;
        }

        measured += numSamples;
        largestBlock = std::max (largestBlock, numSamples);
    }

    bool known() const noexcept { return ! unknown && count > 0; }
};

/** Where one side's run lies: on the host's timeline, and how many samples
    the other side had measured of the same run when this side measured its
    first block (0 when the other had not begun), which places a side that
    joined late when the host's timeline gives no place. Published with the
    side's result. */
struct RunPlaces
{
    RunPlacement timeline;
    std::int64_t otherAhead = 0;
    bool begun = false;

    /** Feeds one measured block; at the first, `otherMeasured` is asked
        for what the other side has measured of this run. */
    template <typename OtherMeasured>
    void fed (std::int64_t position, int numSamples, OtherMeasured&& otherMeasured) noexcept
    {
        if (numSamples <= 0)
            return;

        if (! begun)
        {
            begun = true;
            otherAhead = otherMeasured();
        }

        timeline.fed (position, numSamples);
    }
};

/** The record an instance publishes for its partners. One per instance, shared:
    partners keep references on their audio threads, so a slot can outlive its
    owner until the partners drop it.
*/
struct LinkSlot
{
    static constexpr int numSections = 16;

    std::atomic<float> liveShortTerm { -120.0f };
    std::atomic<float> liveMomentary { -120.0f };
    std::atomic<int> startCounter { 0 };
    std::atomic<int> stopCounter { 0 };
    std::atomic<int> cancelMarker { -1 };
    std::atomic<int> stopEndsStart { 0 };   // the start count the last stop ends
    std::atomic<int> restartCancelMarker { -1 };   // a cancel the Inst's reactivation made
    std::atomic<int> measuringSection { 0 };
    std::atomic<int> currentSection { 0 };
    std::atomic<float> liveIntegrated { -120.0f };
    std::atomic<float> liveShortTermPostGain { -120.0f };
    std::atomic<float> liveMomentaryPostGain { -120.0f };
    std::atomic<float> liveIntegratedPostGain { -120.0f };
    std::atomic<float> liveHistogram { -120.0f };
    std::atomic<float> liveHistogramPostGain { -120.0f };
    std::atomic<float> liveKRms { -120.0f };
    std::atomic<float> liveCustomRms { -120.0f };
    std::atomic<float> liveRmsPostGain { -120.0f };
    std::atomic<bool> hasResult { false };
    std::atomic<int> role { 0 };
    std::atomic<int> vocalNumber { 0 };
    std::atomic<int> meterResetCounter { 0 };
    std::atomic<std::uint32_t> blocksProcessed { 0 };   // moved by every block of the owner
    // Moved by every block that fed the live meters, after its length went
    // into liveBlockSeconds: editors tell by it that the live values above
    // still come from audio, since a host that stops calling the plug-in
    // leaves them as they were.
    std::atomic<std::uint32_t> liveBlocks { 0 };
    std::atomic<float> liveBlockSeconds { 0.0f };
    std::atomic<float> peakLeftDb { -120.0f };
    std::atomic<float> peakRightDb { -120.0f };
    AtomicSharedPtr<const std::string> name;
    std::array<SectionSlot, numSections> ownSections;
    std::array<SectionSlot, numSections> instSections;

    /** Ends this slot's running section measurement so that both sides discard
        it: the cancel marker is written first, then the stop counter moves onto
        it by compare-and-swap.
    */
    void cancelByCounter() noexcept;

    /** The same cancel, made because the partner measuring the other side
        was reactivated: marked as such before the stop counter moves. */
    void cancelForPartnerRestart() noexcept;

    /** Ends the running section measurement as an ordinary stop: both sides
        publish. The start it ends is recorded before the stop counter moves,
        so a start and a stop that reach the audio threads together are
        handled in the order they were made. */
    void signalStop() noexcept;

    /** Makes a stop that the audio threads have not handled yet a cancel, so
        neither side publishes the run it ends; a stop already handled stays
        as it was. */
    void dropPendingStop() noexcept;
};

/** Whether counter value a was moved to after b (wrap-safe). */
inline bool counterIsAfter (int a, int b) noexcept
{
    return (int) ((unsigned) a - (unsigned) b) > 0;
}
