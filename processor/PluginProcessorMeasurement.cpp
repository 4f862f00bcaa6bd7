// The audio path and the section measurements that run between a Vocal
// instance and the Inst instance.

#include "processor/PluginProcessor.h"

#include "processor/LinkRegistry.h"
#include "processor/RunBlock.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace
{
/** Where a publication stands, for the tests' probe (null in the plug-in). */
struct PublicationProbe
{
    void (*probe) (void*, bool, int) = nullptr;
    void* context = nullptr;
    bool instSide = false;

    void at (int step) const
    {
        if (probe != nullptr)
            probe (context, instSide, step);
    }
};

/** A side's meters begin a run: they measure into a fresh record, whose
    marks the side's places take too. */
void beginRunRecord (RunRecorder& recorder, LoudnessMeter& meter, CustomWeightedRmsMeter& custom, RunPlaces& places)
{
    auto* record = recorder.begin (meter.getPieceSamples(), meter.getFrameSamples());
    meter.recordInto (record != nullptr ? &record->weighted : nullptr);
    custom.recordInto (record != nullptr ? &record->custom : nullptr);
    places.reset (record);
    meter.reset(); // no filter state left over from an earlier run
    custom.resetMeasurement();
}

/** A side's run ends without being published (cancelled, or superseded):
    its record goes, to be freed off the audio thread. */
void dropRunRecord (RunRecorder& recorder, LoudnessMeter& meter, CustomWeightedRmsMeter& custom, RunPlaces& places) noexcept
{
    meter.recordInto (nullptr);
    custom.recordInto (nullptr);
    places.record = nullptr;
    recorder.end().reset();
}

/** Publishes one side of a finished section measurement: its record, whole,
    with what the meters were filling and where the run lay, then `done`,
    then (on the Inst's side, which owns it) the measuring flag goes. The
    Vocal's measuring flag belongs to whoever starts and stops the run:
    every stop clears it before it is signalled, and a MATCH pressed while
    this publishes sets it again, which must stand. The record changes hands
    as it is: nothing is copied, whatever the run's length. */
void publishRun (SectionSlot& slot, RunRecorder& recorder, LoudnessMeter& meter, CustomWeightedRmsMeter& custom,
                 bool endMeasuring, RunPlaces& places, bool piecesWanted, const PublicationProbe& probe)
{
    auto record = recorder.end();
    meter.recordInto (nullptr);
    custom.recordInto (nullptr);
    places.record = nullptr;

    if (record != nullptr)
    {
        // A run that never played has no timeline to be paired on.
        const bool onClock = meter.piecesFollowClock() && custom.piecesFollowClock() && places.clock.hasPlayed();
        record->lastFrame = meter.getCurrentFrame();
        record->lastCustomFrame = custom.getCurrentFrame();
        record->lastPiece = meter.getCurrentPiece();
        record->lastPiecePlace = meter.getCurrentPiecePlace();
        record->lastCustomPiece = custom.getCurrentPiece();
        record->measured = places.measured;
        record->largestBlock = places.largestBlock;
        record->otherAhead = places.otherAhead;
        record->onClock = onClock;
        record->firstPlace = onClock ? meter.getFirstPlace() : qvn::noClockPlace;
        record->piecesHandedIn = onClock && piecesWanted;
    }

    slot.publication.fetch_add (1);
    slot.record.store (std::move (record));
    probe.at (1);
    slot.done.store (true);
    probe.at (2);

    if (endMeasuring)
        slot.measuring.store (false);
}

/** Starts a side's count of the samples it measures of the run `start` names. */
void nameRun (SectionSlot& slot, int start) noexcept
{
    slot.runSamples.store (0);
    slot.runLargestBlock.store (0);
    slot.runFirstPlace.store (qvn::noClockPlace);
    slot.runClockJumps.store (0);
    slot.runMarks.store (0);
    slot.runClock.clear (start);
    slot.runSamplesStart.store (start);
}

/** What the other side has measured of the run `start` names; 0 when it
    has not begun that run. The name is read first: the count was zeroed
    before it was written. */
std::int64_t samplesOfRun (const SectionSlot& other, int start) noexcept
{
    return other.runSamplesStart.load() == start ? other.runSamples.load() : 0;
}

/** What the other side has measured of the run `start` names, and the
    largest block it measured it in. */
std::pair<std::int64_t, int> progressOfRun (const SectionSlot& other, int start) noexcept
{
    const auto block = other.runLargestBlock.load();
    return { samplesOfRun (other, start), other.runSamplesStart.load() == start ? block : 0 };
}

/** The smallest jump of the other side's count between two of this side's
    blocks that marks a side away, in seconds: half a frame, so that a
    suspension of a frame that the host begins after a block it split, read
    short by that block, is still marked (each unmarked gap leaves the two
    counts ending further apart than the marked ones account for, and the
    placement is dropped as a whole). Moves within two blocks are how two
    tracks of one host cycle read each other, and are never marked. */
constexpr double markedStepSeconds = 0.05;

/** Measures one block of a side's run: places it on the run's clock
    (RunClock), told what the other side has published of the run (`other`),
    feeds it to the side's meters on that place, counts it into the side's
    places against the other side's count (`otherMeasured`), and publishes
    the side's progress for the other side (`own`). A block without a place
    on that clock (the host gave none, or it stood still) loses the pieces
    of the clock for the run, which is then placed by the two sides' counts.

    A block of a stopped transport that runs linked to the transport do not
    measure (`heldByTheStop`: one side's blocks after the stop, before it
    hears that its run ended) is off the run: placed only where its position
    goes on from where the run's clock stood, it takes nothing from the
    clock and ends nothing (see ClockFollower). What the other side did not
    measure of it pairs with nothing; a last frame it filled further than
    the other side's is left out of both (see RunTakeOver). */
template <typename OtherMeasured>
void measureRunBlock (const RunBlock& block, bool playing, bool heldByTheStop, TrackStep step, LoudnessMeter& meter,
                      CustomWeightedRmsMeter& custom, RunPlaces& places, SectionSlot& own, const SectionSlot& other,
                      LinkSlot& vocalSlot, int runStart, int& piecePhase, std::int64_t markedStep, OtherMeasured&& otherMeasured)
{
    const auto n = block.samples();
    auto at = qvn::noClockPlace;

    if (heldByTheStop)
    {
        at = places.clock.placeHeldBlock (block.placeOnClock(), n);
    }
    else
    {
        RunClockView seen;
        const bool told = other.runClock.read (runStart, seen);
        at = places.clock.placeBlock (block.placeOnClock(), n, playing, step, told ? &seen : nullptr);

        if (piecePhase < 0 && at != qvn::noClockPlace)
            piecePhase = agreePiecePhase (vocalSlot, runStart, at, meter.getPieceSamples());
    }

    meter.placeNextBlock (at, std::max (piecePhase, 0), heldByTheStop);
    custom.placeNextBlock (at, std::max (piecePhase, 0), heldByTheStop);
    meter.processBlock (block.audio());
    custom.processBlock (block.audio());

    places.fed (n, markedStep, otherMeasured);

    own.runMarks.store (places.markCount);
    own.runSamples.store (own.runSamples.load() + n);
    own.runLargestBlock.store (std::max (own.runLargestBlock.load(), n));
    own.runFirstPlace.store (meter.piecesFollowClock() ? meter.getFirstPlace() : qvn::noClockPlace);
    own.runClockJumps.store (meter.getClockJumps());
    own.runClock.publish (runStart, places.clock.view());
}

/** Whether a side that stops now must hand its pieces of the clock in: not
    when it had no gap and the other side of the run began on its first
    sample and had none so far, for then both sides' frames step from one
    sample of the clock without a break. */
bool piecesNeeded (const LoudnessMeter& meter, const SectionSlot& other, int start) noexcept
{
    const auto first = other.runFirstPlace.load();
    const auto jumps = other.runClockJumps.load();

    if (other.runSamplesStart.load() != start)
        return true;

    return meter.getClockJumps() != 0 || jumps != 0 || first != meter.getFirstPlace();
}

float secondsOf (std::int64_t samples, double sampleRate)
{
    return sampleRate > 0.0 ? (float) ((double) samples / sampleRate) : 0.0f;
}

bool contains (const std::vector<std::shared_ptr<LinkSlot>>& list, const LinkSlot* slot)
{
    for (auto& s : list)
        if (s.get() == slot)
            return true;

    return false;
}

// Whether the stop just taken ends a start that the reader has not handled
// yet, with no later start: the two were made in that order before one block
// saw either. The stop counter is read before this, and the stopper records
// the start count before it moves that counter.
bool startEndedByStop (const LinkSlot& slot, int seenStart)
{
    const auto ends = slot.stopEndsStart.load();
    return counterIsAfter (ends, seenStart) && ends == slot.startCounter.load();
}

// A start not yet handled that names the same section as the run being
// stopped. The start counter is read first: the editor writes the section
// and the measuring flag before it moves the counter.
bool restartPending (const LinkSlot& slot, int seenStart, int section)
{
    return slot.startCounter.load() != seenStart && slot.measuringSection.load() == section;
}
} // namespace

