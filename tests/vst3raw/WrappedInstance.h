#pragma once

// For the programs that compile the patched VST3 wrapper around the plug-in's
// own processor: an instance made through the wrapper's factory, with the
// processor the wrapper created for it.

#include "RawVst3Host.h"

#include "processor/LinkRegistry.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

extern "C" Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory();

namespace qvntest
{
/** A test with the wrapper's factory at hand. */
class WrappedFactoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        factory = GetPluginFactory();
        ASSERT_NE (factory, nullptr);
    }

    void TearDown() override
    {
        if (factory != nullptr)
            factory->release();
    }

    Steinberg::IPluginFactory* factory = nullptr;
};

struct WrappedInstance
{
    explicit WrappedInstance (Steinberg::IPluginFactory& factory)
    {
        const auto before = registered();
        plugin = std::make_unique<RawVst3Plugin> (factory);

        // The processor the wrapper created is the one the registry gained.
        for (auto* p : registered())
            if (std::find (before.begin(), before.end(), p) == before.end())
                processor = p;
    }

    static std::vector<QuorvaneProcessor*> registered()
    {
        auto& registry = LinkRegistry::get();
        const std::lock_guard<std::mutex> lock (registry.mutex);
        return registry.instances;
    }

    std::unique_ptr<RawVst3Plugin> plugin;
    QuorvaneProcessor* processor = nullptr;
};

/** Adds to a block's parameter changes the one that gives the instance its
    role: the Inst, or a Vocal. */
inline void queueRole (ParameterChanges& changes, const RawVst3Plugin& plugin, bool inst)
{
    const auto role = plugin.findParameter ("Role");
    ASSERT_TRUE (role.has_value());
    changes.queue (*role).point (0, inst ? 0.5 : 1.0);
}

/** Whether the processor has partners to measure with. */
inline bool hasPartners (QuorvaneProcessor& p)
{
    const std::lock_guard<std::mutex> lock (p.partnerMutex);
    return ! p.partnerSlots.empty();
}

/** Plays cycles (`cycle`, one each millisecond) until `linked` holds for
    every processor, 30 s at most; whether it came to hold. The links come
    through the processors' asynchronous updates, which the wrapper's
    message thread runs once the processing has posted them. */
template <typename Cycle, typename Linked>
bool playUntilLinked (const std::vector<QuorvaneProcessor*>& processors, Cycle&& cycle, Linked&& linked)
{
    const auto all = [&] { return std::all_of (processors.begin(), processors.end(), [&] (QuorvaneProcessor* p) { return linked (*p); }); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);

    while (! all() && std::chrono::steady_clock::now() < deadline)
    {
        cycle();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return all();
}
} // namespace qvntest
