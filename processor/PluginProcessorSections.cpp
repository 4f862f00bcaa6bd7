// Section tracking: the automation sink fed by the VST3 wrapper, the commit of
// the current section, the run that follows it, and the operations that start,
// reset and group section measurements.

#include "processor/PluginProcessor.h"

#include <cmath>

//==============================================================================
void QuorvaneProcessor::beginSectionAutomationBlock()
{
    // A request deferred in a call that never reached the end of processBlock
    // (the host had the instance suspended) is posted now.
    if (processCallThread.load() != std::thread::id {} && asyncUpdateDeferred.exchange (false))
        triggerAsyncUpdate();

    processCallThread.store (std::this_thread::get_id());
    sectionAutomationQueue.clear();
    offsetAutomationQueue.clear();
    sectionChangeCount = 0;
    blockAnnounced = true;
}

void QuorvaneProcessor::pushSectionAutomationPoint (int sampleOffset, float normalisedValue)
{
    const auto section = juce::jlimit (0, numSectionSlots - 1, juce::roundToInt (normalisedValue * 15.0f));

    if (section != editorSectionEcho.load())
        ++sectionChangeCount;

    sectionAutomationQueue.push ({ std::max (sampleOffset, 0), section });
}

void QuorvaneProcessor::pushOffsetAutomationPoint (int section, int sampleOffset, float normalisedValue)
{
    offsetAutomationQueue.push ({ std::max (sampleOffset, 0),
                                  juce::jlimit (0, numSectionSlots - 1, section),
                                  normalisedValue * 24.0f - 12.0f });
}

void QuorvaneProcessor::setHostAutomationState (int state)
{
    hostAutomationState.store (state);
    hostStateReports.fetch_add (1);
}

