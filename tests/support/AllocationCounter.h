#pragma once

// Counts the heap allocations made on the calling thread while a scope is
// open, and can make every one after the first `allowed` of them fail as
// when no memory is left. The replaced global operator new lives in AllocationCounter.cpp: add
// that file to the SOURCES of a test program (one that stays out of the
// sanitizer builds, which replace operator new themselves).

namespace qvn::test
{
    long& allocationsCounted() noexcept;
    long& allocatedBytesCounted() noexcept;
    bool& allocationCountingOn() noexcept;
    long& allocationsAllowed() noexcept;   // < 0: no limit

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
