// Every text the plug-in window shows in Japanese, drawn through its real
// widget and look into a graphics context that records each glyph with the
// face that draws it: the face must have a glyph for every character (a face
// without one draws its empty box). The learn status line under the section
// title must show its whole text in both languages.

#include "EditorTestSupport.h"

#include "ui/OffsetTargetEditPopup.h"
#include "ui/RangeEditPopup.h"
#include "weighting_editor/CustomWeightedRmsEditor.h"

#include <functional>
#include <map>
#include <typeinfo>

using namespace qvn::test;

namespace
{
//==============================================================================
/** One glyph as the renderer received it. With this framework a glyph of an
    embedded face is numbered by its character. */
struct DrawnGlyph
{
    juce::juce_wchar character;
    juce::Typeface::Ptr face;
    float horizontalScale;
};

/** The software renderer, recording every glyph drawn through it. */
class GlyphRecorder : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    explicit GlyphRecorder (const juce::Image& image) : juce::LowLevelGraphicsSoftwareRenderer (image) {}

    void drawGlyph (int glyphNumber, const juce::AffineTransform& t) override
    {
        const auto& f = getFont();
        glyphs.push_back ({ (juce::juce_wchar) glyphNumber, f.getTypefacePtr(), f.getHorizontalScale() });
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, t);
    }

    std::vector<DrawnGlyph> glyphs;
};

/** Paints a component and its children as its window would. */
std::vector<DrawnGlyph> glyphsOf (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
    GlyphRecorder recorder (image);
    {
        juce::Graphics g (recorder);
        c.paintEntireComponent (g, false);
    }
    return recorder.glyphs;
}

std::vector<DrawnGlyph> glyphsOf (const std::function<void (juce::Graphics&)>& draw, int w, int h)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, w), juce::jmax (1, h), true);
    GlyphRecorder recorder (image);
    {
        juce::Graphics g (recorder);
        draw (g);
    }
    return recorder.glyphs;
}

/** Whether the face has its own glyph for the character: a character it
    lacks is drawn with its .notdef outline, the one it gives a code point no
    font has. Judged by outline, not by the product's own character maps. */
bool faceHasGlyph (juce::Typeface& face, juce::juce_wchar c)
{
    if (juce::CharacterFunctions::isWhitespace (c))
        return true;

    static std::map<juce::Typeface*, juce::Path> notdefOutlines;
    auto outlineOf = [&face] (juce::juce_wchar ch)
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        face.getGlyphPositions (juce::String::charToString (ch), glyphs, offsets);
        juce::Path p;
        if (glyphs.isEmpty() || glyphs.getFirst() == 0 || ! face.getOutlineForGlyph (glyphs.getFirst(), p))
            return std::make_pair (false, p);
        return std::make_pair (true, p);
    };

    auto it = notdefOutlines.find (&face);
    if (it == notdefOutlines.end())
        it = notdefOutlines.emplace (&face, outlineOf ((juce::juce_wchar) 0x10fffd).second).first;

    const auto [found, outline] = outlineOf (c);
    return found && ! (outline == it->second);
}

bool holdsJapanese (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (p.getAndAdvance() >= 0x3000)
            return true;
    return false;
}

juce::String withoutWhitespace (const juce::String& s)
{
    juce::String out;
    for (auto p = s.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (! juce::CharacterFunctions::isWhitespace (c))
            out << juce::String::charToString (c);
    }
    return out;
}

juce::String drawnText (const std::vector<DrawnGlyph>& glyphs)
{
    juce::String s;
    for (auto& g : glyphs)
        if (! juce::CharacterFunctions::isWhitespace (g.character))
            s << juce::String::charToString (g.character);
    return s;
}

/** The characters drawn with a face that has no glyph for them, each with
    the face's name, as one readable line ("" when there are none). */
juce::String missingGlyphs (const std::vector<DrawnGlyph>& glyphs)
{
    juce::String s;
    for (auto& g : glyphs)
        if (g.face == nullptr || ! faceHasGlyph (*g.face, g.character))
            s << juce::String::charToString (g.character) << " ("
              << (g.face != nullptr ? g.face->getName() + " " + g.face->getStyle() : juce::String ("no face")) << ") ";
    return s;
}

