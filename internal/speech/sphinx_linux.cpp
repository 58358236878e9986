/*
 * Gives the recognizer its Linux paths, unconverted since file calls take bytes.
 */
#include "internal/proc/spawn_posix.h"
#include "internal/speech/sphinx_platform.h"

namespace veltrano::speech {

Result<std::string> EnginePath(const std::string& utf8) { return utf8; }

// DefaultOptions appends its own "en-us", so ModelDir ends in en-us/en-us.
std::string SystemModel() { return "/usr/share/pocketsphinx/model/en-us"; }

std::string FindEspeak() { return proc::FindProgram("espeak-ng"); }

}  // namespace veltrano::speech
