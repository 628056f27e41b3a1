// A stand-in for the bridge library in tests: the ten exports with the
// library's argument checks and open/close rules, forwarding register
// transfers to the I2C device models of the attached bridge device and
// recording every call. All state is file-local, so every loaded copy has its
// own. The exports are the library's own declarations: a drift fails to
// compile here too.

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "bridge_library/include/B2Xlib.h"
#include "tests/support/bridge_double/BridgeDoubleHost.h"

// C linkage and default visibility keep the exports findable by dlsym under their plain names,
// even if the rest is built hidden.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Stays null until BridgeDouble_Attach. Until then Record does nothing and Slave fails every
// transfer.
ovra::testing::BridgeDoubleHost* g_host = nullptr;
bool g_initialised = false;
// Non-null exactly while a device is open through UVC_Open or UVC_OpenPID; UVC_Close resets it.
ovra::sim::I2cBusDevices* g_device = nullptr;
// The result of the last scan, 0 when nothing matched, repeated to any open call made while a
// device is still open.
unsigned g_lastOpenResult = 0;

// Transfers longer than this are rejected and are logged with "[...]" instead of their bytes.
constexpr unsigned kMaxLength = 60;
// A handle is this base plus the device's list position, e.g. the second device gives 0x2001, so
// no successful open ever returns 0.
constexpr unsigned kHandleBase = 0x2000;

void Record(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The formatted text is cut at 511 characters before it reaches the host's record.
void Record(const char* format, ...) {
    if (g_host == nullptr) return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_host->Record(text);
}

// Formats bytes as in the golden tables, e.g. {0x12, 0xAB} gives "[12 AB]"; `byte` holds " XX"
// plus the terminator.
std::string Bytes(const unsigned char* data, unsigned length) {
    std::string text = "[";
    for (unsigned i = 0; i < length; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", data[i]);
        text += byte;
    }
    return text + "]";
}

// Returns null when no device is open, no host is attached, or the host is set to unplugged. The
// cast keeps only the low 8 bits of the slave address.
ovra::sim::I2cDevice* Slave(int slave) {
    if (g_device == nullptr || g_host == nullptr || g_host->unplugged) return nullptr;
    return g_device->DeviceAt(static_cast<std::uint8_t>(slave));
}

// Sends the 16-bit word big-endian, e.g. 0x1234 goes out as {0x12, 0x34}.
bool WindowWrite(ovra::sim::I2cDevice& device, std::uint32_t reg, std::uint32_t word) {
    const std::uint8_t data[2] = {static_cast<std::uint8_t>(word >> 8),
                                  static_cast<std::uint8_t>(word)};
    return device.Write(reg, data);
}

// Rebuilds a big-endian word from two bytes; `word` is left unchanged if the device read fails.
[[maybe_unused]] bool WindowRead(ovra::sim::I2cDevice& device, std::uint32_t reg, std::uint32_t& word) {
    std::uint8_t data[2] = {0, 0};
    if (!device.Read(reg, data)) return false;
    word = static_cast<std::uint32_t>(data[0] << 8 | data[1]);
    return true;
}

// While a device is open it returns the earlier result without rescanning. Otherwise it needs
// BrxLib_Initialize and an attached, plugged host. It opens the first device that `matches` and
// stores 0 when none does.
unsigned OpenWhere(bool (*matches)(unsigned position, ovra::sim::I2cBusDevices&, unsigned key),
                   unsigned key) {
    if (g_device != nullptr) return g_lastOpenResult;
    if (!g_initialised || g_host == nullptr || g_host->unplugged) return 0;
    unsigned result = 0;
    for (unsigned i = 0; i < g_host->devices.size(); ++i) {
        if (matches(i, *g_host->devices[i], key)) {
            g_device = g_host->devices[i];
            result = kHandleBase + i;
            break;
        }
    }
    g_lastOpenResult = result;
    return result;
}

}  // namespace

EXPORT void BridgeDouble_Attach(ovra::testing::BridgeDoubleHost* host) { g_host = host; }
// Gives 0 whenever no device is open, so a test can tell a copy's open state apart.
EXPORT unsigned BridgeDouble_OpenHandle() { return g_device != nullptr ? g_lastOpenResult : 0; }

EXPORT int BrxLib_Initialize(int reserved, int openMode) {
    Record("BrxLib_Initialize(%d, %d)", reserved, openMode);
    g_initialised = true;
    return 1;
}

// Only blocks later opens; an already open device stays open.
EXPORT int BrxLib_UnInitialize() {
    Record("BrxLib_UnInitialize()");
    g_initialised = false;
    return 1;
}

// `index` is compared with the position in the host's device list.
EXPORT unsigned UVC_Open(unsigned index) {
    Record("UVC_Open(%u)", index);
    return OpenWhere([](unsigned position, ovra::sim::I2cBusDevices&, unsigned key) {
        return position == key;
    }, index);
}

