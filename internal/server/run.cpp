// Runs of actions: the road from a web request to the engine.
//
// execute validates the action, asks for a confirmation the request has not
// given, and otherwise has the engine run it: synchronous runs within 20
// seconds on the request's own thread, macros and LaunchBox games in the
// background within 180 seconds. Confirmations are not remembered here; the
// phone repeats the request with confirm set, and that request is looked up
// and validated again from scratch.

#include <fmt/format.h>

#include <map>
#include <system_error>
#include <thread>

#include "internal/base/context.h"
#include "internal/base/quote.h"
#include "internal/server/app.h"

namespace veltrano::server {

namespace {

using namespace std::chrono_literals;

constexpr auto kRunLimit = 20s;
constexpr auto kBackgroundLimit = 180s;

const std::map<std::string, std::string, std::less<>> kConfirmTexts = {
    {"shutdown", "Shut down the PC?"},
    {"restart", "Restart the PC?"},
    {"sleep", "Put the PC to sleep?"},
    {"signout", "Sign out?"},
};

runReply Failed(int status, std::string reason, const actions::Action& a,
                std::string_view shown = {}) {
  runReply r;
  r.status = status;
  r.result.error = std::move(reason);
  r.phoneText = phoneText(a, status, shown);
  return r;
}

}  // namespace

std::string phoneText(const actions::Action& a, int status, std::string_view reason) {
  if (status == 400) return "This isn\u2019t set up right \u2014 check it in Veltrano on the PC.";
  if (status != 422) return "Veltrano couldn\u2019t run that on the PC.";
  std::string text(actions::CouldNot(a));
  if (text.empty()) text = "Couldn\u2019t do that on the PC.";
  // The PC's own short reason, where it gave one: "Couldn't lock the PC —
  // no screen locker answered."
  if (!reason.empty() && text.ends_with('.')) {
    text.pop_back();
    text += fmt::format(" \u2014 {}.", reason);
  }
  return text;
}

runResult shownTo(const principal& p, const runReply& rep) {
  runResult res = rep.result;
  if (p.role == role::phone && !rep.phoneText.empty()) res.error = rep.phoneText;
  return res;
}

wire::Json ToJSON(const runResult& r) {
  wire::Json j = wire::Json::object();
  wire::Put(j, "ok", r.ok);
  wire::PutOmitEmpty(j, "message", r.message);
  wire::PutOmitEmpty(j, "error", r.error);
  wire::PutOmitEmpty(j, "needsConfirm", r.needsConfirm);
  wire::PutOmitEmpty(j, "pageId", r.pageId);
  wire::PutOmitEmpty(j, "screen", r.screen);
  wire::PutOmitEmpty(j, "async", r.async);
  return j;
}

runReply App::execute(bool confirmed, const std::string& label, actions::Action action) {
  if (Status st = action.Validate(); !st.ok()) {
    logf("{} failed: {}", label, st.error().message());
    return Failed(400, st.error().message(), action);
  }

  if (action.NeedsConfirm() && !confirmed) {
    runReply r;
    r.status = 409;
    auto it = kConfirmTexts.find(action.Target);
    r.result.message = it != kConfirmTexts.end() ? it->second : "Run \u201c" + label + "\u201d?";
    r.result.needsConfirm = true;
    return r;
  }
  if (Engine == nullptr) {
    logf("{} failed: actions cannot run: no engine", label);
    return Failed(500, "actions cannot run: no engine", action);
  }

  actions::Options opts;
  opts.Confirmed = confirmed;

  if (actions::RunsInBackground(action)) {
    // The thread shares nothing with the request but copies; the counter lets
    // tests and shutdown wait for it.
    auto bg = bg_;
    {
      std::lock_guard lk(bg->mu);
      ++bg->running;
    }
    auto done = [bg] {
      {
        std::lock_guard lk(bg->mu);
        --bg->running;
      }
      bg->cv.notify_all();
    };
    try {
      std::thread([engine = Engine, log = Logf, label, action = std::move(action), opts, done] {
        Context ctx = Context::WithTimeout(Context::Background(), kBackgroundLimit);
        Status st = engine->Execute(ctx, opts, action);
        ctx.Cancel();
        if (!st.ok() && log) log(fmt::format("{} failed: {}", label, st.error().message()));
        done();
      }).detach();
    } catch (const std::system_error& e) {
      done();
      std::string reason = fmt::format("could not start a background run: {}", e.what());
      logf("{} failed: {}", label, reason);
      return Failed(500, std::move(reason), action);
    }
    runReply r;
    r.result.ok = true;
    r.result.message = label;
    r.result.async = true;
    return r;
  }

  std::string said;
  opts.Report = &said;
  Context ctx = Context::WithTimeout(Context::Background(), kRunLimit);
  Status st = Engine->Execute(ctx, opts, action);
  ctx.Cancel();
  if (!st.ok()) {
    logf("{} failed: {}", label, st.error().message());
    return Failed(422, st.error().message(), action, st.error().reason());
  }
  runReply r;
  r.result.ok = true;
  // What the run found out ("Sound off", "Volume 40%") says more than the
  // button's label.
  r.result.message = said.empty() ? label : said;
  return r;
}

void App::setLastGame(const std::string& id) {
  std::string bare = id.starts_with("lib:") ? id.substr(4) : id;
  // A failed save only loses the "last game" hint; the run itself went fine.
  (void)Store->Update([&](config::Config& c) {
    c.LastGame = bare;
    return OK();
  });
  voiceChanged();
}

bool App::WaitBackgroundRuns(std::chrono::milliseconds timeout) {
  std::unique_lock lk(bg_->mu);
  return bg_->cv.wait_for(lk, timeout, [&] { return bg_->running == 0; });
}

}  // namespace veltrano::server
