// The master volume over PulseAudio's protocol (pulse_linux.h). libpulse runs
// a threaded main loop of its own; its callbacks run on that thread with the
// loop's lock held, so the listener is called from a second thread of ours,
// where it may call back into the mixer.
#include "internal/platform/media/pulse_linux.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "internal/platform/launch/spawn_posix.h"

namespace veltrano::platform {

namespace {

// How long a request to the sound server may take before it counts as failed.
constexpr auto kAnswer = std::chrono::milliseconds(3000);
// How soon a lost or absent sound server is tried again.
constexpr auto kRetry = std::chrono::seconds(3);

constexpr std::string_view kNoServer = "no sound server";

// Calls the listener with each new state, on a thread of its own. States that
// come faster than the listener takes them are folded into the latest.
class changeNotifier {
 public:
  changeNotifier() : thread_([this] { run(); }) {}
  ~changeNotifier() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void listen(std::function<void(Volume)> l) {
    std::lock_guard lk(mu_);
    listener_ = std::move(l);
  }
  // Tells the listener when `v` differs from the last state told.
  void push(Volume v) {
    {
      std::lock_guard lk(mu_);
      if (last_ == v) return;
      last_ = v;
      pending_ = v;
    }
    cv_.notify_all();
  }
  // The next state, whatever it is, counts as a change (the server was lost).
  void forget() {
    std::lock_guard lk(mu_);
    last_.reset();
  }

 private:
  void run() {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return stop_ || pending_.has_value(); });
      if (stop_) return;
      const Volume v = *pending_;
      pending_.reset();
      auto l = listener_;
      lk.unlock();
      if (l) l(v);
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::optional<Volume> last_, pending_;
  std::function<void(Volume)> listener_;
  std::thread thread_;  // last: starts once the rest is in place
};

int clampPercent(int p) { return std::clamp(p, 0, 100); }

// ---- libpulse ----

struct pulseLib {
#define VT_PULSE_FUNCTIONS(X)                                                      \
  X(pa_threaded_mainloop_new)                                                      \
  X(pa_threaded_mainloop_free) X(pa_threaded_mainloop_start) X(pa_threaded_mainloop_stop) \
  X(pa_threaded_mainloop_lock) X(pa_threaded_mainloop_unlock)                      \
  X(pa_threaded_mainloop_get_api) X(pa_context_new) X(pa_context_unref)            \
  X(pa_context_connect) X(pa_context_disconnect) X(pa_context_set_state_callback)  \
  X(pa_context_get_state) X(pa_context_set_subscribe_callback) X(pa_context_subscribe) \
  X(pa_context_get_sink_info_by_name) X(pa_context_set_sink_volume_by_name)        \
  X(pa_context_set_sink_mute_by_name) X(pa_context_errno) X(pa_strerror)           \
  X(pa_operation_unref) X(pa_operation_cancel) X(pa_cvolume_max) X(pa_cvolume_scale) \
  X(pa_cvolume_valid)
#define VT_PULSE_MEMBER(name) decltype(&::name) name = nullptr;
  VT_PULSE_FUNCTIONS(VT_PULSE_MEMBER)
#undef VT_PULSE_MEMBER
  bool ok = false;

