/*
 * Tests how one processor picks its committed section from queued section automation, editor
 * requests and playback state. A rig drives one instance with its own play head, block by block.
 * Each block it opens the automation block, queues the section points, sets the section parameter
 * to the last point, processes, then moves the head on while it plays. That order stands in for a
 * host wrapper and must be kept. The tests then read the committed section, the follow-automation
 * flag and the queues. Block counts stand for time: 25 blocks of 10 ms are 0.25 s.
 */
#include "MeasurementHarness.h"

using namespace qvn::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 480; // 10 ms

// Maps a section index onto the parameter's normalised range in steps of 1/15, so section 3 gives
// 0.2 and section 15 gives 1.0. The queue turns the value back into an index, so any value above 1
// lands on 15.
float sectionValue (int section) { return (float) section / 15.0f; }

/** One instance with its own play head, driven block by block. */
struct CommitRig
{
    CommitRig()
    {
        // The head is attached before prepareToPlay, so the first processed block already sees
        // this rig's position and transport state.
        p.setPlayHead (&head);
        p.prepareToPlay (rate, blockSize);
    }

    /** One block: the wrapper announces it, passes the section points, then
        applies the last one as the parameter value, then processes. */
    void block (std::vector<std::pair<int, int>> points = {})
    {
        // Empties both automation queues, so points from an earlier block never carry into this
        // one.
        p.beginSectionAutomationBlock();

        for (auto [offset, section] : points)
            p.pushSectionAutomationPoint (offset, sectionValue (section));

        // A block without points leaves the parameter where it was, which is how a host behaves
        // between automation points.
        if (! points.empty())
            setParam (p, ids::section, (float) points.back().second);

        buffer.clear();
        p.processBlock (buffer, midi);

        // Time moves only while playing, so stopped blocks keep the position and the playback
        // clock where they were.
        if (head.playing)
            head.position += blockSize;
    }

    // A negative section sends no points. Any other section sends one point at offset 0 in every
    // block, like steady host automation.
    void blocks (int count, int section = -1)
    {
        for (int i = 0; i < count; ++i)
            block (section >= 0 ? std::vector<std::pair<int, int>> { { 0, section } } : std::vector<std::pair<int, int>> {});
    }

    // Sets the echo and the request together, as the editor does. The serial bump marks a new
    // request even when the section number repeats.
    void editorStep (int section)
    {
        p.editorSectionEcho = section;
        p.uiSectionRequest = section;
        p.uiSectionRequestSerial.fetch_add (1);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    QuorvaneProcessor p;
    TestPlayHead head;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;
};
} // namespace

// Shows the queue rules. The point at offset -5 lands on offset 0, where the next point replaces
// it, so one entry with section 4 remains.
TEST (SectionCommit, QueueKeepsOnePointPerOffsetAndTheLastOfTooMany)
{
    CommitRig r;
    auto& q = r.p.sectionAutomationQueue;
    r.p.beginSectionAutomationBlock();
    r.p.pushSectionAutomationPoint (-5, sectionValue (2));
    r.p.pushSectionAutomationPoint (0, sectionValue (4));
    ASSERT_EQ (q.count, 1);
    EXPECT_EQ (q.points[0].sampleOffset, 0);
    EXPECT_EQ (q.points[0].section, 4);

    r.p.pushSectionAutomationPoint (10, 2.0f);   // clamped to P
    EXPECT_EQ (q.points[1].section, 15);

    // Slots 0 and 1 are taken, so offsets 20..80 fill slots 2..62 and slot 63 first gets 81. Every
    // later point overwrites slot 63, which ends on offset 119, the last of the 100.
    for (int i = 0; i < 100; ++i)
        r.p.pushSectionAutomationPoint (20 + i, sectionValue (i % 16));

    EXPECT_EQ (q.count, 64);
    EXPECT_EQ (q.points[62].sampleOffset, 20 + 60);
    EXPECT_EQ (q.points[63].sampleOffset, 20 + 99);

    r.p.pushOffsetAutomationPoint (20, 7, 0.75f);
    EXPECT_EQ (r.p.offsetAutomationQueue.count, 1);
    EXPECT_EQ (r.p.offsetAutomationQueue.points[0].section, 15);
    EXPECT_FLOAT_EQ (r.p.offsetAutomationQueue.points[0].offsetDb, 6.0f);

    // Opening a new block resets the section queue and the offset queue together.
    r.p.beginSectionAutomationBlock();
    EXPECT_EQ (q.count, 0);
    EXPECT_EQ (r.p.offsetAutomationQueue.count, 0);
}

