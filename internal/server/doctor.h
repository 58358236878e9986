// The connection check of the settings page: the report of what phones did
// and the firewall fix.
#pragma once

#include <functional>

#include "internal/base/jsonwire.h"
#include "internal/base/result.h"
#include "internal/server/routes.h"

namespace veltrano::server {

class connectionCheck {
 public:
  // The server object's fields of the same names, read at each request.
  struct Parts {
    const std::function<wire::Json()>& connection;
    const std::function<Status(bool makePrivate)>& fixFirewall;
    std::function<void(const std::string&)> log;
  };
  explicit connectionCheck(Parts parts) : p_(std::move(parts)) {}

  void routes(Routes& rt);

 private:
  void handleDoctor(httpx::Request& r, httpx::Response& w);
  void handleDoctorFix(httpx::Request& r, httpx::Response& w);

  Parts p_;
};

}  // namespace veltrano::server
