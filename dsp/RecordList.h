#pragma once

#include "RecordListGrowth.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

// The storage of one chunk of a RecordList. A large chunk is mapped from
// the system and unmapped when it goes, so that what a long recording held
// goes back to the system at once (the allocator would keep it); every page
// of a new chunk is written, so that filling it touches no fresh page.
namespace record_chunks
{
inline constexpr std::size_t mappedFrom = 256 * 1024;

inline void* allocate (std::size_t bytes) noexcept
{
    if (bytes >= mappedFrom)
    {
        void* p = mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

        if (p == MAP_FAILED)
            return nullptr;

        const auto page = (std::size_t) sysconf (_SC_PAGESIZE);
        for (std::size_t at = 0; at < bytes; at += page)
            static_cast<volatile char*> (p)[at] = 0;

        return p;
    }

    void* p = ::operator new (bytes, std::nothrow);

    if (p != nullptr)
        std::memset (p, 0, bytes);

    return p;
}

inline void release (void* p, std::size_t bytes) noexcept
{
    if (p == nullptr)
        return;

    if (bytes >= mappedFrom)
        munmap (p, bytes);
    else
        ::operator delete (p);
}
} // namespace record_chunks

// An append-only list for the audio thread that never moves what it holds:
// entries live in chunks, so growing it never copies, and the next chunk is
// allocated ahead of need on the growth thread (RecordListGrowth). The first
// chunk is small and each one after it as large as all before it, up to
// maxChunkEntries: a list costs little until it records, and about what it
// holds once it does. The audio thread allocates only when the growth thread
// has fallen behind. An entry that cannot be stored (no chunk could be had,
// or the list holds maxEntries) is dropped, and push_back says so: lists
// that are read side by side, entry for entry, are out of step from there,
// and their owner must not read them as they are. clear() keeps the chunks
// for the next recording.
//
// A list either takes part in the growth thread's rounds itself or is grown
// by its owner, which calls growAhead() from a round of its own (the lists a
// run records into, which go wherever the run is handed).
//
// Like the meter that writes it, the list is single-threaded for its reader
// and writer: it may be read on another thread only while nothing appends,
// but for the entries below sizeSeenByGrowth() (read on the growth thread).
enum class RecordGrowth
{
    ownRounds,   // registered with the growth thread
    byOwner,     // its owner calls growAhead()
};

template <typename T>
class RecordList final : public GrowableRecord
{
    static_assert (std::is_trivially_copyable_v<T>, "chunks are zero-filled storage");

public:
    static constexpr size_t maxChunkEntries = 65536;
    static constexpr size_t maxEntries = 8u << 20;   // 233 hours of 100 ms entries, 23 of 10 ms

    using Growth = RecordGrowth;

    // `firstChunk` is rounded up to a power of two (at most maxChunkEntries).
    explicit RecordList (size_t firstChunk = 1024, Growth growth = Growth::ownRounds)
        : firstShift (shiftFor (firstChunk)), registered (growth == Growth::ownRounds)
    {
        if (registered)
            RecordListGrowth::add (this);
    }

    ~RecordList() override
    {
        if (registered)
            RecordListGrowth::remove (this);

        for (size_t i = 0; i < chunkCount; ++i)
            freeChunk (chunks[i], i);

        freeChunk (spare.load(), spareIndex.load());
        delete[] spareTable.load();
    }

    // Copies hold their own chunks (an owner that is copied allocates).
    RecordList (const RecordList& other) : RecordList (other.firstChunkEntries(), Growth::ownRounds) { *this = other; }

    RecordList& operator= (const RecordList& other)
    {
        if (this != &other)
        {
            clear();
            reserve (other.count);
            for (const auto& v : other)
                push_back (v);
        }

        return *this;
    }

    size_t size() const noexcept      { return count; }

    // How many entries the list held a moment ago, for the growth thread:
    // the entries below it are written, and stay as they are while the
    // writer appends, so they may be read there (the writer's own count is
    // its alone).
    size_t sizeSeenByGrowth() const noexcept { return sizeForGrowth.load (std::memory_order_acquire); }
    bool empty() const noexcept       { return count == 0; }
    size_t capacity() const noexcept  { return startOf (chunkCount); }

