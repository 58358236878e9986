// Assembly of the server object: gives it the application object's parts and
// hooks, lets it initialise itself and hands back its three handlers.
#pragma once

#include "internal/app/app.h"
#include "internal/base/result.h"

namespace veltrano::app {

// Called once by New, after the engine exists. The server object lives as
// long as the returned handlers.
Result<WebHandlers> AssembleWeb(App& a);

}  // namespace veltrano::app
