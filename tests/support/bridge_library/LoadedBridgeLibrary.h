/*
 * Loads one copy of the bridge library from OVRA_BIN_DIR and fills a function pointer for each of
 * the ten exports by name. A failed load leaves every pointer null. A missing export leaves only
 * its own slot null, so Complete() is the single check that the copy is usable.
 */
#pragma once
// One copy of the bridge library loaded from the build's bin folder by file
// name, with its ten exports bound by name, as the programs bind them.

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "bridge_library/include/B2Xlib.h"

namespace ovra::test {

// Falls back to the current directory when OVRA_BIN_DIR is unset.
inline std::string BridgeBinDir() {
    const char* dir = std::getenv("OVRA_BIN_DIR");
    return dir ? dir : ".";
}

struct LoadedBridgeLibrary {
    explicit LoadedBridgeLibrary(const std::string& fileName) {
        // RTLD_NOW resolves every symbol at load time, so unresolved dependencies make dlopen fail
        // here. RTLD_LOCAL keeps this copy's symbols from serving lookups made by another loaded
        // copy.
        handle = ::dlopen((BridgeBinDir() + "/" + fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        Bind(Initialize, "BrxLib_Initialize");
        Bind(UnInitialize, "BrxLib_UnInitialize");
        Bind(Open, "UVC_Open");
        Bind(OpenPid, "UVC_OpenPID");
        Bind(Close, "UVC_Close");
        Bind(CustomerControl, "USB_Customer_Control");
        Bind(ReadSuper, "ReadI2CSuperRegister");
        Bind(WriteSuper, "WriteI2CSuperRegister");
        Bind(ReadDsp, "ReadI2CRegister_DSP");
        Bind(WriteDsp, "WriteI2CRegister_DSP");
    }
    // Copying is disabled so that each loaded handle has a single owning object.
    LoadedBridgeLibrary(const LoadedBridgeLibrary&) = delete;
    LoadedBridgeLibrary& operator=(const LoadedBridgeLibrary&) = delete;

    // True only if the file loaded and all ten exports were found.
    bool Complete() const {
        return handle && Initialize && UnInitialize && Open && OpenPid && Close && CustomerControl &&
               ReadSuper && WriteSuper && ReadDsp && WriteDsp;
    }

    void* handle = nullptr;
    // The pointer types come from the library header's own declarations, so a signature change
    // there changes them too.
    decltype(&::BrxLib_Initialize) Initialize = nullptr;
    decltype(&::BrxLib_UnInitialize) UnInitialize = nullptr;
    decltype(&::UVC_Open) Open = nullptr;
    decltype(&::UVC_OpenPID) OpenPid = nullptr;
    decltype(&::UVC_Close) Close = nullptr;
    decltype(&::USB_Customer_Control) CustomerControl = nullptr;
    decltype(&::ReadI2CSuperRegister) ReadSuper = nullptr;
    decltype(&::WriteI2CSuperRegister) WriteSuper = nullptr;
    decltype(&::ReadI2CRegister_DSP) ReadDsp = nullptr;
    decltype(&::WriteI2CRegister_DSP) WriteDsp = nullptr;

private:
    // dlsym returns null for an absent name, which leaves that slot null.
    template <typename F>
    void Bind(F& slot, const char* name) {
        slot = reinterpret_cast<F>(::dlsym(handle, name));
    }
};

}  // namespace ovra::test
