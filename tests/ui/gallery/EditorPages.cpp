// Gallery pages of the plug-in window in each of its role views, each with
// real linked processors behind it: the quick start guide of an unassigned
// instance, the INST status and Target LUFS views, the role conflict and the
// Vocal view with and without the section sidebar and with other Vocals.

#include "EditorGallerySupport.h"
#include "Gallery.h"

#include "editor/PluginEditor.h"
#include "processor/LinkRegistry.h"
#include "settings/AppSettings.h"

#include <cmath>
#include <cstdlib>
#include <utility>

using namespace qvn::gallery;

namespace
{
struct Scene
{
    int ownRole = 0;
    bool conflict = false;      // a second Inst instance: this one
    bool instView = false;
    int vocalsLinked = 0;       // Vocal instances besides this one
    bool withInst = false;      // an Inst instance to link to
    bool sidebar = true;
    int sectionsDemo = 0;       // 1: sections with results, 2: the same while B is measured
    bool instMeasured = false;  // the Inst's own loudness measured in its Target LUFS view
};

void setParameter (QuorvaneProcessor& p, const juce::String& id, float v)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (v));
    p.handleUpdateNowIfNeeded();
}

/** A Vocal and its Inst played together block by block, as one host thread
    runs them: a 997 Hz sine each (where a stereo sine's loudness in LUFS is
    close to its peak level in dBFS), its level drifting around the given
    loudness so that the Learn History draws a moving line. */
class Playback
{
public:
    Playback (QuorvaneProcessor& v, QuorvaneProcessor& i) : vocal (v), inst (i)
    {
        for (auto* p : { &vocal, &inst })
        {
            p->setPlayConfigDetails (2, 2, rate, block);
            p->prepareToPlay (rate, block);
        }
    }

    ~Playback()
    {
        for (auto* p : { &vocal, &inst })
            p->releaseResources();
    }

    void play (double seconds, float vocalLufs, float instLufs)
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        const auto blocks = (int) std::lround (seconds * rate / block);

        for (int b = 0; b < blocks; ++b)
        {
            const double t = (double) sample / rate;
            const auto twoPi = juce::MathConstants<double>::twoPi;
            const float vocalDb = vocalLufs + 2.5f * (float) std::sin (twoPi * t / 3.7) + 1.0f * (float) std::sin (twoPi * t / 1.1);
            const float instDb = instLufs + 1.5f * (float) std::sin (twoPi * t / 5.3 + 1.0);

            for (auto [p, db] : { std::pair (&vocal, vocalDb), std::pair (&inst, instDb) })
            {
                const float a = juce::Decibels::decibelsToGain (db);
                for (int n = 0; n < block; ++n)
                {
                    const float x = a * (float) std::sin (twoPi * 997.0 * (double) (sample + n) / rate);
                    buffer.setSample (0, n, x);
                    buffer.setSample (1, n, x);
                }
                p->processBlock (buffer, midi);
            }
            sample += block;
        }
    }

private:
    static constexpr double rate = 48000.0;
    static constexpr int block = 480;
    QuorvaneProcessor& vocal;
    QuorvaneProcessor& inst;
    std::int64_t sample = 0;
};

/** Sections in the states the list shows (results with and without gain,
    bypass, lock, link groups, an Offset Gain alone), each result measured
    the way a user measures it: the host moves to the section, MATCH TO INST,
    the song plays, STOP. The cards and the Learn History of the shown
    section then tell the same measurement. */
void fillSections (QuorvaneProcessor& p, QuorvaneProcessor& inst, QuorvaneEditor& editor, bool measuring)
{
    Playback playback (p, inst);
    auto measure = [&] (int i, float vocalLufs, float instLufs, double seconds)
    {
        setParameter (p, ids::section, (float) i);
        playback.play (0.3, vocalLufs, instLufs);   // the section holds long enough to be current
        editor.timerCallback();
        editor.matchButton.onClick();
        playback.play (seconds, vocalLufs, instLufs);
        editor.timerCallback();
        editor.matchButton.onClick();
        playback.play (0.1, vocalLufs, instLufs);   // both sides hand in their part
        editor.timerCallback();
    };
    measure (0, -14.3f, -12.0f, 12.3);
    setParameter (p, "offset_A", 1.0f);
    measure (2, -22.0f, -18.5f, 30.0);
    p.sections[2].bypass = true;
    measure (3, -16.0f, -19.2f, 8.0);
    setParameter (p, "offset_D", -2.5f);
    p.sections[3].locked = true;
    measure (4, -25.0f, -21.0f, 20.0);
    p.sections[4].linkGroup = 1;
    p.sections[5].linkGroup = 2;
    p.sections[6].linkGroup = 3;
    setParameter (p, "offset_H", -3.0f);
    measure (8, -12.0f, -19.0f, 15.5);

    // Back on E, where the window is shown.
    setParameter (p, ids::section, 4.0f);
    playback.play (0.3, -25.0f, -21.0f);
    if (measuring)
    {
        p.ownSlot->ownSections[1].measuring = true;
        p.ownSlot->ownSections[1].elapsedSeconds = 4.25f;
    }
}

/** MATCH TO TARGET LUFS in the Inst's Target LUFS view, the instrumental
    playing, then STOP: the INST LUFS card and the Learn History tell the
    same measurement. */
void measureInstTarget (QuorvaneProcessor& inst, QuorvaneProcessor& vocal, QuorvaneEditor& editor)
{
    Playback playback (vocal, inst);
    playback.play (0.3, -24.0f, -16.5f);
    editor.timerCallback();
    editor.instMeasureButton.onClick();
    playback.play (20.0, -24.0f, -16.5f);
    editor.timerCallback();
    editor.instMeasureButton.onClick();
    playback.play (0.1, -24.0f, -16.5f);
    editor.timerCallback();
}

