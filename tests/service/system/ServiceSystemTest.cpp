// lumiserv as a user runs it: inside devsim, with real processes, real named
// objects and sockets, a real sound server and the device models. Each
// scenario prints its timeline (what the devices showed, when) to the test's
// output.

#include <algorithm>

#include "tests/service/system/ServiceScenario.h"

namespace ovra::test {
namespace {

using ServiceSystemTest = ServiceScenario;

TEST_F(ServiceSystemTest, TwoPitchesShowTwoColoursOnHeadsetAndMicrophoneAPassApart) {
    // 1 kHz lies in the middle band (the hue goes to cyan), 8 kHz in the high
    // band (on round to red).
    const auto run = Run("--headset gen2 --mic", StoredChoice(3, 4), "300 tone 1000\n3300 tone 8000\n",
                         ServiceFor(6.5, true));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (const char* device : {"headset", "mic"}) {
        const auto middle = timeline_.LastBefore(device, 3300);
        const auto high = timeline_.LastBefore(device, 6300);
        ASSERT_TRUE(middle && high) << device;
        EXPECT_NE(Dominant(middle->colour), 0) << device;
        EXPECT_EQ(Dominant(high->colour), 0) << device;
        // While the sound changes, a new colour about every pass.
        const auto changing = timeline_.Of(device, 3300, 4300);
        EXPECT_GE(changing.size(), 6u) << device;
    }
    EXPECT_NE(ServiceLog().find("Service: Headset start success!!\n"), std::string::npos);
}

TEST_F(ServiceSystemTest, AReplugedHeadsetGetsColoursAgainWithinAPassOrTwo) {
    const auto run = Run("--headset gen2", StoredChoice(1, 4), "300 tone 1000\n1500 unplug headset\n2500 plug headset\n"
                                                               "2600 tone 8000\n",
                         ServiceFor(4.5));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto plugged = timeline_.NoteAt("event: plug headset");
    ASSERT_TRUE(plugged);
    const auto after = timeline_.Of("headset", *plugged + 1);
    ASSERT_FALSE(after.empty());
    EXPECT_LT(after.front().t - *plugged, 700);
}

TEST_F(ServiceSystemTest, NothingIsWrittenWhileTheMachineSleepsAndTheMusicComesBackAtResume) {
    // The sleep comes well after the service's start, however long the sound
    // server took to start; a normal resume delivers two resume events.
    const auto run = Run("--headset gen2 --mic", StoredChoice(3, 4),
                         "300 tone 1000\n2800 tone 8000\n3300 suspend\n4500 resume\n4600 resume\n",
                         ServiceFor(6.5, true));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto asleep = timeline_.NoteAt("sleeping");
    const auto resumed = timeline_.NoteAt("event: resume");
    ASSERT_TRUE(asleep && resumed) << timeline_.text;
    for (const char* device : {"headset", "mic"}) {
        // The device keeps the last music colour through the sleep.
        EXPECT_TRUE(timeline_.Of(device, *asleep + 30, *resumed).empty()) << device;
        const auto after = timeline_.Of(device, *resumed);
        ASSERT_FALSE(after.empty()) << device;
        EXPECT_LT(after.front().t - *resumed, 150) << device;
        // After the second resume the colours go on changing pass by pass.
        EXPECT_GE(timeline_.Of(device, *resumed + 200, *resumed + 1200).size(), 5u) << device;
    }
}

TEST_F(ServiceSystemTest, AStaticChoiceFromOvractlStopsTheMusicAndTheServiceWritesNoMore) {
    const auto run = Run("--headset gen2", StoredChoice(1, 4), "300 tone 1000\n",
                         "\"$B/ovractl\" set music 000000 >/dev/null 2>&1\n"
                         "\"$B/lumiserv\" 2>\"$D/service.log\" & P=$!\nsleep 2.5\n"
                         "\"$B/ovractl\" set static 30A050 || echo 'ovractl failed'\n"
                         "sleep 1.5\nkill -TERM $P; wait $P\n");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("ovractl failed"), std::string::npos) << run.output;
    const auto lines = timeline_.Of("headset");
    std::size_t green = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i)
        // No music colour (a fully saturated hue) has all three components.
        if (lines[i].colour == 0x30A050 && lines[i].effect == "static") green = std::min(green, i);
    ASSERT_LT(green, lines.size()) << timeline_.text;
    EXPECT_GE(green, 3u);  // music came first
    EXPECT_EQ(green, lines.size() - 1);  // and nothing after the choice
    EXPECT_NE(ServiceLog().find("SetEvent - m_hLEDFinishedEvent!!!\n"), std::string::npos);
}

TEST_F(ServiceSystemTest, WithoutAPlaybackDeviceTheDefaultIsStoredAndTheServiceEnds) {
    const auto run = Run("--headset gen2", StoredChoice(1, 4), "0 no-output\n",
                         "sleep 0.5\n\"$B/lumiserv\" 2>\"$D/service.log\"; echo \"service ended with $?\"\n"
                         "\"$B/ovra-reg\" get 'HKLM\\Software\\Quelt\\OVRA(ZIRUZAVUVU)\\KYX_Headset' "
                         "'LED Service Behavior'\n"
                         "\"$B/ovra-reg\" get 'HKLM\\Software\\Quelt\\OVRA(ZIRUZAVUVU)\\KYX_Headset' 'LED Red'\n");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("service ended with 0\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("REG_DWORD 1\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("REG_DWORD 229\n"), std::string::npos) << run.output;
    const auto last = timeline_.LastBefore("headset", 1L << 40);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->colour, 0xE51A00u);
    EXPECT_NE(ServiceLog().find("The system has no playback devices."), std::string::npos);
}

