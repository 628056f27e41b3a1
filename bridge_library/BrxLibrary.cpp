/*
 * Implements the library object behind the exports: initialisation with a bounded retry before
 * later opens, opening at most one device at a time, and register access over that device.
 * Initialize records the open mode and the retry budget; Open and OpenPid first run PrepareOpen,
 * then list devices through the locator and pass each candidate to OpenQualified, which keeps it
 * only if it qualifies. The kept device_ serves every later register call until Close. Register
 * calls reach the device through CommandChannel, which prefers the vendor-request channel over the
 * extension unit, and the super-register calls prepare the I2C bus before each transfer.
 */
#include "bridge_library/BrxLibrary.h"

#include <algorithm>
#include <array>

#include "bridge_library/DescriptorParser.h"
#include "bridge_library/DspRegisterWindow.h"
#include "bridge_library/SuperRegisterPacket.h"

namespace ovra::brx {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kI2cMode = 0xFFAE;
constexpr std::uint32_t kI2cState = 0xFFAF;
constexpr std::uint32_t kI2cReady = 0xFE00;

// The byte is preset to `state` and returned as ReadMem leaves it; ReadMem's own result is not
// checked. PrepareI2CBus chains its reads this way, passing the previous byte as the preset.
std::uint8_t ReadByte(VendorCmdCommon& channel, std::uint32_t address, std::uint8_t state) {
    std::array<std::uint8_t, 1> byte{state};
    channel.ReadMem(address, byte, nullptr, nullptr);
    return byte[0];
}

void WriteByte(VendorCmdCommon& channel, std::uint32_t address, std::uint8_t value) {
    const std::array<std::uint8_t, 1> byte{value};
    channel.WriteMem(address, byte, nullptr, nullptr);
}

}  // namespace

// locator_ is given log_, which the member order constructs before it.
BrxLibrary::BrxLibrary(const BrxPorts& ports)
    : ports_(ports), log_(ports.log), locator_(ports.tree, ports.requests, ports.clock, log_) {}

// The open device is released before the named mutex.
BrxLibrary::~BrxLibrary() {
    device_.reset();
    lock_.reset();
}

// `reserved` is ignored. Each call resets the retry budget. When this attempt fails it returns 0,
// but initialiseAsked_ stays set, so later opens still retry.
int BrxLibrary::Initialize(int /*reserved*/, int openMode) {
    openMode_ = openMode;
    initialiseAsked_ = true;
    initialiseRetriesLeft_ = kInitialiseRetries;
    return TryInitialise() ? 1 : 0;
}

bool BrxLibrary::TryInitialise() {
    if (!ports_.proxy.Initialize()) return false;
    // The mutex is created only once and kept across retries until UnInitialize.
    if (!lock_) lock_ = ports_.named.CreateMutex(kOperateLockName, false, nullptr);
    initialised_ = true;
    return true;
}

void BrxLibrary::PrepareOpen() {
    // Once initialised, each open only reestablishes the proxy channel.
    if (initialised_) {
        ports_.proxy.Reestablish();
        return;
    }
    // With kInitialiseRetries at 3, three opens after a failed Initialize each try once more,
    // logging 2, 1 and 0 tries left; a fourth open tries nothing.
    if (!initialiseAsked_ || initialiseRetriesLeft_ == 0) return;
    --initialiseRetriesLeft_;
    log_.Line("BrxLib_Initialize had failed, trying again before this open (%d more tries)\n",
              initialiseRetriesLeft_);
    TryInitialise();
}

// An open device_ is left open here; only Close releases it.
int BrxLibrary::UnInitialize() {
    initialiseAsked_ = false;
    initialised_ = false;
    lock_.reset();
    ports_.proxy.Release();
    return 1;
}

bool BrxLibrary::Qualifies(BridgeDevice& device) {
    ExtUnitChannel* unit = device.ExtUnit();
    // A nonzero openMode from Initialize makes every device fail to qualify, so no open succeeds.
    if (openMode_ != 0 || unit == nullptr) return false;
    // A bridge that answers vendor requests carried its signature in the
    // status block the open step read. Asking again through the extension
    // unit would need the audio-control interface, which the sound driver
    // holds while the headset is the user's sound card: only a bridge without
    // the vendor channel is asked that way.
    if (!device.Info().hasVendorRequest) return unit->DevQualify();
    if (HasBridgeSignature(device.Info().deviceStatus)) return true;
    log_.Line("Not veltrix device");
    return false;
}

