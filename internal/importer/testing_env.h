// Fixture trees for the importer tests: a copy of a testdata folder in a
// fresh temporary folder, with "@ROOT@" in its text files replaced by that
// folder written as the platform writes paths.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

#include "internal/importer/files.h"
#include "internal/testkit/files.h"

#ifdef _WIN32
#include <process.h>
#define VT_GETPID _getpid
#else
#include <unistd.h>
#define VT_GETPID getpid
#endif

namespace veltrano::importer::testenv {

namespace fs = std::filesystem;

// The importer tests' name for writing a fixture file.
inline void Spit(const fs::path& p, std::string_view bytes) { testkit::WriteFile(p, bytes); }

inline std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

class TempTree {
 public:
  TempTree() {
    static std::atomic<int> seq{0};
    root_ = fs::temp_directory_path() /
            ("vt-importer-" + std::to_string(VT_GETPID()) + "-" + std::to_string(seq++));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~TempTree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const fs::path& root() const { return root_; }
  std::string text() const { return pathText(root_); }

  // Copies testdata/<name> into the tree. In ".vdf" files "@ROOT@" becomes
  // the tree's path as Steam writes it (backslashes doubled on Windows), and
  // escaped backslashes between folder names become the platform's separator.
  void CopyFixture(const std::string& name) {
    const fs::path from = fs::path(VELTRANO_TESTDATA) / name;
    fs::copy(from, root_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      if (!e.is_regular_file() || e.path().extension() != ".vdf") continue;
      std::string s = testkit::ReadFile(e.path());
#ifdef _WIN32
      s = ReplaceAll(s, "@ROOT@", ReplaceAll(text(), "\\", "\\\\"));
#else
      s = ReplaceAll(s, "@ROOT@", text());
      s = ReplaceAll(s, "\\\\", "/");
#endif
      Spit(e.path(), s);
    }
  }

 private:
  fs::path root_;
};

}  // namespace veltrano::importer::testenv
