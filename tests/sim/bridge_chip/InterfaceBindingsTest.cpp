// Who holds the bridge's interfaces, step by step as usbfs answers programs:
// the sound driver until a program detaches it, a program's claim, and what a
// program that goes away leaves behind.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "sim/bridge_chip/InterfaceBindings.h"

namespace ovra::sim {
namespace {

// Any two distinct ids stand for two programs competing for the same interface.
constexpr InterfaceBindings::Client A = 1, B = 2;  // two programs

// Each value maps to one InterfaceBindings call in Apply. DisconnectClaimExceptUsbfs passes flags
// 0x02 and kUsbfsDriverName, and the scenarios show it takes the interface from the sound driver
// but not from a program's usbfs claim.
enum class Op { Claim, Release, UseForRequest, Disconnect, Connect, DisconnectClaimExceptUsbfs, ClientGone };

// result is the call's return: 0, a negative errno, or 1 from a Connect that rebinds. holderAfter
// is the holder expected right after that call.
struct Step {
    Op op;
    unsigned interfaceNumber;
    InterfaceBindings::Client client;
    int result;
    InterfaceHolder holderAfter;
};

int Apply(InterfaceBindings& bindings, const Step& s) {
    switch (s.op) {
        case Op::Claim: return bindings.Claim(s.interfaceNumber, s.client);
        case Op::Release: return bindings.Release(s.interfaceNumber, s.client);
        case Op::UseForRequest: return bindings.UseForRequest(s.interfaceNumber, s.client);
        case Op::Disconnect: return bindings.Disconnect(s.interfaceNumber);
        case Op::Connect: return bindings.Connect(s.interfaceNumber);
        case Op::DisconnectClaimExceptUsbfs:
            return bindings.DisconnectClaim(s.interfaceNumber, s.client, 0x02, kUsbfsDriverName);
        // ClientGone returns nothing, so Apply reports 0, which its steps expect.
        case Op::ClientGone: bindings.ClientGone(s.client); return 0;
    }
    // Reached only for a value outside Op. -1 matches no expected result.
    return -1;
}

// soundDriver decides whether the sound driver starts bound. detaches and attaches are expected
// totals after every step has run.
struct Scenario {
    const char* name;
    bool soundDriver;
    std::vector<Step> steps;
    std::size_t detaches, attaches;
};

TEST(InterfaceBindingsTest, HoldersChangeAsUsbfsChangesThem) {
    using H = InterfaceHolder;
    const Scenario scenarios[] = {
        {"the sound driver keeps the interface until a program detaches it and binds it again",
         true,
         {{Op::Claim, 0, A, -EBUSY, H::SoundDriver},
          {Op::UseForRequest, 0, A, -EBUSY, H::SoundDriver},
          {Op::Disconnect, 0, A, 0, H::None},
          {Op::Claim, 0, A, 0, H::Program},
          {Op::Claim, 0, B, -EBUSY, H::Program},
          {Op::UseForRequest, 0, B, -EBUSY, H::Program},
          {Op::UseForRequest, 0, A, 0, H::Program},
          {Op::Connect, 0, A, -EBUSY, H::Program},
          {Op::Release, 0, B, -EINVAL, H::Program},
          {Op::Release, 0, A, 0, H::None},
          {Op::Connect, 0, A, 1, H::SoundDriver}},
         1,
         1},
        {"detach-and-claim takes the sound driver's interface but not another program's", true,
         {{Op::DisconnectClaimExceptUsbfs, 0, A, 0, H::Program},
          {Op::DisconnectClaimExceptUsbfs, 0, B, -EBUSY, H::Program}},
         1,
         0},
        {"a program that goes away leaves the interface without a driver", true,
         {{Op::Disconnect, 0, A, 0, H::None},
          {Op::Claim, 0, A, 0, H::Program},
          {Op::ClientGone, 0, A, 0, H::None},
          {Op::Claim, 0, B, 0, H::Program}},
         1,
         0},
        {"without a sound driver the interface is free and a request claims it on the spot", false,
         {{Op::Disconnect, 0, A, -ENODATA, H::None},
          {Op::UseForRequest, 0, A, 0, H::Program},
          {Op::Release, 0, A, 0, H::None},
          {Op::Connect, 0, A, 0, H::None},
          {Op::Claim, 2, A, -ENOENT, H::None}},
         0,
         0},
        {"the sound driver binds only to the audio-control interface", true,
         {{Op::Connect, 1, A, 0, H::None}, {Op::Claim, 1, A, 0, H::Program}},
         0,
         0},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // A fresh object per scenario with two interfaces, 0 and 1, so no state leaks between
        // scenarios.
        InterfaceBindings bindings(2, scenario.soundDriver);
        for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
            const Step& s = scenario.steps[i];
            // The step index in the message tells which step of the scenario failed.
            EXPECT_EQ(Apply(bindings, s), s.result) << "step " << i;
            EXPECT_EQ(bindings.Holder(s.interfaceNumber), s.holderAfter) << "step " << i;
        }
        EXPECT_EQ(bindings.SoundDriverDetaches(), scenario.detaches);
        EXPECT_EQ(bindings.SoundDriverAttaches(), scenario.attaches);
    }
}

TEST(InterfaceBindingsTest, TheHolderIsNamedAsGetDriverNamesIt) {
    InterfaceBindings bindings(2, true);
    std::string name;
    // DriverName returns 0 and the holder's name, or -ENODATA when nothing holds the interface.
    // The name changes from the sound driver's to "usbfs" once a program claims it.
    EXPECT_EQ(bindings.DriverName(0, &name), 0);
    EXPECT_EQ(name, "snd-usb-audio");
    EXPECT_EQ(bindings.DriverName(1, &name), -ENODATA);
    ASSERT_EQ(bindings.Disconnect(0), 0);
    EXPECT_EQ(bindings.DriverName(0, &name), -ENODATA);
    ASSERT_EQ(bindings.Claim(0, A), 0);
    EXPECT_EQ(bindings.DriverName(0, &name), 0);
    EXPECT_EQ(name, "usbfs");
}

}  // namespace
}  // namespace ovra::sim
