// Wake-ups on Linux: logind announces a sleep with PrepareForSleep(true) and
// the wake-up with PrepareForSleep(false) on the system bus. The watch runs a
// GLib main loop of its own on its thread, with a private bus connection.
//
// GLib is loaded at run time, like the tray's libraries, so that a machine
// without it still runs Veltrano (with the slow poll only).

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include "internal/app/resume/resume.h"
#include "internal/platform/desktop/gio_linux.h"

namespace veltrano::app {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";

// Only called once the library has loaded.
const platform::gioLib& Gio() { return *platform::LoadGio(); }

// The message of a GLib error, which it frees.
std::string Take(GError* err) {
  if (err == nullptr) return "unknown error";
  std::string text = err->message != nullptr ? err->message : "unknown error";
  Gio().g_error_free(err);
  return text;
}

}  // namespace

struct ResumeWatch::Impl {
  Options opt;
  std::thread thread;

  std::atomic<bool> stopping{false};
  std::mutex mu;  // guards the three below and the order of their setup and stop
  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  GCancellable* cancel = nullptr;

  // A connection cut short by a stop is no news.
  void ready(const ::veltrano::Status& s) {
    if (opt.onReady && !stopping) opt.onReady(s);
  }

  static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* params, gpointer self) {
    if (params == nullptr || std::strcmp(Gio().g_variant_get_type_string(params), "(b)") != 0) return;
    GVariant* arg = Gio().g_variant_get_child_value(params, 0);
    const bool sleeping = Gio().g_variant_get_boolean(arg) != FALSE;
    Gio().g_variant_unref(arg);
    auto* impl = static_cast<Impl*>(self);
    if (!sleeping && !impl->stopping && impl->opt.onResume) impl->opt.onResume();
  }

  void run() {
    {
      std::lock_guard lock(mu);
      if (stopping) return;
      ctx = Gio().g_main_context_new();
      loop = Gio().g_main_loop_new(ctx, FALSE);
      cancel = Gio().g_cancellable_new();
    }
    // The connection delivers its signals to the thread's default context.
    Gio().g_main_context_push_thread_default(ctx);
    GDBusConnection* conn = nullptr;
    guint sub = 0;
    if (::veltrano::Status s = connect(conn, sub); s.ok()) {
      ready(s);
      Gio().g_main_loop_run(loop);
    } else {
      ready(s);
    }
    if (conn != nullptr) {
      if (sub != 0) Gio().g_dbus_connection_signal_unsubscribe(conn, sub);
      Gio().g_dbus_connection_close_sync(conn, nullptr, nullptr);
      Gio().g_object_unref(conn);
    }
    // Frees what is still queued for this context; no callback follows a stop.
    while (Gio().g_main_context_iteration(ctx, FALSE)) {
    }
    Gio().g_main_context_pop_thread_default(ctx);
  }

  ::veltrano::Status connect(GDBusConnection*& conn, guint& sub) {
    GError* err = nullptr;
    gchar* address = opt.bus.empty()
                         ? Gio().g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, cancel, &err)
                         : nullptr;
    if (opt.bus.empty() && address == nullptr) return Error("no system bus: " + Take(err));
    conn = Gio().g_dbus_connection_new_for_address_sync(
        opt.bus.empty() ? address : opt.bus.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancel, &err);
    Gio().g_free(address);
    if (conn == nullptr) return Error("system bus: " + Take(err));
    // Naming logind as the sender makes GLib follow which connection owns
    // that name: no other program on the bus can fake a wake-up.
    sub = Gio().g_dbus_connection_signal_subscribe(conn, kLogind, "org.freedesktop.login1.Manager",
                                                 "PrepareForSleep", "/org/freedesktop/login1",
                                                 nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::OnSignal,
                                                 this, nullptr);
    // The bus answers in order: once this reply is here, the subscription
    // is in place and no wake-up can slip past.
    GVariant* id = Gio().g_dbus_connection_call_sync(
        conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, cancel, &err);
    if (id == nullptr) return Error("system bus: " + Take(err));
    Gio().g_variant_unref(id);
    return OK();
  }

  void stop() {
    std::lock_guard lock(mu);
    stopping = true;
    if (cancel != nullptr) Gio().g_cancellable_cancel(cancel);
    if (ctx != nullptr) {
      // Quit from inside the loop: a quit before the loop runs would be lost.
      GSource* src = Gio().g_idle_source_new();
      Gio().g_source_set_callback(
          src,
          [](gpointer l) -> gboolean {
            Gio().g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
          },
          loop, nullptr);
      Gio().g_source_attach(src, ctx);
      Gio().g_source_unref(src);
    }
  }

  ~Impl() {
    if (loop != nullptr) Gio().g_main_loop_unref(loop);
    if (ctx != nullptr) Gio().g_main_context_unref(ctx);
    if (cancel != nullptr) Gio().g_object_unref(cancel);
  }
};

ResumeWatch::ResumeWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ResumeWatch::~ResumeWatch() {
  impl_->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

namespace {

// Whether a system bus can be there at all. Without one (a container, a
// minimal server) GLib is not loaded only to fail: it would cost the
// process its pages and a thread for nothing.
bool SystemBusPossible() {
  const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (env != nullptr && *env != 0) return true;
  std::error_code ec;
  return std::filesystem::exists("/run/dbus/system_bus_socket", ec) ||
         std::filesystem::exists("/var/run/dbus/system_bus_socket", ec);
}

}  // namespace

std::unique_ptr<ResumeWatch> ResumeWatch::Start(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->opt = std::move(options);
  Impl* raw = impl.get();
  if (raw->opt.bus.empty() && !SystemBusPossible()) {
    impl->thread = std::thread([raw] { raw->ready(Error("no system bus")); });
  } else if (platform::LoadGio() == nullptr) {
    impl->thread = std::thread(
        [raw] { raw->ready(Error("GLib's D-Bus library (libgio-2.0.so.0) is not installed")); });
  } else {
    impl->thread = std::thread([raw] { raw->run(); });
  }
  return std::unique_ptr<ResumeWatch>(new ResumeWatch(std::move(impl)));
}

}  // namespace veltrano::app
