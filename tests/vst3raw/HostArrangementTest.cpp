// The plug-in's own processor behind the patched VST3 wrapper, prepared the
// way hosts negotiate their buses: each arrangement a host may ask for is
// taken or refused when asked, and a host that goes on after a refusal with
// the channel counts it asked for (Ardour on a mono track with Strict I/O:
// stereo in, mono out, two channels passed each way, the second input stale)
// gets its audio through with the section gain, measured as the mono signal
// it is. Expected loudness from libebur128.

#include "RawVst3Host.h"
#include "WrappedInstance.h"

#include "processor/LinkRegistry.h"
#include "processor/PluginProcessor.h"

#include <ebur128.h>
#include <gtest/gtest.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

using namespace qvntest;
namespace SpeakerArr = Steinberg::Vst::SpeakerArr;
using Steinberg::Vst::SpeakerArrangement;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 480;
constexpr double pi = 3.14159265358979323846;

/** A 1 kHz sine at a level in dB, at a sample of the timeline. */
float sine (double levelDb, std::int64_t t)
{
    return (float) (std::pow (10.0, levelDb / 20.0) * std::sin (2.0 * pi * 1000.0 * (double) t / rate));
}

/** What sits in a channel the host passes but does not fill: loud, and
    nothing like the signal. */
float stale (std::int64_t t)
{
    return (float) (0.7 * std::sin (2.0 * pi * 3700.0 * (double) t / rate));
}

/** How a host prepares an instance and passes its buffers. */
struct HostBuses
{
    const char* what;
    SpeakerArrangement askIn, askOut;
    Steinberg::tresult answer;
    int passIn, passOut;    // channels in the buffers passed
    bool inPlace;           // output channel 0 is input channel 0's buffer
};

const HostBuses ardourStrictMono { "mono track, Strict I/O (stereo in, mono out asked)", SpeakerArr::kStereo, SpeakerArr::kMono, Steinberg::kResultFalse, 2, 2, true };
const HostBuses monoAccepted { "mono in, mono out", SpeakerArr::kMono, SpeakerArr::kMono, Steinberg::kResultTrue, 1, 1, true };
const HostBuses monoToStereo { "mono in, stereo out asked", SpeakerArr::kMono, SpeakerArr::kStereo, Steinberg::kResultFalse, 1, 2, false };
const HostBuses stereoAccepted { "stereo in, stereo out", SpeakerArr::kStereo, SpeakerArr::kStereo, Steinberg::kResultTrue, 2, 2, false };

/** One instance behind the wrapper, with the host's buffers for it. The
    signal is in input channel 0 and, on a stereo bus, at another level in
    channel 1; on a mono track's stereo bus channel 1 holds stale audio. */
struct Instance
{
    Instance (Steinberg::IPluginFactory& factory, const HostBuses& b, double db0, double db1)
        : buses (b), levelDb { db0, db1 }
    {
        WrappedInstance made (factory);
        plugin = std::move (made.plugin);
        processor = made.processor;

        for (auto& c : channels)
            c.assign (block, 0.0f);
    }

    bool prepare()
    {
        return plugin->isValid() && processor != nullptr
            && plugin->prepareAsking (rate, block, buses.askIn, buses.askOut, answer);
    }

    /** The signal the plug-in should see in a channel of its layout. */
    float signal (int channel, std::int64_t t) const { return sine (levelDb[channel], t); }

