// The built plug-in bundle, loaded with dlopen and driven only through the
// VST3 interfaces, as a host drives it.

#include "BundleFactory.h"

#include <pluginterfaces/vst/ivstautomationstate.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace qvntest;

namespace
{
    // The rate and block length every test here prepares and processes with; each process context
    // reports this same rate.
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;


    // The fixture gives each test the bundle's factory, and a test stops at setup, before its body
    // runs, when no factory comes back.
    class Bundle : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            factory = bundleFactory();
            ASSERT_NE (factory, nullptr);
        }

        // Makes one instance through the factory. `connect` says whether the host links component
        // and controller at once, and the expectations check that the link state is the one asked
        // for, so a test can later connect by hand.
        std::unique_ptr<RawVst3Plugin> makePlugin (bool connect = true)
        {
            auto plugin = std::make_unique<RawVst3Plugin> (*factory, connect);
            EXPECT_TRUE (plugin->isValid());
            EXPECT_EQ (plugin->isConnected(), connect);
            return plugin;
        }

        Steinberg::IPluginFactory* factory = nullptr;
    };

    // Turns the factory's char arrays into std::string so that EXPECT_EQ compares their text and
    // not their pointers.
    std::string toAscii (const char* text) { return text; }
}

TEST_F (Bundle, FactoryDescribesTheEffect)
{
    Steinberg::PFactoryInfo info {};
    ASSERT_EQ (factory->getFactoryInfo (&info), Steinberg::kResultOk);
    EXPECT_EQ (toAscii (info.vendor), "BROLLTANE");

    bool hasComponent = false, hasController = false;

    // Walks every class the factory lists; the effect must show up once as an audio-effect
    // component and once as a controller, in any order.
    for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
    {
        Steinberg::PClassInfo classInfo {};
        ASSERT_EQ (factory->getClassInfo (i, &classInfo), Steinberg::kResultOk);
        hasComponent |= std::string (classInfo.category) == kVstAudioEffectClass;
        hasController |= std::string (classInfo.category) == kVstComponentControllerClass;

        if (std::string (classInfo.category) == kVstAudioEffectClass)
            EXPECT_EQ (toAscii (classInfo.name), "QUORVANE");
    }

    EXPECT_TRUE (hasComponent);
    EXPECT_TRUE (hasController);
}

TEST_F (Bundle, InstancesLoadConnectAndProcess)
{
    auto plugin = makePlugin();
    ASSERT_TRUE (plugin->prepare (sampleRate, blockSize));

    std::vector<std::vector<float>> audio (2, std::vector<float> (blockSize, 0.25f));
    std::int64_t position = 0;

    // Eight blocks, the position moving on by one block each time (block 3 starts at 1536). The
    // transport reports playing only from block 3 on, so blocks run both stopped and playing.
    for (int block = 0; block < 8; ++block, position += blockSize)
    {
        const auto context = makeProcessContext (sampleRate, position, block > 2);
        ASSERT_EQ (plugin->process (audio, blockSize, nullptr, &context), Steinberg::kResultOk);
    }

    // The processing writes into `audio` in place, so every output sample must be a finite number
    // after the run.
    for (auto& channel : audio)
        for (float sample : channel)
            ASSERT_TRUE (std::isfinite (sample));

    // A second instance alongside the first.
    auto other = makePlugin();
    // A third argument of 1 prepares a mono layout, while the first instance still lives.
    ASSERT_TRUE (other->prepare (sampleRate, blockSize, 1));
    std::vector<std::vector<float>> mono (1, std::vector<float> (blockSize, 0.1f));
    const auto context = makeProcessContext (sampleRate, 0, false);
    EXPECT_EQ (other->process (mono, blockSize, nullptr, &context), Steinberg::kResultOk);
}

TEST_F (Bundle, StateRoundTripsThroughTheStream)
{
    // A state away from the defaults: values the host sent in a block.
    auto plugin = makePlugin();
    ASSERT_TRUE (plugin->prepare (sampleRate, blockSize));
    const auto section = plugin->findParameter ("Section");
    const auto offsetC = plugin->findParameter ("Offset C");
    ASSERT_TRUE (section && offsetC);
    {
        ParameterChanges changes;
        // Section is a 16-step choice spread over 0 to 1 in steps of 1/15, so 2/15 is its third
        // step.
        changes.queue (*section).point (0, 2.0 / 15.0);
        changes.queue (*offsetC).point (0, 0.75);
        std::vector<std::vector<float>> audio (2, std::vector<float> (blockSize, 0.25f));
        const auto context = makeProcessContext (sampleRate, 0, true);
        ASSERT_EQ (plugin->process (audio, blockSize, &changes, &context), Steinberg::kResultOk);
    }

    std::vector<char> state;
    ASSERT_TRUE (plugin->getState (state));
    EXPECT_FALSE (state.empty());

    std::vector<char> fresh;
    // A fresh instance's state holds the defaults, so a difference shows that the values sent in
    // the block reached the saved state.
    ASSERT_TRUE (makePlugin()->getState (fresh));
    EXPECT_NE (state, fresh) << "the values sent are in the state";

    auto restored = makePlugin();
    ASSERT_TRUE (restored->setState (state));

    // The restored instance saves exactly what it was given, and its
    // controller shows the values.
    std::vector<char> again;
    ASSERT_TRUE (restored->getState (again));
    // Byte for byte: restoring and then saving again neither adds nor drops anything.
    EXPECT_EQ (again, state);
    EXPECT_NEAR (restored->getController()->getParamNormalized (*section), 2.0 / 15.0, 1.0e-6);
    EXPECT_NEAR (restored->getController()->getParamNormalized (*offsetC), 0.75, 1.0e-6);
}

