#pragma once
// The bridge library's exported behaviour, one object per loaded copy of the
// library: initialise and uninitialise, open one bridge device (by list
// position or product number), super-register and DSP register access, the
// customer-control request, close. Results are the exports' int results.

#include <memory>
#include <optional>

#include "bridge_library/BridgeDevice.h"
#include "bridge_library/BrxLog.h"
#include "bridge_library/DeviceLocator.h"
#include "bridge_library/ProxySession.h"
#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "platform/NamedObjects.h"
#include "platform/UsbNodeTree.h"

namespace ovra::brx {

struct BrxPorts {
    DebugLog& log;
    Clock& clock;
    NamedObjects& named;
    UsbNodeTree& tree;
    UsbRequests& requests;
    ProxySession& proxy;
};

class BrxLibrary {
public:
    explicit BrxLibrary(const BrxPorts& ports);
    ~BrxLibrary();
    BrxLibrary(const BrxLibrary&) = delete;
    BrxLibrary& operator=(const BrxLibrary&) = delete;

    int Initialize(int reserved, int openMode);
    int UnInitialize();
    // The opened device's instance handle, 0 when none.
    std::uint32_t Open(unsigned index);
    std::uint32_t OpenPid(unsigned productId);
    int Close();
    int CustomerControl(int mode);
    int ReadSuperRegister(int slave, int busMode, int addressWidth, unsigned registerAddress,
                          unsigned length, unsigned char* data);
    int WriteSuperRegister(int slave, int busMode, int addressWidth, unsigned registerAddress,
                           unsigned length, const unsigned char* data);
    int ReadDspRegister(int slave, unsigned dspAddress, unsigned* value, unsigned width);
    int WriteDspRegister(int slave, unsigned dspAddress, unsigned value, unsigned width);

    bool HasOpenDevice() const { return device_ != nullptr; }

    // A failed initialisation (say, a proxy too slow to start at log-on) is
    // tried again before a later open, this many times at most.
    static constexpr int kInitialiseRetries = 3;

private:
    bool TryInitialise();
    // Before an open: a channel whose proxy went away is opened anew, and a
    // failed initialisation is tried again (bounded).
    void PrepareOpen();
    // Opens the listed device and keeps it when it qualifies as a bridge (and
    // is of `productId`, when one is asked for).
    std::unique_ptr<BridgeDevice> OpenQualified(std::uint32_t instance, std::optional<unsigned> productId);
    bool Qualifies(BridgeDevice& device);
    VendorCmdCommon* CommandChannel();
    void PrepareI2CBus(VendorCmdCommon& channel, int busMode);

    BrxPorts ports_;
    BrxLog log_;
    DeviceLocator locator_;
    std::unique_ptr<NamedMutex> lock_;
    std::unique_ptr<BridgeDevice> device_;
    std::uint32_t lastOpenResult_ = 0;
    int openMode_ = 0;
    bool initialised_ = false;
    bool initialiseAsked_ = false;  // BrxLib_Initialize called and not yet undone
    int initialiseRetriesLeft_ = 0;
};

}  // namespace ovra::brx
