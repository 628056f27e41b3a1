/*
 * Socket-backed window bus tests, each in its own temporary folder: an in-process window is
 * created on a LoopThread and reached by title from a second bus object that stands for another
 * program. RecordingHandler records each message and the thread that ran it, and its return value
 * lets a sender check the answer. The tests cover registered message IDs, titles held once, stale
 * IDs after a close, a window sending to itself, hung and killed peer processes, and a peer of
 * another user. In-process windows are created and destroyed inside owner.Run, on the owner's loop
 * thread.
 */
#include "platform/linux/window_bus/SocketWindowBus.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/linux/GlibLoopThread.h"

namespace ovra {
namespace {

using namespace std::chrono_literals;

// Stores messages and handler threads under one mutex and wakes waiters on each arrival, so tests
// can block until a count is reached instead of sleeping.
class RecordingHandler final : public WindowHandler {
public:
    std::int64_t OnMessage(const WindowMessage& message) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
        threads_.push_back(std::this_thread::get_id());
        changed_.notify_all();
        // Answers id + lParam, so a sender can tell this handler's return came back: {kWmClose, 7,
        // 5} answers kWmClose + 5.
        return static_cast<std::int64_t>(message.id) + message.lParam;
    }
    // False if fewer than count messages arrived within limit; the predicate also counts messages
    // that came before the wait began.
    bool WaitFor(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return messages_.size() >= count; });
    }
    // Returns a copy, so callers read it without holding the lock while the handler may still run.
    std::vector<WindowMessage> Messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<std::thread::id> Threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<WindowMessage> messages_;
    std::vector<std::thread::id> threads_;
};

class SocketWindowBusTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X's in place, so the pattern must be a writable array; a fresh
        // folder keeps titles and socket files apart between tests.
        char pattern[] = "/tmp/ovra-wb-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    // Removes the folder together with everything the bus left in it.
    void TearDown() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }

    std::string folder_;
};

constexpr const char* kTitle = "QUELT VIR ARE Zizarizler Service";

TEST_F(SocketWindowBusTest, SentAndPostedMessagesRunOnTheWindowsOwnLoopThread) {
    SocketWindowBus bus(folder_);
    RecordingHandler handler;
    LoopThread owner;
    std::unique_ptr<OwnWindow> window;
    BusResult created = BusResult::Failed;
    // The window belongs to the owner's loop thread; the thread check at the end compares against
    // owner.Id().
    owner.Run([&] { window = bus.CreateWindow(kTitle, handler, created); });
    ASSERT_EQ(created, BusResult::Ok);

    // Another bus object stands for another program.
    SocketWindowBus other(folder_);
    const auto found = other.FindWindow(kTitle);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, window->Id());
    // Only the whole title matches: a prefix of it finds nothing.
    EXPECT_FALSE(other.FindWindow("QUELT VIR ARE Zizarizler"));

    std::int64_t answer = 0;
    // wParam 7 and lParam 5 travel to the handler; its return, kWmClose + 5, comes back through
    // answer.
    EXPECT_EQ(other.SendMessage(*found, {kWmClose, 7, 5}, 2000ms, &answer), BusResult::Ok);
    EXPECT_EQ(answer, static_cast<std::int64_t>(kWmClose) + 5);
    const MessageId registered = other.RegisterMessage("WM_LEDToDefaultByService");
    // A post returns without waiting for the handler, so the test waits for both messages before
    // reading them.
    EXPECT_EQ(other.PostMessage(*found, {registered, 0, 0}), BusResult::Ok);
    ASSERT_TRUE(handler.WaitFor(2, 2000ms));

    const auto messages = handler.Messages();
    EXPECT_EQ(messages[0].id, kWmClose);
    EXPECT_EQ(messages[0].wParam, 7u);
    EXPECT_EQ(messages[1].id, registered);
    // The sent and the posted message both ran on the owner's loop thread, never on the sender's.
    for (auto thread : handler.Threads()) EXPECT_EQ(thread, owner.Id());
    owner.Run([&] { window.reset(); });
}

