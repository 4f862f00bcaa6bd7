/*
 * Checks that the editor's refresh tick allocates no memory once nothing it shows has changed, by
 * counting allocations inside an AllocationCountScope around a single timerCallback. Each test
 * first settles the editor with a few ticks, then measures one tick in isolation. Where the tick
 * does have real work (a rename, a renewed history), the count must rise, which shows the counter
 * is not simply blind.
 */
#include "EditorTestSupport.h"

#include "../support/AllocationCounter.h"

#include <cmath>

using qvn::test::EditorFixture;

class EditorQuietTick : public EditorFixture
{
};

TEST_F (EditorQuietTick, ATickWhereNothingChangedAllocatesNothing)
{
    auto& inst = addProcessor (1);
    std::vector<QuorvaneProcessor*> vocals;
    // Eight Vocals, so the Vocal window carries seven other-Vocal columns and the quiet tick
    // covers a full set of bars and captions.
    for (int i = 0; i < 8; ++i)
        vocals.push_back (&addProcessor (2));
    vocals[0]->setInstanceName ("Lead");
    vocals[3]->setInstanceName (juce::String::fromUTF8 ("\xe3\x82\xb3\xe3\x83\xbc\xe3\x83\xa9\xe3\x82\xb9"));
    vocals[0]->kickSectionMeasurement (2);

    auto& eVocal = open (*vocals[0]);
    inst.instTargetUiOpen = true;
    auto& eInst = open (inst);
    auto& eNone = open (addProcessor (0));

    // Each editor is measured in turn, one per role: Vocal, Inst with its target view open, and
    // unassigned.
    for (auto* e : { &eVocal, &eInst, &eNone })
    {
        for (int i = 0; i < 3; ++i)
            e->timerCallback();   // settles: first-tick layout, bars, captions
        // Seven other bars, that is the eight Vocals less the window's own.
        ASSERT_EQ (eVocal.otherVocalMeters.size(), 7u);

        // Starts at -1, so a scope that never reports a count fails the check instead of passing
        // as zero.
        long count = -1;
        {
            qvn::test::AllocationCountScope scope;
            e->timerCallback();
            count = scope.count();
        }
        EXPECT_EQ (count, 0) << "role " << e->currentRole();
    }

    // A new level changes the bars but still builds no text and takes no copy.
    vocals[0]->meterVocalMomentary = -23.0f;
    // The level of another Vocal changes as well, so the other-Vocal bars take new values too.
    vocals[5]->ownSlot->liveMomentaryPostGain = -21.0f;
    long count = -1;
    {
        qvn::test::AllocationCountScope scope;
        eVocal.timerCallback();
        count = scope.count();
    }
    // The own bar's compare value has taken the new momentary level, so the tick really did work
    // without allocating.
    EXPECT_EQ (eVocal.ownMeter.compareLufs, -23.0f);
    EXPECT_EQ (count, 0);

    // The counter does see the tick's work when there is some: a renamed Vocal
    // makes the tick convert its name and repaint the captions.
    vocals[4]->setInstanceName ("Double");
    {
        qvn::test::AllocationCountScope scope;
        eVocal.timerCallback();
        count = scope.count();
    }
    EXPECT_GT (count, 0);
    EXPECT_EQ (eVocal.otherVocalNames[3], "Double");
}

TEST_F (EditorQuietTick, AStoredLearnHistoryOnScreenIsNotCopiedAgainOnAQuietTick)
{
    addProcessor (1);
    auto& vocal = addProcessor (2);
    auto& s = vocal.sections[0];
    {
        // Ten minutes of a finished measurement: one entry per 100 ms.
        std::lock_guard<std::mutex> lock (vocal.analysisMutex);
        // Each entry is a mean-square power, 10^((LUFS + 0.691) / 10): -20 for the Vocal itself
        // and -14 for its partner. 6000 entries at 100 ms each give the 600 seconds set below.
        s.selfHistory.assign (6000, std::pow (10.0, (-20.0 + 0.691) / 10.0));
        s.partnerHistory.assign (6000, std::pow (10.0, (-14.0 + 0.691) / 10.0));
        s.analysisSeconds = 600.0f;
        vocal.recomputeSectionFromTrim (0);
    }
    // Stamps the section with a new revision: fetch_add returns the old value, so +1 gives the
    // counter's new one.
    vocal.historyRevision[0] = vocal.revisionCounter.fetch_add (1) + 1;

    auto& e = open (vocal);
    for (int i = 0; i < 3; ++i)
        e.timerCallback();
    ASSERT_EQ (e.sectionChart.historyData.selfSeries.size(), 6000u);

    auto countTick = [&]
    {
        qvn::test::AllocationCountScope scope;
        e.timerCallback();
        return scope.count();
    };
    EXPECT_EQ (countTick(), 0) << "nothing changed: no snapshot";

    // A renewed result is copied: the snapshot's series are built anew.
    vocal.historyRevision[0] = vocal.revisionCounter.fetch_add (1) + 1;
    EXPECT_GT (countTick(), 0);
    // Once the renewed snapshot is taken, the following tick is quiet again.
    EXPECT_EQ (countTick(), 0);
}

TEST_F (EditorQuietTick, AWindowBackOnItsViewTicksQuietlyAgain)
{
    auto& inst = addProcessor (1);
    auto& vocal = addProcessor (2);
    inst.instTargetUiOpen = true;

    struct Case
    {
        const char* name;
        QuorvaneProcessor& processor;
        // Pointers to the editor's tab members, so one loop can click either tab in either window.
        RoleTabButton QuorvaneEditor::*away;
        RoleTabButton QuorvaneEditor::*back;
    };
    const Case cases[] = {
        { "Vocal window, INST and back", vocal, &QuorvaneEditor::instTab, &QuorvaneEditor::vocalTab },
        { "Inst window, VOCAL and back", inst, &QuorvaneEditor::vocalTab, &QuorvaneEditor::instTab },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& e = open (c.processor);
        auto countTick = [&]
        {
            qvn::test::AllocationCountScope scope;
            e.timerCallback();
            return scope.count();
        };
        for (int i = 0; i < 3; ++i)
            e.timerCallback();
        ASSERT_EQ (countTick(), 0);

        const int role = c.processor.getRole();
        qvn::test::click (e.*c.away);
        ASSERT_NE (c.processor.getRole(), role);
        for (int i = 0; i < 3; ++i)
            e.timerCallback();
        // The first tick back writes the view's texts; the next one finds
        // nothing changed.
        qvn::test::click (e.*c.back);
        ASSERT_EQ (c.processor.getRole(), role);
        e.timerCallback();
        EXPECT_EQ (countTick(), 0);
    }
}