/** The families of the faces that drew the glyphs, in order of first use. */
juce::String facesOf (const std::vector<DrawnGlyph>& glyphs)
{
    juce::StringArray names;
    for (auto& g : glyphs)
        names.addIfNotAlreadyThere (g.face != nullptr ? g.face->getName() : juce::String ("no face"));
    return names.joinIntoString (", ");
}

bool drewJapanese (const std::vector<DrawnGlyph>& glyphs)
{
    for (auto& g : glyphs)
        if (g.character >= 0x3000)
            return true;
    return false;
}

bool isShowing (const juce::Component& c, const juce::Component& root)
{
    // The root stands for the window, shown or not.
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
    {
        if (p->getWidth() <= 0 || p->getHeight() <= 0)
            return false;
        if (p == &root)
            return true;
        if (! p->isVisible())
            return false;
    }
    return true;
}

void forEachComponent (juce::Component& root, const std::function<void (juce::Component&)>& fn)
{
    fn (root);
    for (auto* child : root.getChildren())
        forEachComponent (*child, fn);
}

//==============================================================================
class EditorJapaneseFaces : public EditorFixture
{
protected:
    void TearDown() override
    {
        editors.clear();
        pumpUntilIdle();
        EditorFixture::TearDown();
    }

    static void pumpUntilIdle()
    {
        for (int i = 0; i < 20; ++i)
        {
            pump();
            juce::Thread::sleep (2);
        }
    }

    /** Every showing label, button caption, text-field placeholder and
        tooltip under root that holds Japanese, drawn by its own widget (the
        tooltip by the window's tooltip look): each character with a face
        that has it. Returns how many such texts were checked. */
    int checkWidgets (juce::Component& root, const juce::String& scene, juce::LookAndFeel& tooltipLook)
    {
        int checked = 0;
        forEachComponent (root, [&] (juce::Component& c)
        {
            if (! isShowing (c, root))
                return;

            juce::String text, what;
            if (auto* l = dynamic_cast<juce::Label*> (&c))
                text = l->getText(), what = "label";
            else if (auto* b = dynamic_cast<juce::Button*> (&c))
                text = b->getButtonText(), what = "button";
            else if (auto* t = dynamic_cast<juce::TextEditor*> (&c); t != nullptr && t->isEmpty())
                text = t->getTextToShowWhenEmpty(), what = "text field placeholder";

            if (holdsJapanese (text))
            {
                ++checked;
                const auto glyphs = glyphsOf (c);
                EXPECT_TRUE (drewJapanese (glyphs)) << scene << ", " << what << " \"" << text << "\" drew no Japanese";
                EXPECT_EQ (missingGlyphs (glyphs), "") << scene << ", " << what << " \"" << text << "\"";
            }

            if (auto* tc = dynamic_cast<juce::TooltipClient*> (&c))
            {
                const auto tip = tc->getTooltip();
                if (holdsJapanese (tip))
                {
                    ++checked;
                    const auto box = tooltipLook.getTooltipBounds (tip, {}, { 0, 0, 1000, 1000 });
                    const auto glyphs = glyphsOf ([&] (juce::Graphics& g) { tooltipLook.drawTooltip (g, tip, box.getWidth(), box.getHeight()); },
                                                  box.getWidth(), box.getHeight());
                    EXPECT_TRUE (drewJapanese (glyphs)) << scene << ", tooltip \"" << tip << "\" drew no Japanese";
                    EXPECT_EQ (missingGlyphs (glyphs), "") << scene << ", tooltip \"" << tip << "\"";
                }
            }
        });
        return checked;
    }