TEST_F(SocketWindowBusTest, RegisteredIdsAreStableAndInTheRegisteredRange) {
    SocketWindowBus one(folder_), two(folder_);
    // The empty name is included: each name must map to the same ID in two separate bus objects
    // and lie inside the registered range.
    for (const char* name : {"WM_LEDToDefaultByService", "", "x", "another message name"}) {
        const MessageId id = one.RegisterMessage(name);
        EXPECT_EQ(id, two.RegisterMessage(name)) << name;
        EXPECT_GE(id, kFirstRegisteredMessage) << name;
        EXPECT_LE(id, kLastRegisteredMessage) << name;
    }
    EXPECT_NE(one.RegisterMessage("WM_LEDToDefaultByService"), one.RegisterMessage("x"));
}

TEST_F(SocketWindowBusTest, ATitleIsHeldOnceAndAClosedWindowIsNotReachedThroughItsOldIdentity) {
    SocketWindowBus bus(folder_);
    RecordingHandler first, second;
    LoopThread owner;
    std::unique_ptr<OwnWindow> a, b;
    BusResult resultA, resultB;
    owner.Run([&] {
        a = bus.CreateWindow(kTitle, first, resultA);
        // A second window under a title already held on this bus gets TitleTaken and a null
        // pointer.
        b = bus.CreateWindow(kTitle, second, resultB);
    });
    EXPECT_EQ(resultA, BusResult::Ok);
    EXPECT_EQ(resultB, BusResult::TitleTaken);
    EXPECT_EQ(b, nullptr);

    const WindowId old = a->Id();
    owner.Run([&] { a.reset(); });
    // Once the window is gone, its title finds nothing and posts to its old ID are NotFound.
    EXPECT_FALSE(bus.FindWindow(kTitle));
    EXPECT_EQ(bus.PostMessage(old, {kWmClose, 0, 0}), BusResult::NotFound);

    owner.Run([&] { b = bus.CreateWindow(kTitle, second, resultB); });
    ASSERT_EQ(resultB, BusResult::Ok);
    // The new window under the same title gets a new ID, so a message to the old ID is NotFound
    // rather than delivered to the new window; first therefore never saw a message.
    EXPECT_NE(b->Id(), old);
    EXPECT_EQ(bus.SendMessage(old, {kWmClose, 0, 0}, 1000ms), BusResult::NotFound);
    EXPECT_EQ(bus.SendMessage(b->Id(), {kWmClose, 0, 0}, 1000ms), BusResult::Ok);
    EXPECT_TRUE(first.Messages().empty());
    owner.Run([&] { b.reset(); });
}

TEST_F(SocketWindowBusTest, AWindowCannotWaitForItself) {
    SocketWindowBus bus(folder_);
    RecordingHandler handler;
    LoopThread owner;
    std::unique_ptr<OwnWindow> window;
    BusResult created, sent = BusResult::Ok, posted = BusResult::Failed;
    owner.Run([&] {
        window = bus.CreateWindow(kTitle, handler, created);
        // Sending from the owner's own loop thread would wait on a loop that cannot run meanwhile,
        // so it is refused with WrongThread; the post is queued instead.
        sent = bus.SendMessage(window->Id(), {kWmClose, 0, 0}, 1000ms);
        posted = bus.PostMessage(window->Id(), {kWmClose, 0, 0});  // runs when the loop goes on
    });
    EXPECT_EQ(sent, BusResult::WrongThread);
    EXPECT_EQ(posted, BusResult::Ok);
    EXPECT_TRUE(handler.WaitFor(1, 2000ms));
    owner.Run([&] { window.reset(); });
}

// A child process owns the window; it runs its loop only when `serve` is set.
pid_t StartWindowProcess(const std::string& folder, bool serve, int readyPipe) {
    // The parent gets the child's pid back at once; the child builds its own bus and window and
    // reports over readyPipe.
    const pid_t pid = fork();
    if (pid != 0) return pid;
    SocketWindowBus bus(folder);
    RecordingHandler handler;
    BusResult result;
    auto window = bus.CreateWindow(kTitle, handler, result);
    // 'y' tells the parent the child holds the title; 'n' that creation failed.
    const char ready = result == BusResult::Ok ? 'y' : 'n';
    if (write(readyPipe, &ready, 1) != 1) _exit(3);
    // Without serve, no loop runs, so messages to the window go unanswered; pause keeps the
    // process alive until it is killed.
    if (serve) {
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        g_main_loop_run(loop);
    }
    for (;;) pause();
}

