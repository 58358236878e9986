// Word from the system that the PC's addresses may have changed.
//
// Reading the interface list costs little, but only a poll finds a change
// that nobody announces; a phone then waits for the next poll before the
// listeners and the certificate cover the new address. So the system is
// asked to tell: on Linux a route netlink socket joined to the address,
// route and link groups, on Windows NotifyUnicastIpAddressChange.
//
// A notice says only "look again": changes come in bursts (an address, its
// routes, the link), and the caller reads the interface list itself, once
// the burst has passed.
//
// Thread safety: onChange runs on a thread of the watch (Linux) or of the
// system's thread pool (Windows), never after the destructor has returned.
#pragma once

#include <functional>
#include <memory>

#include "internal/base/result.h"

namespace veltrano::netutil {

class AddressWatch {
 public:
  // Starts watching; onChange is called after every announced change of an
  // address, a route or a link. Fails when the system offers no such notice.
  static Result<std::unique_ptr<AddressWatch>> Start(std::function<void()> onChange);

  // Stops watching and waits for a call of onChange in progress.
  ~AddressWatch();
  AddressWatch(const AddressWatch&) = delete;
  AddressWatch& operator=(const AddressWatch&) = delete;

  struct Impl;

 private:
  explicit AddressWatch(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace veltrano::netutil