//==============================================================================
void QuorvaneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    auto view = getBusBuffer (buffer, true, 0);
    const auto n = view.getNumSamples();
    const auto sampleRate = preparedSampleRate;

    const auto role = getRole();
    ownSlot->role.store (role);
    ownSlot->blocksProcessed.fetch_add (1);

    const auto resetCount = ownSlot->meterResetCounter.load();

    if (resetCount != seenMeterResetCounter)
    {
        seenMeterResetCounter = resetCount;
        resetLiveMeters();
    }

    uiCommitThisBlock = false;

    const auto maxSection = std::max (numSections.load(), 1) - 1;
    const auto target = juce::jlimit (0, maxSection, sectionValue != nullptr ? juce::roundToInt (sectionValue->load()) : 0);

    bool playing = false, looping = false;
    auto clockPlace = qvn::noClockPlace;   // where the block lies on the host's clock, places before 0 too

    if (auto* playHead = getPlayHead())
    {
        if (const auto info = playHead->getPosition())
        {
            playing = info->getIsPlaying();
            looping = info->getIsLooping();

            if (const auto samples = info->getTimeInSamples())
            {
                clockPlace = *samples;
                playHeadSeen.store (true);
            }
        }
    }

    const bool wasPlaying = hostPlaying.exchange (playing);
    blockStep = TrackStep::between (previousBlockAt, previousBlockEnd, clockPlace);
    previousBlockAt = clockPlace;
    previousBlockEnd = clockPlace != qvn::noClockPlace ? clockPlace + n : qvn::noClockPlace;

    if (wasPlaying && ! playing && offsetRevertMask.load() != 0)
        triggerAsyncUpdate();

    const auto committed = runSectionCommit (target, playing, wasPlaying, looping, clockPlace, n);

    // After the commit: a start armed for playback is made on the section
    // committed in the block that began playback, or a later one.
    runTransportLink (playing, wasPlaying, role);

    // An offline render runs ahead of the message thread by any amount (a
    // busy one gets to a start seconds of the render later): a start that
    // playback released and that thread has not made yet is made here, so
    // that the run measures the render from this block on.
    if (playing && isNonRealtime())
    {
        if (role == 2 && deferredSectionStart.load() && deferredSectionStart.exchange (false))
            makeArmedSectionStart (deferredSectionIndex.exchange (-1), true);

        if (role == 1 && deferredInstStart.load())
            makeReleasedInstStartHere();
    }

    if (role == 2)
        runVocalRunSwitch (committed, n, playing);
    else
        sectionRun.runSection = committed;

    if (role == 1)
    {
        runInstMeasurement (view, playing, clockPlace);
        runInstGainStage (view);
    }

    runLiveMeters (view);

    syncPartnersAndSettings();

    const auto* reference = chooseReferencePartner (role);

    if (role == 1 || role == 2)
        runLiveIntegrated (view, role, reference);

    if (role == 2 && sectionRun.runSection >= 0)
        ownSlot->currentSection.store (sectionRun.runSection);

    if (role == 2)
    {
        measureOwnSide (view, sampleRate, committed, playing, clockPlace);
        pickUpSectionResults (n);
        refreshSectionGains();
    }
    else if (role == 1)
    {
        measureInstSide (view, sampleRate, playing, clockPlace);
    }

    runSectionGainStage (view, role, committed);
    publishDisplayValues (view, role, committed, reference);

    blockAnnounced = false;
    postDeferredUpdate (n, playing);
}

