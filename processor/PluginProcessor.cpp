#include "processor/PluginProcessor.h"
#include "editor/PluginEditor.h"

#include "processor/LinkRegistry.h"
#include "settings/AppSettings.h"
#include "settings/NumberText.h"

#include <algorithm>
#include <cmath>
#include <limits>

//==============================================================================
QuorvaneProcessor::SectionState::SectionState (const SectionState& other)
{
    *this = other;
}

QuorvaneProcessor::SectionState& QuorvaneProcessor::SectionState::operator= (const SectionState& other)
{
    if (this == &other)
        return *this;

    frozen.store (other.frozen.load());
    selfLufs.store (other.selfLufs.load());
    partnerLufs.store (other.partnerLufs.load());
    gainDb.store (other.gainDb.load());
    seconds.store (other.seconds.load());
    analysisSeconds.store (other.analysisSeconds.load());
    trimStart.store (other.trimStart.load());
    trimEnd.store (other.trimEnd.load());
    selfHistory = other.selfHistory;
    partnerHistory = other.partnerHistory;
    selfFrames = other.selfFrames;
    partnerFrames = other.partnerFrames;
    customSelfFrames = other.customSelfFrames;
    customPartnerFrames = other.customPartnerFrames;
    needsRemeasure.store (other.needsRemeasure.load());
    bypass.store (other.bypass.load());
    locked.store (other.locked.load());
    linkGroup.store (other.linkGroup.load());
    return *this;
}

//==============================================================================
juce::String QuorvaneProcessor::offsetParameterId (int section)
{
    return "offset_" + juce::String::charToString ((juce::juce_wchar) ('A' + juce::jlimit (0, numSectionSlots - 1, section)));
}

juce::AudioProcessorValueTreeState::ParameterLayout QuorvaneProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // The host shows and types these values as text: one decimal with a point,
    // whatever locale the host process runs under.
    const auto oneDecimalAttributes = [] (const char* label)
    {
        return juce::AudioParameterFloatAttributes().withLabel (label).withStringFromValueFunction (
            [] (float v, int maximumLength)
            {
                const auto text = qvn::numberText (v, 1);
                return maximumLength > 0 ? text.substring (0, maximumLength) : text;
            });
    };

    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { ids::role, 1 }, "Role",
                                                              juce::StringArray { juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")), "Inst", "Vocal" },
                                                              0));

    juce::StringArray letters;
    for (int i = 0; i < numSectionSlots; ++i)
        letters.add (juce::String::charToString ((juce::juce_wchar) ('A' + i)));

    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { ids::section, 1 }, "Section", letters, 0));

    for (int i = 0; i < numSectionSlots; ++i)
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { offsetParameterId (i), 1 },
                                                                 "Offset " + letters[i],
                                                                 juce::NormalisableRange<float> (-12.0f, 12.0f, 0.1f, 1.0f),
                                                                 0.0f,
                                                                 oneDecimalAttributes ("dB")));

    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ids::targetLufs, 1 }, "Target LUFS",
                                                             juce::NormalisableRange<float> (-36.0f, -6.0f, 0.1f, 1.0f),
                                                             -18.0f,
                                                             oneDecimalAttributes ("LUFS")));

    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ids::instOffset, 1 }, "Inst Offset",
                                                             juce::NormalisableRange<float> (-6.0f, 6.0f, 0.1f, 1.0f),
                                                             0.0f,
                                                             oneDecimalAttributes ("dB")));
    return layout;
}

