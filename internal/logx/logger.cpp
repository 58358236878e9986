/*
 * Prepares each message as a finished line outside the lock, then passes it under mu_ to the ring,
 * the echo and the file. The file is opened by the first line that needs it, and a failed open is
 * tried again with the next line. size_ follows the file's length, so rotation happens before a
 * line that would pass the limit. The methods ending in Locked expect the caller to hold mu_.
 */
#include "internal/logx/logger.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "internal/base/fileio.h"
#include "internal/base/timefmt.h"

namespace veltrano::logx {
namespace {

namespace fs = std::filesystem;

const RE2& MaskPattern() {
  // Group 1 is the word with its separators, group 2 the value. No word boundary is required, so
  // "monkey=abcdef" is masked as well.
  static const RE2 re(
      R"re((?i)(bearer\s+|token["=:\s]+|key["=:\s]+|pin["=:\s]+)([A-Za-z0-9_\-\.]{6,}))re");
  return re;
}

}  // namespace

std::string EscapeControls(std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    // As a signed char, bytes from 0x80 up would be negative and pass for C0 controls below.
    const auto c = static_cast<unsigned char>(message[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (c == 0xc2 && i + 1 < message.size() &&
               static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(message[i + 1]) <= 0x9f) {
      // C1 controls (U+0080 to U+009F), NEL among them.
      const auto c1 = static_cast<unsigned char>(message[++i]);
      out += "\\u00";
      out += kHex[c1 >> 4];
      out += kHex[c1 & 15];
    } else if (c == 0xe2 && i + 2 < message.size() &&
               static_cast<unsigned char>(message[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(message[i + 2]) == 0xa8 ||
                static_cast<unsigned char>(message[i + 2]) == 0xa9)) {
      // The line and paragraph separators U+2028 and U+2029.
      out += static_cast<unsigned char>(message[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
      // Skips the two continuation bytes; the loop itself steps over the first byte.
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Mask(std::string_view message) {
  std::string out(message);
  RE2::GlobalReplace(&out, MaskPattern(), R"(\1[redacted])");
  return out;
}

Logger::Logger(Options options) : opt_(std::move(options)) {}

Logger::~Logger() { Close(); }

void Logger::Print(std::string_view message) noexcept {
  try {
    // Masking must precede escaping: the pattern accepts a line feed between "key:" and its value,
    // but not the backslash and "n" that replace it.
    std::string masked = Mask(message);
    while (!masked.empty() && masked.back() == '\n') masked.pop_back();
    // Taken before the lock, so lines of two threads can be stored slightly out of stamp order.
    std::string line = FormatLogStamp(Now());
    line += ' ';
    line += EscapeControls(masked);
    line += '\n';

    std::lock_guard<std::mutex> lock(mu_);
    ring_.push_back(line);
    while (ring_.size() > kRingLines) ring_.pop_front();
    if (opt_.Echo != nullptr) {
      opt_.Echo->write(line.data(), static_cast<std::streamsize>(line.size()));
      opt_.Echo->flush();
      opt_.Echo->clear();  // a failed echo must not silence later ones
    }
    if (opt_.Dir.empty()) return;
    if (fd_ < 0 && !openLocked()) return;
    // A line that fills the file exactly still fits: with a limit of 2000 and 1990 bytes used, 10
    // more stay and 11 rotate.
    if (opt_.MaxBytes > 0 && size_ + static_cast<int64_t>(line.size()) > opt_.MaxBytes) {
      rotateLocked();
      // Rotation ends by reopening the file, which can fail; the ring and the echo already have
      // the line.
      if (fd_ < 0) return;
    }
    size_ += fileio::WriteAll(fd_, line);
  } catch (...) {
    // Logging never fails its caller; a line lost to memory exhaustion is lost.
  }
}

std::vector<std::string> Logger::Tail(size_t n) const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t count = std::min(n, ring_.size());
  return std::vector<std::string>(ring_.end() - static_cast<std::ptrdiff_t>(count), ring_.end());
}

void Logger::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  closeLocked();
}

std::filesystem::path Logger::fileName(int n) const {
  std::string base = n == 0 ? opt_.Name + ".log" : fmt::format("{}.{}.log", opt_.Name, n);
  return fileio::PathFromUTF8(opt_.Dir) / fileio::PathFromUTF8(base);
}

bool Logger::openLocked() {
  // No folder, no file: the log then lives in memory only.
  if (opt_.Dir.empty() || !fileio::MkdirAll(fileio::PathFromUTF8(opt_.Dir)).ok()) return false;
  fd_ = fileio::OpenAppend(fileName(0));
  if (fd_ < 0) return false;
  // The file may hold lines from an earlier run, and these count towards the limit.
  size_ = fileio::SizeOf(fd_);
  return true;
}

void Logger::closeLocked() {
  if (fd_ >= 0) fileio::CloseFd(fd_);
  fd_ = -1;
  size_ = 0;
}

void Logger::rotateLocked() {
  // openLocked overwrites fd_, so the old descriptor has to be closed first.
  closeLocked();
  std::error_code ec;
  int keep = std::max(opt_.Keep, 0);
  // With Keep at 0 this removes the current file itself and the loop below does nothing.
  fs::remove(fileName(keep), ec);
  // Oldest first, so each target name is already free: for Keep 3, 2 to 3, 1 to 2, then the
  // current file to 1. Errors are ignored because a young log lacks some of these files.
  for (int n = keep - 1; n >= 0; --n) fs::rename(fileName(n), fileName(n + 1), ec);
  openLocked();
}

}  // namespace veltrano::logx
