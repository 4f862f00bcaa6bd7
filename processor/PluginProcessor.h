#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "dsp/CustomWeightedRmsMeter.h"
#include "dsp/CustomWeightedRmsSettings.h"
#include "dsp/LoudnessMeter.h"
#include "processor/LinkSlot.h"
#include "processor/RunRecorder.h"
#include "processor/RunTakeOver.h"
#include "processor/SectionAutomationSink.h"
#include "processor/Vst3ControllerExtensions.h"

#include <array>
#include <cmath>
#include <atomic>
#include <optional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

/** True when resetting would change what a section slot holds. */
bool slotMeasurementWouldChange (const SectionSlot& slot);

/** Identifiers of the host parameters that are not per section. The Offset
    ids ("offset_A" .. "offset_P") are built where they are needed. */
namespace ids
{
inline constexpr const char* role = "role";
inline constexpr const char* section = "section";
inline constexpr const char* targetLufs = "targetLufs";
inline constexpr const char* instOffset = "instOffset";
} // namespace ids

/** The audio processor of one plug-in instance and the owner of all its state.

    Most members are public: the editor polls and writes many of them directly,
    and the link registry works on them under its own mutex. Members marked
    "audio thread" are touched only by processBlock, the automation sink calls
    of the same thread and prepareToPlay.
*/
class QuorvaneProcessor : public juce::AudioProcessor,
                          public qvn::SectionAutomationSink,
                          public juce::AudioProcessorValueTreeState::Listener,
                          public juce::AsyncUpdater,
                          public qvn::Vst3ControllerExtensions // the VST3 controller's IAutomationState
{
public:
    static constexpr int numSectionSlots = 16;
    static constexpr int automationQueueSize = 64;

    //==============================================================================
    /** One section (A..P). Scalars are atomics, the lists are guarded by
        analysisMutex. Copyable so that undo snapshots can hold sections. */
    struct SectionState
    {
        SectionState() = default;
        SectionState (const SectionState& other);
        SectionState& operator= (const SectionState& other);

        std::atomic<bool> frozen { false };
        std::atomic<float> selfLufs { -120.0f };
        std::atomic<float> partnerLufs { -120.0f };
        std::atomic<float> gainDb { 0.0f };
        std::atomic<float> seconds { 0.0f };
        std::atomic<float> analysisSeconds { 0.0f };
        std::atomic<float> trimStart { 0.0f };
        std::atomic<float> trimEnd { 1.0f };
        std::vector<double> selfHistory;
        std::vector<double> partnerHistory;
        std::shared_ptr<const std::vector<AnalysisFrame>> selfFrames;
        std::shared_ptr<const std::vector<AnalysisFrame>> partnerFrames;
        std::shared_ptr<const std::vector<CustomRmsFrame>> customSelfFrames;
        std::shared_ptr<const std::vector<CustomRmsFrame>> customPartnerFrames;
        std::atomic<bool> needsRemeasure { false };
        std::atomic<bool> bypass { false };
        std::atomic<bool> locked { false };
        std::atomic<int> linkGroup { 0 };
    };

    /** The measuring state the Inst instance keeps for one linked Vocal
        instance: the meters its side of that Vocal's runs is measured with
        (one run at a time, whichever section it is of), and the records
        they measure into. */
    struct PerVocalState
    {
        std::shared_ptr<LinkSlot> slot;
        LoudnessMeter meter;
        CustomWeightedRmsMeter customMeter;
        int seenStartCounter = 0;
        int seenStopCounter = 0;
        int measuringSection = -1;
        RunPlaces places;                       // where the run being fed lies
        int piecePhase = -1;                    // the run's grid of the clock's pieces, once agreed
        std::uint64_t settingsSerial = 0;       // weighting hand-over the custom meter was given
        RunRecorder recorder;
    };

    /** A complete copy of the user-visible state of one instance, used by undo,
        redo and the A/B slots. The default is the state of a fresh instance. */
    struct UndoSnapshot
    {
        std::array<SectionState, numSectionSlots> sections;
        bool linkOffsets = false;
        int sectionIdx = 0;
        int measMode = 0;
        float rmsTime = 3.0f;
        CustomWeightedRmsSettings customSettings;
        std::uint64_t customSettingsGeneration = 1;
        std::array<float, numSectionSlots> offsets {};
        float targetLufs = -18.0f;
        float instOffset = 0.0f;
        float instMatchGain = 0.0f;
        bool instFrozen = false;
        float instMeasuredLufs = -120.0f;
        float instTrimStart = 0.0f;
        float instTrimEnd = 1.0f;
        float instAnalysisSeconds = 0.0f;
        std::vector<double> instHistory;

        // Not part of the saved state. A change of the shared measurement
        // settings is one step on every linked instance it changes, and each
        // of those steps (and its counterpart on the other stack) carries the
        // same number; 0 for every other step.
        std::uint64_t linkedStep = 0;
    };

    /** Chart data of one Learn History view, built by value for the editor. */
    struct LearnHistorySnapshot
    {
        bool valid = false;
        bool finalised = false;
        float trimStart = 0.0f;
        float trimEnd = 1.0f;
        float lengthSeconds = 0.0f;
        std::vector<float> selfSeries;
        std::vector<float> partnerSeries;
        std::vector<bool> belowGate;
    };

    /** The run of a section measurement that follows the current section. */
    struct SectionRun
    {
        int runSection = -1;
        int candidate = -1;
        int candidateSamples = 0;
        bool candidateFromEditor = false;
    };

    /** The machine that turns the section parameter and the editor's requests
        into the committed section. */
    struct SectionCommit
    {
        bool initialised = false;
        int committed = 0;
        int pendingSection = -1;
        int pendingSamples = 0;
        std::int64_t lastPosition = qvn::noClockPlace;  // places before 0 are places too
        int preWrapSection = -1;
        std::int64_t wrapPosition = qvn::noClockPlace;
        int firstPostWrapSection = -1;
        int wrapCandidate = -1;
        int wrapCandidateSamples = 0;
        int seenRequestSerial = 0;
        int requestTimeout = 0;
        bool requestMatched = false;
        int requestHeldSamples = 0;
        bool requestMadeWhileStopped = false;
    };

    /** A gain ramp that may run over several blocks: linear gains `from` ->
        `to` over `length` samples beginning at `start`, counted from the first
        sample of the next block to process (negative once it has begun,
        beyond the block while it waits for a point at the block's end). */
    struct GainRamp
    {
        float from = 1.0f;
        float to = 1.0f;
        int start = 0;
        int length = 0;

        /** Linear gain of a dB value: 0 at or below -100 dB, 1 when not finite. */
        static float linear (float db) noexcept
        {
            const auto g = db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f;
            return std::isfinite (g) ? g : 1.0f;
        }

        /** The linear gain the ramp gives at sample i of the coming block. */
        float gainAt (int i) const noexcept
        {
            if (i < start)
                return from;

            if (i >= start + length || length <= 0)
                return to;

            return from + (float) (i - start) * (to - from) / (float) length;
        }
    };

    struct SectionPoint
    {
        int sampleOffset = 0;
        int section = 0;
    };

    struct OffsetPoint
    {
        int sampleOffset = 0;
        int section = 0;
        float offsetDb = 0.0f;
    };

    template <typename Point>
    struct PointQueue
    {
        std::array<Point, automationQueueSize> points {};
        int count = 0;

        void clear() noexcept { count = 0; }

        /** A point at the offset of the last one replaces it; a full queue keeps
            overwriting its last entry. */
        void push (const Point& p) noexcept
        {
            if (count > 0 && points[(size_t) count - 1].sampleOffset == p.sampleOffset)
                points[(size_t) count - 1] = p;
            else if (count < automationQueueSize)
                points[(size_t) count++] = p;
            else
                points[automationQueueSize - 1] = p;
        }
    };

    //==============================================================================
    QuorvaneProcessor();
    ~QuorvaneProcessor() override;

    const juce::String getName() const override { return "QUORVANE"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void beginSectionAutomationBlock() override;
    void pushSectionAutomationPoint (int sampleOffset, float normalisedValue) override;
    void pushOffsetAutomationPoint (int section, int sampleOffset, float normalisedValue) override;
    void setHostAutomationState (int state) override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void handleAsyncUpdate() override;

    //==============================================================================
    /** The role as the raw "role" value truncated: 0 none, 1 Inst, 2 Vocal. */
    int getRole() const noexcept;

    /** Offset Gain of a section in dB (section clamped to 0..15; 0 when the
        parameter does not exist). Any thread. */
    float getSectionOffset (int section) const;

    /** Lowest section whose own-side slot is measuring, else -1. Any thread. */
    int measuringSectionIndex() const;

    /** Stores the selected Offset Target's name, trimmed and cut to 24 characters. */
    void setOffsetTargetName (const juce::String& name);

    /** Installs a new partner list; called only by the link registry.
        `measuresForThem`: this instance is the Inst, which measures its
        side of each partner's runs and keeps a measuring state for each. */
    void setPartnerSlots (std::vector<std::shared_ptr<LinkSlot>> slots, bool measuresForThem = false);

    /** Stores the trimmed instance name and publishes it in ownSlot. */
    void setInstanceName (const juce::String& name);

    /** Inst Offset in dB (0 when the parameter is missing). */
    float getInstOffsetDb() const noexcept;

    /** Target LUFS (-18 when the parameter is missing). */
    float getTargetLufs() const noexcept;

    //==============================================================================
    // Section measurement control, INST result and Learn History

    /** Starts measuring a section (0..15, checked by the caller): other sections
        stop measuring without a stop, both slots of the section are cleared and
        the start counter moves last. Message or audio thread. */
    void kickSectionMeasurement (int section);

    /** Starts measuring an unlocked section from no result: drops its result
        and analysis (the trim stays), then kicks the run. Message thread (the
        MATCH button, or the asynchronous update once playback began). */
    void beginSectionMeasurement (int section);

    /** Resets one unlocked section: result, analysis, trim, link group and
        Offset Gain; a measurement of it that is running is cancelled. */
    void resetSectionMeasurementNoUndo (int section);

    /** True while a run of this section has been stopped and this instance's
        audio thread has not yet handled the stop (its result is on the way).
        Any thread. */
    bool stoppedRunAwaitsBlock (int section) const noexcept;

    /** Sets the link group (clamped to 0..3) of every unlocked section, with
        one undo step when anything changes. */
    void setAllSectionLinkGroup (int group);

    /** Finishes the INST measurement of the last stop count once. */
    void finalizeInst();

    /** Stops the INST measurement: clears instMeasuring, records which start
        the stop ends, then moves the stop counter. Any thread. */
    void stopInstMeasurement() noexcept;

    /** Starts an INST measurement at once: drops the earlier result (with its
        level and Match Gain) and its history, moves the start counter and sets
        instMeasuring. Message thread (the editor, or the asynchronous update
        after playback began). */
    void startInstMeasurement();

    /** Clears a section's stored analysis under analysisMutex. */
    void resetSectionAnalysis (int section, bool resetTrim);

    /** Computes a section's levels, length and gain over its trim range in the
        current measurement mode. The caller holds analysisMutex. */
    bool recomputeSectionFromTrim (int section);

    LearnHistorySnapshot getLearnHistorySnapshot (int section) const;
    LearnHistorySnapshot getInstLearnHistorySnapshot() const;

    //==============================================================================
    // Measurement settings
    void applyMeasurementSettings (int mode, float rmsTime);
    void applyCustomWeightedRmsSettings (const CustomWeightedRmsSettings& settings, float rmsTime, std::uint64_t generation);
    /** Cancels every run (each section one had reached gets back what it
        held before). With `keepCompleteRuns`, a stopped run both of whose
        sides are in is left to be taken over. */
    void cancelActiveMeasurementsForSettingsChange (bool keepCompleteRuns = false);

    /** The link rebuild's end of this instance's runs when the Inst or the
        Vocals change: the runs are cancelled as for a settings change (every
        section they had reached gets back what it held before), and once the
        new links are in place a Vocal left without an Inst counts the run
        for its window. A stopped run both of whose sides are in was measured
        whole with the links it had: it is taken over as any. The registry
        mutex is held; message thread. */
    void endRunsForLinkChange();
    void giveBackResultOfRunEndedByLinkChange();

    /** Both sides of the section's stopped run are in its slots: what is
        left is the take-over. */
    bool runIsComplete (int section) const noexcept;

    /** Counts the runs that ended because no Inst is linked any more, and the
        section of the last: the Vocal window says why. */
    std::atomic<int> runsEndedWithoutInst { 0 };
    std::atomic<int> runEndedWithoutInstSection { -1 };

    /** The editors' changes: an undo step, a cancel of running section
        measurements on every active instance, the local apply and a broadcast
        to the others. An unchanged value does nothing. Message thread. */
    void setRmsTimeSecFromUi (float seconds);
    void setCustomWeightedRmsSettingsFromUi (const CustomWeightedRmsSettings& settings, float rmsTime);

    /** True when any section holds a Custom RMS frame list of either side. */
    bool hasAnyCustomMeasurementResults() const;

    /** Called by the registry (message thread) before another instance's
        change of the shared settings (mode, RMS time, weighting with its
        generation) reaches this one. A change made in an editor records an
        undo step here, numbered linkedStep. An undo, redo or A/B restore made
        there records one only where it releases this instance's Custom RMS
        results; when it undoes or redoes a step that this instance holds too,
        the state it leaves is kept as that step's counterpart for this
        instance's own undo or redo. */
    void prepareForPartnerSettings (int mode, float rmsTime, const CustomWeightedRmsSettings& weighting,
                                    std::uint64_t generation, std::uint64_t linkedStep, bool byRestore);
    /** A new number for the steps one change records on several instances. */
    static std::uint64_t nextLinkedStep();

    //==============================================================================
    // Undo snapshots
    UndoSnapshot captureSnapshot() const;
    void pushUndoSnapshot();

    /** Puts a snapshot back as the live state (message thread). Every value is
        clamped to its legal range first; role, names, UI settings, the A/B
        slots and the stacks are left alone. */
    void restoreSnapshot (const UndoSnapshot& snap);

    /** The editor's undo and redo: one entry moves between the two stacks.
        Nothing happens when the stack to take from is empty. Message thread. */
    void undo();
    void redo();

    /** A/B: selecting the other slot records an undo step, keeps the live state
        in the active slot and restores the chosen one; copying records an undo
        step and puts the live state into the inactive slot. Message thread;
        the slots are shared with the state reader and writer under abMutex. */
    void selectABSlot (int slot);
    void copyToOtherABSlot();
    UndoSnapshot getABSlot (int slot) const;

    /** Sets another section's Offset Gain for a linked edit (clamped to
        -12..12); a locked section is left alone. The caller holds
        internalParamWrite. */
    void applyLinkedOffset (int section, float offsetDb);

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;

    std::atomic<bool> linkOffsets { false };
    std::atomic<bool> offsetDragAllSections { false };
    std::atomic<int> numSections { 16 };
    std::atomic<bool> showTooltips { false };
    std::atomic<int> tooltipLang { 1 };
    std::atomic<int> meterDispMode { 1 };
    std::atomic<int> measMode { 0 };
    std::atomic<float> rmsTimeSec { 3.0f };
    std::atomic<int> hiddenVocalMask { 0 };

    std::atomic<float> meterVocalShortTerm { -120.0f };
    std::atomic<float> meterVocalShortTermPostGain { -120.0f };
    std::atomic<float> meterVocalMomentary { -120.0f };
    std::atomic<float> meterInstMomentary { -120.0f };
    std::atomic<float> meterVocalMomentaryPostGain { -120.0f };
    std::atomic<float> meterVocalRms { -120.0f };
    std::atomic<float> meterInstRms { -120.0f };
    std::atomic<float> meterVocalRmsPostGain { -120.0f };
    std::atomic<float> meterVocalIntegratedPostGain { -120.0f };
    std::atomic<float> meterInstIntegrated { -120.0f };
    std::atomic<float> meterTargetLevel { -120.0f };
    std::atomic<float> meterVocalHistogramPostGain { -120.0f };
    std::atomic<float> meterVocalHistogram { -120.0f };

    std::atomic<float> vocalPeakLeftDb { -120.0f };
    std::atomic<float> vocalPeakRightDb { -120.0f };
    std::atomic<float> instPeakLeftDb { -120.0f };
    std::atomic<float> instPeakRightDb { -120.0f };

    std::atomic<bool> hasPartner { false };
    std::atomic<int> partnerCount { 0 };
    std::atomic<bool> roleConflict { false };

    // The meters this Vocal's own side of a section run is measured with:
    // one run at a time, whichever section it is of.
    LoudnessMeter runMeter;
    CustomWeightedRmsMeter runCustomMeter;
    LoudnessMeter liveShortTermMeter;
    CustomWeightedRmsMeter liveCustomMeter;
    LoudnessMeter liveMomentaryMeter;
    int liveIntegratedSection = -1;                       // audio thread

    std::array<SectionState, numSectionSlots> sections;

    LoudnessMeter instMeter;
    std::atomic<bool> instMeasuring { false };
    std::atomic<bool> instFrozen { false };
    std::atomic<float> instMeasuredLufs { -120.0f };
    std::atomic<float> instMatchGain { 0.0f };
    std::atomic<float> instAnalysisSeconds { 0.0f };
    std::atomic<float> instTrimStart { 0.0f };
    std::atomic<float> instTrimEnd { 1.0f };
    std::vector<double> instHistory;                      // guarded by analysisMutex
    std::atomic<float> instLiveMomentary { -120.0f };
    std::atomic<int> instStartCounter { 0 };
    std::atomic<int> instStopCounter { 0 };
    std::atomic<int> instStopEndsStart { 0 };             // the INST start count the last stop ends
    std::atomic<int> instMeterStart { 0 };                // the INST start count whose blocks instMeter holds
    std::atomic<int> instFinalizedStop { 0 };
    std::atomic<bool> instFinalizeBusy { false };
    std::atomic<bool> targetLufsChanged { false };
    int seenInstStartCounter = 0;                         // audio thread
    int seenInstStopCounter = 0;                          // audio thread
    bool instMeterActive = false;                         // audio thread
    RunTrail instRunTrail;                                // audio thread: where the INST run measured on the host's clock
    // A run whose STOP a reactivation met before the stop counter moved has
    // its result taken then: the stop that ends it (this count) only needs
    // marking as finished. Held by whoever holds the finishing guard.
    bool instResultTakenEarly = false;
    int instResultTakenForStop = 0;
    float instGainDb = 0.0f;                              // audio thread
    GainRamp instGainRamp;                                // audio thread
    bool instMeasuringLastBlock = false;                  // audio thread
    int instFinalizeWaitTicks = 0;                        // editor only
    std::atomic<bool> instTargetUiOpen { false };
    std::atomic<float>* instOffsetValue = nullptr;
    std::atomic<float>* targetLufsValue = nullptr;

    int seenStartCounter = 0;                             // audio thread
    std::atomic<int> seenStopCounter { 0 };               // written by the audio thread only
    std::atomic<int> playbackStartCount { 0 };            // start count of the last armed start made at playback
    std::atomic<int> instStartSentBack { 0 };             // INST start count the audio thread last sent back to waiting
    std::atomic<bool> instStartWasSentBack { false };
    int seenMeterResetCounter = 0;                        // audio thread
    int ownMeasuringSection = -1;                         // audio thread
    // The Inst's latest audio of an offline render as its side of the runs
    // measured it, and where it begins on the host's clock (audio thread;
    // the room is made in prepareToPlay).
    juce::AudioBuffer<float> keptInstAudio;
    std::int64_t keptInstPlace = 0;
    int keptInstSamples = 0;                              // 0: none kept
    int keptInstChannels = 0;
    // Audio thread: where this track's previous block lay on the host's
    // timeline, and how the block being processed came from there.
    std::int64_t previousBlockAt = qvn::noClockPlace, previousBlockEnd = qvn::noClockPlace;
    TrackStep blockStep;
    int ownRunStart = 0;                                  // audio thread: start count of the run being measured
    RunPlaces ownRunPlaces;                               // audio thread: where that run lies
    int ownRunPiecePhase = -1;                            // audio thread: that run's grid of the clock's pieces, once agreed
    // The records this side's runs measure into.
    RunRecorder ownRecorder;
    // Written by the audio thread before it publishes a section's run, read
    // with that run wherever it is taken from the slots.
    std::array<std::atomic<float>, numSectionSlots> stoppedRunSeconds {}; // length of each section's last published run
    std::array<std::atomic<int>, numSectionSlots> publishedRunStart {};   // start count of each section's last published run
    // Audio thread: samples each section's published run has waited for the
    // Inst's side with no sign of it coming, when (in milliseconds of the
    // system's clock) that wait began, and the Inst's block count last seen
    // while it did.
    std::array<std::int64_t, numSectionSlots> instSideWaitSamples {};
    std::array<std::uint32_t, numSectionSlots> instSideWaitBeganMs {};
    std::uint32_t instBlocksSeenWhileWaiting = 0;
    SectionRun sectionRun;                                // audio thread
    std::atomic<bool> runHeldOpen { false };
    /** The run held open was made by a MATCH armed for playback, and has
        measured nothing yet: the host's stop sends it back to waiting for
        playback. Read only while runHeldOpen is set; every place that sets
        runHeldOpen sets this too. */
    std::atomic<bool> heldOpenArmedStart { false };
    std::atomic<bool> linkMeasurementToTransport { false };
    std::atomic<bool> armedSectionStart { false };
    std::atomic<int> deferredSectionIndex { -1 };
    std::atomic<bool> armedInstStart { false };
    std::atomic<bool> playHeadSeen { false };
    std::atomic<bool> deferredSectionStart { false };
    /** A MATCH armed for playback whose run has not been started yet: still
        waiting, or released by playback and not yet made on this thread. */
    bool sectionStartWaitsForPlayback() const noexcept { return armedSectionStart.load() || deferredSectionStart.load(); }
    /** A run held open (MATCH on a locked section) while the transport link
        holds runs: it measures nothing before the host plays. */
    bool heldOpenRunWaitsForPlayback() const noexcept { return runHeldOpen.load() && transportHoldsRuns (hostPlaying.load()); }
    std::atomic<bool> deferredInstStart { false };
    /** The same for the Inst's MATCH TO TARGET LUFS. */
    bool instStartWaitsForPlayback() const noexcept { return armedInstStart.load() || deferredInstStart.load(); }

    bool uiCommitThisBlock = false;                       // audio thread
    SectionCommit sectionCommit;                          // audio thread
    std::atomic<int> committedSection { 0 };
    std::atomic<int> hostAutomationState { 0 };
    std::atomic<bool> followAutomation { false };
    std::atomic<int> followAutomationTicks { 0 };
    std::int64_t playbackSamples = 0;                     // audio thread
    bool pointFollow = false;                             // audio thread
    std::atomic<int> editorSectionEcho { -1 };
    int sectionChangeCount = 0;                           // audio thread
    std::atomic<int> hostStateReports { 0 };
    std::atomic<int> uiSectionRequest { -1 };
    std::atomic<int> uiSectionRequestSerial { 0 };
    // Written by the editor before the serial moves: the request was made
    // while no block came (a host that calls no process while stopped still
    // tells the last block it sent as playing). Taken with the serial.
    std::atomic<bool> uiSectionRequestIdle { false };

    std::atomic<bool> internalParamWrite { false };
    std::array<std::atomic<float>, numSectionSlots> storedOffsets {};
    std::atomic<std::uint32_t> offsetChangedMask { 0 };
    std::atomic<std::uint32_t> offsetRevertMask { 0 };
    std::atomic<bool> roleChangePending { false };
    std::atomic<bool> instOffsetChangePending { false };
    std::atomic<bool> hostPlaying { false };
    std::atomic<std::thread::id> processCallThread {};    // the thread inside a process call, else none
    std::atomic<bool> asyncUpdateDeferred { false };      // a listener request waits for the end of the call
    int samplesSinceAsyncUpdate = 0;                      // audio thread
    std::array<std::uint32_t, numSectionSlots> lastRevertTimeMs {};

    std::atomic<std::uint64_t> revisionCounter { 0 };
    std::array<std::atomic<std::uint64_t>, numSectionSlots + 1> historyRevision {};

    float sectionGainDb = 0.0f;                           // audio thread
    GainRamp sectionGainRamp;                             // audio thread
    int gainSection = -1;                                 // audio thread
    bool gainSectionWasMeasured = false;                  // audio thread
    PointQueue<SectionPoint> sectionAutomationQueue;      // audio thread
    bool blockAnnounced = false;                          // audio thread
    PointQueue<OffsetPoint> offsetAutomationQueue;        // audio thread
    std::array<float, 4> peakHold {};                     // audio thread

    std::shared_ptr<LinkSlot> ownSlot;
    std::vector<std::shared_ptr<LinkSlot>> partnerSlots;  // guarded by partnerMutex
    std::vector<std::shared_ptr<LinkSlot>> fedPartnerSlots; // those measured for; guarded by partnerMutex
    std::atomic<std::uint64_t> partnerGeneration { 0 };
    std::vector<std::shared_ptr<LinkSlot>> otherVocalSlots; // guarded by partnerMutex
    std::atomic<std::uint64_t> otherVocalGeneration { 0 };  // moves (under partnerMutex) whenever otherVocalSlots is rewritten
    juce::String instanceName;                            // guarded by partnerMutex
    juce::String offsetTarget;                            // guarded by partnerMutex
    mutable std::mutex partnerMutex;
    std::vector<std::shared_ptr<LinkSlot>> audioPartnerSlots; // audio thread
    std::uint64_t seenPartnerGeneration = ~std::uint64_t {};  // audio thread
    std::uint64_t seenSettingsSerial = ~std::uint64_t {};     // audio thread
    mutable std::mutex analysisMutex;
    mutable std::mutex settingsMutex;
    CustomWeightedRmsSettings customSettings;             // guarded by settingsMutex
    std::atomic<std::uint64_t> customSettingsGeneration { 1 };
    std::atomic<std::uint64_t> customSettingsSerial { 0 };  // moves on every change of the two above, under settingsMutex
    std::vector<std::unique_ptr<PerVocalState>> perVocalStates; // audio thread
    double preparedSampleRate = 44100.0;                  // written under partnerMutex
    int preparedBlockSize = 512;                          // the host's largest block, as prepareToPlay said
    double runMetersRate = 0.0;                           // audio thread: the rate the run meters were last prepared at

    std::vector<UndoSnapshot> undoStack;
    std::vector<UndoSnapshot> redoStack;
    // The state this instance had when another instance undid (redid) the
    // linked step on top of its undo (redo) stack; message thread.
    std::optional<UndoSnapshot> linkedRedoState, linkedUndoState;
    // Counts the changes that reach this instance without an undo step of its
    // own (a loaded state, a host parameter change, a result handed in): a
    // state kept above stands in for the live one only while none came after
    // it, or it would take back what the host or a measurement changed.
    std::atomic<std::uint32_t> steplessChanges { 0 };
    std::uint32_t steplessChangesWhenKept = 0;
    bool offsetDragActive = false;
    bool instOffsetDragActive = false;
    std::uint32_t offsetUndoTimeMs = 0;
    std::uint32_t instOffsetUndoTimeMs = 0;
    std::atomic<bool> rmsTimeDragActive { false };
    std::atomic<bool> rmsTimeDragUndoPending { false };
    std::array<UndoSnapshot, 2> abSlots;                  // guarded by abMutex
    std::atomic<int> currentAB { 0 };                     // written under abMutex
    mutable std::mutex abMutex;
    std::atomic<float> storedInstOffset { 0.0f };         // last accepted Inst Offset
    std::atomic<int> stateRestoresInFlight { 0 };         // setStateInformation calls running

    static juce::String offsetParameterId (int section);

private:
    friend struct PublicationProbeAccess;   // white-box seams in the tests
    friend class RunTakeOver;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    void renewHistoryRevision (int index) noexcept;
    void endRunsBeforeRestore();

    // Undo steps, link propagation and put-backs of Offset Gain and Inst
    // Offset edits; the message-thread part of handleAsyncUpdate.
    void handleOffsetEdits();
    UndoSnapshot captureSnapshotBefore (std::uint32_t heldOffsetMask, bool holdInstOffset) const;
    void pushUndoStep (UndoSnapshot snap);
    void pushLinkedUndoStep (std::uint64_t linkedStep);
    UndoSnapshot counterpartOf (const UndoSnapshot& step, std::optional<UndoSnapshot>& kept);
    bool sharedSettingsEqual (const UndoSnapshot& snap) const;
    void setParameterNotifying (const juce::String& id, float value);
    // Stages of processBlock (audio thread)
    void runTransportLink (bool playing, bool wasPlaying, int role);
    int runSectionCommit (int target, bool playing, bool wasPlaying, bool looping, std::int64_t position, int numSamples);
    void runVocalRunSwitch (int committed, int numSamples, bool playing);
    void runInstMeasurement (const juce::AudioBuffer<float>& view, bool playing, std::int64_t position);
    bool returnInstStartToWaiting (int start);
    void finishInstStop();
    bool takeInstRunResult (bool meterHoldsTheRun = true);
    void takeInstStop();
    void startInstRun (int start);
    // Takes the INST finishing guard, waiting for whoever holds it (briefly:
    // a block, or the window's fallback finish).
    void holdInstFinishGuard() noexcept;
    // At a reactivation: a stopped INST run is finished, one still going ends
    // with what it measured, then the meter is prepared for the new rate.
    void restartInstMeter (double sampleRate);
    void syncPartnersAndSettings();
    void measureOwnSide (const juce::AudioBuffer<float>& view, double sampleRate, int committed, bool playing,
                         std::int64_t position);
    void beginOwnRun (int start, bool endedAlready);
    void adoptStartedSection (int start, int committed);
    void returnStartToWaiting();

    // What a section held before the run that reached it, kept until that
    // run ends: when it ends without a result of the section (moved on,
    // cancelled, sent back to waiting, no INST level, a reactivation, the
    // section locked), the section gets it back. A MATCH start moves the
    // result out here; the run switch, which moves a run on from the audio
    // thread, only unfreezes the section and leaves its result in place
    // (resultsLeftInPlace). Either is good only while the section's history
    // stamp is the one the run left: a result taken over, a reset, an undo
    // or a loaded state renews it. Guarded by analysisMutex.
    struct KeptResult
    {
        bool kept = false;
        std::uint64_t revision = 0;   // the section's history stamp once the run had dropped it
        int mode = 0;                 // the settings its levels were computed with
        float rmsTime = 3.0f;
        std::uint64_t generation = 1;
        bool frozen = false, needsRemeasure = false;
        float selfLufs = -120.0f, partnerLufs = -120.0f, gainDb = 0.0f, seconds = 0.0f, analysisSeconds = 0.0f;
        std::vector<double> selfHistory, partnerHistory;
        std::shared_ptr<const std::vector<AnalysisFrame>> selfFrames, partnerFrames;
        std::shared_ptr<const std::vector<CustomRmsFrame>> customSelfFrames, customPartnerFrames;
    };
    std::array<KeptResult, numSectionSlots> keptResults;
    // A result the run switch unfroze in place: the section's history stamp
    // then (0 none) and the settings its levels were computed with. Written
    // by the audio thread, the stamp last.
    struct ResultLeftInPlace
    {
        std::atomic<std::uint64_t> revision { 0 };
        std::atomic<int> mode { 0 };
        std::atomic<float> rmsTime { 3.0f };
        std::atomic<std::uint64_t> generation { 1 };
    };
    std::array<ResultLeftInPlace, numSectionSlots> resultsLeftInPlace;
    // The start count of the last run that reached each section: a run's
    // end gives back only while no later run has reached the section. Any
    // thread (set just before the start counter moves).
    std::array<std::atomic<int>, numSectionSlots> lastRunStart {};
    // Sections whose run the audio thread saw end without a result, and the
    // start count of that run; the message thread gives back.
    std::atomic<std::uint32_t> giveBackAsked { 0 };
    std::array<std::atomic<int>, numSectionSlots> giveBackAskedStart {};

    void keepResultForStartLocked (int section);           // analysisMutex held
    void leaveResultInPlace (int section);                 // audio thread, before the run switch's start
    bool keptResultHeldLocked (int section) const;         // analysisMutex held
    // A copy of a section as it is saved (undo steps, the host's state): one
    // a run has emptied and not yet given a result of its own is copied as
    // what it held before the run. analysisMutex held.
    void copySectionAsBeforeRunLocked (int section, SectionState& into) const;
    bool giveBackKeptResultLocked (int section);           // analysisMutex held
    void adjustGivenBackToSettingsLocked (int section, int mode, float rmsTime, std::uint64_t generation);
    // After a cancel: every section no run holds now gets back what it held,
    // but for those whose stopped run is still to be taken over.
    void giveBackKeptResults (std::uint32_t stillToTakeOver = 0);
    // The end of one run of a section without a result (message thread).
    void giveBackResultOf (int section, int start);
    // Ends a run whose published side has waited long enough for an Inst side
    // that is not coming; true when it did. analysisMutex held, audio thread.
    bool dropRunTheInstNeverHandsIn (int section, const LinkSlot* instSlot, int numSamples);
    // Asks the message thread to give back what the run dropped (audio thread).
    void askToGiveBackResultOf (int section, int start);
    struct LinkChangeEnd
    {
        bool pending = false;
        int section = -1;
    };
    LinkChangeEnd runEndedByLinkChange;   // message thread, registry mutex held
    // What the last INST start dropped (level, Match Gain, history), kept so
    // that a start the audio thread sends back to waiting can give it back.
    // Message thread.
    struct DroppedInstResult
    {
        int start = 0;
        bool kept = false, frozen = false;
        std::uint64_t revision = 0;   // the INST history stamp once dropped
        float lufs = -120.0f, matchGain = 0.0f, analysisSeconds = 0.0f;
        std::vector<double> history;
    };
    DroppedInstResult droppedByInstStart;
    void giveBackResultOfSentBackInstStart (int start);
    // The start armed for playback, made by the asynchronous update once
    // playback has begun (message thread), or in an offline render's first
    // playing block (audio thread).
    void makeArmedSectionStart (int armed, bool onAudioThread = false);
    void makeArmedInstStart();
    // The same for a released INST start in an offline render's playing
    // block (audio thread): made once the analysis lock is free.
    void makeReleasedInstStartHere();
    // The two halves of an INST start: the earlier result dropped (and kept
    // for a start sent back to waiting; analysisMutex held), then the start
    // count and the measuring flag moved on.
    void dropInstResultForStartLocked();
    void moveInstStartOn() noexcept;
    // The transport link is on and the host reports a stopped transport: no
    // section run may measure (any thread).
    bool transportHoldsRuns (bool playing) const noexcept;
    void handleOwnStop();
    void measureInstSide (const juce::AudioBuffer<float>& view, double sampleRate, bool playing, std::int64_t position);
    void keepInstAudio (const juce::AudioBuffer<float>& view, std::int64_t position) noexcept;
    void beginInstSideRun (PerVocalState& e, int start, bool endedAlready);
    void handleInstSideStop (PerVocalState& e);
    void pickUpSectionResults (int numSamples);
    // The stopped run both of whose sides lie in the section's slots, as the
    // take-over gets it: its records taken out of the slots, which keep
    // their `done` until the run is in place or dropped. analysisMutex held.
    HandedOverRun takeStoppedRunLocked (int section);
    // A thread that settles the take-overs (never the audio thread), having
    // found no run of the section queued: a stopped run both of whose sides
    // are in, which no block has handed over yet, is handed over here; true
    // when a run of the section is queued now (handed over here, or by a
    // block meanwhile), and the caller looks at the queue again.
    bool handOverStoppedRun (int section);
    // The end of a take-over: what a finished run made of the section goes
    // in place, and the section is recomputed over its trim range, unless
    // the run was dropped while it was taken over (a start or a reset of
    // the section, a lock, a restored state: its slots no longer hold that
    // publication). A run that made nothing leaves the section as it was.
    // Takes analysisMutex (the growth thread, which does take-overs).
    void finishTakeOver (int section, HandedOverRun& run, TakenOverRun& made);
    void finishTakeOverLocked (int section, HandedOverRun& run, TakenOverRun& made);   // analysisMutex held
    // What a run made goes in place of the section's lists, and the section
    // is computed from it. analysisMutex held.
    void putTakenOverListsInPlaceLocked (int section, TakenOverRun& made);
    // A later run of the section began while this one was taken over: what
    // this one made becomes what the section gets back if the later run
    // brings no level. analysisMutex held.
    void keepTakenOverResultForLaterRunLocked (int section, HandedOverRun& run, TakenOverRun& made);
    // Drops a section's result (levels, gain, length, frozen) with anything a
    // finished run left in its two slots: once the section is no longer
    // frozen, that run must not be taken over again. analysisMutex held.
    void dropSectionResultLocked (int section);
    void resetSectionAnalysisLocked (int section, bool resetTrim); // analysisMutex held

    // Gain application and live metering stages (audio thread)
    void resetLiveMeters() noexcept;
    void runInstGainStage (juce::AudioBuffer<float>& view);
    float currentMatchGainDb() const noexcept;
    float instGainTargetDb (bool measuring) const noexcept;
    void runLiveMeters (const juce::AudioBuffer<float>& view);
    const LinkSlot* chooseReferencePartner (int role) const noexcept;
    void runLiveIntegrated (const juce::AudioBuffer<float>& view, int role, const LinkSlot* reference);
    void refreshSectionGains();
    float offsetInForce (int section) const noexcept;
    void runSectionGainStage (juce::AudioBuffer<float>& view, int role, int committed);
    void publishDisplayValues (const juce::AudioBuffer<float>& view, int role, int committed, const LinkSlot* reference);
    void requestUpdateFromListener();
    void postDeferredUpdate (int numSamples, bool playing);

    // Prepares the meters one side of section runs is measured with: its
    // filters and frames only, recorded into each run's record.
    static void prepareRunMeters (LoudnessMeter& meter, CustomWeightedRmsMeter& custom, double sampleRate,
                                  const CustomWeightedRmsSettings& settings, std::uint64_t generation);
    std::unique_ptr<PerVocalState> makePerVocalState (std::shared_ptr<LinkSlot> slot, double sampleRate,
                                                      const CustomWeightedRmsSettings& settings,
                                                      std::uint64_t generation) const;
    void cancelRunningMeasurementsForRestart();
    void releaseRetiredPartnerState();

    // Per-partner measuring state is built off the audio thread when a partner
    // is linked and adopted by the audio thread; states it drops are handed back
    // to be freed off the audio thread too. Both lists are guarded by partnerMutex.
    std::vector<std::unique_ptr<PerVocalState>> preparedVocalStates;
    // A reset of a section drops every run of it started up to this start
    // count, whichever point of its publication the reset met: a run that
    // hands in its result afterwards is not taken over. Guarded by
    // analysisMutex.
    struct DroppedRuns
    {
        bool any = false;
        int upToStart = 0;
    };
    std::array<DroppedRuns, numSectionSlots> droppedRuns {};
    bool resetDroppedPublishedRun (int section, int start) const noexcept; // analysisMutex held

    // Test seam: when set (only ever by a test, before any audio runs), called
    // on the publishing audio thread at each step of a section publication.
    // Null in the plug-in, where it costs one test per published run.
    void (*publicationProbe) (void* context, bool instSide, int step) = nullptr;
    void* publicationProbeContext = nullptr;
    // Test seam: when set (only ever by a test, before any audio runs), called
    // on the thread that takes a run over, with the section, before (step 0)
    // and after (step 1) the run's result is put in place. Null in the
    // plug-in.
    void (*takeOverProbe) (void* context, int section, int step) = nullptr;
    void* takeOverProbeContext = nullptr;
    // Test seam: when set (only ever by a test, before any audio runs), called
    // by whoever makes a section start once the section's measuring flag is up
    // and before the start count moves. Null in the plug-in.
    void (*startProbe) (void* context) = nullptr;
    void* startProbeContext = nullptr;
    // Test seam: when set (only ever by a test, before any audio runs),
    // called with the section on the thread that hands a stopped run over,
    // between taking its records out of the slots and queuing it (step 0),
    // and on a thread that settles, once it has found no run of the section
    // queued and before it looks in the slots (step 1). Null in the plug-in.
    void (*handOverProbe) (void* context, int section, int step) = nullptr;
    void* handOverProbeContext = nullptr;

    std::vector<std::unique_ptr<PerVocalState>> retiredVocalStates;
    std::vector<std::shared_ptr<LinkSlot>> retiredPartnerSlots;
    std::uint64_t preparedSettingsGeneration = 0;           // guarded by partnerMutex

    std::atomic<float>* roleValue = nullptr;
    std::atomic<float>* sectionValue = nullptr;
    std::array<std::atomic<float>*, numSectionSlots> offsetValues {};

    // Ended first of all members: a take-over under way puts its result into them.
    std::unique_ptr<RunTakeOver> takeOvers = std::make_unique<RunTakeOver> (*this);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorvaneProcessor)
};