//==============================================================================
void QuorvaneProcessor::runTransportLink (bool playing, bool wasPlaying, int role)
{
    if (playing == wasPlaying || ! linkMeasurementToTransport.load())
        return;

    if (playing)
    {
        // Released for the message thread to make. The wait is never seen
        // gone between its two flags: the window's click, which cancels it,
        // takes both, and it finds one of them up until the release is
        // through; a release the click met undoes itself.
        const auto release = [this] (std::atomic<bool>& armed, std::atomic<bool>& deferred)
        {
            if (! armed.load())
                return;

            deferred.store (true);

            if (armed.exchange (false))
                triggerAsyncUpdate();
            else
                deferred.store (false);
        };

        release (armedSectionStart, deferredSectionStart);
        release (armedInstStart, deferredInstStart);
        return;
    }

    // A start that this thread has not begun, with no run going (an armed
    // start made during a short play, or a MATCH made as the host stopped):
    // it has measured nothing, and ending it here would leave its section
    // with no result. The Vocal's measuring sees it later in this block, or
    // the next, and sends it back to waiting for playback. That includes a
    // start the message thread is making at this very moment: it raises the
    // section's measuring flag before it moves the start count, so a flag up
    // with no run of this thread's going is that start, whose count has not
    // moved yet. Clearing its flag here would leave it to be seen as a start
    // ended already, begun by neither side, and its section's dropped result
    // never given back.
    const auto startNotBegun = [this, role]
    {
        return role == 2 && ownMeasuringSection < 0 && ! runHeldOpen.load();
    };

    // An armed start that met only locked sections in this playback has
    // measured nothing: as an armed start too late for a short playback, it
    // waits for the next playback, which measures the section current then.
    // A plain MATCH held open on a locked section ends here as any run does.
    if (role == 2 && runHeldOpen.load() && heldOpenArmedStart.load() && measuringSectionIndex() < 0)
    {
        runHeldOpen.store (false);
        heldOpenArmedStart.store (false);
        deferredSectionIndex.store (committedSection.load());
        armedSectionStart.store (true);
    }

    if (const auto m = measuringSectionIndex(); (m >= 0 || runHeldOpen.load()) && ! startNotBegun())
    {
        runHeldOpen.store (false);

        // The run's flag goes before the stop, as the STOP button does it.
        if (m >= 0)
            ownSlot->ownSections[(size_t) m].measuring.store (false);

        ownSlot->signalStop();
    }

    // The same for the Inst's own start: one the Inst's measuring has not
    // begun yet is sent back to waiting later in this block.
    if (role == 1 && instStartCounter.load() != seenInstStartCounter)
        return;

    if (instMeasuring.exchange (false))
        stopInstMeasurement();
}

//==============================================================================
std::unique_ptr<QuorvaneProcessor::PerVocalState> QuorvaneProcessor::makePerVocalState (std::shared_ptr<LinkSlot> slot,
                                                                                       double sampleRate,
                                                                                       const CustomWeightedRmsSettings& settings,
                                                                                       std::uint64_t generation) const
{
    auto state = std::make_unique<PerVocalState>();
    state->slot = std::move (slot);
    state->recorder.showIn (&state->slot->runningInstRecord);
    prepareRunMeters (state->meter, state->customMeter, sampleRate, settings, generation);
    return state;
}

void QuorvaneProcessor::prepareRunMeters (LoudnessMeter& meter, CustomWeightedRmsMeter& custom, double sampleRate,
                                          const CustomWeightedRmsSettings& settings, std::uint64_t generation)
{
    meter.setRecordBlocks (false);
    meter.setRecordFrames (true);
    meter.prepare (sampleRate, 2, 0.0, { false, false, false });
    meter.setFramesEnabled (true);
    custom.prepare (sampleRate, 2, settings, generation);
    custom.setRecordFrames (true);
}

void QuorvaneProcessor::syncPartnersAndSettings()
{
    const auto partnerGen = partnerGeneration.load();

    if (partnerGen == seenPartnerGeneration && customSettingsSerial.load() == seenSettingsSerial)
        return;

    const bool partnersChanged = partnerGen != seenPartnerGeneration;

    // The weighting, its generation and its hand-over serial are copied
    // together, so a partner meter never gets one weighting stamped with
    // another's generation; and first, so the partner and settings mutexes
    // are never held together.
    CustomWeightedRmsSettings settings;
    std::uint64_t settingsGen = 1, settingsSerial = 0;
    {
        const std::lock_guard<std::mutex> settingsLock (settingsMutex);
        settings = customSettings;
        settingsGen = customSettingsGeneration.load();
        settingsSerial = customSettingsSerial.load();
    }

    // Entries for new partners were built off the audio thread when the links
    // changed; adopting them moves pointers only. Dropped entries and slots go
    // back under the same lock to be freed off the audio thread.
    std::unique_lock<std::mutex> partnerLock (partnerMutex);

    for (auto& s : audioPartnerSlots)
        retiredPartnerSlots.push_back (std::move (s));

    audioPartnerSlots.clear();

    for (auto& s : partnerSlots)
        audioPartnerSlots.push_back (s);

    if (partnersChanged)
    {
        size_t kept = 0;

        for (size_t i = 0; i < perVocalStates.size(); ++i)
        {
            if (contains (fedPartnerSlots, perVocalStates[i]->slot.get()))
                perVocalStates[kept++] = std::move (perVocalStates[i]);
            else
                retiredVocalStates.push_back (std::move (perVocalStates[i]));
        }

        perVocalStates.resize (kept);

        for (auto& slot : fedPartnerSlots)
        {
            bool present = false;

            for (auto& state : perVocalStates)
                present = present || state->slot == slot;

            if (present)
                continue;

            std::unique_ptr<PerVocalState> state;

            for (auto& prepared : preparedVocalStates)
            {
                if (prepared != nullptr && prepared->slot == slot)
                {
                    state = std::move (prepared);
                    break;
                }
            }

            if (state == nullptr)
            {
                // Not prepared ahead (should not happen): built here, it
                // joins no measurement that is already running.
                state = makePerVocalState (slot, preparedSampleRate, settings, settingsGen);
                state->settingsSerial = settingsSerial;
                state->seenStartCounter = slot->startCounter.load();
                state->seenStopCounter = slot->stopCounter.load();
                state->measuringSection = -1;
            }

            perVocalStates.push_back (std::move (state));
        }

        preparedVocalStates.erase (std::remove (preparedVocalStates.begin(), preparedVocalStates.end(), nullptr),
                                   preparedVocalStates.end());
    }

    const bool anythingRetired = ! retiredPartnerSlots.empty() || ! retiredVocalStates.empty();
    partnerLock.unlock();

    if (anythingRetired)
        triggerAsyncUpdate();

    seenPartnerGeneration = partnerGen;
    seenSettingsSerial = settingsSerial;

    for (auto& state : perVocalStates)
    {
        if (state->settingsSerial != settingsSerial)
        {
            state->customMeter.publishSettings (settings, settingsGen);

            state->settingsSerial = settingsSerial;
        }
    }
}

