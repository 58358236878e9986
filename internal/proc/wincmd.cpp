#include "internal/proc/wincmd.h"

#include "internal/base/ascii.h"
#include "internal/base/utf8.h"
#include "internal/proc/env.h"

namespace veltrano::proc {

std::string ExpandPercentWith(std::string_view text, const EnvLookup& lookup) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto open = text.find('%', pos);
    if (open == std::string_view::npos) break;
    const auto close = text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    const std::string name(text.substr(open + 1, close - open - 1));
    std::optional<std::string> value;
    if (!name.empty() && lookup) value = lookup(name);
    if (value) {
      out += *value;
    } else {
      out.append(text.substr(open, close - open + 1));
    }
    pos = close + 1;
  }
  out.append(text.substr(pos));
  return out;
}

std::string ExpandPercent(std::string_view text) { return ExpandPercentWith(text, LookupEnv); }

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string PowerShellEncoded(std::string_view script) {
  const std::u16string units = utf8::ToUTF16(script);
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>((u >> 8) & 0xFF);
  }
  return Base64(bytes);
}

std::string PowerShellCommandLine(std::string_view script) {
  return "powershell.exe -NoProfile -ExecutionPolicy Bypass -EncodedCommand " +
         PowerShellEncoded(script);
}

std::string CmdCommandLine(std::string_view script) {
  std::string out = "cmd.exe /d /s /c \"";
  out.append(script);
  out += '"';
  return out;
}

bool CmdMultiLine(std::string_view script) {
  while (!script.empty() && (script.back() == '\n' || script.back() == '\r'))
    script.remove_suffix(1);
  return script.find_first_of("\r\n") != std::string_view::npos;
}

std::string CmdBatchFile(std::string_view script) {
  std::string out = "@echo off\r\n@chcp 65001 >nul\r\n";
  for (std::size_t i = 0; i < script.size(); ++i) {
    const char c = script[i];
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      if (c == '\r' && i + 1 < script.size() && script[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  if (!out.ends_with("\r\n")) out += "\r\n";
  return out;
}

std::string CmdFileCommandLine(std::string_view path) {
  std::string out = "cmd.exe /d /s /c \"\"";
  out.append(path);
  out += "\"\"";
  return out;
}

std::optional<Error> MacOnlyShell(std::string_view shell) {
  if (shell == "zsh" || shell == "bash" || shell == "applescript")
    return Errorf("{} commands only run on a Mac", shell);
  return std::nullopt;
}

std::string QuoteWindowsArg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled, and the quote escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote are doubled so it stays a quote.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::vector<std::string> SplitWindowsArgs(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const std::size_t n = line.size();
  for (;;) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == n) return out;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      if (line[i] == '\\') {
        std::size_t backslashes = 0;
        while (i < n && line[i] == '\\') ++backslashes, ++i;
        if (i < n && line[i] == '"') {
          arg.append(backslashes / 2, '\\');
          if (backslashes % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(backslashes, '\\');
        }
        continue;
      }
      if (line[i] == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          // The older rule that CommandLineToArgvW keeps: the pair gives a
          // quote and ends the quoted part.
          arg += '"';
          i += 2;
          quoted = false;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      arg += line[i++];
    }
    out.push_back(std::move(arg));
  }
}

std::string WindowsCommandLine(std::string_view program, const std::vector<std::string>& args) {
  std::string out = QuoteWindowsArg(program);
  for (const auto& a : args) {
    out += ' ';
    out += QuoteWindowsArg(a);
  }
  return out;
}

bool IsShellLocation(std::string_view target) {
  return ascii::Lower(target.substr(0, 6)) == "shell:";
}

std::string_view ExtensionOf(std::string_view path) {
  const auto sep = path.find_last_of("\\/");
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  if (sep != std::string_view::npos && dot < sep) return {};
  return path.substr(dot);
}

std::string_view ParentOf(std::string_view path) {
  const auto sep = path.find_last_of("\\/");
  if (sep == std::string_view::npos) return {};
  // Keep the separator of a root ("C:\" or "/") so the folder stays valid.
  if (sep == 0 || (sep == 2 && path[1] == ':')) return path.substr(0, sep + 1);
  return path.substr(0, sep);
}

std::string LaunchFolder(std::string_view target, std::string_view folder, bool targetIsFile,
                         std::string_view programExt) {
  if (!folder.empty()) return std::string(folder);
  if (!targetIsFile) return {};
  if (ascii::Lower(ExtensionOf(target)) != ascii::Lower(programExt)) return {};
  return std::string(ParentOf(target));
}

}  // namespace veltrano::proc
