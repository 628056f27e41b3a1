#pragma once
// Port: the machine going to sleep and waking up, and the end of the user's
// session, as the lighting service needs them.
//
// The handler runs on the main loop of the thread that called Start. OnSuspend
// is the last word before the machine sleeps: the sleep waits (within the
// system's own bound, a few seconds) until it returns, so it must finish its
// work promptly and never wait for a person. OnSessionEnd says the session
// ends (the end is decided, not merely asked about): the program releases what
// it holds and returns true once it has. Should the end be called off
// afterwards, OnSessionEndCancelled follows and the program goes on working.
// A termination signal asks this process itself to end; unless the program
// handles it on its own, it counts as a session end.

namespace ovra {

class PowerEventHandler {
public:
    virtual ~PowerEventHandler() = default;
    virtual void OnSuspend() = 0;
    virtual void OnResume() = 0;
    virtual bool OnSessionEnd() = 0;
    virtual void OnSessionEndCancelled() {}
    virtual void OnTerminationSignal() { OnSessionEnd(); }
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
