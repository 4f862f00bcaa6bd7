// The plug-in's own processor behind the patched VST3 wrapper, driven as
// Ardour 7 ends an offline export (traced with a debugger): the processing
// set up offline, MATCH armed on two Vocals while the transport stands with
// the transport link on, the render played, then after its last block each
// instance deactivated and activated again (setActive(false), setActive(true),
// no setProcessing or setupProcessing between), then the first block with
// the transport stopped; the Inst played and reactivated first in each
// cycle, or the Vocals. The render begins as Ardour's window begins it
// (traced): two seconds of offline blocks with the transport stopped, then
// a pre-roll of the tracks' silence before the session's start at 0, which
// the exported file does not hold. Each Vocal's section A gets libebur128's
// gain over the render from 0, over its span.

#include "RawVst3Host.h"
#include "WrappedInstance.h"

#include "../support/PairedLoudnessReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

using namespace qvntest;

// A namespace of its own: the program is built as one unit with the other
// tests of its folder.
namespace exportend
{
constexpr double rate = 48000.0;
constexpr int block = 1024;   // Ardour's export cycle
constexpr double pi = 3.14159265358979323846;

/** Vocal phrases (Vocal 1 at -21 dB, Vocal 2 at -28 dB) with gaps, the
    instrumental louder under them, and 4 dB louder from 5 s on; nothing
    before the timeline's 0, as in Ardour. */
float signalAt (int track, std::int64_t t)
{
    if (t < 0)
        return 0.0f;

    const auto s = (double) t / rate;
    const bool phrase = std::fmod (s + 0.17, 1.8) < 1.1;
    const auto db = track == 0 ? (phrase ? -13.0 : -31.0) + (s >= 5.0 ? 4.0 : 0.0)
                  : phrase     ? (track == 1 ? -21.0 : -28.0)
                               : -1000.0;

    if (db <= -999.0)
        return 0.0f;

    return (float) (std::pow (10.0, db / 20.0) * std::sin (2.0 * pi * (track == 0 ? 613.0 : 1187.0) * s));
}

/** One instance behind the wrapper: track 0 the Inst, 1 and 2 the Vocals. */
struct Track
{
    Track (Steinberg::IPluginFactory& factory, int t) : track (t)
    {
        WrappedInstance made (factory);
        plugin = std::move (made.plugin);
        processor = made.processor;

        for (auto& c : channels)
            c.assign (block, 0.0f);
    }

    /** One block of `n` samples at a position of the timeline; the track's
        stream is kept while `record` is set. */
    void process (std::int64_t position, bool playing, bool record, ParameterChanges* changes = nullptr, int n = block)
    {
        for (int i = 0; i < n; ++i)
        {
            const auto v = playing ? signalAt (track, position + i) : 0.0f;
            channels[0][(size_t) i] = channels[1][(size_t) i] = v;

            if (record)
                stream.push_back (v);
        }

        const auto context = makeProcessContext (rate, position, playing);
        ASSERT_EQ (plugin->process (channels, n, changes, &context), Steinberg::kResultOk);
    }

