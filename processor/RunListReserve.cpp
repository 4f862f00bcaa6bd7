#include "processor/RunListReserve.h"

#include <algorithm>

namespace
{
template <typename T>
std::shared_ptr<std::vector<T>> touchedList (std::size_t entries)
{
    auto list = std::make_shared<std::vector<T>>();
    list->resize (entries);   // value-initialised: every page written here
    list->clear();
    return list;
}

// Entries the growth thread keeps ahead of a run: half a minute of 100 ms
// frames, many rounds of that thread.
constexpr std::size_t headroom = 300;
} // namespace

RunLists RunLists::make (std::size_t frames, std::size_t pieces)
{
    RunLists lists;
    lists.history = touchedList<double> (frames);
    lists.frames = touchedList<AnalysisFrame> (frames);
    lists.customFrames = touchedList<CustomRmsFrame> (frames);
    lists.pieces = touchedList<AnalysisFrame> (pieces);
    lists.customPieces = touchedList<CustomRmsFrame> (pieces);
    lists.places = std::make_shared<PublishedRunPlaces>();
    // Without positions the take-over works out where each frame begins in
    // this list: room for a place a frame too.
    lists.places->piecePlaces.resize (std::max (pieces, frames));
    lists.places->piecePlaces.clear();
    // A mark needs the other side's count to move by a step of 100 ms or
    // more against this side's: no more than two a frame.
    lists.places->marks.resize (2 * frames + 16);
    lists.places->marks.clear();
    lists.capacity = frames;
    lists.pieceCapacity = pieces;
    return lists;
}

RunListReserve::RunListReserve (std::size_t frames)
    : firstFrames (frames)
{
    ready.store (new RunLists (RunLists::make (frames, 10 * frames)));
    readyCapacity.store (frames);
    readyPieceCapacity.store (10 * frames);
    RecordListGrowth::add (this);
}

RunListReserve::~RunListReserve()
{
    RecordListGrowth::remove (this);

    for (auto& list : retired)
        list.reset();

    delete ready.exchange (nullptr);
    delete spent.exchange (nullptr);
}

void RunListReserve::need (std::size_t frames, std::size_t pieces) noexcept
{
    const auto ask = [] (std::atomic<std::size_t>& wantedNow, std::size_t more)
    {
        if (wantedNow.load (std::memory_order_relaxed) < more)
            wantedNow.store (more, std::memory_order_release);
    };

    if (readyCapacity.load (std::memory_order_acquire) < frames + headroom)
        ask (wanted, 2 * frames + 2 * headroom);

    if (pieces > 0 && readyPieceCapacity.load (std::memory_order_acquire) < pieces + 10 * headroom)
        ask (wantedPieces, 2 * pieces + 20 * headroom);
}

RunLists RunListReserve::take() noexcept
{
    // Taken by exchange only: the growth thread frees a set only once it
    // has exchanged it out itself, so the one taken here stays valid.
    auto* set = ready.exchange (nullptr, std::memory_order_acq_rel);
    readyCapacity.store (0, std::memory_order_release);
    readyPieceCapacity.store (0, std::memory_order_release);

    if (set == nullptr)
        return {};

    RunLists lists = std::move (*set);

    // The empty shell goes to the growth thread; one is left there only if
    // two stops came within one of its rounds.
    if (RunLists* none = nullptr; ! spent.compare_exchange_strong (none, set, std::memory_order_acq_rel))
        delete set;

    return lists;
}

void RunListReserve::retire (std::shared_ptr<const void> list) noexcept
{
    if (list == nullptr)
        return;

    const auto in = retiredIn.load (std::memory_order_relaxed);

    if (in - retiredOut.load (std::memory_order_acquire) >= retireSlots)
        return;   // the growth thread is behind: `list` goes here

    retired[in % retireSlots] = std::move (list);
    retiredIn.store (in + 1, std::memory_order_release);
}

void RunListReserve::growAhead()
{
    delete spent.exchange (nullptr, std::memory_order_acq_rel);

    for (auto out = retiredOut.load (std::memory_order_relaxed); out != retiredIn.load (std::memory_order_acquire); ++out)
    {
        retired[out % retireSlots].reset();
        retiredOut.store (out + 1, std::memory_order_release);
    }

    const auto frames = std::max (wanted.load (std::memory_order_acquire), firstFrames);
    const auto pieces = std::max (wantedPieces.load (std::memory_order_acquire), 10 * firstFrames);

    if (ready.load (std::memory_order_acquire) != nullptr && readyCapacity.load (std::memory_order_acquire) >= frames
        && readyPieceCapacity.load (std::memory_order_acquire) >= pieces)
        return;

    // Whatever this exchange returns is out of the audio thread's reach.
    auto* set = new RunLists (RunLists::make (frames, pieces));
    delete ready.exchange (set, std::memory_order_acq_rel);
    readyCapacity.store (frames, std::memory_order_release);
    readyPieceCapacity.store (pieces, std::memory_order_release);
}
