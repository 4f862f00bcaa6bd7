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
    // Off the growth thread's rounds first: it touches the records no more,
    // and they are freed here.
    RecordListGrowth::remove (this);
    activeForGrowth.store (nullptr);
    delete ready.release();
    delete active.release();
}

RunRecord* RunRecorder::begin() noexcept
{
    if (active != nullptr)
    {
        activeForGrowth.store (nullptr, std::memory_order_release);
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

    activeForGrowth.store (active.get(), std::memory_order_release);
    return active.get();
}

RunRecordPtr RunRecorder::end() noexcept
{
    activeForGrowth.store (nullptr, std::memory_order_release);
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
