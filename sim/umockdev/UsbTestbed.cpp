/*
 * Creates the process's umockdev testbed with the USB controller record from SysfsChain, and hands
 * out the bus's root-hub ports and device addresses. The constructor throws outside the preload
 * library or when the controller record is rejected. Ports and addresses are guarded by busMutex_,
 * apart from the mutex_ that Lock() hands out for testbed calls.
 */
#include "sim/umockdev/UsbTestbed.h"

#include <umockdev.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "sim/umockdev/SysfsChain.h"

namespace ovra::sim {

UsbTestbed::UsbTestbed() {
    if (!InMockEnvironment())
        throw std::runtime_error(
            "umockdev host: this process must run under the umockdev preload library "
            "(umockdev-wrapper, or LD_PRELOAD=libumockdev-preload.so.0)");
    testbed_ = umockdev_testbed_new();
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    rootDir_ = root;
    g_free(root);
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, ControllerRecord().c_str(), &error)) {
        std::string message =
            std::string("umockdev host: cannot add the USB controller: ") + (error ? error->message : "?");
        g_clear_error(&error);
        // A constructor that throws gets no destructor call, so the testbed is released here
        // before the exception leaves.
        g_object_unref(testbed_);
        throw std::runtime_error(message);
    }
}

UsbTestbed::~UsbTestbed() { g_object_unref(testbed_); }

bool UsbTestbed::InMockEnvironment() {
    // umockdev_in_mock_environment() only tells whether a testbed exists yet.
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "libumockdev-preload") != nullptr;
}

std::vector<std::string> UsbTestbed::ChildEnvironment() const {
    const char* preload = std::getenv("LD_PRELOAD");
    return {"UMOCKDEV_DIR=" + rootDir_, std::string("LD_PRELOAD=") + (preload ? preload : "libumockdev-preload.so.0")};
}

std::string UsbTestbed::RootHubSysPath() const { return "/sys" + sim::RootHubSysPath(); }

int UsbTestbed::TakePort() {
    std::lock_guard lock(busMutex_);
    // The scan starts at 1, so with ports 1 and 3 taken it returns 2, and a freed port is handed
    // out again.
    int port = 1;
    while (ports_.count(port)) ++port;
    ports_.insert(port);
    return port;
}

void UsbTestbed::FreePort(int port) {
    std::lock_guard lock(busMutex_);
    ports_.erase(port);
}

int UsbTestbed::NextAddress() {
    std::lock_guard lock(busMutex_);
    return nextAddress_++;
}

}  // namespace ovra::sim
