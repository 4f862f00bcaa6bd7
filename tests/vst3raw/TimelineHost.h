#pragma once

// The plug-in's own processor behind the patched VST3 wrapper, played on a
// host's timeline cycle by cycle: one Inst (stereo) and Vocals on mono and
// stereo tracks, each Vocal half the Inst sample for sample, with noise
// bursts at irregular places. Each cycle is a list of calls (a place on the
// timeline and a length: a cycle the host splits is two calls), played for
// every track; the tracks in a new order on two threads, or, in the cycle
// where the test makes a start or a stop, one after the other with the
// message thread's work between the Inst's block and the Vocals'.
//
// Every 100 ms frame that pairs the two sides of a run must then hold the
// same samples of the timeline on both, so that each VOCAL frame's energy is
// the INST frame's times the same ratio: a pairing a cycle off breaks that
// on the frames where a burst begins or ends.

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

namespace timelinehost
{
using namespace qvntest;

constexpr double hostRate = 48000.0;
constexpr double vocalScale = 0.5;

/** Noise bursts of 30 to 250 ms with gaps of 50 to 400 ms, from 0.5 s to
    12 s; digital silence before (the pre-roll, and both sides' first
    samples, so that the K-weighting of a side that began earlier holds
    nothing the other's lacks). */
struct Bursts
{
    Bursts()
    {
        std::mt19937 random (1234);
        std::int64_t t = (std::int64_t) (0.5 * hostRate);

        while (t < (std::int64_t) (12 * hostRate))
        {
            const auto length = (std::int64_t) (std::uniform_real_distribution<double> (0.03, 0.25) (random) * hostRate);
            spans.push_back ({ t, t + length, (float) std::uniform_real_distribution<double> (0.05, 0.4) (random) });
            t += length + (std::int64_t) (std::uniform_real_distribution<double> (0.05, 0.4) (random) * hostRate);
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

inline const Bursts& bursts()
{
    static const Bursts b;
    return b;
}

/** One call of a track in a host cycle: the samples of the timeline from
    `at`, reported at `reported` (where a host reports the place of the
    cycle's start for each part of a cycle it split). */
struct Call
{
    std::int64_t at;
    int length;
    std::int64_t reported;

    Call (std::int64_t place, int n) : at (place), length (n), reported (place) {}
    Call (std::int64_t place, int n, std::int64_t reportedAt) : at (place), length (n), reported (reportedAt) {}
};

using Cycle = std::vector<Call>;

/** One instance behind the wrapper, on a mono or a stereo track. */
struct Track
{
    Track (Steinberg::IPluginFactory& factory, bool isInst, int numChannels) : inst (isInst), channels ((size_t) numChannels)
    {
        WrappedInstance made (factory);
        plugin = std::move (made.plugin);
        processor = made.processor;
    }

    void process (const Call& call, bool playing, ParameterChanges* changes = nullptr)
    {
        for (auto& c : channels)
        {
            c.resize ((size_t) call.length);

            for (int i = 0; i < call.length; ++i)
                c[(size_t) i] = playing ? (float) ((inst ? 1.0 : vocalScale) * bursts().instAt (call.at + i)) : 0.0f;
        }

        const auto context = makeProcessContext (hostRate, call.reported, playing);
        EXPECT_EQ (plugin->process (channels, call.length, changes, &context), Steinberg::kResultOk);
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

/** Where in a cycle the message thread does its work: after the Inst's
    block and before the Vocals', after the Vocals' and before the Inst's,
    or before any track's block of the cycle. */
enum class Between
{
    instAndVocals,
    vocalsAndInst,
    noBlock,
};

inline const char* describe (Between b)
{
    return b == Between::instAndVocals ? "after the Inst's block, before the Vocals'"
         : b == Between::vocalsAndInst ? "after the Vocals' blocks, before the Inst's"
                                       : "before the cycle's blocks";
}

/** The host's cycles with a loop: playback from `from` (before the loop's
    start), then pass after pass; the cycle that reaches the loop's end is
    split there, its end's part, then the loop's start for the rest, as
    Ardour 7 plays a loop. `count` cycles. */
inline std::vector<Cycle> loopCycles (int block, std::int64_t from, std::int64_t loopStart, std::int64_t loopEnd, int count)
{
    std::vector<Cycle> cycles;
    auto at = from;

    for (int c = 0; c < count; ++c)
    {
        if (at + block <= loopEnd)
        {
            cycles.push_back ({ { at, block } });
            at = at + block == loopEnd ? loopStart : at + block;
        }
        else
        {
            const auto first = (int) (loopEnd - at);
            cycles.push_back ({ { at, first }, { loopStart, block - first } });
            at = loopStart + block - first;
        }
    }

    return cycles;
}

/** Playback from `from` for `count` cycles, sent to another place by a
    seek (back or on) each time it comes to one: `seeks` holds where (in
    the order they come) and to where. */
inline std::vector<Cycle> seekCycles (int block, std::int64_t from, const std::vector<std::pair<std::int64_t, std::int64_t>>& seeks,
                                      int count)
{
    std::vector<Cycle> cycles;
    auto place = from;
    size_t next = 0;

    for (int c = 0; c < count; ++c)
    {
        if (next < seeks.size() && place >= seeks[next].first)
            place = seeks[next++].second;

        cycles.push_back ({ { place, block } });
        place += block;
    }

    return cycles;
}

/** Whether the Inst plays digital silence over [from, to). */
inline bool silentBetween (std::int64_t from, std::int64_t to)
{
    for (const auto& b : bursts().spans)
        if (b.from < to && b.to > from)
            return false;

    return true;
}

/** The first place from `seconds` on with digital silence 4096 samples
    either side of it. */
inline std::int64_t quietPlace (double seconds)
{
    auto p = (std::int64_t) std::llround (seconds * hostRate);

    while (! silentBetween (p - 4096, p + 4096))
        p += 64;

    return p;
}

/** The first cycle from `k` on that plays only digital silence. A side of
    a run that begins a cycle before the other begins there, and its
    K-weighting then holds nothing the other's lacks when the other begins:
    the two sides' frames can be equal to the last bit. */
inline size_t quietCycleFrom (const std::vector<std::vector<Call>>& cycles, size_t k)
{
    const auto quiet = [] (const std::vector<Call>& c)
    {
        for (const auto& call : c)
            if (! silentBetween (call.at, call.at + call.length))
                return false;

        return true;
    };

    while (k < cycles.size() && ! quiet (cycles[k]))
        ++k;

    return k;
}

/** Samples a cycle plays. */
inline std::int64_t lengthOf (const Cycle& c)
{
    std::int64_t n = 0;

    for (const auto& call : c)
        n += call.length;

    return n;
}

/** An Inst and Vocals (of the given channel counts) behind the wrapper,
    prepared for `block`-sample cycles, their roles given in a first
    stopped cycle and linked. */
class TimelineSession
{
public:
    TimelineSession (Steinberg::IPluginFactory& factory, int block, const std::vector<int>& vocalChannels, bool transportLink)
        : inst (factory, true, 2), cycleLength (block)
    {
        for (const int channels : vocalChannels)
            vocals.push_back (std::make_unique<Track> (factory, false, channels));

        tracks.push_back (&inst);

        for (auto& v : vocals)
            tracks.push_back (v.get());

        for (auto* t : tracks)
        {
            if (t->processor == nullptr || ! t->plugin->prepare (hostRate, block, (int) t->channels.size()))
                return;

            t->processor->linkMeasurementToTransport.store (transportLink);
        }

        std::vector<QuorvaneProcessor*> processors;

        for (auto* t : tracks)
        {
            ParameterChanges changes;
            queueRole (changes, *t->plugin, t == &inst);
            t->process ({ 0, block }, false, &changes);
            processors.push_back (t->processor);
        }

        // Linked, and the Inst's audio thread has its side of each Vocal
        // (made on the message thread, handed over in a block).
        const auto linked = [this] (QuorvaneProcessor& p)
        {
            const std::lock_guard<std::mutex> lock (p.partnerMutex);
            const auto partners = &p == inst.processor ? vocals.size() : 1u;
            return p.partnerSlots.size() == partners && (&p != inst.processor || p.perVocalStates.size() == partners);
        };

        ready = playUntilLinked (processors, [this] { stoppedCycle (0); }, linked);
    }

    ~TimelineSession()
    {
        for (auto* t : tracks)
            t->plugin->stop();
    }

    bool ready = false;

    /** Each track's calls of one cycle; with `work`, the tracks one after
        the other and the work on the message thread `where` in the cycle
        (the hold made before the cycle), else in a new order on two
        threads. */
    void playCycle (const Cycle& cycle, bool playing, MessageThreadHold* hold = nullptr, std::function<void()> work = {},
                    Between where = Between::instAndVocals)
    {
        const auto play = [&] (Track* t) { this->play (t, cycle, playing); };

        if (work)
        {
            const auto atWork = [&] { EXPECT_TRUE (hold != nullptr && hold->runThere (std::move (work))); };

            if (where == Between::noBlock)
                atWork();

            if (where == Between::instAndVocals)
                play (&inst);

            for (auto& v : vocals)
                if (where != Between::instAndVocals)
                    play (v.get());

            if (where != Between::noBlock)
                atWork();

            for (auto& v : vocals)
                if (where == Between::instAndVocals)
                    play (v.get());

            if (where != Between::instAndVocals)
                play (&inst);

            return;
        }

        auto shuffled = tracks;
        std::shuffle (shuffled.begin(), shuffled.end(), order);
        std::thread other ([&]
        {
            for (size_t k = 0; k < shuffled.size() / 2; ++k)
                play (shuffled[k]);
        });

        for (size_t k = shuffled.size() / 2; k < shuffled.size(); ++k)
            play (shuffled[k]);

        other.join();
    }

    void stoppedCycle (std::int64_t at) { playCycle ({ { at, cycleLength } }, false); }

    /** A Vocal's track inserted while the host stands (prepared, given no
        block yet); its role comes from the window (see giveRole). */
    Track& insertTrack (Steinberg::IPluginFactory& factory, int channels, bool transportLink)
    {
        vocals.push_back (std::make_unique<Track> (factory, false, channels));
        auto& t = *vocals.back();
        tracks.push_back (&t);
        EXPECT_NE (t.processor, nullptr);
        EXPECT_TRUE (t.plugin->prepare (hostRate, cycleLength, channels));
        t.processor->linkMeasurementToTransport.store (transportLink);
        return t;
    }

    /** Each Vocal's section A frames, to tell a new result from the one before. */
    std::vector<std::shared_ptr<const std::vector<AnalysisFrame>>> resultsNow() const
    {
        std::vector<std::shared_ptr<const std::vector<AnalysisFrame>>> out;

        for (auto& v : vocals)
        {
            const std::lock_guard<std::mutex> lock (v->processor->analysisMutex);
            out.push_back (v->processor->sections[0].selfFrames);
        }

        return out;
    }

    /** Plays stopped cycles at `at` until every Vocal's section A has a
        new result (30 s at most); whether they all came. */
    bool waitForResults (const std::vector<std::shared_ptr<const std::vector<AnalysisFrame>>>& before, std::int64_t at)
    {
        const auto landed = [&]
        {
            for (size_t k = 0; k < vocals.size(); ++k)
            {
                auto* p = vocals[k]->processor;
                const std::lock_guard<std::mutex> lock (p->analysisMutex);

                if (! p->sections[0].frozen.load() || p->sections[0].selfFrames == before[k])
                    return false;
            }

            return true;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);

        while (! landed() && std::chrono::steady_clock::now() < deadline)
        {
            stoppedCycle (at);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }

        return landed();
    }

    /** Checks every paired frame of each Vocal's section A: the same length
        on both sides, to the last, and the VOCAL energy the INST energy
        times the tracks' ratio; the gain exact over them, and the run's
        length `seconds` within `slack` seconds. */
    void expectFramesPaired (double seconds, double slack) const
    {
        for (size_t k = 0; k < vocals.size(); ++k)
        {
            auto& v = *vocals[k];
            SCOPED_TRACE ("Vocal " + std::to_string (k + 1) + (v.channels.size() == 1 ? " (mono)" : " (stereo)"));
            std::shared_ptr<const std::vector<AnalysisFrame>> self, partner;
            float gain = 0.0f, learnt = 0.0f;

            {
                const std::lock_guard<std::mutex> lock (v.processor->analysisMutex);
                self = v.processor->sections[0].selfFrames;
                partner = v.processor->sections[0].partnerFrames;
                gain = v.processor->sections[0].gainDb.load();
                learnt = v.processor->sections[0].analysisSeconds.load();
            }

            ASSERT_TRUE (self != nullptr && partner != nullptr) << (self != nullptr) << (partner != nullptr) << " learnt " << learnt << " gain " << gain;
            ASSERT_EQ (self->size(), partner->size());
            EXPECT_GT (self->size(), 10u);
            EXPECT_NEAR (learnt, seconds, slack) << "the run measured what both tracks played";

            // Each channel carries the track's signal: the VOCAL's energy is
            // the INST's times the scale squared and the ratio of their
            // channel counts.
            const double ratio = vocalScale * vocalScale * (double) v.channels.size() / (double) inst.channels.size();
            int framesWithBursts = 0, framesOff = 0;

            for (size_t i = 0; i < self->size(); ++i)
            {
                const auto& s = (*self)[i];
                const auto& p = (*partner)[i];
                EXPECT_EQ (s.numSamples, p.numSamples) << "frame " << i << " of " << self->size();
                const auto expected = ratio * p.energy;

                if (std::max (s.energy, expected) > 1.0e-6)
                    ++framesWithBursts;

                if (std::abs (s.energy - expected) > 1.0e-4 * std::max (s.energy, expected) + 1.0e-9 && ++framesOff <= 5)
                    ADD_FAILURE() << "frame " << i << ": VOCAL " << s.energy << ", INST " << p.energy << " times " << ratio;
            }

            EXPECT_GT (framesWithBursts, 5);
            EXPECT_EQ (framesOff, 0) << "of " << self->size() << " frames";
            // Over frames that line up the gain is exact: INST - VOCAL.
            EXPECT_NEAR (gain, -10.0 * std::log10 (ratio), 0.001);
        }
    }

    Track inst;
    std::vector<std::unique_ptr<Track>> vocals;
    std::vector<Track*> tracks;
    int cycleLength;
    // A host that splits each of the Inst's calls after this many samples
    // and reports both parts at the call's place (0: no split).
    int instSplitAt = 0;
    std::mt19937 order { 7 };

private:
    void play (Track* t, const Cycle& cycle, bool playing)
    {
        for (const auto& call : cycle)
        {
            if (t == &inst && instSplitAt > 0 && call.length > instSplitAt)
            {
                t->process ({ call.at, instSplitAt, call.reported }, playing);
                t->process ({ call.at + instSplitAt, call.length - instSplitAt, call.reported }, playing);
            }
            else
            {
                t->process (call, playing);
            }
        }
    }
};

/** The role the window's INST or VOCAL button gives (message thread). */
inline void giveRole (Track& t, bool inst)
{
    auto* role = t.processor->parameters.getParameter ("role");
    ASSERT_NE (role, nullptr);
    role->beginChangeGesture();
    role->setValueNotifyingHost (inst ? 0.5f : 1.0f);
    role->endChangeGesture();
}

/** MATCH on section A of each Vocal as the window makes it while the host
    stands with the transport link on: armed, made when playback starts. */
inline void armMatch (TimelineSession& s)
{
    for (auto& v : s.vocals)
    {
        v->processor->deferredSectionIndex.store (0);
        v->processor->armedSectionStart.store (true);
    }
}

/** The armed starts the audio threads released, made (message thread). */
inline void makeReleasedStarts (TimelineSession& s)
{
    for (auto& v : s.vocals)
        v->processor->handleUpdateNowIfNeeded();
}

/** MATCH on section A of each Vocal as the window makes it with the
    transport link off (message thread). */
inline void pressMatch (TimelineSession& s)
{
    for (auto& v : s.vocals)
    {
        v->processor->pushUndoSnapshot();
        v->processor->beginSectionMeasurement (0);
    }
}

/** STOP on each Vocal as the window makes it (message thread). */
inline void pressStop (TimelineSession& s)
{
    for (auto& v : s.vocals)
    {
        auto* p = v->processor;

        if (const auto m = p->measuringSectionIndex(); m >= 0)
        {
            p->ownSlot->ownSections[(size_t) m].measuring.store (false);
            p->ownSlot->ownSections[(size_t) m].elapsedSeconds.store (0.0f);
        }

        p->ownSlot->signalStop();
    }
}
} // namespace timelinehost