TEST (SectionCommit, PointsInOneBlockCommitTheLastSection)
{
    CommitRig r;
    // Two empty blocks first, so the points arrive in a running session and not in the first
    // processed block.
    r.blocks (2);
    r.block ({ { 100, 1 }, { 300, 3 } });
    EXPECT_EQ (r.p.committedSection.load(), 3);
    r.block ({ { 100, 1 }, { 300, 3 } });
    EXPECT_EQ (r.p.committedSection.load(), 3);
    // The last point wins even when an earlier point in the block is the section already
    // committed.
    r.block ({ { 100, 1 }, { 300, 0 } });
    EXPECT_EQ (r.p.committedSection.load(), 0);
}

TEST (SectionCommit, FollowFlagFromTheHostAutomationState)
{
    struct Case { int state; bool playing; bool follows; };
    // Only host state 1 during playback turns following on. States 0, 2 and 3, and state 1 while
    // stopped, leave it off.
    const Case cases[] = { { 1, true, true }, { 2, true, false }, { 3, true, false }, { 1, false, false }, { 0, true, false } };

    for (const auto& c : cases)
    {
        CommitRig r;
        r.p.setHostAutomationState (c.state);
        r.head.playing = c.playing;
        const auto ticks = r.p.followAutomationTicks.load();
        r.blocks (3);
        EXPECT_EQ (r.p.followAutomation.load(), c.follows) << c.state << " " << c.playing;
        // The tick counter rises by one per processed block, whatever the case decides.
        EXPECT_EQ (r.p.followAutomationTicks.load(), ticks + 3);
        EXPECT_EQ (r.p.hostAutomationState.load(), c.state);
        // A single setHostAutomationState call counts as one report, however many blocks run after
        // it.
        EXPECT_EQ (r.p.hostStateReports.load(), 1);
    }
}

TEST (SectionCommit, WithoutHostStateAPointAfterAQuarterSecondOfPlaybackFollows)
{
    CommitRig r;
    r.blocks (10, 0);               // 0.1 s: points too early do not count
    // This point arrives at 0.1 s of playback, before the quarter second, so it cannot start
    // following.
    r.block ({ { 0, 2 } });
    EXPECT_FALSE (r.p.followAutomation.load());
    r.blocks (20);
    EXPECT_FALSE (r.p.followAutomation.load());
    r.block ({ { 50, 4 } });         // after 0.3 s of playback
    EXPECT_TRUE (r.p.followAutomation.load());
    r.blocks (5);
    EXPECT_TRUE (r.p.followAutomation.load());

    // Stopping the transport turns following off within one block.
    r.head.playing = false;
    r.blocks (1);
    EXPECT_FALSE (r.p.followAutomation.load());
}

TEST (SectionCommit, EditorEchoesDoNotMakeTheSectionFollow)
{
    CommitRig r;
    // 40 blocks are 0.4 s, past the quarter second, so only the echo check keeps the point below
    // from counting as automation.
    r.blocks (40);
    r.editorStep (6);
    r.block ({ { 0, 6 } });
    r.blocks (15);
    EXPECT_FALSE (r.p.followAutomation.load());
    EXPECT_EQ (r.p.committedSection.load(), 6);
}

