#pragma once

#include "dsp/RecordListGrowth.h"
#include "processor/LinkSlot.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstddef>
#include <memory>

/** The lists one side of a run hands in at its stop. */
struct RunLists
{
    std::shared_ptr<SectionSlot::History> history;
    std::shared_ptr<SectionSlot::Frames> frames;
    std::shared_ptr<SectionSlot::CustomFrames> customFrames;
    std::shared_ptr<SectionSlot::Frames> pieces;               // the clock's pieces, when followed
    std::shared_ptr<SectionSlot::CustomFrames> customPieces;
    std::shared_ptr<PublishedRunPlaces> places;
    std::size_t capacity = 0;        // frames each frame list holds without growing
    std::size_t pieceCapacity = 0;   // pieces each piece list holds

    /** Lists for `frames` frames and `pieces` pieces, every page of them
        touched, so that filling them writes only memory the process already
        holds. */
    static RunLists make (std::size_t frames, std::size_t pieces);
};

/** The lists a side hands in at its stop, made ahead of need off the audio
    thread and kept larger than the run by the record-growth thread as the
    run goes on: the block that ends a run of any length fills them and
    hands them on, with no allocation and no page it did not hold before.
    (A second stop within the growth thread's round, before it made the
    next set, gets none; the caller then allocates.) */
class RunListReserve final : public GrowableRecord
{
public:
    /** Makes the first set, for `frames` frames and ten pieces a frame:
        off the audio thread. */
    explicit RunListReserve (std::size_t frames);
    ~RunListReserve() override;

    RunListReserve (const RunListReserve&) = delete;
    RunListReserve& operator= (const RunListReserve&) = delete;

    /** Audio thread: the run being fed holds `frames` frames and `pieces`
        pieces; asks for a larger set well before it would need one. */
    void need (std::size_t frames, std::size_t pieces) noexcept;

    /** Audio thread: the set for a stop, or one with no lists when none is
        ready (its lists may then be too small: the caller checks). */
    RunLists take() noexcept;

    /** Audio thread: hands a list the run no longer needs to the growth
        thread, which frees it: the lists of a long run are large, and
        giving their pages back to the system takes time. Freed here only
        when more are waiting than the growth thread has taken. */
    void retire (std::shared_ptr<const void> list) noexcept;

    void growAhead() override;

private:
    static constexpr std::uint32_t retireSlots = 64;
    std::array<std::shared_ptr<const void>, retireSlots> retired;
    std::atomic<std::uint32_t> retiredIn { 0 }, retiredOut { 0 };

    std::atomic<RunLists*> ready { nullptr };
    std::atomic<RunLists*> spent { nullptr };   // a taken set's shell, freed by the growth thread
    std::atomic<std::size_t> readyCapacity { 0 }, readyPieceCapacity { 0 };
    std::atomic<std::size_t> wanted { 0 }, wantedPieces { 0 };
    std::size_t firstFrames = 0;
};
