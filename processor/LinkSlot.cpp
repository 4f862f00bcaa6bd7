/*
 * Signals stops and cancels of a section run across threads through counters in a LinkSlot. It
 * also lets the two sides of a run agree one piece-grid phase. Each signal writes its marker
 * before moving stopCounter.
 */
#include "processor/LinkSlot.h"

#include "dsp/FrameWindow.h"

void clearSlotMeasurement (SectionSlot& slot) noexcept
{
    slot.done.store (false);
    slot.lufs.store (-120.0f);
    slot.elapsedSeconds.store (0.0f);
    // Resets to the same values the fields start with.
    slot.record.store (nullptr);   // freed on the record-growth thread
}

void LinkSlot::signalStop() noexcept
{
    stopEndsStart.store (startCounter.load());
    stopCounter.fetch_add (1);
}

void LinkSlot::dropPendingStop() noexcept
{
    // Marks the stop counter's present value as a cancel.
    cancelMarker.store (stopCounter.load());
}

void LinkSlot::cancelByCounter() noexcept
{
    stopEndsStart.store (startCounter.load());
    auto s = stopCounter.load();

    // Writes the marker for s+1 before the swap; a failed swap reloads s and the marker is
    // rewritten. Example: counter 4 gives marker 5, then counter 5.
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
    // The start count goes in the high half and phase+1 in the low; a low half of 0 means unset.
    // Example: start 3 with phase 0 stores (3<<32)|1.
    const auto run = (std::uint64_t) (std::uint32_t) start << 32;
    const auto mine = qvn::intoClockStep (firstPosition, std::max (pieceSamples, 1));
    auto seen = slot.runPiecePhase.load();

    // Loops while the stored value belongs to another run or has no phase; a failed swap refreshes
    // `seen` for the recheck.
    while ((seen & ~0xffffffffull) != run || (seen & 0xffffffffull) == 0)
        if (slot.runPiecePhase.compare_exchange_weak (seen, run | (std::uint64_t) (mine + 1)))
            return mine;

    // A later caller for the same run gets the first caller's phase.
    return (std::int32_t) (seen & 0xffffffffull) - 1;
}
