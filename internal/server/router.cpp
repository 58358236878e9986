/*
 * Splits a request's path into segments, compares them with the registered routes and calls the
 * handler of the best match. Patterns are split once, at registration, by the same function as
 * request paths, so both treat slashes alike. Serving compares twice: first to choose a route,
 * then to collect the chosen route's wildcard values.
 */
#include "internal/server/router.h"

#include <algorithm>
#include <memory>
#include <set>

namespace veltrano::server {

namespace {

// A slash at the end yields an empty last segment: "/a/" gives "a" and "", so it does not match
// the pattern "/a". A path without a leading slash yields no segments.
template <class Out>
void Split(std::string_view path, Out& out) {
  if (path.empty() || path.front() != '/') return;
  path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

void Router::Handle(std::string method, std::string pattern, httpx::Handler h) {
  Route rt;
  rt.method = std::move(method);
  rt.catchAll = pattern == "/";
  if (!rt.catchAll) {
    Split(pattern, rt.segments);
    for (const auto& s : rt.segments)
      if (s.size() > 2 && s.front() == '{' && s.back() == '}') rt.wildcards++;
  }
  rt.pattern = std::move(pattern);
  rt.handler = std::move(h);
  routes_.push_back(std::move(rt));
}

bool Router::Match(const Route& rt, const Segments& segs,
                   std::vector<std::pair<std::string, std::string>>* values) {
  if (rt.catchAll) return true;
  if (rt.segments.size() != segs.size()) return false;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    const std::string& p = rt.segments[i];
    if (p.size() > 2 && p.front() == '{' && p.back() == '}') {
      if (segs[i].empty()) return false;
      if (values) values->emplace_back(p.substr(1, p.size() - 2), std::string(segs[i]));
    } else if (p != segs[i]) {
      return false;
    }
  }
  return true;
}

void Router::Serve(httpx::Request& r, httpx::Response& w) const {
  // Views of the path's segments, on the stack for paths of usual depth.
  Segments segs;
  Split(r.Path(), segs);
  const Route* best = nullptr;
  std::set<std::string> allow;
  // The lowest rank wins: "/x/y" has 0, "/x/{id}" has 1. On a tie the route registered first
  // stays, as the comparison below is strict.
  auto rank = [](const Route& rt) { return rt.catchAll ? 1000 : rt.wildcards; };
  for (const auto& rt : routes_) {
    // No values are collected yet: a route that fails on a later segment would leave its earlier
    // ones behind.
    if (!Match(rt, segs, nullptr)) continue;
    bool methodOK = rt.method == r.Method() || (rt.method == "GET" && r.Method() == "HEAD");
    if (!methodOK) {
      allow.insert(rt.method);
      if (rt.method == "GET") allow.insert("HEAD");
      continue;
    }
    if (best == nullptr || rank(rt) < rank(*best)) best = &rt;
  }
  if (best == nullptr) {
    if (allow.empty()) {
      httpx::PlainText(w, 404, "404 page not found");
      return;
    }
    std::string list;
    for (const auto& m : allow) list += (list.empty() ? "" : ", ") + m;
    w.Header().Set("Allow", list);
    httpx::PlainText(w, 405, "Method Not Allowed");
    return;
  }
  std::vector<std::pair<std::string, std::string>> values;
  Match(*best, segs, &values);
  for (auto& [k, v] : values) r.SetPathValue(k, v);
  best->handler(r, w);
}

httpx::Handler Router::AsHandler() const {
  // The handler owns a copy, so it may outlive this router but does not see routes added later.
  auto self = std::make_shared<Router>(*this);
  return [self](httpx::Request& r, httpx::Response& w) { self->Serve(r, w); };
}

}  // namespace veltrano::server