//==============================================================================
int QuorvaneProcessor::runSectionCommit (int target, bool playing, bool wasPlaying, bool looping,
                                         std::int64_t position, int numSamples)
{
    const auto sr = preparedSampleRate;
    const auto srGuard = sr > 0.0 ? sr : 48000.0;
    const auto n = numSamples;
    const auto nGuard = std::max (1, n);
    const bool continuation = playing && wasPlaying;

    // Follow flag: does the current section follow host automation?
    if (! continuation)
        editorSectionEcho.store (-1);

    const auto changes = blockAnnounced ? sectionChangeCount : 0;

    if (! continuation)
    {
        playbackSamples = 0;
        pointFollow = false;
    }
    else
    {
        playbackSamples += std::max (n, 0);

        if (changes > 0 && (double) playbackSamples >= (sr > 0.0 ? 0.25 * sr : 12000.0))
            pointFollow = true;
    }

    bool follow = pointFollow;

    if (hostStateReports.load() > 0)
    {
        const auto state = hostAutomationState.load();
        follow = playing && (state & 1) != 0 && (state & 2) == 0;
    }

    followAutomation.store (follow);
    followAutomationTicks.fetch_add (1);

    // Editor request
    auto& c = sectionCommit;
    bool requestCommits = false;
    bool requestPending = false;

    const auto serial = uiSectionRequestSerial.load();

    if (serial != c.seenRequestSerial)
    {
        c.seenRequestSerial = serial;
        c.requestTimeout = std::max (1, (int) std::trunc (0.5 * sr));
        c.requestMatched = false;
        c.requestHeldSamples = 0;
        // First seen by the block that begins playback: the click was made
        // while the host was stopped, when a click commits at once. Holding it
        // would let playback begin on the section the user just left.
        // So was one the editor made while this thread sent no block.
        c.requestMadeWhileStopped = ! wasPlaying || uiSectionRequestIdle.load();
    }

    auto request = uiSectionRequest.load();

    const auto dropRequest = [&]
    {
        auto expected = request;
        uiSectionRequest.compare_exchange_strong (expected, -1);
        c.requestTimeout = 0;
        c.requestMatched = false;
        c.requestHeldSamples = 0;
    };

    if (request >= 0 && c.requestTimeout > 0)
    {
        if (follow)
        {
            dropRequest();
        }
        else if (target == request)
        {
            c.requestMatched = true;
            c.requestHeldSamples += n;

            if (! playing || c.requestMadeWhileStopped
                || c.requestHeldSamples >= std::max (1, (int) std::trunc (0.12 * sr)))
            {
                requestCommits = true;
                uiCommitThisBlock = true;
                auto expected = target;
                uiSectionRequest.compare_exchange_strong (expected, -1);
                c.requestTimeout = 0;
            }
            else
            {
                requestPending = true;
            }
        }
        else if (c.requestMatched)
        {
            dropRequest();
        }
        else
        {
            c.requestTimeout -= n;
        }
    }

    // Loop-wrap memory: after the loop wraps, stale automation of the section
    // before the wrap must persist before it takes the section back.
    const auto tc = juce::jlimit (0, numSectionSlots - 1, target);

    if (! c.initialised)
    {
        c = SectionCommit {};
        c.committed = tc;
        c.seenRequestSerial = serial;
        c.initialised = true;
    }

    bool jumpBack = false;
    bool memoryActive = false;

    if (playing && looping && position != qvn::noClockPlace)
    {
        if (c.lastPosition != qvn::noClockPlace && position + nGuard < c.lastPosition)
        {
            jumpBack = true;
            c.preWrapSection = c.committed;
            c.wrapPosition = c.lastPosition;
            c.firstPostWrapSection = -1;
            c.wrapCandidate = -1;
            c.wrapCandidateSamples = 0;
        }

        memoryActive = c.wrapPosition != qvn::noClockPlace && position + (std::int64_t) std::trunc (10.0 * srGuard) < c.wrapPosition;
    }

    if (! memoryActive)
    {
        c.preWrapSection = -1;
        c.wrapPosition = qvn::noClockPlace;
        c.firstPostWrapSection = -1;
        c.wrapCandidate = -1;
        c.wrapCandidateSamples = 0;
    }

    // Commit decision
    const auto clearCandidates = [&c]
    {
        c.pendingSection = -1;
        c.pendingSamples = 0;
        c.wrapCandidate = -1;
        c.wrapCandidateSamples = 0;
    };

    const auto wrapHold = std::max (1, (int) std::trunc (0.25 * srGuard));

    const auto holdWrapCandidate = [&] (bool clearsMemory)
    {
        if (tc != c.wrapCandidate)
        {
            c.wrapCandidate = tc;
            c.wrapCandidateSamples = 0;
        }

        c.wrapCandidateSamples += nGuard;

        if (c.wrapCandidateSamples >= wrapHold)
        {
            c.committed = tc;
            c.wrapCandidate = -1;
            c.wrapCandidateSamples = 0;

            if (clearsMemory)
            {
                c.preWrapSection = -1;
                c.wrapPosition = qvn::noClockPlace;
            }
        }

        c.pendingSection = -1;
        c.pendingSamples = 0;
    };

    if (requestCommits)
    {
        c.committed = tc;
        clearCandidates();

        if (tc == c.preWrapSection)
        {
            c.preWrapSection = -1;
            c.wrapPosition = qvn::noClockPlace;
        }
    }
    else if (tc == c.committed || requestPending)
    {
        clearCandidates();
    }
    else if (memoryActive && tc == c.preWrapSection)
    {
        holdWrapCandidate (true);
    }
    else if (memoryActive && c.firstPostWrapSection >= 0 && c.firstPostWrapSection != c.committed
             && tc == c.firstPostWrapSection)
    {
        holdWrapCandidate (false);
    }
    else if (jumpBack || (memoryActive && c.preWrapSection >= 0))
    {
        c.committed = tc;
        clearCandidates();

        if (c.firstPostWrapSection < 0 && tc != c.preWrapSection)
            c.firstPostWrapSection = tc;
    }
    else
    {
        c.committed = tc;
        clearCandidates();
    }

    if (position != qvn::noClockPlace)
        c.lastPosition = position;

    committedSection.store (c.committed);
    return c.committed;
}