    /** One block at a timeline position, with the given parameter changes.
        The host's spare output channel is filled with stale audio first, as
        a reused buffer would be. */
    Steinberg::tresult process (std::int64_t position, ParameterChanges* changes)
    {
        const bool monoTrack = buses.askOut == SpeakerArr::kMono;

        for (int i = 0; i < block; ++i)
        {
            channels[0][(size_t) i] = signal (0, position + i);
            channels[1][(size_t) i] = monoTrack ? stale (position + i) : signal (1, position + i);
            channels[2][(size_t) i] = stale (position + i + 11);
            channels[3][(size_t) i] = channels[1][(size_t) i];
        }

        std::vector<float*> in { channels[0].data(), channels[1].data() };
        std::vector<float*> out { buses.inPlace ? channels[0].data() : channels[4].data(), monoTrack ? channels[2].data() : channels[3].data() };
        in.resize ((size_t) buses.passIn);
        out.resize ((size_t) buses.passOut);

        const auto context = makeProcessContext (rate, position, true);
        const auto result = plugin->process (in, out, block, changes, &context);
        output[0] = out[0];
        output[1] = out.size() > 1 ? out[1] : nullptr;
        return result;
    }

    HostBuses buses;
    double levelDb[2];
    std::unique_ptr<RawVst3Plugin> plugin;
    QuorvaneProcessor* processor = nullptr;
    Steinberg::tresult answer = Steinberg::kResultOk;
    std::vector<float> channels[5];
    float* output[2] {};
};

/** libebur128's integrated loudness of a channel count's worth of 1 kHz
    sines at the given levels, over a stretch of the timeline. */
double referenceLufs (int numChannels, const double* levelDb, std::int64_t from, std::int64_t length)
{
    auto* st = ebur128_init ((unsigned) numChannels, (unsigned long) rate, EBUR128_MODE_I);
    std::vector<float> frames ((size_t) (block * numChannels));

    for (auto t = from; t < from + length; t += block)
    {
        for (int i = 0; i < block; ++i)
            for (int c = 0; c < numChannels; ++c)
                frames[(size_t) (i * numChannels + c)] = sine (levelDb[c], t + i);

        ebur128_add_frames_float (st, frames.data(), (size_t) block);
    }

    double lufs = 0.0;
    ebur128_loudness_global (st, &lufs);
    ebur128_destroy (&st);
    return lufs;
}

class HostArrangement : public WrappedFactoryTest
{
protected:
    Steinberg::Vst::ParamID idOf (Instance& instance, const std::string& title)
    {
        const auto id = instance.plugin->findParameter (title);
        EXPECT_TRUE (id.has_value()) << title;
        return id.value_or (0);
    }

    /** The role (normalised: 0.5 Inst, 1 Vocal) and Offset A in dB, sent in
        the first block. */
    void setUp (Instance& instance, double role, double offsetDb)
    {
        ParameterChanges changes;
        changes.queue (idOf (instance, "Role")).point (0, role);
        changes.queue (idOf (instance, "Offset A")).point (0, (offsetDb + 12.0) / 24.0);
        ASSERT_EQ (instance.process (position, &changes), Steinberg::kResultOk);
    }

    std::int64_t position = 0;
};
} // namespace

// A Vocal with Offset A at +4.8 dB and no result: an arrangement of unequal
// buses is refused when asked, and the plug-in then reports the equal buses it
// runs; every output channel the host reads is its input times that gain, also
// where the host goes on after the refusal (a mono input then feeds both
// channels of a stereo layout); a channel the host passes beyond the layout
// comes back silent, not with what was left in it.
TEST_F (HostArrangement, AHostGoingOnAfterARefusalGetsItsAudioWithTheSectionGain)
{
    constexpr double offsetDb = 4.8;
    const auto gain = std::pow (10.0, offsetDb / 20.0);

    for (const auto* buses : { &ardourStrictMono, &monoAccepted, &monoToStereo, &stereoAccepted })
    {
        SCOPED_TRACE (buses->what);
        Instance vocal (*factory, *buses, -20, -26);
        ASSERT_TRUE (vocal.prepare());
        EXPECT_EQ (vocal.answer, buses->answer);

        SpeakerArrangement in = 0, out = 0;
        ASSERT_EQ (vocal.plugin->getProcessor()->getBusArrangement (Steinberg::Vst::kInput, 0, in), Steinberg::kResultTrue);
        ASSERT_EQ (vocal.plugin->getProcessor()->getBusArrangement (Steinberg::Vst::kOutput, 0, out), Steinberg::kResultTrue);
        EXPECT_EQ (in, buses->askOut);
        EXPECT_EQ (out, buses->askOut);

        setUp (vocal, 1.0, offsetDb);

        // Past the first ramp.
        for (int b = 0; b < 10; ++b)
            ASSERT_EQ (vocal.process (position += block, nullptr), Steinberg::kResultOk);

        const int layoutChannels = buses->askOut == SpeakerArr::kMono ? 1 : 2;

        for (int c = 0; c < std::min (layoutChannels, buses->passOut); ++c)
        {
            double worst = 0.0;
            // A host's one input channel feeds both channels of a stereo layout.
            const auto from = std::min (c, buses->passIn - 1);
            for (int i = 0; i < block; ++i)
                worst = std::max (worst, std::abs ((double) vocal.output[c][i] - gain * vocal.signal (from, position + i)));
            EXPECT_LT (worst, 1e-5) << "output channel " << c;
        }

        if (buses->passOut > layoutChannels)
        {
            const auto* spare = vocal.output[1];
            EXPECT_TRUE (std::all_of (spare, spare + block, [] (float s) { return s == 0.0f; })) << "the spare output channel";
        }
    }
}

