// LaunchBox XML files on arbitrary bytes: the reader never crashes or hangs,
// and what it reads makes a command line without failing in any other way
// than its own messages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/importer/launchbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  auto file = veltrano::importer::parseLB(xml);
  if (!file.ok()) return 0;
  const veltrano::importer::LaunchBox lb("/fuzz/LaunchBox");
  for (const auto& g : file->games) {
    (void)veltrano::importer::artKey(g.Title);
    veltrano::importer::LaunchBoxGame game{g.ID, g.Title, g.Platform, g.ApplicationPath,
                                           g.CommandLine, ""};
    auto c = lb.DirectCommand(game);
    if (!c.ok() && g.ApplicationPath.empty() == false) std::abort();
    (void)lb.resolve(g.ApplicationPath);
  }
  return 0;
}
