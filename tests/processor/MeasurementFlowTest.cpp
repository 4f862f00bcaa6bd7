/*
 * Tests the section measurement flow between Vocal and Inst instances run together by a Session. A
 * Vocal's MATCH starts a run with two sides on its shared slot: ownSlot->ownSections measures the
 * Vocal and instSections measures the Inst. A stop publishes a frozen section whose gain is the
 * Inst level plus the section's offset minus the Vocal level. Each test drives Session::run block
 * by block while it changes the section parameter, the transport, locks or link flags. It then
 * checks which section is measuring and which have results. Results may be read only after
 * stopAndSettle, because publishing happens in later blocks.
 */
#include "MeasurementHarness.h"

using namespace qvn::test;

namespace
{
using FlowTest = ProcessorTest;

// The section index goes through the same float parameter as host automation, so every call here
// counts as a host change unless the editor request fields are also set.
void setSection (QuorvaneProcessor& p, int section) { setParam (p, ids::section, (float) section); }

// Only the Vocal's published frozen flag counts as a result; the slot's done and measuring flags
// are checked separately where needed.
bool hasResult (QuorvaneProcessor& v, int section) { return v.sections[(size_t) section].frozen.load(); }

/** Puts the Vocal on a section, lets the change take hold, then MATCH there
    and the given stretch of audio. */
void startOnSection (Session& s, QuorvaneProcessor& v, int section, double seconds)
{
    // The change has to take hold before MATCH: a start on a section other than the current one is
    // cancelled, as StartOfASectionOffTheRunIsCancelled shows.
    setSection (v, section);
    s.run (2);
    s.startAndRun (v, section, seconds);
}
} // namespace

TEST_F (FlowTest, VocalGetsInstPlusOffsetMinusVocal)
{
    // The same result is expected whether the Inst and the Vocal process on one thread or each on
    // its own thread, where the shared slot is written from both.
    for (const bool threaded : { false, true })
    {
        SCOPED_TRACE (threaded ? "one thread per instance" : "one thread");
        Session s (1);
        auto& v = s.vocal();
        // offset_C is the offset of section index 2, the one measured here.
        setParam (v, "offset_C", -2.0f);
        setSection (v, 2);
        s.run (2);

        startMeasuring (v, 2);

        if (threaded)
            s.runThreaded (s.blocksFor (4.0));
        else
            s.run (s.blocksFor (4.0));

        // Before the stop, both sides are still running and each has counted its own 4 s of audio,
        // within about one block.
        EXPECT_TRUE (v.ownSlot->ownSections[2].measuring.load());
        EXPECT_TRUE (v.ownSlot->instSections[2].measuring.load());
        EXPECT_NEAR (v.ownSlot->ownSections[2].elapsedSeconds.load(), 4.0f, 0.02f);
        EXPECT_NEAR (v.ownSlot->instSections[2].elapsedSeconds.load(), 4.0f, 0.02f);

        s.stopAndSettle (v);

        auto& sec = v.sections[2];
        ASSERT_TRUE (sec.frozen.load());
        // Worked number: the Inst reads 6 dB above the Vocal, and the -2 dB offset gives the 4 dB
        // gain checked next.
        EXPECT_NEAR (sec.partnerLufs.load() - sec.selfLufs.load(), 6.0f, 0.01f);
        EXPECT_NEAR (sec.gainDb.load(), 4.0f, 0.01f);
        EXPECT_NEAR (sec.seconds.load(), 4.0f, 0.02f);
        // Both histories must have the same length, so the editor's series line up entry for
        // entry.
        EXPECT_EQ (sec.selfHistory.size(), sec.partnerHistory.size());
        EXPECT_FALSE (v.ownSlot->ownSections[2].measuring.load());
        // A published result bumps the section's history revision from zero.
        EXPECT_GT (v.historyRevision[2].load(), 0u);

        const auto snap = v.getLearnHistorySnapshot (2);
        EXPECT_TRUE (snap.valid);
        EXPECT_TRUE (snap.finalised);
        EXPECT_EQ (snap.selfSeries.size(), sec.selfHistory.size());
        EXPECT_NEAR (snap.partnerSeries.back() - snap.selfSeries.back(), 6.0f, 0.01f);
    }
}

