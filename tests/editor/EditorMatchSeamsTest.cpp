// MATCH and the resets at the seams of a section change and of a STOP, through
// the Vocal window's real buttons and section rows, with the host's transport
// moved by a play head the test drives. Levels come from libebur128 on the
// sines fed; the gain is worked out by hand from them.

#include "VocalActionsSupport.h"

namespace
{
/** A play head the test moves: stopped or playing, always with a position. */
struct SeamPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setTimeInSamples (position);
        return info;
    }

    bool playing = false;
    std::int64_t position = 0;
};

/** An Inst and a Vocal fed 10 ms blocks of 997 Hz sines on the test's thread,
    the window open on the Vocal. */
class EditorMatchSeams : public EditorVocalActions
{
protected:
    QuorvaneEditor& openSession (bool linkToTransport)
    {
        auto& e = openVocal();
        for (auto* p : { inst, vocal })
        {
            p->setPlayHead (&head);
            p->linkMeasurementToTransport = linkToTransport;
        }
        return e;
    }

    /** Blocks at the current levels; the window ticks every 50 ms and the
        processors' asynchronous updates run as the message loop would. */
    void feed (int blocks)
    {
        juce::AudioBuffer<float> buffer (2, 480);
        juce::MidiBuffer midi;

        for (int b = 0; b < blocks; ++b)
        {
            fillSine (buffer, juce::Decibels::decibelsToGain (vocalDb), vocalPhase);
            const auto in = buffer.getRMSLevel (0, 0, 480);
            vocal->processBlock (buffer, midi);
            lastVocalGainDb = juce::Decibels::gainToDecibels (buffer.getRMSLevel (0, 0, 480) / in);
            fillSine (buffer, juce::Decibels::decibelsToGain (instDb), instPhase);
            inst->processBlock (buffer, midi);

            if (head.playing)
                head.position += 480;

            vocal->handleUpdateNowIfNeeded();
            inst->handleUpdateNowIfNeeded();

            if (++blockCount % 5 == 0)
                for (auto& e : editors)
                    e->timerCallback();
        }
    }

    static int blocksFor (double seconds) { return (int) std::lround (seconds * 100.0); }

    SeamPlayHead head;
    float vocalDb = -40.0f, instDb = -10.0f;
    double vocalPhase = 0.0, instPhase = 0.0;
    float lastVocalGainDb = 0.0f;
    int blockCount = 0;
};

enum class Change { hostWhileStopped, rowClick };

struct MatchCase
{
    const char* name;
    Change change;
    bool playing;   // host transport when the section changes and MATCH is pressed
    int matchAfterMs;
};

// Section C is chosen while the run switch still sits on A, and MATCH comes
// after the given time: the run must measure C (or follow the section to C),
// never drop the press.
const MatchCase matchCases[] = {
    { "host moves the section while stopped, MATCH after 50 ms", Change::hostWhileStopped, false, 50 },
    { "host moves the section while stopped, MATCH after 130 ms", Change::hostWhileStopped, false, 130 },
    { "host moves the section while stopped, MATCH after 1 s", Change::hostWhileStopped, false, 1000 },
    { "row click while stopped, MATCH at once", Change::rowClick, false, 0 },
    { "row click while stopped, MATCH after 50 ms", Change::rowClick, false, 50 },
    { "row click while stopped, MATCH after 130 ms", Change::rowClick, false, 130 },
    { "row click while stopped, MATCH after 300 ms", Change::rowClick, false, 300 },
    { "row click while playing, MATCH at once", Change::rowClick, true, 0 },
    { "row click while playing, MATCH after 50 ms", Change::rowClick, true, 50 },
    { "row click while playing, MATCH after 130 ms", Change::rowClick, true, 130 },
    { "row click while playing, MATCH after 300 ms", Change::rowClick, true, 300 },
};

