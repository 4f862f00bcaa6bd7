#include "processor/LinkSlot.h"

#include "dsp/FrameWindow.h"

void clearSlotMeasurement (SectionSlot& slot) noexcept
{
    slot.done.store (false);
    slot.lufs.store (-120.0f);
    slot.elapsedSeconds.store (0.0f);
    slot.places.store (nullptr);
    slot.history.store (nullptr);
    slot.frames.store (nullptr);
    slot.customFrames.store (nullptr);
    slot.pieces.store (nullptr);
    slot.customPieces.store (nullptr);
}

namespace
{
/** A list taken out of a slot as one the caller may change: nobody else can
    reach it once no slot holds it, unless a reader still has its own
    reference, which gets a copy instead. */
template <typename T>
std::shared_ptr<T> owned (std::shared_ptr<const T> list)
{
    if (list == nullptr)
        return nullptr;

    if (list.use_count() == 1)
        return std::const_pointer_cast<T> (list);   // made as a mutable list by its publisher

    return std::make_shared<T> (*list);
}
} // namespace

HandedInRun takeHandedInRun (SectionSlot& slot)
{
    return { owned (slot.history.take()), owned (slot.frames.take()), owned (slot.customFrames.take()),
             owned (slot.pieces.take()), owned (slot.customPieces.take()), owned (slot.places.take()) };
}

void LinkSlot::signalStop() noexcept
{
    stopEndsStart.store (startCounter.load());
    stopCounter.fetch_add (1);
}

void LinkSlot::dropPendingStop() noexcept
{
    cancelMarker.store (stopCounter.load());
}

void LinkSlot::cancelByCounter() noexcept
{
    stopEndsStart.store (startCounter.load());
    auto s = stopCounter.load();

    for (;;)
    {
        cancelMarker.store (s + 1);

        if (stopCounter.compare_exchange_weak (s, s + 1))
            return;
    }
}

void LinkSlot::cancelForPartnerRestart() noexcept
{
    stopEndsStart.store (startCounter.load());
    auto s = stopCounter.load();

    for (;;)
    {
        restartCancelMarker.store (s + 1);
        cancelMarker.store (s + 1);

        if (stopCounter.compare_exchange_weak (s, s + 1))
            return;
    }
}

std::int32_t agreePiecePhase (LinkSlot& slot, int start, std::int64_t firstPosition, std::int32_t pieceSamples) noexcept
{
    const auto run = (std::uint64_t) (std::uint32_t) start << 32;
    const auto mine = qvn::intoClockStep (firstPosition, std::max (pieceSamples, 1));
    auto seen = slot.runPiecePhase.load();

    while ((seen & ~0xffffffffull) != run || (seen & 0xffffffffull) == 0)
        if (slot.runPiecePhase.compare_exchange_weak (seen, run | (std::uint64_t) (mine + 1)))
            return mine;

    return (std::int32_t) (seen & 0xffffffffull) - 1;
}

RunPlacingStorage::RunPlacingStorage (std::size_t room)
    : marks (room)
{
    // Every page written here, so that placing a run touches none afresh.
    for (auto& clock : clocks)
        clock.pieces.assign (room + 1, {});

    points.assign (room, {});
    instPoints.assign (room, {});
    ownRuns.assign (2 * room + 2, {});
    instRuns.assign (2 * room + 2, {});
}
