#pragma once

#include "dsp/RecordListGrowth.h"
#include "processor/LinkSlot.h"

#include <atomic>
#include <cstddef>
#include <memory>

/** The storage a take-over places the two sides of a run in by their counts,
    kept by the record-growth thread with room for the marks both sides of
    the run being measured have made, however many that grows to: the block
    that takes a run over allocates nothing for it. Used on the audio thread
    that takes runs over. */
class RunPlacingReserve final : public GrowableRecord
{
public:
    /** Makes the first storage: off the audio thread. */
    explicit RunPlacingReserve (std::size_t marks);
    ~RunPlacingReserve() override;

    RunPlacingReserve (const RunPlacingReserve&) = delete;
    RunPlacingReserve& operator= (const RunPlacingReserve&) = delete;

    /** Both sides of the run being measured have made `marks` marks: asks
        for more room well before it is needed. */
    void need (std::size_t marks) noexcept;

    /** The storage, with room for at least `marks`, for one take-over; given
        back with giveBack. Made here only when none that large is ready. */
    std::unique_ptr<RunPlacingStorage> take (std::size_t marks);
    void giveBack (std::unique_ptr<RunPlacingStorage> storage) noexcept;

    void growAhead() override;

private:
    std::atomic<RunPlacingStorage*> ready { nullptr };
    std::atomic<RunPlacingStorage*> spent { nullptr };   // freed by the growth thread
    std::atomic<std::size_t> readyMarks { 0 }, wanted { 0 };
    std::size_t firstMarks = 0;
};