//==============================================================================
void QuorvaneProcessor::beginOwnRun (int start, bool endedAlready)
{
    auto& slot = *ownSlot;
    seenStartCounter = start;
    const auto s = slot.measuringSection.load();

    // A run begun and ended before this block shows its flag cleared by the
    // stop; as on the Inst's side it is measured (for no time) all the same,
    // so that both sides publish it and the take-over consumes both.
    if (s >= 0 && s < numSectionSlots && (endedAlready || slot.ownSections[(size_t) s].measuring.load()))
    {
        ownMeasuringSection = s;
        ownRunStart = start;
        ownRunPiecePhase = -1;
        beginRunRecord (ownRecorder, runMeter, runCustomMeter, ownRunPlaces);
        // The records go whole, `done` included: an earlier run published
        // while this start was being made must not pass for this run's.
        clearSlotMeasurement (slot.ownSections[(size_t) s]);
        nameRun (slot.ownSections[(size_t) s], start);
    }
}

void QuorvaneProcessor::handleOwnStop()
{
    auto& slot = *ownSlot;
    const auto stop = slot.stopCounter.load();

    if (stop == seenStopCounter.load())
        return;

    seenStopCounter.store (stop);
    const PublicationProbe probe { publicationProbe, publicationProbeContext, false };
    probe.at (0);

    // A start made before this stop that no block has seen yet: that run
    // begins and ends here, in the order the two were made. (A stop that
    // came first leaves an older start count, and the restart below
    // supersedes the old run as before.)
    if (startEndedByStop (slot, seenStartCounter))
        beginOwnRun (slot.stopEndsStart.load(), true);

    // A stop made before the run measured now began ended an earlier run,
    // which that start has already superseded: STOP and MATCH fell between
    // this thread's reads of the stop and the start counters, so the start
    // was seen first. It must not end the new run a block after it began.
    if (counterIsAfter (seenStartCounter, slot.stopEndsStart.load()))
        return;

    const auto s = ownMeasuringSection;

    if (s >= 0)
    {
        auto& own = slot.ownSections[(size_t) s];

        // The section was started again before this block saw the stop
        // (STOP or a reset, then MATCH on the same section, faster than
        // one block): the new start has already cleared the records and
        // set them measuring, so the old run is dropped without touching
        // them. Publishing or clearing here would lose the new run.
        if (restartPending (slot, seenStartCounter, s))
        {
        }
        else if (slot.cancelMarker.load() == stop)
        {
            clearSlotMeasurement (own);
            own.measuring.store (false);

            // The Inst's reactivation ended the run on both sides: it ends
            // without any INST level, and its section gets back what the
            // start dropped.
            if (slot.restartCancelMarker.load() == stop)
                askToGiveBackResultOf (s, ownRunStart);
        }
        else
        {
            // Kept for the take-over: a reactivation may prepare the meter
            // again before a block takes the result over.
            stoppedRunSeconds[(size_t) s] = secondsOf (runMeter.getSamplesProcessed(), preparedSampleRate);
            publishedRunStart[(size_t) s] = ownRunStart;
            publishRun (own, ownRecorder, runMeter, runCustomMeter, false, ownRunPlaces,
                        piecesNeeded (runMeter, slot.instSections[(size_t) s], ownRunStart), probe);
        }

        dropRunRecord (ownRecorder, runMeter, runCustomMeter, ownRunPlaces);
        ownMeasuringSection = -1;
    }
    else if (slot.startCounter.load() == seenStartCounter)
    {
        const auto m = slot.measuringSection.load();

        if (m >= 0 && m < numSectionSlots)
        {
            slot.ownSections[(size_t) m].measuring.store (false);
            slot.ownSections[(size_t) m].elapsedSeconds.store (0.0f);
        }
    }
}

void QuorvaneProcessor::adoptStartedSection (int start, int committed)
{
    // A MATCH with no run going measures the section it was pressed on. The
    // window offers the committed section, and the run switch may still be
    // on the section before it, only waiting for the host's transport or for
    // the change to settle; that wait is there to move a run, and there is
    // none to move, so the run takes the started section. The same for a
    // start armed for playback: it is made on the section committed once
    // playback had begun, and if the section has moved on before this block
    // it still begins there, then follows the current section as any run
    // does. Any other start off the run's section is cancelled, and a run
    // that is going keeps its protection against a passing change.
    const auto s = ownMeasuringSection;

    if (s < 0 || s == sectionRun.runSection)
        return;

    if (s != committed && start != playbackStartCount.load())
        return;

    sectionRun.runSection = s;
    sectionRun.candidate = -1;
    sectionRun.candidateSamples = 0;
    sectionRun.candidateFromEditor = false;
    ownSlot->currentSection.store (s);
}

