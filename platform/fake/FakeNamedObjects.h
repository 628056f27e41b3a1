/*
 * Keeps each named object as a State reached through one shared Registry that maps names to weak
 * pointers, while each Event or Mutex handle holds a strong pointer, so a name lives exactly as
 * long as some handle to it. Create and Open calls go through Find, which reuses a live State of
 * the same kind or makes a new one. Handles then change their State under its own mutex and wake
 * waiters through its condition variable. Create, Open, Set, Reset, each event wait, and each
 * successful Lock and Unlock append a Record to the Registry's journal.
 */
#pragma once
// Test double: named events and mutexes inside one process. Same semantics as
// the real adapter (manual/auto reset, recursive thread-owned mutexes,
// abandonment, lifetime while a handle exists) plus a journal of every
// Set/Reset/Wait with the time of the given clock, so tests can check the
// order and spacing of a handshake.
//
// Waits block for real by default (a test thread can play the other
// program). With InstantTimeouts(clock) a wait that would block returns
// Timeout at once and moves the (manual) clock by the timeout instead.
// OnSet(name, action) plays the other program at the very instant it is
// woken: the action runs on the setting thread, inside Set.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/NamedObjects.h"

namespace ovra {

class FakeNamedObjects final : public NamedObjects {
public:
    // Create is journalled whether or not the object already existed; WaitSignaled and WaitTimeout
    // come only from events, Lock and Unlock only from mutexes, and a timed-out Lock or refused
    // Unlock adds nothing.
    enum class Op { Create, Open, Set, Reset, WaitSignaled, WaitTimeout, Lock, Unlock };
    struct Record {
        std::string name;
        Op op;
        Clock::TimePoint at;
    };

    // Without a clock every journal record carries a default-constructed time point, so spacing
    // checks need one.
    explicit FakeNamedObjects(Clock* clock = nullptr) : clock_(clock) {}

    void InstantTimeouts(Clock* clock) {
        // Kept in the shared Registry, so it also affects waits made through handles already
        // handed out; null turns real blocking back on.
        std::lock_guard lock(registry_->mutex);
        registry_->instantTimeoutClock = clock;
    }

    // Runs `action` each time the named event is set, after it is signalled
    // and before Set returns.
    void OnSet(std::string_view name, std::function<void()> action) {
        // One action per name: a later call for the same name replaces the earlier action.
        std::lock_guard lock(registry_->mutex);
        registry_->onSet[std::string(name)] = std::move(action);
    }

    std::unique_ptr<NamedEvent> CreateEvent(std::string_view name, bool manualReset,
                                            bool initiallySet, bool* alreadyExisted) override {
        // The init lambda runs only when Find makes a fresh State, so an existing event keeps its
        // reset mode and signal state whatever the arguments say.
        auto state = Find(name, true, Kind::Event, alreadyExisted, [&](State& fresh) {
            fresh.manualReset = manualReset;
            fresh.signaled = initiallySet;
        });
        // Null when the name belongs to a live mutex; alreadyExisted is then true.
        if (!state) return nullptr;
        Journal(name, Op::Create);
        return std::make_unique<Event>(this, std::move(state), std::string(name));
    }

    std::unique_ptr<NamedEvent> OpenEvent(std::string_view name) override {
        // Open never creates; a missing or expired name gives null and no journal record.
        auto state = Find(name, false, Kind::Event, nullptr);
        if (!state) return nullptr;
        Journal(name, Op::Open);
        return std::make_unique<Event>(this, std::move(state), std::string(name));
    }

    std::unique_ptr<NamedMutex> CreateMutex(std::string_view name, bool initiallyOwned,
                                            bool* alreadyExisted) override {
        // Needed even when the caller passes no pointer, because taking ownership on creation
        // depends on it.
        bool existed = false;
        auto state = Find(name, true, Kind::Mutex, &existed);
        if (alreadyExisted) *alreadyExisted = existed;
        if (!state) return nullptr;
        Journal(name, Op::Create);
        auto mutex = std::make_unique<Mutex>(this, std::move(state), std::string(name));
        // Only the creator of a new mutex takes it at once, adding a Lock record after Create;
        // opening an existing one leaves its owner as it was.
        if (initiallyOwned && !existed) mutex->Lock(kWaitForever);
        return mutex;
    }

    std::unique_ptr<NamedMutex> OpenMutex(std::string_view name) override {
        auto state = Find(name, false, Kind::Mutex, nullptr);
        if (!state) return nullptr;
        Journal(name, Op::Open);
        return std::make_unique<Mutex>(this, std::move(state), std::string(name));
    }

