#include "processor/RunPlacingReserve.h"

#include <algorithm>

RunPlacingReserve::RunPlacingReserve (std::size_t marks)
    : firstMarks (marks)
{
    ready.store (new RunPlacingStorage (marks));
    readyMarks.store (marks);
    RecordListGrowth::add (this);
}

RunPlacingReserve::~RunPlacingReserve()
{
    RecordListGrowth::remove (this);
    delete ready.exchange (nullptr);
    delete spent.exchange (nullptr);
}

void RunPlacingReserve::need (std::size_t marks) noexcept
{
    // Room for twice as many, asked for once half of it is in use.
    if (2 * marks > readyMarks.load (std::memory_order_acquire) && wanted.load (std::memory_order_relaxed) < 4 * marks)
        wanted.store (4 * marks, std::memory_order_release);
}

std::unique_ptr<RunPlacingStorage> RunPlacingReserve::take (std::size_t marks)
{
    // Taken by exchange only: the growth thread frees a storage only once it
    // has exchanged it out itself.
    std::unique_ptr<RunPlacingStorage> storage (ready.exchange (nullptr, std::memory_order_acq_rel));

    if (storage != nullptr && storage->marks >= marks)
        return storage;

    // None that large is ready (the growth thread behind by minutes): made
    // here, the smaller one freed off the audio thread.
    if (storage != nullptr)
        giveBack (std::move (storage));

    return std::make_unique<RunPlacingStorage> (std::max (marks, firstMarks));
}

void RunPlacingReserve::giveBack (std::unique_ptr<RunPlacingStorage> storage) noexcept
{
    RunPlacingStorage* none = nullptr;

    if (ready.compare_exchange_strong (none, storage.get(), std::memory_order_acq_rel))
    {
        readyMarks.store (storage.release()->marks, std::memory_order_release);
        return;
    }

    // The growth thread put a larger one meanwhile: this one goes to it.
    if (spent.compare_exchange_strong (none = nullptr, storage.get(), std::memory_order_acq_rel))
        storage.release();
}

void RunPlacingReserve::growAhead()
{
    delete spent.exchange (nullptr, std::memory_order_acq_rel);

    const auto marks = std::max (wanted.load (std::memory_order_acquire), firstMarks);

    if (ready.load (std::memory_order_acquire) == nullptr || readyMarks.load (std::memory_order_acquire) >= marks)
        return;   // in use by a take-over, or large enough

    auto* storage = new RunPlacingStorage (marks);
    delete ready.exchange (storage, std::memory_order_acq_rel);
    readyMarks.store (marks, std::memory_order_release);
}
