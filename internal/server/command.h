// Words instead of buttons: the deck and library as the command resolver
// sees them, and the records of the command and search replies.
//
// A catalog is built per request from that request's configuration snapshot
// and is discarded with it; library reads take the library's own lock inside
// its operations, so a catalog may be read from several threads at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/jsonwire.h"
#include "internal/config/config.h"
#include "internal/fuzzy/fuzzy.h"
#include "internal/importer/library.h"
#include "internal/voice/resolve.h"

namespace veltrano::server {

// One profile of the deck plus the whole library.
class catalog : public voice::Catalog {
 public:
  // `lib` may be null (no library); it must outlive the catalog.
  catalog(const importer::Library* lib, config::Config configuration,
          std::optional<std::size_t> profile);

  std::vector<fuzzy::Item> Items() const override;
  std::vector<fuzzy::Item> Buttons() const override { return buttonItems(); }
  std::vector<fuzzy::Item> Pages() const override;
  std::optional<actions::Action> ActionFor(std::string_view id) const override;
  std::optional<fuzzy::Item> RandomGame(std::string_view platform) const override;
  std::optional<fuzzy::Item> LastGame() const override;
  // The buttons through fuzzy::Search, the library through its own index,
  // merged in the order one Search over Items() gives.
  std::vector<fuzzy::Result> Find(std::string_view query, std::string_view platform, int limit,
                                  double minimum) const override;

  // The selected profile, or null when the configuration has none.
  const config::Profile* profile() const;
  // The first button of the selected profile with this id.
  const config::Button* button(std::string_view id) const;
  // The library item with this id (without "lib:").
  std::optional<importer::Item> libraryItem(std::string_view id) const;
  // The profile's buttons as Items() has them, without the library.
  std::vector<fuzzy::Item> buttonItems() const;

 private:

  const importer::Library* lib_;
  config::Config config_;
  std::optional<std::size_t> profile_;  // index into config_.Profiles
};

// The catalog for the profile whose id is `profileId`, else the active
// profile, else the first one; without profiles only the library.
catalog catalogFor(const importer::Library* lib, config::Config configuration,
                   std::string_view profileId);

// A match offered to the phone. Every key after kind is left out when empty.
struct searchEntry {
  std::string id;  // "btn:" + button id or "lib:" + library id
  std::string name;
  std::string kind;  // "button", "app" or "game"
  std::string source;
  std::string platform;
  std::string icon;
  bool hasIcon = false;
  double score = 0;
};
wire::Json ToJSON(const searchEntry& e);

// A list of entries; null when there are none.
wire::Json entriesJSON(const std::vector<searchEntry>& entries);

searchEntry entryFor(const catalog& c, const fuzzy::Result& result);

// The question a spoken command asks before it runs: "Did you mean “…”?"
// with the first of the sentences it offers.
std::string didYouMean(const std::vector<std::string>& choices);

}  // namespace veltrano::server