std::unique_ptr<BridgeDevice> BrxLibrary::OpenQualified(std::uint32_t instance,
                                                        std::optional<unsigned> productId) {
    std::uint32_t error = 0;
    auto device = BridgeDevice::Open(instance, locator_, ports_.requests, ports_.named, log_, &error);
    if (!device) return nullptr;
    // A device of another product is let go before it is qualified: it would
    // be closed either way, and qualifying it may cost its sound card.
    if (productId && device->Info().IdProduct() != *productId) return nullptr;
    if (!Qualifies(*device)) return nullptr;
    return device;
}

std::uint32_t BrxLibrary::Open(unsigned index) {
    // While a device is open the index is ignored and the earlier result is returned.
    if (device_) return lastOpenResult_;
    PrepareOpen();
    const std::vector<CamListEntry> list = locator_.ListDevices();
    // An out-of-range index returns 0 and leaves lastOpenResult_ as it was.
    if (index >= list.size()) return 0;
    std::uint32_t result = 0;
    if (auto device = OpenQualified(list[index].instance, std::nullopt)) {
        device_ = std::move(device);
        result = list[index].instance;
    }
    // A failed open stores 0, so a later call sees 0 until a device opens.
    lastOpenResult_ = result;
    return result;
}

std::uint32_t BrxLibrary::OpenPid(unsigned productId) {
    if (device_) return lastOpenResult_;
    PrepareOpen();
    const std::vector<CamListEntry> list = locator_.ListDevices();
    // An empty list returns 0 without touching lastOpenResult_.
    if (list.empty()) return 0;
    std::uint32_t result = 0;
    // Entries are tried in list order and the first one that qualifies is kept. Rejected
    // candidates are released as `device` leaves scope.
    for (const CamListEntry& entry : list) {
        auto device = OpenQualified(entry.instance, productId);
        if (!device) continue;
        device_ = std::move(device);
        result = entry.instance;
        break;
    }
    lastOpenResult_ = result;
    return result;
}

int BrxLibrary::Close() {
    device_.reset();
    return 1;
}

VendorCmdCommon* BrxLibrary::CommandChannel() {
    // A device whose info can't be ensured yields no channel. The extension unit is the fallback
    // and may itself be null.
    if (!device_ || !device_->EnsureInfo()) return nullptr;
    if (VendorRequestChannel* vendor = device_->VendorChannel()) return vendor;
    return device_->ExtUnit();
}

// Only bus modes 0 and 1 touch the bus; any other value returns before any access.
void BrxLibrary::PrepareI2CBus(VendorCmdCommon& channel, int busMode) {
    std::uint8_t mode;
    if (busMode == 0) mode = 0x12;
    else if (busMode == 1) mode = 0x1E;
    else return;  // the callers' bus mode 2: the bridge keeps its bus as it is

    std::uint8_t state = ReadByte(channel, kI2cState, 0xFF);
    WriteByte(channel, kI2cMode, mode);
    // When the state byte isn't 0x0F, it is written 0x01 then 0x0F, with 20 ms waits.
    if (state != 0x0F) {
        WriteByte(channel, kI2cState, 0x01);
        ports_.clock.SleepFor(20ms);
        WriteByte(channel, kI2cState, 0x0F);
        ports_.clock.SleepFor(20ms);
    }
    state = ReadByte(channel, kI2cMode, state);
    state = ReadByte(channel, kI2cState, state);
    state = ReadByte(channel, kI2cReady, state);
    // The setup table, the 0xFE83 write and the ready write run only when the ready byte doesn't
    // read 0x01; a 500 ms wait follows.
    if (state != 0x01) {
        static constexpr std::array<std::pair<std::uint32_t, std::uint8_t>, 13> kBusSetup{{
            {0xFF21, 0x00}, {0xFF24, 0x00}, {0xFF21, 0x09}, {0xFF20, 0x1F}, {0xFF21, 0x3D},
            {0xFF22, 0x8E}, {0xFF23, 0x00}, {0xFF24, 0x01}, {0xFF25, 0x00}, {0xFF28, 0x01},
            {0xFF26, 0x7A}, {0xFF27, 0x43}, {0xFF24, 0x06},
        }};
        for (const auto& [address, value] : kBusSetup) WriteByte(channel, address, value);
        ports_.clock.SleepFor(20ms);
        WriteByte(channel, 0xFE83, 0x24);
        WriteByte(channel, kI2cReady, 0x01);
        ports_.clock.SleepFor(500ms);
    }
    // The last read's value is discarded.
    ReadByte(channel, kI2cReady, state);
}

