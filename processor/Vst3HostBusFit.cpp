#include "processor/Vst3HostBusFit.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <algorithm>
#include <cstring>

namespace qvn
{

namespace
{
    /** Lowers the channel count of each host bus that has more channels than
        the processor's bus, and notes the host's count. */
    void fit (const juce::AudioProcessor* processor, bool isInput,
              Steinberg::Vst::AudioBusBuffers* buses, Steinberg::int32 numBuses, std::int32_t* hostChannels) noexcept
    {
        std::fill (hostChannels, hostChannels + Vst3HostBusFit::maxBuses, -1);

        if (processor == nullptr || buses == nullptr)
            return;

        for (int i = 0; i < std::min ((int) numBuses, Vst3HostBusFit::maxBuses); ++i)
        {
            const auto* bus = processor->getBus (isInput, i);

            if (bus == nullptr)
                continue;

            // The wrapper maps a bus by its last enabled layout, also while
            // the bus is disabled.
            const auto channels = bus->getLastEnabledLayout().size();

            if (channels > 0 && buses[i].numChannels > channels)
            {
                hostChannels[i] = buses[i].numChannels;
                buses[i].numChannels = channels;
            }
        }
    }
} // namespace

Vst3HostBusFit::Vst3HostBusFit (const juce::AudioProcessor* processor, Steinberg::Vst::ProcessData& d) noexcept
    : data (d)
{
    fit (processor, true, data.inputs, data.numInputs, hostInputChannels);
    fit (processor, false, data.outputs, data.numOutputs, hostOutputChannels);
}

Vst3HostBusFit::~Vst3HostBusFit()
{
    const bool doubles = data.symbolicSampleSize == Steinberg::Vst::kSample64;
    const auto bytes = (size_t) std::max (0, (int) data.numSamples) * (doubles ? sizeof (double) : sizeof (float));

    for (int i = 0; i < maxBuses; ++i)
    {
        if (hostInputChannels[i] >= 0)
            data.inputs[i].numChannels = hostInputChannels[i];

        if (hostOutputChannels[i] < 0)
            continue;

        auto& bus = data.outputs[i];
        const auto kept = bus.numChannels;
        bus.numChannels = hostOutputChannels[i];

        auto** channels = doubles ? (void**) bus.channelBuffers64 : (void**) bus.channelBuffers32;

        if (channels == nullptr)
            continue;

        for (auto c = kept; c < bus.numChannels; ++c)
        {
            // A host may pass one buffer for several channels: a kept
            // channel's output stays.
            const auto isKept = std::find (channels, channels + kept, channels[c]) != channels + kept;

            if (channels[c] != nullptr && ! isKept)
                std::memset (channels[c], 0, bytes);
        }
    }
}

} // namespace qvn
