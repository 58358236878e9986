// library.json, internal to the importer: the items' record, their ids, and
// the file as written and read back. Pure functions but SetAside, which
// renames a file; safe from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/base/timefmt.h"
#include "internal/importer/library.h"

namespace veltrano::importer {

// The file's two members, "items" and "imported".
std::string EncodeFile(const std::vector<Item>& items,
                       const std::map<std::string, Time>& imported);
Status DecodeFile(std::string_view bytes, std::vector<Item>& items,
                  std::map<std::string, Time>& imported);

// Moves path aside to path + suffix, or to path + suffix + "-2", "-3" ... when
// that name is taken, so that no earlier copy is replaced. A missing path
// fails with an error that Is(fileio::NotExist()).
Status SetAside(const std::string& path, const std::string& suffix);

}  // namespace veltrano::importer
