// MATCH pressed between the Vocal's and the Inst's block of one host cycle.
// A host plays each track's block in turn in every cycle (or on threads of
// their own), and the message thread's press may land between the two: the
// track whose block came first hears the press one block later than the
// other. That lead lies within the host cycle; it is no late start, and the
// run must give what libebur128 gives over the samples both tracks measured.
// Sung phrases with pauses (digital silence on the Vocal, a quiet bed on the
// Inst) make the gates and the pairing of the two sides' blocks count: sides
// paired a frame apart read up to 0.2 dB off. Real processors, MATCH and STOP
// through the window's button, each track on its own play head, with and
// without a timeline, in each measurement mode.

#include "RunAlignmentBreakSupport.h"

namespace
{
/** `sung` seconds of a phrase at `loud`, then `pause` seconds at `quiet`,
    from the press on. */
Level phrases (double sung, double pause, float loud, float quiet)
{
    return [=] (double t) { return std::fmod (t, sung + pause) < sung ? loud : quiet; };
}

/** The signals of one row: the Vocal sings phrases, the Inst plays loud
    under them and quietly in the pauses. */
struct Song
{
    const char* name;
    double sung, pause;
    float vocal, instLoud, instQuiet;
    double seconds;
};

const Song longPhrases { "phrases 1.2 s / 0.8 s", 1.2, 0.8, -20.0f, -12.0f, -32.0f, 8.0 };
const Song shortPhrases { "phrases 0.5 s / 0.5 s", 0.5, 0.5, -18.0f, -8.0f, -40.0f, 6.0 };

struct Host
{
    double rate;
    int vocalBlock, instBlock;
    const Song* song;
};

const char* const modeNames[] = { "LUFS", "K-weighted RMS", "Custom Weighted RMS" };
const char* const clockNames[] = { "on the timeline", "no position", "link off, host stopped" };

class RunPressSeam : public RunAlignmentBreak
{
protected:
    /** How far the meter reads under libebur128 on the same audio: its
        K-weighting high-pass has its numerator divided by a0 too (unity gain
        in the pass band), where the published coefficient set keeps 1, -2,
        1; 0.043 dB at 48 kHz, 0.022 dB at 96 kHz. */
    double highPassGainDb() const
    {
        const auto k = std::tan (119.8061151453059 / rate);
        return 20.0 * std::log10 (k / 0.5003270373238773 + 1.0 + k * k);
    }

    /** The K-weighted level (dB) of the span both tracks measured, as the
        K-RMS reading makes it: libebur128 K-weights the track and gives the
        mean square of each 100 ms from the span's start; the windows of the
        RMS time ending at each of them are averaged in dB. */
    double kRmsReference (const Track& k, std::int64_t from, std::int64_t to) const
    {
        const auto frame = samplesOf (0.1);
        auto* st = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_M);
        std::vector<double> energies;
        std::vector<float> interleaved ((size_t) (2 * frame));
        for (auto t = from; t + frame <= to; t += frame)
        {
            for (std::int64_t n = 0; n < frame; ++n)
                interleaved[(size_t) (2 * n)] = interleaved[(size_t) (2 * n + 1)] = sampleAt (k, t + n);
            ebur128_add_frames_float (st, interleaved.data(), (size_t) frame);
            double lufs = 0.0;
            ebur128_loudness_window (st, 100, &lufs);
            energies.push_back (std::pow (10.0, (lufs + 0.691) / 10.0));
        }
        ebur128_destroy (&st);

        const auto window = (size_t) std::llround (vocal->rmsTimeSec.load() * 10.0);
        double sumDb = 0.0;
        int counted = 0;
        for (size_t i = 0; i < energies.size(); ++i)
        {
            const auto first = i + 1 >= window ? i + 1 - window : 0;
            double sum = 0.0;
            for (auto j = first; j <= i; ++j)
                sum += energies[j];
            const auto mean = sum / (double) (i + 1 - first);
            if (mean >= 1.0e-7)
            {
                sumDb += 10.0 * std::log10 (mean);
                ++counted;
            }
        }
        return counted > 0 ? sumDb / counted : -120.0;
    }

    /** VOCAL and INST over the span both tracks measured, from libebur128:
        VOCAL its integrated loudness of the Vocal; INST the Inst's energy
        over the gating blocks (400 ms every 100 ms, their levels from
        libebur128's momentary loudness of each track) in which the Vocal
        passes both gates, which is what INST reads (a quiet Inst bed under
        the Vocal's pauses is no part of the match). */
    std::pair<double, double> lufsReference (std::int64_t from, std::int64_t to) const
    {
        const auto hop = samplesOf (0.1);
        auto* v = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_I);
        auto* i = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_M);
        std::vector<double> vocalBlocks, instBlocks;
        std::vector<float> vb ((size_t) (2 * hop)), ib ((size_t) (2 * hop));
        const auto energy = [] (double lufs) { return std::pow (10.0, (lufs + 0.691) / 10.0); };
        for (auto t = from; t + hop <= to; t += hop)
        {
            for (std::int64_t n = 0; n < hop; ++n)
            {
                vb[(size_t) (2 * n)] = vb[(size_t) (2 * n + 1)] = sampleAt (vocalTrack, t + n);
                ib[(size_t) (2 * n)] = ib[(size_t) (2 * n + 1)] = sampleAt (instTrack, t + n);
            }
            ebur128_add_frames_float (v, vb.data(), (size_t) hop);
            ebur128_add_frames_float (i, ib.data(), (size_t) hop);
            if (t + hop - from < 4 * hop)
                continue;
            double vl = 0.0, il = 0.0;
            ebur128_loudness_momentary (v, &vl);
            ebur128_loudness_momentary (i, &il);
            vocalBlocks.push_back (energy (vl));
            instBlocks.push_back (energy (il));
        }
        double vocalLufs = 0.0;
        ebur128_loudness_global (v, &vocalLufs);
        ebur128_destroy (&v);
        ebur128_destroy (&i);

        const auto absoluteGate = energy (-70.0);
        double sum = 0.0;
        int n = 0;
        for (auto e : vocalBlocks)
            if (e >= absoluteGate)
            {
                sum += e;
                ++n;
            }
        const auto relativeGate = std::max (absoluteGate, n > 0 ? sum / n / 10.0 : absoluteGate);
        double instSum = 0.0;
        int passing = 0;
        for (size_t k = 0; k < vocalBlocks.size(); ++k)
            if (vocalBlocks[k] >= relativeGate)
            {
                instSum += instBlocks[k];
                ++passing;
            }
        return { vocalLufs, passing > 0 ? 10.0 * std::log10 (instSum / passing) - 0.691 : -120.0 };
    }

    /** The one stretch of the clock both tracks measured. */
    std::pair<std::int64_t, std::int64_t> commonStretch() const
    {
        EXPECT_EQ (vocalTrack.played.size(), 1u);
        EXPECT_EQ (instTrack.played.size(), 1u);
        return { std::max (vocalTrack.played.front().first, instTrack.played.front().first),
                 std::min (vocalTrack.played.front().second, instTrack.played.front().second) };
    }
};

