// POST /api/voice: a spoken command, recognised on this PC. The phone sends
// the audio of one sentence (16 kHz mono PCM); the PC listens for the
// sentences that its deck, pages and library make possible (every library
// name, through the phonetic index built when the library changes; until
// it is ready, the names within the grammar's budget), and runs what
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
#include "internal/speech/names.h"
#include "internal/speech/pronounce.h"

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

// Every name and platform of the library, a page at a time.
void LibraryNames(const importer::Library& lib, std::vector<std::string>& names,
                  std::vector<std::string>& platforms) {
  std::set<std::string> seen;
  constexpr std::size_t kPage = 4096;
  for (std::size_t at = 0;; at += kPage) {
    auto page = lib.Page("", at, kPage);
    for (auto& it : page) {
      names.push_back(std::move(it.Name));
      if (!it.Platform.empty()) seen.insert(std::move(it.Platform));
    }
    if (page.size() < kPage) break;
  }
  platforms.assign(seen.begin(), seen.end());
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

std::shared_ptr<const speech::NameIndex> App::voiceNameIndex(std::vector<std::string>& platforms) {
  if (Lib == nullptr || SpeechOptions.DictPath.empty()) return nullptr;
  const std::uint64_t generation = Lib->Generation();
  std::lock_guard lock(voiceIndex_->mu);
  if (voiceIndex_->index != nullptr && voiceIndex_->generation == generation) {
    platforms = voiceIndex_->platforms;
    return voiceIndex_->index;
  }
  if (voiceIndex_->building) return nullptr;
  voiceIndex_->building = true;
  // The last build has ended (it cleared `building` as its last step).
  if (voiceIndexer_.joinable()) voiceIndexer_.join();
  voiceIndexer_ = std::jthread([state = voiceIndex_, lib = Lib, opt = SpeechOptions,
                                dir = DataDir, log = Logf](std::stop_token stop) {
    // Read before the names: a change meanwhile makes a newer generation,
    // and the next request builds again.
    const std::uint64_t gen = lib->Generation();
    std::vector<std::string> names, platforms;
    LibraryNames(*lib, names, platforms);
    speech::NameIndex::Pronouncer how{.DictPath = opt.DictPath};
    if (!opt.Espeak.empty()) {
      // A run at a time, so that stopping the program does not wait for
      // the rest: the words left are guessed from their letters then.
      how.Ipas = [&](const std::vector<std::string>& words) -> Result<std::vector<std::string>> {
        constexpr std::size_t kRun = 200;
        std::vector<std::string> out;
        for (std::size_t at = 0; at < words.size(); at += kRun) {
          if (stop.stop_requested()) return Error("voice names: stopped");
          const auto end = std::min(at + kRun, words.size());
          std::vector<std::string> run(words.begin() + static_cast<long>(at),
                                       words.begin() + static_cast<long>(end));
          VT_ASSIGN_OR_RETURN(auto ipa, speech::EspeakIPAs(opt.Espeak, run));
          for (auto& s : ipa) out.push_back(std::move(s));
        }
        return out;
      };
    }
    auto built = speech::NameIndex::Build(names, how, dir);
    std::lock_guard lock(state->mu);
    state->building = false;
    if (!built.ok()) {
      if (log) log("voice names: " + built.error().message());
      return;
    }
    state->index = std::move(*built);
    state->generation = gen;
    state->platforms = std::move(platforms);
  });
  return nullptr;
}

std::shared_ptr<const speech::Grammar> App::voiceGrammar(const speech::Vocabulary& deck,
                                                         const std::string& lastGame) {
  // With the index, every name can be said and the game launched last
  // leaves the grammar as it is.
  std::vector<std::string> platforms;
  auto index = voiceNameIndex(platforms);
  const std::string libKey = std::to_string(Lib != nullptr ? Lib->Generation() : 0) + '\x1f' +
                             (index != nullptr ? std::string("\x1e") : lastGame);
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
  if (!haveLib && index != nullptr) {
    lib.Index = index;
    lib.Platforms = std::move(platforms);
  } else if (!haveLib) {
    lib = LibraryVocabulary(Lib, lastGame);
  }
  speech::Vocabulary v = deck;
  v.Library = lib.Library;
  v.LibraryWords = lib.LibraryWords;
  v.Platforms = lib.Platforms;
  v.Index = lib.Index;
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