    int track;
    std::unique_ptr<RawVst3Plugin> plugin;
    QuorvaneProcessor* processor = nullptr;
    std::vector<std::vector<float>> channels { 2 };
    std::vector<float> stream;
};

double referenceGain (const std::vector<float>& vocal, const std::vector<float>& inst)
{
    const auto [v, i] = qvn::test::pairedLoudnessOf (vocal, inst, rate);
    return i - v;
}

using ExportEndHost = WrappedFactoryTest;

// A realtime export ends otherwise (traced): after its last block Ardour
// goes on calling every instance, playing, at the place where the export
// ended, for about half the export's length in offline blocks, then two
// realtime ones, then stops; its file holds none of that. The runs measure
// what the file holds all the same (here the tracks' audio at that place
// plays again in those blocks; a run that took them reads seconds longer).
TEST_F (ExportEndHost, ReactivationsAfterTheLastBlockKeepTheRunsTheExportPlayed)
{
    for (const bool realtime : { false, true })
    for (const bool instFirst : { true, false })
    {
        SCOPED_TRACE (realtime ? "a realtime export" : "an offline export");
        SCOPED_TRACE (instFirst ? "the Inst played and reactivated first" : "the Vocals played and reactivated first");
        Track inst (*factory, 0), vocal1 (*factory, 1), vocal2 (*factory, 2);
        Track* tracks[] = { instFirst ? &inst : &vocal1, instFirst ? &vocal1 : &vocal2, instFirst ? &vocal2 : &inst };
        Track* vocals[] = { &vocal1, &vocal2 };

        for (auto* t : tracks)
        {
            ASSERT_NE (t->processor, nullptr);
            t->plugin->setOffline (! realtime);
            ASSERT_TRUE (t->plugin->prepare (rate, block));
            t->processor->linkMeasurementToTransport.store (true);
        }

        std::int64_t position = 0;
        const auto cycle = [&] (bool playing, bool record, int n = block)
        {
            for (auto* t : tracks)
                t->process (position, playing, record, nullptr, n);

            if (playing)
                position += n;
        };

        // Roles in the first block; the links come with the wrapper's
        // message thread.
        for (auto* t : tracks)
        {
            ParameterChanges changes;
            queueRole (changes, *t->plugin, t == &inst);
            t->process (position, false, false, &changes);
        }

        ASSERT_TRUE (playUntilLinked ({ inst.processor, vocal1.processor, vocal2.processor }, [&] { cycle (false, false); },
                                      hasPartners));

        for (int b = 0; b < 10; ++b)
            cycle (false, false);

        // MATCH on section A of both Vocals, as the window arms it while the
        // host stands with the transport link on.
        for (auto* v : vocals)
        {
            v->processor->deferredSectionIndex.store (0);
            v->processor->armedSectionStart.store (true);
        }

        // The export, as Ardour's window makes it: two seconds of stopped
        // blocks (at 272), then, playing, 1776 samples before the session's
        // start, the cycle that reaches 0 split there, then 8 s from 0.
        position = 272;

        for (int b = 0; b < 94; ++b)
            cycle (false, false);

        position = -1776;
        cycle (true, false);

        // A realtime export's start is made by the message thread, which a
        // host playing in real time gives the moment it needs: the export
        // goes on once it is made.
        const auto started = [&] { return vocal1.processor->measuringSectionIndex() == 0 && vocal2.processor->measuringSectionIndex() == 0; };
        const auto startDeadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);

        while (realtime && ! started() && std::chrono::steady_clock::now() < startDeadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        ASSERT_TRUE (started());
        cycle (true, false, 752);
        cycle (true, true, 272);

        for (int b = 0; b < (int) std::ceil (8.0 * rate / block); ++b)
            cycle (true, true);

        if (realtime)
        {
            // The blocks after a realtime export's end, at the place where
            // its last block ended: the first of them goes on from there as
            // any block does (it is measured), the others stand.
            const auto end = position;
            const auto standing = [&] (bool offline, int blocks)
            {
                for (auto* t : tracks)
                    t->plugin->setOffline (offline);

                for (int b = 0; b < blocks; ++b)
                {
                    cycle (true, position == end && b == 0 && offline);
                    position = end;
                }
            };

            standing (true, 188);
            standing (false, 2);
        }
        else
        {
            // Ardour's flush after the last block of an offline export.
            std::vector<Track*> order { &vocal1, &vocal2 };
            order.insert (instFirst ? order.begin() : order.end(), &inst);

            for (auto* t : order)
                ASSERT_TRUE (t->plugin->reactivate());
        }

        // The results come with the Vocals' blocks (a render's take-over is
        // made in the block) or, in real time, soon after.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);

        for (int b = 0; b < 5 || (! (vocal1.processor->sections[0].frozen.load() && vocal2.processor->sections[0].frozen.load())
                                  && std::chrono::steady_clock::now() < deadline); ++b)
        {
            cycle (false, false);
            std::this_thread::sleep_for (std::chrono::milliseconds (realtime ? 2 : 0));
        }

        for (auto* v : vocals)
        {
            SCOPED_TRACE (v == &vocal1 ? "Vocal 1" : "Vocal 2");
            const auto& sec = v->processor->sections[0];
            const auto expected = referenceGain (v->stream, inst.stream);

            ASSERT_TRUE (sec.frozen.load()) << "the run the export played has its result";
            // A run that kept the pre-roll reads 37 ms more, its gating
            // blocks that far off the song's.
            EXPECT_NEAR (sec.gainDb.load(), expected, 0.005);
            EXPECT_NEAR (sec.analysisSeconds.load(), (double) v->stream.size() / rate, 0.005);
            std::printf ("  [ info ] %s: %.4f dB over %.2f s, libebur128 %.4f dB\n", v == &vocal1 ? "Vocal 1" : "Vocal 2",
                         sec.gainDb.load(), sec.analysisSeconds.load(), expected);
        }

        for (auto* t : tracks)
            t->plugin->stop();
    }
}
} // namespace exportend
