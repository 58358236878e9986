/*
 * Keeps connected phones up to date with the deck, input, volume and now-playing state, and turns
 * media and volume keys into player and mixer calls. Change listeners, joins, jobs and sweep times
 * only record work under mu_ and wake one thread. That thread gathers the state, builds JSON texts
 * and passes them to publish(), which drops a text equal to the last one under its key. A joining
 * phone first gets its own opening text, then the latest text of each key. The media control at
 * the end is separate and shares no state with the hub.
 */
#include "internal/server/livestate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "internal/base/jsonwire.h"
#include "internal/base/utf8.h"

namespace veltrano::server {

namespace {

using wire::Json;

// Bits of dirty_, one per source of change. Several notices between two passes of the loop merge
// into one mask, so three volume changes can cost a single message.
enum : unsigned { kConfig = 1, kMedia = 2, kVolume = 4, kLibrary = 8 };

// What a phone's strip shows of a text: the player's own limit holds, and
// a phone needs no more than this.
constexpr std::size_t kShownText = 200;
// Volume steps of media keys without a step of their own, in percent.
constexpr int kDefaultStep = 5;

// A player's text as a phone may show it: on one line, valid UTF-8, cut
// at a character's end.
std::string shown(const std::string& s) {
  std::string clean = utf8::CleanName(s);
  if (clean.size() <= kShownText) return clean;
  // size() is above 200 here, so clean[end] is in range. If a two-byte character sits at bytes 199
  // and 200, byte 200 is a continuation byte, end steps back to 199 and the whole character is
  // dropped.
  std::size_t end = kShownText;
  while (end > 0 && (static_cast<unsigned char>(clean[end]) & 0xC0) == 0x80) --end;
  clean.resize(end);
  return clean;
}

const char* stateName(platform::PlayState s) {
  switch (s) {
    case platform::PlayState::playing: return "playing";
    case platform::PlayState::paused: return "paused";
    case platform::PlayState::stopped: return "stopped";
  }
  // Reached only by a value outside the enumerators, which a cast could produce.
  return "stopped";
}

}  // namespace

std::string stateHub::DeckMessage(std::int64_t rev, bool paused, std::uint64_t lib) {
  Json j = Json::object();
  j["t"] = "deck";
  j["rev"] = rev;
  j["paused"] = paused;
  j["lib"] = lib;
  return wire::Encode(j);
}

std::string stateHub::InputMessage(std::string_view refused) {
  Json j = Json::object();
  j["t"] = "input";
  wire::PutOmitEmpty(j, "refused", std::string(refused));
  return wire::Encode(j);
}

// A mixer error becomes "none" in place of a level, so the phone is told there is no volume to
// show. A level above 100, say 130, is reported as 100.
std::string stateHub::VolumeMessage(const Result<platform::Volume>& v) {
  Json j = Json::object();
  j["t"] = "volume";
  if (!v.ok()) {
    j["none"] = true;
  } else {
    j["percent"] = std::clamp(v->percent, 0, 100);
    j["muted"] = v->muted;
  }
  return wire::Encode(j);
}

// With show false the message holds only "off", which differs from an empty "players" list. Times
// come in as microseconds and leave as milliseconds.
std::string stateHub::MediaMessage(const platform::NowPlaying& now, bool show,
                                   Clock::time_point at) {
  Json j = Json::object();
  j["t"] = "media";
  if (!show) {
    j["off"] = true;
    return wire::Encode(j);
  }
  Json list = Json::array();
  for (const platform::Player& p : now.players) {
    if (p.id.empty()) continue;
    Json e = Json::object();
    e["id"] = shown(p.id);
    e["name"] = shown(p.name);
    wire::PutOmitEmpty(e, "title", shown(p.title));
    wire::PutOmitEmpty(e, "artist", shown(p.artist));
    e["state"] = stateName(p.state);
    // NaN, infinity, negative and very large rates fall back to 1, since the product below is cast
    // to an integer and a cast of NaN or infinity is undefined.
    const bool rateOK = std::isfinite(p.rate) && p.rate >= 0 && p.rate <= 16;
    const double rate = rateOK ? p.rate : 1.0;
    if (p.length > 0) e["len"] = p.length / 1000;
    if (p.position >= 0) {
      std::int64_t pos = p.position;
      if (p.state == platform::PlayState::playing && p.positionAt != Clock::time_point{} &&
          at > p.positionAt) {
        // Brings a playing position forward to the moment of sending. Position 10,000,000 read 2 s
        // ago at rate 1.5 becomes 13,000,000, sent as 13000. A paused player, or one without a
        // read time, keeps its position as it is.
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(at - p.positionAt);
        pos += static_cast<std::int64_t>(static_cast<double>(us.count()) * rate);
      }
      // The estimate can run past the end of a track when the player has not reported for a while.
      if (p.length > 0) pos = std::min(pos, p.length);
      e["pos"] = pos / 1000;
      e["rate"] = rate;
    }
    wire::PutOmitEmpty(e, "seek", p.canSeek && p.length > 0);
    wire::PutOmitEmpty(e, "next", p.canNext);
    wire::PutOmitEmpty(e, "prev", p.canPrevious);
    wire::PutOmitEmpty(e, "cover", shown(p.coverTag));
    list.push_back(std::move(e));
  }
  j["players"] = std::move(list);
  return wire::Encode(j);
}

stateHub::stateHub(Options o) : o_(std::move(o)) {
  // Everything starts dirty, so the first pass fills latest_ without waiting for a change.
  dirty_ = kConfig | kMedia | kVolume | kLibrary;
  link_->hub = this;
  // Without a config callback the store is the source, so one of the two must be set.
  if (!o_.config) o_.config = [store = o_.store] { return store->Snapshot(); };
  if (o_.store)
    o_.store->OnChange([weak = std::weak_ptr<link>(link_)] {
      // The destructor does not take this listener off the store, so it holds only a weak link.
      // Keeping l->mu through notice() makes the destructor wait for a call in progress, and later
      // calls find hub null.
      auto l = weak.lock();
      if (!l) return;
      std::lock_guard lk(l->mu);
      if (l->hub) l->hub->notice(kConfig);
    });
  if (o_.players) o_.players->OnChange([this] { notice(kMedia); });
  if (o_.mixer)
    o_.mixer->OnChange([this](platform::Volume v) {
      {
        // Stored before the notice, so the pass that sees kVolume also sees this value.
        std::lock_guard lk(mu_);
        volume_ = v;
      }
      notice(kVolume);
    });
  // Started last, because the loop uses the options and marks set above.
  thread_ = std::thread([this] { loop(); });
}

stateHub::~stateHub() {
  // No notice may reach this object once it starts to go.
  {
    std::lock_guard lk(link_->mu);
    link_->hub = nullptr;
  }
  if (o_.players) o_.players->OnChange({});
  if (o_.mixer) o_.mixer->OnChange({});
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void stateHub::notice(unsigned what) {
  {
    std::lock_guard lk(mu_);
    dirty_ |= what;
  }
  cv_.notify_all();
}

// Only queues the phone. The loop thread registers it and sends its first texts, which keeps them
// in order with what is published.
void stateHub::Join(std::uint64_t who, Sender send, std::string first) {
  {
    std::lock_guard lk(mu_);
    joining_.push_back({who, std::move(send), std::move(first)});
  }
  cv_.notify_all();
}

void stateHub::Leave(std::uint64_t who) {
  std::lock_guard lk(mu_);
  phones_.erase(who);
  std::erase_if(joining_, [&](const joiner& j) { return j.who == who; });
}

void stateHub::Poke() { notice(kLibrary); }

void stateHub::SweepAt(Clock::time_point at) {
  {
    std::lock_guard lk(mu_);
    sweeps_.push_back(at);
  }
  cv_.notify_all();
}

void stateHub::Do(std::function<void()> job) {
  {
    std::lock_guard lk(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_all();
}

std::string stateHub::CoverPlayer(const std::string& tag) {
  if (tag.empty()) return {};
  std::lock_guard lk(mu_);
  auto it = covers_.find(tag);
  return it == covers_.end() ? std::string() : it->second;
}

// Returns false on timeout. busy_ covers work already taken off the queues but not finished;
// sweeps still waiting for their time do not count.
bool stateHub::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  return idleCv_.wait_for(lk, timeout, [&] {
    return dirty_ == 0 && !busy_ && jobs_.empty() && joining_.empty();
  });
}

void stateHub::publish(const std::string& key, std::string text) {
  std::vector<Sender> to;
  {
    std::lock_guard lk(mu_);
    auto& last = latest_[key];
    if (last == text) return;
    last = text;
    for (auto& [_, s] : phones_) to.push_back(s);
  }
  // Senders are copied and called without mu_, so a slow one does not block notices, and one may
  // call back into the hub.
  for (auto& s : to) s(key, text);
}

void stateHub::loop() {
  std::unique_lock lk(mu_);
  while (true) {
    busy_ = false;
    idleCv_.notify_all();
    const auto due = [&] {
      const auto now = Clock::now();
      return std::any_of(sweeps_.begin(), sweeps_.end(), [&](auto t) { return t <= now; });
    };
    const auto ready = [&] {
      return stopping_ || dirty_ != 0 || !jobs_.empty() || !joining_.empty() || due();
    };
    // Asked again at every wake-up: a sweep asked for meanwhile sets the
    // time to wake at.
    while (!ready()) {
      if (sweeps_.empty()) {
        cv_.wait(lk);
      } else {
        // A copy: the list may grow, and move, while this waits.
        const Clock::time_point next = *std::min_element(sweeps_.begin(), sweeps_.end());
        cv_.wait_until(lk, next);
      }
    }
    // Checked before the queues, so jobs and joins still waiting at shutdown are dropped.
    if (stopping_) return;
    busy_ = true;
    // Takes all pending work at once. Whatever is marked or queued while this pass runs stays for
    // the next one.
    const unsigned dirty = std::exchange(dirty_, 0);
    auto jobs = std::exchange(jobs_, {});
    auto joining = std::exchange(joining_, {});
    bool sweep = (dirty & kConfig) != 0;
    if (due()) {
      const auto now = Clock::now();
      // Sweep times that have passed together are served by one sweep.
      std::erase_if(sweeps_, [&](auto t) { return t <= now; });
      sweep = true;
    }
    const std::optional<platform::Volume> told = volume_;
    lk.unlock();

    // Runs without mu_, so a job may queue more work. One that calls WaitIdle would only time out,
    // as busy_ is set until the pass ends.
    for (auto& job : jobs) job();
    if (dirty != 0) {
      const auto c = o_.config();
      const bool show = c->Settings.ShowNowPlaying;
      if (dirty & (kConfig | kLibrary))
        publish("deck", DeckMessage(c->Rev, c->Settings.Paused, o_.library ? o_.library() : 0));
      if (dirty & kConfig) publish("input", InputMessage(InputRefusal(c->Settings)));
      if ((dirty & kVolume) && o_.mixer) {
        // The listener's word is the newest; a first message asks.
        publish("volume", VolumeMessage(told ? Result<platform::Volume>(*told) : o_.mixer->Get()));
      }
      // Switching the now-playing setting marks only kConfig, so the change of show is tested too.
      if ((dirty & kMedia) || show != lastShow_) {
        platform::NowPlaying now = o_.players && show ? o_.players->Now() : platform::NowPlaying{};
        // Compares the players' state, not the message text: the text holds a position computed
        // from the clock and would differ on nearly every pass.
        if (!lastNow_ || *lastNow_ != now || show != lastShow_) {
          std::map<std::string, std::string> covers;
          // Replaced before the message goes out, so a cover lookup prompted by it meets the new
          // map. If two players share a tag, the first keeps it.
          for (const auto& p : now.players)
            if (!p.coverTag.empty()) covers.emplace(p.coverTag, p.id);
          {
            std::lock_guard g(mu_);
            covers_ = std::move(covers);
          }
          if (o_.players || !show) publish("media", MediaMessage(now, show, Clock::now()));
          lastNow_ = std::move(now);
          lastShow_ = show;
        }
      }
    }
    if (sweep && o_.sweep) o_.sweep();
    // Joins come after publishing, so latest_ already holds this pass's texts. Texts are published
    // only on this thread, so none slips in between the copy and the registration.
    for (auto& j : joining) {
      std::vector<std::pair<std::string, std::string>> current;
      {
        std::lock_guard g(mu_);
        current.assign(latest_.begin(), latest_.end());
        phones_[j.who] = j.send;
      }
      if (!j.first.empty()) j.send({}, j.first);
      for (auto& [key, text] : current) j.send(key, text);
    }
    lk.lock();
  }
}

namespace {

class mediaControl final : public actions::MediaControl {
 public:
  mediaControl(std::shared_ptr<platform::MediaPlayers> players,
               std::shared_ptr<platform::Mixer> mixer)
      : players_(std::move(players)), mixer_(std::move(mixer)) {}

  // An empty optional means the key was not handled here and the caller should use its other way.
  // A string means it was done, with the text to show, possibly empty. A failed command is
  // returned as an error.
  Result<std::optional<std::string>> Media(std::string_view key, int value) override {
    using platform::MediaCommand;
    static const std::pair<std::string_view, MediaCommand> kPlayer[] = {
        {"playpause", MediaCommand::playPause},
        {"next", MediaCommand::next},
        {"prev", MediaCommand::previous},
        {"stop", MediaCommand::stop},
    };
    for (const auto& [name, command] : kPlayer) {
      if (name != key) continue;
      if (!players_ || players_->Now().players.empty()) return std::optional<std::string>();
      VT_TRY(players_->Control("", command));
      return std::optional<std::string>(std::string());
    }
    if (!mixer_) return std::optional<std::string>();
    auto v = mixer_->Get();
    // No sound server to talk to: the key, or pactl, does it as before.
    if (!v.ok()) return std::optional<std::string>();
    if (key == "mute") {
      VT_TRY(mixer_->SetMuted(!v->muted));
      // v was read before the switch, so a muted v means the sound has just come on.
      return std::optional<std::string>(v->muted ? "Sound on" : "Sound off");
    }
    if (key == "volup" || key == "voldown") {
      // Zero or a negative value means the default of 5, and 250 is cut to 100. The sign comes
      // from the key, not from value.
      const int step = value > 0 ? std::clamp(value, 1, 100) : kDefaultStep;
      VT_ASSIGN_OR_RETURN(platform::Volume now, mixer_->Step(key == "volup" ? step : -step));
      return std::optional<std::string>(fmt::format("Volume {}%", now.percent));
    }
    if (key == "volume") {
      const int level = std::clamp(value, 0, 100);
      VT_TRY(mixer_->Set(level));
      // Reports the level asked for after clamping, whereas a step reports what the mixer
      // returned.
      return std::optional<std::string>(fmt::format("Volume {}%", level));
    }
    return std::optional<std::string>();
  }

 private:
  std::shared_ptr<platform::MediaPlayers> players_;
  std::shared_ptr<platform::Mixer> mixer_;
};

}  // namespace

// Either part may be missing, since Media() checks each pointer before use. With neither there is
// nothing to control, and the result is null.
std::shared_ptr<actions::MediaControl> NewMediaControl(
    std::shared_ptr<platform::MediaPlayers> players, std::shared_ptr<platform::Mixer> mixer) {
  if (!players && !mixer) return nullptr;
  return std::make_shared<mediaControl>(std::move(players), std::move(mixer));
}

}  // namespace veltrano::server
