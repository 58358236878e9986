// The pairing group (pairing.cpp): pairing a phone, a phone forgetting
// itself, and the settings page's pairing windows and paired devices.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/server/app.h"
#include "internal/server/routes.h"

namespace veltrano::server {

class pairing {
 public:
  // What the handlers use. References are to the server object's fields of
  // the same names, read at each request.
  struct Parts {
    config::Store* const& store;
    const std::shared_ptr<auth::Pairer>& pairer;
    tlsutil::Manager* const& tls;
    const std::function<std::vector<netutil::LANAddr>()>& lanAddrs;
    // The budget of pairing attempts per address (the server object's).
    auth::Limiter& pairLimit;
    std::function<Time()> now;
    // Notes a phone's step for the connection check.
    std::function<void(const httpx::Request&, doctor::Step)> notePhone;
    // Ends the live connections of devices no longer paired.
    std::function<void()> sweepLive;
    std::function<void(const std::string&)> log;
  };
  explicit pairing(Parts parts) : p_(std::move(parts)) {}

  void routes(Routes& rt);

  // When a pairing QR code was first offered for the open window, or none
  // when no window is open or it offered no address.
  std::optional<Time> QRSince();

 private:
  void handlePair(httpx::Request& r, httpx::Response& w);
  void handleForget(httpx::Request& r, httpx::Response& w);
  void handlePairStart(httpx::Request& r, httpx::Response& w);
  void handlePairCancel(httpx::Request& r, httpx::Response& w);
  void handleDevices(httpx::Request& r, httpx::Response& w);
  void handleDeviceDelete(httpx::Request& r, httpx::Response& w);
  void handleDeviceRename(httpx::Request& r, httpx::Response& w);
  // Drops every device with this id; true when one was dropped. A failed
  // write is returned, and then the device stays.
  Result<bool> removeDevice(const std::string& id);
  // The reply to a removal: with a read-only configuration it says that the
  // removal lasts only until the program stops.
  wire::Json removedReply() const;
  template <typename... Args>
  void logf(fmt::format_string<Args...> f, Args&&... args) {
    if (p_.log) p_.log(fmt::format(f, std::forward<Args>(args)...));
  }

  Parts p_;
  std::mutex qrMu_;  // guards qrSince_
  std::optional<Time> qrSince_;
};

}  // namespace veltrano::server
