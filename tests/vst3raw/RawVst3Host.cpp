/*
 * Implements a small VST3 host for the tests. Host-side objects (parameter queues, change lists, a
 * memory stream and the host application) are passed to the plug-in through the SDK's interfaces,
 * and Vst3Module loads a bundle or shared library with dlopen. RawVst3Plugin builds a plug-in from
 * a factory in this order: the component and controller are created and initialised, optionally
 * connected, and the controller is given the component's state. prepare or prepareAsking then sets
 * the buses, calls setupProcessing, setActive and setProcessing, and process runs blocks. stop and
 * the destructor undo these steps in reverse order.
 */
#include "RawVst3Host.h"

#include <pluginterfaces/vst/vstspeaker.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace qvntest
{

using namespace Steinberg;

//==============================================================================
ParamQueue::ParamQueue (Vst::ParamID id) : HostOwned (Vst::IParamValueQueue_iid), paramId (id) {}

// failingIndex lets a test make one index fail even when it is in range; on failure sampleOffset
// and value are left untouched.
tresult PLUGIN_API ParamQueue::getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value)
{
    if (index < 0 || index >= (int32) points.size() || index == failingIndex)
        return kResultFalse;

    sampleOffset = points[(size_t) index].first;
    value = points[(size_t) index].second;
    return kResultTrue;
}

// Points are appended as given, with no sorting and no merging of equal offsets, so the plug-in
// sees exactly what the test sent.
tresult PLUGIN_API ParamQueue::addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index)
{
    index = (int32) points.size();
    points.push_back ({ sampleOffset, value });
    return kResultTrue;
}

//==============================================================================
ParameterChanges::ParameterChanges() : HostOwned (Vst::IParameterChanges_iid) {}

// Repeated calls with one id add to the same queue, and queues keep their order of first use. The
// returned reference stays valid as more queues are added, because the vector holds unique_ptrs
// and growing it moves only the pointers.
ParamQueue& ParameterChanges::queue (Vst::ParamID id)
{
    for (auto& q : queues)
        if (q->getParameterId() == id)
            return *q;

    queues.push_back (std::make_unique<ParamQueue> (id));
    return *queues.back();
}

Vst::IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData (int32 index)
{
    // An out-of-range index gives nullptr rather than failing.
    return index >= 0 && index < (int32) queues.size() ? queues[(size_t) index].get() : nullptr;
}

// Uses the same lookup as queue(), so an id the test already filled is returned with its index
// instead of being duplicated.
Vst::IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData (const Vst::ParamID& id, int32& index)
{
    for (size_t i = 0; i < queues.size(); ++i)
    {
        if (queues[i]->getParameterId() == id)
        {
            index = (int32) i;
            return queues[i].get();
        }
    }

    index = (int32) queues.size();
    queues.push_back (std::make_unique<ParamQueue> (id));
    return queues.back().get();
}

//==============================================================================
MemoryStream::MemoryStream (std::vector<char> initial) : HostOwned (IBStream_iid), data (std::move (initial)) {}

tresult PLUGIN_API MemoryStream::read (void* buffer, int32 numBytes, int32* numBytesRead)
{
    // seek may leave position past the end; the min then makes available 0 rather than letting the
    // subtraction wrap. For example, with 10 bytes at position 8 and a request for 5, 2 bytes are
    // copied, position becomes 10 and kResultOk is returned; callers must check numBytesRead.
    const auto available = data.size() - std::min (position, data.size());
    const auto n = std::min ((size_t) std::max (numBytes, 0), available);

    if (n > 0)
        std::memcpy (buffer, data.data() + position, n);

    position += n;

    if (numBytesRead != nullptr)
        *numBytesRead = (int32) n;

    return kResultOk;
}

tresult PLUGIN_API MemoryStream::write (void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (numBytes < 0)
        return kInvalidArgument;

    // Writing past the end grows the buffer, and resize zero-fills any gap left by an earlier seek
    // beyond the end.
    if (position + (size_t) numBytes > data.size())
        data.resize (position + (size_t) numBytes);

    if (numBytes > 0)
        std::memcpy (data.data() + position, buffer, (size_t) numBytes);

    position += (size_t) numBytes;

    if (numBytesWritten != nullptr)
        *numBytesWritten = numBytes;

    return kResultOk;
}

