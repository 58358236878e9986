// The media session's system calls on Windows, as WinMediaPlayers takes
// them. Windows only.
#pragma once

#include <memory>

#include "internal/platform/media/winrt_windows.h"
#include "internal/platform/media/wsession.h"

namespace veltrano::platform {

// The calls over `manager`, or, for nullptr, over the session manager that
// the Windows Runtime hands out (what NewMediaPlayers uses); tests hand in
// a manager of their own. The runtime's string functions are needed either
// way.
std::unique_ptr<sessionSystem> newSessionSystem(winrt::ISessionManager* manager);

}  // namespace veltrano::platform
