// The update side of the assembly: the server's checker and installer
// settings for this platform, and the periodic pass's check.
#pragma once

#include <memory>

#include "internal/app/app.h"
#include "internal/server/app.h"

namespace veltrano::app {

// Sets the server's update kind, architecture, `Installed` function and
// checker, and the application's CheckUpdate, which asks the server.
//
// For browser tests the environment variable VELTRANO_TEST_UPDATE_URL may
// name another manifest, and VELTRANO_TEST_UPDATE_CA a PEM file of an extra
// authority to trust for it. Both are taken only when the address is https
// on this computer's loopback (127.0.0.0/8, ::1, localhost); update files
// must then come from that same host, and the program counts as installed.
// The release key is never replaced, so nothing unsigned can be installed
// through them.
void AssembleUpdates(App& a, const std::shared_ptr<server::App>& srv);

// Whether this copy of the program was installed by its installer (Windows:
// "Uninstall Veltrano.exe" beside it) or its package (Linux: the package
// "veltrano" owns /usr/bin/veltrano and that is the program running).
bool Installed();

}  // namespace veltrano::app
