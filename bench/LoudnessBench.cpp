// Throughput of the loudness meters on ten minutes of stereo 48 kHz audio in
// 512-sample blocks, side by side with libebur128 (modes I, M and S) on the
// same signal and the same blocks. The last line printed is the ratio of the
// frames per second.
#include <benchmark/benchmark.h>

#include "BenchMain.h"
#include "dsp/CustomWeightedRmsMeter.h"
#include "dsp/LoudnessMeter.h"

#include <ebur128.h>

#include <ctime>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    // 28,800,000 frames, which is exactly 56,250 blocks of 512 and 20 passes over the
    // 1,440,000-frame source.
    constexpr int64_t totalFrames = 10 * 60 * 48000;
    constexpr int sourceFrames = 30 * 48000;   // the signal loops over 30 s of material

    // Music-like material: noise with a tone and a slow level change.
    struct Source
    {
        // The same samples twice: planar channels for the JUCE buffers of the project's meters and
        // interleaved pairs for libebur128.
        std::vector<float> left, right, interleaved;

        Source()
        {
            // A fixed seed, so every run and every meter gets identical material.
            std::mt19937 rng (7);
            std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
            // blockSize extra frames, so a block that starts near the end can read its full length
            // without wrapping inside the block.
            left.resize (sourceFrames + blockSize);
            right.resize (sourceFrames + blockSize);

            for (int i = 0; i < sourceFrames; ++i)
            {
                const auto t = (double) i / sampleRate;
                // The envelope swings between 0.05 and 0.55 with a 5 s period; the 220 Hz tone is
                // added on the left and subtracted on the right, so the two channels differ.
                const auto env = 0.3 + 0.25 * std::sin (2.0 * M_PI * 0.2 * t);
                const auto tone = 0.2 * std::sin (2.0 * M_PI * 220.0 * t);
                left[(size_t) i] = (float) (env * (0.5 * dist (rng) + tone));
                right[(size_t) i] = (float) (env * (0.5 * dist (rng) - tone));
            }

            // Blocks that run over the end wrap around to the start.
            for (int i = 0; i < blockSize; ++i)
            {
                // 1,440,000 is not a multiple of 512: the block at 1,439,744 reads 256 padded
                // frames and the next starts at 256, so the padding must equal frames 0 to 255 for
                // the signal to stay continuous.
                left[(size_t) (sourceFrames + i)] = left[(size_t) i];
                right[(size_t) (sourceFrames + i)] = right[(size_t) i];
            }

            interleaved.resize (2 * left.size());
            for (size_t i = 0; i < left.size(); ++i)
            {
                interleaved[2 * i] = left[i];
                interleaved[2 * i + 1] = right[i];
            }
        }
    };

    const Source& source()
    {
        // Built once, on the first call, which each benchmark makes before runTimed, so building
        // it is never timed.
        static const Source s;
        return s;
    }

    // Calls f (startInSource, numFrames) for each block of the ten minutes.
    template <typename F>
    void forEachBlock (F&& f)
    {
        int64_t done = 0;
        int pos = 0;

        while (done < totalFrames)
        {
            // With these constants num is always 512; the min only matters if totalFrames stops
            // being a multiple of blockSize.
            const auto num = (int) std::min<int64_t> (blockSize, totalFrames - done);
            f (pos, num);
            done += num;
            pos += num;
            // Reaching sourceFrames or passing it by up to one block wraps pos back by the source
            // length.
            if (pos >= sourceFrames)
                pos -= sourceFrames;
        }
    }

    double framesPerSecondLoudnessMeter = 0.0;
    double framesPerSecondLibebur128 = 0.0;

    // CPU time of this thread, so that a busy machine does not skew the ratio.
    double threadSeconds()
    {
        timespec ts {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
        return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
    }

    template <typename F>
    void runTimed (benchmark::State& state, double& framesPerSecond, F&& oneRun)
    {
        double seconds = 0.0;
        int64_t runs = 0;

        for (auto _ : state)
        {
            const auto t0 = threadSeconds();
            oneRun();
            // Only the time spent in oneRun is summed, so loop overhead and the library's own
            // bookkeeping are left out of the figure main compares.
            seconds += threadSeconds() - t0;
            ++runs;
        }

        // With zero runs or no measured time the figure stays 0, and main then prints no ratio.
        framesPerSecond = seconds > 0.0 ? (double) (runs * totalFrames) / seconds : 0.0;
        state.SetItemsProcessed (runs * totalFrames);
        // This counter is scaled by the library's own timing, not by threadSeconds, so it can
        // differ from the framesPerSecond that main uses.
        state.counters["frames_per_s"] = benchmark::Counter ((double) (runs * totalFrames), benchmark::Counter::kIsRate);
        // Multiples of real time: 96,000,000 frames per second reports 2000.
        state.counters["x_realtime"] = framesPerSecond / sampleRate;
    }

    void BM_LoudnessMeter (benchmark::State& state)
    {
        const auto& src = source();
        double discard = 0.0;

        runTimed (state, framesPerSecondLoudnessMeter, [&]
        {
            // A new meter for each run, so every timed run includes prepare and starts from an
            // empty state.
            LoudnessMeter meter;
            meter.prepare (sampleRate, 2, 0.4);

            forEachBlock ([&] (int pos, int num)
            {
                float* channels[] = { const_cast<float*> (src.left.data() + pos), const_cast<float*> (src.right.data() + pos) };
                // The buffer refers to the source's memory through the channel pointers instead of
                // copying it.
                const juce::AudioBuffer<float> buffer (channels, 2, num);
                meter.processBlock (buffer);
            });

            // The integrated result is consumed, so the work that produces it cannot be dropped as
            // unused.
            benchmark::DoNotOptimize (meter.getIntegratedLUFS());
        });

        benchmark::DoNotOptimize (discard);
    }

    void BM_Libebur128 (benchmark::State& state)
    {
        const auto& src = source();

        runTimed (state, framesPerSecondLibebur128, [&]
        {
            auto* st = ebur128_init (2, (unsigned long) sampleRate, EBUR128_MODE_I | EBUR128_MODE_M | EBUR128_MODE_S);

            forEachBlock ([&] (int pos, int num)
            {
                // Two floats per frame, so the frame offset pos becomes 2 * pos in the interleaved
                // array.
                ebur128_add_frames_float (st, src.interleaved.data() + 2 * pos, (size_t) num);
            });

            double out = 0.0;
            ebur128_loudness_global (st, &out);
            benchmark::DoNotOptimize (out);
            // ebur128_destroy frees the state and sets `st` to null, and the next run makes a new
            // one.
            ebur128_destroy (&st);
        });
    }

    // Six slots, all enabled, each with a different CustomSlotType, as the load for the six-band
    // case.
    CustomWeightedRmsSettings sixBands()
    {
        CustomWeightedRmsSettings s;
        s.slots[0] = { true, (int32_t) CustomSlotType::HighPass, 40.0, 0.0, 0.7071067811865476, 12.0 };
        s.slots[1] = { true, (int32_t) CustomSlotType::LowShelf, 120.0, -3.0, 0.7, 12.0 };
        s.slots[2] = { true, (int32_t) CustomSlotType::FlatTilt, 1000.0, 4.5, 0.7, 12.0 };
        s.slots[3] = { true, (int32_t) CustomSlotType::Bell, 3000.0, 2.0, 1.5, 12.0 };
        s.slots[4] = { true, (int32_t) CustomSlotType::HighShelf, 8000.0, -2.0, 0.7, 12.0 };
        s.slots[5] = { true, (int32_t) CustomSlotType::LowPass, 16000.0, 0.0, 0.7071067811865476, 24.0 };
        return s;
    }

    double framesPerSecondCustom = 0.0;

    void BM_CustomWeightedRmsMeterSixBands (benchmark::State& state)
    {
        const auto& src = source();
        const auto settings = sixBands();

        runTimed (state, framesPerSecondCustom, [&]
        {
            CustomWeightedRmsMeter meter;
            meter.prepare (sampleRate, 2, settings, 1);
            // Frame recording on, so the timed work includes whatever keeping frames adds to each
            // block.
            meter.setRecordFrames (true);

            forEachBlock ([&] (int pos, int num)
            {
                float* channels[] = { const_cast<float*> (src.left.data() + pos), const_cast<float*> (src.right.data() + pos) };
                const juce::AudioBuffer<float> buffer (channels, 2, num);
                meter.processBlock (buffer);
            });

            benchmark::DoNotOptimize (meter.getLiveRmsDb (3.0));
        });
    }
}

BENCHMARK (BM_LoudnessMeter)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Libebur128)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_CustomWeightedRmsMeterSixBands)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    return qvn::bench::runBenchmarks (argc, argv, []
    {
        // A ratio is printed only when both of its benchmarks ran, for example not when a filter
        // picks just one; above 1 means more frames per second than libebur128.
        if (framesPerSecondLoudnessMeter > 0.0 && framesPerSecondLibebur128 > 0.0)
            std::printf ("LoudnessMeter / libebur128 (I|M|S) frames per second: %.2fx\n",
                         framesPerSecondLoudnessMeter / framesPerSecondLibebur128);

        if (framesPerSecondCustom > 0.0 && framesPerSecondLibebur128 > 0.0)
            std::printf ("CustomWeightedRmsMeter (six bands) / libebur128 (I|M|S) frames per second: %.2fx\n",
                         framesPerSecondCustom / framesPerSecondLibebur128);
    });
}
