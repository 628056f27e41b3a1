#pragma once
// Test double: titled windows inside one process. Messages run the handler at
// once on the sender's thread (there is no main loop to wait for); every
// delivered message is journalled with its target title, so a test can check
// who told whom what. A test can make a window hang (its sends time out at
// once) or vanish (its process "dies": sends report PeerGone).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/WindowBus.h"

namespace ovra {

class FakeWindowBus final : public WindowBus {
public:
    struct Delivery {
        std::string title;
        WindowMessage message;
        bool posted = false;
    };

    std::unique_ptr<OwnWindow> CreateWindow(std::string_view title, WindowHandler& handler,
                                            BusResult& result) override {
        std::lock_guard lock(state_->mutex);
        auto& slot = state_->windows[std::string(title)];
        if (slot.handler) {
            result = BusResult::TitleTaken;
            return nullptr;
        }
        slot = Slot{&handler, ++state_->nextInstance, false, false};
        result = BusResult::Ok;
        return std::make_unique<Window>(state_, WindowId{std::string(title), slot.instance});
    }

    std::optional<WindowId> FindWindow(std::string_view title) override {
        std::lock_guard lock(state_->mutex);
        auto it = state_->windows.find(std::string(title));
        if (it == state_->windows.end() || !it->second.handler || it->second.dead) return std::nullopt;
        return WindowId{it->first, it->second.instance};
    }

    BusResult SendMessage(const WindowId& window, const WindowMessage& message, std::chrono::milliseconds,
                          std::int64_t* handlerResult = nullptr) override {
        return Deliver(window, message, false, handlerResult);
    }

    BusResult PostMessage(const WindowId& window, const WindowMessage& message) override {
        return Deliver(window, message, true, nullptr);
    }

    MessageId RegisterMessage(std::string_view name) override { return RegisteredMessageId(name); }

    // The window stops handling messages: sends time out, posts are lost.
    void Hang(std::string_view title) { Mark(title, [](Slot& s) { s.hung = true; }); }
    // The window's process died: not findable, sends report PeerGone.
    void Kill(std::string_view title) { Mark(title, [](Slot& s) { s.dead = true; }); }

    std::vector<Delivery> Deliveries() const {
        std::lock_guard lock(state_->mutex);
        return state_->deliveries;
    }

private:
    struct Slot {
        WindowHandler* handler = nullptr;
        std::uint64_t instance = 0;
        bool hung = false;
        bool dead = false;
    };
    struct State {
        mutable std::mutex mutex;
        std::map<std::string, Slot> windows;
        std::vector<Delivery> deliveries;
        std::uint64_t nextInstance = 0;
    };

    class Window final : public OwnWindow {
    public:
        Window(std::shared_ptr<State> state, WindowId id) : state_(std::move(state)), id_(std::move(id)) {}
        ~Window() override {
            std::lock_guard lock(state_->mutex);
            auto it = state_->windows.find(id_.title);
            if (it != state_->windows.end() && it->second.instance == id_.instance) state_->windows.erase(it);
        }
        const WindowId& Id() const override { return id_; }

    private:
        std::shared_ptr<State> state_;
        WindowId id_;
    };

    template <typename Change>
    void Mark(std::string_view title, Change change) {
        std::lock_guard lock(state_->mutex);
        auto it = state_->windows.find(std::string(title));
        if (it != state_->windows.end()) change(it->second);
    }

    BusResult Deliver(const WindowId& window, const WindowMessage& message, bool posted, std::int64_t* result) {
        WindowHandler* handler = nullptr;
        {
            std::lock_guard lock(state_->mutex);
            auto it = state_->windows.find(window.title);
            if (it == state_->windows.end() || it->second.instance != window.instance) return BusResult::NotFound;
            if (it->second.dead) return posted ? BusResult::NotFound : BusResult::PeerGone;
            if (it->second.hung) return posted ? BusResult::Ok : BusResult::Timeout;
            handler = it->second.handler;
            state_->deliveries.push_back({window.title, message, posted});
        }
        const std::int64_t answer = handler->OnMessage(message);
        if (result) *result = answer;
        return BusResult::Ok;
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace ovra
