/*
 * Helpers for UI tests that call a component's mouse and key handlers directly and compare its
 * rendered pixels. Mouse keeps the press position, so its drag and release events carry it as the
 * framework's would; down should come first, since downPos otherwise stays at the origin. The
 * TextEditor helpers feed KeyPress objects one at a time. render and the two comparisons work
 * together to check what a change did to the painted image.
 */
#pragma once

#include "../support/MessagePump.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qvn::ui2test
{
using qvn::test::pump;

inline juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods,
                                    juce::Point<float> downPos, bool dragged = false)
{
    // The component is both the event's target and its originator, and the event and its press are
    // stamped with the same current time, counted as a single click.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                             juce::Time::getCurrentTime(), downPos, juce::Time::getCurrentTime(), 1, dragged);
}

// A press, optional drag steps and a release, delivered as the framework would.
struct Mouse
{
    explicit Mouse (juce::Component& c) : comp (c) {}

    void down (float x, float y, juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
    {
        downPos = { x, y };
        comp.mouseDown (mouseEvent (comp, downPos, mods, downPos));
    }
    void drag (float x, float y)
    {
        comp.mouseDrag (mouseEvent (comp, { x, y }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), downPos, true));
    }
    void up (float x, float y)
    {
        // The release counts as a drag only when it lands away from the press: down (10, 10) then
        // up (10, 12) gives dragged true.
        comp.mouseUp (mouseEvent (comp, { x, y }, {}, downPos, x != downPos.x || y != downPos.y));
    }
    void move (float x, float y) { comp.mouseMove (mouseEvent (comp, { x, y }, {}, { x, y })); }

    juce::Component& comp;
    juce::Point<float> downPos;
};

// Types text into an editor key by key, as a keyboard would.
inline void type (juce::TextEditor& ed, const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // Each character is sent as both the key code and the text character, with no modifiers.
        ed.keyPressed (juce::KeyPress ((int) c, juce::ModifierKeys(), c));
    }
}

inline void selectAll (juce::TextEditor& ed)
{
    ed.keyPressed (juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0));
}

inline void replaceText (juce::TextEditor& ed, const juce::String& text)
{
    selectAll (ed);
    // Deleting the selection first means the typed text replaces everything instead of being
    // inserted.
    ed.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey));
    type (ed, text);
}

inline void pressKey (juce::TextEditor& ed, int keyCode)
{
    ed.keyPressed (juce::KeyPress (keyCode));
}

inline juce::Image render (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

inline bool sameImage (const juce::Image& a, const juce::Image& b)
{
    // Images of different sizes are unequal without any pixel being compared.
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

inline int countDiffering (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int n = 0;
    // Only pixels inside both images are counted: an area of 50 x 50 on a 40 x 30 image checks
    // 1200 pixels.
    area = area.getIntersection (a.getBounds()).getIntersection (b.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                ++n;
    return n;
}
} // namespace qvn::ui2test
