// MATCH pressed between the tracks' blocks of one host cycle, taken further:
// a side late by a little more than a block, blocks as large as a frame or
// larger, odd and changing blocks, the stop landing between the tracks too,
// gaps right after the press, runs in a row, a second Vocal on a track of its
// own, short and long runs. Each track plays on its own play head; MATCH and
// STOP go through the window's button. The reference is libebur128 over the
// samples of the clock both tracks measured, taken as one stream (gaps left
// out): VOCAL its integrated loudness of the Vocal, INST the Inst's energy
// over the gating blocks in which the Vocal passes both gates. The meter's
// K-weighting high-pass has unity gain in the pass band, so its levels read
// 20 log10 (a0) under libebur128; the reference is moved by that much.

#include "RunAlignmentBreakSupport.h"

#include <array>
#include <string>

namespace
{
using Stretches = std::vector<std::pair<std::int64_t, std::int64_t>>;

/** `sung` seconds of a phrase at `loud`, then `pause` seconds at `quiet`,
    from the press on. */
Level phrases (double sung, double pause, float loud, float quiet, double offset)
{
    return [=] (double t) { return std::fmod (t + 100.0 - offset, sung + pause) < sung ? loud : quiet; };
}

/** Sung phrases with digital silence between them on the Vocal, the Inst
    loud under them and quiet in the pauses: where the two sides' gating
    blocks are paired shows in INST. */
struct Song
{
    double sung, pause;
    float vocal, instLoud, instQuiet;
    double offset = 0.0437;   // the first phrase begins this long after the press
    Level vocalDb() const { return phrases (sung, pause, vocal, silence, offset); }
    Level instDb() const { return phrases (sung, pause, instLoud, instQuiet, offset); }
};

// Phrases that begin off the 100 ms grid of either side (and of the
// reference), so that where a side's frames begin moves no level by itself.
const Song shortPhrases { 0.5, 0.5, -18.0f, -8.0f, -40.0f };
const Song longPhrases { 1.2, 0.8, -20.0f, -12.0f, -32.0f };

const char* const modeNames[] = { "LUFS", "K-RMS", "Custom" };

/** One run: the tracks' plans and where in the host's cycle the press and
    the stop land. `pressAfter`/`stopAfter`: -1 reaches every track at the
    same block; k lands after the k-th track's block of the cycle (0 the
    first), so the tracks before it hear it a block later. */
struct SeamRun
{
    std::string name;
    double rate;
    Clock clock;
    double seconds;
    TrackPlan vocal, inst;
    bool instFirst = false;
    int pressAfter = 0;
    int stopAfter = -1;
    const Song* song = &shortPhrases;
    int mode = 0;
    const Song* instSong = nullptr;   // the Inst's phrases, when not the Vocal's
};

class RunPressSeamBreak : public RunAlignmentBreak
{
protected:
    struct Figures
    {
        double vocal, inst, gain, vocalRef, instRef, length, lengthRef;
    };

    double highPassGainDb() const
    {
        const auto k = std::tan (119.8061151453059 / rate);
        return 20.0 * std::log10 (k / 0.5003270373238773 + 1.0 + k * k);
    }

    static Stretches commonOf (const Stretches& a, const Stretches& b)
    {
        Stretches out;
        for (const auto& [af, at] : a)
            for (const auto& [bf, bt] : b)
                if (std::min (at, bt) > std::max (af, bf))
                    out.push_back ({ std::max (af, bf), std::min (at, bt) });
        std::sort (out.begin(), out.end());
        return out;
    }

    static std::int64_t lengthOf (const Stretches& s)
    {
        std::int64_t n = 0;
        for (const auto& [f, t] : s)
            n += t - f;
        return n;
    }

    /** Calls `hop` with each 100 ms of the stretches taken as one stream:
        the clock positions of its samples. */
    template <typename Hop>
    void forEachHop (const Stretches& common, Hop&& hop) const
    {
        const auto size = (size_t) samplesOf (0.1);
        std::vector<std::int64_t> times;
        times.reserve (size);
        for (const auto& [from, to] : common)
            for (auto t = from; t < to; ++t)
            {
                times.push_back (t);
                if (times.size() == size)
                {
                    hop (times);
                    times.clear();
                }
            }
    }