TEST_F (FlowTest, SeveralVocalsMeasureAgainstOneInst)
{
    Session s (3);
    setSection (s.vocal (2), 5);
    s.run (2);
    startMeasuring (s.vocal (0), 0);
    s.startAndRun (s.vocal (2), 5, 1.5);
    // The Inst drops 3 dB, so Vocal 2's later blocks match at +3 instead of +6.
    s.instLevelDb = -23.0f; // the Inst changes level while Vocal 2 runs on
    stopMeasuring (s.vocal (0));
    s.run (s.blocksFor (1.5));
    s.stopAndSettle (s.vocal (2));

    // Vocal 0 stopped before the level change, so its result is the plain 6 dB.
    ASSERT_TRUE (hasResult (s.vocal (0), 0));
    EXPECT_NEAR (s.vocal (0).sections[0].gainDb.load(), 6.0f, 0.01f);
    ASSERT_TRUE (hasResult (s.vocal (2), 5));
    // Half the blocks at +6, half at +3: energy mean of the two.
    const auto expected = 10.0f * std::log10 (0.5f * (std::pow (10.0f, 0.6f) + std::pow (10.0f, 0.3f)));
    // Worked number: 10^0.6 ≈ 3.98 and 10^0.3 ≈ 2.00 average to 2.99, which is 4.76 dB, not the
    // 4.5 dB plain mean of +6 and +3.
    EXPECT_NEAR (s.vocal (2).sections[5].gainDb.load(), expected, 0.15f);
    // Vocal 1 never started a run, so it has no result even though its Inst side is the same.
    EXPECT_FALSE (hasResult (s.vocal (1), 0));
}

TEST_F (FlowTest, RunFollowsTheCurrentSectionAfterItHolds)
{
    Session s (1);
    auto& v = s.vocal();
    startOnSection (s, v, 0, 1.0);

    // A change shorter than 120 ms does not move the run.
    setSection (v, 1);
    // A 50 ms stay on section 1 and a return to 0 leave the run on 0 with no result yet.
    s.run (s.blocksFor (0.05));
    setSection (v, 0);
    s.run (s.blocksFor (0.2));
    EXPECT_TRUE (v.ownSlot->ownSections[0].measuring.load());
    EXPECT_FALSE (hasResult (v, 0));

    setSection (v, 1);
    // At 110 ms the change has not yet held long enough.
    s.run (s.blocksFor (0.11));
    EXPECT_TRUE (v.ownSlot->ownSections[0].measuring.load());
    // The extra 20 ms plus two blocks crosses 120 ms: section 0 is published and the run moves to
    // section 1.
    s.run (s.blocksFor (0.02) + 2);
    EXPECT_TRUE (hasResult (v, 0));
    EXPECT_TRUE (v.ownSlot->ownSections[1].measuring.load());
    EXPECT_EQ (v.measuringSectionIndex(), 1);

    s.run (s.blocksFor (1.0));
    s.stopAndSettle (v);
    EXPECT_TRUE (hasResult (v, 1));
    EXPECT_NEAR (v.sections[0].gainDb.load(), 6.0f, 0.01f);
    EXPECT_NEAR (v.sections[1].gainDb.load(), 6.0f, 0.01f);
    // -1 means no section is measuring once the run has stopped.
    EXPECT_EQ (v.measuringSectionIndex(), -1);
}

TEST_F (FlowTest, LockedSectionHoldsTheRunOpenUntilAnUnlockedOne)
{
    Session s (1);
    auto& v = s.vocal();
    v.sections[1].locked = true;
    startOnSection (s, v, 0, 1.0);

    // Moving onto a locked section ends section 0's run without starting one on 1; the run is held
    // open, so the registry still reports a measurement.
    setSection (v, 1);
    s.run (s.blocksFor (0.3));
    EXPECT_TRUE (hasResult (v, 0));
    EXPECT_TRUE (v.runHeldOpen.load());
    EXPECT_EQ (v.measuringSectionIndex(), -1);
    EXPECT_TRUE (LinkRegistry::get().anyMeasurementActive());

    // The next unlocked section takes the held run up again, and the locked one never gets a
    // result.
    setSection (v, 2);
    s.run (s.blocksFor (0.3));
    EXPECT_FALSE (v.runHeldOpen.load());
    EXPECT_EQ (v.measuringSectionIndex(), 2);
    s.run (s.blocksFor (1.0));
    s.stopAndSettle (v);
    EXPECT_TRUE (hasResult (v, 2));
    EXPECT_FALSE (hasResult (v, 1));
}

