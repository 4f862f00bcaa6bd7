#pragma once

#include "dsp/CustomWeightedRmsMeter.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/RecordList.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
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

    /** Takes the pointer out, leaving null. */
    std::shared_ptr<T> take() noexcept
    {
        std::shared_ptr<T> out;
        lock();
        ptr.swap (out);
        unlock();
        return out;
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

struct PublishedRunPlaces;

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
    AtomicSharedPtr<const PublishedRunPlaces> places;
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
    AtomicSharedPtr<const History> history;
    AtomicSharedPtr<const Frames> frames;
    AtomicSharedPtr<const CustomFrames> customFrames;
    // The host's clock in the short pieces of the meters, when the side
    // followed it (see LoudnessMeter::placeNextBlock); their places are in
    // `places`.
    AtomicSharedPtr<const Frames> pieces;
    AtomicSharedPtr<const CustomFrames> customPieces;
};

/** Drops a slot's published measurement (the `measuring` flag is left alone). */
void clearSlotMeasurement (SectionSlot& slot) noexcept;

/** The lists of one side's published run, taken out of its slot by the
    take-over, their only reader: owned, they go to the section as they are
    (kept parts moved to the front), with nothing copied. */
struct HandedInRun
{
    std::shared_ptr<SectionSlot::History> history;
    std::shared_ptr<SectionSlot::Frames> frames;
    std::shared_ptr<SectionSlot::CustomFrames> customFrames;
    std::shared_ptr<SectionSlot::Frames> pieces;
    std::shared_ptr<SectionSlot::CustomFrames> customPieces;
    std::shared_ptr<PublishedRunPlaces> places;
};

HandedInRun takeHandedInRun (SectionSlot& slot);

/** Where the samples one side of a run measured lay on the link's clock,
    as a take-over places the two sides by their counts of each other:
    pieces that each began at a sample the side measured (counted from its
    first) and went on without a break. Its room is made with it. */
struct RunPlacement
{
    struct Piece
    {
        std::int64_t from = 0;   // the side's own sample the piece begins at
        std::int64_t at = 0;     // its position on the clock
    };

    std::vector<Piece> pieces;   // room; the first `count` are in use
    int count = 0;
    std::int64_t measured = 0;   // samples the side measured
    int largestBlock = 0;
    bool unknown = false;

    /** Empty again; the room is left as it is. */
    void reset() noexcept
    {
        count = 0;
        measured = 0;
        largestBlock = 0;
        unknown = false;
    }
};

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
    are in, from what followed them. Fixed storage: kept by the audio
    thread. */
struct RunPlaces
{

    struct Mark
    {
        std::int64_t own = 0;      // samples this side had measured
        std::int64_t other = 0;    // samples the other side had measured then
        std::int64_t before = 0;   // other - own at this side's block before (jumps)
        bool jump = false;
    };

    std::int64_t measured = 0;     // samples this side measured
    int largestBlock = 0;
    RecordList<Mark> marks;        // grown ahead off the audio thread, as the meters' records are

    RunPlaces() { marks.reserve (1); }
    std::int64_t lastMarked = 0;   // other - own at the last mark
    std::int64_t lastSeen = 0;     // other - own at the last block
    std::int64_t driftStep = 0;
    int driftDirection = 0;
    std::int64_t otherAhead = 0;   // what the other had measured at this side's first block
    bool begun = false;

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
            driftDirection = 0;
            mark ({ own, other, lastSeen, true });
        }
        else if (const auto need = std::max (step, driftStep); std::abs (lead - lastMarked) >= need)
        {
            // A long drift (the other side away for minutes) is marked at
            // doubling steps, so that it cannot use up the marks.
            const auto direction = lead > lastMarked ? 1 : -1;
            driftStep = direction == driftDirection ? 2 * need : step;
            driftDirection = direction;
            mark ({ own, other, lastSeen, false });
        }

        lastSeen = lead;
        measured += numSamples;
        largestBlock = std::max (largestBlock, numSamples);
    }

    /** Empty again, for a new run, without a copy of the storage on the
        audio thread's stack. */
    void reset() noexcept
    {
        measured = 0;
        largestBlock = 0;
        marks.clear();
        lastMarked = lastSeen = driftStep = otherAhead = 0;
        driftDirection = 0;
        begun = false;
    }

private:
    void mark (const Mark& m) noexcept
    {
        lastMarked = m.other - m.own;
        marks.push_back (m);
    }
};

/** A side's places as it publishes them at its stop: the marks its run
    used, and the clock position of each of its pieces of the clock when
    every block of the run had one. Made ahead with room for the run (see RunListReserve),
    so that filling it allocates nothing. */
struct PublishedRunPlaces
{
    std::vector<RunPlaces::Mark> marks;
    std::vector<std::int64_t> piecePlaces;   // where each of the clock's pieces begins on it
    std::int64_t measured = 0;
    int largestBlock = 0;
    std::int64_t otherAhead = 0;   // what the other had measured at this side's first block
    bool onClock = false;          // the side followed the host's clock
    // Where its first block lay on the clock, and whether it handed its
    // pieces in: a side that had no gap, and whose other side began on the
    // same sample with none so far, leaves them out, since both sides'
    // frames then step from one sample of the clock without a break.
    std::int64_t firstPlace = qvn::noClockPlace;
    bool piecesHandedIn = false;

    /** Takes the counts' marks of a run. */
    void takeMarks (const RunPlaces& p)
    {
        p.marks.copyTo (marks);
        measured = p.measured;
        largestBlock = p.largestBlock;
        otherAhead = p.otherAhead;
    }
};

/** The pieces of one side's placement on the link's clock, as the take-over
    reads them. A side's pieces lie in the order of both its own count and
    the clock: each begins after the one before it ended, on both. */
struct PlacementView
{
    PlacementView (const RunPlacement& p) noexcept
        : pieces (p.pieces.data()), count (p.count), measured (p.measured)
    {
    }

    /** The side's own sample at which piece `j` ends. */
    std::int64_t endOf (int j) const noexcept { return j + 1 < count ? pieces[j + 1].from : measured; }

    const RunPlacement::Piece* pieces = nullptr;
    int count = 0;
    std::int64_t measured = 0;
};

/** What placing the two sides of a run by their counts works in, with room
    for both sides' marks together (see RunPlacingReserve). */
struct RunPlacingStorage
{
    struct Point
    {
        std::int64_t x, y, d, before;
        bool jump, first;
    };

    /** Whole frames [first, last) of one side that lie on the clock at
        `shift` from the side's own count. */
    struct FrameRun
    {
        std::int64_t first, last, shift;
    };

    explicit RunPlacingStorage (std::size_t marks);

    // Each side away becomes a piece of a clock, each point at most one;
    // a side's frames within what the other measured come in one run for
    // each of its pieces within each of the other's stretches.
    std::size_t marks = 0;
    std::array<RunPlacement, 2> clocks;   // the Vocal's side, the Inst's side
    std::vector<Point> points;            // both sides' marks in the order of the run
    std::vector<Point> instPoints;        // the Inst's, before they are merged in
    std::vector<FrameRun> ownRuns, instRuns;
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
