// Ports for tests that start a listener in another process or after letting
// go of the port. Test-only and header-only, like files.h.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace veltrano::testkit {

// A port that nothing holds now, picked below the range the system hands out
// for outgoing connections and port-0 listeners (32768 up on Linux, 49152 up
// on Windows): the test lets go of it before the program listens, and a port
// from that range could meanwhile become the local end of another test's
// connection.
inline int FreePort() {
#ifdef _WIN32
  WSADATA wsa;
  ::WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
  static std::mt19937 pick{std::random_device{}()};
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = 20000 + static_cast<int>(pick() % 12000);
#ifdef _WIN32
    SOCKET fd = ::socket(AF_INET, SOCK_STREAM, 0);
#else
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
#endif
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);  // free on every loopback address
    sa.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
#ifdef _WIN32
    ::closesocket(fd);
#else
    ::close(fd);
#endif
    if (free) return port;
  }
  ADD_FAILURE() << "no free port found";
  return 0;
}

}  // namespace veltrano::testkit