//==============================================================================
void QuorvaneProcessor::runVocalRunSwitch (int committed, int numSamples, bool playing)
{
    auto& run = sectionRun;
    const auto sr = preparedSampleRate;
    const auto hold = std::max (1, (int) std::trunc (0.12 * sr));

    const auto settle = [&run, committed]
    {
        run.runSection = committed;
        run.candidate = -1;
        run.candidateSamples = 0;
        run.candidateFromEditor = false;
    };

    if (run.runSection < 0 || run.runSection == committed)
    {
        settle();
        return;
    }

    if (run.candidate != committed)
    {
        run.candidate = committed;
        run.candidateSamples = 0;
        run.candidateFromEditor = false;
    }

    if (! run.candidateFromEditor)
        run.candidateFromEditor = uiCommitThisBlock;

    run.candidateSamples += numSamples;

    if (run.candidateSamples < hold)
        return;

    // While the host reports a stopped transport only the editor moves the run;
    // a change from automation waits for the first block of playback.
    if (! (run.candidateFromEditor || playing || ! playHeadSeen.load()))
    {
        run.candidateSamples = hold;
        return;
    }

    const auto old = run.runSection;
    const bool wasMeasuring = ownSlot->ownSections[(size_t) old].measuring.exchange (false);

    // The old run's flag goes before its stop, as the STOP button does it.
    if (wasMeasuring)
        ownSlot->signalStop();

    if (wasMeasuring || runHeldOpen.load())
    {
        if (sections[(size_t) committed].locked.load())
        {
            // A run that measured a section and now meets a locked one is no
            // longer an armed start that measured nothing.
            if (wasMeasuring)
                heldOpenArmedStart.store (false);

            runHeldOpen.store (true);
        }
        else if (transportHoldsRuns (playing))
        {
            // The window moved a run held open (MATCH on a locked section)
            // while the host is stopped with the transport link on: a linked
            // run never measures while stopped, so the run waits for
            // playback as an armed MATCH does, and the section keeps its
            // result until then.
            runHeldOpen.store (false);
            deferredSectionIndex.store (committed);
            armedSectionStart.store (true);
        }
        else
        {
            runHeldOpen.store (false);
            leaveResultInPlace (committed);
            kickSectionMeasurement (committed);
        }
    }

    settle();
}

//==============================================================================
void QuorvaneProcessor::kickSectionMeasurement (int section)
{
    auto& slot = *ownSlot;

    for (int j = 0; j < numSectionSlots; ++j)
    {
        if (j == section)
            continue;

        auto& other = slot.ownSections[(size_t) j];

        if (other.measuring.exchange (false))
            other.elapsedSeconds.store (0.0f);
    }

    auto& own = slot.ownSections[(size_t) section];
    clearSlotMeasurement (own);
    own.measuring.store (true);

    auto& inst = slot.instSections[(size_t) section];
    clearSlotMeasurement (inst);
    inst.measuring.store (false);

    slot.measuringSection.store (section);
    lastRunStart[(size_t) section].store (slot.startCounter.load() + 1);

    if (startProbe != nullptr)
        startProbe (startProbeContext);

    slot.startCounter.fetch_add (1);
}

void QuorvaneProcessor::beginSectionMeasurement (int section)
{
    // The run before, stopped and still being taken over, is what this one
    // falls back to if it brings no level.
    takeOvers->settle();

    // One hold of the lock from the dropped result to the moved start
    // counter: the audio thread never takes over what lies in the slots
    // between the two (a stopped run published at this very moment).
    const std::lock_guard<std::mutex> lock (analysisMutex);
    keepResultForStartLocked (section);
    dropSectionResultLocked (section);
    resetSectionAnalysisLocked (section, false);
    keptResults[(size_t) section].revision = historyRevision[(size_t) section].load();
    kickSectionMeasurement (section);
}