    static void fill (std::vector<float>& frames, const std::vector<std::int64_t>& times,
                      const std::function<float (std::int64_t)>& sample)
    {
        frames.resize (2 * times.size());
        for (size_t n = 0; n < times.size(); ++n)
            frames[2 * n] = frames[2 * n + 1] = sample (times[n]);
    }

    /** VOCAL and INST as libebur128 gives them over the common stretches. */
    std::pair<double, double> lufsReference (const Track& v, const Track& i, const Stretches& common) const
    {
        auto* vs = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_I);
        auto* is = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_M);
        std::vector<double> vocalBlocks, instBlocks;
        std::vector<float> vb, ib;
        const auto energy = [] (double lufs) { return std::pow (10.0, (lufs + 0.691) / 10.0); };
        int hops = 0;
        forEachHop (common, [&] (const std::vector<std::int64_t>& times)
        {
            fill (vb, times, [&] (std::int64_t t) { return sampleAt (v, t); });
            fill (ib, times, [&] (std::int64_t t) { return sampleAt (i, t); });
            ebur128_add_frames_float (vs, vb.data(), times.size());
            ebur128_add_frames_float (is, ib.data(), times.size());
            if (++hops < 4)
                return;
            double vl = 0.0, il = 0.0;
            ebur128_loudness_momentary (vs, &vl);
            ebur128_loudness_momentary (is, &il);
            vocalBlocks.push_back (energy (vl));
            instBlocks.push_back (energy (il));
        });
        double vocalLufs = 0.0;
        ebur128_loudness_global (vs, &vocalLufs);
        ebur128_destroy (&vs);
        ebur128_destroy (&is);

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

    /** The K-weighted RMS reading of one track over the common stretches:
        libebur128's mean square of each 100 ms, the windows of the RMS time
        ending at each averaged in dB. */
    double kRmsReference (const Track& k, const Stretches& common, double rmsTime) const
    {
        auto* st = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_M);
        std::vector<double> energies;
        std::vector<float> frames;
        forEachHop (common, [&] (const std::vector<std::int64_t>& times)
        {
            fill (frames, times, [&] (std::int64_t t) { return sampleAt (k, t); });
            ebur128_add_frames_float (st, frames.data(), times.size());
            double lufs = 0.0;
            ebur128_loudness_window (st, 100, &lufs);
            energies.push_back (std::pow (10.0, (lufs + 0.691) / 10.0));
        });
        ebur128_destroy (&st);

        const auto window = (size_t) std::llround (rmsTime * 10.0);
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

    /** What a Vocal's section holds against the reference for its side and
        the Inst's side, in the run's mode. */
    Figures figuresOf (QuorvaneProcessor& p, int section, const Track& v, const Track& i, int mode)
    {
        const auto common = commonOf (v.played, i.played);
        const auto now = resultOf (p, section);
        double vocalRef = 0.0, instRef = 0.0;
        if (mode == 0)
            std::tie (vocalRef, instRef) = lufsReference (v, i, common);
        else
        {
            vocalRef = kRmsReference (v, common, p.rmsTimeSec.load());
            instRef = kRmsReference (i, common, p.rmsTimeSec.load());
        }
        vocalRef -= highPassGainDb();
        instRef -= highPassGainDb();
        EXPECT_TRUE (now.frozen);
        return { now.selfLufs, now.partnerLufs, now.gainDb, vocalRef, instRef, now.analysisSeconds,
                 (double) lengthOf (common) / rate };
    }

    static void print (const juce::String& name, const Figures& f)
    {
        std::printf ("[ case ] %-96s VOCAL %7.3f (ref %7.3f)  INST %7.3f (ref %7.3f)  gain %+7.3f (ref %+7.3f, off %+6.3f)  length %6.2f (ref %6.2f)\n",
                     name.toRawUTF8(), f.vocal, f.vocalRef, f.inst, f.instRef, f.gain, f.instRef - f.vocalRef,
                     f.gain - (f.instRef - f.vocalRef), f.length, f.lengthRef);
    }

