#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/httpx/server.h"
#include "internal/httpx/testing_client.h"

namespace veltrano::httpx {
namespace {

// A connection from 127.0.0.<from>.
int RawConnect(int port, int from) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + static_cast<uint32_t>(from));
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return -1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  // After 5 s without data recv returns -1, so a reply that never comes fails its assertion
  // instead of hanging the test.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

TEST(Server, ThousandIdleConnectionsDoNotBlockNewRequests) {
  constexpr int kConns = 1000;
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  // Each connection takes two descriptors here, one per end: 2000 for the sockets and 200 to
  // spare. The soft limit can rise only as far as the hard one.
  if (rl.rlim_cur < 2 * kConns + 200) {
    rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 2 * kConns + 200);
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  ASSERT_GE(rl.rlim_cur, static_cast<rlim_t>(2 * kConns + 100)) << "descriptor limit too low";
  auto made = Server::Listen("127.0.0.1:0", [](Request&, Response& w) { w.Write("ok"); }, {});
  ASSERT_TRUE(made.ok());
  auto& srv = *made;
  std::vector<int> fds;
  const std::string req = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  // Spread over addresses, as many devices would be: one address may hold
  // only Limits::max_conns_per_peer of them.
  const int perAddress = static_cast<int>(Limits{}.max_conns_per_peer);
  for (int i = 0; i < kConns; ++i) {
    int fd = RawConnect(srv->Port(), 2 + i / perAddress);
    ASSERT_GE(fd, 0) << i;
    ASSERT_EQ(send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
    fds.push_back(fd);
  }
  for (int fd : fds) {
    std::string got;
    char buf[512];
    while (got.find("\r\n\r\nok") == std::string::npos) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      ASSERT_GT(n, 0);
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
  EXPECT_GE(srv->OpenConnections(), static_cast<std::size_t>(kConns));
  auto r = testing::Fetch(srv->Addr(), "GET", "/fresh");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->body, "ok");
  for (int fd : fds) close(fd);
}

// The listening socket and an accepted one, found by their local port: a
// program started later must inherit neither.
TEST(Server, SocketsAreClosedOnExec) {
  auto made = Server::Listen("127.0.0.1:0", [](Request&, Response& w) { w.Write("ok"); }, {});
  ASSERT_TRUE(made.ok());
  auto& srv = *made;
  const int client = RawConnect(srv->Port(), 1);
  ASSERT_GE(client, 0);
  const std::string req = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  ASSERT_EQ(send(client, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  char buf[512];
  ASSERT_GT(recv(client, buf, sizeof buf, 0), 0);  // accepted and answered

  int ours = 0;
  DIR* dir = opendir("/proc/self/fd");
  ASSERT_NE(dir, nullptr);
  while (dirent* e = readdir(dir)) {
    const int fd = std::atoi(e->d_name);
    struct stat st {};
    if (e->d_name[0] == '.' || fd == dirfd(dir) || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
      continue;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET ||
        ntohs(a.sin_port) != srv->Port())
      continue;
    ++ours;
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
  }
  closedir(dir);
  EXPECT_EQ(ours, 2);
  // The server goes first: a close of the client would let its thread close
  // the accepted socket on the kernel's word alone, after this thread looked
  // at that descriptor, which the thread checker cannot see as ordered.
  srv.reset();
  close(client);
}

}  // namespace
}  // namespace veltrano::httpx