void QuorvaneProcessor::keepResultForStartLocked (int section)
{
    auto& s = sections[(size_t) section];
    auto& k = keptResults[(size_t) section];
    auto& inPlace = resultsLeftInPlace[(size_t) section];

    const auto stamp = historyRevision[(size_t) section].load();
    const bool unfrozen = ! s.frozen.load();

    // A run before this one emptied the section and nothing has come since:
    // what it kept is still what the section held before any run reached it.
    if (unfrozen && k.kept && k.revision == stamp)
        return;

    // The run switch left the section's result in place when the run moved
    // onto it: that result is the one held before, frozen again.
    const auto inPlaceStamp = inPlace.revision.exchange (0);
    const bool leftInPlace = unfrozen && inPlaceStamp != 0 && inPlaceStamp == stamp;

    // Moved out: the drop that follows empties these anyway.
    k = {};
    k.kept = true;
    k.mode = leftInPlace ? inPlace.mode.load() : measMode.load();
    k.rmsTime = leftInPlace ? inPlace.rmsTime.load() : rmsTimeSec.load();
    k.generation = leftInPlace ? inPlace.generation.load() : customSettingsGeneration.load();
    k.frozen = leftInPlace || s.frozen.load();
    k.needsRemeasure = s.needsRemeasure.load();
    k.selfLufs = s.selfLufs.load();
    k.partnerLufs = s.partnerLufs.load();
    k.gainDb = s.gainDb.load();
    k.seconds = s.seconds.load();
    k.analysisSeconds = s.analysisSeconds.load();
    k.selfHistory = std::move (s.selfHistory);
    k.partnerHistory = std::move (s.partnerHistory);
    k.selfFrames = std::move (s.selfFrames);
    k.partnerFrames = std::move (s.partnerFrames);
    k.customSelfFrames = std::move (s.customSelfFrames);
    k.customPartnerFrames = std::move (s.customPartnerFrames);
}

void QuorvaneProcessor::leaveResultInPlace (int section)
{
    // The run moves onto the section from the audio thread, which can
    // neither wait for the analysis lock nor move lists: the result stays
    // where it is, unfrozen (so the run's own result may take its place),
    // and is marked as the one to freeze again if the run brings none. The
    // mark is written before the result is unfrozen.
    auto& s = sections[(size_t) section];
    auto& inPlace = resultsLeftInPlace[(size_t) section];

    if (s.frozen.load())
    {
        inPlace.mode.store (measMode.load());
        inPlace.rmsTime.store (rmsTimeSec.load());
        inPlace.generation.store (customSettingsGeneration.load());
        inPlace.revision.store (historyRevision[(size_t) section].load());
    }

    s.frozen.store (false);
}

bool QuorvaneProcessor::keptResultHeldLocked (int section) const
{
    // Held back from the section: it is not frozen, and its history stamp is
    // still the one the run that reached it left.
    const auto& s = sections[(size_t) section];

    if (s.frozen.load())
        return false;

    const auto stamp = historyRevision[(size_t) section].load();
    const auto& k = keptResults[(size_t) section];

    if (k.kept && k.revision == stamp)
        return true;

    const auto inPlace = resultsLeftInPlace[(size_t) section].revision.load();
    return inPlace != 0 && inPlace == stamp;
}

void QuorvaneProcessor::copySectionAsBeforeRunLocked (int section, SectionState& into) const
{
    into = sections[(size_t) section];

    // What the section has again whenever its run ends without a result of
    // it; a restore of the copy ends every run first.
    if (! keptResultHeldLocked (section))
        return;

    const auto& k = keptResults[(size_t) section];

    if (k.kept && k.revision == historyRevision[(size_t) section].load())
    {
        into.analysisSeconds.store (k.analysisSeconds);
        into.selfHistory = k.selfHistory;
        into.partnerHistory = k.partnerHistory;
        into.selfFrames = k.selfFrames;
        into.partnerFrames = k.partnerFrames;
        into.customSelfFrames = k.customSelfFrames;
        into.customPartnerFrames = k.customPartnerFrames;
        into.needsRemeasure.store (k.needsRemeasure);
        into.selfLufs.store (k.selfLufs);
        into.partnerLufs.store (k.partnerLufs);
        into.gainDb.store (k.gainDb);
        into.seconds.store (k.seconds);
        into.frozen.store (k.frozen);
    }
    else
    {
        // The run switch left the result in place, unfrozen.
        into.frozen.store (true);
    }
}

