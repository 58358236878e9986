// Commands and search: POST /api/command runs a typed or spoken sentence,
// GET /api/search offers the best matches while the user types.
//
// Both work on one profile of the deck (the one the phone shows) and the
// whole library. A command that resolves to an action takes the same road
// as a button press (execute), so confirmations and failures look alike;
// the confirmation repeats the sentence and resolves it again from scratch.

#include "internal/server/command.h"

#include <fmt/format.h>

#include <algorithm>

#include "internal/base/utf8.h"
#include "internal/server/app.h"
#include "internal/server/body.h"

namespace veltrano::server {

namespace {

// The two prefixes keep button ids and library ids apart in one result list: a button with the id
// "a1" goes out as "btn:a1", and lookups take the prefix off again with substr before they
// compare.
constexpr std::string_view kButtonPrefix = "btn:";
constexpr std::string_view kLibraryPrefix = "lib:";
constexpr double kButtonBoost = 0.04;
// Both length limits are compared with std::string::size(), so they count bytes of UTF-8 after
// trimming, not letters: 250 two-byte letters already fill the 500.
constexpr std::size_t kMaxCommand = 500;
constexpr std::size_t kMaxSearch = 200;
constexpr int kSearchLimit = 12;
constexpr double kSearchMinimum = 0.5;
constexpr std::size_t kMaxCandidates = 5;

// A request that leaves out "confirm" counts as unconfirmed.
struct commandReq {
  std::string text;
  std::string profileId;
  bool confirm = false;
};

// Passed to readBody as its decoder, so an error returned here reaches the phone as a 400 starting
// "bad request body: ". The first member of the wrong type ends the decoding.
Status DecodeCommandReq(const wire::Json& j, commandReq& out) {
  if (!j.is_object()) return wire::TypeError(j, "", "object");
  VT_TRY(wire::Field(j, "text", out.text, ""));
  VT_TRY(wire::Field(j, "profileId", out.profileId, ""));
  VT_TRY(wire::Field(j, "confirm", out.confirm, ""));
  return OK();
}

// The id gets the library prefix here, which ActionFor and entryFor need to find the item again.
// Without withPlatform the Platform stays empty, as LastGame wants it.
fuzzy::Item LibraryItem(const importer::Item& it, bool withPlatform) {
  fuzzy::Item f;
  f.ID = std::string(kLibraryPrefix) + it.ID;
  f.Name = it.Name;
  f.Kind = it.Kind;
  if (withPlatform) f.Platform = it.Platform;
  return f;
}

}  // namespace

// The catalog owns its configuration, so later changes in the store don't reach it. The library is
// only pointed to, may be null, and must outlive the catalog.
catalog::catalog(const importer::Library* lib, config::Config configuration,
                 std::optional<std::size_t> profile)
    : lib_(lib), config_(std::move(configuration)), profile_(profile) {}

// The pointer leads into config_ and is good only while this catalog lives. Null means no profile
// was selected or the index is past the end, and callers must check for it.
const config::Profile* catalog::profile() const {
  if (!profile_ || *profile_ >= config_.Profiles.size()) return nullptr;
  return &config_.Profiles[*profile_];
}

// Searches the selected profile only, page by page; if two buttons share an id, the first one
// wins. The result points into config_, like that of profile().
const config::Button* catalog::button(std::string_view id) const {
  const config::Profile* p = profile();
  if (p == nullptr) return nullptr;
  for (const auto& page : p->Pages)
    for (const auto& b : page.Buttons)
      if (b.ID == id) return &b;
  return nullptr;
}

std::optional<importer::Item> catalog::libraryItem(std::string_view id) const {
  if (lib_ == nullptr) return std::nullopt;
  return lib_->Get(id);
}

std::vector<fuzzy::Item> catalog::buttonItems() const {
  std::vector<fuzzy::Item> items;
  if (const config::Profile* p = profile()) {
    for (const auto& page : p->Pages)
      for (const auto& b : page.Buttons) {
        // A button without a label is left out altogether, so its phrases can't find it either.
        if (b.Label.empty()) continue;
        fuzzy::Item it;
        it.ID = std::string(kButtonPrefix) + b.ID;
        it.Name = b.Label;
        it.Kind = "button";
        it.Boost = kButtonBoost;
        it.Aliases = b.Phrases;
        items.push_back(std::move(it));
      }
  }
  return items;
}

// Buttons go in before the library's items, and Find keeps the same order for ties.
std::vector<fuzzy::Item> catalog::Items() const {
  std::vector<fuzzy::Item> items = buttonItems();
  if (lib_ != nullptr) {
    std::vector<fuzzy::Item> library = lib_->FuzzyItems();
    items.insert(items.end(), std::make_move_iterator(library.begin()),
                 std::make_move_iterator(library.end()));
  }
  return items;
}

// Searches buttons and library separately, then merges both by score. An empty platform means no
// platform filter, and a limit of zero or less leaves the merged list uncut.
std::vector<fuzzy::Result> catalog::Find(std::string_view query, std::string_view platform,
                                         int limit, double minimum) const {
  std::vector<fuzzy::Item> buttons = buttonItems();
  importer::Library::Filter filter;
  if (!platform.empty()) {
    // The lambda holds its own copy of the platform name, so the copy kept in filter.platform
    // doesn't depend on the caller's string_view.
    auto on = [spoken = std::string(platform)](std::string_view itemPlatform) {
      return voice::onPlatform(spoken, itemPlatform);
    };
    const bool anyButton = std::any_of(buttons.begin(), buttons.end(),
                                       [&](const fuzzy::Item& b) { return on(b.Platform); });
    // A platform that no item is on hides nothing.
    if (anyButton || (lib_ != nullptr && lib_->AnyPlatform(on))) {
      std::erase_if(buttons, [&](const fuzzy::Item& b) { return !on(b.Platform); });
      filter.platform = on;
    }
  }
  // Buttons come before library items in Items(): on equal scores and name
  // lengths they stay first, and each part keeps its own order.
  std::vector<fuzzy::Result> out = fuzzy::Search(query, buttons, 0, minimum);
  // The library gets the limit already, since the merged list has room for no more than that many
  // of its items; the final cut below still has to count the buttons in.
  if (lib_ != nullptr) {
    for (auto& m : lib_->Search(query, limit, minimum, filter))
      out.push_back(fuzzy::Result{LibraryItem(m.item, true), m.score});
  }
  // Higher scores come first, then shorter names in bytes: at equal scores "Doom" (4) goes before
  // "Doom II" (7). The sort must be stable, or full ties would lose the buttons-first order.
  std::stable_sort(out.begin(), out.end(), [](const fuzzy::Result& a, const fuzzy::Result& b) {
    if (a.Score != b.Score) return a.Score > b.Score;
    return a.Item.Name.size() < b.Item.Name.size();
  });
  // With a limit of 12, 3 buttons and 12 library matches make 15 results, of which the last 3 are
  // dropped.
  if (limit > 0 && static_cast<std::size_t>(limit) < out.size()) out.resize(limit);
  return out;
}

std::vector<fuzzy::Item> catalog::Pages() const {
  std::vector<fuzzy::Item> pages;
  if (const config::Profile* p = profile()) {
    for (const auto& page : p->Pages) {
      fuzzy::Item it;
      it.ID = page.ID;
      it.Name = page.Name;
      pages.push_back(std::move(it));
    }
  }
  return pages;
}

// The prefix decides where to look: "btn:a1" searches the profile's buttons for "a1", "lib:x" asks
// the library for "x". An unknown prefix or an id that is gone gives no action. The action is
// returned by value, so it may outlive the catalog.
std::optional<actions::Action> catalog::ActionFor(std::string_view id) const {
  if (id.starts_with(kButtonPrefix)) {
    if (const config::Button* b = button(id.substr(kButtonPrefix.size()))) return b->Action;
    return std::nullopt;
  }
  if (id.starts_with(kLibraryPrefix)) {
    if (auto it = libraryItem(id.substr(kLibraryPrefix.size()))) return std::move(it->Action);
  }
  return std::nullopt;
}

std::optional<fuzzy::Item> catalog::RandomGame(std::string_view platform) const {
  if (lib_ == nullptr) return std::nullopt;
  auto game = lib_->RandomGame(platform);
  if (!game) return std::nullopt;
  return LibraryItem(*game, true);
}

// The stored id is looked up as it is, with no prefix taken off. A game that has since left the
// library gives none.
std::optional<fuzzy::Item> catalog::LastGame() const {
  if (config_.LastGame.empty()) return std::nullopt;
  auto game = libraryItem(config_.LastGame);
  if (!game) return std::nullopt;
  return LibraryItem(*game, false);
}

// Picks the requested profile, else the active one, else the first; with no profiles at all the
// catalog has none and offers only the library.
catalog catalogFor(const importer::Library* lib, config::Config configuration,
                   std::string_view profileId) {
  // An index rather than a pointer, because the configuration is moved into the catalog at the end
  // and `profiles` must not be used after that.
  std::optional<std::size_t> selected;
  const auto& profiles = configuration.Profiles;
  auto find = [&](std::string_view id) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < profiles.size(); ++i)
      if (profiles[i].ID == id) return i;
    return std::nullopt;
  };
  selected = find(profileId);
  if (!selected) selected = find(configuration.ActiveProfile);
  if (!selected && !profiles.empty()) selected = 0;
  return catalog(lib, std::move(configuration), selected);
}

