// How a group of handlers puts its routes on the listeners.
//
// The server object builds a router for each listener and hands it to every
// group's routes(); the group names each route's listener and whether it is
// authenticated, and the router wraps it in that listener's authentication
// (a paired device's token on the phone listener, the settings page's
// session or the administrator key on the settings listener). A group
// holds only what its handlers use; the guard in front of every listener,
// the authentication and the wiring stay with the server object.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "internal/httpx/http.h"
#include "internal/server/router.h"

namespace veltrano::server {

enum class listener { phone, admin };

class Routes {
 public:
  using Middleware = std::function<httpx::Handler(httpx::Handler)>;

  Routes(Router& rt, listener which, Middleware authn)
      : rt_(rt), which_(which), authn_(std::move(authn)) {}

  // Which listener is being built.
  listener Listener() const { return which_; }

  // An authenticated route on both listeners: for paired phones and the
  // settings page alike.
  void Shared(std::string method, std::string pattern, httpx::Handler h) {
    rt_.Handle(std::move(method), std::move(pattern), authn_(std::move(h)));
  }
  // An authenticated route on the phone listener only.
  void Phone(std::string method, std::string pattern, httpx::Handler h) {
    if (which_ == listener::phone) Shared(std::move(method), std::move(pattern), std::move(h));
  }
  // An authenticated route on the settings listener only.
  void Admin(std::string method, std::string pattern, httpx::Handler h) {
    if (which_ == listener::admin) Shared(std::move(method), std::move(pattern), std::move(h));
  }
  // A route without authentication on one listener: the handler judges
  // who may ask.
  void Open(listener on, std::string method, std::string pattern, httpx::Handler h) {
    if (which_ == on) rt_.Handle(std::move(method), std::move(pattern), std::move(h));
  }

 private:
  Router& rt_;
  listener which_;
  Middleware authn_;
};

}  // namespace veltrano::server
