// Address notices from a route netlink socket joined to the multicast groups
// of links, IPv4 and IPv6 addresses and IPv4 routes. One thread waits on the
// socket and on an eventfd that the destructor writes to.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "internal/netutil/watch.h"

namespace veltrano::netutil {

struct AddressWatch::Impl {
  int sock = -1;
  int wake = -1;
  std::function<void()> onChange;
  std::thread thread;

  ~Impl() {
    if (sock >= 0) ::close(sock);
    if (wake >= 0) ::close(wake);
  }

  // True when a datagram names a change worth a look. Only the kernel
  // (port 0) is believed: any local program may send to this socket.
  static bool Announces(const char* buf, ssize_t len, const sockaddr_nl& from) {
    if (from.nl_pid != 0) return false;
    for (auto* h = reinterpret_cast<const nlmsghdr*>(buf); NLMSG_OK(h, len);
         h = NLMSG_NEXT(h, len)) {
      switch (h->nlmsg_type) {
        case RTM_NEWADDR:
        case RTM_DELADDR:
        case RTM_NEWROUTE:
        case RTM_DELROUTE:
        case RTM_NEWLINK:
        case RTM_DELLINK:
          return true;
        default:
          break;
      }
    }
    return false;
  }

  void run() {
    // Large enough for any one datagram of the route family.
    alignas(nlmsghdr) std::array<char, 32768> buf;
    for (;;) {
      std::array<pollfd, 2> fds{pollfd{sock, POLLIN, 0}, pollfd{wake, POLLIN, 0}};
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0 || (fds[0].revents & POLLNVAL) != 0) return;
      // POLLERR is a pending overrun; recvmsg below reports and clears it.
      bool changed = false;
      for (;;) {
        sockaddr_nl from{};
        iovec iov{buf.data(), buf.size()};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(sock, &msg, MSG_DONTWAIT);
        if (n < 0) {
          if (errno == EINTR) continue;
          // The kernel dropped notices because the socket was full: some
          // change was missed, so look.
          if (errno == ENOBUFS) changed = true;
          break;
        }
        if (n == 0) break;
        if ((msg.msg_flags & MSG_TRUNC) == 0 && Announces(buf.data(), n, from)) changed = true;
      }
      if (changed) onChange();
    }
  }
};

AddressWatch::AddressWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AddressWatch::~AddressWatch() {
  const std::uint64_t one = 1;
  if (::write(impl_->wake, &one, sizeof one) < 0) {
    // An eventfd counter cannot overflow from one write; nothing to do.
  }
  if (impl_->thread.joinable()) impl_->thread.join();
}

Result<std::unique_ptr<AddressWatch>> AddressWatch::Start(std::function<void()> onChange) {
  auto impl = std::make_unique<Impl>();
  impl->onChange = std::move(onChange);
  impl->sock = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (impl->sock < 0) return Errorf("netlink socket: {}", std::strerror(errno));
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE;
  if (::bind(impl->sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    return Errorf("netlink bind: {}", std::strerror(errno));
  }
  impl->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake < 0) return Errorf("eventfd: {}", std::strerror(errno));
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<AddressWatch>(new AddressWatch(std::move(impl)));
}

}  // namespace veltrano::netutil
