#pragma once

// For the programs that compile the patched VST3 wrapper around the plug-in's
// own processor: an instance made through the wrapper's factory, with the
// processor the wrapper created for it.

#include "RawVst3Host.h"

#include "processor/LinkRegistry.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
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
} // namespace qvntest
