#pragma once

// The fixture of the tests of a MATCH pressed (or stopped) between the tracks'
// blocks of one host cycle: the host plays the tracks in a cycle of its own
// order, each on its own play head; an event (MATCH, STOP) may land after any
// track's block of the cycle. The reference is libebur128 over the samples of
// the clock both tracks measured, taken as one stream (gaps left out): VOCAL
// its integrated loudness of the Vocal, INST the Inst's energy over the
// gating blocks in which the Vocal passes both gates, K-weighted RMS made
// from libebur128's K-weighting of each 100 ms. The meter's K-weighting
// high-pass has unity gain in the pass band, so its levels read 20 log10 (a0)
// under libebur128; the reference is moved by that much.

#include "RunAlignmentBreakSupport.h"
#include "../support/PairedLoudnessReference.h"

#include "dsp/FrameWindow.h"

#include <array>
#include <string>

using Stretches = std::vector<std::pair<std::int64_t, std::int64_t>>;

/** `sung` seconds of a phrase at `loud`, then `pause` seconds at `quiet`,
    from the press on. */
inline Level phrases (double sung, double pause, float loud, float quiet, double offset)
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
inline const Song shortPhrases { 0.5, 0.5, -18.0f, -8.0f, -40.0f };
inline const Song longPhrases { 1.2, 0.8, -20.0f, -12.0f, -32.0f };

inline const char* const modeNames[] = { "LUFS", "K-RMS", "Custom" };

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
    HostTimeline host {};             // a count-in or a loop of the host's timeline
    StoppedHead stopped = StoppedHead::runsOn;   // the timeline once the transport stopped the run
};