// The press lands after the Vocal's or after the Inst's block of the cycle
// (the other track then begins one block earlier), at 44.1, 48 and 96 kHz
// with 10 ms blocks, 512-sample blocks under short phrases, and tracks of
// unlike block sizes; with the host's timeline, without a position, and
// with the link off while the host stands still; in each measurement mode.
// LUFS is held to libebur128 over the common span; K-weighted RMS to the
// same reading made from libebur128's K-weighting of the common span; the
// custom weighting weighs both 997 Hz tracks alike, so its gain is the
// K-weighted one and both its levels move from it by one amount.
TEST_F (RunPressSeam, APressBetweenTheTracksBlocksOfOneCycleIsNoLateStart)
{
    const Host hosts[] = {
        { 44100.0, 441, 441, &longPhrases },
        { 48000.0, 480, 480, &longPhrases },
        { 96000.0, 960, 960, &longPhrases },
        { 48000.0, 512, 512, &shortPhrases },
        { 48000.0, 256, 1024, &longPhrases },
    };

    for (const auto& h : hosts)
        for (const auto clk : { Clock::timeline, Clock::playingNoPosition, Clock::stoppedStill })
            for (const bool pressAfterInst : { false, true })
                for (const int mode : { 0, 1, 2 })
                {
                    const auto name = juce::String (h.rate / 1000.0, 1) + " kHz, blocks " + juce::String (h.vocalBlock) + "/"
                                      + juce::String (h.instBlock) + ", " + h.song->name + ", " + clockNames[(int) clk]
                                      + ", press after the " + (pressAfterInst ? "Inst's" : "Vocal's") + " block, "
                                      + modeNames[mode];
                    SCOPED_TRACE (name);
                    const auto& song = *h.song;
                    const AlignCase c { "", h.rate, clk, song.seconds, { { h.vocalBlock } }, { { h.instBlock } },
                                        phrases (song.sung, song.pause, song.vocal, silence),
                                        phrases (song.sung, song.pause, song.instLoud, song.instQuiet) };

                    instFirst = pressAfterInst;
                    pressBetweenTracks = true;
                    auto& e = openFor (c);
                    inst->measMode = mode;
                    vocal->measMode = mode;
                    SectionResult before {};
                    const auto now = runOn (e, c, 0, true, before);

                    const auto [from, to] = commonStretch();
                    const auto lateTrack = pressAfterInst ? instTrack.played.front().first : vocalTrack.played.front().first;
                    EXPECT_GT (lateTrack, press) << "the track whose block came first hears the press later";
                    EXPECT_LE (lateTrack - press, std::max (h.vocalBlock, h.instBlock)) << "within the host cycle";

                    double vocalRef = 0.0, instRef = 0.0;
                    if (mode == 0)
                        std::tie (vocalRef, instRef) = lufsReference (from, to);
                    else
                    {
                        vocalRef = kRmsReference (vocalTrack, from, to);
                        instRef = kRmsReference (instTrack, from, to);
                    }
                    vocalRef -= highPassGainDb();
                    instRef -= highPassGainDb();
                    std::printf ("[ case ] %-112s VOCAL %7.3f (ref %7.3f)  INST %7.3f (ref %7.3f)  gain %+7.3f (ref %+7.3f)\n",
                                 name.toRawUTF8(), now.selfLufs, vocalRef, now.partnerLufs, instRef, now.gainDb,
                                 instRef - vocalRef);

                    EXPECT_TRUE (now.frozen);
                    EXPECT_NEAR (now.gainDb, instRef - vocalRef, 0.05);
                    EXPECT_NEAR (vocalTrack.lastGainDb, now.gainDb, 0.02) << "the gain reaches the output";
                    if (mode == 2)
                        EXPECT_NEAR (now.selfLufs - vocalRef, now.partnerLufs - instRef, 0.05)
                            << "the custom weighting moves both levels alike";
                    else
                    {
                        EXPECT_NEAR (now.selfLufs, vocalRef, 0.05) << "VOCAL over the common span";
                        EXPECT_NEAR (now.partnerLufs, instRef, 0.05) << "INST over the common span";
                    }
                    EXPECT_NEAR (now.analysisSeconds, (double) (to - from) / rate, 0.1) << "the length is the common span";
                }
}
} // namespace
