#include "internal/platform/media/wsession.h"

#include <algorithm>
#include <cmath>

#include "internal/base/ascii.h"
#include "internal/base/quote.h"
#include "internal/base/utf8.h"

namespace veltrano::platform {

namespace {

// A cover's tag: changes with the track, which is when players change their
// picture. FNV-1a over the texts that name the track.
std::string coverTagOf(const sessionReading& r) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  auto mix = [&](std::u16string_view s) {
    for (char16_t c : s) {
      h ^= static_cast<std::uint64_t>(c);
      h *= 0x100000001b3ULL;
    }
    h ^= 0xffff;
    h *= 0x100000001b3ULL;
  };
  mix(r.appId);
  mix(r.title);
  mix(r.artist);
  mix(r.album);
  return fmt::format("{:016x}", h);
}

bool sameTrack(const sessionReading& a, const sessionReading& b) {
  return a.title == b.title && a.artist == b.artist && a.album == b.album;
}

bool sameTimeline(const sessionReading& a, const sessionReading& b) {
  return a.hasTimeline == b.hasTimeline && a.start == b.start && a.end == b.end &&
         a.position == b.position && a.lastUpdated == b.lastUpdated && a.rate == b.rate &&
         a.status == b.status;
}

}  // namespace

std::string sessionText(std::u16string_view s, std::size_t max) {
  // Cleaning joins runs of controls, so a little more than `max` units of
  // input can still fit; far more never can.
  if (s.size() > 4 * max + 16) s = s.substr(0, 4 * max + 16);
  std::string clean = utf8::CleanName(utf8::FromUTF16(s));
  if (clean.size() <= max) return clean;
  std::size_t end = 0;
  while (end < clean.size()) {
    std::size_t w = 1;
    utf8::Decode(clean, end, &w);
    if (end + w > max) break;
    end += w;
  }
  clean.resize(end);
  return std::string(utf8::TrimSpace(clean));
}

std::string sessionAppName(std::u16string_view appId) {
  std::string id = sessionText(appId);
  // A packaged application: the package, "!", the application in it.
  if (auto bang = id.rfind('!'); bang != std::string::npos) id = id.substr(bang + 1);
  if (auto slash = id.find_last_of("\\/"); slash != std::string::npos && slash + 1 < id.size())
    id = id.substr(slash + 1);
  if (id.size() > 4 && ascii::Lower(std::string_view(id).substr(id.size() - 4)) == ".exe")
    id.resize(id.size() - 4);
  // "Microsoft.ZuneMusic" reads as its last part.
  if (auto dot = id.rfind('.'); dot != std::string::npos && dot + 1 < id.size())
    id = id.substr(dot + 1);
  return id.empty() ? std::string("media player") : id;
}

Player sessionPlayer(const sessionReading& r, const readingTime& now) {
  Player p;
  p.id = sessionText(r.appId);
  p.name = sessionAppName(r.appId);
  p.title = sessionText(r.title);
  p.artist = sessionText(r.artist);
  p.album = sessionText(r.album);
  switch (static_cast<sessionStatus>(r.status)) {
    case sessionStatus::playing: p.state = PlayState::playing; break;
    case sessionStatus::paused: p.state = PlayState::paused; break;
    default: p.state = PlayState::stopped; break;
  }
  if (r.rate && std::isfinite(*r.rate) && *r.rate > 0 && *r.rate <= 16) p.rate = *r.rate;

  p.positionAt = now.steady;
  if (r.hasTimeline && r.start >= 0 && r.end >= 0 && r.start <= kMaxTrackTicks &&
      r.end <= kMaxTrackTicks) {
    const std::int64_t length = r.end - r.start;
    if (length > 0) p.length = length / kTicksPerMicrosecond;
    const std::int64_t pos = r.position - r.start;
    if (r.position >= 0 && r.position <= kMaxTrackTicks && pos >= 0) {
      p.position = (length > 0 ? std::min(pos, length) : pos) / kTicksPerMicrosecond;
      // The position held when the player last updated its timeline; a
      // time in the future or over a day ago is not believed.
      const std::int64_t age = now.systemTicks - r.lastUpdated;
      if (r.lastUpdated > 0 && age > 0 && age < 24LL * 3600 * 1000 * 1000 * kTicksPerMicrosecond)
        p.positionAt = now.steady - std::chrono::microseconds(age / kTicksPerMicrosecond);
    }
  }
  const bool playing = p.state == PlayState::playing;
  p.canPlay = r.canPlay || (r.canToggle && !playing);
  p.canPause = r.canPause || (r.canToggle && playing);
  p.canNext = r.canNext;
  p.canPrevious = r.canPrevious;
  p.canSeek = r.canPosition && p.length > 0;
  if (r.hasThumbnail) p.coverTag = coverTagOf(r);
  return p;
}