//==============================================================================
QuorvaneProcessor::QuorvaneProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "params", createParameterLayout()),
      ownSlot (std::make_shared<LinkSlot>())
{
    parameters.addParameterListener (ids::role, this);
    parameters.addParameterListener (ids::section, this);
    parameters.addParameterListener (ids::targetLufs, this);
    parameters.addParameterListener (ids::instOffset, this);

    for (int i = 0; i < numSectionSlots; ++i)
        parameters.addParameterListener (offsetParameterId (i), this);

    // Room for the partner lists the audio thread keeps, so that relinking does
    // not allocate there.
    constexpr size_t partnerRoom = 64;
    audioPartnerSlots.reserve (partnerRoom);
    perVocalStates.reserve (partnerRoom);
    retiredPartnerSlots.reserve (partnerRoom);
    retiredVocalStates.reserve (partnerRoom);

    instOffsetValue = parameters.getRawParameterValue (ids::instOffset);
    targetLufsValue = parameters.getRawParameterValue (ids::targetLufs);
    roleValue = parameters.getRawParameterValue (ids::role);
    sectionValue = parameters.getRawParameterValue (ids::section);

    for (int i = 0; i < numSectionSlots; ++i)
        offsetValues[(size_t) i] = parameters.getRawParameterValue (offsetParameterId (i));

    {
        auto& registry = LinkRegistry::get();
        const std::lock_guard<std::mutex> lock (registry.mutex);

        if (std::find (registry.instances.begin(), registry.instances.end(), this) == registry.instances.end())
            registry.instances.push_back (this);

        registry.rebuildLinks();
    }

    linkMeasurementToTransport.store (AppSettings::get().linkMeasurementToTransport());
}

QuorvaneProcessor::~QuorvaneProcessor()
{
    // A take-over under way on the growth thread ends first: it writes into
    // this instance. Until the registry lets the instance go, a cancel from
    // another instance's link change may still settle its take-overs.
    takeOvers->stopRounds();

    {
        auto& registry = LinkRegistry::get();
        const std::lock_guard<std::mutex> lock (registry.mutex);
        auto& list = registry.instances;
        list.erase (std::remove (list.begin(), list.end(), this), list.end());
        registry.rebuildLinks();
    }

    for (int i = numSectionSlots; --i >= 0;)
        parameters.removeParameterListener (offsetParameterId (i), this);

    parameters.removeParameterListener (ids::instOffset, this);
    parameters.removeParameterListener (ids::targetLufs, this);
    parameters.removeParameterListener (ids::section, this);
    parameters.removeParameterListener (ids::role, this);

    // With the listeners gone nothing can ask for an update any more; one still
    // pending must not run on members that are about to be destroyed (the base
    // class would cancel it only after they are gone).
    cancelPendingUpdate();
}

//==============================================================================
bool QuorvaneProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.inputBuses.isEmpty() || layouts.outputBuses.isEmpty())
        return false;

    const auto out = layouts.getMainOutputChannelSet();
    const auto in = layouts.getMainInputChannelSet();

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return in == out;
}

juce::AudioProcessorEditor* QuorvaneProcessor::createEditor()
{
    return new QuorvaneEditor (*this);
}

//==============================================================================
int QuorvaneProcessor::getRole() const noexcept
{
    return roleValue != nullptr ? (int) roleValue->load() : 0;
}

float QuorvaneProcessor::getSectionOffset (int section) const
{
    const auto* value = offsetValues[(size_t) juce::jlimit (0, numSectionSlots - 1, section)];
    return value != nullptr ? value->load() : 0.0f;
}

float QuorvaneProcessor::getInstOffsetDb() const noexcept
{
    return instOffsetValue != nullptr ? instOffsetValue->load() : 0.0f;
}

float QuorvaneProcessor::getTargetLufs() const noexcept
{
    return targetLufsValue != nullptr ? targetLufsValue->load() : -18.0f;
}

int QuorvaneProcessor::measuringSectionIndex() const
{
    for (int i = 0; i < numSectionSlots; ++i)
        if (ownSlot->ownSections[(size_t) i].measuring.load())
            return i;

    return -1;
}

void QuorvaneProcessor::setOffsetTargetName (const juce::String& name)
{
    const auto t = name.trim().substring (0, 24);
    const std::lock_guard<std::mutex> lock (partnerMutex);
    offsetTarget = t;
}

