// OS: the operating-system operations behind actions, the LaunchBox runner
// and the server's extras, for Linux (freedesktop and X11) and Windows.
//
// One OS object serves three consumers, each through its own small interface:
// the action engine (actions::Platform: Launch, OpenPath, OpenURL,
// RunCommand, SendCombo, System, TapKey, TypeText; on Linux also
// actions::VolumeSetter), the LaunchBox runner (Launch, ProcessRunning,
// RunWait) and the server (OpenBrowser).
//
// Thread safety: every operation may be called from many threads at once. The
// Linux backend keeps one keyboard for simulated input, chosen at start (an
// X11 connection opened at its first use, or in a Wayland session a uinput
// virtual keyboard), guarded by its own lock; keeping two runs' key events apart is the engine's
// business. Nothing blocks its caller for longer than the operation's own
// limit (RunWait's time limit, a few seconds for an opener, a session, power
// or sound command to report).
//
// Started programs never pass through a shell unless the operation is
// RunCommand. They are detached from Veltrano (their own session on Linux)
// and reaped by a background task, so none is left as a zombie.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/actions/combo.h"
#include "internal/actions/platform.h"
#include "internal/base/result.h"

namespace veltrano::platform {

struct Options {
  // Receives the operations' one-line log entries; nothing is logged when
  // unset.
  std::function<void(std::string)> Logf;

  // Linux: the program that opens documents, folders and links. Empty means
  // $VELTRANO_OPENER when set, otherwise "xdg-open".
  std::string Opener;
  // Linux: the PowerShell program for "powershell" commands ("pwsh").
  std::string PowerShell;
  // Linux: the session and power programs ("loginctl", "systemctl").
  std::string Loginctl;
  std::string Systemctl;
  // Linux: the sound server's command-line client ("pactl"; PipeWire serves
  // it too).
  std::string Pactl;
  // Linux: the X11 display for keyboard input through XTest. Empty means
  // $DISPLAY, or in a Wayland session ($WAYLAND_DISPLAY set) a uinput
  // virtual keyboard instead.
  std::string Display;
};

// A line for the log at start when simulated keys and typing cannot reach
// the session's programs: under Wayland they go through a uinput virtual
// keyboard, which needs write access to /dev/uinput; the line names the fix.
// Empty when nothing is out of reach.
std::string KeyboardReachNotice();

// Opens a file, folder or address the way the desktop does: a program is
// started, anything else opens in its registered program. `params` and
// `folder` may be empty. The entry point and the tray use it to open the
// settings page.
Status shellExecute(const std::string& file, const std::string& params, const std::string& folder);

// Windows leaves the volume to the engine's volume keys, whose step it knows.
#ifdef _WIN32
class OS : public actions::Platform {
#else
class OS : public actions::Platform, public actions::VolumeSetter {
#endif
 public:
  OS();
  explicit OS(Options options);
  ~OS() override;
  OS(const OS&) = delete;
  OS& operator=(const OS&) = delete;

  // Starts a program, document, folder or application entry. The target's
  // %NAME% references are expanded; `args` and `dir` are used as given.
  // Windows hands everything to the shell. Linux starts an executable file (or
  // a bare name found on PATH) directly, its arguments split like a shell's
  // words but never expanded, in its own folder when no folder is given; an
  // application entry (".desktop", a path or a name in the XDG data folders)
  // starts the program its Exec line names, the same way; a "Link" entry,
  // documents, folders and addresses with a scheme go to the opener.
  Status Launch(const std::string& target, const std::string& args,
                const std::string& dir) override;
  Status OpenPath(const std::string& path) override;
  Status OpenURL(const std::string& url) override;
  Status OpenBrowser(const std::string& url);

  // Starts a script through the named shell and returns once it has started.
  // Windows: "cmd" and any unknown name through cmd.exe, "powershell" with an
  // encoded command; "bash", "zsh" and "applescript" are refused. Linux: "bash"
  // and "zsh" through those shells, "powershell" through pwsh with the same
  // encoded command, anything else through /bin/sh -c; "applescript" is
  // refused.
  Status RunCommand(const std::string& shell, const std::string& script, const std::string& dir,
                    bool hidden) override;

  // Runs a program to its end in its own folder (or in `dir` when given: a
  // program that runs another, such as Wine, starts in the other's), killing
  // it (with everything it started) when the time limit expires. The result
  // is the exit code, or -1 when no code is known; the error is set only when
  // the program could not be started or waited for, or ran out of time.
  Result<int> RunWait(const std::string& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds limit, const std::string& dir = {});

  // True when a process with one of these executable names runs (the name
  // with its extension and without its folder, compared without regard to
  // letter case).
  bool ProcessRunning(const std::vector<std::string>& names);

  Status SendCombo(const actions::Combo& combo) override;
  Status TapKey(std::uint16_t vk, int count) override;
  Status TypeText(const std::string& text) override;
  // Power and session actions report a refusal: Linux waits briefly for
  // systemctl or loginctl to answer, and a lock counts only once the session
  // says it is locked; Windows waits briefly for the sleep call to fail.
  Status System(const std::string& name) override;

#ifndef _WIN32
  // Sets the master volume of the default output through the sound server.
  // Desktops step their volume keys by different amounts, so the level is
  // set, not tapped toward. Above 0 the output is also unmuted.
  Status SetVolume(int percent) override;
#endif

  struct Impl;

 private:
  void logf(std::string line) const;

  Options opt_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace veltrano::platform