  pulseLib() {
    // Never unloaded: its threads and atexit handlers stay for the process.
    void* lib = ::dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return;
    bool all = true;
#define VT_PULSE_LOOKUP(name)                                      \
  name = reinterpret_cast<decltype(&::name)>(::dlsym(lib, #name)); \
  all = all && name != nullptr;
    VT_PULSE_FUNCTIONS(VT_PULSE_LOOKUP)
#undef VT_PULSE_LOOKUP
    ok = all;
  }
};

const pulseLib& Pulse() {
  static const pulseLib lib;
  return lib;
}

Volume FromSink(const pa_sink_info& i) {
  const pa_volume_t top = Pulse().pa_cvolume_max(&i.volume);
  const double pct = std::round(static_cast<double>(top) * 100.0 / PA_VOLUME_NORM);
  return Volume{.percent = clampPercent(static_cast<int>(std::min(pct, 100.0))),
                .muted = i.mute != 0};
}

class pulseMixer : public Mixer {
 public:
  pulseMixer() : px_(Pulse()) {
    ml_ = px_.pa_threaded_mainloop_new();
    if (ml_ == nullptr) {
      failure_ = "libpulse cannot start its main loop";
      return;
    }
    px_.pa_threaded_mainloop_lock(ml_);
    connectLocked();
    px_.pa_threaded_mainloop_unlock(ml_);
    px_.pa_threaded_mainloop_start(ml_);
  }

  ~pulseMixer() override {
    if (ml_ == nullptr) return;
    px_.pa_threaded_mainloop_stop(ml_);
    if (ctx_ != nullptr) {
      px_.pa_context_set_state_callback(ctx_, nullptr, nullptr);
      px_.pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
      px_.pa_context_disconnect(ctx_);
      px_.pa_context_unref(ctx_);
    }
    px_.pa_threaded_mainloop_free(ml_);
  }

  Result<Volume> Get() override {
    auto s = sinkInfo();
    if (!s.ok()) return s.error();
    return s->volume;
  }

  Status Set(int percent) override {
    std::lock_guard op(opMu_);
    return setLocked(clampPercent(percent));
  }

  Status SetMuted(bool muted) override {
    std::lock_guard op(opMu_);
    VT_ASSIGN_OR_RETURN(sinkState s, sinkInfo());
    return request([&](pa_context* c, pending* p) {
      return px_.pa_context_set_sink_mute_by_name(c, s.name.c_str(), muted ? 1 : 0, &OnSuccess, p);
    });
  }

  Result<Volume> Step(int delta) override {
    std::lock_guard op(opMu_);
    VT_ASSIGN_OR_RETURN(sinkState s, sinkInfo());
    VT_TRY(setLocked(clampPercent(s.volume.percent + delta)));
    return Get();
  }

  void OnChange(std::function<void(Volume)> listener) override {
    notifier_.listen(std::move(listener));
  }

 private:
  struct sinkState {
    Volume volume;
    std::string name;
    pa_cvolume levels{};
  };

  // One request in flight, answered on the loop's thread.
  struct pending {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::string failure;  // empty: it succeeded
    std::optional<sinkState> sink;
  };

  static void Finish(pending* p, std::string failure) {
    {
      std::lock_guard lk(p->mu);
      if (p->done) return;
      p->done = true;
      p->failure = std::move(failure);
    }
    p->cv.notify_all();
  }

  static void OnSuccess(pa_context* c, int success, void* data) {
    auto* p = static_cast<pending*>(data);
    Finish(p, success ? "" : Pulse().pa_strerror(Pulse().pa_context_errno(c)));
  }

  static void OnSinkAnswer(pa_context* c, const pa_sink_info* i, int eol, void* data) {
    auto* p = static_cast<pending*>(data);
    if (eol < 0) return Finish(p, Pulse().pa_strerror(Pulse().pa_context_errno(c)));
    if (eol == 0 && i != nullptr) {
      std::lock_guard lk(p->mu);
      p->sink = sinkState{FromSink(*i), i->name != nullptr ? i->name : "", i->volume};
      return;
    }
    bool found;
    {
      std::lock_guard lk(p->mu);
      found = p->sink.has_value();
    }
    Finish(p, found ? "" : "no output device");
  }

  // Starts a request with `start` under the loop's lock and waits for its
  // answer; a lost connection or a silent server ends the wait with an error.
  template <typename Start>
  Status request(Start start, pending* into = nullptr) {
    pending local;
    pending* p = into != nullptr ? into : &local;
    if (ml_ == nullptr) return Errorf("{}: {}", kNoServer, failure_);
    px_.pa_threaded_mainloop_lock(ml_);
    if (!ready_) {
      const std::string why = failure_;
      px_.pa_threaded_mainloop_unlock(ml_);
      return Error(std::string(kNoServer) + (why.empty() ? "" : ": " + why));
    }
    pa_operation* op = start(ctx_, p);
    if (op == nullptr) {
      const std::string why = px_.pa_strerror(px_.pa_context_errno(ctx_));
      px_.pa_threaded_mainloop_unlock(ml_);
      return Errorf("sound server: {}", why);
    }
    waiting_.insert(p);
    px_.pa_threaded_mainloop_unlock(ml_);
    bool answered;
    {
      std::unique_lock lk(p->mu);
      answered = p->cv.wait_for(lk, kAnswer, [&] { return p->done; });
    }
    px_.pa_threaded_mainloop_lock(ml_);
    waiting_.erase(p);
    // Under the lock no callback runs, and after a cancel none follows.
    if (!answered) px_.pa_operation_cancel(op);
    px_.pa_operation_unref(op);
    px_.pa_threaded_mainloop_unlock(ml_);
    if (!answered) return Error("the sound server did not answer");
    std::lock_guard lk(p->mu);
    if (!p->failure.empty()) return Errorf("sound server: {}", p->failure);
    return OK();
  }

  Result<sinkState> sinkInfo() {
    pending p;
    VT_TRY(request(
        [&](pa_context* c, pending* q) {
          return px_.pa_context_get_sink_info_by_name(c, "@DEFAULT_SINK@", &OnSinkAnswer, q);
        },
        &p));
    std::lock_guard lk(p.mu);
    return *p.sink;
  }

  // Sets the default sink's loudest channel to `percent`, the others in
  // proportion, and unmutes it when the level is above 0.
  Status setLocked(int percent) {
    VT_ASSIGN_OR_RETURN(sinkState s, sinkInfo());
    pa_cvolume levels = s.levels;
    if (px_.pa_cvolume_valid(&levels) == 0) return Error("sound server: the output has no channels");
    const auto target = static_cast<pa_volume_t>(std::lround(percent * (PA_VOLUME_NORM / 100.0)));
    px_.pa_cvolume_scale(&levels, target);
    VT_TRY(request([&](pa_context* c, pending* p) {
      return px_.pa_context_set_sink_volume_by_name(c, s.name.c_str(), &levels, &OnSuccess, p);
    }));
    if (percent > 0 && s.volume.muted)
      VT_TRY(request([&](pa_context* c, pending* p) {
        return px_.pa_context_set_sink_mute_by_name(c, s.name.c_str(), 0, &OnSuccess, p);
      }));
    return OK();
  }

  // ---- On the loop's thread, its lock held ----

  void connectLocked() {
    ctx_ = px_.pa_context_new(px_.pa_threaded_mainloop_get_api(ml_), "Veltrano");
    if (ctx_ == nullptr) {
      failure_ = "cannot make a PulseAudio context";
      retryLocked();
      return;
    }
    px_.pa_context_set_state_callback(ctx_, &OnState, this);
    px_.pa_context_set_subscribe_callback(ctx_, &OnEvent, this);
    // Never start a sound server of our own: only the user's counts.
    if (px_.pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      failure_ = px_.pa_strerror(px_.pa_context_errno(ctx_));
      dropContextLocked();
      retryLocked();
    }
  }

  void dropContextLocked() {
    if (ctx_ == nullptr) return;
    px_.pa_context_set_state_callback(ctx_, nullptr, nullptr);
    px_.pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
    px_.pa_context_disconnect(ctx_);
    px_.pa_context_unref(ctx_);
    ctx_ = nullptr;
  }

  void retryLocked() {
    timeval at{};
    ::gettimeofday(&at, nullptr);
    at.tv_sec += std::chrono::duration_cast<std::chrono::seconds>(kRetry).count();
    pa_mainloop_api* api = px_.pa_threaded_mainloop_get_api(ml_);
    api->time_new(
        api, &at,
        [](pa_mainloop_api* a, pa_time_event* e, const timeval*, void* self) {
          a->time_free(e);
          auto* m = static_cast<pulseMixer*>(self);
          m->dropContextLocked();
          m->connectLocked();
        },
        this);
  }

  static void OnState(pa_context* c, void* self) {
    auto* m = static_cast<pulseMixer*>(self);
    switch (m->px_.pa_context_get_state(c)) {
      case PA_CONTEXT_READY: {
        m->ready_ = true;
        m->failure_.clear();
        pa_operation* op = m->px_.pa_context_subscribe(
            c, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER),
            nullptr, nullptr);
        if (op != nullptr) m->px_.pa_operation_unref(op);
        m->refreshLocked();
        break;
      }
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED: {
        m->ready_ = false;
        m->failure_ = m->px_.pa_strerror(m->px_.pa_context_errno(c));
        for (pending* p : m->waiting_) Finish(p, m->failure_);
        m->notifier_.forget();
        // Not from inside the context's own callback: the retry drops it.
        m->retryLocked();
        break;
      }
      default:
        break;
    }
  }

  static void OnEvent(pa_context*, pa_subscription_event_type_t t, uint32_t, void* self) {
    const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SERVER)
      static_cast<pulseMixer*>(self)->refreshLocked();
  }