TEST_F(ServiceSystemTest, ASoundServerThatStopsAndComesBackIsNotAMissingPlaybackDevice) {
    // 8 kHz ends on red; 1 kHz after the return drifts to green and cyan, which
    // neither the fading of the silence nor a default lighting shows.
    const auto run = Run("--headset gen2", StoredChoice(1, 4),
                         "300 tone 8000\n2800 audio-server stop\n3800 audio-server start\n3900 tone 1000\n",
                         ServiceFor(8.5) + "echo \"service ended $?\"\n"
                         "\"$B/ovra-reg\" get 'HKLM\\Software\\Quelt\\OVRA(ZIRUZAVUVU)\\KYX_Headset' "
                         "'LED Service Behavior'\n");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("service ended 0"), std::string::npos);
    EXPECT_NE(run.output.find("REG_DWORD 4\n"), std::string::npos) << "the music choice was replaced";
    EXPECT_EQ(ServiceLog().find("The system has no playback devices."), std::string::npos);
    const auto back = timeline_.NoteAt("event: audio-server start");
    ASSERT_TRUE(back);
    const auto red = timeline_.LastBefore("headset", *back);
    ASSERT_TRUE(red);
    EXPECT_EQ(Dominant(red->colour), 0);
    bool followsAgain = false;
    for (const auto& shown : timeline_.Of("headset", *back)) followsAgain = followsAgain || Dominant(shown.colour) != 0;
    EXPECT_TRUE(followsAgain) << "the music did not follow the sound after the server came back";
}

class BridgeMusic : public ServiceSystemTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BridgeMusic, TheBridgeHeadsetAndTheMicrophoneFollowTheSound) {
    const std::string family = GetParam();
    const unsigned sync = (family == "gen2mid" ? 4 : 8) | 2;
    // The bridge library installs and starts its proxy first: the music
    // starts a little later than on the HID headsets.
    const auto run = Run("--headset " + family + " --mic", StoredChoice(sync, 4), "300 tone 1000\n4000 tone 8000\n",
                         ServiceFor(6.5, true));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (const char* device : {"headset", "mic"}) {
        EXPECT_GE(timeline_.Of(device, 4000, 5000).size(), 5u) << device;
        const auto low = timeline_.LastBefore(device, 4000);
        const auto middle = timeline_.LastBefore(device, 6300);
        ASSERT_TRUE(low && middle) << device;
        EXPECT_TRUE(middle->on && middle->colour != 0) << device;
        EXPECT_NE(low->colour, middle->colour) << device;
    }
}

INSTANTIATE_TEST_SUITE_P(Families, BridgeMusic, ::testing::Values("gen2mid", "tv520"));

struct BridgeFamily {
    const char* name;
    unsigned sync;
    const char* connectedLine;  // what the service logs once it drives the headset
};

class BridgeReplug : public ServiceSystemTest, public ::testing::WithParamInterface<BridgeFamily> {};

TEST_P(BridgeReplug, AReplugedBridgeHeadsetGetsColoursAgainAtItsNewNode) {
    const BridgeFamily family = GetParam();
    // The sound changes all the time. The script unplugs the headset (SIGUSR1
    // to devsim) once the service drives it, however long its start took, and
    // plugs it in again a second later.
    const auto run = Run(std::string("--headset ") + family.name, StoredChoice(family.sync, 4),
                         "300 tone 1000\n1500 tone 8000\n3000 tone 1000\n4500 tone 8000\n6000 tone 1000\n"
                         "7500 tone 8000\n9000 tone 1000\n",
                         StartMusicService() + "for i in $(seq 150); do grep -q '" + family.connectedLine +
                             "' \"$D/service.log\" && break; sleep 0.1; done\n"
                             "sleep 1.5; kill -USR1 $PPID; sleep 1; kill -USR1 $PPID; sleep 2.5\n"
                             "kill -TERM $P; wait $P\n");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto unplugged = timeline_.NoteAt("headset unplugged");
    const auto plugged = timeline_.NoteAt("headset plugged in at /dev/bus/usb/001/003");
    ASSERT_TRUE(unplugged && plugged) << timeline_.text;
    const auto before = timeline_.LastBefore("headset", *unplugged);
    ASSERT_TRUE(before && before->on && before->colour != 0) << "no music before the unplug";
    // Unplugged it shows nothing until it is back (at most one music colour
    // may race the unplug).
    const auto gone = timeline_.Of("headset", *unplugged - 20, *plugged);
    ASSERT_FALSE(gone.empty());
    EXPECT_FALSE(gone.back().on);
    EXPECT_LE(gone.size(), 2u);
    // Powered up afresh at a new node, it follows the sound again within a
    // few passes (the library waits 200 ms for a device to wake).
    const auto after = timeline_.Of("headset", *plugged);
    const auto colour = std::find_if(after.begin(), after.end(), [](const Shown& s) { return s.on && s.colour != 0; });
    ASSERT_NE(colour, after.end()) << "no colours after the re-plug";
    std::cout << "first colour " << colour->t - *plugged << " ms after the re-plug\n";
    EXPECT_LT(colour->t - *plugged, 1000);
    EXPECT_GE(timeline_.Of("headset", colour->t, colour->t + 1000).size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Families, BridgeReplug,
                         ::testing::Values(BridgeFamily{"gen2mid", 4, "Headset_BLE open success"},
                                           BridgeFamily{"tv520", 8, "ENE Connect ok"}),
                         [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace ovra::test
