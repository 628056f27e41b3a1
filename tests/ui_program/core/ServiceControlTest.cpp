// Closing and starting the lighting service from the window program: bounded
// when the service hangs, no second start while one runs.

#include "ui_program/core/ServiceControl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fake/FakeWindowBus.h"
#include "platform/fake/ManualClock.h"
#include "platform/fake/RecordingDebugLog.h"
#include "settings/HandshakeNames.h"

namespace ovra {
namespace {

using namespace std::chrono_literals;

class RecordingStarter final : public ProcessStarter {
public:
    StartResult Start(std::string_view program, const std::vector<std::string>&, int*) override {
        started.emplace_back(program);
        return result;
    }
    std::vector<std::string> started;
    StartResult result = StartResult::Ok;
};

// A service window that ends (its window goes) when it gets WM_CLOSE.
class ClosingService final : public WindowHandler {
public:
    std::int64_t OnMessage(const WindowMessage& message) override {
        if (message.id == kWmClose) window.reset();
        return 0;
    }
    std::unique_ptr<OwnWindow> window;
};

class ServiceControlTest : public ::testing::Test {
protected:
    FakeWindowBus windows;
    RecordingStarter starter;
    ManualClock clock;
    RecordingDebugLog log;
    ServiceControl control{windows, starter, clock, log};
    ClosingService service;

    void RunService() {
        BusResult result;
        service.window = windows.CreateWindow(kServiceWindowTitle, service, result);
    }
};

TEST_F(ServiceControlTest, StartsTheServiceOnlyWhenNoneRuns) {
    EXPECT_TRUE(control.StartLightingService());
    EXPECT_EQ(starter.started, (std::vector<std::string>{"lumiserv.exe"}));
    RunService();
    EXPECT_TRUE(control.StartLightingService());
    EXPECT_EQ(starter.started.size(), 1u);
    EXPECT_TRUE(log.Contains("LED Service is already running!!!"));

    service.window.reset();
    starter.result = StartResult::NotFound;
    EXPECT_FALSE(control.StartLightingService());
    EXPECT_TRUE(log.Contains("\nThe lighting service program is missing!!\n"));
}

TEST_F(ServiceControlTest, ClosingWaitsForTheServiceToEndButNeverBeyondItsBounds) {
    EXPECT_TRUE(control.CloseRunningService());  // none runs

    RunService();
    EXPECT_TRUE(control.CloseRunningService());
    EXPECT_FALSE(windows.FindWindow(kServiceWindowTitle));

    // A hung service: the start-up goes on after the bounds.
    RunService();
    windows.Hang(kServiceWindowTitle);
    const auto start = clock.Now();
    EXPECT_FALSE(control.CloseRunningService());
    EXPECT_LE(clock.Now() - start, ServiceControl::kCloseBound + ServiceControl::kExitBound + 100ms);
    EXPECT_TRUE(log.Contains("\nThe lighting service did not end in time!!\n"));

    // One that died: nothing to wait for.
    windows.Kill(kServiceWindowTitle);
    EXPECT_TRUE(control.CloseRunningService());
}

}  // namespace
}  // namespace ovra
