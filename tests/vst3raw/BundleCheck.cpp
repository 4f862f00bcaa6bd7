// qvn_vst3_bundle_check <bundle folder or its shared object>
//
// Loads a built plug-in bundle once through the raw VST3 host, as a DAW would
// on opening a project: one instance processes blocks of a tone with values
// the host sent (a section and an offset), its state is saved, and a second
// instance restores that state and saves it back unchanged. The tests build
// the bundle with the framework's checks on; the bundle scripts/install makes
// (tests off) is another configuration of the framework and the plug-in, and
// this program is how a test run loads that one too. It prints what failed
// and ends with status 1, or ends with 0.

#include "RawVst3Host.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace qvntest;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int blocks = 8;

int failures = 0;

bool check (bool condition, const std::string& what)
{
    if (! condition)
    {
        std::fprintf (stderr, "bundle check failed: %s\n", what.c_str());
        ++failures;
    }
    return condition;
}

/** Processes blocks of a 997 Hz tone at -12 dBFS, the first one carrying the
    given parameter values; says whether every block was taken and its output
    is the tone, sample for sample (an unassigned instance applies no gain). */
bool processTone (RawVst3Plugin& plugin, Steinberg::Vst::ParamID section, Steinberg::Vst::ParamID offset)
{
    std::int64_t position = 0;
    bool ok = true;

    for (int block = 0; block < blocks; ++block, position += blockSize)
    {
        std::vector<std::vector<float>> audio (2, std::vector<float> ((size_t) blockSize));
        for (int i = 0; i < blockSize; ++i)
            audio[0][(size_t) i] = audio[1][(size_t) i]
                = 0.25f * (float) std::sin (2.0 * M_PI * 997.0 * (double) (position + i) / sampleRate);
        const auto input = audio;

        ParameterChanges changes;
        if (block == 0)
        {
            changes.queue (section).point (0, 2.0 / 15.0);
            changes.queue (offset).point (0, 0.75);
        }

        const auto context = makeProcessContext (sampleRate, position, true);
        ok = check (plugin.process (audio, blockSize, &changes, &context) == Steinberg::kResultOk,
                    "block " + std::to_string (block) + " was not processed") && ok;

        double worst = 0.0;
        for (size_t ch = 0; ch < audio.size(); ++ch)
            for (size_t i = 0; i < audio[ch].size(); ++i)
                worst = std::isfinite (audio[ch][i]) ? std::max (worst, (double) std::abs (audio[ch][i] - input[ch][i]))
                                                     : HUGE_VAL;
        ok = check (worst <= 1.0e-6, "block " + std::to_string (block) + " is not the tone it was given (off by "
                                         + std::to_string (worst) + ")") && ok;
    }

    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <bundle folder or its shared object>\n", argv[0]);
        return 2;
    }

    std::string error;
    auto module = Vst3Module::openBundle (argv[1], error);
    if (! check (module.getFactory != nullptr, "the bundle did not load: " + error))
        return 1;
    if (module.moduleEntry != nullptr && ! check (module.moduleEntry (module.handle), "ModuleEntry failed"))
        return 1;

    auto* factory = module.getFactory();
    if (! check (factory != nullptr, "no plug-in factory"))
        return 1;

    {
        RawVst3Plugin plugin (*factory);
        if (! check (plugin.isValid() && plugin.isConnected(), "no instance could be made and connected"))
            return 1;

        const auto section = plugin.findParameter ("Section");
        const auto offset = plugin.findParameter ("Offset C");
        if (! check (section.has_value() && offset.has_value(), "the Section and Offset C parameters are missing"))
            return 1;

        if (check (plugin.prepare (sampleRate, blockSize), "the instance could not be prepared"))
            processTone (plugin, *section, *offset);

        std::vector<char> state;
        if (check (plugin.getState (state) && ! state.empty(), "no state was saved"))
        {
            RawVst3Plugin restored (*factory);
            std::vector<char> again;
            if (check (restored.isValid(), "no second instance could be made")
                && check (restored.setState (state), "the saved state was not taken")
                && check (restored.getState (again), "the restored instance saved no state"))
            {
                check (again == state, "the restored instance saves another state than it was given");
                check (std::abs (restored.getController()->getParamNormalized (*section) - 2.0 / 15.0) < 1.0e-6
                           && std::abs (restored.getController()->getParamNormalized (*offset) - 0.75) < 1.0e-6,
                       "the restored instance's controller does not show the values sent");
            }
        }

        plugin.stop();
    }

    if (module.moduleExit != nullptr)
        check (module.moduleExit(), "ModuleExit failed");

    if (failures == 0)
        std::printf ("bundle check passed: %s\n", argv[1]);
    return failures == 0 ? 0 : 1;
}