  // Reads the default sink again (a change of any sink or of the default
  // itself may have changed it) and tells the listener if it changed.
  void refreshLocked() {
    pa_operation* op = px_.pa_context_get_sink_info_by_name(
        ctx_, "@DEFAULT_SINK@",
        [](pa_context*, const pa_sink_info* i, int eol, void* self) {
          if (eol == 0 && i != nullptr) static_cast<pulseMixer*>(self)->notifier_.push(FromSink(*i));
        },
        this);
    if (op != nullptr) px_.pa_operation_unref(op);
  }

  const pulseLib& px_;
  std::mutex opMu_;  // one change at a time: a step reads and then sets
  changeNotifier notifier_;
  pa_threaded_mainloop* ml_ = nullptr;
  // Under the loop's lock:
  pa_context* ctx_ = nullptr;
  bool ready_ = false;
  std::string failure_ = "not connected yet";
  std::set<pending*> waiting_;
};

// ---- pactl ----

class pactlMixer : public Mixer {
 public:
  explicit pactlMixer(std::string pactl) : pactl_(std::move(pactl)) {
    if (::pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
    watcher_ = std::thread([this] { watch(); });
  }

  ~pactlMixer() override {
    if (stop_[1] >= 0) {
      const char c = 0;
      while (::write(stop_[1], &c, 1) < 0 && errno == EINTR) {
      }
    }
    watcher_.join();
    if (stop_[0] >= 0) ::close(stop_[0]);
    if (stop_[1] >= 0) ::close(stop_[1]);
  }

  Result<Volume> Get() override {
    VT_ASSIGN_OR_RETURN(std::string volume, ask({"get-sink-volume", "@DEFAULT_SINK@"}));
    VT_ASSIGN_OR_RETURN(std::string mute, ask({"get-sink-mute", "@DEFAULT_SINK@"}));
    return parsePactlVolume(volume, mute);
  }

  Status Set(int percent) override {
    std::lock_guard op(opMu_);
    return setLocked(clampPercent(percent));
  }

  Status SetMuted(bool muted) override {
    std::lock_guard op(opMu_);
    auto r = ask({"set-sink-mute", "@DEFAULT_SINK@", muted ? "1" : "0"});
    return r.ok() ? OK() : Status(r.error());
  }

  Result<Volume> Step(int delta) override {
    std::lock_guard op(opMu_);
    VT_ASSIGN_OR_RETURN(Volume v, Get());
    VT_TRY(setLocked(clampPercent(v.percent + delta)));
    return Get();
  }

  void OnChange(std::function<void(Volume)> listener) override {
    notifier_.listen(std::move(listener));
  }

 private:
  Status setLocked(int percent) {
    auto r = ask({"set-sink-volume", "@DEFAULT_SINK@", fmt::format("{}%", percent)});
    if (!r.ok()) return r.error();
    if (percent > 0) {
      r = ask({"set-sink-mute", "@DEFAULT_SINK@", "0"});
      if (!r.ok()) return r.error();
    }
    return OK();
  }

  // Runs pactl with its messages in English, which the answers are read in.
  Result<std::string> ask(std::vector<std::string> args) {
    std::vector<std::string> argv{"env", "LC_ALL=C", pactl_};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = runBrief(argv, kAnswer, true);
    if (!run.ok()) return run.error().Wrap("pactl: ");
    if (!run->exit.finished) return Error("the sound server did not answer");
    if (!run->exit.exited || run->exit.code != 0)
      return Errorf("{}: {}", kNoServer,
                    run->firstLine.empty() ? "pactl " + args[0] + " failed" : run->firstLine);
    return run->output;
  }

  void refresh() {
    auto v = Get();
    if (v.ok())
      notifier_.push(*v);
    else
      notifier_.forget();
  }

  // Waits for the stop or for `limit`; true when stopping.
  bool stopped(int fd, int limitMs, bool* readable) {
    pollfd p[2] = {{stop_[0], POLLIN, 0}, {fd, POLLIN, 0}};
    const int n = ::poll(p, fd >= 0 ? 2 : 1, limitMs);
    if (readable != nullptr) *readable = n > 0 && fd >= 0 && (p[1].revents & (POLLIN | POLLHUP)) != 0;
    return n > 0 && (p[0].revents & POLLIN) != 0;
  }

  // `pactl subscribe` prints a line for every change; each burst of lines
  // about sinks or the server is followed by one fresh reading. When it
  // ends (no server, or the server went), it is started again a little later.
  void watch() {
    if (stop_[0] < 0) return;
    for (;;) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return;
      auto pid = spawnChild({{"env", "LC_ALL=C", pactl_, "subscribe"}, "", false, fds[1]});
      ::close(fds[1]);
      if (pid.ok()) {
        refresh();
        std::string line;
        bool stop = false;
        for (;;) {
          bool readable = false;
          if (stopped(fds[0], -1, &readable)) {
            stop = true;
            break;
          }
          if (!readable) continue;
          char buf[4096];
          const ssize_t n = ::read(fds[0], buf, sizeof buf);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          line.append(buf, static_cast<std::size_t>(n));
          bool relevant = false;
          for (std::size_t nl; (nl = line.find('\n')) != std::string::npos; line.erase(0, nl + 1)) {
            const std::string_view l(line.data(), nl);
            if (l.find(" on sink ") != std::string_view::npos ||
                l.find(" on server") != std::string_view::npos)
              relevant = true;
          }
          if (line.size() > 4096) line.clear();
          if (relevant) refresh();
        }
        ::kill(-*pid, SIGTERM);
        ::waitpid(*pid, nullptr, 0);
        ::close(fds[0]);
        if (stop) return;
        notifier_.forget();
      } else {
        ::close(fds[0]);
      }
      if (stopped(-1, static_cast<int>(std::chrono::milliseconds(kRetry).count()), nullptr)) return;
    }
  }