    const T& operator[] (size_t i) const noexcept
    {
        const auto c = chunkOf (i);
        return chunks[c][i - startOf (c)];
    }

    const T& back() const noexcept { return (*this)[count - 1]; }

    // False when the entry was dropped (see above).
    bool push_back (const T& value) noexcept
    {
        if (count >= maxEntries || (count == capacity() && ! addChunk()))
            return false;

        if (count == lastChunkEnd)
        {
            lastChunk = chunkOf (count);
            lastChunkStart = startOf (lastChunk);
            lastChunkEnd = startOf (lastChunk + 1);
        }

        chunks[lastChunk][count - lastChunkStart] = value;
        ++count;
        sizeForGrowth.store (count, std::memory_order_release);

        // Once half the last chunk is used the growth thread is asked for
        // the next one: half as much recording ahead as the list holds.
        if (capacity() - count <= entriesOf (chunkCount - 1) / 2 && capacity() < maxEntries)
            wantSpare.store (true, std::memory_order_release);

        return true;
    }

    void clear() noexcept
    {
        // Like std::vector, clearing an empty list writes nothing.
        if (count != 0)
        {
            count = 0;
            lastChunkEnd = 0;
            sizeForGrowth.store (0, std::memory_order_relaxed);
        }
    }

    // Room for n entries without any further allocation. Allocates: call it
    // where the owner may allocate (prepare, or off the audio thread).
    void reserve (size_t n)
    {
        if (n > 0 && chunks == nullptr)
        {
            chunks.reset (new T*[tableSize()] {});
            chunksTableMissing.store (false, std::memory_order_release);
        }

        while (capacity() < n && capacity() < maxEntries)
        {
            auto* chunk = makeChunk (chunkCount);

            if (chunk == nullptr)
                throw std::bad_alloc();

            chunks[chunkCount] = chunk;
            ++chunkCount;
            wantedIndex.store (chunkCount, std::memory_order_release);
        }
    }

    std::vector<T> toVector() const
    {
        std::vector<T> out;
        copyTo (out);
        return out;
    }

    // Replaces the contents of out with the entries (allocates when out is
    // too small).
    void copyTo (std::vector<T>& out) const
    {
        out.clear();
        out.reserve (count);

        for (size_t c = 0; startOf (c) < count; ++c)
            out.insert (out.end(), chunks[c], chunks[c] + std::min (entriesOf (c), count - startOf (c)));
    }

    operator std::vector<T>() const { return toVector(); }

    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator (const RecordList* l, size_t i) : list (l), index (i) {}
        reference operator*() const { return (*list)[index]; }
        pointer operator->() const { return &(*list)[index]; }
        const_iterator& operator++() { ++index; return *this; }
        const_iterator operator++ (int) { auto t = *this; ++index; return t; }
        bool operator== (const const_iterator& o) const { return index == o.index; }
        bool operator!= (const const_iterator& o) const { return index != o.index; }

    private:
        const RecordList* list;
        size_t index;
    };

    const_iterator begin() const { return { this, 0 }; }
    const_iterator end() const   { return { this, count }; }

    // Makes the next chunk, and the table of chunks if there is none yet,
    // when the list is about to need them; never blocks the audio thread.
    // The writer never touches a spare until it is handed over.
    void growAhead() override
    {
        const auto index = wantedIndex.load (std::memory_order_acquire);
        auto* ready = spare.load (std::memory_order_acquire);

        // A spare made for a chunk the writer has since made itself (it
        // could not wait) is no use any more.
        if (const auto madeFor = spareIndex.load (std::memory_order_relaxed); ready != nullptr && madeFor < index)
        {
            if (! spare.compare_exchange_strong (ready, nullptr, std::memory_order_acq_rel))
                return;

            freeChunk (ready, madeFor);
            ready = nullptr;
        }

        if (! wantSpare.load (std::memory_order_acquire) || ready != nullptr)
            return;

        if (spareTable.load (std::memory_order_acquire) == nullptr && chunksTableMissing.load (std::memory_order_acquire))
            spareTable.store (new (std::nothrow) T*[tableSize()] {}, std::memory_order_release);

        // Every page is written here, not on the audio thread. The chunk is
        // made for the index the writer reached.
        spareIndex.store (index, std::memory_order_relaxed);
        spare.store (makeChunk (index), std::memory_order_release);
    }

