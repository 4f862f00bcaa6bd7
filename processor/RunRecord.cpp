#include "processor/RunRecord.h"

#include <algorithm>
#include <new>

namespace
{
constexpr auto byOwner = RecordGrowth::byOwner;

// 100 ms frames and 10 ms pieces: the first chunks hold about 25 s of
// frames and 10 s of pieces, and each next chunk as much as all before it.
constexpr std::size_t firstFrames = 256;
constexpr std::size_t firstPieces = 1024;
constexpr std::size_t firstMarks = 64;

std::atomic<std::uint64_t> recordsMade { 0 };
} // namespace

RunRecord::RunRecord()
    : weighted (byOwner, firstFrames, firstPieces),
      custom (byOwner, firstFrames, firstPieces),
      marks (firstMarks, byOwner),
      serial (recordsMade.fetch_add (1, std::memory_order_relaxed) + 1)
{
    // Every page of the first chunks written here, off the audio thread.
    weighted.frames.reserve (1);
    weighted.pieces.reserve (1);
    weighted.piecePlaces.reserve (1);
    custom.frames.reserve (1);
    custom.pieces.reserve (1);
    marks.reserve (1);
}

RunRecord::~RunRecord()
{
    delete room.load();
}

void RunRecord::growAhead()
{
    weighted.growAhead();
    custom.growAhead();
    marks.growAhead();

    // Room for the frames so far, a frame more (the one filled at the stop)
    // and a minute ahead, which the next rounds enlarge long before it is
    // used up; an eighth more each time, so that what the section keeps
    // after the take-over holds little unused room.
    const auto frames = std::max (weighted.frames.sizeSeenByGrowth(), custom.frames.sizeSeenByGrowth());

    if (roomEntries.load (std::memory_order_relaxed) >= frames + 300)
        return;

    const auto entries = frames + frames / 8 + 600;
    auto fresh = std::make_unique<TakeOverRoom>();

    try
    {
        // resize() writes every page; clear() keeps them.
        fresh->frames.resize (entries);
        fresh->customFrames.resize (entries);
        fresh->history.resize (entries);
        fresh->frameStarts.resize (entries);
    }
    catch (const std::bad_alloc&)
    {
        return;   // the take-over makes its lists itself
    }

    fresh->frames.clear();
    fresh->customFrames.clear();
    fresh->history.clear();
    fresh->frameStarts.clear();
    roomEntries.store (entries, std::memory_order_relaxed);
    RecordListGrowth::retire (room.exchange (fresh.release(), std::memory_order_acq_rel));
}

std::unique_ptr<RunPairing> RunRecord::takePairing() noexcept
{
    auto expected = (int) walkFree;

    if (! pairingUse.compare_exchange_strong (expected, walkTaken, std::memory_order_acq_rel))
        return nullptr;

    return std::move (pairing);
}

bool RunRecord::beginPairing() noexcept
{
    auto expected = (int) walkFree;
    return pairingUse.compare_exchange_strong (expected, walkHeld, std::memory_order_acq_rel);
}

void RunRecord::endPairing() noexcept
{
    pairingUse.store (walkFree, std::memory_order_release);
}