sessionCall sessionCallFor(MediaCommand c, const sessionReading& r) {
  switch (c) {
    case MediaCommand::play: return sessionCall::play;
    case MediaCommand::pause: return sessionCall::pause;
    case MediaCommand::stop: return sessionCall::stop;
    case MediaCommand::next: return sessionCall::next;
    case MediaCommand::previous: return sessionCall::previous;
    case MediaCommand::playPause:
      if (r.canToggle || (!r.canPlay && !r.canPause)) return sessionCall::togglePlayPause;
      return static_cast<sessionStatus>(r.status) == sessionStatus::playing ? sessionCall::pause
                                                                            : sessionCall::play;
  }
  return sessionCall::togglePlayPause;
}

Result<std::int64_t> seekTicks(const sessionReading& r, std::int64_t position) {
  if (!r.canPosition) return Error("this player cannot seek");
  if (!r.hasTimeline || r.start < 0 || r.end <= r.start || r.end > kMaxTrackTicks)
    return Error("this player does not say how long the track is");
  if (position < 0) return Errorf("bad position {}", position);
  const std::int64_t length = r.end - r.start;
  const std::int64_t ticks =
      position > length / kTicksPerMicrosecond ? length : position * kTicksPerMicrosecond;
  return r.start + ticks;
}

Result<std::pair<int, int>> sessionCoverFit(int w, int h, int px) {
  if (px < 1) return Errorf("bad cover size {}", px);
  if (w < 1 || h < 1 || w > kMaxCoverSide || h > kMaxCoverSide)
    return Errorf("bad cover picture size {}x{}", w, h);
  const int side = std::max(w, h);
  if (side <= px) return std::pair{w, h};
  const auto scaled = [&](int v) {
    return std::max(1, static_cast<int>((static_cast<std::int64_t>(v) * px + side / 2) / side));
  };
  return std::pair{scaled(w), scaled(h)};
}

bool sessionTracker::update(const std::vector<sessionReading>& readings,
                            std::uint64_t currentKey, const readingTime& now) {
  std::map<std::uint64_t, entry> next;
  std::vector<std::pair<std::string, std::uint64_t>> ids;
  struct ranked {
    Player player;
    bool current;
    std::size_t order;
  };
  std::vector<ranked> list;
  for (const auto& r : readings) {
    if (next.count(r.key) != 0) continue;  // the same session twice
    Player p = sessionPlayer(r, now);
    auto old = byKey_.find(r.key);
    if (old == byKey_.end()) {
      if (p.state == PlayState::playing) p.activeAt = now.steady;
    } else {
      const entry& was = old->second;
      p.activeAt = was.player.activeAt;
      if ((p.state == PlayState::playing && was.player.state != PlayState::playing) ||
          !sameTrack(r, was.reading))
        p.activeAt = now.steady;
      // A timeline that did not change keeps its moment: reading it again
      // is no news.
      if (sameTimeline(r, was.reading)) {
        p.position = was.player.position;
        p.positionAt = was.player.positionAt;
      }
    }
    // Two sessions of one application (two browser tabs) get ids of their
    // own, in the order the system lists them.
    std::string id = p.id.empty() ? std::string("session") : p.id;
    for (int n = 2; std::any_of(ids.begin(), ids.end(), [&](auto& e) { return e.first == id; });
         ++n)
      id = fmt::format("{}#{}", p.id.empty() ? "session" : p.id, n);
    p.id = id;
    ids.emplace_back(id, r.key);
    next[r.key] = entry{p, r};
    list.push_back({std::move(p), r.key == currentKey && currentKey != 0, list.size()});
  }
  std::sort(list.begin(), list.end(), [](const ranked& a, const ranked& b) {
    if (a.player.activeAt != b.player.activeAt) return a.player.activeAt > b.player.activeAt;
    if (a.current != b.current) return a.current;
    return a.order < b.order;
  });
  NowPlaying fresh;
  for (auto& e : list) fresh.players.push_back(std::move(e.player));
  byKey_ = std::move(next);
  ids_ = std::move(ids);
  if (fresh == now_) return false;
  now_ = std::move(fresh);
  return true;
}

