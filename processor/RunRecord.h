#pragma once

#include "dsp/CustomWeightedRmsMeter.h"
#include "dsp/FrameWindow.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/RecordList.h"
#include "dsp/RecordListGrowth.h"
#include "processor/RunPairing.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

/** Where the take-over of a run makes the section's lists from one side's
    record: made and grown ahead on the growth thread while the run goes,
    every page written there, so that the take-over copies the frames into
    memory that is ready, whatever the run's length (first touches of fresh
    pages cost more than the copy). */
struct TakeOverRoom final : public Retirable
{
    std::vector<AnalysisFrame> frames;
    std::vector<CustomRmsFrame> customFrames;
    std::vector<double> history;
    std::vector<std::int64_t> frameStarts;
};

/** What one side of a section run records, from its first block to its
    stop: the meters write into it while the run goes, the stop hands it on
    whole (nothing is copied on the audio thread), and the take-over makes
    the section's lists from it off the audio thread. A record is made off
    the audio thread with room for the first seconds of a run; its lists
    grow from there as the run does (see RunRecorder). It is freed on the
    record-growth thread, whichever thread lets it go. */
struct RunRecord final : public Retirable
{
    /** A mark one side makes of the other side's count of the run (see
        RunPlaces). */
    struct Mark
    {
        std::int64_t own = 0;      // samples this side had measured
        std::int64_t other = 0;    // samples the other side had measured then
        std::int64_t before = 0;   // other - own at this side's block before (jumps)
        bool jump = false;
    };

    /** Lets a record go: to the growth thread, which frees it. Never blocks. */
    struct Retire
    {
        void operator() (RunRecord* record) const noexcept { RecordListGrowth::retire (record); }
    };

    RunRecord();
    ~RunRecord() override;

    RunRecord (const RunRecord&) = delete;
    RunRecord& operator= (const RunRecord&) = delete;

    /** The next chunks of the lists, when the run is about to need them,
        and room for the take-over (growth thread). */
    void growAhead();

    /** The room for the take-over, made so far (null when none is): the
        take-over's own from here. */
    std::unique_ptr<TakeOverRoom> takeRoom() noexcept { return std::unique_ptr<TakeOverRoom> (room.exchange (nullptr)); }

    // The K-weighted and the custom-weighted frames and pieces of the clock.
    // Their first chunks hold about 25 s of frames and 10 s of pieces.
    LoudnessMeter::Recording weighted;
    CustomWeightedRmsMeter::Recording custom;
    RecordList<Mark> marks;
    bool marksFailed = false;   // a mark was dropped (see failed())

    /** Whether an entry of any of the lists was dropped (no chunk could be
        had for it, or a list was full). The lists are read side by side,
        and a placement is worked out from all the marks: from a dropped
        entry on, they would be read against the wrong ones. A failed record
        gives its run no result, as a run with no record does. */
    bool failed() const noexcept { return weighted.failed || custom.failed || marksFailed; }

    // What the stop adds: the frame and the pieces the meters were filling,
    // and where the run lay.
    AnalysisFrame lastFrame;
    CustomRmsFrame lastCustomFrame;
    AnalysisFrame lastPiece;
    CustomRmsFrame lastCustomPiece;
    std::int64_t lastPiecePlace = 0;

    std::int64_t measured = 0;      // samples this side measured
    int largestBlock = 0;
    std::int64_t otherAhead = 0;    // what the other had measured at this side's first block
    bool onClock = false;           // the side followed the host's clock
    // Where its first block lay on the clock, and whether it handed its
    // pieces in: a side that had no gap, and whose other side began on the
    // same sample with none so far, leaves them out, since both sides'
    // frames then step from one sample of the clock without a break.
    std::int64_t firstPlace = qvn::noClockPlace;
    bool piecesHandedIn = false;

    // Which record this is, for a walk that pairs another side's record
    // with it (addresses come back once a record is freed).
    const std::uint64_t serial;
    // The meters' pieces of the clock and frames, set before the record is
    // shown to the growth thread.
    std::int32_t pieceSamples = 0, frameSamples = 0;

    /** The walk that pairs this side's pieces of the clock with the other
        side's, taken on by the growth thread as the run goes (RunPairing):
        it holds the walk between beginPairing() and endPairing(), and the
        take-over takes it once for good. Null when the take-over finds it
        held (the growth thread is at a step of it: the take-over then walks
        the whole run itself) or never made. */
    std::unique_ptr<RunPairing> takePairing() noexcept;
    bool beginPairing() noexcept;
    void endPairing() noexcept;
    std::unique_ptr<RunPairing> pairing;   // while held

private:
    // Replaced whole by the growth thread (the one before retired), taken
    // whole by the take-over: neither reads the other's.
    std::atomic<TakeOverRoom*> room { nullptr };
    std::atomic<std::size_t> roomEntries { 0 };

    enum PairingUse : int
    {
        walkFree,
        walkHeld,    // the growth thread is at a step
        walkTaken,   // the take-over has taken it
    };

    std::atomic<int> pairingUse { walkFree };
};

/** A record with one owner at a time: the side that measures into it, the
    slot it is published in, then the take-over. */
using RunRecordPtr = std::unique_ptr<RunRecord, RunRecord::Retire>;
