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

speech::Vocabulary VocabularyOf(const catalog& cat) {
  speech::Vocabulary v;
  std::set<std::string> platforms;
  for (const auto& it : cat.Items()) {
    auto& names = it.Kind == "button" ? v.Names : v.Library;
    names.push_back(it.Name);
    names.insert(names.end(), it.Aliases.begin(), it.Aliases.end());
    if (!it.Platform.empty()) platforms.insert(it.Platform);
  }
  for (const auto& p : cat.Pages()) v.Pages.push_back(p.Name);
  v.Platforms.assign(platforms.begin(), platforms.end());
  return v;
}

}  // namespace

void App::handleVoice(httpx::Request& r, httpx::Response& w) {
  auto body = r.ReadBody();
  if (!body.ok()) return writeErr(w, 400, "bad request body: " + body.error().message());
  auto samples = speech::DecodeAudio(r.Header().Get("Content-Type"), *body);
  if (!samples.ok()) return writeErr(w, 400, samples.error().message());
  if (!Speech)
    return writeErr(w, 500,
                    "voice on this PC is not available \u2014 use the browser\u2019s recognizer");

  const std::string profileId = r.Query("profileId");
  const speech::Grammar grammar =
      speech::BuildGrammar(VocabularyOf(catalogFor(Lib, Store->Get(), profileId)));
  auto heard = Speech->Recognize(grammar, *samples);
  if (!heard.ok()) {
    logf("voice failed: {}", heard.error().message());
    return writeErr(w, 500, heard.error().message());
  }
  const std::string text = grammar.Written(*heard);
  if (text.empty()) {
    logf("voice not understood");
    wire::Json j = ToJSON(runResult{.error = "Didn\u2019t catch that"});
    j["heard"] = "";
    return writeJSON(w, 200, j);
  }
  runCommand(r, w, text, profileId, false);
}

}  // namespace veltrano::server