void QuorvaneProcessor::returnStartToWaiting()
{
    // A start seen while the host is stopped, with the transport link on:
    // a linked run never measures while the host is stopped, so the start is
    // cancelled on both sides before it measured anything and armed again,
    // as MATCH arms one while the host is stopped. Playback makes it anew,
    // on the section current then; until then the section gets back the
    // result the start dropped (the message thread puts it back).
    const auto s = ownMeasuringSection;

    if (s < 0)
        return;

    auto& own = ownSlot->ownSections[(size_t) s];
    own.measuring.store (false);
    own.elapsedSeconds.store (0.0f);
    dropRunRecord (ownRecorder, runMeter, runCustomMeter, ownRunPlaces);
    ownMeasuringSection = -1;
    ownSlot->cancelByCounter();

    deferredSectionIndex.store (s);
    armedSectionStart.store (true);
    askToGiveBackResultOf (s, seenStartCounter);
}

void QuorvaneProcessor::measureOwnSide (const juce::AudioBuffer<float>& view, double sampleRate, int committed, bool playing,
                                        std::int64_t position)
{
    auto& slot = *ownSlot;

    handleOwnStop();

    // Start
    const auto start = slot.startCounter.load();

    if (start != seenStartCounter)
    {
        const bool runGoing = ownMeasuringSection >= 0 || runHeldOpen.load();
        beginOwnRun (start, false);

        if (! runGoing && transportHoldsRuns (playing))
            returnStartToWaiting();
        else if (! runGoing)
            adoptStartedSection (start, committed);
    }

    // Feed
    const auto s = ownMeasuringSection;

    if (s >= 0 && s != sectionRun.runSection)
    {
        // A measured section that is not the run's section is cancelled: the
        // Inst side discards its part too.
        auto& own = slot.ownSections[(size_t) s];
        own.measuring.store (false);
        own.elapsedSeconds.store (0.0f);
        dropRunRecord (ownRecorder, runMeter, runCustomMeter, ownRunPlaces);
        ownMeasuringSection = -1;
        slot.cancelByCounter();
    }
    else if (s >= 0)
    {
        auto& own = slot.ownSections[(size_t) s];
        const auto& inst = slot.instSections[(size_t) s];
        const RunBlock block (view, position, playing, ownRunPlaces.trail, preparedBlockSize);

        if (block.samples() > 0)
        {
            measureRunBlock (block, playing, transportHoldsRuns (playing), blockStep, runMeter, runCustomMeter, ownRunPlaces, own, inst,
                             slot, ownRunStart, ownRunPiecePhase, std::llround (markedStepSeconds * sampleRate),
                             [&] { return progressOfRun (inst, ownRunStart); });
            own.elapsedSeconds.store (secondsOf (runMeter.getSamplesProcessed(), sampleRate));
        }
    }
}

void QuorvaneProcessor::beginInstSideRun (PerVocalState& e, int start, bool endedAlready)
{
    auto& p = *e.slot;
    e.seenStartCounter = start;
    const auto s = p.measuringSection.load();

    // A run that the Vocal has already begun and ended may show its
    // measuring flag cleared; it is measured (for no time) all the same
    // so that both sides publish it.
    if (s >= 0 && s < numSectionSlots && (endedAlready || p.ownSections[(size_t) s].measuring.load()))
    {
        e.measuringSection = s;
        e.piecePhase = -1;
        beginRunRecord (e.recorder, e.meter, e.customMeter, e.places);
        auto& inst = p.instSections[(size_t) s];
        clearSlotMeasurement (inst);
        nameRun (inst, start);
        inst.measuring.store (true);
    }
}

void QuorvaneProcessor::handleInstSideStop (PerVocalState& e)
{
    auto& p = *e.slot;
    const auto stop = p.stopCounter.load();

    if (stop == e.seenStopCounter)
        return;

    e.seenStopCounter = stop;
    const PublicationProbe probe { publicationProbe, publicationProbeContext, true };
    probe.at (0);

    // As on the Vocal's side: a start made before this stop and not
    // seen yet begins and ends here.
    if (startEndedByStop (p, e.seenStartCounter))
        beginInstSideRun (e, p.stopEndsStart.load(), true);

    // As on the Vocal's side: a stop of a run that a start seen first has
    // already superseded leaves the new run alone.
    if (counterIsAfter (e.seenStartCounter, p.stopEndsStart.load()))
        return;

    const auto s = e.measuringSection;

    if (s >= 0)
    {
        auto& inst = p.instSections[(size_t) s];

        // As on the Vocal's side: a restart of the same section
        // supersedes the old run, whose data is not published.
        if (restartPending (p, e.seenStartCounter, s))
        {
        }
        else if (p.cancelMarker.load() == stop)
        {
            clearSlotMeasurement (inst);
            inst.measuring.store (false);
        }
        else
        {
            publishRun (inst, e.recorder, e.meter, e.customMeter, true, e.places,
                        piecesNeeded (e.meter, p.ownSections[(size_t) s], e.seenStartCounter), probe);
        }

        dropRunRecord (e.recorder, e.meter, e.customMeter, e.places);
        e.measuringSection = -1;
    }
    else
    {
        const auto m = p.measuringSection.load();

        if (m >= 0 && m < numSectionSlots)
        {
            p.instSections[(size_t) m].measuring.store (false);
            p.instSections[(size_t) m].elapsedSeconds.store (0.0f);
        }
    }
}

