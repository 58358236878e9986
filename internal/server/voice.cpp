// POST /api/voice: a spoken command, recognised on this PC. The phone sends
// the audio of one sentence (16 kHz mono PCM); the PC listens for the
// sentences that its deck, pages and library make possible (every library
// name, through the phonetic index built when the library changes; until
// it is ready, the names within the grammar's budget), and answers in one
// of three ways:
//
//   sure      runs it exactly as the same sentence typed into the command
//             bar (same resolution, confirmation and log line), unless its
//             action cannot be taken back (actions::AsksWhenSpoken, and
//             anything from the library): then it asks as below;
//   unsure    asks "Did you mean “…”?" with the close sentences as
//             `choices` (409, needsConfirm); the phone sends the one tapped
//             to /api/command with confirm, which resolves it again from
//             its words: the phone never names an action;
//   nothing   "Didn’t catch that", with the nearest sayable sentence as
//             `hint` where one is close.
//
// The request passes the same guard as every other: the body limit, the
// per-address budget and the device token. Recognition runs on the voice
// queue's workers, never on a request thread: the handler defers its reply.
// A phone's newer recording replaces its older one that still waits (that
// one answers 409 with `replaced`, which the phone ignores); a full queue
// answers 503 at once.

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "internal/server/app.h"
#include "internal/server/body.h"
#include "internal/server/command.h"
#include "internal/server/voicequeue.h"
#include "internal/speech/audio.h"
#include "internal/speech/grammar.h"
#include "internal/speech/names.h"
#include "internal/speech/pronounce.h"

