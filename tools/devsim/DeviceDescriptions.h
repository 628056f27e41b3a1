#pragma once
// What a device shows, in devsim's words ("on effect=static color=FF0000
// mode=1"), read from the device models' registers as the device itself would
// interpret them. The Gen2 headsets describe themselves (sim::Describe).

#include <string>

namespace ovra::sim {
class MicrophoneModel;
class Gen2MidRegisterModel;
class Tv520HeadsetModel;
}  // namespace ovra::sim

namespace ovra::devsim {

// A device without power (unplugged) shows nothing.
std::string DescribeUnplugged();
std::string DescribeMicrophone(const sim::MicrophoneModel& mic);
std::string DescribeGen2Mid(const sim::Gen2MidRegisterModel& registers);
// The first controller speaks for the headset: the programs write both alike.
std::string DescribeTv520(const sim::Tv520HeadsetModel& headset);

}  // namespace ovra::devsim