    /** The gain within 0.05 dB of the reference; the levels within 0.1 dB
        (each side's levels follow its own 100 ms grid from its first
        sample, which may lie a block off the reference's; the custom
        weighting moves both alike); the length the common span. */
    static void expectClose (const Figures& f, int mode)
    {
        EXPECT_NEAR (f.gain, f.instRef - f.vocalRef, 0.05);
        if (mode == 2)
            EXPECT_NEAR (f.vocal - f.vocalRef, f.inst - f.instRef, 0.1) << "the custom weighting moves both alike";
        else
        {
            EXPECT_NEAR (f.vocal, f.vocalRef, 0.1) << "VOCAL over the common span";
            EXPECT_NEAR (f.inst, f.instRef, 0.1) << "INST over the common span";
        }
        EXPECT_NEAR (f.length, f.lengthRef, 0.1) << "the length is the common span";
    }

    //==========================================================================
    /** The tracks of the host's cycle in the order it plays them. */
    std::vector<Track*> cycle;
    std::function<void()> pending;   // an event landing inside the next cycle
    int pendingAfter = -1;           // after this track of the cycle
    bool afterStop = false;          // the run's stop is pending or done: blocks measured past `stop` are counted here

    /** One block of a track; a block a side measured after the planned stop
        (the stop landed later in the cycle) is added to what it played. */
    void playOne (Track& k, std::int64_t limit)
    {
        const auto from = k.cursor;
        playBlock (k, limit);
        if (afterStop && inRun && k.measures && from >= stop && k.cursor > from)
        {
            if (! k.played.empty() && k.played.back().second == from)
                k.played.back().second = k.cursor;
            else
                k.played.push_back ({ from, k.cursor });
        }
    }

    /** The clock moves on to `until` in 10 ms steps, each track of the
        cycle in turn; a pending event runs after its track's blocks of the
        first step (or before the cycle). */
    void clockTo (std::int64_t until)
    {
        const auto tick = samplesOf (0.01);
        while (wall < until)
        {
            wall = std::min (until, wall + tick);
            if (pending && pendingAfter < 0)
                std::exchange (pending, nullptr)();
            for (size_t j = 0; j < cycle.size(); ++j)
            {
                auto& k = *cycle[j];
                while (k.cursor < wall && ! stalled (k, wall))
                    playOne (k, until - k.cursor);
                if (pending && (int) j == pendingAfter)
                    std::exchange (pending, nullptr)();
            }
            runUpdates();
            if (++blockCount % 5 == 0)
                for (auto& e : editors)
                    e->timerCallback();
        }
        for (auto* k : cycle)
            while (k->cursor < until)
                playOne (*k, until - k->cursor);
    }

    /** The tracks of the session on their own play heads, prepared for the
        largest block any of them gets. */
    QuorvaneEditor& openRun (const SeamRun& r)
    {
        const AlignCase c { r.name.c_str(), r.rate, r.clock, r.seconds, r.vocal, r.inst, constant (-20.0f), constant (-20.0f) };
        auto& e = openFor (c);
        cycle = r.instFirst ? std::vector<Track*> { &instTrack, &vocalTrack } : std::vector<Track*> { &vocalTrack, &instTrack };
        inst->measMode = r.mode;
        vocal->measMode = r.mode;
        return e;
    }

    /** One run of MATCH on `section`: the section is clicked with the host
        stopped, the host plays, MATCH is pressed 0.3 s later and the run
        stopped `seconds` after it (the host stops, or STOP with the link
        off); each lands where the run puts it in the host's cycle. */
    void runOnce (const std::vector<QuorvaneEditor*>& windows, const SeamRun& r, int section)
    {
        const bool link = r.clock != Clock::stoppedStill;
        for (auto* k : cycle)
        {
            k->played.clear();
            k->measures = false;
        }
        vocalTrack.plan = &r.vocal;
        instTrack.plan = &r.inst;
        vocalTrack.level = r.song->vocalDb();
        instTrack.level = (r.instSong != nullptr ? r.instSong : r.song)->instDb();
        inRun = false;
        afterStop = false;
        transportPlaying = false;
        const auto begin = wall;
        press = begin + samplesOf (0.6);
        stop = press + samplesOf (r.seconds);

        clockTo (begin + samplesOf (0.3));
        for (auto* w : windows)
            click (w->sectionRows[(size_t) section]);
        transportPlaying = true;
        clockTo (press);

        inRun = true;
        pending = [this, windows]
        {
            for (auto* w : windows)
            {
                click (w->matchButton);
                w->timerCallback();
            }
            for (auto* k : cycle)
                k->measures = true;
        };
        pendingAfter = r.pressAfter;
        clockTo (stop);
        EXPECT_EQ (vocal->measuringSectionIndex(), section) << "the run is still on its section at its end";

        afterStop = true;
        pending = [this, link, windows]
        {
            if (link)
                transportPlaying = false;
            else
                for (auto* w : windows)
                    click (w->matchButton);   // STOP
            for (auto* w : windows)
                w->timerCallback();
            for (auto* k : cycle)
                k->measures = false;
            inRun = false;
        };
        pendingAfter = r.stopAfter;
        clockTo (stop + samplesOf (0.3));
        if (! link)
            transportPlaying = true;
        clockTo (stop + samplesOf (0.6));
        for (auto* w : windows)
            w->timerCallback();
        EXPECT_EQ (vocal->measuringSectionIndex(), -1);
    }