  std::string pactl_;
  std::mutex opMu_;
  changeNotifier notifier_;
  int stop_[2] = {-1, -1};
  std::thread watcher_;
};

// Neither libpulse nor pactl.
class absentMixer : public Mixer {
 public:
  Result<Volume> Get() override { return failure(); }
  Status Set(int) override { return failure(); }
  Status SetMuted(bool) override { return failure(); }
  Result<Volume> Step(int) override { return failure(); }
  void OnChange(std::function<void(Volume)>) override {}

 private:
  static Error failure() {
    return Errorf(
        "{}: the volume needs libpulse (libpulse0) or pactl (pulseaudio-utils); they speak to "
        "PulseAudio and PipeWire alike",
        kNoServer);
  }
};

}  // namespace

Result<Volume> parsePactlVolume(std::string_view volume, std::string_view mute) {
  int top = -1;
  for (std::size_t pct = volume.find('%'); pct != std::string_view::npos;
       pct = volume.find('%', pct + 1)) {
    std::size_t start = pct;
    while (start > 0 && volume[start - 1] >= '0' && volume[start - 1] <= '9' && pct - start < 6)
      --start;
    if (start == pct) continue;
    top = std::max(top, std::stoi(std::string(volume.substr(start, pct - start))));
  }
  if (top < 0) return Error("sound server: no volume in pactl's answer");
  const auto colon = mute.find(':');
  const std::string_view said = colon == std::string_view::npos ? mute : mute.substr(colon + 1);
  return Volume{.percent = clampPercent(top), .muted = said.find("yes") != std::string_view::npos};
}

std::unique_ptr<Mixer> NewPulseMixer() {
  if (!Pulse().ok) return nullptr;
  return std::make_unique<pulseMixer>();
}

std::unique_ptr<Mixer> NewPactlMixer(std::string pactl) {
  return std::make_unique<pactlMixer>(std::move(pactl));
}

std::unique_ptr<Mixer> NewMixer() {
  if (auto m = NewPulseMixer()) return m;
  if (!findProgram("pactl").empty()) return NewPactlMixer("pactl");
  return std::make_unique<absentMixer>();
}

}  // namespace veltrano::platform