    /** Every item and section header of a menu and its submenus, drawn by
        the look the menu window uses. Returns how many held Japanese. */
    static int checkMenu (const juce::PopupMenu& menu, juce::LookAndFeel& look, const juce::String& scene)
    {
        int checked = 0;
        const juce::PopupMenu::Options options;
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        {
            const auto& item = it.getItem();
            if (! holdsJapanese (item.text))
                continue;
            ++checked;
            // Sized as the menu window sizes it: the text with its shortcut text.
            const auto measured = item.shortcutKeyDescription.isEmpty() ? item.text : item.text + "   " + item.shortcutKeyDescription;
            int w = 0, h = 0;
            look.getIdealPopupMenuItemSizeWithOptions (measured, false, -1, w, h, options);
            if (item.isSectionHeader)
            {
                h += h / 2;
                w += w / 4;
            }
            const auto glyphs = glyphsOf ([&] (juce::Graphics& g)
            {
                if (item.isSectionHeader)
                    look.drawPopupMenuSectionHeaderWithOptions (g, { 0, 0, w, h }, item.text, options);
                else
                    look.drawPopupMenuItemWithOptions (g, { 0, 0, w, h }, false, item, options);
            }, w, h);
            EXPECT_TRUE (drewJapanese (glyphs)) << scene << ", menu item \"" << item.text << "\" drew no Japanese but \"" << drawnText (glyphs) << "\" in " << w << "x" << h;
            EXPECT_EQ (missingGlyphs (glyphs), "") << scene << ", menu item \"" << item.text << "\"";
        }
        return checked;
    }

    /** Everything a window, panel or call-out paints, the texts it draws
        itself included. */
    static void checkWholeWindow (juce::Component& window, const juce::String& scene, bool showsJapanese = true)
    {
        const auto glyphs = glyphsOf (window);
        EXPECT_EQ (missingGlyphs (glyphs), "") << scene << ", whole window";
        if (showsJapanese)
            EXPECT_TRUE (drewJapanese (glyphs)) << scene << ", whole window drew no Japanese";
    }
};

void giveMeasuredSection (QuorvaneProcessor& p, int i, float self, float partner, float seconds)
{
    auto& s = p.sections[(size_t) i];
    s.frozen = true;
    s.selfLufs = self;
    s.partnerLufs = partner;
    s.gainDb = partner - self;
    s.seconds = seconds;
}
} // namespace