void QuorvaneProcessor::setPartnerSlots (std::vector<std::shared_ptr<LinkSlot>> slots, bool measuresForThem)
{
    // Only the Inst instance measures for its partners (its side of each
    // Vocal's runs); a Vocal keeps nothing for the slots it reads.
    auto fed = measuresForThem ? slots : std::vector<std::shared_ptr<LinkSlot>> {};
    std::vector<std::shared_ptr<LinkSlot>> newSlots;
    double sampleRate = 0.0;

    {
        const std::lock_guard<std::mutex> lock (partnerMutex);

        if (slots == partnerSlots && fed == fedPartnerSlots)
            return;

        for (auto& s : fed)
        {
            bool known = std::find (fedPartnerSlots.begin(), fedPartnerSlots.end(), s) != fedPartnerSlots.end();

            for (auto& prepared : preparedVocalStates)
                known = known || (prepared != nullptr && prepared->slot == s);

            if (! known)
                newSlots.push_back (s);
        }

        sampleRate = preparedSampleRate;
    }

    // The measuring state for a new partner is built and prepared here, off
    // the audio thread, which then only adopts it.
    CustomWeightedRmsSettings settings;
    std::uint64_t generation = 1, serial = 0;

    if (! newSlots.empty())
    {
        const std::lock_guard<std::mutex> lock (settingsMutex);
        settings = customSettings;
        generation = customSettingsGeneration.load();
        serial = customSettingsSerial.load();
    }

    std::vector<std::unique_ptr<PerVocalState>> built;

    for (auto& s : newSlots)
    {
        built.push_back (makePerVocalState (s, sampleRate, settings, generation));
        built.back()->settingsSerial = serial;
    }

    std::vector<std::shared_ptr<LinkSlot>> oldSlots, oldFed;
    std::vector<std::unique_ptr<PerVocalState>> dropped;

    {
        const std::lock_guard<std::mutex> lock (partnerMutex);

        oldSlots.swap (partnerSlots);
        oldFed.swap (fedPartnerSlots);
        partnerSlots = std::move (slots);
        fedPartnerSlots = std::move (fed);
        partnerCount.store ((int) partnerSlots.size());
        hasPartner.store (! partnerSlots.empty());
        partnerGeneration.fetch_add (1);

        for (auto& state : built)
        {
            if (preparedSampleRate != sampleRate)
                prepareRunMeters (state->meter, state->customMeter, preparedSampleRate, settings, generation);

            // The new side joins the runs its Vocal starts from here on,
            // however late the audio thread takes it up (a host may call no
            // process while stopped, or hold the Inst's track back), but
            // none that went on before the link was made.
            state->seenStartCounter = state->slot->startCounter.load();
            state->seenStopCounter = state->slot->stopCounter.load();
            state->measuringSection = -1;
            preparedVocalStates.push_back (std::move (state));
        }

        // Prepared states for partners that left before the audio thread took them.
        for (auto& prepared : preparedVocalStates)
            if (prepared != nullptr && std::find (fedPartnerSlots.begin(), fedPartnerSlots.end(), prepared->slot) == fedPartnerSlots.end())
                dropped.push_back (std::move (prepared));

        preparedVocalStates.erase (std::remove (preparedVocalStates.begin(), preparedVocalStates.end(), nullptr),
                                   preparedVocalStates.end());
    }
    // The old references and dropped states go outside the lock: a slot whose
    // owner is gone may be destroyed here.
}

void QuorvaneProcessor::releaseRetiredPartnerState()
{
    std::vector<std::shared_ptr<LinkSlot>> slots;
    std::vector<std::unique_ptr<PerVocalState>> states;

    {
        const std::lock_guard<std::mutex> lock (partnerMutex);

        for (auto& s : retiredPartnerSlots)
            slots.push_back (std::move (s));

        for (auto& s : retiredVocalStates)
            states.push_back (std::move (s));

        // clear() keeps the capacity, so the audio thread can retire without allocating.
        retiredPartnerSlots.clear();
        retiredVocalStates.clear();
    }
}

void QuorvaneProcessor::setInstanceName (const juce::String& name)
{
    const auto t = name.trim();

    {
        const std::lock_guard<std::mutex> lock (partnerMutex);
        instanceName = t;
    }

    ownSlot->name.store (std::make_shared<const std::string> (t.toStdString()));
}

void QuorvaneProcessor::renewHistoryRevision (int index) noexcept
{
    historyRevision[(size_t) index].store (revisionCounter.fetch_add (1) + 1);
}