class RunPressSeamSession : public RunAlignmentBreak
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
        qvn::test::PairedLoudnessReference reference (rate);
        std::vector<float> vb, ib;
        forEachHop (common, [&] (const std::vector<std::int64_t>& times)
        {
            fill (vb, times, [&] (std::int64_t t) { return sampleAt (v, t); });
            fill (ib, times, [&] (std::int64_t t) { return sampleAt (i, t); });
            reference.addHop (vb.data(), ib.data(), times.size());
        });
        return reference.result();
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

    /** On the host's timeline the two sides cut the clock into 10 ms pieces
        on one grid, set by the side that played first (a side held up may
        begin later than the other, yet earlier on the clock), and measure the
        pieces both measured whole: the common stretches from the first
        grid line in each to the last, which is what libebur128 is given.
        A loop that sends the timeline back during the run moves neither
        the sides' clock nor its grid (the stretches here are counted in the
        host's time, which a loop does not send back). */
    Stretches onPieceGrid (const Stretches& common, const Track& v, const Track& i) const
    {
        if (clock != Clock::timeline || v.played.empty() || i.played.empty())
            return common;
        const auto step = (std::int64_t) qvn::clockPieceSamples ((std::int32_t) samplesOf (0.1));
        const auto phase = (v.firstToPlay <= i.firstToPlay ? v : i).played.front().first;
        const auto into = [&] (std::int64_t t) { return (((t - phase) % step) + step) % step; };
        Stretches out;
        for (const auto& [from, to] : common)
        {
            const auto first = into (from) == 0 ? from : from + step - into (from);
            const auto last = to - into (to);
            if (last > first)
                out.push_back ({ first, last });
        }
        return out;
    }

    /** What a Vocal's section holds against the reference for its side and
        the Inst's side, in the run's mode. */
    Figures figuresOf (QuorvaneProcessor& p, int section, const Track& v, const Track& i, int mode)
    {
        const auto span = commonOf (v.played, i.played);
        const auto common = onPieceGrid (span, v, i);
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
                 (double) lengthOf (span) / rate };
    }

    static void print (const juce::String& name, const Figures& f)
    {
        std::printf ("[ case ] %-96s VOCAL %7.3f (ref %7.3f)  INST %7.3f (ref %7.3f)  gain %+7.3f (ref %+7.3f, off %+6.3f)  length %6.2f (ref %6.2f)\n",
                     name.toRawUTF8(), f.vocal, f.vocalRef, f.inst, f.instRef, f.gain, f.instRef - f.vocalRef,
                     f.gain - (f.instRef - f.vocalRef), f.length, f.lengthRef);
    }

    /** The gain within 0.05 dB of the reference; the levels within
        `levels` dB (each side's levels follow its own 100 ms grid from its
        first sample, which may lie a block off the reference's, and where
        phrases begin off that grid the gates move with it; the custom
        weighting moves both alike); the length the common span. */
    static void expectClose (const Figures& f, int mode, double levels = 0.1)
    {
        EXPECT_NEAR (f.gain, f.instRef - f.vocalRef, 0.05);
        if (mode == 2)
            EXPECT_NEAR (f.vocal - f.vocalRef, f.inst - f.instRef, levels) << "the custom weighting moves both alike";
        else
        {
            EXPECT_NEAR (f.vocal, f.vocalRef, levels) << "VOCAL over the common span";
            EXPECT_NEAR (f.inst, f.instRef, levels) << "INST over the common span";
        }
        EXPECT_NEAR (f.length, f.lengthRef, 0.1) << "the length is the common span";
    }

    //==========================================================================
    /** The tracks of the host's cycle in the order it plays them. */
    std::vector<Track*> cycle;
    std::function<void()> pending;   // an event landing inside the next cycle
    int pendingAfter = -1;           // after this track of the cycle
    bool afterStop = false;          // the run's stop is pending or done: blocks measured past `stop` are counted here
    int sidesBegun = 0;              // sides that have played a block of the run

    /** One block of a track; a block a side measured after the planned stop
        (the stop landed later in the cycle) is added to what it played. The
        host's transport stops the run where the Vocal hears it: the Inst
        measures on until the Vocal has played a block after the stop. */
    void playOne (Track& k, std::int64_t limit)
    {
        const auto from = k.cursor;
        const bool first = k.played.empty();
        playBlock (k, limit);
        if (first && ! k.played.empty())
            k.firstToPlay = ++sidesBegun;
        if (afterStop && (inRun || &k == &instTrack) && k.measures && from >= stop && k.cursor > from)
        {
            if (! k.played.empty() && k.played.back().second == from)
                k.played.back().second = k.cursor;
            else
                k.played.push_back ({ from, k.cursor });
        }
        if (afterStop && ! inRun && &k == &vocalTrack)
            instTrack.measures = false;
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

    /** The tracks' plans, levels and host timeline for run `r`, nothing
        measured yet. */
    void setUpRun (const SeamRun& r)
    {
        for (auto* k : cycle)
        {
            k->played.clear();
            k->firstToPlay = 0;
            k->measures = false;
        }
        sidesBegun = 0;
        vocalTrack.plan = &r.vocal;
        instTrack.plan = &r.inst;
        timeline = r.host;
        vocalTrack.level = r.song->vocalDb();
        instTrack.level = (r.instSong != nullptr ? r.instSong : r.song)->instDb();
        inRun = false;
        afterStop = false;
        stoppedHead = r.stopped;
        headsStopped = false;
    }

    /** One run of MATCH on `section`: the section is clicked with the host
        stopped, the host plays, MATCH is pressed 0.3 s later and the run
        stopped `seconds` after it (the host stops, or STOP with the link
        off); each lands where the run puts it in the host's cycle. */
    void runOnce (const std::vector<QuorvaneEditor*>& windows, const SeamRun& r, int section)
    {
        const bool link = r.clock != Clock::stoppedStill;
        setUpRun (r);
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
            {
                transportPlaying = false;
                headsStopped = true;
            }
            else
                for (auto* w : windows)
                    click (w->matchButton);   // STOP
            for (auto* w : windows)
                w->timerCallback();
            for (auto* k : cycle)
                k->measures = link && k == &instTrack;
            inRun = false;
            stopping = true;
        };
        pendingAfter = r.stopAfter;
        clockTo (stop + samplesOf (0.3));
        stopping = false;
        if (! link)
            transportPlaying = true;
        clockTo (stop + samplesOf (0.6));
        for (auto* w : windows)
            w->timerCallback();
        EXPECT_EQ (vocal->measuringSectionIndex(), -1);
        headsStopped = false;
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

    /** Without a timeline the levels move with the 100 ms frames next to
        each gap, which the counts place to a block or two: each run's gain
        within `gain` dB of the reference, and the length the common span. */
    void checkGainsAndLengths (const std::vector<SeamRun>& runs, double gain = 0.1)
    {
        for (const auto& r : runs)
        {
            SCOPED_TRACE (r.name);
            const auto f = playRun (r);
            print (juce::String (r.name.c_str()) + ", lead " + juce::String (leadOf()), f);
            EXPECT_NEAR (f.gain, f.instRef - f.vocalRef, gain);
            EXPECT_NEAR (f.length, f.lengthRef, 0.1) << "the length is the common span";
        }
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

inline const std::vector<int> b480 { 480 };
inline const std::vector<int> varyingBlocks { 1, 37, 511, 4096, 100, 333, 2 };
inline const std::vector<int> splitBlocks { 443, 37 };   // a host that splits each 480-sample cycle

inline SeamRun seamRun (std::string name, double rate, Clock clk, double seconds, TrackPlan v, TrackPlan i, bool instFirst,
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

inline std::string stoppedName (StoppedHead h)
{
    return h == StoppedHead::runsOn ? "the position runs on at the stop"
           : h == StoppedHead::standsStill ? "the position stands at the stop"
           : h == StoppedHead::backToStart ? "the position goes back at the stop" : "no position at the stop";
}

inline SeamRun stoppedWith (SeamRun r, StoppedHead h)
{
    r.stopped = h;
    r.name += ", " + stoppedName (h);
    return r;
}

inline std::string clockName (Clock c)
{
    return c == Clock::timeline ? "on the timeline" : c == Clock::playingNoPosition ? "no position" : "link off, host stopped";
}

inline std::string rateName (double rate)
{
    return juce::String (rate / 1000.0, 1).toStdString() + " kHz";
}

inline std::string ms (double seconds)
{
    return juce::String (seconds * 1000.0, 1).toStdString() + " ms";
}
