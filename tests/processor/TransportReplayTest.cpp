// MATCH runs with the transport link off that the host's transport stops
// and starts again within the run: the position runs on, stands, goes back
// to where playback began or is missing while stopped, and playback goes
// on from where it stopped or from the start; and a run MATCH began while
// the host was stopped, then played. Both tracks play every block of the
// run, so libebur128 over the two streams from MATCH to STOP is the
// reference (VOCAL the Vocal's integrated loudness, INST the Inst's energy
// over the gating blocks where the Vocal passes both gates).

#include "MeasurementHarness.h"
#include "../support/PairedLoudnessReference.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace qvn::test;

namespace
{
using TransportReplay = ProcessorTest;

enum class WhileStopped
{
    runsOn,
    stands,
    backToStart,
    missing,
};

enum class Resume
{
    fromWhereItStopped,
    fromTheStart,
};

struct Stretch
{
    double seconds;
    bool playing;
};

struct ReplayCase
{
    std::string name;
    std::vector<Stretch> stretches;   // from MATCH on
    WhileStopped stopped = WhileStopped::stands;
    Resume resume = Resume::fromWhereItStopped;
    bool soundWhileStopped = false;   // live input on both tracks: the audio goes on while stopped
    int block = 480;
};

/** Phrases of 1.2 s at -20 dB with 0.8 s of silence on the Vocal, the Inst at
    -12 dB under them and -32 dB between, as a function of the song's position. */
float vocalDbAt (double t) { return std::fmod (t + 0.0437, 2.0) < 1.2 ? -20.0f : -1000.0f; }
float instDbAt (double t) { return std::fmod (t + 0.0437, 2.0) < 1.2 ? -12.0f : -32.0f; }

float sampleOf (float db, std::int64_t t, double rate)
{
    if (db <= -999.0f)
        return 0.0f;
    return juce::Decibels::decibelsToGain (db) * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * (double) t / rate);
}

struct Read
{
    float gain, vocal, inst, seconds;
    double gainRef, vocalRef, instRef, secondsRef;
};

Read play (const ReplayCase& c)
{
    const double rate = 48000.0;
    Session s (1, rate, c.block);
    for (auto* p : s.all())
    {
        p->linkMeasurementToTransport.store (false);
        p->applyMeasurementSettings (0, 3.0f);
    }

    juce::AudioBuffer<float> vb (2, c.block), ib (2, c.block);
    juce::MidiBuffer midi;
    std::int64_t song = 0;      // the song's position the host plays from
    std::int64_t live = 0;      // the live input's own clock
    std::int64_t stoppedAt = 0;
    const std::int64_t runStart = (std::int64_t) (2.0 * rate);
    bool playing = c.stretches.front().playing;
    std::vector<float> vocalStream, instStream;
    bool recording = false;

    const auto cycle = [&]
    {
        for (auto& h : s.heads)
        {
            h.playing = playing;
            h.hasPosition = playing || c.stopped != WhileStopped::missing;
            h.position = playing || c.stopped == WhileStopped::runsOn ? song
                         : c.stopped == WhileStopped::stands           ? stoppedAt
                                                                       : runStart;
        }
        for (int i = 0; i < c.block; ++i)
        {
            const bool sounds = playing || c.soundWhileStopped;
            const auto at = playing ? song + i : live + i;
            const auto t = (double) at / rate;
            const auto v = sounds ? sampleOf (vocalDbAt (t), at, rate) : 0.0f;
            const auto k = sounds ? sampleOf (instDbAt (t), at, rate) : 0.0f;
            vb.setSample (0, i, v);
            vb.setSample (1, i, v);
            ib.setSample (0, i, k);
            ib.setSample (1, i, k);
            if (recording)
            {
                vocalStream.push_back (v);
                instStream.push_back (k);
            }
        }
        s.vocal().processBlock (vb, midi);
        s.inst->processBlock (ib, midi);
        if (playing || c.stopped == WhileStopped::runsOn)
            song += c.block;
        live += c.block;
        RecordListGrowth::growAllNow();
    };

    // The host plays from the run's start for a moment before MATCH
    // (or stands there, for a run begun stopped).
    song = runStart - (std::int64_t) (0.5 * rate);
    if (! playing)
        song = runStart;
    stoppedAt = song;
    for (int b = 0; b < (int) (0.5 * rate) / c.block; ++b)
        cycle();

    startMeasuring (s.vocal(), 0);
    recording = true;
    for (size_t k = 0; k < c.stretches.size(); ++k)
    {
        const auto& st = c.stretches[k];
        if (st.playing && ! playing)
        {
            // Playback again: from where it stopped, or from the start.
            song = c.resume == Resume::fromTheStart ? runStart : stoppedAt;
        }
        else if (! st.playing && playing)
        {
            stoppedAt = song;
        }
        playing = st.playing;
        for (int b = 0; b < (int) std::llround (st.seconds * rate / c.block); ++b)
            cycle();
    }
    stopMeasuring (s.vocal());
    recording = false;
    for (int b = 0; b < 5; ++b)
        cycle();
    for (auto* p : s.all())
        p->handleUpdateNowIfNeeded();

    const auto [vocalRef, instRef] = pairedLoudnessOf (vocalStream, instStream, rate);
    const auto& sec = s.vocal().sections[0];
    return { sec.gainDb.load(), sec.selfLufs.load(), sec.partnerLufs.load(), sec.analysisSeconds.load(), instRef - vocalRef, vocalRef, instRef,
             (double) vocalStream.size() / rate };
}

