/*
 * Keeps, for each interface number, whether the sound driver is bound and which client has claimed
 * it, all behind one mutex. Each public call checks the number against the interface count, takes
 * the lock, and then uses ClaimLocked to take an interface or UnbindLocked to clear it. Binds and
 * unbinds of the sound driver are counted, so a test can see the card go away and come back. Map
 * entries are created on first use, and an interface never touched reads as held by nobody.
 */
#include "sim/bridge_chip/InterfaceBindings.h"

#include <cerrno>

namespace ovra::sim {

namespace {
constexpr unsigned kIfDriver = 0x01;      // USBDEVFS_DISCONNECT_CLAIM_IF_DRIVER
constexpr unsigned kExceptDriver = 0x02;  // USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER
constexpr unsigned kAudioControl = 0;
}  // namespace

InterfaceBindings::InterfaceBindings(unsigned interfaces, bool soundDriver)
    : interfaces_(interfaces), soundDriverInstalled_(soundDriver) {
    // Only interface 0 gets the driver here, and Connect binds it again only there.
    if (soundDriver) states_[kAudioControl].soundDriver = true;
}

// A client that already holds the interface gets 0 again with nothing changed. Another client, or
// a bound sound driver, gets -EBUSY. Client 0 on a free interface also gets 0 but claims nothing.
int InterfaceBindings::ClaimLocked(State& s, Client client) {
    if (s.claimedBy == client) return 0;
    if (s.soundDriver || s.claimedBy != 0) return -EBUSY;
    s.claimedBy = client;
    return 0;
}

// Only an unbind that actually removes the sound driver counts as a detach; clearing a program's
// claim does not count.
void InterfaceBindings::UnbindLocked(State& s) {
    if (s.soundDriver) {
        s.soundDriver = false;
        ++detaches_;
    }
    s.claimedBy = 0;
}

int InterfaceBindings::Claim(unsigned interfaceNumber, Client client) {
    if (!Valid(interfaceNumber)) return -ENOENT;
    std::lock_guard lock(mutex_);
    return ClaimLocked(states_[interfaceNumber], client);
}

int InterfaceBindings::Release(unsigned interfaceNumber, Client client) {
    if (!Valid(interfaceNumber)) return -ENOENT;
    std::lock_guard lock(mutex_);
    State& s = states_[interfaceNumber];
    // Only the holding client may release. A free interface, or one held by another client, gives
    // -EINVAL.
    if (s.claimedBy != client) return -EINVAL;
    s.claimedBy = 0;
    return 0;
}

int InterfaceBindings::DisconnectClaim(unsigned interfaceNumber, Client client, unsigned flags,
                                       const std::string& driver) {
    if (!Valid(interfaceNumber)) return -ENOENT;
    std::lock_guard lock(mutex_);
    State& s = states_[interfaceNumber];
    // Example: interface 0 has the sound driver, and flags 1 with driver "snd-usb-audio" match the
    // holder, so it is unbound (detaches becomes 1) and then claimed. The same call with flags 2
    // gives -EBUSY. A free interface skips both checks and is simply claimed.
    if (s.soundDriver || s.claimedBy != 0) {
        const std::string holder = s.soundDriver ? kSoundDriverName : kUsbfsDriverName;
        if ((flags & kIfDriver) && holder != driver) return -EBUSY;
        if ((flags & kExceptDriver) && holder == driver) return -EBUSY;
        UnbindLocked(s);
    }
    return ClaimLocked(s, client);
}

int InterfaceBindings::DriverName(unsigned interfaceNumber, std::string* name) const {
    // Out-of-range numbers give -EINVAL here, while Claim and Release give -ENOENT.
    if (!Valid(interfaceNumber)) return -EINVAL;
    std::lock_guard lock(mutex_);
    const auto it = states_.find(interfaceNumber);
    if (it == states_.end() || (!it->second.soundDriver && it->second.claimedBy == 0)) return -ENODATA;
    *name = it->second.soundDriver ? kSoundDriverName : kUsbfsDriverName;
    return 0;
}

int InterfaceBindings::Disconnect(unsigned interfaceNumber) {
    if (!Valid(interfaceNumber)) return -EINVAL;
    std::lock_guard lock(mutex_);
    State& s = states_[interfaceNumber];
    if (!s.soundDriver && s.claimedBy == 0) return -ENODATA;
    UnbindLocked(s);
    return 0;
}

int InterfaceBindings::Connect(unsigned interfaceNumber) {
    if (!Valid(interfaceNumber)) return -EINVAL;
    std::lock_guard lock(mutex_);
    State& s = states_[interfaceNumber];
    if (s.soundDriver || s.claimedBy != 0) return -EBUSY;
    // The driver binds only when it is installed and the interface is the audio-control one.
    // Otherwise 0 is returned and the interface stays free.
    if (!soundDriverInstalled_ || interfaceNumber != kAudioControl) return 0;
    s.soundDriver = true;
    ++attaches_;
    return 1;
}

int InterfaceBindings::UseForRequest(unsigned interfaceNumber, Client client) {
    if (!Valid(interfaceNumber)) return -EINVAL;
    std::lock_guard lock(mutex_);
    return ClaimLocked(states_[interfaceNumber], client);
}

void InterfaceBindings::ClientGone(Client client) {
    std::lock_guard lock(mutex_);
    // Sound-driver bindings are left as they are; only Connect brings the driver back.
    for (auto& [number, s] : states_)
        if (s.claimedBy == client) s.claimedBy = 0;
}

InterfaceHolder InterfaceBindings::Holder(unsigned interfaceNumber) const {
    std::lock_guard lock(mutex_);
    const auto it = states_.find(interfaceNumber);
    // A number never touched has no entry and reads as None.
    if (it == states_.end()) return InterfaceHolder::None;
    if (it->second.soundDriver) return InterfaceHolder::SoundDriver;
    return it->second.claimedBy ? InterfaceHolder::Program : InterfaceHolder::None;
}

std::size_t InterfaceBindings::SoundDriverDetaches() const {
    std::lock_guard lock(mutex_);
    return detaches_;
}

std::size_t InterfaceBindings::SoundDriverAttaches() const {
    std::lock_guard lock(mutex_);
    return attaches_;
}

}  // namespace ovra::sim