void QuorvaneProcessor::measureInstSide (const juce::AudioBuffer<float>& view, double sampleRate, bool playing,
                                         std::int64_t position)
{
    const auto step = std::llround (markedStepSeconds * sampleRate);

    // In an offline render a Vocal makes a start armed for playback in its
    // own block of the render's first cycle, which this instance may have
    // played before it (in one call or several): a run whose Vocal side
    // began on audio this side played last takes that audio first, so that
    // both sides measure the render from the Vocal's first sample.
    const bool offline = isNonRealtime();
    const bool keptUpToHere = offline && keptInstSamples > 0 && position != qvn::noClockPlace
                              && keptInstPlace + keptInstSamples == position;

    for (auto& entry : perVocalStates)
    {
        auto& e = *entry;
        auto& p = *e.slot;

        handleInstSideStop (e);

        const auto start = p.startCounter.load();

        if (start != e.seenStartCounter)
        {
            beginInstSideRun (e, start, false);

            if (const auto s = e.measuringSection; s >= 0 && keptUpToHere)
            {
                // The first side of a run starts its clock at the place of
                // its first block on the timeline: the Vocal's, here.
                const auto& own = p.ownSections[(size_t) s];
                const auto first = own.runFirstPlace.load();

                if (own.runSamplesStart.load() == start && first >= keptInstPlace && first < position)
                {
                    const auto from = (int) (first - keptInstPlace);
                    const juce::AudioBuffer<float> kept (keptInstAudio.getArrayOfWritePointers(), keptInstChannels, from,
                                                         keptInstSamples - from);
                    const RunBlock block (kept, first, true, e.places.trail, preparedBlockSize);
                    const auto n = block.samples();

                    // What the Vocal had measured of the run when it played
                    // that audio: nothing yet.
                    if (n > 0)
                        measureRunBlock (block, true, false, {}, e.meter, e.customMeter, e.places, p.instSections[(size_t) s],
                                         own, p, start, e.piecePhase, step, [&]
                        {
                            const auto [other, otherBlock] = progressOfRun (own, start);
                            return std::pair<std::int64_t, int> { std::max<std::int64_t> (0, other - n), otherBlock };
                        });
                }
            }
        }

        if (const auto s = e.measuringSection; s >= 0)
        {
            auto& inst = p.instSections[(size_t) s];
            const auto& own = p.ownSections[(size_t) s];
            const RunBlock block (view, position, playing, e.places.trail, preparedBlockSize);

            if (block.samples() > 0)
            {
                measureRunBlock (block, playing, transportHoldsRuns (playing), blockStep, e.meter, e.customMeter, e.places, inst, own, p,
                                 e.seenStartCounter, e.piecePhase, step, [&] { return progressOfRun (own, e.seenStartCounter); });
                inst.elapsedSeconds.store (secondsOf (e.meter.getSamplesProcessed(), sampleRate));
            }
        }
    }

    keepInstAudio (view, offline ? position : qvn::noClockPlace);
}

void QuorvaneProcessor::keepInstAudio (const juce::AudioBuffer<float>& view, std::int64_t position) noexcept
{
    // The latest audio this side played, as far back as the room made for
    // it reaches, while it follows on the clock: kept only in an offline
    // render (no position: none).
    const auto n = view.getNumSamples();
    const auto channels = view.getNumChannels();
    const auto room = keptInstAudio.getNumSamples();

    if (position == qvn::noClockPlace || n <= 0 || room <= 0 || channels > keptInstAudio.getNumChannels())
    {
        keptInstSamples = 0;
        return;
    }

    if (keptInstSamples > 0 && (keptInstPlace + keptInstSamples != position || keptInstChannels != channels))
        keptInstSamples = 0;

    // A block larger than the room keeps its last part; what does not fit
    // besides goes from the oldest end.
    const auto take = std::min (n, room);
    const auto skip = n - take;

    if (skip > 0)
        keptInstSamples = 0;

    if (const auto drop = keptInstSamples + take - room; drop > 0)
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            auto* data = keptInstAudio.getWritePointer (ch);
            std::memmove (data, data + drop, (size_t) (keptInstSamples - drop) * sizeof (float));
        }

        keptInstSamples -= drop;
        keptInstPlace += drop;
    }

    if (keptInstSamples == 0)
        keptInstPlace = position + skip;

    for (int ch = 0; ch < channels; ++ch)
        keptInstAudio.copyFrom (ch, keptInstSamples, view, ch, skip, take);

    keptInstSamples += take;
    keptInstChannels = channels;
}

void QuorvaneProcessor::askToGiveBackResultOf (int section, int start)
{
    // One request per section, so that the ends of runs on several sections
    // (a run that moved on, then another) are each given back.
    if (section < 0 || section >= numSectionSlots)
        return;

    giveBackAskedStart[(size_t) section].store (start);
    giveBackAsked.fetch_or ((std::uint32_t) 1 << section);
    triggerAsyncUpdate();
}

bool QuorvaneProcessor::dropRunTheInstNeverHandsIn (int section, const LinkSlot* instSlot, int numSamples)
{
    // The Inst hands its side of a stopped run in with its next block. One
    // that plays blocks while its side of the run is still measuring is on
    // its way; otherwise (its track suspended or gone, or it took the link
    // up after the start and never measured this run) nothing is coming.
    // After a second of this Vocal's audio the run ends without an INST
    // level, and what its start dropped comes back. Two seconds must have
    // passed on the clock too: a Vocal processed faster than real time on
    // a thread of its own (an offline render, a host that does not keep its
    // tracks' threads in step) plays a second in far less time than an Inst
    // whose thread merely waits for a processor needs to hand its side in.
    auto& own = ownSlot->ownSections[(size_t) section];
    auto& inst = ownSlot->instSections[(size_t) section];
    auto& waited = instSideWaitSamples[(size_t) section];

    // An Inst side that has measured as long as this side did is whole: only
    // its hand-in is missing (the host has played no block on its track
    // since it stopped). It comes with the Inst's next block, however late.
    if (inst.measuring.load() && inst.elapsedSeconds.load() >= stoppedRunSeconds[(size_t) section] - 0.5f)
    {
        waited = 0;
        return false;
    }

    if (instSlot != nullptr && inst.measuring.load())
    {
        const auto blocks = instSlot->blocksProcessed.load();

        if (blocks != instBlocksSeenWhileWaiting)
        {
            instBlocksSeenWhileWaiting = blocks;
            waited = 0;
            return false;
        }
    }

    const auto now = juce::Time::getMillisecondCounter();

    if (waited == 0)
        instSideWaitBeganMs[(size_t) section] = now;

    waited += std::max (numSamples, 0);

    if ((double) waited < std::max (preparedSampleRate, 1.0) || now - instSideWaitBeganMs[(size_t) section] < 2000u)
        return false;

    waited = 0;
    clearSlotMeasurement (own);
    clearSlotMeasurement (inst);
    askToGiveBackResultOf (section, publishedRunStart[(size_t) section]);
    return true;
}