wire::Json ToJSON(const searchEntry& e) {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", e.id);
  wire::Put(j, "name", e.name);
  wire::Put(j, "kind", e.kind);
  wire::PutOmitEmpty(j, "source", e.source);
  wire::PutOmitEmpty(j, "platform", e.platform);
  wire::PutOmitEmpty(j, "icon", e.icon);
  wire::PutOmitEmpty(j, "hasIcon", e.hasIcon);
  if (e.score != 0) j["score"] = e.score;
  return j;
}

// An empty list becomes null, not [], so a search without matches answers {"results": null}.
wire::Json entriesJSON(const std::vector<searchEntry>& entries) {
  if (entries.empty()) return wire::Json(nullptr);
  wire::Json arr = wire::Json::array();
  for (const auto& e : entries) arr.push_back(ToJSON(e));
  return arr;
}

// Looks the item up once more for what a fuzzy result doesn't carry. If it is gone by then, the
// entry still goes out, without icon or source. For library items only the presence of an icon is
// told, not its path.
searchEntry entryFor(const catalog& c, const fuzzy::Result& result) {
  const fuzzy::Item& item = result.Item;
  searchEntry e;
  e.id = item.ID;
  e.name = item.Name;
  e.kind = item.Kind;
  e.platform = item.Platform;
  e.score = result.Score;
  std::string_view id = item.ID;
  if (id.starts_with(kButtonPrefix)) {
    if (const config::Button* b = c.button(id.substr(kButtonPrefix.size()))) e.icon = b->Icon;
  } else if (id.starts_with(kLibraryPrefix)) {
    if (auto it = c.libraryItem(id.substr(kLibraryPrefix.size()))) {
      e.source = it->Source;
      e.hasIcon = !it->IconPath.empty();
    }
  }
  return e;
}

