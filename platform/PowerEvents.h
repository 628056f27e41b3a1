#pragma once
// Port: the machine going to sleep and waking up, and the end of the user's
// session, as the lighting service needs them.
//
// The handler runs on the main loop of the thread that called Start. OnSuspend
// is the last word before the machine sleeps: the sleep waits (within the
// system's own bound, a few seconds) until it returns, so it must finish its
// work promptly and never wait for a person. OnSessionEnd asks whether the
// program may end now; returning true means it has released what it holds.

namespace ovra {

class PowerEventHandler {
public:
    virtual ~PowerEventHandler() = default;
    virtual void OnSuspend() = 0;
    virtual void OnResume() = 0;
    virtual bool OnSessionEnd() = 0;
};

class PowerEvents {
public:
    virtual ~PowerEvents() = default;

    // Starts delivering events to `handler`. False when the power source
    // cannot be reached; session end is delivered all the same where the
    // adapter can (a termination signal needs no power source).
    virtual bool Start(PowerEventHandler& handler) = 0;
    // No more events after it returns; also run by the destructor.
    virtual void Stop() = 0;
};

}  // namespace ovra