//==============================================================================
TEST_F (EditorJapaneseFaces, EveryJapaneseTextIsDrawnWithAFaceThatHasItsGlyphs)
{
    struct Scene
    {
        const char* name;
        int role;               // of the window's instance
        int mode;               // measurement mode
        bool conflict;          // a second Inst beside an Inst window
        bool instView;
        bool measuring;         // a measurement runs (the menus' notes)
    };
    const Scene scenes[] = {
        { "unassigned window", 0, 0, false, false, false },
        { "Inst status view", 1, 0, false, false, false },
        { "Inst target view", 1, 0, false, true, false },
        { "Inst role conflict", 1, 0, true, false, false },
        { "Vocal, re-measure in LUFS", 2, 0, false, false, false },
        { "Vocal, re-measure in K-RMS", 2, 1, false, false, false },
        { "Vocal, re-measure in Custom RMS", 2, 2, false, false, false },
        { "Vocal, Custom RMS while measuring", 2, 2, false, false, true },
    };

    for (const auto& sc : scenes)
    {
        SCOPED_TRACE (sc.name);
        editors.clear();
        processors.clear();
        if (sc.role != 1 || sc.conflict)
            addProcessor (1);
        auto& p = addProcessor (sc.role);
        if (sc.role == 2)
            addProcessor (2);
        for (auto& q : processors)
        {
            q->tooltipLang = 1;
            q->measMode = sc.mode;
        }
        p.instTargetUiOpen = sc.instView;
        if (sc.role == 2)
        {
            giveMeasuredSection (p, 0, -20.0f, -18.0f, 12.3f);
            p.sections[0].needsRemeasure = true;
        }

        AppSettings::get().setOffsetTargets ({ { juce::String::fromUTF8 ("メイン"), -2.0f, 2.0f } });
        p.setOffsetTargetName (juce::String::fromUTF8 ("メイン"));

        auto& e = open (p);
        e.timerCallback();
        if (sc.measuring)
            p.runHeldOpen = true;
        e.timerCallback();

        int checked = checkWidgets (e, sc.name, e.getLookAndFeel());
        checkWholeWindow (e, sc.name);

        // The menus the window opens, as they read in this state.
        checked += checkMenu (e.buildSettingsMenu(), e.menuLook, "settings menu");
        checked += checkMenu (e.buildBellMenu(), e.menuLook, "update menu");
        checked += checkMenu (e.buildMeasurementModeMenu(), e.menuLook, "measurement-mode menu");
        checked += checkMenu (e.buildMeterModeMenu(), e.menuLook, "meter menu");
        if (sc.role == 2)
            checked += checkMenu (e.buildOffsetTargetMenu(), e.menuLook, "Offset Target menu");
        EXPECT_GT (checked, 0);

        // The call-outs: both display ranges, a new and an edited target, the RMS Time.
        const std::function<void()> callOuts[] = {
            [&] { e.showRangeEditPopup (true, e.railModeButton.getScreenBounds()); },
            [&] { e.showRangeEditPopup (false, e.railModeButton.getScreenBounds()); },
            [&] { e.showOffsetTargetEditPopup (-1, e.offsetTargetButton.getScreenBounds()); },
            [&] { e.showOffsetTargetEditPopup (0, e.offsetTargetButton.getScreenBounds()); },
            [&] { e.showRmsTimePopup (e.railModeButton.getScreenBounds()); },
        };
        for (auto& show : callOuts)
        {
            if (sc.measuring && &show == &callOuts[4])
                continue;   // the RMS Time does not open while a measurement runs
            show();
            pumpUntilIdle();
            auto* box = e.openCallOut.getComponent();
            ASSERT_NE (box, nullptr);
            ASSERT_GT (box->getNumChildComponents(), 0);
            auto& content = *box->getChildComponent (0);
            const auto name = juce::String (sc.name) + ", call-out " + typeid (content).name();
            EXPECT_GT (checkWidgets (content, name, e.getLookAndFeel()), 0) << name;
            checkWholeWindow (content, name, dynamic_cast<QuorvaneEditor::RmsTimePopup*> (&content) == nullptr);
            box->exitModalState (0);
            pumpUntilIdle();
        }

        if (sc.role == 2)
        {
            // The custom weighting panel over the window, and its confirmation card.
            e.openCustomWeightingPanel();
            auto& panel = *e.customWeightingPanel;
            EXPECT_GT (checkWidgets (panel, "weighting panel", e.getLookAndFeel()), 0);
            checkWholeWindow (panel, "weighting panel");
            for (int type = 0; type < 6; ++type)
            {
                panel.workingCopy.slots[1].enabled = true;
                panel.workingCopy.slots[1].type = type;
                panel.workingCopyChanged (true);
                checkWholeWindow (panel, "weighting panel, band type " + juce::String (type));
            }
            panel.workingCopy.slots[1].gainDb += 3.0;
            panel.workingCopyChanged (true);
            p.runHeldOpen = true;
            panel.applyWorkingCopy();
            ASSERT_TRUE (panel.confirmDialog.isVisible());
            EXPECT_GT (checkWidgets (panel.confirmDialog, "weighting confirmation", e.getLookAndFeel()), 0);
            checkWholeWindow (panel, "weighting confirmation");
            p.runHeldOpen = false;
        }
    }
}

