// A window that leaves its role's view and comes back, as a user meets it
// while setting roles: a real click on the other role tab (or a role of "—"
// set by the host, or the INST card's own view buttons), then a real click
// back. Windows on an X server of the test's own with their own refresh
// timers, over an Inst and a Vocal whose host plays them on an audio thread of
// its own or calls no process at all. Every section row, and the INST view,
// must show its texts again as soon as the window is back.

#include "EditorTestSupport.h"

#include "../support/DesktopTestSupport.h"
#include "../support/XServerSupport.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using qvn::test::EditorFixture;
using qvn::test::fillSine;
using qvn::test::pumpFor;
using qvn::test::pumpUntil;
using qvn::test::realClickDelivered;
using qvn::test::saveShot;
using qvn::test::setParameter;

namespace
{
const auto* const xServer = ::testing::AddGlobalTestEnvironment (new qvn::test::XServer());

const juce::String dash = juce::String::fromUTF8 ("\xe2\x80\x94");

juce::String letter (int i) { return juce::String::charToString ((juce::juce_wchar) ('A' + i)); }

/** A row's seven cell texts, in the window's column order: Match, Offset,
    INST, learn time, Match Gain, Offset Gain, Total (the row shows Match,
    Offset and Total; the detail card takes the others from the shown row). */
using RowTexts = std::array<juce::String, 7>;
const char* const columnNames[7] = { "Match", "Offset", "INST", "learn time", "Match Gain", "Offset Gain", "Total" };

/** A section of the Vocal: nothing learned, or a result of both sides
    (levels in LUFS, learn time in seconds); its Offset Gain; and the texts
    its row must show. */
struct SectionContent
{
    bool learned = false;
    float vocal = -120.0f, inst = -120.0f, seconds = 0.0f;
    float offset = 0.0f;
    RowTexts shows { dash, "+0.0", dash, "--", dash, "+0.0 dB", dash };
};

/** The host's audio thread, at the pace of real time: 10 ms blocks of a sine
    on each track, the transport playing. */
class HostAudioThread
{
public:
    HostAudioThread (std::vector<QuorvaneProcessor*> tracks, qvn::test::AtomicPlayHead& playHead)
        : processors (std::move (tracks)), head (playHead)
    {
        head.playing = true;
        thread = std::thread ([this]
        {
            juce::AudioBuffer<float> buffer (2, 480);
            juce::MidiBuffer midi;
            std::vector<double> phases (processors.size(), 0.0);
            auto due = std::chrono::steady_clock::now();
            while (running.load())
            {
                for (size_t i = 0; i < processors.size(); ++i)
                {
                    fillSine (buffer, 0.2f, phases[i]);
                    processors[i]->processBlock (buffer, midi);
                }
                RecordListGrowth::growAllNow();
                head.position = head.position + 480;
                due += std::chrono::milliseconds (10);
                std::this_thread::sleep_until (due);
            }
        });
    }

    ~HostAudioThread()
    {
        running = false;
        thread.join();
        head.playing = false;
    }

private:
    std::vector<QuorvaneProcessor*> processors;
    qvn::test::AtomicPlayHead& head;
    std::atomic<bool> running { true };
    std::thread thread;
};

enum class Host
{
    playing,   // the transport plays; the host's audio thread calls every block
    idle       // the host played a moment with the transport stopped, then calls no process
};

class RoleSwitchWindows : public EditorFixture
{
protected:
    void SetUp() override
    {
        ASSERT_GE (qvn::test::XServer::display, 0) << "no X server";
        EditorFixture::SetUp();
    }

    void TearDown() override
    {
        closeSession();
        EditorFixture::TearDown();
    }