std::string didYouMean(const std::vector<std::string>& choices) {
  return "Did you mean \u201c" + (choices.empty() ? std::string() : choices.front()) + "\u201d?";
}

void App::handleCommand(httpx::Request& r, httpx::Response& w) {
  auto body = readBody<commandReq>(r, DecodeCommandReq);
  if (!body.ok()) return writeErr(w, 400, body.error().message());
  const commandReq& req = *body;

  const std::string text(utf8::TrimSpace(req.text));
  if (text.empty() || text.size() > kMaxCommand) return writeErr(w, 400, "say or type a command");
  jsonReply rep = runCommand(who(r), text, req.profileId, req.confirm);
  writeJSON(w, rep.status, rep.body);
}

// Resolves the sentence against one copy of the configuration and ends in one of three ways: not
// understood (200 with an error), an action (the status from execute, or 409 for a spoken
// question), or a page or screen to show (200).
App::jsonReply App::runCommand(const principal& asker, const std::string& text,
                               const std::string& profileId, bool confirm, bool spoken) {
  const catalog cat = catalogFor(Lib, Store->Get(), profileId);
  const voice::Resolution res = voice::ResolveSentence(cat, text);

  std::vector<searchEntry> candidates;
  for (const auto& cand : res.Candidates) {
    if (candidates.size() == kMaxCandidates) break;
    candidates.push_back(entryFor(cat, cand));
  }
  // Each outcome is built here, so the sentence and any candidates accompany failures and
  // questions as well as successes.
  auto reply = [&](int status, const runResult& result) {
    wire::Json j = ToJSON(result);
    j["heard"] = text;
    if (!candidates.empty()) j["candidates"] = entriesJSON(candidates);
    return jsonReply{status, std::move(j)};
  };

  if (!res.OK) {
    runResult result;
    result.error = res.Message;
    // Logs only the length in bytes, leaving the user's words out of this line.
    logf("command not understood ({} chars)", text.size());
    return reply(200, result);
  }

  if (res.Action) {
    // Heard, not typed: what cannot be taken back waits until the user has
    // seen the words; starting anything from the library counts too, since
    // its games and apps may start as links.
    if (spoken && !confirm &&
        (actions::AsksWhenSpoken(*res.Action) || res.ItemID.starts_with(kLibraryPrefix))) {
      logf("command by {} -> {} (409)", asker.name, res.Message);
      // Returns before execute, so nothing has run yet. The question quotes the words heard, not
      // the label they resolved to; the same sentence sent with confirm set skips this branch.
      jsonReply asked = reply(409, runResult{.message = didYouMean({text}), .needsConfirm = true});
      asked.body["choices"] = wire::Json::array({text});
      return asked;
    }
    runReply rep = execute(confirm, res.Message, *res.Action);
    // Only a run that answered 200 counts: a 409 question or a failure leaves the last game as it
    // was. Library items of another kind than "game" don't replace it either.
    if (rep.status == 200 && res.ItemID.starts_with(kLibraryPrefix) && Lib != nullptr) {
      auto item = Lib->Get(std::string_view(res.ItemID).substr(kLibraryPrefix.size()));
      if (item && item->Kind == "game") setLastGame(res.ItemID);
    }
    logf("command by {} -> {} ({})", asker.name, res.Message, rep.status);
    jsonReply out = reply(rep.status, shownTo(asker, rep));
    // A spoken question always offers its words, which the answer repeats.
    if (spoken && rep.result.needsConfirm) out.body["choices"] = wire::Json::array({text});
    return out;
  }

  // Understood, but with no action to run: the phone itself shows the page or screen named here.
  runResult result;
  result.ok = true;
  result.pageId = res.PageID;
  result.screen = res.Screen;
  result.message = res.Message;
  return reply(200, result);
}

void App::handleSearch(httpx::Request& r, httpx::Response& w) {
  const std::string q(utf8::TrimSpace(r.Query("q")));
  const std::string profileId = r.Query("profileId");
  const catalog cat = catalogFor(Lib, Store->Get(), profileId);

  std::vector<searchEntry> results;
  // An empty or overlong query is no error here, unlike in handleCommand: it skips the search and
  // answers 200 with null results.
  if (!q.empty() && q.size() <= kMaxSearch) {
    for (const auto& res : cat.Find(q, {}, kSearchLimit, kSearchMinimum))
      results.push_back(entryFor(cat, res));
  }
  wire::Json j = wire::Json::object();
  j["results"] = entriesJSON(results);
  writeJSON(w, 200, j);
}

}  // namespace veltrano::server
