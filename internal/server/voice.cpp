// POST /api/voice: a spoken command, recognised on this PC. The phone sends
// the audio of one sentence (16 kHz mono PCM); the PC listens for the
// sentences that its deck, pages and library make possible, and runs what
// it heard exactly as the same sentence typed into the command bar: same
// resolution, same confirmation, same log line. The reply's `heard` is the
// sentence as written, which a confirmation sends back to /api/command.
//
// The request passes the same guard as every other: the body limit, the
// per-address budget and the device token.

#include <fmt/format.h>

#include <set>

#include "internal/server/app.h"
#include "internal/server/command.h"
#include "internal/speech/audio.h"
#include "internal/speech/grammar.h"

namespace veltrano::server {

namespace {

// The deck's part of what can be said: small, and read from the
// configuration snapshot of each request.
speech::Vocabulary DeckVocabulary(const catalog& cat) {
  speech::Vocabulary v;
  for (const auto& it : cat.buttonItems()) {
    v.Names.push_back(it.Name);
    v.Names.insert(v.Names.end(), it.Aliases.begin(), it.Aliases.end());
  }
  for (const auto& p : cat.Pages()) v.Pages.push_back(p.Name);
  return v;
}

// The library's part: its names within the grammar's budget, the game
// launched last and the favorites first, and its platforms.
speech::Vocabulary LibraryVocabulary(const importer::Library* lib, const std::string& lastGame) {
  speech::Vocabulary v;
  if (lib == nullptr) return v;
  std::vector<speech::LibraryName> names;
  std::set<std::string> platforms;
  // A page at a time: the whole library's items at once would be most of
  // the memory a big library takes, for the names alone. A change between
  // pages gives the library a new generation, and the next request builds
  // again.
  constexpr std::size_t kPage = 4096;
  for (std::size_t at = 0;; at += kPage) {
    auto page = lib->Page("", at, kPage);
    for (auto& it : page) {
      names.push_back(
          {.Name = std::move(it.Name), .Favorite = it.Favorite, .Recent = it.ID == lastGame});
      if (!it.Platform.empty()) platforms.insert(std::move(it.Platform));
    }
    if (page.size() < kPage) break;
  }
  speech::AddLibrary(v, names);
  v.Platforms.assign(platforms.begin(), platforms.end());
  return v;
}

std::string Key(const speech::Vocabulary& v) {
  std::string k;
  for (const auto* list : {&v.Names, &v.Pages}) {
    for (const auto& s : *list) k += s + '\n';
    k += '\x1f';
  }
  return k;
}

}  // namespace

std::shared_ptr<const speech::Grammar> App::voiceGrammar(const speech::Vocabulary& deck,
                                                         const std::string& lastGame) {
  const std::string libKey =
      std::to_string(Lib != nullptr ? Lib->Generation() : 0) + '\x1f' + lastGame;
  const std::string key = libKey + '\x1f' + Key(deck);
  speech::Vocabulary lib;
  bool haveLib = false;
  {
    std::lock_guard lock(voiceMu_);
    if (voiceGrammar_ != nullptr && key == voiceKey_) return voiceGrammar_;
    haveLib = libKey == voiceLibKey_;
    if (haveLib) lib = voiceLib_;
  }
  // Worked out without the lock, which the library's own reads and the
  // building need not hold up; two requests at once may both do it.
  if (!haveLib) lib = LibraryVocabulary(Lib, lastGame);
  speech::Vocabulary v = deck;
  v.Library = lib.Library;
  v.LibraryWords = lib.LibraryWords;
  v.Platforms = lib.Platforms;
  auto grammar = std::make_shared<const speech::Grammar>(speech::BuildGrammar(v));
  std::lock_guard lock(voiceMu_);
  voiceLibKey_ = libKey;
  voiceLib_ = std::move(lib);
  voiceKey_ = key;
  voiceGrammar_ = grammar;
  return grammar;
}

void App::handleVoice(httpx::Request& r, httpx::Response& w) {
  auto body = r.ReadBody();
  if (!body.ok()) return writeErr(w, 400, "bad request body: " + body.error().message());
  auto samples = speech::DecodeAudio(r.Header().Get("Content-Type"), *body);
  if (!samples.ok()) return writeErr(w, 400, samples.error().message());
  if (!Speech)
    return writeErr(w, 500,
                    "voice on this PC is not available \u2014 use the browser\u2019s recognizer");

  const std::string profileId = r.Query("profileId");
  const config::Config configuration = Store->Get();
  const std::string lastGame = configuration.LastGame;
  const std::shared_ptr<const speech::Grammar> kept =
      voiceGrammar(DeckVocabulary(catalogFor(Lib, configuration, profileId)), lastGame);
  const speech::Grammar& grammar = *kept;
  auto heard = Speech->Recognize(grammar, *samples);
  if (!heard.ok()) {
    logf("voice failed: {}", heard.error().message());
    return writeErr(w, 500, heard.error().message());
  }
  const std::string text = grammar.Written(heard->Words);
  if (text.empty()) {
    logf("voice not understood");
    wire::Json j = ToJSON(runResult{.error = "Didn\u2019t catch that"});
    j["heard"] = "";
    return writeJSON(w, 200, j);
  }
  runCommand(r, w, text, profileId, false);
}

}  // namespace veltrano::server