TEST_F (FlowTest, StoppedTransportOnlyMovesTheRunOnEditorRequests)
{
    Session s (1);
    auto& v = s.vocal();
    startOnSection (s, v, 0, 1.0);

    s.setPlaying (false);
    // Host automation while the transport is stopped does not move the run.
    setSection (v, 3); // host automation while stopped
    s.run (s.blocksFor (0.5));
    EXPECT_EQ (v.measuringSectionIndex(), 0);

    s.setPlaying (true);
    s.run (1);
    // The pending host change is applied in the first block of playback, and section 0 is finished
    // by it.
    EXPECT_EQ (v.measuringSectionIndex(), 3); // moves in the first block of playback
    EXPECT_TRUE (hasResult (v, 0) || v.ownSlot->ownSections[0].done.load());

    // While stopped, a section chosen in the editor moves the run after 120 ms.
    s.setPlaying (false);
    // An editor request needs the echo, the requested index and a new serial; the serial increment
    // is what marks it as new.
    v.editorSectionEcho = 5;
    v.uiSectionRequest = 5;
    v.uiSectionRequestSerial.fetch_add (1);
    setSection (v, 5);
    s.run (s.blocksFor (0.05));
    EXPECT_EQ (v.measuringSectionIndex(), 3);
    // 50 ms plus 100 ms passes the 120 ms hold, so the run moves while still stopped.
    s.run (s.blocksFor (0.1));
    EXPECT_EQ (v.measuringSectionIndex(), 5);
}

TEST_F (FlowTest, TransportLinkArmsStartsAndEndsWithPlayback)
{
    Session s (1);
    auto& v = s.vocal();
    auto& inst = *s.inst;

    // Every instance links to the transport, the Inst included.
    for (auto* p : s.all())
        p->linkMeasurementToTransport = true;

    s.setPlaying (false);
    setSection (v, 4);
    s.run (3);

    // Armed while stopped: nothing runs until playback starts.
    v.deferredSectionIndex = 4;
    v.armedSectionStart = true;
    inst.armedInstStart = true;
    s.run (5);
    EXPECT_EQ (v.measuringSectionIndex(), -1);

    s.setPlaying (true);
    s.run (1);
    // The first playing block only marks the start as deferred; handleUpdateNowIfNeeded runs the
    // pending async update at once, which performs the actual starts.
    EXPECT_TRUE (v.deferredSectionStart.load());
    v.handleUpdateNowIfNeeded();
    inst.handleUpdateNowIfNeeded();
    EXPECT_EQ (v.measuringSectionIndex(), 4);
    EXPECT_TRUE (inst.instMeasuring.load());

    s.run (s.blocksFor (2.0));
    // With the link on, stopping playback ends both runs and publishes both results within a few
    // blocks.
    s.setPlaying (false);
    s.run (3);
    EXPECT_TRUE (hasResult (v, 4));
    EXPECT_NEAR (v.sections[4].gainDb.load(), 6.0f, 0.01f);
    EXPECT_FALSE (inst.instMeasuring.load());
    EXPECT_TRUE (inst.instFrozen.load());
    // Equal counters mean the Inst stop was finalised.
    EXPECT_EQ (inst.instFinalizedStop.load(), inst.instStopCounter.load());
}

TEST_F (FlowTest, WithoutTransportLinkStoppingPlaybackKeepsMeasuring)
{
    Session s (1);
    auto& v = s.vocal();
    startOnSection (s, v, 4, 1.0);
    // Without the link, stopping playback leaves the run going and publishes nothing.
    s.setPlaying (false);
    s.run (s.blocksFor (0.5));
    EXPECT_EQ (v.measuringSectionIndex(), 4);
    EXPECT_FALSE (hasResult (v, 4));
}

