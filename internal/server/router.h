// Method-and-path routing for the web API.
//
// A route is a method and a path pattern. Pattern segments are literal or
// "{name}" (one non-empty segment, read back with Request::PathValue); the
// pattern "/" matches every path. Of the routes whose pattern matches the
// path and whose method matches the request, the most specific wins: a
// literal pattern before one with wildcards, and both before "/". A GET
// route also answers HEAD. When patterns match the path but none of their
// methods does, the reply is 405 with an Allow header naming those methods.
//
// Routes are registered before serving; Serve may then run on any thread.
#pragma once

#include <boost/container/small_vector.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/httpx/http.h"

namespace veltrano::server {

class Router {
 public:
  void Handle(std::string method, std::string pattern, httpx::Handler h);
  void Serve(httpx::Request& r, httpx::Response& w) const;
  httpx::Handler AsHandler() const;

 private:
  struct Route {
    std::string method;
    std::string pattern;
    std::vector<std::string> segments;
    bool catchAll = false;
    int wildcards = 0;
    httpx::Handler handler;
  };
  using Segments = boost::container::small_vector<std::string_view, 8>;
  static bool Match(const Route& rt, const Segments& segs,
                    std::vector<std::pair<std::string, std::string>>* values);
  std::vector<Route> routes_;
};

}  // namespace veltrano::server