    // Simulates the death of the mutex's owning thread: the next Lock
    // reports Abandoned.
    void AbandonMutex(std::string_view name) {
        auto state = Find(name, false, Kind::Mutex, nullptr);
        if (!state) return;
        std::lock_guard lock(state->mutex);
        // An unowned mutex has nothing to abandon, so the flag is left clear.
        if (state->count == 0) return;
        // Drops ownership entirely, whatever the recursion count, and wakes waiters so the next
        // Lock takes it and reports Abandoned.
        state->count = 0;
        state->owner = {};
        state->abandoned = true;
        state->changed.notify_all();
    }

    bool Exists(std::string_view name) const {
        std::lock_guard lock(registry_->mutex);
        auto it = registry_->objects.find(std::string(name));
        // A name whose handles are all destroyed keeps its map entry but an expired pointer, so it
        // counts as absent.
        return it != registry_->objects.end() && !it->second.expired();
    }

    // Current state of an event without consuming it (false when absent).
    bool IsSet(std::string_view name) const {
        // Takes a strong pointer under the registry mutex, then reads under the State's own mutex,
        // never holding both; unlike Wait, it never clears an auto-reset event.
        std::shared_ptr<State> state;
        {
            std::lock_guard lock(registry_->mutex);
            auto it = registry_->objects.find(std::string(name));
            if (it != registry_->objects.end()) state = it->second.lock();
        }
        if (!state) return false;
        std::lock_guard lock(state->mutex);
        return state->signaled;
    }

    std::vector<Record> JournalRecords() const {
        std::lock_guard lock(registry_->mutex);
        return registry_->journal;
    }
    std::vector<Record> JournalOf(std::string_view name) const {
        // Filters a snapshot copy, so records added meanwhile are not seen.
        std::vector<Record> out;
        for (auto& r : JournalRecords())
            if (r.name == name) out.push_back(r);
        return out;
    }
    void ClearJournal() {
        std::lock_guard lock(registry_->mutex);
        registry_->journal.clear();
    }

private:
    enum class Kind { Event, Mutex };

    // Shared by both kinds: events use manualReset and signaled, mutexes use owner, count
    // (recursion depth, 0 when free) and abandoned; changed is notified whenever a waiter may now
    // proceed.
    struct State {
        Kind kind;
        std::mutex mutex;
        std::condition_variable changed;
        bool manualReset = true;
        bool signaled = false;
        std::thread::id owner;
        int count = 0;
        bool abandoned = false;
    };

    // Locked by its own mutex; onSet and instantTimeoutClock live here so every handle reads the
    // current setting at each call.
    struct Registry {
        mutable std::mutex mutex;
        std::map<std::string, std::weak_ptr<State>> objects;
        std::vector<Record> journal;
        Clock* instantTimeoutClock = nullptr;
        std::map<std::string, std::function<void()>> onSet;
    };

    // The default Init type lets callers that pass no initialiser skip the template argument.
    template <typename Init = void (*)(State&)>
    std::shared_ptr<State> Find(std::string_view name, bool create, Kind kind, bool* existed,
                                Init init = [](State&) {}) {
        std::lock_guard lock(registry_->mutex);
        // operator[] inserts an empty slot for an unknown name; a failed open erases it again so
        // lookups leave no empty entries behind.
        auto& slot = registry_->objects[std::string(name)];
        auto state = slot.lock();
        if (existed) *existed = state != nullptr;
        // A live State of the other kind makes the call fail, with existed already reporting true.
        if (state) return state->kind == kind ? state : nullptr;
        if (!create) {
            registry_->objects.erase(std::string(name));
            return nullptr;
        }
        // A fresh State replaces an expired one in the same slot, so a name reused after all its
        // handles closed starts again from its initial values.
        state = std::make_shared<State>();
        state->kind = kind;
        init(*state);
        slot = state;
        return state;
    }

    void Journal(std::string_view name, Op op) {
        // The clock is read before the registry mutex is taken.
        const auto at = clock_ ? clock_->Now() : Clock::TimePoint{};
        std::lock_guard lock(registry_->mutex);
        registry_->journal.push_back({std::string(name), op, at});
    }

    // Returns a copy so that Set can run the action with no lock held.
    std::function<void()> OnSetAction(const std::string& name) const {
        std::lock_guard lock(registry_->mutex);
        const auto it = registry_->onSet.find(name);
        return it == registry_->onSet.end() ? nullptr : it->second;
    }