//==============================================================================
TEST_F (EditorJapaneseFaces, LearnStatusShowsItsWholeTextInBothLanguages)
{
    const juce::String modeNames[3] = { "LUFS", "K-RMS", "Custom RMS" };
    const auto remeasureJa = juce::String::fromUTF8 (" での再測定が必要です");

    struct Case
    {
        int lang;
        int mode;
        bool remeasure;
        float seconds;      // 0: not measured
        bool sidebar;
    };
    std::vector<Case> cases;
    for (int lang = 0; lang < 2; ++lang)
        for (int mode = 0; mode < 3; ++mode)
            for (bool sidebar : { true, false })
            {
                cases.push_back ({ lang, mode, true, 12.3f, sidebar });
                cases.push_back ({ lang, mode, false, 1234.5f, sidebar });
                cases.push_back ({ lang, mode, false, 0.0f, sidebar });
            }

    for (const auto& c : cases)
    {
        editors.clear();
        processors.clear();
        addProcessor (1);
        auto& p = addProcessor (2);
        for (auto& q : processors)
        {
            q->tooltipLang = c.lang;
            q->measMode = c.mode;
        }
        if (c.seconds > 0.0f)
            giveMeasuredSection (p, 0, -20.0f, -18.0f, c.seconds);
        p.sections[0].needsRemeasure = c.remeasure;
        AppSettings::get().setSidebarVisible (true);
        auto& e = open (p);
        if (! c.sidebar)
            e.sidebarButton->triggerClick();
        pumpUntilIdle();
        e.timerCallback();
        ASSERT_EQ (e.sidebarVisible, c.sidebar);

        const juce::String expected = c.remeasure ? (c.lang == 1 ? modeNames[c.mode] + remeasureJa : "Re-measure for " + modeNames[c.mode])
                                      : c.seconds > 0.0f ? "Learned in " + juce::String (c.seconds, 1) + " s"
                                                         : juce::String ("Not learned yet");
        const auto where = expected + (c.sidebar ? ", sidebar shown" : ", sidebar hidden");
        ASSERT_EQ (e.learnStatus.getText(), expected) << where;
        ASSERT_TRUE (isShowing (e.learnStatus, e)) << where << " " << e.learnStatus.getBounds().toString() << " v" << (int) e.learnStatus.isVisible()
                                                    << " editor " << e.getBounds().toString();

        if (c.remeasure && c.mode == 2 && c.sidebar)
        {
            // The window's top for a person to look at.
            const auto dir = juce::File (QVN_SCREENSHOT_DIR);
            dir.createDirectory();
            const auto file = dir.getChildFile (juce::String ("learn_status_custom_rms_") + (c.lang == 1 ? "ja" : "en") + ".png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (e.createComponentSnapshot ({ 290, 40, 520, 110 }), out);
        }

        const auto glyphs = glyphsOf (e.learnStatus);
        EXPECT_EQ (missingGlyphs (glyphs), "") << where;
        EXPECT_EQ (facesOf (glyphs), c.lang == 1 && c.remeasure ? "IBM Plex Sans JP" : "JetBrains Mono") << where;
        if (drawnText (glyphs) == withoutWhitespace (expected))
        {
            // Shown whole on its line: narrowed no further than a value label may be.
            for (auto& g : glyphs)
                EXPECT_GE (g.horizontalScale, 0.6f - 1.0e-4f) << where;
        }
        else
        {
            EXPECT_EQ (e.learnStatus.getTooltip(), expected) << where << " is drawn as \"" << drawnText (glyphs) << "\"";
        }
    }
}

TEST_F (EditorJapaneseFaces, LearnStatusFollowsTheLanguageChosenInTheSettingsMenuOfAnOpenWindow)
{
    addProcessor (1);
    auto& p = addProcessor (2);
    for (auto& q : processors)
        q->measMode = 2;
    giveMeasuredSection (p, 0, -20.0f, -18.0f, 12.3f);
    p.sections[0].needsRemeasure = true;
    auto& e = open (p);
    e.timerCallback();

    const auto english = juce::String ("Re-measure for Custom RMS");
    const auto japanese = juce::String::fromUTF8 ("Custom RMS での再測定が必要です");
    struct Step
    {
        int menuItem;       // the settings menu's language item chosen (0: none yet)
        juce::String text;
        const char* face;
    };
    const Step steps[] = {
        { 0, english, "JetBrains Mono" },
        { 12, japanese, "IBM Plex Sans JP" },
        { 11, english, "JetBrains Mono" },
        { 12, japanese, "IBM Plex Sans JP" },
    };
    for (const auto& step : steps)
    {
        if (step.menuItem != 0)
        {
            // The item as the open settings menu lists it, then its result.
            bool listed = false;
            const auto menu = e.buildSettingsMenu();
            for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
                listed = listed || it.getItem().itemID == step.menuItem;
            ASSERT_TRUE (listed);
            e.handleSettingsMenuResult (step.menuItem);
        }
        pumpUntilIdle();
        e.timerCallback();
        ASSERT_EQ (e.learnStatus.getText(), step.text);
        const auto glyphs = glyphsOf (e.learnStatus);
        EXPECT_EQ (missingGlyphs (glyphs), "") << step.text;
        EXPECT_EQ (facesOf (glyphs), step.face) << step.text;
        EXPECT_EQ (drawnText (glyphs), withoutWhitespace (step.text));
    }
}
