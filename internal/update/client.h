// A small HTTPS client for the update check: GET only, one connection per
// request, redirects followed within a policy, the body read as a stream.
//
// The server's certificate is verified against the system's trust store
// (OpenSSL's default paths on Linux, the "ROOT" store on Windows) and, when
// given, extra authorities; its name or address must match the host asked
// for. There is no way to switch verification off. Only "https" addresses
// are fetched.
//
// One time limit covers the whole exchange, from the name lookup to the last
// body byte, and the caller's context can end it sooner; either way the
// connection is closed and the error returned.
//
// Thread safety: an HTTPSClient is a set of settings and may be used from
// many threads at once. A Reply belongs to one thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"

namespace veltrano::update {

// An absolute http or https address, split.
struct URL {
  std::string Scheme;  // lower case
  std::string Host;    // lower case, an IPv6 address without its brackets
  std::string Port;    // as given, or the scheme's default
  std::string Target;  // path and query; "/" when the address has none
  bool DefaultPort = true;
};

// Parses an absolute address ("https://host[:port][/path][?query]"); user
// information and fragments are refused or dropped as browsers do.
Result<URL> ParseURL(std::string_view address);
// The address that `ref` (absolute, or a path on the same host) names when
// met at `base`, as a redirect's Location is read.
Result<URL> ResolveURL(const URL& base, std::string_view ref);
// The address as text.
std::string FormatURL(const URL& u);

// The reply to one request: status, then the body as a stream. The
// connection closes when the Reply goes.
class Reply {
 public:
  ~Reply();
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  int Status() const;
  // The address that answered, after redirects.
  const std::string& Address() const;
  // Reads up to n body bytes into buf; 0 at the end of the body.
  Result<std::size_t> Read(char* buf, std::size_t n);

  struct Impl;
  explicit Reply(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HTTPSClient {
  std::chrono::milliseconds Timeout{std::chrono::seconds(30)};
  // Authorities (PEM certificates) trusted besides the system's.
  std::string ExtraRoots;
  // Decides on each redirect's target before it is followed; its error ends
  // the request. When unset, any https address is followed.
  std::function<veltrano::Status(const URL&)> CheckRedirect;
  // Redirects followed at most.
  int MaxRedirects = 10;

  // Sends GET and reads the reply's header. Transport failures, refused
  // redirects and the time limit are errors; any HTTP status is a reply.
  Result<std::unique_ptr<Reply>> Get(const Context& ctx, std::string_view address,
                                     const HeaderList& headers = {}) const;
};

}  // namespace veltrano::update
