// A section reset that meets a stopped run while one side's audio thread is
// in the middle of handing it in. The audio thread is held at every step of
// the publication while the reset runs on the message thread; whatever the
// step, the section must come out without a result and stay so.

#include "MeasurementHarness.h"
#include "PublicationProbeAccess.h"

#include <atomic>
#include <thread>

using namespace qvn::test;

namespace
{
using ResetDuringPublication = ProcessorTest;

/** Holds the publishing thread once at one step until the test lets it go. */
struct Hold
{
    bool instSide = false;
    int step = 0;
    std::atomic<bool> reached { false };
    std::atomic<bool> released { false };

    static void probe (void* context, bool instSide, int step)
    {
        auto& h = *static_cast<Hold*> (context);

        if (instSide != h.instSide || step != h.step || h.reached.load())
            return;

        h.reached.store (true);

        while (! h.released.load())
            std::this_thread::yield();
    }
};

/** Processes one block of one instance on a thread of its own. */
void processOnThread (Session& s, QuorvaneProcessor& p, float levelDb, std::thread& thread)
{
    thread = std::thread ([&s, &p, levelDb]
    {
        juce::AudioBuffer<float> buffer (2, s.blockSize);
        juce::MidiBuffer midi;
        fillSine (buffer, s.samplePosition, s.sampleRate, levelDb);
        p.processBlock (buffer, midi);
    });
}

void processHere (Session& s, QuorvaneProcessor& p, float levelDb)
{
    juce::AudioBuffer<float> buffer (2, s.blockSize);
    juce::MidiBuffer midi;
    fillSine (buffer, s.samplePosition, s.sampleRate, levelDb);
    p.processBlock (buffer, midi);
}

struct Order
{
    const char* name;
    bool heldSideIsInst;   // whose publication the reset meets
    bool otherSideFirst;   // the other side published the run before the held one began
};

// The Vocal's side held with the Inst's publication still to come is the
// case a reset used to miss: the Vocal had taken the stop, so the reset saw
// no stop waiting and cancelled nothing, and the Inst published as usual.
const Order orders[] = {
    { "Vocal held, Inst publishes afterwards", false, false },
    { "Vocal held, Inst published before", false, true },
    { "Inst held, Vocal publishes afterwards", true, false },
    { "Inst held, Vocal published before", true, true },
};

TEST_F (ResetDuringPublication, TheSectionEndsWithoutAResultAtEveryStep)
{
    const int section = 2;

    for (const auto& order : orders)
    {
        for (int step = 0; step < PublicationProbeAccess::publicationSteps; ++step)
        {
            SCOPED_TRACE (std::string (order.name) + ", step " + std::to_string (step));

            Session s (1);
            auto& v = s.vocal();
            auto& held = order.heldSideIsInst ? *s.inst : v;
            auto& other = order.heldSideIsInst ? v : *s.inst;
            const auto heldLevel = order.heldSideIsInst ? s.instLevelDb : s.vocalLevelDb;
            const auto otherLevel = order.heldSideIsInst ? s.vocalLevelDb : s.instLevelDb;

            Hold hold;
            hold.instSide = order.heldSideIsInst;
            hold.step = step;
            PublicationProbeAccess::setPublicationProbe (held, &Hold::probe, &hold);

            s.run (3);
            ASSERT_EQ (v.committedSection.load(), 0);
            setParam (v, ids::section, (float) section);
            s.run (s.blocksFor (0.3));
            ASSERT_EQ (v.committedSection.load(), section);

            s.startAndRun (v, section, 2.0);
            ASSERT_EQ (v.measuringSectionIndex(), section);
            stopMeasuring (v);

            if (order.otherSideFirst)
                processHere (s, other, otherLevel);

            std::thread audio;
            processOnThread (s, held, heldLevel, audio);

            while (! hold.reached.load())
                std::this_thread::yield();

            v.resetSectionMeasurementNoUndo (section);   // the message thread, meanwhile

            hold.released.store (true);
            audio.join();
            s.advance();

            s.run (20);

            const auto& sec = v.sections[(size_t) section];
            EXPECT_FALSE (sec.frozen.load());
            EXPECT_FLOAT_EQ (sec.gainDb.load(), 0.0f);
            EXPECT_FLOAT_EQ (sec.selfLufs.load(), -120.0f);
            EXPECT_FLOAT_EQ (sec.partnerLufs.load(), -120.0f);
            EXPECT_FALSE (v.ownSlot->ownSections[(size_t) section].done.load() && v.ownSlot->instSections[(size_t) section].done.load());
            {
                const std::lock_guard<std::mutex> lock (v.analysisMutex);
                EXPECT_TRUE (sec.selfHistory.empty());
                EXPECT_TRUE (sec.partnerHistory.empty());
            }

            // The section measures again as any section without a result does.
            s.startAndRun (v, section, 1.5);
            s.stopAndSettle (v);
            EXPECT_TRUE (sec.frozen.load());
            EXPECT_NEAR (sec.selfLufs.load() - sec.partnerLufs.load(), s.vocalLevelDb - s.instLevelDb, 0.05);
            EXPECT_NEAR (sec.gainDb.load(), s.instLevelDb - s.vocalLevelDb, 0.05);
        }
    }
}
} // namespace
