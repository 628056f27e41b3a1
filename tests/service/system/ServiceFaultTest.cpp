// Faults around a running lumiserv, with real processes inside devsim: the
// service killed, the window's side killed, a second service, a stranger on
// its window, WM_CLOSE during music. Each scenario prints its timeline.

#include <unistd.h>

#include "tests/service/system/ServiceScenario.h"

namespace ovra::test {
namespace {

using ServiceFaultTest = ServiceScenario;

// A fault while the music plays (headset and microphone), then the user
// applies a static colour with ovractl. Whatever the fault, that apply works,
// the device shows its colour and nothing writes after it. The colours the
// tests apply have no component at 0, which no music colour (a fully
// saturated hue) shows.
struct FaultCase {
    const char* name;
    const char* fault;  // script lines; $P is the running service
    std::vector<std::string> printed;  // lines the script prints
    // Music goes on after this mark (the first or a new service drives it).
    const char* musicAfter = nullptr;
    // No device write from this mark (plus one pass) until the apply.
    const char* quietAfter = nullptr;
    // The time between two marks lies in [min, max] ms.
    const char* from = nullptr;
    const char* to = nullptr;
    long min = 0, max = 0;
    const char* serviceLogHas = nullptr;
    bool needsRoot = false;
};

// Stops the service ($P) between two music passes: the device nodes'
// stand-in serves one transfer at a time, so a service stopped inside a
// transfer would hold ovractl's transfers too, which a kernel never does. A
// pass writes the microphone first, then the headset (some 22 reports, whose
// line may come in two steps): once both have a new line, 30 ms more end the
// pass's writes well before the next pass, 100 ms after this one began.
#define STOP_BETWEEN_PASSES                                                                          \
    "m=$(grep -c '^t=[0-9]* mic ' \"$D/log\"); h=$(grep -c '^t=[0-9]* headset ' \"$D/log\")\n"       \
    "for _ in $(seq 400); do\n"                                                                      \
    "  [ \"$(grep -c '^t=[0-9]* mic ' \"$D/log\")\" -gt \"$m\" ] &&\n"                                \
    "    [ \"$(grep -c '^t=[0-9]* headset ' \"$D/log\")\" -gt \"$h\" ] && break\n"                    \
    "  sleep 0.005\ndone\nsleep 0.03\nkill -STOP $P\n"

const FaultCase kFaults[] = {
    {"SecondServiceStart",
     "\"$B/lumiserv\" 2>\"$D/second.log\"; echo \"second service exit $?\"\nmark second-ended\nsleep 1.2\n",
     {"second service exit 0", "service ended 0"}, "second-ended", nullptr, nullptr, nullptr, 0, 0, nullptr},
    {"WindowSideKilledWhileItWaits",
     // The service cannot answer (stopped), the waiting ovractl is killed,
     // then the service goes on: it answers a request nobody waits for any
     // more, and the next request must not take that stale answer.
     STOP_BETWEEN_PASSES "\"$B/ovractl\" set static 102030 & U=$!\nsleep 0.7\nkill -KILL $U; wait $U\n"
     "echo \"killed ovractl: $?\"\nkill -CONT $P\nmark continued\nsleep 1\n",
     {"killed ovractl: 137", "service ended 0"}, nullptr, "continued", nullptr, nullptr, 0, 0, "SetEvent - m_hLEDFinishedEvent!!!"},
    {"ServiceKilledMidPass",
     // Stopped in the middle of its music, then killed while ovractl waits
     // for it: the wait ends at its bound, nothing is written, and the next
     // service starts over the dead one's window and events.
     STOP_BETWEEN_PASSES "mark asked\n\"$B/ovractl\" set static 102030 2>\"$D/ui.err\" & U=$!\nsleep 0.7\n"
     "kill -KILL $P; wait $P\nwait $U; echo \"waiting ovractl exit $?\"\nmark answered\ncat \"$D/ui.err\"\n"
     "\"$B/lumiserv\" 2>\"$D/service.log\" & P=$!\nsleep 1.5\n",
     {"waiting ovractl exit 1", "did not let go", "service ended 0"}, nullptr, nullptr, "asked", "answered", 3000, 4200,
     "SetEvent - m_hLEDFinishedEvent!!!"},
    {"WmCloseDuringMusic",
     "mark closing\n\"$T/service_peer\" close\nwait $P; echo \"service exit $?\"\nmark closed\nsleep 0.5\n",
     {"closed after", "service exit 0"}, nullptr, "closed", "closing", "closed", 0, 1500, "Disconnect MK470 OK!!"},
    {"StrangerOnTheServiceWindow",
     "\"$T/service_peer\" stranger-close; echo \"stranger exit $?\"\nmark refused\nsleep 1.2\n",
     {"stranger exit 0", "service ended 0"}, "refused", nullptr, nullptr, nullptr, 0, 0, nullptr, true},
};

class ServiceFault : public ServiceFaultTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ServiceFault, TheNextApplyStillWorksAndNothingWritesAfterIt) {
    const FaultCase& c = GetParam();
    if (c.needsRoot && getuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    const std::string script =
        StartMusicService(true) + "sleep 2\nmark fault\n" + c.fault +
        "mark apply\n\"$B/ovractl\" set static 405060; echo \"apply exit $?\"\nmark applied\nsleep 0.5\n"
        "if kill -0 $P 2>/dev/null; then kill -TERM $P; wait $P; echo \"service ended $?\"; fi\n";
    const auto run = Run("--headset gen2 --mic", StoredChoice(3, 4), "300 tone 1000\n", script);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (const auto& line : c.printed) EXPECT_NE(run.output.find(line), std::string::npos) << line;
    EXPECT_EQ(run.output.find("service ended 1"), std::string::npos);

    const long fault = Mark("fault"), apply = Mark("apply"), applied = Mark("applied");
    EXPECT_GE(timeline_.Of("headset", 0, fault).size(), 5u) << "no music before the fault";
    EXPECT_NE(run.output.find("apply exit 0"), std::string::npos);
    EXPECT_LT(applied - apply, 1500);
    const auto headset = timeline_.Of("headset");
    ASSERT_FALSE(headset.empty());
    EXPECT_EQ(headset.back().colour, 0x405060u);
    EXPECT_EQ(headset.back().effect, "static");
    EXPECT_LT(headset.back().t, applied + 100);  // nothing after the apply
    for (const auto& shown : headset) EXPECT_NE(shown.colour, 0x102030u) << "a write that was never allowed";

    // Marks may land up to about 100 ms late (see Run): windows that end at
    // the apply stop short of it.
    if (c.musicAfter) {
        EXPECT_GE(timeline_.Of("headset", Mark(c.musicAfter) + 100, apply - 150).size(), 5u);
    }
    if (c.quietAfter) {
        for (const char* device : {"headset", "mic"})
            EXPECT_TRUE(timeline_.Of(device, Mark(c.quietAfter) + 200, apply - 150).empty()) << device;
    }
    if (c.from) {
        const long took = Mark(c.to) - Mark(c.from);
        EXPECT_GE(took, c.min);
        EXPECT_LE(took, c.max);
    }
    if (c.serviceLogHas) {
        EXPECT_NE(ServiceLog().find(c.serviceLogHas), std::string::npos);
    }
}

std::string CaseName(const ::testing::TestParamInfo<FaultCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Faults, ServiceFault, ::testing::ValuesIn(kFaults), CaseName);

}  // namespace
}  // namespace ovra::test
