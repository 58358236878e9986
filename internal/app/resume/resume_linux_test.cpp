// The wake-up watch on a bus of the test's own (a private dbus-daemon), where
// the test plays logind and a stranger who would like to fake a wake-up.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "internal/app/resume/resume.h"

extern char** environ;

namespace veltrano::app {
namespace {

// A dbus-daemon with the session configuration, ended with the test.
class PrivateBus {
 public:
  bool Start() {
    int out[2];
    if (::pipe(out) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                    const_cast<char*>("--nofork"), const_cast<char*>("--print-address"), nullptr};
    const int rc = posix_spawnp(&pid_, "dbus-daemon", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      pid_ = -1;
      return false;
    }
    FILE* f = ::fdopen(out[0], "r");
    char line[1024] = {};
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    address_ = line;
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) {
      address_.pop_back();
    }
    return got && !address_.empty();
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& Address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

GDBusConnection* Connect(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// A call that the bus answers only after it has routed everything this
// connection sent before.
void RoundTrip(GDBusConnection* c) {
  GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (r != nullptr) g_variant_unref(r);
}

void Emit(GDBusConnection* c, const char* path, const char* iface, bool sleeping) {
  g_dbus_connection_emit_signal(c, nullptr, path, iface, "PrepareForSleep",
                                g_variant_new("(b)", sleeping ? TRUE : FALSE), nullptr);
  RoundTrip(c);
}

TEST(ResumeWatchTest, OnlyLogindsWakeUpCounts) {
  PrivateBus bus;
  if (!bus.Start()) GTEST_SKIP() << "dbus-daemon is not installed";

  std::mutex mu;
  std::condition_variable cv;
  std::optional<Status> ready;
  int wakeUps = 0;
  auto watch = ResumeWatch::Start(ResumeWatch::Options{
      .onResume =
          [&] {
            std::lock_guard lock(mu);
            ++wakeUps;
            cv.notify_all();
          },
      .onReady =
          [&](const Status& s) {
            std::lock_guard lock(mu);
            ready = s;
            cv.notify_all();
          },
      .bus = bus.Address(),
  });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return ready.has_value(); }));
    ASSERT_TRUE(ready->ok()) << ready->error().message();
  }

  GDBusConnection* logind = Connect(bus.Address());
  GDBusConnection* stranger = Connect(bus.Address());
  ASSERT_NE(logind, nullptr);
  ASSERT_NE(stranger, nullptr);
  const char* path = "/org/freedesktop/login1";
  const char* iface = "org.freedesktop.login1.Manager";

  // Before anyone owns logind's name, and after, a stranger's signal is no
  // wake-up; neither is logind's own word that the PC goes to sleep, nor the
  // right word on another object.
  Emit(stranger, path, iface, false);
  GVariant* owned = g_dbus_connection_call_sync(
      logind, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 0u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_NE(owned, nullptr);
  g_variant_unref(owned);
  Emit(stranger, path, iface, false);
  Emit(logind, path, iface, true);
  Emit(logind, "/org/freedesktop/login1/seat", iface, false);
  Emit(logind, path, "org.freedesktop.login1.Other", false);

  // The wake-up itself. The bus delivers in order, so any of the above that
  // had counted would have counted before it.
  Emit(logind, path, iface, false);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return wakeUps > 0; }));
    EXPECT_EQ(wakeUps, 1);
  }
  Emit(logind, path, iface, false);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return wakeUps > 1; }));
    EXPECT_EQ(wakeUps, 2);
  }

  watch.reset();  // ends while the bus is still there
  g_object_unref(stranger);
  g_object_unref(logind);
}

TEST(ResumeWatchTest, NoBusIsToldAndEndsQuietly) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Status> ready;
  const std::string missing =
      "unix:path=" + (std::filesystem::temp_directory_path() / "vt-no-such-bus").string();
  auto watch = ResumeWatch::Start(ResumeWatch::Options{
      .onResume = [] {},
      .onReady =
          [&](const Status& s) {
            std::lock_guard lock(mu);
            ready = s;
            cv.notify_all();
          },
      .bus = missing,
  });
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return ready.has_value(); }));
  EXPECT_FALSE(ready->ok());
}

}  // namespace
}  // namespace veltrano::app