bool QuorvaneProcessor::giveBackKeptResultLocked (int section)
{
    if (! keptResultHeldLocked (section))
        return false;

    auto& s = sections[(size_t) section];
    auto& k = keptResults[(size_t) section];
    auto& inPlace = resultsLeftInPlace[(size_t) section];

    if (k.kept && k.revision == historyRevision[(size_t) section].load())
    {
        auto d = std::move (k);
        k = {};
        inPlace.revision.store (0);
        s.analysisSeconds.store (d.analysisSeconds);
        s.selfHistory = std::move (d.selfHistory);
        s.partnerHistory = std::move (d.partnerHistory);
        s.selfFrames = std::move (d.selfFrames);
        s.partnerFrames = std::move (d.partnerFrames);
        s.customSelfFrames = std::move (d.customSelfFrames);
        s.customPartnerFrames = std::move (d.customPartnerFrames);
        s.needsRemeasure.store (d.needsRemeasure);
        s.selfLufs.store (d.selfLufs);
        s.partnerLufs.store (d.partnerLufs);
        s.gainDb.store (d.gainDb);
        s.seconds.store (d.seconds);
        s.frozen.store (d.frozen); // last, as a computed result sets it
        adjustGivenBackToSettingsLocked (section, d.mode, d.rmsTime, d.generation);
    }
    else
    {
        const auto mode = inPlace.mode.load();
        const auto rmsTime = inPlace.rmsTime.load();
        const auto generation = inPlace.generation.load();
        inPlace.revision.store (0);
        s.frozen.store (true);
        adjustGivenBackToSettingsLocked (section, mode, rmsTime, generation);
    }

    renewHistoryRevision (section);
    return true;
}

void QuorvaneProcessor::adjustGivenBackToSettingsLocked (int section, int mode, float rmsTime, std::uint64_t generation)
{
    // Settings changed while the result was held back (a mode chosen while a
    // stopped run waited for the Inst's side): it is brought to them as the
    // change brought every result the section's neighbours held.
    auto& s = sections[(size_t) section];

    if ((mode != measMode.load() || std::abs (rmsTime - rmsTimeSec.load()) > 0.001f) && s.frozen.load())
        recomputeSectionFromTrim (section);

    if (generation != customSettingsGeneration.load() && (s.customSelfFrames != nullptr || s.customPartnerFrames != nullptr))
    {
        s.customSelfFrames.reset();
        s.customPartnerFrames.reset();

        if (measMode.load() == 2)
        {
            s.selfLufs.store (-120.0f);
            s.partnerLufs.store (-120.0f);
            s.gainDb.store (0.0f);
            s.needsRemeasure.store (s.frozen.load());
        }
    }
}

void QuorvaneProcessor::giveBackKeptResults (std::uint32_t stillToTakeOver)
{
    const std::lock_guard<std::mutex> lock (analysisMutex);

    for (int i = 0; i < numSectionSlots; ++i)
        if (! ownSlot->ownSections[(size_t) i].measuring.load() && (stillToTakeOver & (1u << i)) == 0)
            giveBackKeptResultLocked (i);
}

void QuorvaneProcessor::giveBackResultOf (int section, int start)
{
    if (section < 0 || section >= numSectionSlots)
        return;

    // A run before this one that still waits for its take-over is what the
    // section gets back: it goes in first.
    takeOvers->settle();

    const std::lock_guard<std::mutex> lock (analysisMutex);

    // Only the end of the last run that reached the section, and only once
    // nothing runs on it again.
    if (lastRunStart[(size_t) section].load() != start || ownSlot->ownSections[(size_t) section].measuring.load())
        return;

    giveBackKeptResultLocked (section);
}

void QuorvaneProcessor::dropSectionResultLocked (int section)
{
    auto& s = sections[(size_t) section];

    // The audio thread takes a finished run over only while the section is
    // not frozen, and only under this lock: the run's slots go first.
    clearSlotMeasurement (ownSlot->ownSections[(size_t) section]);
    clearSlotMeasurement (ownSlot->instSections[(size_t) section]);

    s.frozen.store (false);
    s.selfLufs.store (-120.0f);
    s.partnerLufs.store (-120.0f);
    s.gainDb.store (0.0f);
    s.seconds.store (0.0f);
}