TEST_F (FlowTest, CancelDiscardsBothSidesWhereStopPublishes)
{
    Session s (1);
    auto& v = s.vocal();
    s.run (2);
    s.startAndRun (v, 0, 1.0);
    // A settings-change cancel goes through the registry and reaches every linked run.
    LinkRegistry::get().cancelMeasurementsForSettingsChange();
    s.run (3);

    EXPECT_FALSE (hasResult (v, 0));
    // Both sides are cleared, held records included, so nothing stale is published by a later
    // stop.
    for (auto* side : { &v.ownSlot->ownSections[0], &v.ownSlot->instSections[0] })
    {
        EXPECT_FALSE (side->measuring.load());
        EXPECT_FALSE (side->done.load());
        EXPECT_FALSE (side->record.held());
    }

    // The next run is unaffected.
    s.startAndRun (v, 0, 1.0);
    s.stopAndSettle (v);
    EXPECT_TRUE (hasResult (v, 0));
}

// STOP or a reset followed by MATCH on the same section before the audio
// threads run a block: the new run must start and give the only result.
TEST_F (FlowTest, RestartOfTheSameSectionWithinOneBlockMeasuresTheNewRun)
{
    struct Case { const char* name; bool cancel; };
    for (const auto& c : { Case { "stop, then MATCH", false }, Case { "reset, then MATCH", true } })
    {
        SCOPED_TRACE (c.name);
        Session s (1);
        auto& v = s.vocal();
        s.run (2);
        s.startAndRun (v, 0, 2.0);

        // Either way the old run ends before any audio block sees it.
        if (c.cancel)
            v.resetSectionMeasurementNoUndo (0);
        else
            stopMeasuring (v);

        s.startAndRun (v, 0, 1.0);

        EXPECT_TRUE (v.ownSlot->ownSections[0].measuring.load());
        EXPECT_TRUE (v.ownSlot->instSections[0].measuring.load());
        EXPECT_FALSE (hasResult (v, 0));

        s.stopAndSettle (v);

        ASSERT_TRUE (hasResult (v, 0));
        // A length of 1 s, not 3 s, shows the result comes from the new run alone.
        EXPECT_NEAR (v.sections[0].seconds.load(), 1.0f, 0.02f);
        EXPECT_NEAR (v.sections[0].gainDb.load(), 6.0f, 0.01f);
    }
}

TEST_F (FlowTest, ResettingAMeasuredSectionLeavesNoResult)
{
    Session s (1);
    auto& v = s.vocal();
    // An offset and a bypass are set beforehand to show what a reset clears.
    setParam (v, "offset_A", 3.0f);
    v.sections[0].bypass = true;
    s.run (2);
    s.startAndRun (v, 0, 1.0);
    v.resetSectionMeasurementNoUndo (0);
    s.run (5);

    EXPECT_FALSE (hasResult (v, 0));
    EXPECT_FALSE (v.ownSlot->ownSections[0].done.load());
    EXPECT_FALSE (v.ownSlot->instSections[0].done.load());
    EXPECT_FALSE (v.ownSlot->ownSections[0].measuring.load());
    EXPECT_FALSE (v.ownSlot->instSections[0].measuring.load());
    // A reset clears the offset in both the live getter and the stored value but keeps the bypass.
    EXPECT_EQ (v.getSectionOffset (0), 0.0f);
    EXPECT_EQ (v.storedOffsets[0].load(), 0.0f);
    EXPECT_TRUE (v.sections[0].bypass.load());
}

// Prepared again at the rate it runs at, either side, the run goes on and
// its result spans both seconds; at another rate the meters are prepared
// again and the run is cancelled on both sides.
TEST_F (FlowTest, PrepareToPlayDuringAMeasurementKeepsItOnlyAtTheSameRate)
{
    for (const double rate : { 48000.0, 44100.0 })
    {
        for (const bool preparingInst : { false, true })
        {
            SCOPED_TRACE (juce::String (preparingInst ? "Inst prepared again at " : "Vocal prepared again at ") + juce::String (rate));
            Session s (1);
            auto& v = s.vocal();
            s.run (2);
            s.startAndRun (v, 0, 1.0);

            (preparingInst ? *s.inst : v).prepareToPlay (rate, 1024);
            s.run (s.blocksFor (1.0));
            stopMeasuring (v);
            s.run (5);

            // The session runs at 48 kHz, so only that pass may keep a result.
            EXPECT_EQ (hasResult (v, 0), rate == s.sampleRate);
            EXPECT_FALSE (v.ownSlot->ownSections[0].measuring.load());
            EXPECT_FALSE (v.ownSlot->instSections[0].measuring.load());
            // The Inst side is never left done, whether it was consumed by the result or
            // cancelled.
            EXPECT_FALSE (v.ownSlot->instSections[0].done.load());

            if (rate == s.sampleRate)
            {
                EXPECT_NEAR (v.sections[0].gainDb.load(), s.instLevelDb - s.vocalLevelDb, 0.01);
                // 2 s is the 1 s before the prepare plus the 1 s after it.
                EXPECT_NEAR (v.sections[0].analysisSeconds.load(), 2.0, 0.02);
            }
        }
    }
}