void QuorvaneProcessor::pickUpSectionResults (int numSamples)
{
    auto& slot = *ownSlot;
    const LinkSlot* instSlot = nullptr;

    for (auto& p : audioPartnerSlots)
    {
        if (p->role.load() == 1)
        {
            instSlot = p.get();
            break;
        }
    }

    for (int i = 0; i < numSectionSlots; ++i)
    {
        auto& section = sections[(size_t) i];
        auto& own = slot.ownSections[(size_t) i];
        auto& inst = slot.instSections[(size_t) i];

        // A locked section takes no result over: a run of it that has handed
        // its part in (the section was locked while it measured, or while it
        // waited for the Inst's side) ends here without one, and the section
        // gets back what it held before the run.
        const auto lockedRunEnds = [&]
        {
            return section.locked.load() && ! section.frozen.load() && own.done.load() && ! own.measuring.load()
                   && slot.startCounter.load() == seenStartCounter;
        };

        if (lockedRunEnds())
        {
            std::unique_lock<std::mutex> lock (analysisMutex, std::try_to_lock);

            if (lock.owns_lock() && lockedRunEnds())
            {
                instSideWaitSamples[(size_t) i] = 0;
                clearSlotMeasurement (own);
                clearSlotMeasurement (inst);
                askToGiveBackResultOf (i, publishedRunStart[(size_t) i]);
            }

            continue;
        }

        // This side handed its part in, the Inst's has not come.
        const auto waitsForInst = [&]
        {
            return ! section.frozen.load() && ! section.locked.load() && own.done.load() && ! inst.done.load()
                   && slot.startCounter.load() == seenStartCounter;
        };

        if (! waitsForInst())
        {
            instSideWaitSamples[(size_t) i] = 0;
        }
        else
        {
            std::unique_lock<std::mutex> lock (analysisMutex, std::try_to_lock);

            if (lock.owns_lock() && waitsForInst())
                dropRunTheInstNeverHandsIn (i, instSlot, numSamples);

            continue;
        }

        // A start no block has begun yet is dropping this section's result:
        // what lies in its slots may be the stopped run published just as
        // that start cleared them, and waits for the start to clear it.
        const auto ready = [&]
        {
            return ! section.frozen.load() && ! section.locked.load() && own.done.load() && inst.done.load()
                   && slot.startCounter.load() == seenStartCounter;
        };

        // A run handed over stays in its slots' `done` until it is in place
        // or dropped. An offline render takes a run over only once those
        // before it are through.
        if (! ready() || (isNonRealtime() ? takeOvers->pending (i) : ! takeOvers->hasRoom (i)))
            continue;

        std::unique_lock<std::mutex> lock (analysisMutex, std::try_to_lock);

        // Asked again under the lock: a new start or a reset drops the slots
        // and the result under it, and what it dropped must not come back.
        if (! lock.owns_lock() || ! ready())
            continue;

        // A reset met the run while it was being handed in: what either side
        // published of it after the reset cleared the slots is dropped too.
        if (resetDroppedPublishedRun (i, publishedRunStart[(size_t) i]))
        {
            clearSlotMeasurement (own);
            clearSlotMeasurement (inst);
            continue;
        }

        auto run = takeStoppedRunLocked (i);

        // Handed over already: its slots keep `done` until it is in place.
        if (run.own == nullptr || run.inst == nullptr)
            continue;

        if (handOverProbe != nullptr)
            handOverProbe (handOverProbeContext, i, 0);

        // An offline render is not held to real time, and no other thread
        // keeps pace with it: the run is taken over in this block, and its
        // gain applies from the next one, as it would in real time. It is
        // marked as being taken over before the lock goes, so that a thread
        // that reads results meanwhile waits for it; the lock is taken again
        // only to put the result in place, and where the window holds it
        // just then, the result waits for whoever takes it next.
        if (isNonRealtime())
        {
            takeOvers->beginHere (i);
            lock.unlock();
            auto made = RunTakeOver::make (run.own.get(), run.inst.get(), run.sampleRate, run.ownSeconds, run.instSeconds);
            std::unique_lock<std::mutex> relock (analysisMutex, std::try_to_lock);

            if (relock.owns_lock())
            {
                finishTakeOverLocked (i, run, made);
                relock.unlock();
                takeOvers->endHere (i);
            }
            else
            {
                takeOvers->leaveMade (i, std::move (run), std::move (made));
            }

            continue;
        }

        // Queued before the lock goes: a thread that settles, which looks
        // in the slots under this lock, finds the run either there or in
        // the queue, never between the two.
        takeOvers->handOver (i, std::move (run));
    }
}

HandedOverRun QuorvaneProcessor::takeStoppedRunLocked (int i)
{
    auto& own = ownSlot->ownSections[(size_t) i];
    auto& inst = ownSlot->instSections[(size_t) i];

    // The two records go to the take-over as they are; the publication
    // marks say which run they were, so that one dropped meanwhile is not
    // put in place.
    const auto elapsed = own.elapsedSeconds.load();
    HandedOverRun run;
    run.ownPublication = own.publication.load();
    run.instPublication = inst.publication.load();
    run.own = own.record.take();
    run.inst = inst.record.take();
    run.ownSeconds = elapsed > 0.05f ? elapsed : stoppedRunSeconds[(size_t) i].load();
    run.instSeconds = inst.elapsedSeconds.load();
    run.runStart = publishedRunStart[(size_t) i].load();
    run.sampleRate = preparedSampleRate;
    return run;
}

bool QuorvaneProcessor::handOverStoppedRun (int i)
{
    const std::lock_guard<std::mutex> lock (analysisMutex);

    // A block has handed the run over (or an offline block is taking it
    // over) since the caller found the queue empty: both happen under this
    // lock, so the caller looks at the queue again.
    if (takeOvers->pending (i))
        return true;

    auto& section = sections[(size_t) i];
    auto& own = ownSlot->ownSections[(size_t) i];
    auto& inst = ownSlot->instSections[(size_t) i];

    // As the audio thread asks before it hands a run over; a later start of
    // the section (whose block may not have begun) clears what lies in the
    // slots itself, and so does a block for a run a reset dropped.
    if (section.frozen.load() || section.locked.load() || ! own.done.load() || ! inst.done.load()
        || own.measuring.load() || inst.measuring.load() || ! takeOvers->hasRoom (i)
        || lastRunStart[(size_t) i].load() != publishedRunStart[(size_t) i].load()
        || resetDroppedPublishedRun (i, publishedRunStart[(size_t) i].load()))
        return false;

    auto run = takeStoppedRunLocked (i);

    // A start on the audio thread (the section automation) cleared the
    // slots while they were read: what was taken goes as that start lets
    // it go.
    if (run.own == nullptr || run.inst == nullptr)
        return false;

    takeOvers->handOver (i, std::move (run));
    return true;
}

