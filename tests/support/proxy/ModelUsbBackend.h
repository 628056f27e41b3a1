/*
 * Implements the proxy's UsbBackend over a BridgeChipModel in the same process. Open accepts only
 * the configured bus and address, interface 0, and a plugged model. It returns a device that
 * passes each control transfer to the model and maps the model's status onto the proxy's transfer
 * outcomes. Each opened device holds a reference to the model, so the model must outlive every
 * device handed out.
 */
#pragma once
// Test double of the proxy's USB stack: the bridge-chip model in-process, at
// one bus location.

#include <memory>

#include "proxy/UsbBackend.h"
#include "sim/bridge_chip/BridgeChipModel.h"

namespace ovra::test {

class ModelUsbBackend final : public proxy::UsbBackend {
public:
    ModelUsbBackend(sim::BridgeChipModel& model, std::uint8_t bus, std::uint8_t address)
        : model_(model), bus_(bus), address_(address) {}

    std::shared_ptr<proxy::UsbDevice> Open(const proxy::InterfaceLocation& where,
                                           ProxyError& error) override {
        error = ProxyError::Ok;
        // A wrong location and an unplugged model give the same error; the interface number is
        // checked only after both pass.
        if (where.bus != bus_ || where.address != address_ || !model_.Plugged()) {
            error = ProxyError::DeviceNotConnected;
            return nullptr;
        }
        if (where.interfaceNumber != 0) {  // the audio-control interface
            error = ProxyError::InvalidParameter;
            return nullptr;
        }
        return std::make_shared<Device>(model_);
    }

private:
    struct Device final : proxy::UsbDevice {
        explicit Device(sim::BridgeChipModel& m) : model(m) {}
        proxy::TransferResult Control(const proxy::ControlSetup& s, std::span<std::uint8_t> data,
                                      std::chrono::milliseconds) override {
            const auto r = model.HandleControl({s.bmRequestType, s.bRequest, s.wValue, s.wIndex, s.wLength}, data);
            switch (r.status) {
                // Only a successful transfer reports a length; every other status reports 0.
                case sim::TransferStatus::Ok: return {proxy::TransferOutcome::Ok, r.length};
                case sim::TransferStatus::Stall: return {proxy::TransferOutcome::Stall, 0};
                case sim::TransferStatus::Timeout: return {proxy::TransferOutcome::Timeout, 0};
                case sim::TransferStatus::Gone: return {proxy::TransferOutcome::Gone, 0};
            }
            // Reached only for a status value outside the four listed cases.
            return {proxy::TransferOutcome::Failed, 0};
        }
        sim::BridgeChipModel& model;
    };

    sim::BridgeChipModel& model_;
    std::uint8_t bus_, address_;
};

}  // namespace ovra::test
