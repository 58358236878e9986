#include <windows.h>

#include <vector>

#include "internal/base/utf8.h"
#include "internal/speech/sphinx_platform.h"

namespace veltrano::speech {

namespace {

// The text in the ANSI code page, only when every character has its own
// code there: a best-fit stand-in ("e" for "é") could name another folder.
bool InCodePage(const std::wstring& w, std::string& out) {
  if (w.empty()) return false;
  BOOL lossy = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.data(),
                                    static_cast<int>(w.size()), nullptr, 0, nullptr, &lossy);
  if (n <= 0 || lossy) return false;
  out.resize(static_cast<std::size_t>(n));
  lossy = FALSE;
  if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.data(), static_cast<int>(w.size()),
                          out.data(), n, nullptr, &lossy) != n ||
      lossy)
    return false;
  return true;
}

}  // namespace

Result<std::string> EnginePath(const std::string& utf8) {
  const std::wstring wide = utf8::Widen(utf8);
  std::string out;
  if (InCodePage(wide, out)) return out;
  // A user name outside the code page is common in the install folder
  // (%LOCALAPPDATA%); its short 8.3 form, where the volume keeps one, is
  // plain ASCII.
  std::vector<wchar_t> buf(MAX_PATH);
  for (int tries = 0; tries < 2; ++tries) {
    const DWORD n = GetShortPathNameW(wide.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) break;
    if (n < buf.size()) {
      if (InCodePage(std::wstring(buf.data(), n), out)) return out;
      break;
    }
    buf.resize(n + 1);
  }
  return Errorf(
      "voice: the speech model's folder {} has a name the recognizer cannot open; "
      "install Veltrano in a folder whose name uses only this system's characters",
      utf8);
}

// The model comes only with the program, in its "speech" folder.
std::string SystemModel() { return {}; }

// No espeak-ng on Windows: words missing from the dictionary get the
// letter-based guess (pronounce.h).
std::string FindEspeak() { return {}; }


}  // namespace veltrano::speech
