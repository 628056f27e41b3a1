// ovractl's command line over the program's device connections: the headset
// model through the HID connection, the microphone model through the
// microphone library's exports in-process.

#include <gtest/gtest.h>

#include <sstream>

#include "platform/fake/ManualClock.h"
#include "platform/fake/RecordingDebugLog.h"
#include "sim/hid/Gen2HeadsetModel.h"
#include "sim/hid/InProcessHidHost.h"
#include "device_access/BoundDeviceConnections.h"
#include "device_access/HidControl.h"
#include "sim/mic/MicrophoneModel.h"
#include "tests/support/device_access/InProcessMicLibrary.h"
#include "tools/ovractl/Ovractl.h"

namespace ovra::ovractl {
namespace {

struct Outcome {
    int code;
    std::string out;
    std::string err;
};

class OvractlTest : public ::testing::Test {
protected:
    // Each model shares the fake clock. The listing shows names sim-hidraw0, sim-hidraw1 and so on
    // in the order models are added.
    std::shared_ptr<sim::Gen2HeadsetModel> AddHeadset(sim::Gen2HeadsetConfig config) {
        auto model = std::make_shared<sim::Gen2HeadsetModel>(std::move(config), clock);
        host.Add(model);
        return model;
    }
    Outcome Call(std::vector<std::string> args) {
        std::ostringstream out, err;
        const int code = ovractl::Run(args, devices, log, out, err);
        return {code, out.str(), err.str()};
    }

    ManualClock clock;
    sim::InProcessHidHost host{&clock};
    RecordingDebugLog log;
    sim::MicrophoneModel mic;
    testing::InProcessMicLibrary micLibrary{mic};
    HidControl hid{host, log};
    // Headsets are reached through the in-process HID host, and the microphone through the
    // in-process library's loader.
    BoundDeviceConnections devices{DeviceConnectionParts{hid, clock, log, &micLibrary.loader}};
};

// Every malformed command must exit with the usage code, print usage on standard error and nothing
// on standard output. No report may reach the headset. A frame must be a decimal number from 0 to
// 255, and a colour exactly six hex digits.
TEST_F(OvractlTest, UsageErrorsExitTwoWithUsageOnStderr) {
    auto model = AddHeadset(sim::Gen2Config());
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"blink"},
        {"set", "static"},
        {"set", "sparkle", "FF0000"},
        {"set", "static", "FF00"},
        {"set", "static", "GG0000"},
        {"set", "static", "FF00001"},
        {"frame", "256"},
        {"frame", "-1"},
        {"frame", "0x10"},
        {"frame"},
        {"off", "now"},
        {"--device", "keyboard", "off"},
        {"--device"},
        {"--colour", "off"},
    };
    for (const auto& args : bad) {
        const Outcome o = Call(args);
        EXPECT_EQ(o.code, kExitUsage) << ::testing::PrintToString(args);
        EXPECT_NE(o.err.find("usage: ovractl"), std::string::npos);
        EXPECT_EQ(o.out, "");
    }
    EXPECT_TRUE(model->OutputReports().empty()) << "nothing reaches a device on a usage error";
}

// The headset with ids 1234:5678 is added second but not listed, so the third one appears as
// sim-hidraw2. The microphone is listed because its library is attached. The --device option also
// works after the command.
TEST_F(OvractlTest, ListsEverySupportedDevice) {
    AddHeadset(sim::Gen2SecondIdConfig());
    host.Add(std::make_shared<sim::Gen2HeadsetModel>(sim::Gen2HeadsetConfigFor(0x1234, 0x5678), clock));
    AddHeadset(sim::Gen2EntryConfig());
    EXPECT_EQ(Call({"list"}).out,
              "Gen2 0d8c:01ac sim-hidraw0\nGen2Entry 0b05:1859 sim-hidraw2\nMK470 0b05:1842 ITECCTdll.dll\n");
    EXPECT_EQ(Call({"list", "--device", "mic"}).out, "MK470 0b05:1842 ITECCTdll.dll\n");
}

// The colour is given in lower case and read back in upper case. The --device=headset form is
// accepted. All handles must be closed after the calls.
TEST_F(OvractlTest, SetsAndReadsBackTheHeadset) {
    auto config = sim::Gen2Config();
    config.framePeriod = std::chrono::seconds(10);  // the frame stays put during the calls
    auto model = AddHeadset(config);
    EXPECT_EQ(Call({"set", "breathing", "e61a00"}).code, kExitDone);
    EXPECT_EQ(model->Shows(), (sim::HeadsetShows{true, "breathing", 2, 0xE6, 0x1A, 0x00}));
    EXPECT_EQ(Call({"frame", "7"}).code, kExitDone);
    EXPECT_EQ(Call({"get"}).out, "effect=breathing color=E61A00 mode=2 frame=7\n");
    EXPECT_EQ(Call({"--device=headset", "off"}).code, kExitDone);
    EXPECT_FALSE(model->Shows().on);
    EXPECT_TRUE(mic.Requests().empty()) << "the headset is the default";
    EXPECT_EQ(host.OpenHandles(), 0u) << "every call closes what it opened";
}

// With no headset added, every command goes to the microphone. Rainbow sets mode 6.
TEST_F(OvractlTest, FallsBackToTheMicrophone) {
    EXPECT_EQ(Call({"set", "rainbow", "010203"}).code, kExitDone);
    EXPECT_EQ(Call({"frame", "255"}).code, kExitDone);
    EXPECT_EQ(mic.Register(sim::MicrophoneModel::kMode), 6);
    // The microphone reports rainbow's code, but names no effect with it.
    EXPECT_EQ(Call({"get"}).out, "color=010203 mode=6 frame=255\n");
    EXPECT_EQ(Call({"set", "breathing", "0A0B0C"}).code, kExitDone);
    EXPECT_EQ(Call({"get"}).out, "effect=breathing color=0A0B0C mode=2 frame=255\n");
}

// With the microphone unplugged and no headset, each command exits 3 and says nothing is
// supported. Naming the headset still exits 3 when only the microphone is present. A rejected
// output report gives 1 and names the device as list shows it. A stale answer gives 1 with nothing
// printed, and so does denied access.
TEST_F(OvractlTest, MissingDeviceExitsThreeAndFailedTransferOne) {
    micLibrary.Unplug();
    for (const auto& args : std::vector<std::vector<std::string>>{{"list"}, {"off"}, {"get"}}) {
        const Outcome o = Call(args);
        EXPECT_EQ(o.code, kExitNoDevice);
        EXPECT_NE(o.err.find("no supported"), std::string::npos);
    }
    micLibrary.Plug(mic);
    EXPECT_EQ(Call({"--device", "headset", "off"}).code, kExitNoDevice);

    auto model = AddHeadset(sim::Gen2Config());
    model->InjectOutputFault(sim::ModelAction::Reject, 1);
    Outcome o = Call({"set", "static", "FF0000"});
    EXPECT_EQ(o.code, kExitDeviceFailure);
    EXPECT_NE(o.err.find("Gen2 0b05:1855 sim-hidraw0"), std::string::npos);
    model->InjectInputFault(sim::InputFault::StaleAnswer);
    o = Call({"get"});
    EXPECT_EQ(o.code, kExitDeviceFailure);
    EXPECT_EQ(o.out, "");
    host.DenyAccess("sim-hidraw0");
    EXPECT_EQ(Call({"off"}).code, kExitDeviceFailure);
}

}  // namespace
}  // namespace ovra::ovractl
