// Finding and connecting the devices, following plug and unplug, releasing
// everything at the end.
#include <algorithm>

#include "ui_program/core/LightingModel.h"
#include "ui_program/core/StoredValues.h"

namespace ovra {

LightingModel::LightingModel(LightingModelDeps deps) : deps_(deps) {}

LightingModel::~LightingModel() {
    // The thread must be gone before the devices it reads are.
    if (frameSync_) frameSync_->Stop(kSyncStopBound);
    frameSync_.reset();
}

bool LightingModel::CreateHandshakeEvents() {
    return handshake_.CreateEvents();
}

bool LightingModel::RegisterDeviceChange() {
    changeSource_ = deps_.tree.WatchChanges();
    if (!changeSource_) {
        deps_.log.Write("\nRegisterDeviceNotification FAILED!!\n");
        return false;
    }
    return true;
}

void LightingModel::UnregisterDeviceChange() { changeSource_.reset(); }

int LightingModel::DeviceChangeFd() const { return changeSource_ ? changeSource_->PollFd() : -1; }

void LightingModel::OnDeviceChangesReady() {
    if (!changeSource_) return;
    // A burst of notices (a hub with several devices, a flaky cable) runs one
    // discovery pass, not one per notice: the pass looks at the whole tree
    // anyway.
    bool treeChanged = false;
    for (const auto& change : changeSource_->TakeChanges()) {
        if (change.code == DeviceChangeCode::TreeChanged) {
            deps_.log.Write("DBT_DEVTYP_DEVINST!!\n");
            treeChanged = true;
        } else {
            OnDeviceChange(change.code);
        }
    }
    if (treeChanged) DiscoverDevices();
}

int LightingModel::OnDeviceChange(DeviceChangeCode code) {
    switch (code) {
        case DeviceChangeCode::TreeChanged:
            deps_.log.Write("DBT_DEVTYP_DEVINST!!\n");
            DiscoverDevices();
            break;
        case DeviceChangeCode::Arrival: deps_.log.Write("DBT_DEVICEARRIVAL!!\n"); break;
        case DeviceChangeCode::RemoveComplete: deps_.log.Write("DBT_DEVICEREMOVECOMPLETE!!\n"); break;
        default: deps_.log.Write("OnDeviceChange: default!!\n"); break;
    }
    return 0;
}

void LightingModel::DiscoverDevices() {
    if (ended_) return;
    std::vector<DeviceNode> nodes;
    if (!deps_.tree.ListPresentDevices(nodes)) {
        deps_.log.Write("SetupDiGetClassDevs FAILED!!\n");
        return;
    }
    struct Candidate {
        DeviceProduct product;
        std::string instanceId;
        std::string attachment;
    };
    std::vector<Candidate> headsets, microphones;
    for (const auto& node : nodes) {
        if (!node.instanceId) {
            // One unreadable node (gone while listed) says nothing about the
            // others: skip it and look at the rest.
            deps_.log.Write("SetupDiGetDeviceInstanceId FAILED!!\n");
            continue;
        }
        auto product = ClassifyInstanceId(*node.instanceId);
        if (!product) continue;
        (CatalogEntry(product->family).kind == DeviceKind::Headset ? headsets : microphones)
            .push_back({*product, *node.instanceId, node.attachment});
    }
    // The connected device's own node decides whether it is gone, so that
    // unplugging it while another headset stays attached dismisses it and
    // lets the other one connect. The instance ID alone cannot tell: a quick
    // unplug and replug between two passes (during an apply's wait, across a
    // sleep) keeps it while the connection's handle is dead; the attachment
    // differs. A connection whose device did not take a write counts as gone
    // too: it is made anew from the node that is there now.
    auto stillThere = [](const std::vector<Candidate>& list, const Connection& connection) {
        if (connection.lost) return false;
        return std::any_of(list.begin(), list.end(), [&](const Candidate& c) {
            return c.instanceId == connection.instanceId && c.attachment == connection.attachment;
        });
    };
    // Released only to be made anew from the node listed now: the window's
    // selection waits for this pass's connections.
    auto listed = [](const std::vector<Candidate>& list, const Connection& connection) {
        return std::any_of(list.begin(), list.end(),
                           [&](const Candidate& c) { return c.instanceId == connection.instanceId; });
    };
    bool headsetAnew = false, micAnew = false;
    if (HeadsetFamily() && !stillThere(headsets, headset_)) {
        headsetAnew = listed(headsets, headset_);
        DismissHeadset(headsetAnew);
    }
    if (mk470_.load() && !stillThere(microphones, microphone_)) {
        micAnew = listed(microphones, microphone_);
        DismissMicrophone(micAnew);
    }

    auto connectFirst = [](const std::vector<Candidate>& list, Connection& connection, auto&& connect) {
        for (const auto& candidate : list) {
            if (connect(candidate.product)) {
                connection.instanceId = candidate.instanceId;
                connection.attachment = candidate.attachment;
                return;
            }
        }
    };
    if (!HeadsetFamily())
        connectFirst(headsets, headset_, [this](const DeviceProduct& p) { return ConnectHeadset(p); });
    if (!mk470_.load())
        connectFirst(microphones, microphone_, [this](const DeviceProduct& p) { return ConnectMicrophone(p); });
    // The selected device made anew is read back as on a fresh selection;
    // one that did not come back leaves its place to the other.
    if (headsetAnew && state_.selected == SelectedDevice::Headset) {
        state_.selected = SelectedDevice::None;
        state_.modelName.clear();
        if (HeadsetFamily())
            OnHeadsetButton();
        else
            OnMicButton();
    }
    if (micAnew && state_.selected == SelectedDevice::Microphone) {
        state_.selected = SelectedDevice::None;
        state_.modelName.clear();
        if (mk470_.load())
            OnMicButton();
        else
            OnHeadsetButton();
    }
    UpdateSyncAvailability();
    deps_.host.RequestRedraw();
}

bool LightingModel::ConnectHeadset(const DeviceProduct& product) {
    switch (CatalogEntry(product.family).route) {
        case DeviceRoute::Hid: return ConnectHidHeadset(product);
        case DeviceRoute::PlainBridge: return ConnectGen2Mid(product);
        case DeviceRoute::EneBridge: return ConnectTv520(product);
        case DeviceRoute::MicLibrary: return false;
    }
    return false;
}

bool LightingModel::ConnectHidHeadset(const DeviceProduct& product) {
    {
        std::lock_guard lock(headsetLock_);
        if (!deps_.connections.Connect(product)) {
            deps_.log.Write("\nConnect Headset failed, please check usb device!!\n");
            return false;
        }
        SetConnected(product.family, true);
    }
    deps_.log.Write(product.family == DeviceFamily::Gen2Entry ? "\nConnect Headset_Entry Success!!\n"
                                                             : "\nConnect Headset Success!!\n");
    AfterHeadsetConnected();
    WakeService();
    return true;
}

bool LightingModel::ConnectGen2Mid(const DeviceProduct& product) {
    if (!deps_.connections.LibraryReady(DeviceFamily::Gen2Mid)) return false;
    std::uint32_t handle;
    {
        std::lock_guard lock(headsetLock_);
        if (!deps_.connections.Connect(product)) return false;
        handle = deps_.connections.BridgeHandle(DeviceFamily::Gen2Mid);
        SetConnected(DeviceFamily::Gen2Mid, true);
    }
    deps_.log.Printf("\nm_pfnUVC_OpenPID OK - %lu\n", static_cast<unsigned long>(handle));
    AfterHeadsetConnected();
    WakeService();
    return true;
}

bool LightingModel::ConnectTv520(const DeviceProduct& product) {
    if (!deps_.connections.LibraryReady(DeviceFamily::TV520)) {
        deps_.log.Write("\nInit ENE DLL Failed!\n");
        return false;
    }
    {
        std::lock_guard lock(headsetLock_);
        if (!deps_.connections.Connect(product)) return false;
        SetConnected(DeviceFamily::TV520, true);
    }
    deps_.log.Write("\nENE Connect ok!\n");
    AfterHeadsetConnected();  // this connection wakes no service
    return true;
}

void LightingModel::AfterHeadsetConnected() {
    state_.headsetButtonEnabled = true;
    if (state_.selected != SelectedDevice::Microphone && !startingUp_) OnHeadsetButton();
}

bool LightingModel::ConnectMicrophone(const DeviceProduct& product) {
    if (!deps_.connections.LibraryReady(DeviceFamily::MK470)) {
        deps_.log.Write("\nInit ITE DLL Failed!\n");
        return false;
    }
    {
        std::lock_guard lock(micLock_);
        if (!deps_.connections.Connect(product)) {
            deps_.log.Write("\nConnect Microphone failed, please check usb device!!\n");
            return false;
        }
        SetConnected(DeviceFamily::MK470, true);
    }
    deps_.log.Write("\nConnect MK470 OK!\n");
    state_.micButtonEnabled = true;
    StartMicPoll();
    deps_.log.Write("\nStart Timer!!\n");
    if (state_.selected != SelectedDevice::Headset && !startingUp_) {
        OnMicButton();
    } else {
        const std::uint32_t code = deps_.store.LoadLEDServiceBehavior(kMicTarget);
        const auto stored = SanitizedEffect(code);
        micLightEffect_ = stored == LightingEffect::Music ? 0 : static_cast<std::uint32_t>(stored);
        learnMicLightEffect_ = !LightingEffectFromCode(code).has_value();
    }
    WakeService();
    return true;
}

void LightingModel::DismissHeadset(bool comingBack) {
    const auto family = HeadsetFamily();
    if (!family) return;
    {
        std::lock_guard lock(headsetLock_);
        switch (*family) {
            case DeviceFamily::Gen2:
            case DeviceFamily::Gen2Entry:
                deps_.log.Write("Dismiss Gen2!!!!!!!!!\n");
                break;
            case DeviceFamily::Gen2Mid: deps_.log.Write("Dismiss Gen2Mid!!!!!!!!!\n"); break;
            case DeviceFamily::TV520: deps_.log.Write("Dismiss TV520!!!!!!!!!\n"); break;
            case DeviceFamily::MK470: break;
        }
        deps_.connections.Release(*family);
        SetConnected(*family, false);
    }
    headset_ = {};
    if (state_.selected == SelectedDevice::Headset && !comingBack) {
        state_.modelName.clear();
        if (mk470_.load()) OnMicButton();
    }
    state_.headsetButtonEnabled = false;
    if (state_.selected == SelectedDevice::Headset && !comingBack) state_.selected = SelectedDevice::None;
}

void LightingModel::DismissMicrophone(bool comingBack) {
    deps_.log.Write("Dismiss MK470!!!!!!!!!\n");
    {
        std::lock_guard lock(micLock_);
        if (!deps_.connections.Release(DeviceFamily::MK470)) {
            deps_.log.Write("\nDisconnect MK470 Failed!\n");
            return;
        }
        SetConnected(DeviceFamily::MK470, false);
    }
    microphone_ = {};
    // Nothing is left to poll, whichever device is selected.
    StopMicPoll();
    if (state_.selected == SelectedDevice::Microphone && !comingBack) {
        state_.modelName.clear();
        if (HeadsetFamily()) OnHeadsetButton();
    }
    state_.micButtonEnabled = false;
    if (state_.selected == SelectedDevice::Microphone && !comingBack) state_.selected = SelectedDevice::None;
}

void LightingModel::ConnectionLost(Connection& connection, const char* device) {
    if (connection.lost) return;
    connection.lost = true;
    deps_.log.Printf("\nThe %s connection is treated as lost; the next discovery pass connects it again.\n",
                     device);
}

void LightingModel::UpdateSyncAvailability() {
    const bool pair = (gen2_.load() || gen2Mid_.load() || tv520_.load()) && mk470_.load();
    if (pair) {
        if (state_.choice != EffectChoice::Strobing && state_.choice != EffectChoice::Rainbow) {
            state_.syncEnabled = true;
            state_.disableSyncDevShown = false;
        }
        if (!frameSync_) {
            frameSync_ = std::make_unique<FrameSync>(static_cast<FrameSyncDevices&>(*this), deps_.objects, deps_.clock, deps_.log);
            frameSync_->Start();
            deps_.log.Write("\nCreate hThread_SyncLEDThread!!\n");
        }
    } else {
        state_.syncChecked = false;
        state_.syncEnabled = false;
        state_.disableSyncDevShown = true;
        if (frameSync_) {
            frameSync_->SetPaused(true);
            frameSync_->Signal();
        }
    }
}

void LightingModel::EndDeviceConnections(EndReason reason) {
    if (ended_) {
        // A close after a session end: what is left to stop is the watching.
        if (reason == EndReason::WindowClose) UnregisterDeviceChange();
        return;
    }
    ended_ = true;
    endReason_ = reason;
    // The frame-sync thread goes first: it must not be in the middle of a
    // device operation while the devices are released. Should it not end in
    // time, the per-device locks below still keep it off released devices.
    if (frameSync_) frameSync_->Stop(kSyncStopBound);
    if (reason == EndReason::SessionEnd) {
        deps_.clock.SleepFor(std::chrono::milliseconds(200));
        StopMicPoll();
    }
    {
        std::lock_guard lock(headsetLock_);
        if (gen2_.load()) deps_.connections.GiveUp(DeviceFamily::Gen2);
        if (gen2Entry_.load()) deps_.connections.GiveUp(DeviceFamily::Gen2Entry);
        if (gen2Mid_.load()) deps_.connections.GiveUp(DeviceFamily::Gen2Mid);
        if (tv520_.load() && deps_.connections.LibraryReady(DeviceFamily::TV520))
            deps_.connections.GiveUp(DeviceFamily::TV520);
        gen2_ = gen2Entry_ = gen2Mid_ = tv520_ = false;
    }
    {
        std::lock_guard lock(micLock_);
        if (mk470_.load()) deps_.connections.GiveUp(DeviceFamily::MK470);
        mk470_ = false;
    }
    if (reason == EndReason::WindowClose) {
        StopMicPoll();
        UnregisterDeviceChange();
    }
    // After a session end the window stays and keeps watching: should the end
    // be called off, the devices are found again (nothing connects before).
}

void LightingModel::WakeService() { handshake_.WakeUp(); }

void LightingModel::SetConnected(DeviceFamily family, bool connected) {
    switch (family) {
        case DeviceFamily::Gen2: gen2_ = connected; break;
        case DeviceFamily::Gen2Entry: gen2Entry_ = connected; break;
        case DeviceFamily::Gen2Mid: gen2Mid_ = connected; break;
        case DeviceFamily::TV520: tv520_ = connected; break;
        case DeviceFamily::MK470: mk470_ = connected; break;
    }
}

bool LightingModel::Connected(DeviceFamily family) const {
    switch (family) {
        case DeviceFamily::Gen2: return gen2_.load();
        case DeviceFamily::Gen2Entry: return gen2Entry_.load();
        case DeviceFamily::Gen2Mid: return gen2Mid_.load();
        case DeviceFamily::TV520: return tv520_.load();
        case DeviceFamily::MK470: return mk470_.load();
    }
    return false;
}

// The one connected headset family, in the order Gen2Entry, TV520, Gen2,
// Gen2Mid (at most one is ever set).
std::optional<DeviceFamily> LightingModel::HeadsetFamily() const {
    if (gen2Entry_.load()) return DeviceFamily::Gen2Entry;
    if (tv520_.load()) return DeviceFamily::TV520;
    if (gen2_.load()) return DeviceFamily::Gen2;
    if (gen2Mid_.load()) return DeviceFamily::Gen2Mid;
    return std::nullopt;
}

bool LightingModel::AnyHeadsetConnected() const { return HeadsetFamily().has_value(); }

std::optional<std::uint8_t> LightingModel::ReadHeadsetFrame() {
    std::lock_guard lock(headsetLock_);
    if (asleep_.load()) return std::nullopt;
    const auto family = HeadsetFamily();
    LightingDevice* device = family ? deps_.connections.Device(*family) : nullptr;
    return device ? device->GetLEDFrame() : std::nullopt;
}

void LightingModel::WriteHeadsetFrame(std::uint8_t frame) {
    std::lock_guard lock(headsetLock_);
    if (asleep_.load()) return;
    const auto family = HeadsetFamily();
    if (LightingDevice* device = family ? deps_.connections.Device(*family) : nullptr)
        device->SetLEDFrame(frame);
}

std::optional<std::uint8_t> LightingModel::ReadMicFrame() {
    std::lock_guard lock(micLock_);
    if (asleep_.load()) return std::nullopt;
    LightingDevice* device = mk470_.load() ? deps_.connections.Device(DeviceFamily::MK470) : nullptr;
    return device ? device->GetLEDFrame() : std::nullopt;
}

void LightingModel::WriteMicFrame(std::uint8_t frame) {
    std::lock_guard lock(micLock_);
    if (asleep_.load()) return;
    if (LightingDevice* device = mk470_.load() ? deps_.connections.Device(DeviceFamily::MK470) : nullptr)
        device->SetLEDFrame(frame);
}

}  // namespace ovra