// MATCH over a mono Vocal on Ardour's Strict I/O mono track against a stereo
// Inst, and over a stereo Vocal against a mono Inst there: the gain is
// libebur128's Inst loudness minus its Vocal loudness, each measured on the
// channels of its own layout (the stale channel has no part).
TEST_F (HostArrangement, MatchOverAMonoTrackGivesTheGainLibebur128Gives)
{
    const struct
    {
        const char* what;
        const HostBuses* vocalBuses;
        const HostBuses* instBuses;
    } cases[] = {
        { "mono Vocal, stereo Inst", &ardourStrictMono, &stereoAccepted },
        { "stereo Vocal, mono Inst", &stereoAccepted, &ardourStrictMono },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Instance vocal (*factory, *c.vocalBuses, -30, -34);
        Instance inst (*factory, *c.instBuses, -20, -23);
        ASSERT_TRUE (vocal.prepare());
        ASSERT_TRUE (inst.prepare());
        setUp (vocal, 1.0, 0.0);
        setUp (inst, 0.5, 0.0);

        const auto run = [&] (double seconds)
        {
            for (int b = 0; b < (int) std::lround (seconds * rate / block); ++b)
            {
                position += block;
                ASSERT_EQ (vocal.process (position, nullptr), Steinberg::kResultOk);
                ASSERT_EQ (inst.process (position, nullptr), Steinberg::kResultOk);
            }
        };

        ASSERT_TRUE (playUntilLinked ({ vocal.processor, inst.processor }, [&] { run (0.01); }, hasPartners))
            << "the instances did not link";

        run (0.3);

        // MATCH, as the editor does it on a section without a result.
        auto* v = vocal.processor;
        v->resetSectionAnalysis (0, false);
        v->kickSectionMeasurement (0);
        const auto from = position + block;
        run (3.0);
        const auto length = position + block - from;

        // STOP, as the editor does it.
        v->ownSlot->ownSections[0].measuring.store (false);
        v->ownSlot->signalStop();
        run (0.05);

        const int vocalChannels = c.vocalBuses->askOut == SpeakerArr::kMono ? 1 : 2;
        const int instChannels = c.instBuses->askOut == SpeakerArr::kMono ? 1 : 2;
        const auto expected = referenceLufs (instChannels, inst.levelDb, from, length)
                            - referenceLufs (vocalChannels, vocal.levelDb, from, length);

        ASSERT_TRUE (v->sections[0].frozen.load()) << "no result";
        EXPECT_NEAR (v->sections[0].gainDb.load(), expected, 0.05);
        std::cout << "  " << c.what << ": gain " << v->sections[0].gainDb.load() << " dB, libebur128 " << expected << " dB\n";
    }
}
