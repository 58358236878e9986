// A fresh folder for one test, removed afterwards. Test-only.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace veltrano::tlsutil::testing {

// The folder lives as long as the object. Copying is disabled because the first copy destroyed
// would delete the folder under the other.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("vt-tls-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string Path(const std::string& rel = "") const {
    return rel.empty() ? path_.string() : (path_ / rel).string();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace veltrano::tlsutil::testing
