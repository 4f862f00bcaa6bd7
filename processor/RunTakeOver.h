#pragma once

#include "dsp/CustomWeightedRmsMeter.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/RecordListGrowth.h"
#include "processor/RunRecord.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class QuorvaneProcessor;

/** A finished section run, both sides of it handed over for the take-over. */
struct HandedOverRun
{
    RunRecordPtr own, inst;
    float ownSeconds = 0.0f;            // how long each side measured, by its own count
    float instSeconds = 0.0f;
    int runStart = 0;                   // the start count that named the run
    std::uint64_t ownPublication = 0;   // the slots' publications the records came from
    std::uint64_t instPublication = 0;
    double sampleRate = 48000.0;
};

/** The section's lists that a finished run makes: the block histories, the
    frames and the custom frames of both sides over the span both measured,
    and that span's length. */
struct TakenOverRun
{
    bool made = false;   // false: a side has no block in that span, or heard only silence there, or its record failed
    std::vector<double> selfHistory, partnerHistory;
    std::shared_ptr<std::vector<AnalysisFrame>> selfFrames, partnerFrames;
    std::shared_ptr<std::vector<CustomRmsFrame>> customSelfFrames, customPartnerFrames;
    float analysisSeconds = 0.0f;
};

/** The take-over of a Vocal's finished section runs, off the audio thread.
    The work grows with the run (the two sides are paired piece by piece or
    placed by their counts, frames and gating blocks are made over what both
    measured, and the section is recomputed), so the audio thread only hands
    the two records over; the record-growth thread makes the section's
    lists from them and puts them in place under the analysis lock, as the
    window does with its edits, unless the run was dropped meanwhile. The
    gain is applied from the block after that. While a run goes, the same
    thread's rounds pair its two sides' pieces of the clock so far (see
    RunPairing), so that the take-over at the stop pairs only the last
    stretch, however long the run.

    A run handed over is the section's result before it is in place: a
    thread that reads or replaces results (the window, the host saving or
    restoring a state, the registry) settles the take-overs first, doing
    the work itself or waiting for the growth thread to finish what it has
    begun. */
class RunTakeOver final : public GrowableRecord
{
public:
    explicit RunTakeOver (QuorvaneProcessor& owner);
    ~RunTakeOver() override;

    RunTakeOver (const RunTakeOver&) = delete;
    RunTakeOver& operator= (const RunTakeOver&) = delete;

    /** Any thread: whether a run of `section` waits for its take-over or is
        being taken over. */
    bool pending (int section) const noexcept;

    /** Whether another run of `section` can be handed over: a few wait in
        the order they stopped (the section automation may move a run off a
        section and back while the one before is still taken over). */
    bool hasRoom (int section) const noexcept;

    /** Hands a run of `section` over, behind those that wait (there must be
        room): the audio thread, or a thread that settles, under the
        analysis lock. */
    void handOver (int section, HandedOverRun run) noexcept;

    /** The audio thread of an offline render takes a run of `section` over
        itself (none may be waiting): from here until endHere() or
        leaveMade(), a thread that settles waits for it. */
    void beginHere (int section) noexcept;
    void endHere (int section) noexcept;

    /** The same thread could not put the made result in place (the lock was
        held): it waits for whoever settles, or the growth thread. */
    void leaveMade (int section, HandedOverRun run, TakenOverRun made) noexcept;

    /** Growth thread: takes over the runs that wait, then pairs the run
        going on as far as both its sides have measured. */
    void growAhead() override;

    /** Off the growth thread's rounds: no take-over is under way there once
        this returns, and none begins there. */
    void stopRounds();

    /** Puts every stopped run in place before it returns: one both of
        whose sides are in but no block has handed over yet, or one the
        growth thread has not begun, is taken over here; one another thread
        is at work on is waited for. Never on the audio thread, and never
        with the analysis lock held (the take-over takes it). */
    void settle();

    /** What the two sides of a run make of the section: any thread; it
        allocates, and makes nothing when no memory is left for it. */
    static TakenOverRun make (RunRecord* own, RunRecord* inst, double sampleRate, float ownSeconds, float instSeconds) noexcept;

private:
    enum DeskState : int
    {
        empty,
        handedOver,    // the run waits for a thread to take it over
        takingOver,    // a thread works on it
    };

    struct Desk
    {
        HandedOverRun run;
        TakenOverRun made;
        bool madeAlready = false;
        std::atomic<int> state { empty };
    };

    static constexpr std::uint32_t runsPerSection = 4;

    /** A section's runs in the order they were handed over: those from
        `head` to `tail` wait or are being taken over. */
    struct SectionRuns
    {
        std::array<Desk, runsPerSection> desks;
        std::atomic<std::uint32_t> head { 0 }, tail { 0 };
    };

    /** Takes the oldest run of `section` over on this thread, unless none
        waits or another thread has begun it; true when it did. */
    bool takeOverIfWaiting (int section);
    static void finished (SectionRuns& runs, std::uint32_t head) noexcept;

    /** Whether a side of the run going on has had a gap, or the two began
        on different samples, as far as they have told so far: only then
        are their pieces paired. */
    bool runHasABreak() const noexcept;

    QuorvaneProcessor& owner;
    std::array<SectionRuns, 16> queues;
};
