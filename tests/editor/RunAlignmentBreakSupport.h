#pragma once

// The fixture of the MATCH-run alignment tests: a Vocal and its Inst whose two
// tracks the host plays unlike each other, each track with its own play head,
// block sizes, gaps (the host plays no block), stalls (the audio thread does not
// run, then catches up) and reactivation, with and without a usable timeline.
// The audio of each track is a function of the host's clock, so what each side
// really measured is known from the schedule alone, and libebur128 over the
// samples both tracks played between the press and the stop is the reference.

#include "MatchRunSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

/** What the host tells a track of where it is. */
enum class Clock
{
    timeline,          // playing, each block at its place on the timeline
    playingNoPosition, // playing, no position in samples
    stoppedStill,      // the transport link off and the host stopped: the position stands still
};

/** Where the host's timeline stands once its transport has stopped the
    run: it runs on, stands still, goes back to where playback began, or is
    given no more. */
enum class StoppedHead
{
    runsOn,
    standsStill,
    backToStart,
    missing,
};

/** A stretch of the run, in seconds after the press. */
struct Span
{
    double from, to;
};

/** How the host plays one track during the run. */
struct TrackPlan
{
    std::vector<int> blocks { 480 };   // block sizes, used in turn
    std::vector<Span> gaps;            // the host plays no block here (suspended)
    bool reactivated = false;          // each gap is a deactivation: released at its start, prepared at its end
    std::vector<Span> stalls;          // the track's audio thread does not run here, then catches up
};

/** What the host's timeline reports against the tracks' clock: with a
    count-in the song's 0 lies `zeroAt` seconds after the press, so the run
    begins at negative positions and crosses 0; with a loop the position
    goes back from the loop's end to its start (seconds after the press)
    while the audio, a function of the clock, plays on. */
struct HostTimeline
{
    bool countIn = false;
    double zeroAt = 0.0;
    Span loop { 0.0, 0.0 };   // none while empty

    bool loops() const { return loop.to > loop.from; }
};

using Level = std::function<float (double)>;   // dB at a time in seconds after the press

struct AlignCase
{
    const char* name;
    double rate;
    Clock clock;
    double runSeconds;
    TrackPlan vocal, inst;
    Level vocalDb, instDb;
    bool commonSpanExpected = true;   // false: the two sides measured no sample together
};

inline Level constant (float db)
{
    return [db] (double) { return db; };
}

/** `count` gaps of `length` seconds every `every` seconds from `first`. */
inline std::vector<Span> gapsEvery (int count, double first, double every, double length)
{
    std::vector<Span> out;
    for (int k = 0; k < count; ++k)
        out.push_back ({ first + every * k, first + every * k + length });
    return out;
}

/** `before` up to `at` seconds after the press, `after` from there. */
inline Level step (float before, double at, float after)
{
    return [=] (double t) { return t < at ? before : after; };
}

inline constexpr float silence = -1000.0f;

/** The play head of one track: its own position, as each track's own
    blocks move on. */
struct TrackHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        if (givesPosition)
            info.setTimeInSamples (position);
        return info;
    }

    bool playing = false, givesPosition = true;
    std::int64_t position = 0;
};

class RunAlignmentBreak : public MatchRunSession
{
protected:
    struct Track
    {
        QuorvaneProcessor* p = nullptr;
        TrackHead head;
        const TrackPlan* plan = nullptr;
        Level level;
        double phaseOffset = 0.0;
        std::int64_t cursor = 0;       // the clock's sample its next block begins at
        size_t nextBlock = 0;
        bool released = false;
        bool measures = false;         // its blocks reach a plug-in that has seen the press
        std::vector<std::pair<std::int64_t, std::int64_t>> played;   // stretches of the run it measured
        int firstToPlay = 0;           // the order in which the sides played their first block of the run (0: none yet)
        float lastGainDb = 0.0f;
    };

    int maxBlock = 4096;   // the largest block the tracks are prepared for

    // Once the transport has stopped the run (headsStopped), where the host's
    // timeline stands.
    StoppedHead stoppedHead = StoppedHead::runsOn;
    bool headsStopped = false;

    std::int64_t samplesOf (double seconds) const { return (std::int64_t) std::llround (seconds * rate); }