TEST_F (FlowTest, StartOfASectionOffTheRunIsCancelled)
{
    Session s (1);
    auto& v = s.vocal();
    setSection (v, 0);
    s.run (3);
    // Section 7 is not the current section 0, so the start is cancelled and the Inst side never
    // opens.
    startMeasuring (v, 7);
    s.run (3);
    EXPECT_EQ (v.measuringSectionIndex(), -1);
    EXPECT_FALSE (v.ownSlot->instSections[7].measuring.load());
    s.stopAndSettle (v);
    EXPECT_FALSE (hasResult (v, 7));
}

TEST_F (FlowTest, ANewPartnerJoinsAStartMadeAfterItsLink)
{
    Session s (1);
    s.run (2);

    // A Vocal starts measuring after it is linked but before the Inst's audio
    // thread has seen the new partner list: the Inst's side for it joins
    // that run in its first block, and measures it with the Vocal.
    auto late = std::make_unique<QuorvaneProcessor>();
    late->prepareToPlay (48000.0, 480);
    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    setRole (*late, 2);
    // The Vocal is linked and started before the Session runs it, so the Inst has not yet seen it
    // as a partner.
    startMeasuring (*late, 0);
    s.vocals.push_back (std::move (late));
    auto& v = *s.vocals.back();

    s.run (s.blocksFor (1.0));
    EXPECT_TRUE (v.ownSlot->ownSections[0].measuring.load());
    EXPECT_TRUE (v.ownSlot->instSections[0].measuring.load());
    s.stopAndSettle (v);
    EXPECT_TRUE (hasResult (v, 0));
    // A full second shows the Inst side joined in the very first block.
    EXPECT_NEAR (v.sections[0].analysisSeconds.load(), 1.0f, 0.02f);
}

TEST_F (FlowTest, InstMeasurementGivesLevelAndMatchGain)
{
    Session s (1);
    auto& inst = *s.inst;
    setParam (inst, ids::targetLufs, -14.0f);
    s.run (2);
    // The window's start: set the flag, then bump the start counter the audio thread watches.
    inst.instMeasuring = true;
    inst.instStartCounter.fetch_add (1);
    s.run (s.blocksFor (3.0));
    EXPECT_NEAR (inst.instAnalysisSeconds.load(), 3.0f, 0.02f);
    EXPECT_GT (inst.instLiveMomentary.load(), -30.0f);
    inst.instMeasuring = false;
    // A stop is a cleared flag plus a counter bump; the next block finalises it.
    inst.instStopCounter.fetch_add (1);
    s.run (1);

    ASSERT_TRUE (inst.instFrozen.load());
    const auto level = inst.instMeasuredLufs.load();
    // Worked number: a measured -20 LUFS against the -14 target gives +6 dB.
    EXPECT_NEAR (inst.instMatchGain.load(), -14.0f - level, 1.0e-4f);
    const auto snap = inst.getInstLearnHistorySnapshot();
    EXPECT_TRUE (snap.valid);
    // An Inst run has no partner series, but one gate entry per self entry.
    EXPECT_TRUE (snap.partnerSeries.empty());
    EXPECT_EQ (snap.belowGate.size(), snap.selfSeries.size());

    // A second call for the same stop changes nothing.
    const auto revision = inst.historyRevision[16].load();
    inst.finalizeInst();
    EXPECT_EQ (inst.historyRevision[16].load(), revision);
}