    /** Plays the run on section A and returns its figures against the reference. */
    Figures playRun (const SeamRun& r)
    {
        auto& e = openRun (r);
        storeResult (*vocal, 0, 30, -30.0f, -27.0f);
        runOnce ({ &e }, r, 0);
        return figuresOf (*vocal, 0, vocalTrack, instTrack, r.mode);
    }

    /** The lead of the later side over the earlier one, in samples. */
    std::int64_t leadOf() const
    {
        if (vocalTrack.played.empty() || instTrack.played.empty())
            return 0;
        return instTrack.played.front().first - vocalTrack.played.front().first;
    }

    void checkRuns (const std::vector<SeamRun>& runs)
    {
        for (const auto& r : runs)
        {
            const auto name = juce::String (r.name.c_str()) + ", " + modeNames[r.mode];
            SCOPED_TRACE (name);
            const auto f = playRun (r);
            print (name + ", lead " + juce::String (leadOf()), f);
            expectClose (f, r.mode);
        }
    }

    /** A second Vocal (its window open, MATCH pressed on both windows at
        once) on a track of its own with its own phrases; the host plays the
        three tracks in the order `positions` gives (the Vocal's, the
        Inst's, the second Vocal's place in the cycle). Each Vocal's result
        against the reference over what it and the Inst both measured. */
    void runWithSecondVocal (const SeamRun& r, const Song& secondSong, std::array<int, 3> positions)
    {
        auto& e = openRun (r);
        auto& e2 = openOtherVocal (r.clock != Clock::stoppedStill);
        Track second;
        second.p = other;
        second.phaseOffset = 2.0;
        second.plan = &r.vocal;
        second.level = secondSong.vocalDb();
        second.cursor = wall;
        other->measMode = r.mode;
        other->setPlayHead (&second.head);
        other->setPlayConfigDetails (2, 2, rate, maxBlock);
        other->prepareToPlay (rate, maxBlock);
        cycle.assign (3, nullptr);
        cycle[(size_t) positions[0]] = &vocalTrack;
        cycle[(size_t) positions[1]] = &instTrack;
        cycle[(size_t) positions[2]] = &second;

        runOnce ({ &e, &e2 }, r, 0);
        for (const bool first : { true, false })
        {
            const auto name = juce::String (r.name.c_str()) + (first ? ", first Vocal" : ", second Vocal");
            SCOPED_TRACE (name);
            const auto f = first ? figuresOf (*vocal, 0, vocalTrack, instTrack, r.mode) : figuresOf (*other, 0, second, instTrack, r.mode);
            print (name, f);
            expectClose (f, r.mode);
        }
    }
};

const std::vector<int> b480 { 480 };
const std::vector<int> varyingBlocks { 1, 37, 511, 4096, 100, 333, 2 };
const std::vector<int> splitBlocks { 443, 37 };   // a host that splits each 480-sample cycle

SeamRun seamRun (std::string name, double rate, Clock clk, double seconds, TrackPlan v, TrackPlan i, bool instFirst,
                 int pressAfter, int stopAfter = -1, const Song* song = &shortPhrases, int mode = 0)
{
    SeamRun r { std::move (name), rate, clk, seconds, std::move (v), std::move (i) };
    r.instFirst = instFirst;
    r.pressAfter = pressAfter;
    r.stopAfter = stopAfter;
    r.song = song;
    r.mode = mode;
    return r;
}

