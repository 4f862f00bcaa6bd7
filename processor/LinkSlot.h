#pragma once

#include "dsp/CustomWeightedRmsMeter.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/RecordList.h"
#include "processor/RunBlock.h"
#include "processor/RunClock.h"
#include "processor/RunRecord.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

/** A pointer that one thread may replace or take out while others read it
    (a shared pointer, copied) or take it out (an owning one). A tiny spin
    lock guards only the copy or swap of the pointer itself (a
    reference-count step at most), so a reader never sees a torn pointer
    and never holds the writer up for long; a replaced object is released
    outside it. */
template <typename Pointer>
class GuardedPointer
{
public:
    GuardedPointer() = default;
    GuardedPointer (const GuardedPointer&) = delete;
    GuardedPointer& operator= (const GuardedPointer&) = delete;

    /** A copy of the pointer (shared pointers only). */
    Pointer load() const noexcept
    {
        lock();
        auto copy = ptr;
        unlock();
        return copy;
    }

    void store (Pointer desired) noexcept
    {
        lock();
        ptr.swap (desired);
        unlock();
        // The previous object, now in `desired`, goes here, outside the lock.
    }

    /** Takes the pointer out, leaving null. */
    Pointer take() noexcept
    {
        Pointer out;
        lock();
        ptr.swap (out);
        unlock();
        return out;
    }

    bool held() const noexcept
    {
        lock();
        const bool held = ptr != nullptr;
        unlock();
        return held;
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
    Pointer ptr;
};

template <typename T>
using AtomicSharedPtr = GuardedPointer<std::shared_ptr<T>>;

/** The place of a run's record while it is published: the publishing side
    stores it, the take-over takes it out, a start or a reset lets it go
    (to the record-growth thread, which frees it). */
using PublishedRecord = GuardedPointer<RunRecordPtr>;

/** One published section measurement: one side (the Vocal's own audio, or the
    instrumental audio the Inst instance measured for that Vocal) of one section.

    Scalars are atomics; what the side recorded of the run is one record,
    handed in whole: the take-over takes it out. A reader tests `done` first:
    the writer sets it only after the record is in place, and moves
    `publication` before it, so that a take-over under way can tell whether
    the slot still holds the publication it took.
*/
struct SectionSlot
{
    std::atomic<bool> measuring { false };
    std::atomic<bool> done { false };
    std::atomic<std::uint64_t> publication { 0 };
    std::atomic<float> lufs { -120.0f };
    std::atomic<float> elapsedSeconds { 0.0f };
    PublishedRecord record;
    // The samples this side has measured of the run the start count names,
    // for the other side to read when it begins: the count is zeroed before
    // the start is named.
    std::atomic<std::int64_t> runSamples { 0 };
    std::atomic<int> runSamplesStart { 0 };
    std::atomic<int> runLargestBlock { 0 };   // the largest block in that count
    // Where that run's first block lay on the host's clock (none: the host
    // gave no position), and how often the clock jumped forward since.
    std::atomic<std::int64_t> runFirstPlace { qvn::noClockPlace };
    std::atomic<std::uint32_t> runClockJumps { 0 };
    std::atomic<std::uint32_t> runMarks { 0 };   // marks the side made of the other's count
    // What that run has played of the host's timeline lately, and where on
    // the run's clock, for the other side to place its blocks by.
    PublishedRunClock runClock;
};

/** Drops a slot's published measurement (the `measuring` flag is left alone). */
void clearSlotMeasurement (SectionSlot& slot) noexcept;

/** Where one side's run lies against the other side's count of the same
    run, which places a side that joined late or was away for a while when
    the host's timeline gives no place (on the timeline each frame carries
    its own). Published with the side's result.

    Each block reads how many samples the other side has measured of the
    run; `other - own` moves only by the two sides' block sizes while both
    play. A mark is kept where it jumped between two of this side's blocks
    (this side was away, or its thread stalled, while the other played on;
    the first block counts as a jump from the press) and wherever it drifted
    by a step since the last mark (the other side away, stalled, or
    catching up). Which jumps were a side away is decided when both sides
    are in, from what followed them. Kept by the audio thread; the marks go
    into the run's record. */
struct RunPlaces
{
    using Mark = RunRecord::Mark;

