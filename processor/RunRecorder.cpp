#include "processor/RunRecorder.h"

#include <new>

namespace
{
/** A fresh record, or none when the memory for it cannot be had. */
RunRecordPtr makeRecord() noexcept
{
    try
    {
        return RunRecordPtr (new RunRecord());
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}
} // namespace

RunRecorder::RunRecorder()
    : ready (makeRecord())
{
    readyMade.store (ready != nullptr, std::memory_order_release);
    RecordListGrowth::add (this);
}

RunRecorder::~RunRecorder()
{
    // The record being measured into may be in another round's hands (see
    // showIn()): it goes to the growth thread, before this recorder leaves
    // its rounds, so that the last one to leave still has it freed. The
    // ready one is this recorder's alone once it is off the rounds.
    hide();
    active.reset();
    RecordListGrowth::remove (this);
    delete ready.release();
}

void RunRecorder::hide() noexcept
{
    activeForGrowth.store (nullptr, std::memory_order_release);

    // Another recorder (a partner linked anew) may show its own there now.
    if (auto* shown = active.get(); shownIn != nullptr && shown != nullptr)
        shownIn->compare_exchange_strong (shown, nullptr, std::memory_order_acq_rel);
}

RunRecord* RunRecorder::begin (std::int32_t pieceSamples, std::int32_t frameSamples) noexcept
{
    if (active != nullptr)
    {
        hide();
        active.reset();   // to the growth thread
    }

    if (readyMade.load (std::memory_order_acquire))
    {
        active = std::move (ready);
        readyMade.store (false, std::memory_order_release);
        RecordListGrowth::wake();
    }

    if (active == nullptr)
        active = makeRecord();

    if (active != nullptr)
    {
        active->pieceSamples = pieceSamples;
        active->frameSamples = frameSamples;
    }

    activeForGrowth.store (active.get(), std::memory_order_release);

    if (shownIn != nullptr && active != nullptr)
        shownIn->store (active.get(), std::memory_order_release);

    return active.get();
}

RunRecordPtr RunRecorder::end() noexcept
{
    hide();
    return std::move (active);
}

void RunRecorder::growAhead()
{
    // The record being measured into is freed only by this thread, in a
    // later round, however soon its run hands it on: it can be grown here
    // even if the run has just ended.
    if (auto* record = activeForGrowth.load (std::memory_order_acquire))
        record->growAhead();

    if (! readyMade.load (std::memory_order_acquire))
    {
        ready = makeRecord();

        if (ready != nullptr)
            readyMade.store (true, std::memory_order_release);
    }
}