std::string clockName (Clock c)
{
    return c == Clock::timeline ? "on the timeline" : c == Clock::playingNoPosition ? "no position" : "link off, host stopped";
}

std::string rateName (double rate)
{
    return juce::String (rate / 1000.0, 1).toStdString() + " kHz";
}

std::string ms (double seconds)
{
    return juce::String (seconds * 1000.0, 1).toStdString() + " ms";
}
} // namespace

//==============================================================================
// The press between the tracks' blocks with odd and changing block sizes (1
// to 4096 a block, a host that splits each cycle into 443 + 37), unlike
// block sizes on the two tracks, and the stop landing between the tracks'
// blocks as well (the side first in the cycle measures one block more),
// with and without a timeline.
TEST_F (RunPressSeamBreak, OddAndChangingBlocksAndAStopBetweenTheTracksToo)
{
    std::vector<SeamRun> runs;
    for (const auto clk : { Clock::timeline, Clock::playingNoPosition, Clock::stoppedStill })
        for (const bool instFirst : { false, true })
            for (const int stopAfter : { -1, 0 })
            {
                const auto tail = ", " + clockName (clk) + (instFirst ? ", press after the Inst's block" : ", press after the Vocal's block")
                                  + (stopAfter == 0 ? ", stop between the tracks" : "");
                runs.push_back (seamRun ("blocks 1..4096 on both" + tail, 48000.0, clk, 6.0, { varyingBlocks }, { varyingBlocks }, instFirst, 0, stopAfter));
                runs.push_back (seamRun ("44.1 kHz, Vocal 443+37, Inst 1..4096" + tail, 44100.0, clk, 6.0, { splitBlocks }, { varyingBlocks }, instFirst, 0, stopAfter));
                runs.push_back (seamRun ("Vocal 1, Inst 480" + tail, 48000.0, clk, 3.0, { { 1 } }, { b480 }, instFirst, 0, stopAfter));
                // The track with 4096-sample blocks first in the cycle: the
                // other one hears the press a 37-sample block later.
                runs.push_back (instFirst ? seamRun ("Vocal 37, Inst 4096" + tail, 48000.0, clk, 6.0, { { 37 } }, { { 4096 } }, false, 0, stopAfter)
                                          : seamRun ("Vocal 4096, Inst 37" + tail, 48000.0, clk, 6.0, { { 4096 } }, { { 37 } }, true, 0, stopAfter));
            }
    checkRuns (runs);
}

// Late starts the host makes (a track suspended, or reactivated, for a
// while after the press) that are whole frames, or within one block, on
// either side: what the earlier side measured alone is left out, and no
// more.
TEST_F (RunPressSeamBreak, ALateStartOfWholeFramesOrWithinOneBlockIsLeftOutExactly)
{
    std::vector<SeamRun> runs;
    for (const auto clk : { Clock::timeline, Clock::playingNoPosition, Clock::stoppedStill })
        for (const bool vocalLate : { false, true })
            for (const double late : { 0.005, 0.01, 0.1, 0.2 })
                for (const bool reactivated : { false, true })
                {
                    const TrackPlan lateTrack { b480, { { 0.0, late } }, reactivated }, onTime { b480 };
                    runs.push_back (seamRun (std::string (vocalLate ? "Vocal" : "Inst") + (reactivated ? " reactivated " : " suspended ") + ms (late)
                                                 + " after the press, " + clockName (clk),
                                             48000.0, clk, 8.0, vocalLate ? lateTrack : onTime, vocalLate ? onTime : lateTrack, false, -1));
                }
    checkRuns (runs);
}

