// A Vocal's MATCH run on the timeline, played through real instances, whose
// two sides' pieces of the clock the growth thread pairs while it goes:
// the section's result (gain, both levels, the seconds, every frame) is
// the one the take-over makes when it walks the whole run itself at the
// stop, to the bit, whatever the gaps, starts, blocks, rates and rounds.

#include "PublicationProbeAccess.h"
#include "TakeOverSupport.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace qvn::test;

namespace
{
using PairingBreak = ProcessorTest;

struct Case
{
    const char* name;
    double rate;
    std::vector<int> blocks;          // the host's block sizes, in turn
    int instAwayEvery, instAwayFor;   // host cycles without the Inst's track
    int vocalAwayEvery, vocalAwayFor; // host cycles without the Vocal's track
    int seekEvery;                    // the transport jumps forward every so many cycles
    std::int64_t seekBy;
    int roundEvery;                   // a growth round on this thread every so many cycles (0: none)
    double seconds;
    bool weightingHandedOver;         // a custom weighting handed over halfway
};

struct Outcome
{
    bool frozen = false;
    float gain = 0, self = 0, partner = 0, seconds = 0, analysisSeconds = 0;
    std::vector<AnalysisFrame> selfFrames, partnerFrames;
    std::vector<CustomRmsFrame> customSelf, customPartner;
};

bool bitsEqual (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }

template <typename F>
bool sameFrames (const std::vector<F>& a, const std::vector<F>& b)
{
    if (a.size() != b.size())
        return false;

    for (size_t k = 0; k < a.size(); ++k)
        if (std::memcmp (&a[k].energy, &b[k].energy, sizeof (double)) != 0 || a[k].numSamples != b[k].numSamples)
            return false;

    return true;
}

template <typename F>
std::vector<F> copyOf (const std::shared_ptr<const std::vector<F>>& list)
{
    return list != nullptr ? *list : std::vector<F> {};
}

CustomWeightedRmsSettings bellAt1k()
{
    CustomWeightedRmsSettings s;
    s.slots[3].enabled = true;
    s.slots[3].gainDb = 6.0;
    return s;
}

/** One host cycle of `n` samples: each track that is there plays its
    block at the transport's position, then the transport moves on. */
void cycle (Session& s, int n, bool vocalHere, bool instHere)
{
    juce::AudioBuffer<float> buffer (2, n);
    juce::MidiBuffer midi;

    if (vocalHere)
    {
        fillSine (buffer, s.samplePosition, s.sampleRate, s.vocalLevelDb);
        s.vocal().processBlock (buffer, midi);
    }

    if (instHere)
    {
        fillSine (buffer, s.samplePosition, s.sampleRate, s.instLevelDb);
        s.inst->processBlock (buffer, midi);
    }

    s.samplePosition += n;

    for (auto& h : s.heads)
        h.position += n;
}

bool away (int c, int every, int length) { return every > 0 && c % every >= every - length; }

/** The run of `c` on section 0. Where `walkAtStop`, the Vocal's record is
    held for a growth step from its first block on (as if one were always
    under way): no step pairs anything, and the take-over walks the whole
    run itself at the stop. */
Outcome play (const Case& c, bool walkAtStop)
{
    int largest = 0;

    for (auto n : c.blocks)
        largest = std::max (largest, n);

    Session s (1, c.rate, largest);
    auto& v = s.vocal();
    s.run (3);
    startMeasuring (v, 0);

    const auto cycles = (int) (c.seconds * c.rate / largest);
    RunRecord* held = nullptr;

    for (int k = 0; k < cycles; ++k)
    {
        const auto n = c.blocks[(size_t) k % c.blocks.size()];
        cycle (s, n, ! away (k, c.vocalAwayEvery, c.vocalAwayFor), ! away (k, c.instAwayEvery, c.instAwayFor));

        if (walkAtStop && held == nullptr)
        {
            if (auto* record = PublicationProbeAccess::ownRecorder (v).runningForGrowth())
            {
                // A step of the real growth thread may be under way: it ends.
                while (! record->beginPairing())
                    std::this_thread::yield();

                held = record;
            }
        }

        if (c.seekEvery > 0 && k % c.seekEvery == c.seekEvery - 1)
            for (auto& h : s.heads)
                h.position += c.seekBy;

        if (c.weightingHandedOver && k == cycles / 2)
        {
            v.setCustomWeightedRmsSettingsFromUi (bellAt1k(), 3.0f);
            s.inst->setCustomWeightedRmsSettingsFromUi (bellAt1k(), 3.0f);
        }

        if (c.roundEvery > 0 && k % c.roundEvery == 0)
            RecordListGrowth::growAllNow();
    }

    EXPECT_TRUE (walkAtStop == (held != nullptr));

    // The steps did pair most of the run (else this compares a walk with itself).
    if (! walkAtStop && ! c.weightingHandedOver)
    {
        auto* record = PublicationProbeAccess::ownRecorder (v).runningForGrowth();
        EXPECT_NE (record, nullptr);

        if (record != nullptr)
        {
            RecordListGrowth::growAllNow();

            while (! record->beginPairing())
                std::this_thread::yield();

            const auto frames = record->pairing != nullptr ? record->pairing->framesA.size() : 0;
            record->endPairing();
            EXPECT_GT (frames, (size_t) 20);
        }
    }

    stopMeasuring (v);

    for (int k = 0; k < 5; ++k)
    {
        cycle (s, largest, true, true);
        RecordListGrowth::growAllNow();
    }

    for (int k = 0; k < 1000 && PublicationProbeAccess::takeOverPending (v, 0); ++k)
        RecordListGrowth::growAllNow();

    v.handleUpdateNowIfNeeded();

    Outcome o;
    const auto& sec = v.sections[0];
    o.frozen = sec.frozen.load();
    o.gain = sec.gainDb.load();
    o.self = sec.selfLufs.load();
    o.partner = sec.partnerLufs.load();
    o.seconds = sec.seconds.load();
    o.analysisSeconds = sec.analysisSeconds.load();
    o.selfFrames = copyOf (sec.selfFrames);
    o.partnerFrames = copyOf (sec.partnerFrames);
    o.customSelf = copyOf (sec.customSelfFrames);
    o.customPartner = copyOf (sec.customPartnerFrames);
    return o;
}
} // namespace

