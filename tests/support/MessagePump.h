#pragma once

// Running this process's queued messages on the test's thread (the message
// thread): plug-in builds have no modal loops, so the tests run what widgets
// post (button clicks, text-editor notifications, call-out dismissal, async
// updates) through the platform's one-message dispatcher.

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
// Runs one pending message of this process's message queue.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace qvn::test
{
/** Runs every message that is queued, including those queued while running,
    and returns once the queue is empty (or after 1000 messages, so that a
    widget that keeps posting cannot hold a test). */
inline void pump()
{
    for (int i = 0; i < 1000; ++i)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            break;
}

/** Runs queued messages until `done` holds or the time is up, resting briefly
    while the queue is empty (a thread or a timer may post later). Returns
    whether `done` held. */
inline bool pumpMessagesUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        if (done())
            return true;

        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    }
}

/** Runs queued messages for the given time. */
inline void pumpMessagesFor (int milliseconds)
{
    pumpMessagesUntil ([] { return false; }, milliseconds);
}
} // namespace qvn::test
