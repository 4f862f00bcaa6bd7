// A run that a reactivation at the rate it is measured at meets goes on and
// ends as it would have without it, and in an offline render a MATCH armed
// for playback measures the render from its first playing block, whichever
// track the host plays first.
//
// The host plays a song through one Inst and some Vocals block by block:
// Vocal phrases of 1.3 s with silence between, the instrumental louder
// under them and 5 dB louder from 3 s on, so that a run that lost a
// stretch, took one it should not have, or was placed off by a block reads
// another level. Each section's gain is checked against libebur128 over the
// two tracks' streams of the blocks both measured it in.

#include "PublicationProbeAccess.h"
#include "SongSupport.h"
#include "TakeOverSupport.h"

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace qvn::test;
using namespace qvn::test::song;

namespace
{
using ReactivationBreak = ProcessorTest;

/** A host playing the song through one Inst and some Vocals, one cycle of
    blocks after another, the Vocals first unless `instFirst`. After each
    cycle that both tracks played, the cycle's audio goes into the streams
    of the section each Vocal measures by then: a start made before the
    cycle measures it, a stop made before it does not. */
struct Host : SongHost<Host>
{
    Host (int numVocals, int blockSize) : SongHost (numVocals, blockSize) { playing = true; }

    /** The host deactivates the instance and activates it again. */
    void reactivate (QuorvaneProcessor& p, double newRate = song::rate)
    {
        p.releaseResources();
        p.setPlayConfigDetails (2, 2, newRate, block);
        p.prepareToPlay (newRate, block);
    }

    float levelOf (int k, double t) const
    {
        if (! playing)
            return -1000.0f;

        if (k < 0)
            return instDbAt (t);

        return silentVocals ? -1000.0f : vocalDbAt (k, t) + vocalShiftDb;
    }

    void play (QuorvaneProcessor& p, int k, std::vector<float>& into)
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        into.resize ((size_t) block);

        for (int i = 0; i < block; ++i)
        {
            const auto x = sampleOf (levelOf (k, (double) (position + i) / rate), position + i, k < 0 ? 997.0 : 1499.0);
            into[(size_t) i] = x;
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }

        p.processBlock (buffer, midi);
    }

    /** One host cycle; a track that does not play gets no block (the host
        holds it back, or is reactivating it). */
    void cycle (bool vocalsPlay = true, bool instPlays = true)
    {
        for (auto& h : s.heads)
        {
            h.playing = playing;
            h.position = position;
            h.hasPosition = positions;
        }

        std::vector<float> instBlock;
        std::vector<std::vector<float>> vocalBlocks (s.vocals.size());

        if (instFirst && instPlays)
            play (*s.inst, -1, instBlock);

        if (vocalsPlay)
            for (size_t k = 0; k < s.vocals.size(); ++k)
                play (vocal (k), (int) k, vocalBlocks[k]);

        if (betweenVocalsAndInst)
            std::exchange (betweenVocalsAndInst, {}) ();

        if (! instFirst && instPlays)
            play (*s.inst, -1, instBlock);

        if (vocalsPlay && instPlays && playing)
            for (size_t k = 0; k < s.vocals.size(); ++k)
                record (k, vocal (k).measuringSectionIndex(), vocalBlocks[k], instBlock);

        if (playing || ! positions)
            position += block;

        if (growthRounds)
            RecordListGrowth::growAllNow();
    }

    void cycles (double seconds, bool vocalsPlay = true, bool instPlays = true)
    {
        for (int b = 0; b < (int) std::ceil (seconds * rate / block); ++b)
            cycle (vocalsPlay, instPlays);
    }

    bool positions = true, instFirst = false, silentVocals = false, growthRounds = true;
    float vocalShiftDb = 0.0f;
    std::function<void()> betweenVocalsAndInst;
};

void expectKept (QuorvaneProcessor& v, int section, float gainDb)
{
    const auto& sec = v.sections[(size_t) section];
    EXPECT_TRUE (sec.frozen.load());
    EXPECT_NEAR (sec.gainDb.load(), gainDb, 0.0001f);
}

} // namespace