//==============================================================================
void QuorvaneProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // A reactivation at the rate the runs are measured at (a host that
    // restarts its engine, or flushes its plug-ins at the end of an export)
    // is a gap in the audio, which a run measures across as it does across
    // any other: what it has gathered stays, and it ends as it would have
    // without the reactivation (the host's stop ends a run linked to the
    // transport in the first block that reports it). At another rate the
    // run meters are prepared again, which throws away what a run gathered,
    // so the runs are cancelled first.
    const bool runsGoOn = sampleRate == runMetersRate;

    if (! runsGoOn)
        cancelRunningMeasurementsForRestart();

    processCallThread.store (std::thread::id {});
    samplesSinceAsyncUpdate = 0;
    preparedBlockSize = std::max (samplesPerBlock, 1);

    if (asyncUpdateDeferred.exchange (false))
        triggerAsyncUpdate();

    const auto previousRate = preparedSampleRate;

    {
        const std::lock_guard<std::mutex> lock (partnerMutex);
        preparedSampleRate = sampleRate;
    }

    // Section tracking restarts from the section parameter.
    const auto maxSection = std::max (numSections.load(), 1) - 1;
    const auto target = juce::jlimit (0, maxSection, sectionValue != nullptr ? juce::roundToInt (sectionValue->load()) : 0);
    // The editor's request lives on: its serial stays taken and its time-out
    // keeps running down, so a request that expired before the reactivation
    // is never taken again and cannot pass a later host change for the
    // editor's. Both are counted in samples, so at a new rate they are
    // carried over as the same stretch of time; a request still running
    // stays running.
    const auto before = sectionCommit;
    const auto inNewRate = [ratio = previousRate > 0.0 && sampleRate > 0.0 ? sampleRate / previousRate : 1.0] (int samples)
    {
        return samples > 0 ? std::max (1, (int) std::min (std::lround ((double) samples * ratio), (long) std::numeric_limits<int>::max()))
                           : samples;
    };
    sectionCommit = SectionCommit {};
    sectionCommit.seenRequestSerial = before.seenRequestSerial;
    sectionCommit.requestTimeout = inNewRate (before.requestTimeout);
    sectionCommit.requestMatched = before.requestMatched;
    sectionCommit.requestHeldSamples = inNewRate (before.requestHeldSamples);
    sectionCommit.committed = juce::jlimit (0, numSectionSlots - 1, target);
    sectionCommit.initialised = true;
    committedSection.store (sectionCommit.committed);
    playbackSamples = 0;
    pointFollow = false;
    followAutomation.store (false);
    playHeadSeen.store (false);
    uiCommitThisBlock = false;
    sectionRun.candidateFromEditor = false;

    CustomWeightedRmsSettings settings;
    std::uint64_t generation = 1, serial = 0;

    {
        const std::lock_guard<std::mutex> lock (settingsMutex);
        settings = customSettings;
        generation = customSettingsGeneration.load();
        serial = customSettingsSerial.load();
    }

    if (! runsGoOn)
    {
        prepareRunMeters (runMeter, runCustomMeter, sampleRate, settings, generation);

        {
            const std::lock_guard<std::mutex> lock (partnerMutex);

            for (auto* list : { &perVocalStates, &preparedVocalStates })
            {
                for (auto& state : *list)
                {
                    if (state == nullptr)
                        continue;

                    prepareRunMeters (state->meter, state->customMeter, sampleRate, settings, generation);
                    state->settingsSerial = serial;
                }
            }

            seenSettingsSerial = ~std::uint64_t {};
        }

        runMetersRate = sampleRate;
    }

    // The live meters keep only what they show: the short-term window with
    // the momentary ring and the frames of the live K-RMS; the gating blocks
    // of the live integrated value, in a histogram of bounded size (it may
    // run for hours on one section); neither records a list.
    liveShortTermMeter.setRecordFrames (false);
    liveShortTermMeter.setRecordBlocks (false);
    liveShortTermMeter.prepare (sampleRate, 2, 3.0, { true, true, false });
    liveShortTermMeter.setFramesEnabled (true);

    liveMomentaryMeter.setRecordFrames (false);
    liveMomentaryMeter.setRecordBlocks (false);
    liveMomentaryMeter.prepare (sampleRate, 2, 0.4, { false, true, true });
    liveMomentaryMeter.setFramesEnabled (false);
    liveMomentaryMeter.setGatingHistogram (true);
    liveMomentaryMeter.resetGating();
    liveIntegratedSection = -1;

    liveCustomMeter.prepare (sampleRate, 2, settings, generation);
    liveCustomMeter.setRecordFrames (false);

    restartInstMeter (sampleRate);
    // The gain starts where the current view state puts it, so a reactivation
    // never ramps the instrumental from a gain it is not meant to have.
    instMeasuringLastBlock = instMeasuring.load();
    instGainDb = instGainTargetDb (instMeasuringLastBlock);
    instGainRamp = { GainRamp::linear (instGainDb), GainRamp::linear (instGainDb), 0, 0 };

    sectionGainDb = 0.0f;
    sectionGainRamp = {};
    gainSection = -1;
    gainSectionWasMeasured = false;

    sectionAutomationQueue.clear();
    blockAnnounced = false;

    // Room for the Inst's latest audio, which an offline render keeps (a
    // host may turn a render offline with its blocks alone, without
    // preparing again): two blocks, for a host that passes more than it
    // said it would.
    keptInstAudio.setSize (2, 2 * std::max (samplesPerBlock, 512), false, false, true);
    keptInstSamples = 0;

    // A run that goes on stays on its section: the run switch moves it from
    // there as the committed section moves, and ends it as it ends any.
    if (! runsGoOn)
    {
        ownMeasuringSection = -1;
        sectionRun.runSection = -1;
        sectionRun.candidate = -1;
        sectionRun.candidateSamples = 0;
    }
}