TEST_F(SocketWindowBusTest, AHungPeerTimesOutAndADeadOneIsReportedAtOnce) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = StartWindowProcess(folder_, /*serve=*/false, pipeFds[1]);
    char ready = 0;
    ASSERT_EQ(read(pipeFds[0], &ready, 1), 1);
    ASSERT_EQ(ready, 'y');

    SocketWindowBus bus(folder_);
    const auto window = bus.FindWindow(kTitle);
    ASSERT_TRUE(window);
    auto start = std::chrono::steady_clock::now();
    // The peer holds the window but never answers: the send ends with Timeout near its 300 ms
    // bound.
    EXPECT_EQ(bus.SendMessage(*window, {kWmClose, 0, 0}, 300ms), BusResult::Timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

    // The peer dies while we wait for it: the wait ends with PeerGone long
    // before its bound.
    start = std::chrono::steady_clock::now();
    // The send runs on another thread with a 20 s bound, so the peer can be killed while it waits.
    auto pending = std::async(std::launch::async, [&] { return bus.SendMessage(*window, {kWmClose, 0, 0}, 20000ms); });
    std::this_thread::sleep_for(200ms);
    kill(child, SIGKILL);
    // Reaping the child ensures it is gone before the result is checked.
    waitpid(child, nullptr, 0);
    EXPECT_EQ(pending.get(), BusResult::PeerGone);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    // Its title is free again: nothing findable, and a new window may take it.
    EXPECT_FALSE(bus.FindWindow(kTitle));
    EXPECT_EQ(bus.PostMessage(*window, {kWmClose, 0, 0}), BusResult::NotFound);
    RecordingHandler handler;
    LoopThread owner;
    std::unique_ptr<OwnWindow> again;
    BusResult created;
    owner.Run([&] { again = bus.CreateWindow(kTitle, handler, created); });
    EXPECT_EQ(created, BusResult::Ok);
    EXPECT_EQ(bus.SendMessage(again->Id(), {kWmClose, 0, 0}, 2000ms), BusResult::Ok);
    owner.Run([&] { again.reset(); });
    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST_F(SocketWindowBusTest, APeerOfAnotherUserIsRefusedEvenWhenFilePermissionsWouldLetItIn) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    SocketWindowBus bus(folder_);
    RecordingHandler handler;
    LoopThread owner;
    std::unique_ptr<OwnWindow> window;
    BusResult created;
    owner.Run([&] { window = bus.CreateWindow(kTitle, handler, created); });
    ASSERT_EQ(created, BusResult::Ok);
    // A permission mistake elsewhere must not open the window to others.
    ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
    // Makes the socket and lock files writable by everyone, so only the bus's own check of the
    // peer's user is left to refuse.
    for (const char* suffix : {".sock", ".lock"}) {
        std::string command = "chmod 0666 '" + folder_ + "'/*" + suffix;
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    const WindowId id = window->Id();
    const pid_t child = fork();
    if (child == 0) {
        // Exit 10 means the user switch failed, 0 that the send ended with PeerGone, and 20 plus
        // the result code reports any other outcome.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        SocketWindowBus stranger(folder_);
        const BusResult sent = stranger.SendMessage(id, {kWmClose, 0, 0}, 2000ms);
        _exit(sent == BusResult::PeerGone ? 0 : 20 + static_cast<int>(sent));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The stranger's message never reached the handler.
    EXPECT_FALSE(handler.WaitFor(1, 300ms));

    // The owner's own user still gets through.
    EXPECT_EQ(bus.SendMessage(id, {kWmClose, 0, 0}, 2000ms), BusResult::Ok);
    owner.Run([&] { window.reset(); });
}

}  // namespace
}  // namespace ovra
