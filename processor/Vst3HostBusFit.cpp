/*
 * Each call makes the host's buses fit the processor's layout while the object lives and puts them
 * back when it ends. For each of the first maxBuses input and output buses, the constructor
 * compares the host's channel count with the layout's. Where the counts differ in a case it
 * handles, it saves the host's count, and the host's channel list if it swaps one, in the member
 * arrays. The destructor reads those arrays to put each changed bus back. It then clears the
 * output channels that were hidden, so the object must be destroyed after the wrapper has
 * processed the call and before the host reads the outputs.
 */
#include "processor/Vst3HostBusFit.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <algorithm>
#include <cstring>

namespace qvn
{

namespace
{
    // Only a declared 64-bit sample size selects the 64-bit arrays; any other value is treated as
    // 32-bit.
    bool isDouble (const Steinberg::Vst::ProcessData& data) noexcept
    {
        return data.symbolicSampleSize == Steinberg::Vst::kSample64;
    }

    /** The channel list of a bus for the call's sample size. */
    void** channelList (const Steinberg::Vst::ProcessData& data, const Steinberg::Vst::AudioBusBuffers& bus) noexcept
    {
        // The list is handed back untyped so that the repeat and the restore below serve both
        // sample sizes; only the pointer type changes, never the samples.
        return isDouble (data) ? (void**) bus.channelBuffers64 : (void**) bus.channelBuffers32;
    }

    void setChannelList (const Steinberg::Vst::ProcessData& data, Steinberg::Vst::AudioBusBuffers& bus, void** list) noexcept
    {
        if (isDouble (data))
            bus.channelBuffers64 = (Steinberg::Vst::Sample64**) list;
        else
            bus.channelBuffers32 = (Steinberg::Vst::Sample32**) list;
    }

    /** The channel count the wrapper maps a bus with: that of its last enabled
        layout, also while the bus is disabled; 0 for a bus it does not have. */
    int layoutChannels (const juce::AudioProcessor* processor, bool isInput, int index) noexcept
    {
        // A null processor or a bus the processor lacks yields 0, which leaves that host bus
        // untouched in both loops.
        const auto* bus = processor != nullptr ? processor->getBus (isInput, index) : nullptr;
        return bus != nullptr ? bus->getLastEnabledLayout().size() : 0;
    }
} // namespace

Vst3HostBusFit::Vst3HostBusFit (const juce::AudioProcessor* processor, Steinberg::Vst::ProcessData& d) noexcept
    : data (d)
{
    // -1 means the bus was not changed, so the destructor restores only the buses changed here; a
    // null entry in hostInputList means the host's list was kept.
    std::fill (std::begin (hostInputChannels), std::end (hostInputChannels), -1);
    std::fill (std::begin (hostOutputChannels), std::end (hostOutputChannels), -1);
    std::fill (std::begin (hostInputList), std::end (hostInputList), nullptr);

    // Buses past maxBuses go through as the host gave them, because the saved-state arrays hold
    // only maxBuses entries.
    for (int i = 0; data.inputs != nullptr && i < std::min ((int) data.numInputs, maxBuses); ++i)
    {
        auto& bus = data.inputs[i];
        const auto channels = layoutChannels (processor, true, i);
        auto** list = channelList (data, bus);

        // Example: the layout is mono and the host brings 2 channels; 2 is saved and the wrapper
        // sees 1, reading only the first of the host's channels.
        if (channels > 0 && bus.numChannels > channels)
        {
            hostInputChannels[i] = bus.numChannels;
            bus.numChannels = channels;
        }
        else if (bus.numChannels > 0 && bus.numChannels < channels && channels <= maxChannels && list != nullptr)
        {
            for (int c = 0; c < channels; ++c)
                repeatedInputList[i][c] = list[std::min (c, (int) bus.numChannels - 1)];

            hostInputChannels[i] = bus.numChannels;
            hostInputList[i] = list;
            // From here the bus points into this object's own array, which must outlive the
            // wrapper's reading of the inputs.
            setChannelList (data, bus, repeatedInputList[i]);
            bus.numChannels = channels;
        }
    }

    for (int i = 0; data.outputs != nullptr && i < std::min ((int) data.numOutputs, maxBuses); ++i)
    {
        auto& bus = data.outputs[i];
        const auto channels = layoutChannels (processor, false, i);

        if (channels > 0 && bus.numChannels > channels)
        {
            hostOutputChannels[i] = bus.numChannels;
            bus.numChannels = channels;
        }
    }
}

Vst3HostBusFit::~Vst3HostBusFit()
{
    // The bytes of one channel for this call, with a negative sample count taken as 0; for
    // example, 512 float samples give 2048 bytes.
    const auto bytes = (size_t) std::max (0, (int) data.numSamples) * (isDouble (data) ? sizeof (double) : sizeof (float));

    for (int i = 0; i < maxBuses; ++i)
    {
        if (hostInputChannels[i] >= 0)
        {
            // The input count and the channel list are put back so the host finds its bus data as
            // it passed it.
            data.inputs[i].numChannels = hostInputChannels[i];

            if (hostInputList[i] != nullptr)
                setChannelList (data, data.inputs[i], hostInputList[i]);
        }

        if (hostOutputChannels[i] < 0)
            continue;

        auto& bus = data.outputs[i];
        const auto kept = bus.numChannels;
        // The host's count is restored first, so that the loop below reaches the channels that
        // were hidden from the wrapper.
        bus.numChannels = hostOutputChannels[i];

        auto** channels = channelList (data, bus);

        if (channels == nullptr)
            continue;

        // Example: 1 channel kept of the host's 2; channel 1 is zeroed unless its buffer is the
        // same one as channel 0's.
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