//==============================================================================
void QuorvaneProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID == ids::role)
    {
        // Only a flag here: this may be the audio thread, and relinking takes
        // the registry mutex. The rebuild happens on the message thread.
        roleChangePending.store (true);
        triggerAsyncUpdate();
        return;
    }

    if (parameterID == ids::section)
        return;

    steplessChanges.fetch_add (1);

    if (parameterID == ids::targetLufs)
    {
        targetLufsChanged.store (true);
        return;
    }

    if (parameterID == ids::instOffset)
    {
        if (internalParamWrite.load())
            return;

        instOffsetChangePending.store (true);
        requestUpdateFromListener();
        return;
    }

    if (parameterID.startsWith ("offset_"))
    {
        if (internalParamWrite.load())
            return;

        const auto letter = parameterID.getLastCharacter();
        const auto i = juce::jlimit (0, numSectionSlots - 1, (int) (letter - 'A'));
        const auto bit = (std::uint32_t) 1 << i;

        if (sections[(size_t) i].locked.load())
        {
            if (std::abs (storedOffsets[(size_t) i].load() - newValue) > 0.0001f)
            {
                offsetRevertMask.fetch_or (bit);
                triggerAsyncUpdate();
            }
        }
        else
        {
            offsetChangedMask.fetch_or (bit);
            requestUpdateFromListener();
        }
    }
}

void QuorvaneProcessor::requestUpdateFromListener()
{
    // Host automation reaches the listener on the audio thread inside a
    // process call, in every block while a lane moves. Posting there would
    // take the framework's message-queue lock and make a system call per
    // block; the request is kept and posted at most every 25 ms of audio by
    // the end of the block (the flags and masks it serves are already set).
    if (processCallThread.load() == std::this_thread::get_id())
        asyncUpdateDeferred.store (true);
    else
        triggerAsyncUpdate();
}

void QuorvaneProcessor::postDeferredUpdate (int numSamples, bool playing)
{
    samplesSinceAsyncUpdate = (int) std::min<std::int64_t> ((std::int64_t) samplesSinceAsyncUpdate + std::max (numSamples, 0),
                                                            1 << 30);
    const auto interval = preparedSampleRate > 0.0 ? (int) (0.025 * preparedSampleRate) : 0;

    if (asyncUpdateDeferred.load() && (samplesSinceAsyncUpdate >= interval || ! playing))
    {
        asyncUpdateDeferred.store (false);
        samplesSinceAsyncUpdate = 0;
        triggerAsyncUpdate();
    }

    processCallThread.store (std::thread::id {});
}

