/*
 * Keeps the process-wide list of processors and works out how they link. rebuildLinks reads each
 * instance's role once, keeps the current Inst while it is still role 1, lists role-2 instances as
 * Vocals in registration order and flags any further role-1 instance as a conflict. It then hands
 * out partner slots and Vocal numbers, and copies the settings of a reference instance onto every
 * other active one. The reference is the Inst, or else the first Vocal. The remaining methods lock
 * `mutex` themselves and act only on active instances: a non-zero role and no conflict flag.
 */
#include "processor/LinkRegistry.h"

#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
// Reads the role live, unlike rebuildLinks, which works from its own snapshot.
bool isActive (const QuorvaneProcessor* p)
{
    return p->getRole() != 0 && ! p->roleConflict.load();
}

// Out-of-range modes compare as their bound: a stored 5 counts as 2, and -1 as 0.
int clampedMode (const QuorvaneProcessor* p)
{
    return juce::jlimit (0, 2, p->measMode.load());
}

// Copies under the instance's settingsMutex, so a comparison sees one consistent value; the lock
// is held only for the copy.
CustomWeightedRmsSettings settingsOf (QuorvaneProcessor* p)
{
    const std::lock_guard<std::mutex> lock (p->settingsMutex);
    return p->customSettings;
}
} // namespace

LinkRegistry& LinkRegistry::get()
{
    static LinkRegistry registry;
    return registry;
}

void LinkRegistry::rebuildLinks()
{
    // Roles are read once, so every step of one rebuild sees the same roles even
    // while automation moves them; a role change meanwhile asks for a new rebuild.
    std::vector<int> roles;
    roles.reserve (instances.size());

    for (auto* p : instances)
        roles.push_back (p->getRole());

    // A linear search of the snapshot; a pointer not in `instances` gets role 0.
    const auto roleOf = [&] (const QuorvaneProcessor* p)
    {
        for (size_t i = 0; i < instances.size(); ++i)
            if (instances[i] == p)
                return roles[i];

        return 0;
    };

    // Snapshot role with the live conflict flag; after the flags are rewritten below, this
    // reflects this rebuild's conflicts.
    const auto activeNow = [&] (const QuorvaneProcessor* p) { return roleOf (p) != 0 && ! p->roleConflict.load(); };

    // The Inst already linked keeps its role, so a second Inst instance never
    // takes the partners away from a running pairing.
    QuorvaneProcessor* newInst = (inst != nullptr && roleOf (inst) == 1) ? inst : nullptr;
    std::vector<QuorvaneProcessor*> newVocals;
    std::vector<QuorvaneProcessor*> conflicts;

    // Example: roles [1,2,1,2] with no Inst before gives the first as Inst, the third as a
    // conflict, and the second and fourth as Vocals 1 and 2. If the third was already Inst, it
    // stays Inst and the first becomes the conflict.
    for (size_t i = 0; i < instances.size(); ++i)
    {
        auto* p = instances[i];
        const auto role = roles[i];

        if (role == 2)
            newVocals.push_back (p);
        else if (role == 1 && p != newInst)
        {
            if (newInst == nullptr)
                newInst = p;
            else
                conflicts.push_back (p);
        }
    }

    // Runs end on every instance only when the Inst or the Vocal list, including its order,
    // changed; a rebuild that keeps the same links leaves runs going.
    if (newInst != inst || newVocals != vocals)
        for (auto* p : instances)
            p->endRunsForLinkChange();

    inst = newInst;
    vocals = newVocals;

    // Clears all flags first, so an instance no longer in conflict is released.
    for (auto* p : instances)
        p->roleConflict.store (false);

    std::vector<std::shared_ptr<LinkSlot>> vocalSlots;
    vocalSlots.reserve (vocals.size());

    for (auto* v : vocals)
        vocalSlots.push_back (v->ownSlot);

    // Zeroes every number, then numbers the Vocals 1..n; non-Vocals stay at 0.
    for (auto* p : instances)
        p->ownSlot->vocalNumber.store (0);

    for (size_t k = 0; k < vocals.size(); ++k)
        vocals[k]->ownSlot->vocalNumber.store ((int) k + 1);

    // A Vocal's only partner is the Inst's slot, or it has none while there is no Inst.
    for (auto* v : vocals)
        v->setPartnerSlots (inst != nullptr ? std::vector<std::shared_ptr<LinkSlot>> { inst->ownSlot }
                                            : std::vector<std::shared_ptr<LinkSlot>> {});

    if (inst != nullptr)
        inst->setPartnerSlots (vocalSlots, true);

    for (auto* c : conflicts)
    {
        c->setPartnerSlots ({});
        c->roleConflict.store (true);
    }

    // Catches instances with role 0 or another unused value; conflicts were already emptied above
    // and are skipped by their flag.
    for (auto* p : instances)
        if (p != inst && roleOf (p) != 2 && ! p->roleConflict.load())
            p->setPartnerSlots ({});

    // Every instance's list is rebuilt under its partnerMutex, with other Vocals' slots for a
    // Vocal and empty otherwise. The generation moves even if the list is unchanged.
    for (auto* p : instances)
    {
        const bool isVocal = roleOf (p) == 2;
        const std::lock_guard<std::mutex> lock (p->partnerMutex);
        p->otherVocalSlots.clear();

        if (isVocal)
            for (auto& s : vocalSlots)
                if (s != p->ownSlot)
                    p->otherVocalSlots.push_back (s);

        p->otherVocalGeneration.fetch_add (1);
    }

    // With the new links in place: a Vocal whose run the change ended and
    // that has no Inst any more tells its window why.
    for (auto* p : instances)
        p->giveBackResultOfRunEndedByLinkChange();

    // Keep the measurement settings equal on every active instance.
    auto* reference = inst != nullptr ? inst : (vocals.empty() ? nullptr : vocals.front());

    // No Inst and no Vocal leaves nothing to align.
    if (reference == nullptr)
        return;

    const auto refSettings = settingsOf (reference);
    const auto refRmsTime = reference->rmsTimeSec.load();
    const auto refGeneration = reference->customSettingsGeneration.load();
    const auto refMode = clampedMode (reference);

    bool anyDiffers = false;

    for (auto* p : instances)
    {
        if (p == reference || ! activeNow (p))
            continue;

        // RMS times within 0.001 count as equal: 0.3 against 0.3005 is no difference.
        if (clampedMode (p) != refMode
            || std::abs (p->rmsTimeSec.load() - refRmsTime) > 0.001f
            || ! (settingsOf (p) == refSettings)
            || p->customSettingsGeneration.load() != refGeneration)
        {
            anyDiffers = true;
            break;
        }
    }

    // One differing instance is enough to cancel measurements on all active instances, the
    // reference included.
    if (anyDiffers)
        for (auto* p : instances)
            if (activeNow (p))
                p->cancelActiveMeasurementsForSettingsChange();

    // Settings are applied to each active non-reference instance even when they already match.
    for (auto* p : instances)
    {
        if (p == reference || ! activeNow (p))
            continue;

        // An instance that joins with Custom RMS results under other settings
        // loses them to the group's settings: a step of its own gives them
        // back, as for a change made while it was linked.
        if (p->hasAnyCustomMeasurementResults())
            p->prepareForPartnerSettings (refMode, refRmsTime, refSettings, refGeneration,
                                          QuorvaneProcessor::nextLinkedStep(), false);

        p->applyMeasurementSettings (refMode, refRmsTime);
        p->applyCustomWeightedRmsSettings (refSettings, refRmsTime, refGeneration);
    }
}