namespace veltrano::server {

namespace {

// Two workers: the recognizer takes one recording at a time, and the other
// worker builds the next grammar meanwhile. Eight waiting recordings are
// eight phones, each with its latest.
constexpr int kVoiceWorkers = 2;
constexpr std::size_t kVoiceWaiting = 8;
// The profiles whose grammar is built again ahead of use.
constexpr std::size_t kVoiceProfiles = 3;
// The recognizer takes a new grammar on a short silence.
constexpr std::size_t kWarmSamples = speech::kSampleRate / 10;

constexpr std::string_view kReplaced = "replaced by a newer recording";
constexpr std::string_view kBusy =
    "the PC is busy hearing other phones \u2014 try again in a moment";
constexpr std::string_view kClosing = "Veltrano is closing";
constexpr std::string_view kNotCaught = "Didn\u2019t catch that";
constexpr std::size_t kMaxChoices = 4;

// The error envelope, as writeErr writes it.
wire::Json ErrJSON(std::string_view message) {
  wire::Json j = wire::Json::object();
  j["error"] = std::string(message);
  j["ok"] = false;
  return j;
}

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

voiceQueue& App::voiceJobs() {
  std::lock_guard lock(voiceMu_);
  if (!voiceJobs_) voiceJobs_ = std::make_unique<voiceQueue>(kVoiceWorkers, kVoiceWaiting);
  return *voiceJobs_;
}

void App::handleVoice(httpx::Request& r, httpx::Response& w) {
  auto body = r.ReadBody();
  if (!body.ok()) return writeErr(w, 400, badBody(body.error()).message());
  auto samples = speech::DecodeAudio(r.Header().Get("Content-Type"), *body);
  if (!samples.ok()) return writeErr(w, 400, samples.error().message());
  if (!Speech)
    return writeErr(w, 500,
                    "voice on this PC is not available \u2014 use the browser\u2019s recognizer");

  const principal asker = who(r);
  const std::string profileId = r.Query("profileId");
  auto later = w.Defer();
  auto answer = [later](const jsonReply& rep) {
    later->Answer([&](httpx::Response& out) { writeJSON(out, rep.status, rep.body); });
  };
  voiceQueue::job job;
  job.sender = asker.role == role::admin ? "admin" : "device " + asker.deviceID;
  job.run = [this, later, answer, asker, profileId, samples = std::move(*samples)] {
    // A phone that went away meanwhile has its recording dropped unheard.
    if (later->Answered()) return;
    answer(hear(asker, profileId, samples));
  };
  job.drop = [answer](voiceQueue::dropped why) {
    if (why == voiceQueue::dropped::closing)
      return answer({503, ErrJSON(kClosing)});
    wire::Json j = ToJSON(runResult{.error = std::string(kReplaced)});
    j["replaced"] = true;
    answer({409, j});
  };
  if (!voiceJobs().Add(std::move(job))) {
    logf("voice refused: the queue is full");
    answer({503, ErrJSON(kBusy)});
  }
}

App::jsonReply App::hear(const principal& asker, const std::string& profileId,
                         const std::vector<std::int16_t>& samples) {
  const config::Config configuration = Store->Get();
  const std::string lastGame = configuration.LastGame;
  const std::shared_ptr<const speech::Grammar> kept =
      voiceGrammar(DeckVocabulary(catalogFor(Lib, configuration, profileId)), lastGame);
  {
    // Latest first, a few at most: whose grammar a change builds again.
    std::lock_guard lock(voiceMu_);
    std::erase(voiceProfiles_, profileId);
    voiceProfiles_.insert(voiceProfiles_.begin(), profileId);
    if (voiceProfiles_.size() > kVoiceProfiles) voiceProfiles_.resize(kVoiceProfiles);
  }
  const speech::Grammar& grammar = *kept;
  auto heard = Speech->Recognize(grammar, samples);
  if (!heard.ok()) {
    logf("voice failed: {}", heard.error().message());
    return {500, ErrJSON(heard.error().message())};
  }
  const std::string text = grammar.Written(heard->Words);
  if (text.empty() || heard->Is == speech::Verdict::None) {
    logf("voice not understood");
    wire::Json j = ToJSON(runResult{.error = std::string(kNotCaught)});
    j["heard"] = "";
    if (std::string hint = grammar.Written(heard->Hint); !hint.empty()) j["hint"] = hint;
    return {200, j};
  }
  if (heard->Is == speech::Verdict::Unsure) {
    std::vector<std::string> choices{text};
    for (const auto& alt : heard->Alternatives) {
      std::string written = grammar.Written(alt);
      if (choices.size() < kMaxChoices && !written.empty() &&
          std::find(choices.begin(), choices.end(), written) == choices.end())
        choices.push_back(std::move(written));
    }
    logf("voice by {} unsure ({} choices)", asker.name, choices.size());
    wire::Json j = ToJSON(runResult{.message = didYouMean(choices), .needsConfirm = true});
    j["heard"] = text;
    j["choices"] = choices;
    return {409, j};
  }
  return runCommand(asker, text, profileId, false, true);
}

void App::voiceChanged() {
  if (!Speech) return;
  std::vector<std::string> profiles;
  {
    std::lock_guard lock(voiceMu_);
    profiles = voiceProfiles_;
  }
  // Voice not used since the start: nothing to get ready.
  if (profiles.empty()) return;
  // The latest profile's grammar is the one kept; the others' words are
  // pronounced ahead too, so that switching costs no espeak-ng runs.
  std::reverse(profiles.begin(), profiles.end());
  voiceQueue::job job;
  job.sender = "grammar";
  job.run = [this, profiles] {
    for (const auto& id : profiles) prepareVoice(id);
  };
  job.drop = [](voiceQueue::dropped) {};
  (void)voiceJobs().Add(std::move(job));
}

void App::prepareVoice(const std::string& profileId) {
  const config::Config configuration = Store->Get();
  const auto grammar = voiceGrammar(
      DeckVocabulary(catalogFor(Lib, configuration, profileId)), configuration.LastGame);
  // A recognizer that dropped its model for want of use is left so: the
  // grammar is ready here, and its words will be pronounced at the next use.
  if (!Speech->Loaded()) return;
  const std::vector<std::int16_t> silence(kWarmSamples, 0);
  if (auto heard = Speech->Recognize(*grammar, silence); !heard.ok())
    logf("voice grammar not ready: {}", heard.error().message());
}

}  // namespace veltrano::server
