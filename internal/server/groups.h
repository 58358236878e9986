// Every handler group of the server object, for the files that make,
// route and end them (app.cpp, and live_session.cpp where ~App lives).
#pragma once

#include "internal/server/deck.h"
#include "internal/server/doctor.h"
#include "internal/server/library.h"
#include "internal/server/pairing.h"
#include "internal/server/settings.h"
#include "internal/server/update.h"