// Runs in a row on A, B and A again, the press between the tracks each time;
// and a second Vocal on a track of its own, MATCH pressed on both windows at
// once, the press landing before, between or after the three tracks' blocks.
TEST_F (RunPressSeamBreak, RunsInARowAndASecondVocalOnATrackOfItsOwn)
{
    for (const auto clk : { Clock::timeline, Clock::playingNoPosition, Clock::stoppedStill })
        for (const bool instFirst : { false, true })
        {
            const auto r = seamRun (clockName (clk) + (instFirst ? ", press after the Inst's block" : ", press after the Vocal's block"),
                                    48000.0, clk, 5.0, { b480 }, { b480 }, instFirst, 0);
            auto& e = openRun (r);
            for (const int section : { 0, 1, 0 })
            {
                const auto name = "in a row, " + juce::String (r.name.c_str()) + ", " + sectionName (section);
                SCOPED_TRACE (name);
                runOnce ({ &e }, r, section);
                const auto f = figuresOf (*vocal, section, vocalTrack, instTrack, 0);
                print (name, f);
                expectClose (f, 0);
            }
        }

    // The second Vocal sings the Inst's phrases 6 dB down. (With phrases of
    // its own, whose edges fall elsewhere than the Inst's, libebur128 itself
    // reads the common span 0.085 dB apart for a start 10 ms later, so 0.05
    // dB would ask more than the 100 ms gating grid gives.)
    const Song secondSong { 0.5, 0.5, -24.0f, -8.0f, -40.0f };
    const std::pair<const char*, std::array<int, 3>> orders[] = {
        { "Vocal, Inst, second Vocal", { 0, 1, 2 } },
        { "second Vocal, Vocal, Inst", { 1, 2, 0 } },
        { "Vocal, second Vocal, Inst", { 0, 2, 1 } },
    };
    for (const auto clk : { Clock::timeline, Clock::playingNoPosition, Clock::stoppedStill })
        for (const auto& [orderName, positions] : orders)
            for (const int pressAfter : { -1, 0, 1 })
                runWithSecondVocal (seamRun ("three tracks (" + std::string (orderName) + "), press after block " + std::to_string (pressAfter + 1)
                                                 + " of the cycle, " + clockName (clk),
                                             48000.0, clk, 6.0, { b480 }, { b480 }, false, pressAfter),
                                    secondSong, positions);
}

// Short runs (under a second) and long ones (two and a half minutes) at four
// rates with 10 ms blocks, the press after the Inst's block, in LUFS; K-RMS
// and the custom weighting over runs of 8 s and more (shorter ones below).
TEST_F (RunPressSeamBreak, ShortAndLongRunsAtFourRates)
{
    std::vector<SeamRun> runs;
    for (const int mode : { 0, 1, 2 })
        for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
            for (const double seconds : { 0.6, 0.9, 8.0, 150.0 })
            {
                if ((seconds > 100.0 && rate > 50000.0) || (mode != 0 && seconds < 1.0))
                    continue;
                const auto block = (int) (rate / 100.0);
                runs.push_back (seamRun (rateName (rate) + ", " + juce::String (seconds, 1).toStdString() + " s, press after the Inst's block", rate,
                                         Clock::timeline, seconds, { { block } }, { { block } }, true, 0, -1, &longPhrases, mode));
            }
    checkRuns (runs);
}

//==============================================================================
// Known fault: a side that began later by a little more than the larger
// block of both sides (a track the host held back for 10.1..50 ms after the
// press, or two blocks of one thread ahead of the other's) is taken as a
// late start and the earlier side leaves out a whole 100 ms frame: its
// frames are then paired 100 ms minus the lead apart from the other's (85 ms
// for a 15 ms lead), where leaving none out pairs them the lead apart. Just
// under the line (a lead of one block) the gain is within 0.01 dB; one
// sample over it, 0.2 dB off. 48 kHz, 480-sample blocks, short phrases;
// numbers: gain (libebur128):
//   Vocal suspended 10.1 ms, on the timeline:   +9.795 (+10.001)
//   Vocal suspended 15 ms, on the timeline:     +9.799 (+10.001)
//   Vocal suspended 50 ms, on the timeline:     +9.842 (+10.000)
//   Vocal suspended 110 ms, on the timeline:    +9.779 (+10.001)
//   Vocal suspended 20 ms, no position:         +9.803 (+10.001)
//   Vocal suspended 50 ms, link off:            +9.842 (+10.000)
//   192 kHz, 1024-sample blocks, the Inst two blocks ahead at the press: +9.795 (+10.001)
// (The Inst late by as much reads at most 0.06 dB off with these signals.)
// Leaving out the nearest whole number of frames (none under half a frame)
// pairs the sides at most 50 ms apart.
TEST_F (RunPressSeamBreak, DISABLED_ASideLateByJustOverOneBlockIsPairedAlmostAFrameApart)
{
    std::vector<SeamRun> runs;
    for (const auto clk : { Clock::timeline, Clock::playingNoPosition, Clock::stoppedStill })
        for (const double late : { 0.0101, 0.015, 0.02, 0.05, 0.11 })
        {
            if (clk != Clock::timeline && late < 0.02)
                continue;   // without a timeline the Vocal reads the Inst's count a block short: no late start
            const TrackPlan lateTrack { b480, { { 0.0, late } } };
            runs.push_back (seamRun ("Vocal suspended " + ms (late) + " after the press, " + clockName (clk), 48000.0, clk, 8.0,
                                     lateTrack, { b480 }, false, -1));
        }
    for (const auto clk : { Clock::timeline, Clock::playingNoPosition })
        runs.push_back (seamRun ("192 kHz, 1024-sample blocks, press after the Vocal's blocks, " + clockName (clk), 192000.0, clk, 8.0,
                                 { { 1024 } }, { { 1024 } }, false, 0));
    checkRuns (runs);
}

