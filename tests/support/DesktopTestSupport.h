#pragma once

// Driving windows of this process on the test's X server as a user would:
// messages handled for a while or until something holds, desktop tools run
// (xdotool moves and clicks the real pointer) while this process keeps
// handling its messages, a plain desktop window around an editor, and the
// popup windows (menus, call-outs) on the desktop.

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace juce
{
// Runs one pending message of this process's message queue.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace qvn::test
{
/** The descriptor of this process's connection to the X server among those
    its message loop watches, or -1. */
inline int xServerConnection()
{
    for (const auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
    {
        sockaddr_un address {};
        socklen_t length = sizeof (address);
        if (getpeername (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0 || address.sun_family != AF_UNIX)
            continue;
        // An abstract socket's name begins with a zero byte.
        const auto* path = address.sun_path[0] == 0 ? address.sun_path + 1 : address.sun_path;
        if (std::strstr (path, ".X11-unix/X") != nullptr)
            return fd;
    }
    return -1;
}

/** Handles the X events the X library has already read from the server.
    Whenever the library waits for a reply (the framework asks where the
    pointer is on a timer, or whether a paint has been shown), it reads every
    event that has come in and keeps it in its own queue; the connection then
    has nothing to read, and the framework's own message loop, which wakes
    only for the connection, leaves them there until the next event comes in
    (a click's release handled only when the pointer next moves). A host's
    run loop has the plug-in handle them (the wrapper does that after each
    descriptor the host reports); the loop of a test program is made to do
    the same. The X handler returns at once when no event is waiting. */
inline void handleXEventsAlreadyRead()
{
    if (const auto fd = xServerConnection(); fd >= 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
}

/** Handles this process's messages for the given time. */
inline void pumpFor (int ms)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        const auto handled = juce::dispatchNextMessageOnSystemQueue (true);
        handleXEventsAlreadyRead();
        if (! handled)
            juce::Thread::sleep (5);
    }
}

/** Handles messages until the condition holds or the time is up; says whether it held. */
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        pumpFor (20);
    }
    return true;
}

/** Runs a desktop tool to its end and returns what it printed. This process
    handles no messages meanwhile (the callers' windows live on another
    thread, or need no answer before the tool ends). */
inline juce::String runTool (const juce::StringArray& args, int timeoutMs = 10000)
{
    juce::ChildProcess p;
    if (! p.start (args))
        return {};
    auto out = p.readAllProcessOutput();
    p.waitForProcessToFinish (timeoutMs);
    return out;
}

/** Runs xdotool with the given arguments to its end. */
inline void xdotool (juce::StringArray args)
{
    args.insert (0, "xdotool");
    runTool (args);
}

/** Runs xdotool while this process handles its messages, as it would while a
    user moves and clicks: a window that must answer the pointer (grab it,
    open a menu) does so while the tool still runs. */
inline void xdotoolWhileHandlingMessages (juce::StringArray args)
{
    args.insert (0, "xdotool");
    juce::ChildProcess tool;
    if (! tool.start (args))
    {
        ADD_FAILURE() << "xdotool could not be started";
        return;
    }
    while (tool.isRunning())
        pumpFor (20);
}

/** The real pointer moves to a point of the screen. */
inline void movePointer (juce::Point<int> screen)
{
    xdotoolWhileHandlingMessages ({ "mousemove", juce::String (screen.x), juce::String (screen.y) });
}

/** The real pointer driven through the X test extension with the pauses
    between its events kept by the X server itself: a press is held and a
    double-click spaced as the hand makes them, however late a busy machine
    runs this process or a desktop tool (a tool that sleeps between its events
    may wake a second later, which turns a double-click into two clicks). The
    libraries are loaded at run time, as the framework loads its own, so
    their macros stay out of the test programs. */
class ServerTimedPointer
{
public:
    static ServerTimedPointer& get()
    {
        static ServerTimedPointer pointer;
        return pointer;
    }

    /** Moves the pointer, rests `restMs`, then makes the clicks (left button,
        each held 50 ms, 50 ms apart); says how long the server takes to play
        them, or -1 when the extension is not there. */
    int sendClicks (juce::Point<int> screen, int clicks, int restMs)
    {
        if (! open())
            return -1;
        fakeMotion (display, -1, screen.x, screen.y, 0);
        for (int i = 0; i < clicks; ++i)
        {
            fakeButton (display, 1, 1, (unsigned long) (i == 0 ? restMs : 50));
            fakeButton (display, 1, 0, 50);
        }
        flush (display);
        return restMs + 100 * clicks - 50;
    }

    /** Waits until the server has played every event sent so far. */
    void sync()
    {
        if (display != nullptr)
            syncDisplay (display, 0);
    }

private:
    // The connection is never closed: at the program's end the test's X
    // server is gone, and the X library ends a process whose closing
    // connection finds no server. The process's end closes it.
    ServerTimedPointer() = default;

    bool open()
    {
        if (display != nullptr)
            return true;
        if (! x11.open ("libX11.so.6") || ! xtst.open ("libXtst.so.6"))
            return false;
        openDisplay = reinterpret_cast<void* (*) (const char*)> (x11.getFunction ("XOpenDisplay"));
        flush = reinterpret_cast<int (*) (void*)> (x11.getFunction ("XFlush"));
        syncDisplay = reinterpret_cast<int (*) (void*, int)> (x11.getFunction ("XSync"));
        fakeMotion = reinterpret_cast<int (*) (void*, int, int, int, unsigned long)> (xtst.getFunction ("XTestFakeMotionEvent"));
        fakeButton = reinterpret_cast<int (*) (void*, unsigned int, int, unsigned long)> (xtst.getFunction ("XTestFakeButtonEvent"));
        if (openDisplay == nullptr || flush == nullptr || syncDisplay == nullptr
            || fakeMotion == nullptr || fakeButton == nullptr)
            return false;
        display = openDisplay (nullptr);
        return display != nullptr;
    }

    juce::DynamicLibrary x11, xtst;
    void* display = nullptr;
    void* (*openDisplay) (const char*) = nullptr;
    int (*flush) (void*) = nullptr;
    int (*syncDisplay) (void*, int) = nullptr;
    int (*fakeMotion) (void*, int, int, int, unsigned long) = nullptr;
    int (*fakeButton) (void*, unsigned int, int, unsigned long) = nullptr;
};

/** A real click (or several, a double-click with two): the pointer moves
    there, rests, presses and releases; the messages the click caused are
    handled before this returns. */
inline void realClick (juce::Point<int> screen, int clicks = 1)
{
    auto& pointer = ServerTimedPointer::get();
    const auto playMs = pointer.sendClicks (screen, clicks, 250);
    if (playMs < 0)
    {
        ADD_FAILURE() << "the X test extension could not be loaded";
        return;
    }
    // This process handles its messages while the server plays the events
    // (a window may have to answer the press at once: a grab, a menu).
    pumpFor (playMs);
    pointer.sync();
    pumpFor (300);
}

/** The pointer events the framework hands to the components of this process,
    seen through a global mouse listener: a real press or move the X server
    delivered to one of its windows is counted here, by the window it reached;
    one the server never delivered there (a window not yet mapped where it was
    placed, so that the event went to the window below it; an event a loaded
    server dropped) is not. */
class DeliveredPointerEvents : private juce::MouseListener
{
public:
    DeliveredPointerEvents()           { juce::Desktop::getInstance().addGlobalMouseListener (this); }
    ~DeliveredPointerEvents() override { juce::Desktop::getInstance().removeGlobalMouseListener (this); }

    /** Presses delivered to the window that holds the given component (on
        any component of that window). */
    int pressesInWindowOf (const juce::Component& c) const { return count (pressed, c.getTopLevelComponent(), false); }

    /** Moves (or entries) of the pointer over the given component or one of
        its children. */
    int movesOver (const juce::Component& c) const { return count (movedOver, &c, true); }

    /** Times the desktop found the pointer over the given component (or one of
        its children), by an event or by asking the server where the pointer
        is: what a component that follows the pointer itself (a popup menu)
        goes by. */
    int pointerFoundOver (const juce::Component& c) const { return count (polledOver, &c, true); }

private:
    using Seen = std::vector<juce::Component::SafePointer<juce::Component>>;

    static int count (const Seen& seen, const juce::Component* c, bool withinComponent)
    {
        int n = 0;
        for (auto& s : seen)
            if (auto* got = s.getComponent())
                n += (withinComponent ? (got == c || c->isParentOf (got)) : got->getTopLevelComponent() == c) ? 1 : 0;
        return n;
    }

    void mouseDown (const juce::MouseEvent& e) override  { pressed.push_back (e.eventComponent); }
    // A global listener is also sent moves the desktop makes up from polling
    // where the pointer is, whether or not the window had the server's event:
    // only a move that the pointer itself brought to the component (the one
    // the framework now has under the pointer) counts as delivered.
    void mouseMove (const juce::MouseEvent& e) override
    {
        polledOver.push_back (e.eventComponent);
        if (e.source.getComponentUnderMouse() == e.eventComponent)
            movedOver.push_back (e.eventComponent);
    }
    void mouseEnter (const juce::MouseEvent& e) override
    {
        polledOver.push_back (e.eventComponent);
        movedOver.push_back (e.eventComponent);
    }

    Seen pressed, movedOver, polledOver;
};

/** What came of a real action that is made again only while the X server
    never delivered it where it was aimed. */
struct DeliveredAction
{
    int made = 0;            // how many times it was made
    bool delivered = false;  // the last one reached the window it was aimed at
    bool done = false;       // and then what it should do happened
};

/** How long a real event may take to reach this process before it counts as
    never delivered and is made again. */
constexpr int deliveryWaitMs = 40000;

/** A real click (see realClick) at a point of the window that holds `target`,
    made again (at most `attempts` times in all) only while the X server never
    delivered it to that window. Once one was delivered, `done` must hold
    within the time given: a click that reached the window and was ignored is
    not repeated, so that "the first click is lost" is found instead of
    hidden behind a second one. */
inline DeliveredAction realClickDelivered (const juce::Component& target, juce::Point<int> screen,
                                           const std::function<bool()>& done, int timeoutMs = 10000, int attempts = 3)
{
    DeliveredPointerEvents seen;
    const juce::Component::SafePointer<juce::Component> aim (const_cast<juce::Component*> (&target));
    const auto delivered = [&] { return aim != nullptr && seen.pressesInWindowOf (*aim) > 0; };
    DeliveredAction result;
    while (result.made < attempts)
    {
        ++result.made;
        realClick (screen);
        // A busy machine can hand a delivered press over late: it is waited
        // for, and long, since a click made again after a late one is a
        // second click (seen under 24 window tests at once on 8 cores: a
        // press that came more than 10 s after the click).
        pumpUntil ([&] { return delivered() || done(); }, std::max (timeoutMs, deliveryWaitMs));
        if (! delivered() && ! done())
            continue;
        result.delivered = true;
        result.done = pumpUntil (done, timeoutMs);
        break;
    }
    return result;
}

/** The same, at the centre of `target`. */
inline DeliveredAction realClickDelivered (const juce::Component& target, const std::function<bool()>& done,
                                           int timeoutMs = 10000, int attempts = 3)
{
    return realClickDelivered (target, target.getScreenBounds().getCentre(), done, timeoutMs, attempts);
}

/** The real pointer moved onto a component from a point off it, made again
    (at most `attempts` times in all) only while the X server delivered no
    move over the component; once one was, `done` must hold in time. */
inline DeliveredAction realHoverDelivered (juce::Component& target, juce::Point<int> awayOnScreen,
                                           const std::function<bool()>& done, int timeoutMs = 10000, int attempts = 3)
{
    DeliveredAction result;
    while (result.made < attempts)
    {
        ++result.made;
        movePointer (awayOnScreen);
        pumpFor (300);
        DeliveredPointerEvents seen;
        movePointer (target.getScreenBounds().getCentre());
        pumpUntil ([&] { return seen.movesOver (target) > 0 || done(); }, std::max (timeoutMs, deliveryWaitMs));
        if (seen.movesOver (target) == 0 && ! done())
            continue;
        result.delivered = true;
        result.done = pumpUntil (done, timeoutMs);
        break;
    }
    return result;
}

/** Whether the X server shows this desktop window (mapped and viewable) at
    the place and size the framework gave it. A window's position and size
    reach the server after the framework has already moved its components; a
    real click aimed at a component before then lands on whatever the server
    still has there. */
inline bool isOnScreenWhereItIs (juce::Component& window)
{
    auto* peer = window.getPeer();
    if (peer == nullptr || ! window.isShowing())
        return false;

    const auto info = runTool ({ "xwininfo", "-id", juce::String ((juce::uint64) (juce::pointer_sized_uint) peer->getNativeHandle()) });
    auto value = [&info] (const char* key)
    { return info.fromFirstOccurrenceOf (key, false, false).upToFirstOccurrenceOf ("\n", false, false).trim(); };

    const juce::Rectangle<int> onServer { value ("Absolute upper-left X:").getIntValue(), value ("Absolute upper-left Y:").getIntValue(),
                                          value ("Width:").getIntValue(), value ("Height:").getIntValue() };
    return value ("Map State:") == "IsViewable" && onServer == peer->getBounds();
}

/** Handles messages until the X server shows the window where the framework
    placed it and that place has stayed the same for a while (a window that
    still settles its size moves on); says whether that happened in time. */
inline bool waitUntilOnScreen (juce::Component& window, int timeoutMs)
{
    juce::Rectangle<int> last;
    int steadyChecks = 0;
    return pumpUntil ([&]
                      {
                          auto* peer = window.getPeer();
                          if (peer == nullptr || ! isOnScreenWhereItIs (window))
                          {
                              steadyChecks = 0;
                              return false;
                          }
                          steadyChecks = peer->getBounds() == last ? steadyChecks + 1 : 0;
                          last = peer->getBounds();
                          return steadyChecks >= 3;
                      },
                      timeoutMs);
}

/** Real typing (XTest key events through xdotool) into whatever has the
    keyboard focus on the server: the text one key at a time, then each
    named key (X key names such as "Return"); the messages the keys caused
    are handled before this returns. */
inline void realTyping (const juce::String& text, const juce::StringArray& keys = {})
{
    // "--" ends xdotool's options, so a text that begins with a minus sign
    // is typed rather than read as one.
    if (text.isNotEmpty())
        xdotoolWhileHandlingMessages ({ "type", "--delay", "80", "--", text });
    for (const auto& key : keys)
        xdotoolWhileHandlingMessages ({ "key", "--delay", "80", key });
    pumpFor (300);
}

//==============================================================================
/** A plain desktop window showing an editor it does not own, as a host's
    window would; its close button does nothing. */
class EditorDesktopWindow : public juce::DocumentWindow
{
public:
    explicit EditorDesktopWindow (juce::Component* editor, juce::Point<int> topLeft = { 20, 20 })
        : juce::DocumentWindow ("QUORVANE", juce::Colours::black, juce::DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (editor, true);
        setTopLeftPosition (topLeft.x, topLeft.y);
        setVisible (true);
    }

    void closeButtonPressed() override {}
};

/** The popup windows (menus, call-outs) showing on the desktop, oldest first:
    every window of this process but the document windows and the tooltip. */
inline std::vector<juce::Component*> popupWindows()
{
    std::vector<juce::Component*> found;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != nullptr && c->isShowing()
                                                && dynamic_cast<juce::DocumentWindow*> (c) == nullptr
                                                && dynamic_cast<juce::TooltipWindow*> (c) == nullptr)
            found.push_back (c);
    return found;
}

/** The newest popup window on the desktop, if any. */
inline juce::Component* newestPopupWindow()
{
    const auto found = popupWindows();
    return found.empty() ? nullptr : found.back();
}
#ifdef QVN_SCREENSHOT_DIR
/** Saves what a component paints, as a PNG named after the case, to the
    program's screenshot folder, so that a person can look at it. */
inline void saveShot (juce::Component& c, const juce::String& name)
{
    const auto dir = juce::File (QVN_SCREENSHOT_DIR);
    dir.createDirectory();
    const auto file = dir.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f), out);
}
#endif

} // namespace qvn::test