    /** The track's sample at clock position `t` (samples), a 997 Hz sine at
        its level at that time. */
    float sampleAt (const Track& k, std::int64_t t) const
    {
        const auto db = k.level ((double) (t - press) / rate);
        if (db <= silence)
            return 0.0f;
        return juce::Decibels::decibelsToGain (db) * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * (double) t / rate + k.phaseOffset);
    }

    bool inAny (const std::vector<Span>& spans, std::int64_t t, std::int64_t& end) const
    {
        for (const auto& s : spans)
            if (t >= press + samplesOf (s.from) && t < press + samplesOf (s.to))
            {
                end = press + samplesOf (s.to);
                return true;
            }
        return false;
    }

    std::int64_t loopStart() const { return press + samplesOf (timeline.loop.from); }
    std::int64_t loopLength() const { return samplesOf (timeline.loop.to) - samplesOf (timeline.loop.from); }

    /** The first sample after `t` at which the loop sends the timeline back. */
    std::int64_t loopEndAfter (std::int64_t t) const
    {
        return loopStart() + ((std::max (t, loopStart()) - loopStart()) / loopLength() + 1) * loopLength();
    }

    /** Where the host's timeline puts the sample at `t` of the clock. */
    std::int64_t reportedAt (std::int64_t t) const
    {
        if (timeline.loops() && t >= loopStart())
            t = loopStart() + (t - loopStart()) % loopLength();
        return timeline.countIn ? t - press - samplesOf (timeline.zeroAt) : t;
    }

    /** The next boundary after `t` the track's blocks must not cross: the
        press, the stop, a gap's or a stall's edge, the loop's end (a host
        splits the block there). */
    std::int64_t nextEdge (const Track& k, std::int64_t t) const
    {
        std::int64_t edge = std::numeric_limits<std::int64_t>::max();
        auto consider = [&] (std::int64_t e) { if (e > t) edge = std::min (edge, e); };
        consider (press);
        consider (stop);
        if (timeline.loops())
            consider (loopEndAfter (t));
        if (inRun || stopping)
            for (const auto* spans : { &k.plan->gaps, &k.plan->stalls })
                for (const auto& s : *spans)
                {
                    consider (press + samplesOf (s.from));
                    consider (press + samplesOf (s.to));
                }
        return edge;
    }

    /** One block of a track at its cursor, at most `limit` samples long. */
    void playBlock (Track& k, std::int64_t limit)
    {
        std::int64_t gapEnd = 0;
        if ((inRun || stopping) && inAny (k.plan->gaps, k.cursor, gapEnd))
        {
            // The host plays nothing on this track until the gap ends.
            if (k.plan->reactivated && ! k.released)
            {
                k.p->releaseResources();
                k.released = true;
            }
            k.cursor = gapEnd;
            return;
        }
        if (k.released)
        {
            k.p->prepareToPlay (rate, maxBlock);
            k.released = false;
        }

        const auto& sizes = inRun ? k.plan->blocks : std::vector<int> { 480 };
        const auto wanted = (std::int64_t) sizes[k.nextBlock++ % sizes.size()];
        const auto n = (int) std::min ({ wanted, limit, nextEdge (k, k.cursor) - k.cursor });
        juce::AudioBuffer<float> buffer (2, n);
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, sampleAt (k, k.cursor + i));
        const auto in = buffer.getRMSLevel (0, 0, n);

        k.head.playing = clock != Clock::stoppedStill && transportPlaying;
        k.head.givesPosition = clock != Clock::playingNoPosition;
        k.head.position = clock == Clock::stoppedStill ? stillPosition : reportedAt (k.cursor);
        if (headsStopped && ! transportPlaying && clock == Clock::timeline)
        {
            k.head.givesPosition = stoppedHead != StoppedHead::missing;
            if (stoppedHead == StoppedHead::standsStill)
                k.head.position = reportedAt (stop);
            else if (stoppedHead == StoppedHead::backToStart)
                k.head.position = reportedAt (press - samplesOf (0.3));
        }
        juce::MidiBuffer midi;
        k.p->processBlock (buffer, midi);
        RecordListGrowth::growAllNow();
        if (in > 0.0f)
            k.lastGainDb = juce::Decibels::gainToDecibels (buffer.getRMSLevel (0, 0, n) / in);

        if (inRun && k.measures && k.cursor >= press && k.cursor < stop)
        {
            // A side's run does not begin on the digital silence its host
            // plays before the timeline's 0 (a pre-roll holds no song).
            auto from = k.cursor;

            if (k.played.empty() && k.head.givesPosition && k.head.position < 0)
            {
                const auto beforeZero = std::min<std::int64_t> (n, -k.head.position);
                bool silent = true;

                for (std::int64_t i = 0; i < beforeZero && silent; ++i)
                    silent = sampleAt (k, k.cursor + i) == 0.0f;

                if (silent)
                    from += beforeZero;
            }

            if (! k.played.empty() && k.played.back().second == from)
                k.played.back().second = k.cursor + n;
            else if (from < k.cursor + n)
                k.played.push_back ({ from, k.cursor + n });
        }
        k.cursor += n;
    }

    bool stalled (const Track& k, std::int64_t wall) const
    {
        std::int64_t end = 0;
        return inRun && inAny (k.plan->stalls, wall, end);
    }

    /** The clock moves on to `until` in 10 ms steps: each track whose audio
        thread runs plays blocks until it has reached the clock (a block may
        run past it), the message thread's turn between steps. */
    void runClockTo (std::int64_t until)
    {
        const auto tick = samplesOf (0.01);
        while (wall < until)
        {
            wall = std::min (until, wall + tick);
            for (auto* k : { &vocalTrack, &instTrack })
                while (k->cursor < wall && ! stalled (*k, wall))
                    playBlock (*k, until - k->cursor);
            runUpdates();
            if (++blockCount % 5 == 0)
                for (auto& e : editors)
                    e->timerCallback();
        }
        // A stalled thread catches up before the next event.
        for (auto* k : { &vocalTrack, &instTrack })
            while (k->cursor < until)
                playBlock (*k, until - k->cursor);
    }

    /** libebur128 over the samples of the run both tracks played. */
    std::pair<double, double> referenceOverCommonSpan (std::int64_t& commonSamples) const
    {
        Recorder r ((unsigned long) rate);
        commonSamples = 0;
        for (const auto& [vf, vt] : vocalTrack.played)
            for (const auto& [inf, it] : instTrack.played)
            {
                const auto from = std::max (vf, inf), to = std::min (vt, it);
                if (to <= from)
                    continue;
                commonSamples += to - from;
                juce::AudioBuffer<float> vb (2, (int) (to - from)), ib (2, (int) (to - from));
                for (auto t = from; t < to; ++t)
                    for (int ch = 0; ch < 2; ++ch)
                    {
                        vb.setSample (ch, (int) (t - from), sampleAt (vocalTrack, t));
                        ib.setSample (ch, (int) (t - from), sampleAt (instTrack, t));
                    }
                Recorder::add (r.vocal, vb);
                Recorder::add (r.inst, ib);
            }
        return { Recorder::loudness (r.vocal), Recorder::loudness (r.inst) };
    }

    /** The session for a case: the Inst and the Vocal, each on its own play
        head, prepared for the largest block either track gets. */
    QuorvaneEditor& openFor (const AlignCase& c)
    {
        startOver();
        blockCount = 0;
        clock = c.clock;
        auto& e = openSession (c.clock != Clock::stoppedStill);
        rate = c.rate;
        maxBlock = 4096;
        for (const auto* plan : { &c.vocal, &c.inst })
            for (const auto size : plan->blocks)
                maxBlock = std::max (maxBlock, size);
        vocalTrack = Track {};
        instTrack = Track {};
        vocalTrack.p = vocal;
        instTrack.p = inst;
        instTrack.phaseOffset = 1.0;
        for (auto* k : { &vocalTrack, &instTrack })
        {
            k->p->setPlayHead (&k->head);
            k->p->setPlayConfigDetails (2, 2, rate, maxBlock);
            k->p->prepareToPlay (rate, maxBlock);
            k->cursor = samplesOf (10.0);
        }
        wall = samplesOf (10.0);
        stillPosition = wall;
        return e;
    }

    /** One run of MATCH on `section` with the case's plans and levels, 0.6 s
        of the clock after the last event: the section is clicked with the host
        stopped, the host plays, MATCH is pressed 0.3 s later. With `seed` the
        section is given an earlier result first. Returns what the section
        holds after the run. */
    SectionResult runOn (QuorvaneEditor& e, const AlignCase& c, int section, bool seed, SectionResult& before)
    {
        const bool link = c.clock != Clock::stoppedStill;
        vocalTrack.plan = &c.vocal;
        instTrack.plan = &c.inst;
        vocalTrack.level = c.vocalDb;
        instTrack.level = c.instDb;
        vocalTrack.played.clear();
        instTrack.played.clear();
        inRun = false;
        transportPlaying = false;
        const auto begin = wall;
        press = begin + samplesOf (0.6);
        stop = press + samplesOf (c.runSeconds);

        if (seed)
            storeResult (*vocal, section, 30, -30.0f, -27.0f);
        runClockTo (begin + samplesOf (0.3));
        click (e.sectionRows[(size_t) section]);
        transportPlaying = true;
        runClockTo (press);
        EXPECT_EQ (vocal->committedSection.load(), section);
        before = resultOf (*vocal, section);

        inRun = true;
        click (e.matchButton);
        e.timerCallback();
        vocalTrack.measures = instTrack.measures = true;
        runClockTo (stop);
        EXPECT_EQ (vocal->measuringSectionIndex(), section) << "the run is still on its section at its end";

        inRun = false;
        stopping = true;
        if (link)
            transportPlaying = false;
        else
            click (e.matchButton);   // STOP
        e.timerCallback();
        runClockTo (stop + samplesOf (0.3));
        stopping = false;
        if (! link)
        {
            // The gain at the output is shown while the host plays on.
            transportPlaying = true;
        }
        runClockTo (stop + samplesOf (0.6));
        e.timerCallback();
        EXPECT_EQ (vocal->measuringSectionIndex(), -1);
        return resultOf (*vocal, section);
    }

    /** Plays the case's run of MATCH on A and returns what A holds after it. */
    SectionResult play (const AlignCase& c, SectionResult& before)
    {
        auto& e = openFor (c);
        return runOn (e, c, 0, true, before);
    }

    /** What the run left against libebur128 over the span both tracks played. */
    void compare (const AlignCase& c, const SectionResult& before, const SectionResult& now)
    {
        std::int64_t common = 0;
        const auto [vocalRef, instRef] = referenceOverCommonSpan (common);

        std::printf ("[ case ] %-72s VOCAL %7.2f (ref %7.2f)  INST %7.2f (ref %7.2f)  gain %+6.2f (ref %+6.2f, out %+6.2f)  length %6.2f (ref %6.2f)\n",
                     c.name, now.selfLufs, vocalRef, now.partnerLufs, instRef, now.gainDb, instRef - vocalRef,
                     vocalTrack.lastGainDb, now.analysisSeconds, (double) common / rate);

        if (! c.commonSpanExpected)
        {
            EXPECT_EQ (common, 0) << "the schedule gives the sides no common sample";
            EXPECT_EQ (now.frozen, before.frozen);
            EXPECT_EQ (now.selfLufs, before.selfLufs) << "no VOCAL from nothing: A keeps its earlier result";
            EXPECT_EQ (now.partnerLufs, before.partnerLufs);
            EXPECT_EQ (now.gainDb, before.gainDb);
            EXPECT_NEAR (vocalTrack.lastGainDb, before.gainDb, 0.03) << "the earlier gain reaches the output";
            return;
        }

        EXPECT_TRUE (now.frozen);
        EXPECT_NEAR (now.selfLufs, vocalRef, 0.1) << "VOCAL over the common span";
        EXPECT_NEAR (now.partnerLufs, instRef, 0.1) << "INST over the common span";
        EXPECT_NEAR (now.gainDb, instRef - vocalRef, 0.1);
        EXPECT_NEAR (vocalTrack.lastGainDb, instRef - vocalRef, 0.1) << "the gain reaches the output";
        EXPECT_NEAR (now.analysisSeconds, (double) common / rate, 0.1) << "the length is the common span";
        EXPECT_EQ (now.selfHistory.size(), now.partnerHistory.size());
    }

    void check (const std::vector<AlignCase>& cases)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            SectionResult before {};
            const auto now = play (c, before);
            compare (c, before, now);
        }
    }

    Track vocalTrack, instTrack;
    Clock clock = Clock::timeline;
    HostTimeline timeline;
    std::int64_t wall = 0, press = 0, stop = 0, stillPosition = 0;
    bool inRun = false, transportPlaying = false;
    bool stopping = false;   // the run's stop is on its way: a track's gap past it goes on
};

