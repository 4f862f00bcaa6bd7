// The plug-in's own processor behind the patched VST3 wrapper, played as
// Ardour 7 starts playback from the session's start (traced with a
// debugger): every track is called with the transport playing at places
// before 0 first, whole cycles, then the cycle that reaches 0 split there
// in two calls (with 1024-sample cycles: -1776 for 1024 samples, -752 for
// 752 and 0 for 272, then 272, 1296 ...; the tracks hold nothing there). MATCH is armed on four Vocals
// (two mono, two stereo) while the host stands with the transport link on;
// the message thread makes the armed start at a moment the test chooses:
// between the Inst's block of a cycle and the Vocals', or after the Vocals'
// and before the Inst's, in the pre-roll or after 0. Otherwise each cycle
// plays the tracks in another order on two threads.
//
// Each Vocal's track is half the Inst's, sample for sample, with noise
// bursts at irregular places: every 100 ms frame that pairs the two sides
// must hold the same samples of the timeline on both, so that each VOCAL
// frame's energy is the INST frame's times the same ratio. A pairing one
// cycle off (the wrapper once turned the places before 0 into 0, and the
// clock looked stood still) breaks that on the frames where a burst begins
// or ends.

#include "RawVst3Host.h"
#include "WrappedInstance.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace qvntest;

// A namespace of its own: the program is built as one unit with the other
// tests of its folder.
namespace playbackstart
{
constexpr double rate = 48000.0;
constexpr double vocalScale = 0.5;

/** Noise bursts of 30 to 250 ms with gaps of 50 to 400 ms, from 0.5 s on;
    digital silence before (the pre-roll, and both sides' first samples, so
    that the K-weighting of a side that began earlier holds nothing the
    other's lacks). */
struct Bursts
{
    Bursts()
    {
        std::mt19937 random (1234);
        std::int64_t t = (std::int64_t) (0.5 * rate);

        while (t < (std::int64_t) (10 * rate))
        {
            const auto length = (std::int64_t) (std::uniform_real_distribution<double> (0.03, 0.25) (random) * rate);
            spans.push_back ({ t, t + length, (float) std::uniform_real_distribution<double> (0.05, 0.4) (random) });
            t += length + (std::int64_t) (std::uniform_real_distribution<double> (0.05, 0.4) (random) * rate);
        }
    }

    /** The Inst's sample at a place of the timeline. */
    float instAt (std::int64_t t) const
    {
        for (const auto& s : spans)
            if (t >= s.from && t < s.to)
            {
                auto h = (std::uint32_t) t * 2654435761u;
                h ^= h >> 15;
                h *= 2246822519u;
                h ^= h >> 13;
                return s.amplitude * (2.0f * (float) h / 4294967296.0f - 1.0f);
            }

        return 0.0f;
    }

    struct Span
    {
        std::int64_t from, to;
        float amplitude;
    };

    std::vector<Span> spans;
};

const Bursts& bursts()
{
    static const Bursts b;
    return b;
}

/** One instance behind the wrapper, on a mono or a stereo track. */
struct Track
{
    Track (Steinberg::IPluginFactory& factory, bool isInst, int numChannels) : inst (isInst), channels ((size_t) numChannels)
    {
        WrappedInstance made (factory);
        plugin = std::move (made.plugin);
        processor = made.processor;
    }

    void process (std::int64_t position, int numSamples, bool playing, ParameterChanges* changes = nullptr)
    {
        for (auto& c : channels)
        {
            c.resize ((size_t) numSamples);

            for (int i = 0; i < numSamples; ++i)
                c[(size_t) i] = playing ? (float) ((inst ? 1.0 : vocalScale) * bursts().instAt (position + i)) : 0.0f;
        }

        const auto context = makeProcessContext (rate, position, playing);
        EXPECT_EQ (plugin->process (channels, numSamples, changes, &context), Steinberg::kResultOk);
    }

    bool inst;
    std::vector<std::vector<float>> channels;
    std::unique_ptr<RawVst3Plugin> plugin;
    QuorvaneProcessor* processor = nullptr;
};

/** Holds the wrapper's message thread in a call of the test's, so that the
    updates the audio threads ask for wait; the call then runs what it is
    given there, at the moment the test chooses. The call shares its state
    with the hold, and a hold that goes lets a call still waiting go on, so
    that a failed test leaves no message thread waiting. */
class MessageThreadHold
{
public:
    MessageThreadHold()
    {
        auto s = state;
        juce::MessageManager::callAsync ([s]
        {
            std::unique_lock<std::mutex> l (s->mutex);
            s->held = true;
            s->changed.notify_all();
            s->changed.wait (l, [s] { return s->go; });

            if (s->work)
                s->work();

            s->done = true;
            s->changed.notify_all();
        });
    }

    ~MessageThreadHold()
    {
        const std::lock_guard<std::mutex> lock (state->mutex);
        state->go = true;
        state->changed.notify_all();
    }

