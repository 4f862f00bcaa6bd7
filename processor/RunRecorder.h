#pragma once

#include "dsp/RecordListGrowth.h"
#include "processor/RunRecord.h"

#include <atomic>
#include <cstdint>

/** The records one side of section runs measures into, one run after
    another. The next record is made ahead on the record-growth thread; the
    one being measured into is grown there as its run goes on, half as far
    ahead as the run has come; a run's stop hands it on whole. So a side
    holds memory for a run only while one goes (and the few seconds of an
    empty record ready for the next), and the blocks that begin and end a
    run allocate nothing. */
class RunRecorder final : public GrowableRecord
{
public:
    /** Makes the first record: off the audio thread. */
    RunRecorder();
    ~RunRecorder() override;

    RunRecorder (const RunRecorder&) = delete;
    RunRecorder& operator= (const RunRecorder&) = delete;

    /** Audio thread: a run begins; the record it measures into, empty. A
        record still held from an earlier run (one that ended without being
        handed on) is let go. When the growth thread has not made the next
        record yet (two runs begun within one of its rounds), one is made
        here; null when no memory is left for it (the run then hands in
        nothing, and ends without a result). The record is told the
        meters' pieces of the clock and frames before the growth thread
        sees it. */
    RunRecord* begin (std::int32_t pieceSamples, std::int32_t frameSamples) noexcept;

    /** Audio thread: the record of the run going on; null before the first
        run and after its end. */
    RunRecord* current() const noexcept { return active.get(); }

    /** Audio thread: the run ends, and its record goes to the caller. */
    RunRecordPtr end() noexcept;

    /** The record being measured into, for the growth thread: freed only
        by that thread, in a later round, whenever the run lets it go. */
    RunRecord* runningForGrowth() const noexcept { return activeForGrowth.load (std::memory_order_acquire); }

    /** Where the record being measured into is shown to another instance's
        rounds on the growth thread as well (the Inst's side of a Vocal's
        run, which the Vocal's take-over pairs with its own as the run
        goes): set before the first run. The place is cleared before the
        record is let go or handed on, and when the recorder goes, its
        record then goes to the growth thread to be freed, as a round may
        still be reading it. */
    void showIn (std::atomic<RunRecord*>* place) noexcept { shownIn = place; }

    void growAhead() override;

private:
    void hide() noexcept;

    RunRecordPtr ready;                          // made by the growth thread while `readyMade` is false
    std::atomic<bool> readyMade { false };
    RunRecordPtr active;                         // audio thread
    std::atomic<RunRecord*> activeForGrowth { nullptr };
    std::atomic<RunRecord*>* shownIn = nullptr;
};
