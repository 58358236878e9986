// The few operating-system services the entry point needs before the
// application object takes over: its arguments, waiting for a stop request
// and the allocator's settings.
#pragma once

#include <string>
#include <vector>

#include "internal/base/result.h"

namespace veltrano::cli {

// The program's arguments in UTF-8, the program name first. On Windows they
// are read again from the wide command line, so that paths outside the ANSI
// code page survive.
std::vector<std::string> CommandLineArgs(int argc, char** argv);

// Arranges for SIGINT and SIGTERM (console control events on Windows) to be
// caught from now on, so that WaitForStopRequest can see them. Call it early,
// before anything that could take a while.
void CatchStopRequests();

// Blocks until a stop request caught by CatchStopRequests arrives.
void WaitForStopRequest();

// Asks the C library to keep few heaps (glibc keeps one per thread that
// allocates, up to eight per core): the servers' many threads would otherwise
// each keep what a burst of requests left free in their own heap. Call it
// before any thread starts. Nothing to do on Windows.
void TuneAllocator();

}  // namespace veltrano::cli