    /** Whether the message thread came to the call. */
    bool held()
    {
        std::unique_lock<std::mutex> lock (state->mutex);
        return state->changed.wait_for (lock, std::chrono::seconds (30), [this] { return state->held; });
    }

    /** Runs `w` on the held message thread, then lets it go on; whether it
        ran. */
    bool runThere (std::function<void()> w)
    {
        std::unique_lock<std::mutex> lock (state->mutex);
        state->work = std::move (w);
        state->go = true;
        state->changed.notify_all();
        return state->changed.wait_for (lock, std::chrono::seconds (30), [this] { return state->done; });
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false, go = false, done = false;
        std::function<void()> work;
    };

    std::shared_ptr<State> state = std::make_shared<State>();
};

/** Where the message thread makes the armed start. */
struct StartCase
{
    int cycle;          // the host cycle it is made in, from the pre-roll's first (0)
    bool instBefore;    // the Inst's block of that cycle was played before it, the Vocals' after; or the other way round
};

std::string describe (int block, const StartCase& c)
{
    return "cycles of " + std::to_string (block) + ", the start made in cycle " + std::to_string (c.cycle) + " "
           + (c.instBefore ? "after the Inst's block, before the Vocals'" : "after the Vocals' blocks, before the Inst's");
}

using PlaybackStartHost = WrappedFactoryTest;

TEST_F (PlaybackStartHost, EveryPairedFrameHoldsTheSameStretchOfTheTimelineOnBothSides)
{
    // Ardour's first place at a playback start from 0, per cycle size (two
    // sessions' at 512).
    const std::pair<int, int> prerolls[] = { { 512, 880 }, { 512, 1264 }, { 1024, 1776 }, { 2048, 3568 } };
    const StartCase starts[] = { { 0, false }, { 1, true }, { 1, false }, { 2, true }, { 2, false }, { 3, true }, { 3, false } };

    for (const auto& [block, preroll] : prerolls)
    {
        Track inst (*factory, true, 2);
        std::vector<std::unique_ptr<Track>> vocalTracks;

        for (const int channels : { 1, 2, 1, 2 })
            vocalTracks.push_back (std::make_unique<Track> (*factory, false, channels));

        std::vector<Track*> tracks { &inst };

        for (auto& v : vocalTracks)
            tracks.push_back (v.get());

        for (auto* t : tracks)
        {
            ASSERT_NE (t->processor, nullptr);
            ASSERT_TRUE (t->plugin->prepare (rate, block, (int) t->channels.size()));
            t->processor->linkMeasurementToTransport.store (true);
        }

        // Roles in the first block; the links come with the wrapper's
        // message thread.
        std::vector<QuorvaneProcessor*> processors;

        for (auto* t : tracks)
        {
            ParameterChanges changes;
            queueRole (changes, *t->plugin, t == &inst);
            t->process (0, block, false, &changes);
            processors.push_back (t->processor);
        }

        // Linked, and the Inst's audio thread has its side of each Vocal
        // (made on the message thread, handed over in a block).
        const auto linked = [&inst] (QuorvaneProcessor& p)
        {
            const std::lock_guard<std::mutex> lock (p.partnerMutex);
            return p.partnerSlots.size() == (&p == inst.processor ? 4u : 1u)
                   && (&p != inst.processor || p.perVocalStates.size() == 4u);
        };
        const auto stoppedCycle = [&]
        {
            for (auto* t : tracks)
                t->process (0, block, false);
        };

        ASSERT_TRUE (playUntilLinked (processors, stoppedCycle, linked));
        std::mt19937 order (7);

        for (const auto& start : starts)
        {
            SCOPED_TRACE (describe (block, start));

            std::vector<std::shared_ptr<const std::vector<AnalysisFrame>>> before;

            for (auto& v : vocalTracks)
            {
                const std::lock_guard<std::mutex> lock (v->processor->analysisMutex);
                before.push_back (v->processor->sections[0].selfFrames);
            }

            // MATCH on section A of each Vocal, as the window arms it while
            // the host stands with the transport link on.
            for (auto& v : vocalTracks)
            {
                v->processor->deferredSectionIndex.store (0);
                v->processor->armedSectionStart.store (true);
            }

            MessageThreadHold messageThread;
            ASSERT_TRUE (messageThread.held());

            // Each cycle: its calls per track (the cycle that reaches 0 in
            // two), the tracks in a new order on two threads; in the start's
            // cycle one after the other, the start made between the Inst's
            // block and the Vocals'.
            const auto playCycle = [&] (int c, std::int64_t from, std::vector<int> lengths)
            {
                const auto play = [&] (Track* t)
                {
                    auto at = from;

                    for (const auto n : lengths)
                    {
                        t->process (at, n, true);
                        at += n;
                    }
                };

                if (c == start.cycle)
                {
                    const auto makeStart = [&]
                    {
                        EXPECT_TRUE (messageThread.runThere ([&]
                        {
                            for (auto& v : vocalTracks)
                                v->processor->handleUpdateNowIfNeeded();
                        }));
                    };

                    if (start.instBefore)
                        play (&inst);

                    for (auto& v : vocalTracks)
                        if (! start.instBefore)
                            play (v.get());

                    makeStart();

                    for (auto& v : vocalTracks)
                        if (start.instBefore)
                            play (v.get());

                    if (! start.instBefore)
                        play (&inst);

                    return;
                }

                auto shuffled = tracks;
                std::shuffle (shuffled.begin(), shuffled.end(), order);
                std::thread other ([&]
                {
                    for (size_t k = 0; k < 2; ++k)
                        play (shuffled[k]);
                });

                for (size_t k = 2; k < shuffled.size(); ++k)
                    play (shuffled[k]);

                other.join();
            };

            // Cycles from the pre-roll's first place on; the one that
            // reaches 0 in two calls.
            std::int64_t position = -preroll;
            int c = 0;

            for (; position < 0; ++c, position += block)
                if (position + block > 0)
                    playCycle (c, position, { (int) -position, block + (int) position });
                else
                    playCycle (c, position, { block });

            for (const int end = c + (int) (3.0 * rate / block); c < end; ++c, position += block)
                playCycle (c, position, { block });

            // Stopped: the runs end with the host's stop; their results are
            // taken over in the blocks that follow, or by the message thread.
            const auto landed = [&]
            {
                for (size_t k = 0; k < vocalTracks.size(); ++k)
                {
                    auto* p = vocalTracks[k]->processor;
                    const std::lock_guard<std::mutex> lock (p->analysisMutex);

                    if (! p->sections[0].frozen.load() || p->sections[0].selfFrames == before[k])
                        return false;
                }

                return true;
            };
            const auto landDeadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);

            while (! landed() && std::chrono::steady_clock::now() < landDeadline)
            {
                for (auto* t : tracks)
                    t->process (position, block, false);

                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }

            for (auto& v : vocalTracks)
            ASSERT_TRUE (landed()) << "every Vocal's run has its result";

            for (size_t k = 0; k < vocalTracks.size(); ++k)
            {
                auto& v = *vocalTracks[k];
                SCOPED_TRACE ("Vocal " + std::to_string (k + 1) + (v.channels.size() == 1 ? " (mono)" : " (stereo)"));
                std::shared_ptr<const std::vector<AnalysisFrame>> self, partner;
                float gain = 0.0f, seconds = 0.0f;

                {
                    const std::lock_guard<std::mutex> lock (v.processor->analysisMutex);
                    self = v.processor->sections[0].selfFrames;
                    partner = v.processor->sections[0].partnerFrames;
                    gain = v.processor->sections[0].gainDb.load();
                    seconds = v.processor->sections[0].analysisSeconds.load();
                }

                ASSERT_TRUE (self != nullptr && partner != nullptr);
                ASSERT_EQ (self->size(), partner->size());
                EXPECT_GT (self->size(), 25u);
                EXPECT_NEAR (seconds, 3.0, 3.0 * block / rate) << "the run measured from 0 to the stop, the pre-roll's silence left out";

                // Each channel carries the track's signal: the VOCAL's
                // energy is the INST's times the scale squared and the ratio
                // of their channel counts.
                const double ratio = vocalScale * vocalScale * (double) v.channels.size() / (double) inst.channels.size();
                int framesWithBursts = 0, framesOff = 0;

                for (size_t i = 0; i < self->size(); ++i)
                {
                    const auto& s = (*self)[i];
                    const auto& p = (*partner)[i];
                    // The last frame is the one the stop cut short: a side
                    // may have played a block more before it heard of the
                    // stop (the Inst's first stopped block, whose position
                    // goes on), which holds only the stopped track's silence.
                    if (i + 1 < self->size())
                        EXPECT_EQ (s.numSamples, p.numSamples) << "frame " << i;
                    const auto expected = ratio * p.energy;

                    if (std::max (s.energy, expected) > 1.0e-6)
                        ++framesWithBursts;

                    if (std::abs (s.energy - expected) > 1.0e-4 * std::max (s.energy, expected) + 1.0e-9)
                    {
                        ++framesOff;
                        ADD_FAILURE() << "frame " << i << ": VOCAL " << s.energy << ", INST " << p.energy << " times " << ratio;
                    }
                }

                EXPECT_GT (framesWithBursts, 15);
                EXPECT_EQ (framesOff, 0);
                // Over frames that line up the gain is exact: INST - VOCAL.
                EXPECT_NEAR (gain, -10.0 * std::log10 (ratio), 0.001);
            }
        }

        for (auto* t : tracks)
            t->plugin->stop();
    }
}
} // namespace playbackstart