int BrxLibrary::CustomerControl(int mode) {
    if (!device_) return 0;
    VendorCmdCommon* channel = CommandChannel();
    if (!channel) return 0;
    // The channel answers 0 for success, which maps to the export's 1.
    return channel->CustomerControl(static_cast<std::uint32_t>(mode)) == 0 ? 1 : 0;
}

int BrxLibrary::WriteSuperRegister(int slave, int busMode, int addressWidth, unsigned registerAddress,
                                   unsigned length, const unsigned char* data) {
    // Length and data are checked before the device. A length of 0 with null data passes and
    // builds an empty span.
    if (length > kSuperMaxData) return 0;
    if (length > 0 && data == nullptr) {
        log_.Line("WriteI2CSuperRegister: no data for %u bytes\n", length);
        return 0;
    }
    auto packet = BuildSuperWritePacket(addressWidth, registerAddress,
                                        std::span<const std::uint8_t>(data, data ? length : 0));
    // The packet builder can refuse the address width or register, which also returns 0.
    if (!packet || !device_) return 0;
    VendorCmdCommon* channel = CommandChannel();
    if (!channel) return 0;
    PrepareI2CBus(*channel, busMode);
    return channel->I2CSuperWrite(static_cast<std::uint32_t>(slave), packet->channelLength,
                                  packet->bytes) == 0 ? 1 : 0;
}

int BrxLibrary::ReadSuperRegister(int slave, int busMode, int addressWidth, unsigned registerAddress,
                                  unsigned length, unsigned char* data) {
    if (length > kSuperMaxData) return 0;
    if (length > 0 && data == nullptr) {
        log_.Line("ReadI2CSuperRegister: no buffer for %u bytes\n", length);
        return 0;
    }
    auto packet = BuildSuperReadPacket(addressWidth, registerAddress, length);
    if (!packet || !device_) return 0;
    VendorCmdCommon* channel = CommandChannel();
    if (!channel) return 0;
    PrepareI2CBus(*channel, busMode);
    // The channel fills packet->bytes, and the first `length` bytes are copied out only on
    // success.
    if (channel->I2CSuperRead(static_cast<std::uint32_t>(slave), length, packet->bytes) != 0) return 0;
    std::copy_n(packet->bytes.begin(), length, data);
    return 1;
}

int BrxLibrary::ReadDspRegister(int slave, unsigned dspAddress, unsigned* value, unsigned width) {
    // Any width from 0 to 4 passes through to ReadDspWindow.
    if (width > 4 || !device_) return 0;
    if (value == nullptr) {
        log_.Line("ReadI2CRegister_DSP: no place for the value\n");
        return 0;
    }
    VendorCmdCommon* channel = CommandChannel();
    if (!channel) return 0;
    // The caller's current value seeds the read, and *value is overwritten only on success.
    std::uint32_t result = *value;
    if (!ReadDspWindow(*channel, slave, dspAddress, width, &result)) return 0;
    *value = result;
    return 1;
}

int BrxLibrary::WriteDspRegister(int slave, unsigned dspAddress, unsigned value, unsigned width) {
    if (width > 4 || !device_) return 0;
    VendorCmdCommon* channel = CommandChannel();
    if (!channel) return 0;
    return WriteDspWindow(*channel, slave, dspAddress, value, width) ? 1 : 0;
}

}  // namespace ovra::brx
