// How many descriptors (files, sockets, pipes) the process may hold open.
//
// Every connection a listener keeps costs one, and so does every file, pipe
// and probe the program opens beside them; the soft limit that a session
// starts programs with (often 1024) is far below what the system allows a
// program that asks. Safe from any thread; meant to be called once, at start.
#pragma once

#include <cstddef>

namespace veltrano {

struct DescriptorLimit {
  std::size_t before = 0;  // the soft limit the program started with
  std::size_t now = 0;     // the soft limit after raising it
};

// Raises the soft limit on open descriptors to the hard limit. Where the
// system has no such limit for sockets (Windows) both are 0: no limit known.
// When the limit cannot be raised, `now` is the limit as it was.
DescriptorLimit RaiseDescriptorLimit();

}  // namespace veltrano