TEST (SectionCommit, AnUndoDuringPlaybackPutsItsSectionBackWithoutFollowing)
{
    // Undo, redo and an A/B pick put the section of their state back by the
    // parameter; a host passes that value back in its next block, as it does
    // an editor step's. Section 3 is in the undo step, 9 is live.
    struct Case
    {
        const char* name;
        // The before step runs once section 9 is live. The act step changes the state, and putBack
        // is the section the parameter must hold afterwards.
        std::function<void (CommitRig&)> before;
        std::function<void (QuorvaneProcessor&)> act;
        int putBack;
    };

    const std::vector<Case> cases {
        { "undo", [] (CommitRig&) {}, [] (QuorvaneProcessor& p) { p.undo(); }, 3 },
        { "redo", [] (CommitRig& r) { r.p.undo(); r.editorStep (5); r.block ({ { 0, 5 } }); },
          [] (QuorvaneProcessor& p) { p.redo(); }, 9 },
        { "A/B", [] (CommitRig&) {}, [] (QuorvaneProcessor& p) { p.selectABSlot (1); }, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CommitRig r;
        r.editorStep (3);
        r.block ({ { 0, 3 } });
        // The snapshot holds section 3, which the undo case later restores.
        r.p.pushUndoSnapshot();
        r.editorStep (9);
        r.block ({ { 0, 9 } });
        c.before (r);
        r.blocks (40);                  // 0.4 s into playback

        c.act (r.p);
        // Turns the normalised parameter back into an index: 0.2 × 15 rounds to 3.
        ASSERT_EQ (std::lround (r.p.parameters.getParameter (ids::section)->getValue() * 15.0f), c.putBack);
        // The host echoes the restored value as a point, which must commit without turning
        // following on.
        r.block ({ { 0, c.putBack } });
        r.blocks (5);
        EXPECT_EQ (r.p.committedSection.load(), c.putBack);
        EXPECT_FALSE (r.p.followAutomation.load());

        // Real automation still takes over.
        r.block ({ { 0, 12 } });
        EXPECT_TRUE (r.p.followAutomation.load());
    }
}

TEST (SectionCommit, EditorRequests)
{
    {
        SCOPED_TRACE ("stopped: commits as soon as the parameter shows it");
        CommitRig r;
        r.head.playing = false;
        r.blocks (2);
        r.editorStep (5);
        r.blocks (1);
        // A request alone does not commit while stopped. The parameter must show the same section
        // first, and a commit then clears the request to -1.
        EXPECT_EQ (r.p.committedSection.load(), 0);
        setParam (r.p, ids::section, 5.0f);
        r.blocks (1);
        EXPECT_EQ (r.p.committedSection.load(), 5);
        EXPECT_EQ (r.p.uiSectionRequest.load(), -1);
    }
    {
        SCOPED_TRACE ("playing: held for 120 ms first");
        CommitRig r;
        r.blocks (2);
        r.editorStep (5);
        setParam (r.p, ids::section, 5.0f);
        // Eleven blocks are 110 ms, still inside the hold; the twelfth reaches 120 ms and commits.
        r.blocks (11);
        EXPECT_EQ (r.p.committedSection.load(), 0);
        r.blocks (1);
        EXPECT_EQ (r.p.committedSection.load(), 5);
    }
    {
        SCOPED_TRACE ("playing: a third section after matching drops the request");
        CommitRig r;
        r.blocks (2);
        r.editorStep (5);
        setParam (r.p, ids::section, 5.0f);
        r.blocks (3);
        // The parameter moving on to a third section overrides the request, so 9 commits and the
        // request is cleared.
        setParam (r.p, ids::section, 9.0f);
        r.blocks (1);
        EXPECT_EQ (r.p.committedSection.load(), 9);
        EXPECT_EQ (r.p.uiSectionRequest.load(), -1);
    }
    {
        SCOPED_TRACE ("followed automation drops a request");
        CommitRig r;
        // With host state 1 during playback, automation is followed, so the editor's request is
        // discarded within a block.
        r.p.setHostAutomationState (1);
        r.blocks (2);
        r.editorStep (5);
        r.blocks (1);
        EXPECT_EQ (r.p.uiSectionRequest.load(), -1);
    }
}

TEST (SectionCommit, LoopWrapMemoryGuardsAgainstStaleAutomation)
{
    CommitRig r;
    r.head.looping = true;
    // Converts seconds to whole 10 ms blocks: 25 s gives 2500 blocks.
    const auto secondsToBlocks = [] (double s) { return (int) std::lround (s * rate / blockSize); };

    // Loop 0..30 s: B at the start, A near the end.
    r.blocks (secondsToBlocks (25.0), 1);
    r.blocks (secondsToBlocks (5.0), 0);
    EXPECT_EQ (r.p.committedSection.load(), 0);

    // Jumping back to 0 is the loop wrap. The section heard near the loop start before the wrap,
    // here 1, is remembered.
    r.head.position = 0; // the wrap
    // A point matching the remembered section commits at once.
    r.block ({ { 0, 1 } });
    EXPECT_EQ (r.p.committedSection.load(), 1);

    // Stale A early in the loop needs 0.25 s to commit.
    r.blocks (secondsToBlocks (1.0), 1);
    // Twenty blocks of 0 (0.2 s) are not enough; six more reach 0.26 s, past the 0.25 s needed.
    r.blocks (secondsToBlocks (0.2), 0);
    EXPECT_EQ (r.p.committedSection.load(), 1);
    r.blocks (secondsToBlocks (0.06), 0);
    EXPECT_EQ (r.p.committedSection.load(), 0);

    // In the last 10 s before the wrap point the memory is off.
    r.blocks (secondsToBlocks (20.0), 1);
    r.block ({ { 0, 0 } });
    EXPECT_EQ (r.p.committedSection.load(), 0);
}

TEST (SectionCommit, ShortLoopsHaveNoWrapMemory)
{
    // An 8 s loop keeps no wrap memory, so after the wrap section 0 commits at once, right after
    // section 1.
    CommitRig r;
    r.head.looping = true;
    r.blocks (400, 1);  // 4 s
    r.blocks (400, 0);  // 4 s
    r.head.position = 0;
    r.block ({ { 0, 1 } });
    EXPECT_EQ (r.p.committedSection.load(), 1);
    r.block ({ { 0, 0 } });
    EXPECT_EQ (r.p.committedSection.load(), 0);
}