    /** An Inst and a Vocal of one host session, the Vocal's sections as
        given, and a window on one of them, shown by the server where it was
        placed; then the host plays or goes idle. */
    QuorvaneEditor& openSession (int windowRole, const std::array<SectionContent, 16>& sections, Host host,
                                 const std::function<void (QuorvaneProcessor&)>& prepareInst = {})
    {
        closeSession();
        inst = &addProcessor (1);
        vocal = &addProcessor (2);
        inst->instTargetUiOpen = true;
        for (auto* p : { inst, vocal })
        {
            p->setPlayHead (&head);
            p->setPlayConfigDetails (2, 2, 48000.0, 480);
            p->prepareToPlay (48000.0, 480);
        }
        for (int i = 0; i < 16; ++i)
        {
            const auto& c = sections[(size_t) i];
            if (c.learned)
            {
                auto& s = vocal->sections[(size_t) i];
                s.selfLufs = c.vocal;
                s.partnerLufs = c.inst;
                s.gainDb = c.inst - c.vocal;
                s.seconds = c.seconds;
                s.frozen = true;
            }
            if (c.offset != 0.0f)
                setParameter (*vocal, QuorvaneProcessor::offsetParameterId (i), c.offset);
        }
        if (prepareInst)
            prepareInst (*inst);

        if (host == Host::idle)
        {
            // A stopped transport for half a second, then no more blocks.
            juce::AudioBuffer<float> buffer (2, 480);
            juce::MidiBuffer midi;
            double vocalPhase = 0.0, instPhase = 0.0;
            for (int b = 0; b < 50; ++b)
            {
                fillSine (buffer, 0.2f, vocalPhase);
                vocal->processBlock (buffer, midi);
                fillSine (buffer, 0.2f, instPhase);
                inst->processBlock (buffer, midi);
            }
        }
        else
        {
            audio = std::make_unique<HostAudioThread> (std::vector<QuorvaneProcessor*> { vocal, inst }, head);
        }

        auto& e = open (windowRole == 1 ? *inst : *vocal);
        window = std::make_unique<qvn::test::EditorDesktopWindow> (&e);
        window->toFront (true);
        EXPECT_TRUE (qvn::test::waitUntilOnScreen (*window, 20000)) << "the window is not on the screen where it was placed";
        pumpFor (300);
        return e;
    }

    /** One way of leaving the window's view: a real click on a widget, or
        (no widget) the host setting the role to "—"; then a real click on
        the widget that comes back. */
    struct Away
    {
        const char* name;
        juce::Component* leaveBy;
        juce::Component* backBy;
    };

    /** Leaves the view the given way, lets the window tick a few times in the
        other view, comes back, and checks that `wrong` (a description of what
        the view shows wrong, empty when all is right) is empty at once and
        stays so while the window keeps ticking. */
    void leaveAndComeBack (QuorvaneEditor& e, const Away& away, const std::function<bool()>& viewShown,
                           const std::function<juce::String()>& wrong)
    {
        SCOPED_TRACE (away.name);
        auto& p = static_cast<QuorvaneProcessor&> (e.processor);
        const int role = p.getRole();
        if (away.leaveBy != nullptr)
        {
            const auto left = realClickDelivered (*away.leaveBy, [&] { return ! viewShown(); });
            ASSERT_TRUE (left.delivered) << "the click never reached the window";
            ASSERT_TRUE (left.done) << "the window did not leave its view";
        }
        else
        {
            setParameter (p, ids::role, 0.0f);
            ASSERT_TRUE (pumpUntil ([&] { return ! viewShown(); }, 5000)) << "the window did not leave its view";
        }
        pumpFor (300);

        const auto back = realClickDelivered (*away.backBy, [&] { return viewShown() && wrong().isEmpty(); }, 3000);
        ASSERT_TRUE (back.delivered) << "the click never reached the window";
        EXPECT_EQ (p.getRole(), role);
        EXPECT_TRUE (back.done) << "back, the view " << (viewShown() ? "" : "(not shown) ") << "reads:\n" << wrong();

        pumpFor (500);
        EXPECT_EQ (wrong(), "") << "after more ticks";
    }

    void closeSession()
    {
        window.reset();
        pumpFor (100);
        audio.reset();
        editors.clear();
        processors.clear();
        inst = vocal = nullptr;
        head.position = 0;
    }

