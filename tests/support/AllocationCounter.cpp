/*
 * Replaces the global operator new and delete so that each thread can count its allocations and
 * bytes, cap their number, refuse one allocation of a chosen size, or run a hook first. All the
 * state is thread_local, so allocations on other threads are never touched. The accessors return
 * references that AllocationCountScope writes. Each allocation checks the hook first, then the
 * refusal, then the count and limit, and only then calls malloc.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local long allocations = 0;
thread_local long allocatedBytes = 0;
thread_local long allowed = -1;
thread_local std::size_t refusedSize = 0;
thread_local long refused = 0;
thread_local void (*hook) (void*) = nullptr;
thread_local void* hookContext = nullptr;
// Keeps allocations made inside the hook from calling the hook again.
thread_local bool inHook = false;
} // namespace

namespace qvn::test
{
long& allocationsCounted() noexcept { return allocations; }
long& allocatedBytesCounted() noexcept { return allocatedBytes; }
bool& allocationCountingOn() noexcept { return counting; }
long& allocationsAllowed() noexcept { return allowed; }
void refuseNextAllocationOf (unsigned long bytes) noexcept { refusedSize = bytes; }
long& allocationsRefused() noexcept { return refused; }

void setAllocationHook (void (*h) (void*), void* context) noexcept
{
    hook = h;
    hookContext = context;
}
} // namespace qvn::test

void* operator new (std::size_t size)
{
    if (hook != nullptr && ! inHook)
    {
        inHook = true;
        hook (hookContext);
        inHook = false;
    }

    // One-shot: cleared before throwing. It applies even while counting is off, and a refused
    // request never reaches the count.
    if (refusedSize != 0 && size == refusedSize)
    {
        refusedSize = 0;
        ++refused;
        throw std::bad_alloc();
    }

    if (counting)
    {
        ++allocations;
        allocatedBytes += (long) size;

        // With allowed = 2, the third allocation makes allocations 3 > 2 and throws, after being
        // counted.
        if (allowed >= 0 && allocations > allowed)
            throw std::bad_alloc();
    }

    // malloc (0) may return null, so one byte is asked for; otherwise a zero-size new could throw.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t size) { return operator new (size); }
// Every form frees, matching the malloc above.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