TEST_F (Bundle, SectionAndOffsetParametersAreAutomatable)
{
    auto plugin = makePlugin();

    std::vector<std::string> titles { "Section" };
    for (char letter = 'A'; letter <= 'P'; ++letter)
        titles.push_back (std::string ("Offset ") + letter);

    for (auto& title : titles)
    {
        SCOPED_TRACE (title);
        const auto id = plugin->findParameter (title);
        ASSERT_TRUE (id.has_value());

        Steinberg::Vst::ParameterInfo info {};
        bool found = false;
        // A linear search of the controller's list that stops at the first entry whose id matches
        // the id found by title.
        for (Steinberg::int32 i = 0; i < plugin->getController()->getParameterCount() && ! found; ++i)
            found = plugin->getController()->getParameterInfo (i, info) == Steinberg::kResultOk && info.id == *id;

        ASSERT_TRUE (found);
        EXPECT_NE (info.flags & Steinberg::Vst::ParameterInfo::kCanAutomate, 0);

        // Sections A to P are the 16 steps of one choice.
        if (title == "Section")
            EXPECT_EQ (info.stepCount, 15);
    }
}

TEST_F (Bundle, SeveralPointsPerBlockWithSampleOffsetsAreAccepted)
{
    auto plugin = makePlugin();
    ASSERT_TRUE (plugin->prepare (sampleRate, blockSize));

    const auto section = plugin->findParameter ("Section");
    const auto offsetB = plugin->findParameter ("Offset B");
    const auto offsetD = plugin->findParameter ("Offset D");
    ASSERT_TRUE (section && offsetB && offsetD);

    std::vector<std::vector<float>> audio (2, std::vector<float> (blockSize, 0.25f));
    std::int64_t position = 0;

    for (int block = 0; block < 16; ++block, position += blockSize)
    {
        ParameterChanges changes;
        // a and b are Section steps, b five steps on from a and wrapping past 15: block 12 gives a
        // = 12/15 and b = 1/15.
        const double a = (block % 16) / 15.0, b = ((block + 5) % 16) / 15.0;

        // Up to more points than a block has room for in the sink's queues,
        // including two at one sample and one at the block's last sample.
        auto& sectionQueue = changes.queue (*section);
        // Block 7 queues 80 points. Their offsets are capped at the last sample, so from i = 6 on
        // (600 capped to 511) every point lands on sample 511, alternating a and b.
        for (int i = 0; i < (block == 7 ? 80 : 3); ++i)
            sectionQueue.point (std::min (i * 100, blockSize - 1), i % 2 == 0 ? a : b);
        sectionQueue.point (blockSize - 1, b);

        // Two points at sample 0 with different values, then one in mid-block.
        changes.queue (*offsetB).point (0, 0.25).point (0, 0.75).point (256, 0.5);
        // Offset D's single point moves through the block: block 15 gives 465 % 512 = 465.
        changes.queue (*offsetD).point (block * 31 % blockSize, 1.0);

        const auto context = makeProcessContext (sampleRate, position, true);
        ASSERT_EQ (plugin->process (audio, blockSize, &changes, &context), Steinberg::kResultOk) << "block " << block;
    }

    for (auto& channel : audio)
        for (float sample : channel)
            ASSERT_TRUE (std::isfinite (sample));
}

TEST_F (Bundle, ControllerAnswersTheHostAutomationState)
{
    using Steinberg::Vst::IAutomationState;

    // Made unconnected, so the controller can be asked before it knows its processor.
    auto plugin = makePlugin (false);

    // The controller learns its processor when the host connects the two.
    EXPECT_EQ (plugin->queryController<IAutomationState> (Steinberg::Vst::IAutomationState_iid), nullptr);
    ASSERT_TRUE (plugin->connect());

    auto* state = plugin->queryController<IAutomationState> (Steinberg::Vst::IAutomationState_iid);
    ASSERT_NE (state, nullptr);

    ASSERT_TRUE (plugin->prepare (sampleRate, blockSize));
    std::vector<std::vector<float>> audio (2, std::vector<float> (blockSize, 0.0f));

    // Each of the four automation states is set and then a block is processed under it, so
    // processing runs in every mode.
    for (int s : { IAutomationState::kReadState, IAutomationState::kWriteState,
                   IAutomationState::kReadWriteState, IAutomationState::kNoAutomation })
    {
        EXPECT_EQ (state->setAutomationState (s), Steinberg::kResultOk);
        const auto context = makeProcessContext (sampleRate, 0, true);
        EXPECT_EQ (plugin->process (audio, blockSize, nullptr, &context), Steinberg::kResultOk);
    }

    // The host's reference is its own: releasing it leaves the object the
    // instance keeps.
    EXPECT_EQ (state->release(), 1u);
}