std::string stoppedName (WhileStopped w)
{
    return w == WhileStopped::runsOn ? "position runs on" : w == WhileStopped::stands ? "position stands" : w == WhileStopped::backToStart ? "position back at the start" : "no position";
}

TEST_F (TransportReplay, StopAndPlayAgainWithinOneRunReadsLibebur128sGain)
{
    std::vector<ReplayCase> cases;
    for (const auto stopped : { WhileStopped::runsOn, WhileStopped::stands, WhileStopped::backToStart, WhileStopped::missing })
        for (const auto resume : { Resume::fromWhereItStopped, Resume::fromTheStart })
            for (const bool sound : { false, true })
                for (const int block : { 480, 4097 })
                {
                    ReplayCase c;
                    c.name = "play 4.3 s, stop 1.5 s (" + stoppedName (stopped) + (sound ? ", live input sounds" : ", silent") + "), play again "
                             + (resume == Resume::fromTheStart ? "from the start" : "from where it stopped") + " 4.1 s, " + std::to_string (block);
                    c.stretches = { { 4.3, true }, { 1.5, false }, { 4.1, true } };
                    c.stopped = stopped;
                    c.resume = resume;
                    c.soundWhileStopped = sound;
                    c.block = block;
                    cases.push_back (c);
                }

    for (const auto stopped : { WhileStopped::stands, WhileStopped::missing, WhileStopped::runsOn })
    {
        ReplayCase c;
        c.name = std::string ("MATCH while stopped (") + stoppedName (stopped) + ", live input sounds), 2.2 s, then played 6.1 s";
        c.stretches = { { 2.2, false }, { 6.1, true } };
        c.stopped = stopped;
        c.soundWhileStopped = true;
        cases.push_back (c);
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = play (c);
        std::printf ("[ replay ] %-118s gain %+7.3f (ref %+7.3f, off %+6.3f)  VOCAL %7.2f (ref %7.2f)  INST %7.2f (ref %7.2f)  length %5.2f (ref %5.2f)\n",
                     c.name.c_str(), r.gain, r.gainRef, r.gain - r.gainRef, r.vocal, r.vocalRef, r.inst, r.instRef, r.seconds, r.secondsRef);
        // The meter's K-weighting high-pass has unity gain in the pass band:
        // its levels read 20 log10 (a0) under libebur128's.
        const auto k = std::tan (119.8061151453059 / 48000.0);
        const auto highPass = 20.0 * std::log10 (k / 0.5003270373238773 + 1.0 + k * k);
        EXPECT_NEAR (r.gain, r.gainRef, 0.05);
        EXPECT_NEAR (r.vocal, r.vocalRef - highPass, 0.05) << "VOCAL over what both measured";
        EXPECT_NEAR (r.inst, r.instRef - highPass, 0.05) << "INST over what both measured";
        EXPECT_NEAR (r.seconds, r.secondsRef, 0.15) << "the length is what both measured";
    }
}
} // namespace