Result<sessionReading> sessionTracker::find(const std::string& id) const {
  if (now_.players.empty()) return Error("no media player is running");
  const std::string& want = id.empty() ? now_.players.front().id : id;
  for (const auto& [name, key] : ids_)
    if (name == want) return byKey_.at(key).reading;
  return Errorf("no media player {}", Quote(id));
}

WinMediaPlayers::WinMediaPlayers(std::unique_ptr<sessionSystem> system)
    : system_(std::move(system)) {
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

WinMediaPlayers::~WinMediaPlayers() {
  thread_.request_stop();
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

NowPlaying WinMediaPlayers::Now() {
  std::lock_guard lk(mu_);
  return now_;
}

void WinMediaPlayers::OnChange(std::function<void()> listener) {
  std::lock_guard lk(mu_);
  listener_ = std::move(listener);
}

std::string WinMediaPlayers::Absent() {
  std::lock_guard lk(mu_);
  return absent_;
}

void WinMediaPlayers::run(std::stop_token stop) {
  auto changed = [this] {
    {
      std::lock_guard lk(mu_);
      dirty_ = true;
    }
    wake_.notify_all();
  };
  auto nextTry = std::chrono::steady_clock::now();
  bool gaveUp = false;
  while (!stop.stop_requested()) {
    if (!open_ && !gaveUp && std::chrono::steady_clock::now() >= nextTry) {
      bool permanent = false;
      Status st = system_->open(changed, &permanent);
      std::lock_guard lk(mu_);
      if (st.ok()) {
        open_ = true;
        dirty_ = true;
        absent_.clear();
      } else {
        absent_ = st.error().message();
        gaveUp = permanent;
        nextTry = std::chrono::steady_clock::now() + kRetry;
      }
    }
    std::deque<job> jobs;
    bool readNow = false;
    {
      std::unique_lock lk(mu_);
      while (!stop.stop_requested()) {
        const auto now = std::chrono::steady_clock::now();
        // A player that reports its position many times a second costs no
        // more than a reading per kMinGap; calls never wait for that.
        const auto readAt = lastRead_ + kMinGap;
        readNow = dirty_ && open_ && now >= readAt;
        if (!jobs_.empty() || readNow || (!open_ && !gaveUp && now >= nextTry)) break;
        std::optional<std::chrono::steady_clock::time_point> until;
        if (dirty_ && open_) until = readAt;
        if (!open_ && !gaveUp) until = until ? std::min(*until, nextTry) : nextTry;
        const bool wasDirty = dirty_;
        auto woken = [&] { return !jobs_.empty() || dirty_ != wasDirty; };
        if (until)
          wake_.wait_until(lk, stop, *until, woken);
        else
          wake_.wait(lk, stop, woken);
      }
      jobs.swap(jobs_);
      if (readNow) dirty_ = false;
    }
    if (stop.stop_requested()) {
      for (auto& j : jobs) j();  // each answers that the players are gone
      break;
    }
    for (auto& j : jobs) j();
    if (readNow) {
      lastRead_ = std::chrono::steady_clock::now();
      refresh();
    }
  }
  // The system's objects belong to this thread's apartment: they go here.
  system_.reset();
  std::deque<job> left;
  {
    std::lock_guard lk(mu_);
    left.swap(jobs_);
  }
  for (auto& j : left) j();
}

void WinMediaPlayers::refresh() {
  std::uint64_t current = 0;
  auto readings = system_->read(&current);
  if (!readings.ok()) return;  // the next notice tries again
  // The runtime's DateTime counts from 1601, the system clock from 1970.
  constexpr std::int64_t k1601To1970 = 116444736000000000LL;
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  const readingTime t{std::chrono::steady_clock::now(),
                      sinceEpoch.count() * kTicksPerMicrosecond + k1601To1970};
  if (!tracker_.update(*readings, current, t)) return;
  std::function<void()> listener;
  {
    std::lock_guard lk(mu_);
    now_ = tracker_.now();
    listener = listener_;
  }
  if (listener) listener();
}

template <typename T>
Result<T> WinMediaPlayers::onThread(std::function<Result<T>()> f) {
  if (std::this_thread::get_id() == thread_.get_id()) return f();
  struct slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<T>> result;
  };
  auto s = std::make_shared<slot>();
  {
    std::lock_guard lk(mu_);
    if (thread_.get_stop_token().stop_requested()) return Error("the media players are closing");
    jobs_.push_back([this, s, f = std::move(f)] {
      Result<T> r = thread_.get_stop_token().stop_requested()
                        ? Result<T>(Error("the media players are closing"))
                        : f();
      std::lock_guard lk(s->mu);
      s->result.emplace(std::move(r));
      s->cv.notify_all();
    });
  }
  wake_.notify_all();
  std::unique_lock lk(s->mu);
  if (!s->cv.wait_for(lk, kCallWait, [&] { return s->result.has_value(); }))
    return Error("the media session did not answer in time");
  return std::move(*s->result);
}

Status WinMediaPlayers::Control(const std::string& player, MediaCommand c) {
  auto r = onThread<bool>([this, player, c]() -> Result<bool> {
    if (!open_) return Error(absent_.empty() ? "no media session" : absent_);
    auto s = tracker_.find(player);
    if (!s.ok()) return s.error();
    if (Status st = system_->call(s->key, sessionCallFor(c, *s)); !st.ok()) return st.error();
    return true;
  });
  if (!r.ok()) return r.error();
  return OK();
}

Status WinMediaPlayers::Seek(const std::string& player, std::int64_t position) {
  auto r = onThread<bool>([this, player, position]() -> Result<bool> {
    if (!open_) return Error(absent_.empty() ? "no media session" : absent_);
    auto s = tracker_.find(player);
    if (!s.ok()) return s.error();
    auto ticks = seekTicks(*s, position);
    if (!ticks.ok()) return ticks.error();
    if (Status st = system_->seek(s->key, *ticks); !st.ok()) return st.error();
    return true;
  });
  if (!r.ok()) return r.error();
  return OK();
}

Result<std::string> WinMediaPlayers::Cover(const std::string& player, int px) {
  if (px < 1) return Errorf("bad cover size {}", px);
  return onThread<std::string>([this, player, px]() -> Result<std::string> {
    if (!open_) return Error(absent_.empty() ? "no media session" : absent_);
    auto s = tracker_.find(player);
    if (!s.ok()) return s.error();
    if (!s->hasThumbnail) return Error("no cover picture");
    auto picture = system_->thumbnail(s->key, kMaxCoverBytes);
    if (!picture.ok()) return picture.error();
    return system_->scale(*picture, [px](int w, int h) { return sessionCoverFit(w, h, px); });
  });
}

}  // namespace veltrano::platform
