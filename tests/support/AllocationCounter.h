#pragma once

// Counts the heap allocations made on the calling thread while a scope is
// open, and can make every one after the first `allowed` of them fail as
// when no memory is left; or just the next one of a given size; or call a
// hook at each one. The replaced global operator new lives in AllocationCounter.cpp: add
// that file to the SOURCES of a test program (one that stays out of the
// sanitizer builds, which replace operator new themselves).

namespace qvn::test
{
    long& allocationsCounted() noexcept;
    long& allocatedBytesCounted() noexcept;
    bool& allocationCountingOn() noexcept;
    long& allocationsAllowed() noexcept;   // < 0: no limit

    // The next allocation of exactly `bytes` on the calling thread fails, as
    // when no memory is left for it (0: none does); counting or not. Each
    // one refused so is counted in allocationsRefused().
    void refuseNextAllocationOf (unsigned long bytes) noexcept;
    long& allocationsRefused() noexcept;

    // Calls `hook (context)` at every allocation on the calling thread
    // (but for those the hook makes itself) until it is set to null: a test
    // acts right when the code under test allocates.
    void setAllocationHook (void (*hook) (void*), void* context) noexcept;

    struct AllocationCountScope
    {
        explicit AllocationCountScope (long allowed = -1) noexcept
        {
            allocationsCounted() = 0;
            allocatedBytesCounted() = 0;
            allocationsAllowed() = allowed;
            allocationCountingOn() = true;
        }

        ~AllocationCountScope()
        {
            allocationCountingOn() = false;
            allocationsAllowed() = -1;
        }

        long count() const noexcept { return allocationsCounted(); }
        long bytes() const noexcept { return allocatedBytesCounted(); }
    };
} // namespace qvn::test
