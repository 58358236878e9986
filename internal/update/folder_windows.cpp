#include "internal/update/folder.h"

namespace veltrano::update {

Status OwnFolder(const std::filesystem::path&) { return OK(); }

}  // namespace veltrano::update