    std::unique_ptr<qvn::test::EditorDesktopWindow> window;
    std::unique_ptr<HostAudioThread> audio;
    qvn::test::AtomicPlayHead head;
    QuorvaneProcessor* inst = nullptr;
    QuorvaneProcessor* vocal = nullptr;
};

/** The rows of the Vocal view that are not shown with their expected texts,
    one line each; empty when every row is right. */
juce::String wrongRows (QuorvaneEditor& e, const std::array<RowTexts, 16>& expected)
{
    const auto quoted = [] (auto text) { return "\"" + juce::String (text) + "\""; };
    juce::StringArray wrong;
    for (int i = 0; i < 16; ++i)
    {
        juce::StringArray shown, wanted, hidden;
        bool right = true;
        for (int column = 0; column < 7; ++column)
        {
            const auto& cell = e.sectionCells[(size_t) column][(size_t) i];
            shown.add (quoted (cell.getText()));
            wanted.add (quoted (expected[(size_t) i][(size_t) column]));
            right = right && cell.getText() == expected[(size_t) i][(size_t) column];
        }
        if (! e.sectionRows[(size_t) i].isShowing())
            hidden.add ("row");
        for (auto column : { QuorvaneEditor::cellMatch, QuorvaneEditor::cellOffset, QuorvaneEditor::cellTotal })
            if (! e.sectionCells[(size_t) column][(size_t) i].isShowing())
                hidden.add (columnNames[column]);
        if (! right || ! hidden.isEmpty())
            wrong.add (letter (i) + ": " + shown.joinIntoString (" ") + (right ? "" : ", not " + wanted.joinIntoString (" "))
                       + (hidden.isEmpty() ? "" : " (not shown: " + hidden.joinIntoString (", ") + ")"));
    }
    return wrong.joinIntoString ("\n");
}

/** The detail card of section A (the shown one), made from its row's cells. */
juce::String wrongCard (QuorvaneEditor& e, const RowTexts& a)
{
    const auto number = [] (const juce::String& cell) { return cell == dash ? cell : cell.upToFirstOccurrenceOf (" dB", false, false); };
    const std::pair<juce::Label*, juce::String> shown[] = {
        { &e.sectionTitle, "SECTION A" },
        { &e.instLufsValue, a[QuorvaneEditor::cellInst] },
        { &e.matchValue, number (a[QuorvaneEditor::cellMatchGain]) },
        { &e.offsetValue, number (a[QuorvaneEditor::cellOffsetGain]) },
        { &e.totalValue, a[QuorvaneEditor::cellTotal] },
    };
    juce::StringArray wrong;
    for (const auto& [label, text] : shown)
        if (label->getText() != text || ! label->isShowing())
            wrong.add ("\"" + label->getText() + "\"" + (label->isShowing() ? "" : " (not shown)") + ", not \"" + text + "\"");
    return wrong.joinIntoString ("; ");
}
} // namespace

//==============================================================================
TEST_F (RoleSwitchWindows, EverySectionRowShowsItsTextsAgainWhenTheWindowComesBackToVocal)
{
    // A new Vocal (nothing learned, the commonest case while roles are being
    // set), and one with learned sections between unlearned ones, one of
    // them with an Offset Gain of its own.
    std::array<SectionContent, 16> nothing {}, mixed {};
    mixed[0] = { true, -20.0f, -14.0f, 12.3f, 0.0f, { "+6.0", "+0.0", "-14.0", "12.3 s", "+6.0 dB", "+0.0 dB", "+6.0" } };
    mixed[2] = { true, -23.0f, -15.5f, 8.0f, -1.0f, { "+7.5", "-1.0", "-15.5", "8.0 s", "+7.5 dB", "-1.0 dB", "+6.5" } };
    mixed[5] = { false, -120.0f, -120.0f, 0.0f, 1.5f, { dash, "+1.5", dash, "--", dash, "+1.5 dB", "+1.5" } };
    mixed[15] = { true, -30.0f, -18.0f, 40.0f, 0.0f, { "+12.0", "+0.0", "-18.0", "40.0 s", "+12.0 dB", "+0.0 dB", "+12.0" } };

    struct Case
    {
        const char* name;
        const std::array<SectionContent, 16>* sections;
        Host host;
    };
    const Case cases[] = {
        { "nothing_learned_playing", &nothing, Host::playing },
        { "nothing_learned_idle", &nothing, Host::idle },
        { "mixed_playing", &mixed, Host::playing },
        { "mixed_idle", &mixed, Host::idle },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::array<RowTexts, 16> expected;
        for (size_t i = 0; i < 16; ++i)
            expected[i] = (*c.sections)[i].shows;

        auto& e = openSession (2, *c.sections, c.host);
        ASSERT_TRUE (pumpUntil ([&] { return wrongRows (e, expected).isEmpty(); }, 5000)) << "opened:\n" << wrongRows (e, expected);

        // Ways of leaving the Vocal view: the INST tab clicked (this Vocal
        // then is a second Inst, in conflict), a role of "—" set by the host,
        // and the INST tab once more.
        const Away aways[] = {
            { "INST tab", &e.instTab, &e.vocalTab },
            { "role \"—\" from the host", nullptr, &e.vocalTab },
            { "INST tab again", &e.instTab, &e.vocalTab },
        };
        for (const auto& away : aways)
        {
            leaveAndComeBack (e, away, [&] { return e.sectionRows[0].isShowing(); }, [&]
            {
                const auto rows = wrongRows (e, expected), card = wrongCard (e, expected[0]);
                return rows + (card.isEmpty() ? "" : "\ncard: " + card);
            });
            if (HasFatalFailure())
                return;
        }
        saveShot (e, juce::String (c.name) + "_back_on_vocal");
    }
}