tresult PLUGIN_API MemoryStream::seek (int64 pos, int32 mode, int64* result)
{
    // A negative target is refused without moving, but a target beyond the end is accepted; read
    // and write handle that case.
    int64 base = 0;

    if (mode == IBStream::kIBSeekCur)       base = (int64) position;
    else if (mode == IBStream::kIBSeekEnd)  base = (int64) data.size();
    else if (mode != IBStream::kIBSeekSet)  return kInvalidArgument;

    const auto target = base + pos;

    if (target < 0)
        return kResultFalse;

    position = (size_t) target;

    if (result != nullptr)
        *result = target;

    return kResultOk;
}

tresult PLUGIN_API MemoryStream::tell (int64* pos)
{
    if (pos == nullptr)
        return kInvalidArgument;

    *pos = (int64) position;
    return kResultOk;
}

//==============================================================================
HostApplication::HostApplication() : HostOwned (Vst::IHostApplication_iid) {}

tresult PLUGIN_API HostApplication::getName (Vst::String128 name)
{
    const char* text = "QUORVANE raw test host";
    size_t i = 0;

    // Copies at most 127 ASCII characters into the 128-unit buffer, which leaves room for the
    // terminator.
    for (; text[i] != 0 && i < 127; ++i)
        name[i] = (Vst::TChar) text[i];

    name[i] = 0;
    return kResultOk;
}

tresult PLUGIN_API HostApplication::createInstance (TUID, TUID, void** obj)
{
    *obj = nullptr;
    // The host creates no objects for the plug-in, so every request fails and obj is left null.
    return kNoInterface;
}

//==============================================================================
Vst::ProcessContext makeProcessContext (double sampleRate, std::int64_t positionSamples, bool playing, bool looping)
{
    // Value-initialised, so every other field and validity flag is zero. Only the playing and
    // cycle-active bits can be set in state.
    Vst::ProcessContext context {};
    context.sampleRate = sampleRate;
    context.projectTimeSamples = positionSamples;
    context.state = (playing ? Vst::ProcessContext::kPlaying : 0u)
                  | (looping ? Vst::ProcessContext::kCycleActive : 0u);
    return context;
}

//==============================================================================
Vst3Module Vst3Module::openBundle (const std::string& path, std::string& error)
{
    Vst3Module module;
    std::string library = path;

    struct stat info {};
    // A directory is treated as a bundle. "/x/Foo.vst3" becomes
    // "/x/Foo.vst3/Contents/x86_64-linux/Foo.so"; any other path is opened as it is.
    if (stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode))
    {
        // <name>.vst3/Contents/x86_64-linux/<name>.so
        auto name = path;
        while (! name.empty() && name.back() == '/')
            name.pop_back();
        name = name.substr (name.find_last_of ('/') + 1);
        name = name.substr (0, name.rfind (".vst3"));
        library = path + "/Contents/x86_64-linux/" + name + ".so";
    }

    // RTLD_NOW resolves every symbol at load, so unresolved symbols fail here with dlerror's
    // message. RTLD_LOCAL keeps the library's symbols out of the global namespace.
    module.handle = dlopen (library.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (module.handle == nullptr)
    {
        const char* message = dlerror();
        error = message != nullptr ? message : "dlopen failed";
        return module;
    }

    module.getFactory = reinterpret_cast<GetFactory> (dlsym (module.handle, "GetPluginFactory"));
    module.moduleEntry = reinterpret_cast<Entry> (dlsym (module.handle, "ModuleEntry"));
    module.moduleExit = reinterpret_cast<Exit> (dlsym (module.handle, "ModuleExit"));

    // Only GetPluginFactory is required; ModuleEntry and ModuleExit may be null. The handle stays
    // open even when error is set.
    if (module.getFactory == nullptr)
        error = "GetPluginFactory is not exported by " + library;

    return module;
}

//==============================================================================
namespace
{
    // Gives nullptr for a null object or a refused interface. A non-null result carries its own
    // reference, which the caller releases.
    template <typename Interface>
    Interface* queryAs (FUnknown* object, const TUID iid)
    {
        void* obj = nullptr;
        if (object == nullptr || object->queryInterface (iid, &obj) != kResultOk)
            return nullptr;
        return static_cast<Interface*> (obj);
    }

    template <typename Interface>
    void releaseAndClear (Interface*& object)
    {
        if (object != nullptr)
            object->release();
        object = nullptr;
    }