TEST_F (PairingBreak, ResultOfARunPairedInStepsIsTheWholeWalksToTheBit)
{
    const Case cases[] = {
        { "Inst away 0.3 s every 2 s", 48000, { 480 }, 200, 30, 0, 0, 0, 0, 1, 12.0, false },
        { "both away, odd blocks, 44.1 kHz", 44100, { 512, 37, 1024, 441 }, 90, 7, 130, 11, 0, 0, 3, 15.0, false },
        { "96 kHz, small blocks, rounds seldom", 96000, { 64, 96, 128 }, 700, 50, 0, 0, 0, 0, 97, 8.0, false },
        { "seeks forward off the grid", 48000, { 256 }, 0, 0, 0, 0, 150, 1234, 2, 10.0, false },
        { "the Vocal away at times, rounds every cycle", 48000, { 480, 960 }, 0, 0, 80, 9, 0, 0, 1, 10.0, false },
        { "22.05 kHz, rounds only from the growth thread", 22050, { 300 }, 50, 5, 0, 0, 0, 0, 0, 10.0, false },
        { "a weighting handed over halfway", 48000, { 480 }, 200, 30, 0, 0, 0, 0, 1, 10.0, true },
        { "88.2 kHz, blocks across pieces", 88200, { 882 * 3 + 1, 17 }, 120, 13, 0, 0, 333, 48000, 2, 10.0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto inSteps = play (c, false);
        const auto atStop = play (c, true);

        ASSERT_EQ (inSteps.frozen, atStop.frozen);

        // A weighting handed over mid-run drops the run on both sides.
        ASSERT_EQ (atStop.frozen, ! c.weightingHandedOver);

        if (atStop.frozen)
            EXPECT_NEAR (atStop.gain, 6.0f, 0.1f);

        EXPECT_TRUE (bitsEqual (inSteps.gain, atStop.gain)) << inSteps.gain << " vs " << atStop.gain;
        EXPECT_TRUE (bitsEqual (inSteps.self, atStop.self)) << inSteps.self << " vs " << atStop.self;
        EXPECT_TRUE (bitsEqual (inSteps.partner, atStop.partner)) << inSteps.partner << " vs " << atStop.partner;
        EXPECT_TRUE (bitsEqual (inSteps.seconds, atStop.seconds)) << inSteps.seconds << " vs " << atStop.seconds;
        EXPECT_TRUE (bitsEqual (inSteps.analysisSeconds, atStop.analysisSeconds))
            << inSteps.analysisSeconds << " vs " << atStop.analysisSeconds;
        EXPECT_TRUE (sameFrames (inSteps.selfFrames, atStop.selfFrames))
            << inSteps.selfFrames.size() << " vs " << atStop.selfFrames.size();
        EXPECT_TRUE (sameFrames (inSteps.partnerFrames, atStop.partnerFrames))
            << inSteps.partnerFrames.size() << " vs " << atStop.partnerFrames.size();
        EXPECT_TRUE (sameFrames (inSteps.customSelf, atStop.customSelf))
            << inSteps.customSelf.size() << " vs " << atStop.customSelf.size();
        EXPECT_TRUE (sameFrames (inSteps.customPartner, atStop.customPartner))
            << inSteps.customPartner.size() << " vs " << atStop.customPartner.size();
    }
}

namespace
{
enum class Disruption
{
    vocalDeleted,       // the Vocal deleted on a host thread, the Inst plays on
    instBecomesVocal,   // the Inst's role switched on a host thread
    secondInst,         // another Vocal made an Inst (a conflict) on a host thread
    stopThenSettle,     // STOP, then a host thread saves and MATCH is pressed again at once
    vocalReprepared,    // the Vocal's prepareToPlay at another rate between two blocks
};

struct ThreadedCase
{
    const char* name;
    Disruption disruption;
};
} // namespace

// Rounds run back to back on a thread of their own (beside the real growth
// thread) while two Vocals and the Inst play with the Inst's track away now
// and then, so that the growth thread pairs both Vocals' runs; meanwhile a
// host thread changes the instances under the runs. The sanitizers tell
// whether a round reads what another thread frees or writes.
TEST_F (PairingBreak, RunsBeingPairedMetByHostThreads)
{
    const ThreadedCase cases[] = {
        { "the Vocal deleted", Disruption::vocalDeleted },
        { "the Inst becomes a Vocal", Disruption::instBecomesVocal },
        { "a second Inst", Disruption::secondInst },
        { "STOP, then a save and MATCH again", Disruption::stopThenSettle },
        { "the Vocal prepared again", Disruption::vocalReprepared },
    };

    for (const auto& c : cases)
    {
        for (int trial = 0; trial < 6; ++trial)
        {
            SCOPED_TRACE (c.name);
            SCOPED_TRACE (trial);
            Session s (3);
            s.run (3);
            startMeasuring (s.vocal (0), 0);
            startMeasuring (s.vocal (1), 0);

            RoundsBackToBack rounds;

            std::vector<bool> here (s.vocals.size(), true);
            bool instHere = true;
            int b = 0;
            const auto cycleAll = [&] (bool withInst)
            {
                for (size_t k = 0; k < s.vocals.size(); ++k)
                    if (here[k] && s.vocals[k] != nullptr)
                        processBlockOf (s, *s.vocals[k], s.vocalLevelDb);

                if (withInst && instHere)
                    processBlockOf (s, *s.inst, s.instLevelDb);

                s.advance();
                ++b;
            };

            for (int k = 0; k < s.blocksFor (1.0 + 0.07 * trial); ++k)
                cycleAll (b % 20 != 7);

            std::thread host;

            switch (c.disruption)
            {
                case Disruption::vocalDeleted:
                    here[0] = false;
                    host = std::thread ([&s] { s.vocals[0].reset(); });
                    break;
                // A host automating the role from its own thread; the
                // update that follows runs on the message thread (below).
                case Disruption::instBecomesVocal:
                    host = std::thread ([&s] { setParam (*s.inst, ids::role, 2.0f); });
                    break;
                case Disruption::secondInst:
                    host = std::thread ([&s] { setParam (s.vocal (2), ids::role, 1.0f); });
                    break;
                case Disruption::stopThenSettle:
                    stopMeasuring (s.vocal (0));
                    cycleAll (true);
                    host = std::thread ([&s]
                    {
                        juce::MemoryBlock state;
                        s.vocal (0).getStateInformation (state);
                        startMeasuring (s.vocal (0), 0);
                    });
                    break;
                case Disruption::vocalReprepared:
                    s.vocal (1).prepareToPlay (44100.0, s.blockSize);
                    break;
            }

            for (int k = 0; k < s.blocksFor (0.3); ++k)
                cycleAll (b % 20 != 7);

            if (host.joinable())
                host.join();

            s.inst->handleUpdateNowIfNeeded();

            for (auto& v : s.vocals)
                if (v != nullptr)
                    v->handleUpdateNowIfNeeded();

            for (size_t k = 0; k < s.vocals.size(); ++k)
                if (s.vocals[k] != nullptr)
                    stopMeasuring (*s.vocals[k]);

            for (int k = 0; k < 5; ++k)
                cycleAll (true);

            rounds.stop();

            for (auto& v : s.vocals)
                if (v != nullptr)
                    v->handleUpdateNowIfNeeded();
        }
    }
}
