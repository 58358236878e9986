/*
 * Wraps the file system calls the importers share so that failures come back as values: an error
 * result from a read, a shorter list from a listing, false from a test. The calls that query the
 * disk take an error code, which is what keeps them from throwing.
 */
#include "internal/importer/files.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "internal/base/ascii.h"
#include "internal/base/fileio.h"
#include "internal/base/quote.h"

namespace veltrano::importer {

namespace fs = std::filesystem;

// u8string gives char8_t text, which does not convert to std::string by itself, hence the copy
// byte by byte.
std::string pathText(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

Result<std::string> readForeign(const fs::path& path, std::uintmax_t limit) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return Errorf("cannot read {}: {}", Quote(pathText(path)), ec.message());
  // Checked before the buffer is allocated, so limit also bounds the memory. The shift turns bytes
  // into MiB: the default limit reads as 16.
  if (size > limit)
    return Errorf("{} is larger than {} MiB", Quote(pathText(path)), limit >> 20);
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errorf("cannot open {}", Quote(pathText(path)));
  std::string out;
  out.resize(static_cast<std::size_t>(size));
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  // A file that shrank meanwhile gives what it held; one that grew is cut at
  // the size that was checked.
  out.resize(static_cast<std::size_t>(in.gcount()));
  // A short read sets the end and fail bits but not the bad bit, so only a real I/O error ends
  // here.
  if (in.bad()) return Errorf("cannot read {}", Quote(pathText(path)));
  return out;
}

std::vector<fs::path> listFiles(const fs::path& dir, std::string_view prefix,
                                std::string_view suffix) {
  std::vector<std::pair<std::string, fs::path>> found;
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  const std::string want = ascii::Lower(suffix);
  // An error while stepping ends the listing but keeps what was found so far.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = pathText(it->path().filename());
    // The two lengths are added so that prefix and suffix cannot overlap: "ab" and "bc" do not
    // match "abc". It also keeps the substr below from starting before the name.
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix)) continue;
    if (ascii::Lower(std::string_view(name).substr(name.size() - suffix.size())) != want) continue;
    // A separate error code: a failure on one entry skips that entry, while ec would end the loop.
    std::error_code fe;
    if (!it->is_regular_file(fe)) continue;
    found.emplace_back(name, it->path());
  }
  // Directory order is unspecified; sorting makes "first file wins" and "last file wins" rules
  // repeatable for the callers.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<fs::path> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

fs::path Under(const std::string& root, std::initializer_list<const char*> parts) {
  fs::path p = fileio::PathFromUTF8(root);
  for (const char* part : parts) p /= fileio::PathFromUTF8(part);
  return p;
}

// A path that cannot be examined counts as no file.
bool isFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool isDir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace veltrano::importer