void QuorvaneProcessor::releaseResources()
{
    processCallThread.store (std::thread::id {});

    if (asyncUpdateDeferred.exchange (false))
        triggerAsyncUpdate();
}

void QuorvaneProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::AudioProcessor::processBlockBypassed (buffer, midi);
    processCallThread.store (std::thread::id {});

    if (asyncUpdateDeferred.exchange (false))
        triggerAsyncUpdate();
}

void QuorvaneProcessor::handleAsyncUpdate()
{
    releaseRetiredPartnerState();

    if (roleChangePending.exchange (false))
    {
        auto& registry = LinkRegistry::get();
        const std::lock_guard<std::mutex> lock (registry.mutex);
        registry.rebuildLinks();
    }

    // Runs the audio thread saw end without a result of their section (a
    // start sent back to waiting, a side that measured nothing, an Inst side
    // that never came, a reactivation, a locked section): each section gets
    // back what it held before its run.
    if (const auto asked = giveBackAsked.exchange (0); asked != 0)
        for (int i = 0; i < numSectionSlots; ++i)
            if ((asked & ((std::uint32_t) 1 << i)) != 0)
                giveBackResultOf (i, giveBackAskedStart[(size_t) i].load());

    // Starts that waited for playback.
    if (deferredSectionStart.exchange (false))
        makeArmedSectionStart (deferredSectionIndex.exchange (-1));

    if (instStartWasSentBack.exchange (false))
        giveBackResultOfSentBackInstStart (instStartSentBack.load());

    if (deferredInstStart.exchange (false))
        makeArmedInstStart();

    handleOffsetEdits();
}

void QuorvaneProcessor::makeArmedSectionStart (int armed, bool onAudioThread)
{
    if (armed < 0 || armed >= numSectionSlots)
        return;

    // The host stopped again before this thread got here (a short play, or a
    // busy message thread). A run linked to the transport never measures
    // while the host is stopped, so the start waits for the next playback
    // and no section's result is touched.
    if (transportHoldsRuns (hostPlaying.load()))
    {
        deferredSectionIndex.store (armed);
        armedSectionStart.store (true);
        return;
    }

    // The start measures the section playing now, the one the window shows:
    // the user may have picked another section while it waited, or the
    // host's automation moved it. The section it was armed on keeps its
    // result.
    const auto s = juce::jlimit (0, numSectionSlots - 1, committedSection.load());

    // Playback began on a locked section (often a song's first): it measures
    // nothing, and the run is held open as MATCH pressed on a locked section
    // holds it, so that the first unlocked section that becomes current is
    // measured. No section's result is touched until the run reaches one.
    if (sections[(size_t) s].locked.load())
    {
        heldOpenArmedStart.store (true);
        runHeldOpen.store (true);
        return;
    }

    // The start count this start is about to take: the audio thread lets it
    // begin on its section even if the section moves on before it is seen.
    playbackStartCount.store (ownSlot->startCounter.load() + 1);

    // The audio thread can neither wait for the analysis lock nor move
    // lists: the section's result stays in place, unfrozen, as when the run
    // switch moves a run onto a section; the run's result takes its place,
    // and a run that brings none freezes it again.
    if (onAudioThread)
    {
        leaveResultInPlace (s);
        kickSectionMeasurement (s);
        return;
    }

    beginSectionMeasurement (s);
}

void QuorvaneProcessor::makeArmedInstStart()
{
    // As for a section: the host stopped again before this thread got here,
    // so the INST start waits for the next playback and the earlier INST
    // level and Match Gain stay.
    if (transportHoldsRuns (hostPlaying.load()))
    {
        armedInstStart.store (true);
        return;
    }

    startInstMeasurement();
}

bool QuorvaneProcessor::transportHoldsRuns (bool playing) const noexcept
{
    return linkMeasurementToTransport.load() && playHeadSeen.load() && ! playing;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuorvaneProcessor();
}