    // Characters outside ASCII become '?', so findParameter can only match ASCII titles exactly.
    std::string toAscii (const Vst::String128 text)
    {
        std::string result;
        for (int i = 0; i < 128 && text[i] != 0; ++i)
            result += text[i] < 128 ? (char) text[i] : '?';
        return result;
    }
}

// Takes the first class in the audio-effect category whose instance yields an IComponent; the loop
// stops as soon as one is made. Every early return leaves members null, and the destructor checks
// each member before using it.
RawVst3Plugin::RawVst3Plugin (IPluginFactory& factory, bool connectNow)
{
    // The component class is the one in the audio module category.
    for (int32 i = 0; i < factory.countClasses() && component == nullptr; ++i)
    {
        PClassInfo info {};
        if (factory.getClassInfo (i, &info) != kResultOk || std::strcmp (info.category, kVstAudioEffectClass) != 0)
            continue;

        void* obj = nullptr;
        if (factory.createInstance (info.cid, Vst::IComponent_iid, &obj) == kResultOk)
            component = static_cast<Vst::IComponent*> (obj);
    }

    if (component == nullptr || component->initialize (&host) != kResultOk)
        return;

    processor = queryAs<Vst::IAudioProcessor> (component, Vst::IAudioProcessor_iid);

    TUID controllerCid {};
    if (component->getControllerClassId (controllerCid) == kResultOk)
    {
        void* obj = nullptr;
        if (factory.createInstance (controllerCid, Vst::IEditController_iid, &obj) == kResultOk)
            controller = static_cast<Vst::IEditController*> (obj);
    }

    if (controller == nullptr || controller->initialize (&host) != kResultOk)
    {
        // A controller that failed to initialise is released and nulled, so later steps see no
        // controller at all.
        releaseAndClear (controller);
        return;
    }

    if (connectNow)
        connect();

    // Like a host opening a new instance: the controller learns the
    // component's state.
    MemoryStream stream;
    if (component->getState (&stream) == kResultOk)
    {
        // getState leaves the stream at its end; without rewinding, the controller would read
        // nothing.
        stream.seek (0, IBStream::kIBSeekSet, nullptr);
        controller->setComponentState (&stream);
    }
}

// Teardown runs in reverse order: processing stops, both connection directions are undone, the
// controllers are terminated before the component, and processor is released separately because
// queryAs gave it its own reference.
RawVst3Plugin::~RawVst3Plugin()
{
    stop();

    if (connected)
    {
        componentConnection->disconnect (controllerConnection);
        controllerConnection->disconnect (componentConnection);
    }

    releaseAndClear (componentConnection);
    releaseAndClear (controllerConnection);

    if (controller != nullptr)
        controller->terminate();

    if (component != nullptr)
        component->terminate();

    releaseAndClear (controller);
    releaseAndClear (processor);
    releaseAndClear (component);
}

bool RawVst3Plugin::connect()
{
    // A second call returns true without reconnecting; without both parts it returns false.
    if (connected || component == nullptr || controller == nullptr)
        return connected;

    componentConnection = queryAs<Vst::IConnectionPoint> (component, Vst::IConnectionPoint_iid);
    controllerConnection = queryAs<Vst::IConnectionPoint> (controller, Vst::IConnectionPoint_iid);

    if (componentConnection == nullptr || controllerConnection == nullptr)
        return false;

    // Both directions must succeed for connected to become true.
    connected = componentConnection->connect (controllerConnection) == kResultOk
             && controllerConnection->connect (componentConnection) == kResultOk;
    return connected;
}

bool RawVst3Plugin::prepare (double rate, int maxBlockSize, int channels)
{
    if (! isValid())
        return false;

    sampleRate = rate;
    numChannels = channels;

    // A channel count of 1 asks for mono; any other count asks for stereo.
    Vst::SpeakerArrangement arrangement = channels == 1 ? Vst::SpeakerArr::kMono : Vst::SpeakerArr::kStereo;
    Vst::SpeakerArrangement in[] = { arrangement };
    Vst::SpeakerArrangement out[] = { arrangement };

    if (processor->setBusArrangements (in, 1, out, 1) != kResultOk)
        return false;

    component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
    component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);

    Vst::ProcessSetup setup { processMode, Vst::kSample32, maxBlockSize, rate };

    if (processor->setupProcessing (setup) != kResultOk)
        return false;

    // Returns true only when processing has started; a failed activation leaves processing false,
    // and stop skips setProcessing.
    active = component->setActive (true) == kResultOk;
    processing = active && processor->setProcessing (true) == kResultOk;
    return processing;
}

