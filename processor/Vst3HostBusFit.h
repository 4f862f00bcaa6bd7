#pragma once

#include <cstdint>

namespace juce { class AudioProcessor; }

namespace Steinberg { namespace Vst { struct ProcessData; } }

namespace qvn
{

/*  Fits the host's audio buses of one VST3 process call to the processor's
    bus layout, for as long as the object lives (audio thread, no allocation).

    A host may ask for a layout the processor refuses, ignore the refusal and
    then pass each bus with the channel count it had asked for. Ardour does so
    on a mono track with Strict I/O: it asks for stereo in and mono out, the
    framework refuses that and moves the processor to mono in and mono out,
    and Ardour passes two input and two output channels of which it uses the
    first output only. The framework's wrapper silences every output when a
    bus's channel count differs from the layout's. A host bus that brings more
    channels than the layout's bus has is therefore handed on with only the
    layout's channels; its remaining output channels are cleared when the call
    ends, so the host never reads stale samples from them. An input bus with
    fewer channels than the layout (a host going on with mono in and stereo
    out after that was refused) has its last channel repeated, as hosts
    themselves feed one channel to a stereo input; an output bus with fewer
    channels is left to the framework.
*/
class Vst3HostBusFit
{
public:
    Vst3HostBusFit (const juce::AudioProcessor* processor, Steinberg::Vst::ProcessData& data) noexcept;
    ~Vst3HostBusFit();

    static constexpr int maxBuses = 8;
    static constexpr int maxChannels = 8;

private:
    Steinberg::Vst::ProcessData& data;
    // The host's channel count of each bus whose count was changed, else -1.
    std::int32_t hostInputChannels[maxBuses];
    std::int32_t hostOutputChannels[maxBuses];
    // An input bus with channels repeated: the host's channel list, and the
    // list handed on in its place.
    void** hostInputList[maxBuses];
    void* repeatedInputList[maxBuses][maxChannels];

    Vst3HostBusFit (const Vst3HostBusFit&) = delete;
    Vst3HostBusFit& operator= (const Vst3HostBusFit&) = delete;
};

} // namespace qvn
