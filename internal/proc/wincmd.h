// Texts the platform builds before it starts anything: environment
// references, the raw command lines of the Windows shells, the PowerShell
// encoded command, quoted argument lists and the working folder of a launch.
//
// Pure functions, compiled and tested on every platform; the backends only
// hand the results to the operating system.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace veltrano::proc {

// Looks up an environment variable; nullopt when it is not set (a set but
// empty variable gives an empty text).
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Replaces %NAME% references with the variable's value. References to unset
// variables, "%%" and a lone "%" stay as written; results are not expanded
// again.
std::string ExpandPercentWith(std::string_view text, const EnvLookup& lookup);

// ExpandPercentWith over the process environment, names matched without
// regard to letter case the way Windows matches them.
std::string ExpandPercent(std::string_view text);

// Standard Base64 with "=" padding.
std::string Base64(std::string_view bytes);

// The script as UTF-16LE bytes in Base64, the form PowerShell's
// -EncodedCommand takes; non-ASCII text and emoji survive it intact.
std::string PowerShellEncoded(std::string_view script);

// The exact raw command lines the Windows shells are started with.
std::string PowerShellCommandLine(std::string_view script);
std::string CmdCommandLine(std::string_view script);

// Whether a cmd script holds more than one line (line breaks at its end do
// not count). cmd.exe /c runs only the first line of its command text and
// drops the rest without a word, so such a script runs from a batch file.
bool CmdMultiLine(std::string_view script);

// The batch file for a multi-line cmd script: echo off (as with /c), the
// UTF-8 code page (the file is UTF-8 and cmd reads it in the console's code
// page), then the script with CRLF line ends. Being a batch file, it reads
// "%%" as one "%", as batch scripts expect.
std::string CmdBatchFile(std::string_view script);

// The raw command line that runs a batch file: cmd.exe /d /s /c, then the
// quoted path in a second pair of quotes, which /s strips.
std::string CmdFileCommandLine(std::string_view path);

// The "only run on a Mac" error for "zsh", "bash" and "applescript" on
// Windows; nullopt for every other shell name (compared exactly).
std::optional<Error> MacOnlyShell(std::string_view shell);

// Quotes one argument so that the usual Windows command-line parser
// (CommandLineToArgvW, the C runtime) reads it back unchanged.
std::string QuoteWindowsArg(std::string_view arg);

// The arguments of a Windows command line (without the program), split as
// CommandLineToArgvW splits every argument but the first: space and tab
// separate them outside quotes; a quote opens or closes a quoted part, and
// "" inside one is a literal quote that also closes it; backslashes are
// literal except before a quote, where 2n of them give n and the quote keeps
// its meaning, and 2n+1 give n and a literal quote. An unclosed quote runs
// to the end. Never fails: every text is some list of arguments.
std::vector<std::string> SplitWindowsArgs(std::string_view commandLine);

// A program followed by its quoted arguments, for process creation.
std::string WindowsCommandLine(std::string_view program, const std::vector<std::string>& args);

// True when a launch target is a Windows shell namespace location
// ("shell:..." in any letter case).
bool IsShellLocation(std::string_view target);

// The working folder for launching `target`: the given folder when there is
// one; otherwise the target's parent folder when the target is an existing
// file whose extension is `programExt` (compared without regard to case);
// otherwise empty.
std::string LaunchFolder(std::string_view target, std::string_view folder, bool targetIsFile,
                         std::string_view programExt = ".exe");

// The extension of a path: from the last "." after the last "\" or "/";
// empty when there is none.
std::string_view ExtensionOf(std::string_view path);

// The parent folder of a path, split at the last "\" or "/"; empty when the
// path has no separator.
std::string_view ParentOf(std::string_view path);

}  // namespace veltrano::proc