//==============================================================================
namespace
{
enum class Order
{
    vocalFirst,
    instFirst,
    vocalAlone,   // the Vocal is reactivated while the Inst's track plays on for 0.5 s
    instAlone,    // the Inst is reactivated while the Vocal's track plays on for 0.5 s
};

enum class End
{
    hostStops,      // the host stops after playing on; its first stopped block ends the run
    stopPressed,    // STOP later, the host playing
    stopPending,    // STOP before the reactivation, counted, no block has seen it
};

struct MidRunCase
{
    std::string name;
    bool link, positions;
    Order order;
    End end;
    int block = 480;           // the block size from the reactivation on
    double after = 1.5;        // seconds played after it
    bool twice = false;        // reactivated twice in a row
    bool moved = false;        // the section automation moved to B while the engine was down
    bool heldOpen = false;     // MATCH on locked A, held open, until the run reaches B
    bool customMode = false;   // Custom Weighted RMS, its weighting changed and MATCH pressed while the engine was down
    bool takeOverPending = false;   // the run began on B and moved on to A, B's take-over pending throughout
};

/** The case played through; without `reactivates` the tracks are held
    back as the case says, but no instance is reactivated. Gives section
    A's gain. */
void playMidRun (const MidRunCase& c, bool reactivates, float& gain)
{
    Host h (1, 480);
    h.linkToTransport (c.link);
    h.positions = c.positions;
    auto& v = h.vocal();
    h.cycles (0.1);

    if (c.customMode)
    {
        CustomWeightedRmsSettings bell;
        bell.slots[3].enabled = true;
        bell.slots[3].gainDb = 6.0;

        for (auto* p : h.s.all())
            p->applyMeasurementSettings (2, 2.0f);

        v.setCustomWeightedRmsSettingsFromUi (bell, 2.0f);
    }

    if (c.heldOpen)
    {
        v.sections[0].locked.store (true);
        v.runHeldOpen.store (true);
        h.cycles (2.0);
    }
    else if (c.takeOverPending)
    {
        // The automation moves the run on from B to A; the growth thread
        // does not get to B's stretch before the run ends.
        setParam (v, ids::section, 1.0f);
        h.cycles (0.3);
        startMeasuring (v, 1);
        h.cycles (1.0);
        PublicationProbeAccess::setTakeOverRounds (v, false);
        setParam (v, ids::section, 0.0f);
        h.cycles (1.0);
        ASSERT_EQ (v.measuringSectionIndex(), 0);
        EXPECT_TRUE (PublicationProbeAccess::takeOverPending (v, 1));
    }
    else
    {
        startMeasuring (v, 0);

        // The weighting changed and MATCH pressed while the engine was
        // down: the meters get the new weighting without being prepared.
        if (c.customMode && reactivates)
        {
            h.reactivate (*h.s.inst);
            h.reactivate (v);
        }

        h.cycles (2.0);
    }

    if (c.end == End::stopPending)
        stopMeasuring (v);

    const auto reactivate = [&]
    {
        h.block = c.block;
        const auto once = [&] (QuorvaneProcessor& p)
        {
            if (reactivates)
                h.reactivate (p);
        };

        switch (c.order)
        {
            case Order::vocalFirst:
                once (v);
                once (*h.s.inst);
                break;
            case Order::instFirst:
                once (*h.s.inst);
                once (v);
                break;
            case Order::vocalAlone:
                once (v);
                h.cycles (0.5, false, true);
                break;
            case Order::instAlone:
                once (*h.s.inst);
                h.cycles (0.5, true, false);
                break;
        }
    };

    reactivate();

    if (c.moved || c.heldOpen)
        setParam (v, ids::section, 1.0f);

    if (c.twice)
        reactivate();

    h.cycles (c.after);

    if (c.end == End::stopPressed)
        stopMeasuring (v);

    if (c.takeOverPending)
        PublicationProbeAccess::setTakeOverRounds (v, true);

    h.stopAndLand();
    EXPECT_EQ (v.measuringSectionIndex(), -1);

    if (c.customMode)
    {
        // libebur128 knows no custom weighting: the run is checked against
        // the same run without the reactivation, below.
        const auto& sec = v.sections[0];
        EXPECT_TRUE (sec.frozen.load());
        EXPECT_FALSE (sec.needsRemeasure.load());
        EXPECT_NEAR (sec.analysisSeconds.load(), h.streams[0][0].seconds(), 0.11);
        gain = sec.gainDb.load();
        return;
    }

    if (! c.heldOpen)
        expectTheRunOf (v, 0, h.streams[0][0], 0.11, false);

    if (c.moved || c.heldOpen || c.takeOverPending)
        expectTheRunOf (v, 1, h.streams[0][1], 0.11, false);

    gain = v.sections[0].gainDb.load();
}

float reactivateMidRun (const MidRunCase& c, bool reactivates = true)
{
    float gain = 0.0f;
    playMidRun (c, reactivates, gain);
    return gain;
}

// A run the host's reactivation at its rate meets, on the Vocal's side or
// the Inst's, whichever comes first, with the link to the transport off or
// on, with the host's positions or without, the blocks changing size, a
// track held back while the other plays on, a STOP no block has seen yet,
// twice in a row, the section moved while the engine was down, a run held
// open on a locked section, the take-over of the run's stretch on another
// section pending throughout: each ends with libebur128's gain over the
// blocks both tracks measured, as it would have without the reactivation.
// In Custom Weighted RMS, whose weighting changed while the engine was
// down, the run reads what the same run reads without a reactivation.
TEST_F (ReactivationBreak, ARunTheHostsReactivationMeetsEndsWithWhatItMeasured)
{
    const MidRunCase cases[] = {
        { "link off, timeline, Vocal first, STOP", false, true, Order::vocalFirst, End::stopPressed },
        { "link off, no positions, Vocal first, STOP", false, false, Order::vocalFirst, End::stopPressed },
        { "link on, timeline, Inst first, the host stops", true, true, Order::instFirst, End::hostStops },
        { "link on, no positions, Inst first, STOP", true, false, Order::instFirst, End::stopPressed },
        { "link on, the Vocal alone, the Inst plays on", true, true, Order::vocalAlone, End::hostStops },
        { "no positions, the Vocal alone, the Inst plays on", false, false, Order::vocalAlone, End::stopPressed },
        { "link on, the Inst alone, the Vocal plays on", true, true, Order::instAlone, End::hostStops },
        { "link on, then blocks of 1", true, true, Order::vocalFirst, End::hostStops, 1, 0.5 },
        { "link on, then blocks of 33, Inst first", true, true, Order::instFirst, End::hostStops, 33 },
        { "link on, then blocks of 4097", true, true, Order::vocalFirst, End::hostStops, 4097 },
        { "no positions, then blocks of 4097", false, false, Order::vocalFirst, End::stopPressed, 4097 },
        { "no positions, then blocks of 33, Inst first", false, false, Order::instFirst, End::stopPressed, 33 },
        { "STOP pending, link off, Vocal first", false, true, Order::vocalFirst, End::stopPending },
        { "STOP pending, link on, Inst first", true, true, Order::instFirst, End::stopPending },
        { "STOP pending, no positions, the Inst alone", false, false, Order::instAlone, End::stopPending },
        { "twice in a row, link on", true, true, Order::instFirst, End::hostStops, 480, 1.5, true },
        { "twice in a row, no positions, the Vocal alone", false, false, Order::vocalAlone, End::stopPressed, 480, 1.5, true },
        { "the section moved while the engine was down", true, true, Order::instFirst, End::hostStops, 480, 1.5, false, true },
        { "held open on a locked section, then moved", true, true, Order::vocalFirst, End::hostStops, 480, 1.5, false, false, true },
        { "Custom Weighted RMS, weighting changed while the engine was down", false, true, Order::instFirst, End::stopPressed, 480, 1.5, false, false, false, true },
        { "B's take-over pending throughout", true, true, Order::vocalFirst, End::hostStops, 480, 1.5, false, false, false, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto gain = reactivateMidRun (c);

        if (c.customMode)
            EXPECT_NEAR (gain, reactivateMidRun (c, false), 0.001) << "as without the reactivation";
    }
}
} // namespace

//==============================================================================
namespace
{


enum class MidRender
{
    nothing,
    undo,   // the window's undo of the MATCH step
    save,   // the host saves the Vocal's state
};

struct ArmedCase
{
    std::string name;
    int vocals = 1;
    bool instFirst = false;      // the host processes the Inst before the Vocals in each cycle
    bool silent = false;         // the Vocals play digital silence
    bool locked = false;         // the armed section is locked; the automation moves on to P a second in
    bool runBefore = false;      // a second run of the section (4 dB louder result) stopped just as MATCH was
                                 // armed; its take-over waits until a second into the render
    MidRender mid = MidRender::nothing;
};

void renderArmedMatch (const ArmedCase& c)
{
    Host h (c.vocals, 1024);
    h.linkToTransport (true);
    const auto before = earlierResults (h);
    auto& v = h.vocal();
    const auto section = sectionOf (0);
    auto runBeforeGain = 0.0f;

    if (c.runBefore)
    {
        // The run, with the Vocal 4 dB softer; the host stops, the Vocal's
        // block hands its side in, the window arms MATCH (its undo step
        // finds the Inst's side not in yet), the Inst's block hands its side
        // in; the Vocal's next block hands the run over, and the growth
        // thread does not get to it before the render.
        h.vocalShiftDb = -4.0f;
        h.playing = true;
        h.position = (std::int64_t) (40 * rate);
        v.pushUndoSnapshot();
        v.beginSectionMeasurement (section);
        h.cycles (1.5);
        h.vocalShiftDb = 0.0f;
        runBeforeGain = (float) h.streams[0][(size_t) section].gain();
        PublicationProbeAccess::setTakeOverRounds (v, false);
        h.playing = false;
        h.betweenVocalsAndInst = [&] { armMatch (v, section); };
        h.cycles (0.1);
        ASSERT_TRUE (PublicationProbeAccess::takeOverPending (v, section));
        h.streams.assign (h.s.vocals.size(), {});
    }
    else
    {
        if (c.locked)
            v.sections[(size_t) section].locked.store (true);

        for (size_t k = 0; k < h.s.vocals.size(); ++k)
            armMatch (h.vocal (k), sectionOf (k));
    }

    // The render: offline, the message thread nowhere near.
    h.offline (true);
    h.instFirst = c.instFirst;
    h.silentVocals = c.silent;
    h.position = 0;
    h.playing = true;
    h.cycles (1.0);

    if (c.runBefore)
        PublicationProbeAccess::setTakeOverRounds (v, true);

    if (c.locked)
        setParam (v, ids::section, 15.0f);

    h.cycles (0.5);
    juce::MemoryBlock saved;

    if (c.mid == MidRender::undo)
        v.undo();
    else if (c.mid == MidRender::save)
        v.getStateInformation (saved);

    h.cycles (2.5);
    h.stopAndLand();

    for (size_t k = 0; k < h.s.vocals.size(); ++k)
    {
        SCOPED_TRACE ("Vocal " + std::to_string (k + 1));
        auto& vk = h.vocal (k);
        EXPECT_EQ (vk.measuringSectionIndex(), -1);
        EXPECT_FALSE (vk.sectionStartWaitsForPlayback());
        const auto s = sectionOf (k);

        if (c.mid == MidRender::undo)
        {
            // The undo put back the state before MATCH, and ended the run.
            expectKept (vk, s, before[k]);
        }
        else if (c.silent)
        {
            // The run brings no level: the section's result before it, the
            // run before's when that one was taken over meanwhile.
            if (c.runBefore)
                EXPECT_NEAR (vk.sections[(size_t) s].gainDb.load(), runBeforeGain, 0.02);
            else
                expectKept (vk, s, before[k]);
        }
        else if (c.locked)
        {
            expectKept (vk, s, before[k]);
            expectTheRunOf (vk, 15, h.streams[k][15], 0.11, false);
        }
        else
        {
            expectTheRunOf (vk, s, h.streams[k][(size_t) s], 0.11, false);
        }
    }

    if (c.mid == MidRender::save)
    {
        // Saved while the run measured: the section as before the run.
        QuorvaneProcessor loaded;
        loaded.prepareToPlay (rate, 1024);
        loaded.setStateInformation (saved.getData(), (int) saved.getSize());
        expectKept (loaded, section, before[0]);
    }
}

// MATCH armed for playback while the host stands, then an offline render
// that the message thread does not keep pace with: each armed section gets
// libebur128's gain over the render from its first playing block, as
// ExportEndTest's song does; a run that brings only digital silence gives
// back what the section had; on a locked section the run is held open and
// measures the section the automation brings; a run before it whose
// take-over is still pending is what it falls back to; an undo in the
// middle ends the run, a save holds the result from before it. And the
// same with the host processing the Inst before the Vocals.
TEST_F (ReactivationBreak, AnOfflineRenderMeasuresTheMatchArmedForItFromItsFirstBlock)
{
    const ArmedCase cases[] = {
        { "one Vocal" },
        { "digital silence", 1, false, true },
        { "on a locked section", 1, false, false, true },
        { "the run before still to be taken over", 1, false, false, false, true },
        { "the run before still to be taken over, then silence", 1, false, true, false, true },
        { "an undo in the middle", 1, false, false, false, false, MidRender::undo },
        { "a save in the middle", 1, false, false, false, false, MidRender::save },
        { "thirty Vocals", 30 },
        { "the Inst processed first", 1, true },
        { "the Inst processed first, three Vocals", 3, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        renderArmedMatch (c);
    }
}
} // namespace

//==============================================================================
namespace
{
// The host plays the render's first block in real time and then goes
// offline (a VST3 host changes the process mode with setupProcessing,
// which reactivates every instance at the same rate) while the message
// thread, which got the start armed for playback to make, does not keep
// pace. The render is measured from the first offline block on: libebur128's
// gain over it, and MATCH no longer waits for playback.
TEST_F (ReactivationBreak, ARenderThatGoesOfflineAfterItsFirstBlockIsMeasured)
{
    Host h (1, 1024);
    h.linkToTransport (true);
    auto& v = h.vocal();
    earlierResults (h);
    const auto section = sectionOf (0);
    armMatch (v, section);
    h.position = 0;
    h.playing = true;
    h.cycle();

    for (auto* p : h.s.all())
        h.reactivate (*p);

    h.offline (true);
    h.cycles (3.0);
    h.stopAndLand();

    EXPECT_FALSE (v.sectionStartWaitsForPlayback());
    expectTheRunOf (v, section, h.streams[0][(size_t) section], 0.11, false);
}
} // namespace

//==============================================================================
namespace
{
// The host restarts its engine at 44.1 kHz and at once at 48 kHz again
// (the user tried another rate) while a run goes: the first cancels the run
// on both sides and its section gets back what it had; the second, at the
// rate the meters were last prepared at, finds nothing to cancel, and MATCH
// afterwards measures at 48 kHz as before: libebur128's gain over its run.
TEST_F (ReactivationBreak, AnotherRateCancelsAndTheRateAfterItMeasuresAnew)
{
    for (const bool instFirst : { false, true })
    {
        SCOPED_TRACE (instFirst ? "Inst first" : "Vocal first");
        Host h (1, 480);
        h.linkToTransport (true);
        auto& v = h.vocal();
        const auto before = earlierResults (h)[0];
        const auto section = sectionOf (0);
        h.playing = true;
        h.position = 0;
        v.pushUndoSnapshot();
        v.beginSectionMeasurement (section);
        h.cycles (1.5);

        for (const auto newRate : { 44100.0, song::rate })
        {
            if (instFirst)
                h.reactivate (*h.s.inst, newRate);

            h.reactivate (v, newRate);

            if (! instFirst)
                h.reactivate (*h.s.inst, newRate);
        }

        h.stopAndLand();
        EXPECT_EQ (v.measuringSectionIndex(), -1);
        expectKept (v, section, before);

        h.streams.assign (1, {});
        h.playing = true;
        h.position = 0;
        h.cycles (0.2);
        startMeasuring (v, section);
        h.cycles (2.5);
        h.stopAndLand();
        expectTheRunOf (v, section, h.streams[0][(size_t) section], 0.11, false);
    }
}

// A Vocal joins (its role set); the other Vocal's MATCH measures a moment
// while the host holds the Inst's track back, and the Inst, which has its
// measuring state for the new Vocal prepared but not yet adopted, is
// reactivated with every instance before its next block, at the same rate
// or another. The run going on goes on at the same rate (the sine's +6 dB
// over what both measured) and is cancelled at another (its section then
// has no result, as before the run); the new Vocal's MATCH afterwards is
// measured on both sides.
TEST_F (ReactivationBreak, AnInstReactivatedBeforeItAdoptsANewVocal)
{
    for (const double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        Session s (2);
        auto& first = s.vocal (0);
        auto& joining = s.vocal (1);
        setRole (joining, 0);
        s.run (5);

        setRole (joining, 2);
        ASSERT_EQ (s.inst->partnerCount.load(), 2);

        // The run begins on the Vocal's track; the host holds the Inst's
        // back for a moment, so that the Inst has not adopted the new state.
        startMeasuring (first, 0);

        for (int b = 0; b < s.blocksFor (0.2); ++b)
        {
            processBlockOf (s, first, s.vocalLevelDb);
            s.advance();
        }

        ASSERT_EQ (first.measuringSectionIndex(), 0);

        for (auto* p : s.all())
        {
            p->releaseResources();
            p->prepareToPlay (rate, s.blockSize);
        }

        s.sampleRate = rate;
        s.run (s.blocksFor (1.0));
        startMeasuring (joining, 0);
        s.run (s.blocksFor (1.5));

        for (auto& v : s.vocals)
            stopMeasuring (*v);

        for (auto& v : s.vocals)
            landTheRun (s, *v);

        const auto& joined = joining.sections[0];
        EXPECT_TRUE (joined.frozen.load());
        EXPECT_NEAR (joined.gainDb.load(), s.instLevelDb - s.vocalLevelDb, 0.01);
        EXPECT_NEAR (joined.analysisSeconds.load(), 1.5, 0.05);

        const auto& going = first.sections[0];

        if (rate == 48000.0)
        {
            EXPECT_TRUE (going.frozen.load());
            EXPECT_NEAR (going.gainDb.load(), s.instLevelDb - s.vocalLevelDb, 0.01);
            EXPECT_NEAR (going.analysisSeconds.load(), 2.5, 0.05);
        }
        else
        {
            EXPECT_FALSE (going.frozen.load());
        }
    }
}
} // namespace

//==============================================================================
namespace
{
struct EngineRestartCase
{
    std::string name;
    double away;        // seconds of the clock with no call at all
    bool resampled;     // each engine cycle then comes as two calls, 1024 and 90 samples
};

// Ardour's engine stopped and started again while playback goes on (Audio/
// MIDI Setup > Stop, then Start): no call of any kind reaches the instances
// in between, for seconds; then the blocks go on where they left off, still
// playing. At another device rate (through Lua: the window offers none with
// a session open) Ardour resamples for the session, each engine cycle
// comes as two calls of 1024 and 90 samples. The runs go on: at the host's
// stop each section gets libebur128's gain over what both tracks measured.
TEST_F (ReactivationBreak, AnEngineRestartMidRunKeepsTheRuns)
{
    const EngineRestartCase cases[] = {
        { "the same rate, four seconds without a call", 4.0, false },
        { "another device rate, resampled", 0.05, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Render r (3, 1024);
        earlierResults (r);

        for (size_t k = 0; k < r.s.vocals.size(); ++k)
            armMatch (r.vocal (k), sectionOf (k));

        r.playing = true;
        r.position = 0;
        r.cycle();

        for (auto* p : r.s.all())
            p->handleUpdateNowIfNeeded();

        r.cycles (1.5);
        std::this_thread::sleep_for (std::chrono::milliseconds ((int) (c.away * 1000)));

        for (int b = 0; b < (int) (2.5 * rate / 1114); ++b)
        {
            r.block = 1024;
            r.cycle();

            if (c.resampled)
            {
                r.block = 90;
                r.cycle();
            }
        }

        r.block = 1024;
        r.stopAndLand();

        for (size_t k = 0; k < r.s.vocals.size(); ++k)
        {
            SCOPED_TRACE ("Vocal " + std::to_string (k + 1));
            EXPECT_EQ (r.vocal (k).measuringSectionIndex(), -1);
            expectTheRunOf (r.vocal (k), sectionOf (k), r.streams[k][(size_t) sectionOf (k)], 0.005, true);
        }
    }
}
} // namespace
