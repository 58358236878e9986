// The program's one log.
//
// Every line gets a local timestamp with milliseconds, has values that look
// like bearer tokens, tokens, keys or PINs masked and its control characters
// escaped (so that names and texts from phones can never start a line of
// their own), and then goes to three places in the same order: an in-memory
// ring of the newest 400 lines (the settings page shows its tail), an
// optional echo stream, and a size-limited file with a few rotated
// predecessors (Name.log, Name.1.log ... Name.Keep.log).
//
// Thread safety: every method may be called from any thread at any time.
// Formatting, masking and escaping run outside the lock; the ring, the echo
// and the file are updated under it, so lines never interleave. The log's
// lock is always the innermost one: nothing else is called while it is held.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrano::logx {

// How many lines the in-memory ring keeps.
inline constexpr size_t kRingLines = 400;

// Replaces what follows "bearer ", "token=", "key:", "pin: " and the like
// (six or more of A-Z a-z 0-9 _ - .) with "[redacted]", keeping the word.
std::string Mask(std::string_view message);

// The message with its control characters written out: line feed, carriage
// return and tab as \n, \r and \t, other C0 characters and DEL as \xNN,
// C1 characters as \u00NN and the line and paragraph separators as \u2028
// and \u2029. Every other byte, backslashes included, stays as it is. Every
// line of the log passes through it once, in Print.
std::string EscapeControls(std::string_view message);

class Logger {
 public:
  struct Options {
    // Folder of the log files; empty keeps the log in the ring and the echo only.
    std::string Dir;
    // Base name of the files ("veltrano" gives veltrano.log, veltrano.1.log, ...).
    std::string Name = "veltrano";
    // Size limit of the current file in bytes; zero or less means no limit.
    int64_t MaxBytes = 2097152;
    // Number of older files kept.
    int Keep = 3;
    // Every line is also written here when set (standard error with -console).
    // It must outlive the logger.
    std::ostream* Echo = nullptr;
  };

  explicit Logger(Options options);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Formats with fmt syntax and records one line. Never fails: a formatting
  // error records a note about the bad format instead.
  template <typename... Args>
  void Printf(fmt::format_string<Args...> format, Args&&... args) noexcept {
    std::string message;
    try {
      message = fmt::format(format, std::forward<Args>(args)...);
    } catch (...) {
      fmt::string_view text = format;
      message = "(unformattable log line: " + std::string(text.data(), text.size()) + ")";
    }
    Print(message);
  }

  // Records `message` as one line: line feeds at its end are dropped and its
  // control characters escaped (EscapeControls); no other formatting.
  void Print(std::string_view message) noexcept;

  // The newest n lines of the ring (all when there are fewer), oldest first,
  // each with its timestamp and final line feed.
  std::vector<std::string> Tail(size_t n) const;

  // Closes the current file; a later line opens it again.
  void Close();

  const Options& options() const { return opt_; }

 private:
  bool openLocked();
  void closeLocked();
  void rotateLocked();
  std::filesystem::path fileName(int n) const;

  const Options opt_;
  mutable std::mutex mu_;
  std::deque<std::string> ring_;
  // The current file: a descriptor from the C runtime, -1 when none is open.
  int fd_ = -1;
  int64_t size_ = 0;
};

}  // namespace veltrano::logx