void LinkRegistry::broadcastMeasurementSettings (QuorvaneProcessor* sender, int mode, float rmsTimeSec)
{
    const std::lock_guard<std::mutex> lock (mutex);

    // An inactive sender, such as a conflict, does not push its settings to the group.
    if (sender == nullptr || ! isActive (sender))
        return;

    for (auto* p : instances)
        if (p != sender && isActive (p))
            p->applyMeasurementSettings (mode, rmsTimeSec);
}

void LinkRegistry::broadcastCustomWeightedRmsSettings (QuorvaneProcessor* sender,
                                                       const CustomWeightedRmsSettings& settings,
                                                       float rmsTimeSec,
                                                       std::uint64_t generation)
{
    const std::lock_guard<std::mutex> lock (mutex);

    if (sender == nullptr || ! isActive (sender))
        return;

    for (auto* p : instances)
        if (p != sender && isActive (p))
            p->applyCustomWeightedRmsSettings (settings, rmsTimeSec, generation);
}

// Runs before the matching broadcast so each partner can prepare while its settings are still the
// old ones.
void LinkRegistry::prepareForSharedSettings (QuorvaneProcessor* sender, int mode, float rmsTimeSec,
                                             const CustomWeightedRmsSettings& settings, std::uint64_t generation,
                                             std::uint64_t linkedStep, bool byRestore)
{
    const std::lock_guard<std::mutex> lock (mutex);

    if (sender == nullptr || ! isActive (sender))
        return;

    for (auto* p : instances)
        if (p != sender && isActive (p))
            p->prepareForPartnerSettings (mode, rmsTimeSec, settings, generation, linkedStep, byRestore);
}

void LinkRegistry::cancelMeasurementsForSettingsChange()
{
    const std::lock_guard<std::mutex> lock (mutex);

    for (auto* p : instances)
        if (isActive (p))
            p->cancelActiveMeasurementsForSettingsChange();
}

bool LinkRegistry::anyMeasurementActive()
{
    const std::lock_guard<std::mutex> lock (mutex);

    for (auto* p : instances)
        if (isActive (p) && (p->measuringSectionIndex() >= 0 || p->runHeldOpen.load()))
            return true;

    return false;
}
