// ovractl --device mic against the microphone model over umockdev hidraw,
// through our ITECCTdll.so.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "platform/fake/ManualClock.h"
#include "platform/fake/RecordingDebugLog.h"
#include "platform/linux/module/DlModuleLoader.h"
#include "sim/mic/MicrophoneModel.h"
#include "sim/umockdev/UmockdevHidHost.h"
#include "device_access/BoundDeviceConnections.h"
#include "device_access/HidControl.h"
#include "sim/hid/InProcessHidHost.h"
#include "tools/ovractl/Ovractl.h"

namespace ovra {
namespace {

// The program folder comes from OVRA_BIN_DIR, or from the bin folder next to the test program's
// folder when the variable is unset.
std::string BinFolder() {
    const char* folder = std::getenv("OVRA_BIN_DIR");
    return folder != nullptr ? folder : DlModuleLoader::ProgramFolder() + "/../bin";
}

struct Result {
    int code;
    std::string out, err;
};

// ovractl's device connections over our microphone library, with no HID
// headset attached.
struct OvractlDevices {
    // The HID host has no devices, so only the microphone library can answer. The members are
    // declared with hid and clock ahead of devices, which must be built after them.
    OvractlDevices(ModuleLoader& loader, DebugLog& log) : hid(hidHost, log), devices({hid, clock, log, &loader}) {}
    sim::InProcessHidHost hidHost;
    HidControl hid;
    ManualClock clock;
    BoundDeviceConnections devices;
};

Result RunOvractl(OvractlDevices& program, DebugLog& log, std::vector<std::string> args) {
    std::ostringstream out, err;
    const int code = ovractl::Run(args, program.devices, log, out, err);
    return {code, out.str(), err.str()};
}

// The umockdev environment must be active. Before the model is added, list exits 3. Once it is
// added, the listing names the library file. After off, get drops the effect but keeps the colour
// and frame. A microphone that gives no answer makes get exit 1.
TEST(MicFamilyCommand, SetsAndReadsTheMicrophone) {
    ASSERT_TRUE(sim::UmockdevHidHost::InMockEnvironment());
    sim::UmockdevHidHost host;
    auto model = std::make_shared<sim::MicrophoneModel>();
    DlModuleLoader loader(BinFolder());
    RecordingDebugLog log;
    {
        // The scope ends these connections before the device appears, so the later ones start
        // afresh.
        OvractlDevices none(loader, log);
        EXPECT_EQ(RunOvractl(none, log, {"--device", "mic", "list"}).code, 3);
    }
    host.AddDevice(model);
    OvractlDevices program(loader, log);
    const auto list = RunOvractl(program, log, {"--device", "mic", "list"});
    EXPECT_EQ(list.out, "MK470 0b05:1842 ITECCTdll.so\n");

    EXPECT_EQ(RunOvractl(program, log, {"--device", "mic", "set", "strobing", "00FF00"}).code, 0);
    EXPECT_EQ(RunOvractl(program, log, {"--device", "mic", "frame", "9"}).code, 0);
    EXPECT_EQ(RunOvractl(program, log, {"--device", "mic", "get"}).out,
              "effect=colorcycle color=00FF00 mode=3 frame=9\n");
    EXPECT_EQ(RunOvractl(program, log, {"--device", "mic", "off"}).code, 0);
    EXPECT_EQ(RunOvractl(program, log, {"--device", "mic", "get"}).out, "color=00FF00 mode=4 frame=9\n");

    model->SetFault(sim::MicFault::NoAnswer);
    EXPECT_EQ(RunOvractl(program, log, {"--device", "mic", "get"}).code, 1);
}

}  // namespace
}  // namespace ovra