// Known fault: the press between the tracks with blocks of half a frame or
// more (4096 or 8192 samples, which hosts use, and which a host rendering
// offline may use at any rate): the one-block lead lies within "the larger
// block of both sides", so no frame is left out, and the sides' frames are
// paired a whole block apart (85..186 ms). Leaving out one frame would pair
// them 704 samples (15 ms) apart at 48 kHz with 4096 blocks, 1408 with
// 8192. Numbers: gain (libebur128), short phrases:
//   44.1 kHz, 4096, press after the Inst's block:       +9.809 (+10.001)
//   48 kHz, 4096, press after the Inst's block:         +9.833 (+10.001)
//   48 kHz, 8192, press after the Inst's block:         +9.564 (+10.001)
//   44.1 kHz, 8192, press after the Inst's block:       +9.512 (+10.001)
//   48 kHz, 8192, press after the Vocal's block:        +9.836 (+10.001)
//   96 kHz, 8192, press after the Inst's block:         +9.833 (+10.001)
//   48 kHz, Vocal 37 and Inst 4096, Inst first:         +9.806 (+10.001)
// The same without a position in samples.
TEST_F (RunPressSeamBreak, DISABLED_BlocksOfHalfAFrameOrMoreArePairedAWholeBlockApart)
{
    struct Big
    {
        double rate;
        int vocalBlock, instBlock;
        bool instFirst;
    };
    const Big bigs[] = {
        { 44100.0, 4096, 4096, true }, { 48000.0, 4096, 4096, true }, { 48000.0, 8192, 8192, true },
        { 44100.0, 8192, 8192, true }, { 48000.0, 8192, 8192, false }, { 96000.0, 8192, 8192, true },
        { 48000.0, 37, 4096, true },
    };
    std::vector<SeamRun> runs;
    for (const auto clk : { Clock::timeline, Clock::playingNoPosition })
        for (const auto& b : bigs)
            runs.push_back (seamRun (rateName (b.rate) + ", Vocal " + std::to_string (b.vocalBlock) + ", Inst " + std::to_string (b.instBlock)
                                         + (b.instFirst ? ", press after the Inst's block, " : ", press after the Vocal's block, ") + clockName (clk),
                                     b.rate, clk, 8.0, { { b.vocalBlock } }, { { b.instBlock } }, b.instFirst, 0));
    checkRuns (runs);
}

// Known fault: on the timeline, the side that heard the press a block later
// is suspended for a while after it. Its gap makes the run a gapped one, in
// which each side keeps the frames lying within what the other measured
// give or take the larger block, and pairs them in order: the earlier side
// keeps its frame that began a block before the later one (within the
// slack), the later side drops its frame across its own gap, so the earlier
// side has one frame more before the gap, and every pair after the gap is a
// frame and a block (110 ms) apart. With the press reaching both tracks in
// the same block the same gaps read +10.001 (+10.001). Numbers: gain
// (libebur128), 48 kHz, 480-sample blocks, press after the Inst's block:
//   Inst suspended 0.2..0.5 s, on the timeline: +9.779 (+10.001)
//   Inst suspended 2.0..2.3 s, on the timeline: +9.848 (+10.001)
// Pairing each kept frame with the other side's frame nearest to it on the
// clock (not by order) leaves the pairs a block apart.
TEST_F (RunPressSeamBreak, DISABLED_AGapOnTheSideThatHeardThePressABlockLaterShiftsEveryPairAfterIt)
{
    std::vector<SeamRun> runs;
    for (const Span gap : { Span { 0.2, 0.5 }, Span { 2.0, 2.3 } })
        runs.push_back (seamRun ("Inst suspended " + ms (gap.from) + ".." + ms (gap.to) + ", press after the Inst's block, on the timeline",
                                 48000.0, Clock::timeline, 8.0, { b480 }, { b480, { gap } }, true, 0));
    checkRuns (runs);
}

