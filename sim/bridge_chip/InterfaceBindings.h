#pragma once
// Who holds each interface of the bridge device, as the USB core keeps it:
// nobody, the sound driver (bound to the audio-control interface when the
// device is plugged in), or a program that claimed it through usbfs. The
// operations follow the kernel's usbfs rules, so that a host answers claims,
// class requests, GETDRIVER, DISCONNECT, CONNECT and DISCONNECT_CLAIM as a
// real machine does, and a test can see whether lighting took the sound card
// away (a detach) and gave it back (an attach).
//
// Results are 0 or a negative errno, as the ioctls answer. Any thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace ovra::sim {

enum class InterfaceHolder {
    None,         // no driver: the device has no sound card now
    SoundDriver,  // the sound card exists
    Program,      // claimed by a program through usbfs
};

// The name the sound driver has in the kernel; a program's claim shows as "usbfs".
inline constexpr char kSoundDriverName[] = "snd-usb-audio";
inline constexpr char kUsbfsDriverName[] = "usbfs";

class InterfaceBindings {
public:
    using Client = std::uint64_t;  // a program's open of the node; 0 is nobody

    // `interfaces`: how many the device has (0 .. interfaces-1). With
    // `soundDriver` the sound driver is installed and bound to interface 0.
    InterfaceBindings(unsigned interfaces, bool soundDriver);

    int Claim(unsigned interfaceNumber, Client client);
    int Release(unsigned interfaceNumber, Client client);
    // DISCONNECT_CLAIM: `flags` as usbfs takes them (1 = only if the holder
    // is `driver`, 2 = except if the holder is `driver`).
    int DisconnectClaim(unsigned interfaceNumber, Client client, unsigned flags, const std::string& driver);
    // GETDRIVER: the holder's name, or -ENODATA when nobody holds it.
    int DriverName(unsigned interfaceNumber, std::string* name) const;
    // USBDEVFS_DISCONNECT: unbinds whatever holds the interface.
    int Disconnect(unsigned interfaceNumber);
    // USBDEVFS_CONNECT: lets the kernel bind a driver to a free interface;
    // 1 when the sound driver was bound, 0 when no driver wants it.
    int Connect(unsigned interfaceNumber);
    // A request addressed to the interface: the caller must hold it, or it is
    // claimed for the caller on the spot when nobody holds it.
    int UseForRequest(unsigned interfaceNumber, Client client);
    // The program closed the device (or died): its claims end; the kernel
    // binds no driver back on its own.
    void ClientGone(Client client);

    InterfaceHolder Holder(unsigned interfaceNumber) const;
    std::size_t SoundDriverDetaches() const;
    std::size_t SoundDriverAttaches() const;

private:
    struct State {
        bool soundDriver = false;     // bound
        Client claimedBy = 0;         // a program's claim
    };
    bool Valid(unsigned interfaceNumber) const { return interfaceNumber < interfaces_; }
    int ClaimLocked(State& s, Client client);
    void UnbindLocked(State& s);

    const unsigned interfaces_;
    const bool soundDriverInstalled_;
    mutable std::mutex mutex_;
    std::map<unsigned, State> states_;
    std::size_t detaches_ = 0;
    std::size_t attaches_ = 0;
};

}  // namespace ovra::sim