    Clock* InstantTimeoutClock() const {
        std::lock_guard lock(registry_->mutex);
        return registry_->instantTimeoutClock;
    }

    class Event final : public NamedEvent {
    public:
        Event(FakeNamedObjects* owner, std::shared_ptr<State> state, std::string name)
            : owner_(owner), state_(std::move(state)), name_(std::move(name)) {}
        // Signals, wakes all waiters, journals, then runs the OnSet action with no lock held, so
        // the action sees the event already set and its own records follow the Set record.
        bool Set() override {
            {
                std::lock_guard lock(state_->mutex);
                state_->signaled = true;
            }
            state_->changed.notify_all();
            owner_->Journal(name_, Op::Set);
            if (const auto action = owner_->OnSetAction(name_)) action();
            return true;
        }
        bool Reset() override {
            {
                std::lock_guard lock(state_->mutex);
                // Waiters are not woken, since none can proceed on a cleared event.
                state_->signaled = false;
            }
            owner_->Journal(name_, Op::Reset);
            return true;
        }
        WaitResult Wait(std::chrono::milliseconds timeout) override {
            // Read before the State mutex is taken, keeping the rule that the registry mutex is
            // never taken while a State mutex is held.
            Clock* instant = owner_->InstantTimeoutClock();
            std::unique_lock lock(state_->mutex);
            auto ready = [&] { return state_->signaled; };
            bool got;
            // A set event is taken at once even in instant mode; a 100 ms wait on an unset event
            // in instant mode returns Timeout immediately and moves the clock by 100 ms.
            if (ready()) {
                got = true;
            } else if (instant && timeout.count() >= 0) {
                got = false;
            } else if (timeout.count() < 0) {
                state_->changed.wait(lock, ready);
                got = true;
            } else {
                got = state_->changed.wait_for(lock, timeout, ready);
            }
            // An auto-reset event is consumed by the one wait that gets it; a manual-reset event
            // stays set for every waiter.
            if (got && !state_->manualReset) state_->signaled = false;
            lock.unlock();
            // Only a timed-out wait in instant mode moves the clock, by exactly its timeout.
            if (!got && instant) instant->SleepFor(timeout);
            owner_->Journal(name_, got ? Op::WaitSignaled : Op::WaitTimeout);
            return got ? WaitResult::Signaled : WaitResult::Timeout;
        }

    private:
        // Every operation calls back through this pointer, so a handle must not be used after its
        // FakeNamedObjects is destroyed.
        FakeNamedObjects* owner_;
        std::shared_ptr<State> state_;
        std::string name_;
    };

    class Mutex final : public NamedMutex {
    public:
        Mutex(FakeNamedObjects* owner, std::shared_ptr<State> state, std::string name)
            : owner_(owner), state_(std::move(state)), name_(std::move(name)) {}
        WaitResult Lock(std::chrono::milliseconds timeout) override {
            const auto self = std::this_thread::get_id();
            std::unique_lock lock(state_->mutex);
            // Free means unowned or already owned by this thread, so the owner re-locks without
            // waiting and count rises: two Locks on one thread need two Unlocks.
            auto free = [&] { return state_->count == 0 || state_->owner == self; };
            bool got;
            // A negative timeout waits without bound; instant mode does not apply to mutexes.
            if (timeout.count() < 0) {
                state_->changed.wait(lock, free);
                got = true;
            } else {
                got = state_->changed.wait_for(lock, timeout, free);
            }
            // A timed-out Lock leaves no journal record.
            if (!got) return WaitResult::Timeout;
            state_->owner = self;
            ++state_->count;
            // The abandoned flag is reported once, to the first Lock after AbandonMutex, and
            // cleared.
            const bool abandoned = std::exchange(state_->abandoned, false);
            lock.unlock();
            owner_->Journal(name_, Op::Lock);
            return abandoned ? WaitResult::Abandoned : WaitResult::Signaled;
        }
        bool Unlock() override {
            {
                std::lock_guard lock(state_->mutex);
                // Only the owning thread may unlock; any other thread, or an unowned mutex, gets
                // false and no record.
                if (state_->count == 0 || state_->owner != std::this_thread::get_id())
                    return false;
                // The owner is cleared only when the last recursive Lock is undone.
                if (--state_->count == 0) state_->owner = {};
            }
            state_->changed.notify_all();
            owner_->Journal(name_, Op::Unlock);
            return true;
        }

    private:
        FakeNamedObjects* owner_;
        std::shared_ptr<State> state_;
        std::string name_;
    };

    Clock* clock_;
    std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
};

}  // namespace ovra
