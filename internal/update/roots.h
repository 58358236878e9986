// The system's trusted certificate authorities, one backend per platform.
#pragma once

#include <openssl/types.h>

#include "internal/base/result.h"

namespace veltrano::update {

// Adds the system's trusted authorities to store: OpenSSL's default
// locations on Linux, the current user's and the machine's "ROOT" stores on
// Windows.
Status LoadSystemRoots(X509_STORE* store);

}  // namespace veltrano::update