//==============================================================================
TEST_F (RoleSwitchWindows, TheInstViewShowsItsTextsAgainWhenTheWindowComesBackToIt)
{
    struct Case
    {
        const char* name;
        bool measured;   // a finished INST measurement and an Inst Offset of its own
        Host host;
    };
    const Case cases[] = {
        { "inst_nothing_measured_playing", false, Host::playing },
        { "inst_nothing_measured_idle", false, Host::idle },
        { "inst_measured_playing", true, Host::playing },
        { "inst_measured_idle", true, Host::idle },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& e = openSession (1, {}, c.host, [&] (QuorvaneProcessor& p)
        {
            if (! c.measured)
                return;
            p.instMeasuredLufs = -21.0f;
            p.instMatchGain = 3.0f;
            p.instFrozen = true;
            setParameter (p, ids::instOffset, -1.5f);
        });

        const std::pair<juce::Label*, juce::String> texts[] = {
            { &e.targetLufsValue, "-18.0" },
            { &e.targetLufsUnit, "LUFS" },
            { &e.instCardLufsValue, c.measured ? "-21.0" : dash },
            { &e.instCardLufsUnit, "LUFS" },
            { &e.instMatchValue, c.measured ? "+3.0" : dash },
            { &e.instMatchUnit, "dB" },
            { &e.instOffsetValue, c.measured ? "-1.5" : "+0.0" },
            { &e.instOffsetUnit, "dB" },
            { &e.instTotalValue, c.measured ? "+1.5" : "+0.0" },
            { &e.instTotalUnit, "dB" },
        };
        const auto wrong = [&]
        {
            juce::StringArray out;
            for (const auto& [label, text] : texts)
                if (label->getText() != text || ! label->isShowing())
                    out.add ("\"" + label->getText() + "\"" + (label->isShowing() ? "" : " (not shown)") + ", not \"" + text + "\"");
            return out.joinIntoString ("\n");
        };
        ASSERT_TRUE (pumpUntil ([&] { return wrong().isEmpty(); }, 5000)) << "opened:\n" << wrong();

        // Ways of leaving the Target LUFS view: the VOCAL tab clicked (this
        // Inst then is a second Vocal), a role of "—" set by the host, and
        // the card's own BACK TO INST STATUS.
        const Away aways[] = {
            { "VOCAL tab", &e.vocalTab, &e.instTab },
            { "role \"—\" from the host", nullptr, &e.instTab },
            { "BACK TO INST STATUS", &e.backToInstStatusButton, &e.setInstTargetButton },
        };
        for (const auto& away : aways)
        {
            leaveAndComeBack (e, away, [&] { return e.instCardLufsValue.isShowing(); }, wrong);
            if (HasFatalFailure())
                return;
        }
        saveShot (e, juce::String (c.name) + "_back_on_inst");
    }
}
