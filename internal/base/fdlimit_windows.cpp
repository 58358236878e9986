#include "internal/base/fdlimit.h"

namespace veltrano {

// Sockets on Windows are handles without a per-process cap of this kind.
DescriptorLimit RaiseDescriptorLimit() { return {}; }

}  // namespace veltrano