private:
    static size_t shiftFor (size_t n) noexcept
    {
        size_t s = 0;
        while (((size_t) 1 << s) < std::min (std::max (n, (size_t) 1), maxChunkEntries))
            ++s;
        return s;
    }

    static constexpr size_t maxShift = 16;   // log2 (maxChunkEntries)
    static_assert (((size_t) 1 << maxShift) == maxChunkEntries);

    size_t firstChunkEntries() const noexcept { return (size_t) 1 << firstShift; }

    // Chunks that double: 0 .. doubling - 1; after them every one holds maxChunkEntries.
    size_t doubling() const noexcept { return maxShift - firstShift; }

    size_t entriesOf (size_t c) const noexcept
    {
        return c < doubling() ? firstChunkEntries() << c : maxChunkEntries;
    }

    // The index of the first entry of chunk c.
    size_t startOf (size_t c) const noexcept
    {
        const auto d = doubling();

        if (c <= d)
            return firstChunkEntries() * (((size_t) 1 << c) - 1);

        return (maxChunkEntries - firstChunkEntries()) + (c - d) * maxChunkEntries;
    }

    size_t chunkOf (size_t i) const noexcept
    {
        const auto boundary = maxChunkEntries - firstChunkEntries();

        if (i >= boundary)
            return doubling() + ((i - boundary) >> maxShift);

        const auto q = (i >> firstShift) + 1;
        return (size_t) (63 - __builtin_clzll ((unsigned long long) q));
    }

    size_t tableSize() const noexcept { return chunkOf (maxEntries - 1) + 1; }

    T* makeChunk (size_t c) const noexcept
    {
        return static_cast<T*> (record_chunks::allocate (entriesOf (c) * sizeof (T)));
    }

    void freeChunk (T* chunk, size_t c) const noexcept
    {
        record_chunks::release (chunk, entriesOf (c) * sizeof (T));
    }

    bool addChunk() noexcept
    {
        if (capacity() >= maxEntries)
            return false;

        if (chunks == nullptr)
        {
            auto* table = spareTable.exchange (nullptr, std::memory_order_acq_rel);

            if (table == nullptr)
                table = new (std::nothrow) T*[tableSize()] {};

            if (table == nullptr)
                return false;

            chunks.reset (table);
            chunksTableMissing.store (false, std::memory_order_release);
        }

        // The spare is taken only if it was made for this chunk; one made
        // for an earlier chunk (which this thread made itself meanwhile) is
        // left for the growth thread to free.
        auto* chunk = spare.load (std::memory_order_acquire);

        if (chunk != nullptr
            && (spareIndex.load (std::memory_order_relaxed) != chunkCount
                || ! spare.compare_exchange_strong (chunk, nullptr, std::memory_order_acq_rel)))
            chunk = nullptr;

        // The growth thread has not caught up: a chunk allocated here costs
        // an allocation but still no copy.
        if (chunk == nullptr)
            chunk = makeChunk (chunkCount);

        if (chunk == nullptr)
            return false;

        chunks[chunkCount++] = chunk;
        wantSpare.store (false, std::memory_order_release);
        wantedIndex.store (chunkCount, std::memory_order_release);
        return true;
    }

    size_t firstShift;
    bool registered;
    std::unique_ptr<T*[]> chunks;
    size_t chunkCount = 0;
    size_t count = 0;
    // Where the writer appends: the chunk of `count`, cached.
    size_t lastChunk = 0, lastChunkStart = 0, lastChunkEnd = 0;
    std::atomic<T*> spare { nullptr };
    std::atomic<size_t> spareIndex { 0 };        // the chunk `spare` was made for, written before it
    std::atomic<size_t> wantedIndex { 0 };       // the chunk the writer needs next
    std::atomic<size_t> sizeForGrowth { 0 };     // `count`, for other threads
    std::atomic<T**> spareTable { nullptr };
    std::atomic<bool> chunksTableMissing { true };
    std::atomic<bool> wantSpare { false };
};
