// Load must turn any bytes into a configuration or a clear error. What it
// accepts must come back unchanged after one round through the file form.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "internal/config/store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veltrano::config;
  auto first = Load(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!first.ok()) {
    if (first.error().message().empty()) __builtin_trap();
    return 0;
  }
  const std::string file = EncodeFile(first->config);
  auto second = Load(file);
  if (!second.ok()) {
    std::fprintf(stderr, "written file does not load: %s\n", second.error().message().c_str());
    __builtin_trap();
  }
  if (second->changed) {
    std::fprintf(stderr, "written file is not current\n");
    __builtin_trap();
  }
  if (EncodeFile(second->config) != file) {
    std::fprintf(stderr, "file form is not stable\n");
    __builtin_trap();
  }
  return 0;
}