/** The window of one instance with the other instances of its scene. */
class EditorPage : public GalleryPage
{
public:
    EditorPage (const PageContext& ctx, const Scene& scene) : GalleryPage (100)
    {
        auto& settings = AppSettings::get();
        settings.setUpdateChecksEnabled (false);
        settings.setEditorZoom (1.0);
        settings.setSidebarVisible (true);

        auto make = [this, &ctx]
        {
            auto p = std::make_unique<QuorvaneProcessor>();
            p->tooltipLang = ctx.japanese ? 1 : 0;
            processors.push_back (std::move (p));
            return processors.back().get();
        };

        if (scene.withInst || scene.conflict)
            setRole (*make(), 1);

        own = make();
        for (int i = 0; i < scene.vocalsLinked; ++i)
            setRole (*make(), 2);
        setRole (*own, scene.ownRole);
        if (scene.vocalsLinked > 0 && scene.ownRole == 2)
        {
            // This instance is named; the others keep their numbers.
            own->setInstanceName ("Lead Vocal");
        }
        own->instTargetUiOpen = scene.instView;

        editor = std::make_unique<QuorvaneEditor> (*own);
        if (scene.sectionsDemo > 0)
            fillSections (*own, *processors.front(), *editor, scene.sectionsDemo == 2);
        if (scene.instMeasured)
            measureInstTarget (*own, *processors.back(), *editor);
        if (! scene.sidebar)
        {
            // As the sidebar button leaves it: flag and button off.
            editor->sidebarVisible = false;
            editor->sidebarButton->setToggleState (false, juce::dontSendNotification);
            editor->updateRoleVisibility();
        }
        editor->timerCallback();
        addAndMakeVisible (*editor);
        editor->setTopLeftPosition (0, 0);
        setSize (editor->getWidth(), editor->getHeight());

        const auto H = editor->getHeight();
        probe ({ "footer band", Probe::colour, { 3, H - 10, 4, 4 }, qvn::theme::kDeepCol });
        probe ({ "header band", Probe::colour, { 300, 4, 4, 4 }, qvn::theme::kDeepCol });
    }

    ~EditorPage() override
    {
        editor.reset();
        processors.clear();
    }

    std::vector<std::unique_ptr<QuorvaneProcessor>> processors;
    QuorvaneProcessor* own = nullptr;
    std::unique_ptr<QuorvaneEditor> editor;
};

std::unique_ptr<GalleryPage> page (const PageContext& ctx, Scene scene)
{
    auto p = std::make_unique<EditorPage> (ctx, scene);
    auto& e = *p->editor;

    // A measured Learn History draws its trim handle and curves from the left
    // end of the plot; an unmeasured one has only its faint grid there (and
    // the Inst's Target LUFS line, across the middle, left out here).
    auto measuredHistory = [&p] (const juce::Component& chart)
    {
        const auto b = chart.getBounds();
        p->probe ({ "learn history curves", Probe::ink, { b.getX() + 10, b.getY() + 40, 110, b.getHeight() / 2 - 55 },
                    qvn::theme::kCardCol });
    };
    if (scene.sectionsDemo == 1)   // (with 2, the chart shows B, being measured)
        measuredHistory (e.sectionChart);
    if (scene.instMeasured)
        measuredHistory (e.instChart);

    if (scene.ownRole == 2)
    {
        if (scene.sidebar)
            p->probe ({ "sidebar panel", Probe::colour, { 5, 300, 2, 2 }, qvn::theme::kCardCol });
        p->probe ({ "rail panel", Probe::colour, { e.getWidth() - 4, 300, 2, 2 }, qvn::theme::kCardCol });
        p->probe ({ "gain card", Probe::colour, { e.vocalGainCardRect.getX() + 8, e.vocalGainCardRect.getBottom() - 6, 2, 2 },
                    qvn::theme::kCardCol });
    }
    else if (scene.ownRole == 0)
    {
        p->probe ({ "quick start title", Probe::ink, { e.getWidth() / 2 - 120, 80, 240, 140 }, qvn::theme::kWindowCol });
    }
    return p;
}
} // namespace

QVN_GALLERY_PAGE ("editor_1_unassigned", [] (const PageContext& ctx) { return page (ctx, { 0 }); });
QVN_GALLERY_PAGE ("editor_2_inst_status", [] (const PageContext& ctx) { return page (ctx, { 1, false, false, 3 }); });
QVN_GALLERY_PAGE ("editor_3_inst_target", [] (const PageContext& ctx) { return page (ctx, { 1, false, true, 1, false, true, 0, true }); });
QVN_GALLERY_PAGE ("editor_4_role_conflict", [] (const PageContext& ctx) { return page (ctx, { 1, true, false, 1 }); });
QVN_GALLERY_PAGE ("editor_5_vocal_sidebar", [] (const PageContext& ctx) { return page (ctx, { 2, false, false, 0, true, true }); });
QVN_GALLERY_PAGE ("editor_6_vocal_no_sidebar", [] (const PageContext& ctx) { return page (ctx, { 2, false, false, 0, true, false }); });
QVN_GALLERY_PAGE ("editor_7_vocal_three_others", [] (const PageContext& ctx) { return page (ctx, { 2, false, false, 3, true, true }); });
QVN_GALLERY_PAGE ("editor_8_vocal_sections", [] (const PageContext& ctx) { return page (ctx, { 2, false, false, 0, true, true, 1 }); });
QVN_GALLERY_PAGE ("editor_9_vocal_section_measuring", [] (const PageContext& ctx) { return page (ctx, { 2, false, false, 0, true, true, 2 }); });
