// The audio-thread paths allocate nothing in steady state. A replaced global
// operator new counts allocations while a test has armed it.
#include <gtest/gtest.h>
#include "dsp/CustomWeightedRmsMeter.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/RecordListGrowth.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
    // Counting is gated so that allocations made by the test framework and by setup outside
    // allocationsDuring are ignored.
    std::atomic<bool> armed { false };
    std::atomic<int> allocations { 0 };

    // Every replaced operator new comes here.
    void* countedAlloc (std::size_t size)
    {
        if (armed.load (std::memory_order_relaxed))
            allocations.fetch_add (1, std::memory_order_relaxed);

        // A zero-size request still gets a distinct non-null block, since operator new must not
        // return null for size 0.
        if (auto* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    // Counts the allocations made by f.
    template <typename F>
    int allocationsDuring (F&& f)
    {
        // The counter is cleared before arming and read after disarming; f runs on this thread, so
        // relaxed ordering is enough.
        allocations = 0;
        armed = true;
        f();
        armed = false;
        return allocations.load();
    }

    // Counts the allocations of `blocks` calls of block (i), with a round of
    // the record-growth thread (uncounted) every quarter of a second of
    // 512-sample blocks at 48 kHz, as that thread makes them: the count
    // does not hang on how fast another thread runs.
    template <typename Block>
    int allocationsOfBlocks (int blocks, Block&& block)
    {
        int total = 0;

        // There is no increment here: the counted lambda advances i by reference.
        for (int i = 0; i < blocks;)
        {
            RecordListGrowth::growAllNow();
            // 23 blocks of 512 samples are 11,776 samples, about a quarter second at 48 kHz; five
            // minutes (28,125 blocks) take 1,223 rounds.
            const auto end = std::min (blocks, i + 23);
            total += allocationsDuring ([&] { for (; i < end; ++i) block (i); });
        }

        return total;
    }

    juce::AudioBuffer<float> noiseBlock (int channels, int num)
    {
        juce::AudioBuffer<float> b (channels, num);
        // The fixed seed makes every run process the same noise, with samples in [-0.5, 0.5).
        juce::Random r (42);
        for (int c = 0; c < channels; ++c)
            for (int n = 0; n < num; ++n)
                b.setSample (c, n, r.nextFloat() - 0.5f);
        return b;
    }

    CustomWeightedRmsSettings sixBands()
    {
        CustomWeightedRmsSettings s;
        s.slots[0] = { true, (int32_t) CustomSlotType::HighPass, 40.0, 0.0, 0.7, 30.0 };
        s.slots[1] = { true, (int32_t) CustomSlotType::LowShelf, 120.0, -3.0, 0.7, 12.0 };
        s.slots[2] = { true, (int32_t) CustomSlotType::FlatTilt, 1000.0, 4.5, 0.7, 12.0 };
        s.slots[3] = { true, (int32_t) CustomSlotType::Bell, 3000.0, 2.0, 1.5, 12.0 };
        s.slots[4] = { true, (int32_t) CustomSlotType::HighShelf, 8000.0, -2.0, 0.7, 12.0 };
        s.slots[5] = { true, (int32_t) CustomSlotType::LowPass, 16000.0, 0.0, 0.7, 42.0 };
        return s;
    }
}

// The nothrow forms below turn the bad_alloc from countedAlloc into nullptr.
void* operator new (std::size_t size)                               { return countedAlloc (size); }
void* operator new[] (std::size_t size)                             { return countedAlloc (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAlloc (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAlloc (size); } catch (...) { return nullptr; }
}
// Every block came from malloc in countedAlloc, so free releases it; deletes are not counted.
void operator delete (void* p) noexcept                             { std::free (p); }
void operator delete[] (void* p) noexcept                           { std::free (p); }
void operator delete (void* p, std::size_t) noexcept                { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept              { std::free (p); }

TEST (Allocation, CounterSeesAllocations)
{
    // Exactly one counted allocation shows that the replaced operator new is the one in use.
    EXPECT_EQ (allocationsDuring ([] { delete new int (3); }), 1);
}

TEST (Allocation, LoudnessMeterProcessBlockInEveryConfiguration)
{
    const auto block = noiseBlock (2, 512);

    // The four configurations vary the window length and each frame and recording flag.
    struct Config { double window; bool frames, recordFrames, recordBlocks; };
    for (auto c : { Config { 0.4, true, true, true }, Config { 3.0, true, false, false },
                    Config { 0.4, false, false, true }, Config { 0.4, false, true, true } })
    {
        LoudnessMeter m;
        m.prepare (48000.0, 2, c.window);
        m.setFramesEnabled (c.frames);
        m.setRecordFrames (c.recordFrames);
        m.setRecordBlocks (c.recordBlocks);
        m.reserveRecording();

        // Five minutes of audio including the level queries the processor
        // makes between blocks; the recorded lists grow into room the growth
        // thread makes ahead.
        auto n = allocationsOfBlocks (5 * 60 * 48000 / 512, [&] (int)
        {
            m.processBlock (block);
            m.getIntegratedLUFS();
            m.getHistogramIntegratedLUFS();
            m.getMomentaryLUFS();
            m.getWindowLUFS();
            m.getLiveKRmsDb (3.0);
        });

        // The resets and the first block after them must allocate nothing either.
        n += allocationsDuring ([&]
        {
            m.resetGating();
            m.resetHistogram();
            m.reset();
            m.processBlock (block);
        });

        EXPECT_EQ (n, 0) << "window " << c.window;
    }
}

TEST (Allocation, CustomMeterWithSixBandsAndNewDesigns)
{
    const auto block = noiseBlock (2, 512);

    CustomWeightedRmsMeter m;
    m.prepare (48000.0, 2, sixBands(), 1);
    m.setRecordFrames (true);
    m.reserveRecording();

    auto other = sixBands();
    other.slots[3].gainDb = -6.0;

    int total = 0;

    // Four rounds publish generations 2 to 5, alternating between the changed weighting for even g
    // and the original one for odd g.
    for (uint64_t g = 2; g < 6; ++g)
    {
        total += allocationsOfBlocks (60 * 48000 / 512, [&] (int)
        {
            m.processBlock (block);
            m.getLiveRmsDb (3.0);
        });

        // One minute is 2,880,000 samples, 600 frames of 4800; a settle of 960 samples after a new
        // design leaves 599 whole frames.
        EXPECT_GE (m.getRecordedFrames().size(), 599u);

        // Publishing designs and copies a weighting by value.
        total += allocationsDuring ([&] { m.publishSettings (g % 2 == 0 ? other : sixBands(), g); });
        total += allocationsDuring ([&] { m.resetMeasurement(); });
    }

    // Four blocks are 2048 samples, more than the 960-sample settle, so generation 5 becomes
    // active before the check below.
    total += allocationsDuring ([&] { for (int i = 0; i < 4; ++i) m.processBlock (block); });

    EXPECT_EQ (total, 0);
    // Generation 5 is the last one published, on the final round where g is 5.
    EXPECT_EQ (m.getActiveGeneration(), 5u);
}