EXPORT unsigned UVC_OpenPID(unsigned productId) {
    Record("UVC_OpenPID(0x%04X)", productId);
    return OpenWhere([](unsigned, ovra::sim::I2cBusDevices& device, unsigned key) {
        return device.ProductId() == key;
    }, productId);
}

// Always succeeds, even when nothing was open.
EXPORT int UVC_Close() {
    Record("UVC_Close()");
    g_device = nullptr;
    return 1;
}

#ifndef BRIDGE_DOUBLE_WITHOUT_CUSTOMER_CONTROL
// Reports success only while a device is open and the host is not unplugged.
EXPORT int USB_Customer_Control(int mode) {
    Record("USB_Customer_Control(%d)", mode);
    return g_device != nullptr && !g_host->unplugged ? 1 : 0;
}
#endif

EXPORT int WriteI2CSuperRegister(int slave, int busMode, int addressWidth, unsigned registerAddress,
                                 unsigned length, const unsigned char* data) {
    // The call is recorded before any check, so rejected calls still appear in the record.
    Record("WriteI2CSuperRegister(%02X, %d, %d, %02X, %u, %s)", slave, busMode, addressWidth,
           registerAddress, length, length <= kMaxLength ? Bytes(data, length).c_str() : "[...]");
    if (length > kMaxLength || addressWidth < 1 || addressWidth > 4) return 0;
    auto* device = Slave(slave);
    if (device == nullptr) return 0;
    return device->Write(registerAddress, {data, length}) ? 1 : 0;
}

#ifndef BRIDGE_DOUBLE_WITHOUT_READS
EXPORT int ReadI2CSuperRegister(int slave, int busMode, int addressWidth, unsigned registerAddress,
                                unsigned length, unsigned char* data) {
    Record("ReadI2CSuperRegister(%02X, %d, %d, %02X, %u)", slave, busMode, addressWidth,
           registerAddress, length);
    if (length > kMaxLength || addressWidth < 1 || addressWidth > 4) return 0;
    auto* device = Slave(slave);
    if (device == nullptr) return 0;
    std::vector<std::uint8_t> buffer(length);
    // A failed device read leaves the caller's buffer as it was.
    if (!device->Read(registerAddress, buffer)) return 0;  // data left untouched
    std::copy(buffer.begin(), buffer.end(), data);
    return 1;
}

// Indirect read through a window. It writes the address low half to register 1, the high half to
// 2, and command 2 to register 0, then reads the low value from 3 and the high value from 4. Each
// step runs even after an earlier one fails, because the call comes before `&& ok`.
EXPORT int ReadI2CRegister_DSP(int slave, unsigned dspAddress, unsigned* value, unsigned width) {
    Record("ReadI2CRegister_DSP(%02X, %08X, %u)", slave, dspAddress, width);
    if (width > 4) return 0;
    auto* device = Slave(slave);
    if (device == nullptr) return 0;
    std::uint32_t low = 0, high = 0;
    bool ok = WindowWrite(*device, 0x0001, dspAddress & 0xFFFF);
    ok = WindowWrite(*device, 0x0002, dspAddress >> 16) && ok;
    ok = WindowWrite(*device, 0x0000, 0x0002) && ok;
    ok = WindowRead(*device, 0x0003, low) && ok;
    ok = WindowRead(*device, 0x0004, high) && ok;
    if (!ok) return 0;
    // For width 4, high 0x0001 and low 0x2345 combine to 0x00012345; width 2 returns only the low
    // half.
    if (width == 4) *value = high << 16 | low;
    if (width == 2) *value = low;
    return 1;
}
#endif

// Writes the address to registers 1 and 2 and the value to 3 and 4, then the command to 0. For
// example, 0x00012345 at width 4 puts 0x2345 in 3, 0x0001 in 4, and command 3. Other widths repeat
// the low half in 4 and use command 1.
EXPORT int WriteI2CRegister_DSP(int slave, unsigned dspAddress, unsigned value, unsigned width) {
    Record("WriteI2CRegister_DSP(%02X, %08X, %08X, %u)", slave, dspAddress, value, width);
    if (width > 4) return 0;
    auto* device = Slave(slave);
    if (device == nullptr) return 0;
    bool ok = WindowWrite(*device, 0x0001, dspAddress & 0xFFFF);
    ok = WindowWrite(*device, 0x0002, dspAddress >> 16) && ok;
    ok = WindowWrite(*device, 0x0003, value & 0xFFFF) && ok;
    ok = WindowWrite(*device, 0x0004, width == 4 ? value >> 16 : value & 0xFFFF) && ok;
    ok = WindowWrite(*device, 0x0000, width == 4 ? 0x0003 : 0x0001) && ok;
    return ok ? 1 : 0;
}