void QuorvaneProcessor::finishTakeOver (int section, HandedOverRun& run, TakenOverRun& made)
{
    const std::lock_guard<std::mutex> lock (analysisMutex);
    finishTakeOverLocked (section, run, made);
}

void QuorvaneProcessor::finishTakeOverLocked (int i, HandedOverRun& run, TakenOverRun& made)
{
    auto& section = sections[(size_t) i];
    auto& own = ownSlot->ownSections[(size_t) i];
    auto& inst = ownSlot->instSections[(size_t) i];

    const bool stillInSlots = own.done.load() && inst.done.load() && own.publication.load() == run.ownPublication
                              && inst.publication.load() == run.instPublication;

    // A reset of the section met the run: nothing of it comes back.
    if (resetDroppedPublishedRun (i, run.runStart))
    {
        if (stillInSlots)
        {
            clearSlotMeasurement (own);
            clearSlotMeasurement (inst);
        }

        return;
    }

    // A later run reached the section while this one was taken over (the
    // section automation moved the run back onto it): this run's result is
    // what the section held before that one.
    if (! stillInSlots)
    {
        keepTakenOverResultForLaterRunLocked (i, run, made);
        return;
    }

    // Still wanted: the section's lock or a restored state has not let it
    // go meanwhile.
    if (section.frozen.load() || section.locked.load())
        return;

    if (made.made)
    {
        putTakenOverListsInPlaceLocked (i, made);
    }
    else if (! section.selfHistory.empty() && ! section.partnerHistory.empty())
    {
        recomputeSectionFromTrim (i);
    }
    else
    {
        // Neither side's blocks make a level (a side that played nothing
        // or only digital silence): the run ends with no result and the
        // section gets back what its start dropped. Nothing here changed
        // the section, so its history stamp stays as the start left it,
        // which the give-back asks.
        own.done.store (false);
        inst.done.store (false);
        askToGiveBackResultOf (i, run.runStart);
        return;
    }

    // Taken over once: an undo or a state that brings back an unfrozen
    // section must not receive this run again.
    own.done.store (false);
    inst.done.store (false);
    renewHistoryRevision (i);
    steplessChanges.fetch_add (1);
}

void QuorvaneProcessor::putTakenOverListsInPlaceLocked (int i, TakenOverRun& made)
{
    // The section's lists before go with `made`, and are freed where it is.
    auto& section = sections[(size_t) i];
    std::swap (section.selfHistory, made.selfHistory);
    std::swap (section.partnerHistory, made.partnerHistory);
    section.selfFrames = std::exchange (made.selfFrames, {});
    section.partnerFrames = std::exchange (made.partnerFrames, {});
    section.customSelfFrames = std::exchange (made.customSelfFrames, {});
    section.customPartnerFrames = std::exchange (made.customPartnerFrames, {});
    section.analysisSeconds.store (made.analysisSeconds);
    recomputeSectionFromTrim (i);
}

void QuorvaneProcessor::keepTakenOverResultForLaterRunLocked (int i, HandedOverRun& run, TakenOverRun& made)
{
    auto& section = sections[(size_t) i];

    // Only while the later run still holds what the section had when it
    // began, and nothing else (a reset, an undo, a loaded state) has put
    // anything in its place; a run that made nothing leaves that as it is.
    if (! made.made || section.locked.load() || ! counterIsAfter (lastRunStart[(size_t) i].load(), run.runStart)
        || ! keptResultHeldLocked (i))
        return;

    // As if it had been in place when the later run began: in place and
    // computed, then moved out as a start moves the section's result out
    // (its slots, which hold the later run, stay as they are).
    resultsLeftInPlace[(size_t) i].revision.store (0);
    putTakenOverListsInPlaceLocked (i, made);
    renewHistoryRevision (i);

    keepResultForStartLocked (i);
    section.frozen.store (false);
    section.selfLufs.store (-120.0f);
    section.partnerLufs.store (-120.0f);
    section.gainDb.store (0.0f);
    section.seconds.store (0.0f);
    resetSectionAnalysisLocked (i, false);
    keptResults[(size_t) i].revision = historyRevision[(size_t) i].load();
    steplessChanges.fetch_add (1);
}

//==============================================================================
void QuorvaneProcessor::cancelRunningMeasurementsForRestart()
{
    // The meters are about to be prepared again, which throws away what a
    // running measurement has gathered. Publishing the rest would give a result
    // over part of the run (and, on the Inst side, over a different stretch of
    // time than the Vocal's), so the run is cancelled on both sides instead.
    // A stop that no block has handled yet is different: that run ended with
    // all its audio measured, and it is published here as the next block
    // would have published it (cancelling it would lose the result the user
    // stopped for, on both sides).
    handleOwnStop();

    for (auto& entry : perVocalStates)
        handleInstSideStop (*entry);

    if (ownMeasuringSection >= 0)
    {
        auto& own = ownSlot->ownSections[(size_t) ownMeasuringSection];
        own.measuring.store (false);
        own.elapsedSeconds.store (0.0f);
        ownSlot->cancelByCounter();

        // No level of this run survives: the section gets back what it held
        // before the run reached it.
        askToGiveBackResultOf (ownMeasuringSection, ownRunStart);
        dropRunRecord (ownRecorder, runMeter, runCustomMeter, ownRunPlaces);
        ownMeasuringSection = -1;
    }

    runHeldOpen.store (false);

    for (auto& entry : perVocalStates)
    {
        if (entry->measuringSection >= 0)
        {
            entry->slot->cancelForPartnerRestart();
            dropRunRecord (entry->recorder, entry->meter, entry->customMeter, entry->places);
            entry->measuringSection = -1;
        }
    }
}