void QuorvaneProcessor::resetSectionMeasurementNoUndo (int section)
{
    if (section < 0 || section >= numSectionSlots)
        return;

    auto& s = sections[(size_t) section];

    if (s.locked.load())
        return;

    // A reset section must not receive the result of the run it interrupts:
    // both sides discard it instead of publishing. The same holds for a run
    // of this section stopped a moment ago whose stop no block has handled
    // yet (STOP, then the reset, while the host holds the audio back).
    if (ownSlot->ownSections[(size_t) section].measuring.load())
        ownSlot->cancelByCounter();
    else if (stoppedRunAwaitsBlock (section))
        ownSlot->dropPendingStop();

    runHeldOpen.store (false);

    {
        // One hold of the lock, as for a start: nothing a finished run left
        // in the slots is taken over between the dropped result and the
        // cleared analysis.
        const std::lock_guard<std::mutex> lock (analysisMutex);
        dropSectionResultLocked (section);
        resetSectionAnalysisLocked (section, true);

        // Neither the cancel nor the dropped stop reaches a side that has
        // already taken the stop and is publishing the run right now: its
        // result would arrive after the slots were cleared. Every run of
        // this section started so far is dropped at the take-over instead.
        droppedRuns[(size_t) section] = { true, ownSlot->startCounter.load() };
    }

    s.linkGroup.store (0);

    internalParamWrite.store (true);

    if (auto* param = parameters.getParameter (offsetParameterId (section)))
        param->setValueNotifyingHost (param->convertTo0to1 (0.0f));

    storedOffsets[(size_t) section].store (0.0f);
    internalParamWrite.store (false);
}

bool QuorvaneProcessor::resetDroppedPublishedRun (int section, int start) const noexcept
{
    const auto& dropped = droppedRuns[(size_t) section];
    return dropped.any && ! counterIsAfter (start, dropped.upToStart);
}

bool QuorvaneProcessor::stoppedRunAwaitsBlock (int section) const noexcept
{
    // The stop counter is read first: a block that takes the stop afterwards
    // only makes the answer stale towards "nothing waits", which a reset
    // handles as it handles a published run.
    const auto stop = ownSlot->stopCounter.load();
    return stop != seenStopCounter.load() && ownSlot->measuringSection.load() == section;
}

void QuorvaneProcessor::resetSectionAnalysis (int section, bool resetTrim)
{
    if (section < 0 || section >= numSectionSlots)
        return;

    const std::lock_guard<std::mutex> lock (analysisMutex);
    resetSectionAnalysisLocked (section, resetTrim);
}

void QuorvaneProcessor::resetSectionAnalysisLocked (int section, bool resetTrim)
{
    auto& s = sections[(size_t) section];
    s.analysisSeconds.store (0.0f);

    if (resetTrim)
    {
        s.trimStart.store (0.0f);
        s.trimEnd.store (1.0f);
    }

    s.selfHistory.clear();
    s.partnerHistory.clear();
    s.selfFrames.reset();
    s.partnerFrames.reset();
    s.customSelfFrames.reset();
    s.customPartnerFrames.reset();
    s.needsRemeasure.store (false);
    renewHistoryRevision (section);
}

void QuorvaneProcessor::setAllSectionLinkGroup (int group)
{
    const auto g = juce::jlimit (0, 3, group);
    const auto count = juce::jlimit (0, numSectionSlots, numSections.load());
    bool anyDiffers = false;

    for (int i = 0; i < count; ++i)
        if (! sections[(size_t) i].locked.load() && sections[(size_t) i].linkGroup.load() != g)
            anyDiffers = true;

    if (! anyDiffers)
        return;

    pushUndoSnapshot();

    for (int i = 0; i < count; ++i)
        if (! sections[(size_t) i].locked.load())
            sections[(size_t) i].linkGroup.store (g);
}

bool slotMeasurementWouldChange (const SectionSlot& slot)
{
    if (slot.measuring.load() || slot.done.load())
        return true;

    if (std::abs (slot.lufs.load() + 120.0f) > 1.0e-4f || std::abs (slot.elapsedSeconds.load()) > 1.0e-4f)
        return true;

    return slot.record.held();
}
