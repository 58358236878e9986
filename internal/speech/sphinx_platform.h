// What the recognizer does differently on Linux (sphinx_linux.cpp) and on
// Windows (sphinx_windows.cpp). Internal to the speech package.
#pragma once

#include <string>

#include "internal/base/result.h"

namespace veltrano::speech {

// The model folder's UTF-8 path in the form that pocketsphinx's C file
// calls open. Those take the system's narrow encoding, which on Windows is
// not UTF-8: there a folder whose name it cannot hold fails with a clear
// error rather than opening another folder.
Result<std::string> EnginePath(const std::string& utf8);

// The folder of a model installed with the system ("en-us" and the
// dictionary inside), or empty where the model comes only with the program.
std::string SystemModel();

// espeak-ng's path, or empty where there is none.
std::string FindEspeak();

}  // namespace veltrano::speech