    std::int64_t measured = 0;     // samples this side measured
    int largestBlock = 0;
    RunRecord* record = nullptr;   // the run's, whose marks these go into
    std::uint32_t markCount = 0;
    std::int64_t lastMarked = 0;   // other - own at the last mark
    std::int64_t lastSeen = 0;     // other - own at the last block
    std::int64_t otherAhead = 0;   // what the other had measured at this side's first block
    bool begun = false;
    RunTrail trail;                // where the side measured on the host's clock
    RunClock clock;                // where its blocks lie on the run's clock

    /** Feeds one measured block; `otherMeasured` is asked for what the other
        side has measured of this run, and the largest block it measured it
        in. `step` is the smallest move between two blocks, or drift since
        the last mark, that is marked; moves within two blocks of either
        side are how two tracks in one host cycle read each other. */
    template <typename OtherMeasured>
    void fed (int numSamples, std::int64_t step, OtherMeasured&& otherMeasured) noexcept
    {
        if (numSamples <= 0)
            return;

        const auto own = measured;
        const auto [other, otherBlock] = otherMeasured();
        const auto lead = other - own;
        step = std::max<std::int64_t> ({ step, 2 * (std::int64_t) std::max ({ largestBlock, numSamples, otherBlock }), 1 });

        if (! begun)
        {
            begun = true;
            otherAhead = other;
            mark ({ own, other, 0, true });
        }
        else if (std::abs (lead - lastSeen) >= step)
        {
            mark ({ own, other, lastSeen, true });
        }
        else if (std::abs (lead - lastMarked) >= step)
        {
            // Every step of a drift is marked, however long it goes on (the
            // other side away for minutes): the marks grow with the run, off
            // the audio thread, as the run's other lists do.
            mark ({ own, other, lastSeen, false });
        }

        lastSeen = lead;
        measured += numSamples;
        largestBlock = std::max (largestBlock, numSamples);
    }

    /** Empty again, for a new run that marks into `into`'s marks. */
    void reset (RunRecord* into) noexcept
    {
        measured = 0;
        largestBlock = 0;
        record = into;
        markCount = 0;
        lastMarked = lastSeen = otherAhead = 0;
        begun = false;
        trail = {};
        clock.reset();
    }

private:
    void mark (const Mark& m) noexcept
    {
        lastMarked = m.other - m.own;
        ++markCount;

        if (record != nullptr && ! record->marks.push_back (m))
            record->marksFailed = true;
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
    // The grid of the clock's pieces the two sides of a run cut: the start
    // count of the run in the high half, the grid's phase + 1 in the low.
    std::atomic<std::uint64_t> runPiecePhase { 0 };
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
    // The record the Inst's side of this Vocal's run going on measures
    // into, for the Vocal's rounds on the growth thread, which pair it with
    // the Vocal's own as the run goes (see RunRecorder::showIn).
    std::atomic<RunRecord*> runningInstRecord { nullptr };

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

/** The phase of the grid of the clock's pieces that both sides of the run
    `start` names cut: the first side to ask sets it to where its own first
    sample lies on the grid, so that a run both sides begin on one sample
    has its pieces (and so its frames) begin there; the other side takes it
    as it is. */
std::int32_t agreePiecePhase (LinkSlot& slot, int start, std::int64_t firstPosition, std::int32_t pieceSamples) noexcept;

/** Whether counter value a was moved to after b (wrap-safe). */
inline bool counterIsAfter (int a, int b) noexcept
{
    return (int) ((unsigned) a - (unsigned) b) > 0;
}
