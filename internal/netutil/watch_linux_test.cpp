// The address watch in a network namespace that the test makes for itself,
// so that adding adapters and addresses touches nothing outside it.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/netutil/watch.h"

namespace veltrano::netutil {
namespace {

TEST(AddressWatchTest, EachChangeOfLinkAndAddressIsAnnounced) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  std::string skipped;
  // A namespace belongs to the thread that made it; the test's own thread,
  // and the rest of the process, stay where they were. The watch's socket,
  // and the ip commands this thread starts, live in the new one.
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      skipped = "network namespaces are not permitted here";
      return;
    }
    if (std::system("ip link set lo up") != 0) {
      skipped = "iproute2 is not installed";
      return;
    }
    std::mutex mu;
    std::condition_variable cv;
    int notices = 0;
    auto watch = AddressWatch::Start([&] {
      std::lock_guard lock(mu);
      ++notices;
      cv.notify_all();
    });
    ASSERT_TRUE(watch.ok()) << watch.error().message();

    const std::vector<std::string> changes = {
        "ip link add vtw0 type veth peer name vtw1",
        "ip addr add 192.168.79.5/24 dev vtw0",
        "ip link set vtw0 up",
        "ip addr add 10.79.0.5/24 dev vtw0",
        "ip addr del 192.168.79.5/24 dev vtw0",
        "ip link set vtw0 down",
    };
    for (const auto& cmd : changes) {
      int before = 0;
      {
        std::lock_guard lock(mu);
        before = notices;
      }
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
      std::unique_lock lock(mu);
      EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return notices > before; }))
          << "no notice after " << cmd;
    }
  }).join();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
}  // namespace veltrano::netutil