// Unlike prepare, a refused arrangement does not stop setup. The plug-in's answer goes to
// arrangementResult so a test can check which layouts it accepts or rejects.
bool RawVst3Plugin::prepareAsking (double rate, int maxBlockSize, Vst::SpeakerArrangement input,
                                   Vst::SpeakerArrangement output, tresult& arrangementResult)
{
    if (! isValid())
        return false;

    sampleRate = rate;
    numChannels = Vst::SpeakerArr::getChannelCount (input);

    component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
    component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);

    Vst::SpeakerArrangement in[] = { input };
    Vst::SpeakerArrangement out[] = { output };
    arrangementResult = processor->setBusArrangements (in, 1, out, 1);

    Vst::ProcessSetup setup { processMode, Vst::kSample32, maxBlockSize, rate };

    if (processor->setupProcessing (setup) != kResultOk)
        return false;

    active = component->setActive (true) == kResultOk;
    processing = active && processor->setProcessing (true) == kResultOk;
    return processing;
}

// Clearing both flags makes a second call, for example from the destructor after a test's own
// stop, do nothing.
void RawVst3Plugin::stop()
{
    if (processing)
        processor->setProcessing (false);

    if (active)
        component->setActive (false);

    processing = active = false;
}

// Cycles only setActive, leaving setProcessing as it was; an inactive plug-in is not activated.
bool RawVst3Plugin::reactivate()
{
    if (! active)
        return false;

    component->setActive (false);
    active = component->setActive (true) == kResultOk;
    return active;
}

tresult RawVst3Plugin::process (std::vector<std::vector<float>>& channels, int numSamples,
                                Vst::IParameterChanges* inputChanges,
                                const Vst::ProcessContext* context)
{
    std::vector<float*> pointers;
    for (auto& channel : channels)
        pointers.push_back (channel.data());

    // The same pointers serve as inputs and outputs, so the plug-in processes the buffers in
    // place.
    auto outputs = pointers;
    return process (pointers, outputs, numSamples, inputChanges, context);
}

tresult RawVst3Plugin::process (std::vector<float*>& inputs, std::vector<float*>& outputs, int numSamples,
                                Vst::IParameterChanges* inputChanges,
                                const Vst::ProcessContext* context)
{
    Vst::AudioBusBuffers input {}, output {};
    input.numChannels = (int32) inputs.size();
    input.channelBuffers32 = inputs.data();
    output.numChannels = (int32) outputs.size();
    output.channelBuffers32 = outputs.data();

    // Cleared on every call, so after process the output changes hold only this block's values.
    outputChanges.clear();

    Vst::ProcessData data;
    data.processMode = processMode;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &input;
    data.outputs = &output;
    data.inputParameterChanges = inputChanges;
    data.outputParameterChanges = &outputChanges;
    // ProcessData's field is non-const; a null context is passed through as null.
    data.processContext = const_cast<Vst::ProcessContext*> (context);

    return processor->process (data);
}

std::vector<std::pair<Vst::ParamID, std::string>> RawVst3Plugin::listParameters() const
{
    std::vector<std::pair<Vst::ParamID, std::string>> result;

    if (controller == nullptr)
        return result;

    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        // Parameters whose info cannot be read are skipped, not listed with empty titles.
        if (controller->getParameterInfo (i, info) == kResultOk)
            result.push_back ({ info.id, toAscii (info.title) });
    }

    return result;
}

std::optional<Vst::ParamID> RawVst3Plugin::findParameter (const std::string& title) const
{
    // When titles repeat, the parameter with the lowest index wins.
    for (auto& [id, name] : listParameters())
        if (name == title)
            return id;

    return std::nullopt;
}

bool RawVst3Plugin::getState (std::vector<char>& out)
{
    MemoryStream stream;
    if (component == nullptr || component->getState (&stream) != kResultOk)
        return false;

    out = stream.getData();
    return true;
}

bool RawVst3Plugin::setState (const std::vector<char>& state)
{
    // Component and controller get separate streams because reading advances the position; both
    // read from the start.
    MemoryStream stream (state);
    if (component == nullptr || component->setState (&stream) != kResultOk)
        return false;

    MemoryStream forController (state);
    controller->setComponentState (&forController);
    return true;
}

} // namespace qvntest