// Known limit, not from the press: a gap that is no whole number of 100 ms
// frames moves one side's frame grid against the other's for the rest of
// the run (each side's frames step from its own first sample), so the
// pairs after it lie up to half a frame apart, and in order (above) up to
// more. The press reaching both tracks in the same block, 48 kHz, 480:
//   Vocal suspended 2.0..2.25 s, on the timeline:  +9.866 (+10.001)
//   Vocal suspended 2.0..2.35 s, on the timeline:  +9.862 (+10.000)
//   Vocal suspended 2.0..2.25 s, no position:      +9.866 (+10.001)
//   press after the Inst's block, Vocal 2.0..2.25 s, on the timeline: +9.829 (+10.001)
TEST_F (RunPressSeamBreak, DISABLED_AGapOfNoWholeNumberOfFramesMovesTheFrameGridsApart)
{
    std::vector<SeamRun> runs;
    for (const Span gap : { Span { 2.0, 2.25 }, Span { 2.0, 2.35 } })
        runs.push_back (seamRun ("Vocal suspended " + ms (gap.from) + ".." + ms (gap.to) + ", on the timeline", 48000.0, Clock::timeline, 8.0,
                                 { b480, { gap } }, { b480 }, false, -1));
    runs.push_back (seamRun ("Vocal suspended 2000.0..2250.0 ms, no position", 48000.0, Clock::playingNoPosition, 8.0,
                             { b480, { { 2.0, 2.25 } } }, { b480 }, false, -1));
    runs.push_back (seamRun ("press after the Inst's block, Vocal suspended 2000.0..2250.0 ms, on the timeline", 48000.0, Clock::timeline, 8.0,
                             { b480, { { 2.0, 2.25 } } }, { b480 }, true, 0));
    checkRuns (runs);
}

// Known fault of pairing 100 ms frames a block apart: where one frame weighs
// much, the block shows. A K-RMS (or custom weighted) run under a second
// whose first phrase begins inside the first frame: each side's first frame
// holds a block more or less of it than the other's, and the K-RMS reading
// averages six to nine windows in dB, the first of them that frame alone.
// libebur128 over the common span reads the same gain whether it begins at
// the press or a block later (+8.006 / +8.004); the run reads 0.24 dB off
// either way, and exactly with the press reaching both tracks in one block.
// The gain, at every rate with 10 ms blocks (libebur128):
//   0.6 s, K-RMS, press after the Inst's block:    +8.243 (+8.004)
//   0.6 s, K-RMS, press after the Vocal's block:   +7.768 (+8.004)
//   0.9 s, K-RMS, press after the Inst's block:    +8.182 (+8.003)
//   0.6 s, custom, press after the Inst's block:   +8.243 (+8.004)
//   0.9 s, custom, press after the Inst's block:   +8.182 (+8.003)
// Exact pairing needs frames that begin at one place on the clock on both
// sides (on the timeline: frames stepping from a common timeline position).
TEST_F (RunPressSeamBreak, DISABLED_AOneBlockLeadShowsInShortWeightedRmsRuns)
{
    std::vector<SeamRun> runs;
    for (const int mode : { 1, 2 })
        for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
            for (const double seconds : { 0.6, 0.9 })
                for (const bool instFirst : { true, false })
                {
                    const auto block = (int) (rate / 100.0);
                    runs.push_back (seamRun (rateName (rate) + ", " + juce::String (seconds, 1).toStdString() + " s, press after the "
                                                 + (instFirst ? "Inst's block" : "Vocal's block"),
                                             rate, Clock::timeline, seconds, { { block } }, { { block } }, instFirst, 0, -1, &longPhrases, mode));
                }
    checkRuns (runs);
}