TEST_F (EditorMatchSeams, MatchMeasuresTheSectionItWasPressedOnWhileTheRunSwitchWaits)
{
    constexpr int C = 2;
    constexpr float offsetC = 1.5f;
    const double vocalRef = referenceLufs ({ { -26.0f, 3.0 } });
    const double instRef = referenceLufs ({ { -20.0f, 3.0 } });

    for (const bool link : { false, true })
    {
        for (const auto& c : matchCases)
        {
            SCOPED_TRACE (juce::String (c.name) + (link ? ", transport link on" : ", transport link off"));
            editors.clear();
            processors.clear();
            head = {};
            vocalDb = -40.0f;
            instDb = -10.0f;

            auto& e = openSession (link);
            setParameter (*vocal, QuorvaneProcessor::offsetParameterId (C), offsetC);
            head.playing = c.playing;
            feed (blocksFor (0.5));
            ASSERT_EQ (vocal->committedSection.load(), 0);

            if (c.change == Change::rowClick)
                click (e.sectionRows[(size_t) C]);
            else
                setParameter (*vocal, ids::section, (float) C);

            feed (c.matchAfterMs / 10);

            // From the press on both tracks play the levels the result must
            // show; everything before it is louder or quieter.
            click (e.matchButton);
            vocalDb = -26.0f;
            instDb = -20.0f;

            if (! c.playing)
            {
                feed (blocksFor (0.5));
                head.playing = true;
            }

            feed (blocksFor (3.0));
            if (vocal->measuringSectionIndex() != C)
            {
                ADD_FAILURE() << "the press was dropped: measuring " << vocal->measuringSectionIndex();
                continue;
            }
            EXPECT_NE (e.matchButton.getButtonText(), "MATCH TO INST");

            click (e.matchButton);
            feed (10);

            const auto& sec = vocal->sections[(size_t) C];
            EXPECT_TRUE (sec.frozen.load());
            EXPECT_NEAR (sec.selfLufs.load(), vocalRef, 0.1);
            EXPECT_NEAR (sec.partnerLufs.load(), instRef, 0.1);
            EXPECT_NEAR (sec.gainDb.load(), offsetC + instRef - vocalRef, 0.1);
            EXPECT_NEAR (lastVocalGainDb, offsetC + instRef - vocalRef, 0.1) << "the gain reaches the output";
            EXPECT_FALSE (vocal->sections[0].frozen.load()) << "no result on the section left";
        }
    }
}

// STOP and then a reset of the stopped section, or of all sections, with no
// audio block between the two (the host holds the engine back): the reset
// wins, and only the Offset Gain (0 dB after a reset) reaches the output.
// With a block between, the result has landed and the reset clears it.
TEST_F (EditorMatchSeams, ResetAfterStopDropsTheResultOnTheWay)
{
    enum class Reset { section, all };

    struct ResetCase
    {
        const char* name;
        Reset reset;
        int blocksBetween;
    };

    const ResetCase cases[] = {
        { "STOP + section reset in one turn", Reset::section, 0 },
        { "STOP + reset of all sections in one turn", Reset::all, 0 },
        { "STOP, blocks, section reset", Reset::section, 5 },
        { "STOP, blocks, reset of all sections", Reset::all, 5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        editors.clear();
        processors.clear();
        head = {};
        head.playing = true;
        vocalDb = -26.0f;
        instDb = -20.0f;

        auto& e = openSession (false);
        feed (5);
        click (e.matchButton);
        feed (blocksFor (2.0));
        ASSERT_EQ (vocal->measuringSectionIndex(), 0);

        click (e.matchButton);
        feed (c.blocksBetween);
        ASSERT_EQ (vocal->sections[0].frozen.load(), c.blocksBetween > 0) << "the result has landed before the reset";
        click (c.reset == Reset::section ? static_cast<juce::Component&> (e.rowResetButtons[0])
                                         : static_cast<juce::Component&> (e.allResetButton));
        feed (10);
        e.timerCallback();

        const auto& a = vocal->sections[0];
        EXPECT_FALSE (a.frozen.load());
        EXPECT_FLOAT_EQ (a.selfLufs.load(), -120.0f);
        EXPECT_FLOAT_EQ (a.partnerLufs.load(), -120.0f);
        EXPECT_FLOAT_EQ (a.gainDb.load(), 0.0f);
        EXPECT_NEAR (lastVocalGainDb, 0.0f, 0.01) << "only the Offset Gain is applied";
        EXPECT_EQ (e.matchButton.getButtonText(), "MATCH TO INST");
        {
            const std::lock_guard<std::mutex> lock (vocal->analysisMutex);
            EXPECT_TRUE (a.selfHistory.empty());
            EXPECT_TRUE (a.partnerHistory.empty());
        }
        EXPECT_FALSE (vocal->ownSlot->ownSections[0].done.load());
    }
}
} // namespace
