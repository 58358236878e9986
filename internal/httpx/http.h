// Request and response values shared by the HTTP transport and its handlers.
//
// Handlers see only these types, never the transport's own: a Request carries
// the method, the target split into path and query, the header fields, the
// peer address and the body, which the transport has read before the
// handler runs (a guard may still lower the body limit that ReadBody
// applies). A Response collects the status,
// header fields and body bytes; the transport sends it once the handler
// returns, unless the handler deferred it (Response::Defer): then the reply
// goes out when the Later is answered, from whatever thread finishes the
// work, and no thread waits meanwhile.
//
// A Request or Response belongs to the one thread that runs its handler; a
// Later is safe to use from any thread.
#pragma once

#include <any>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/result.h"

namespace veltrano::httpx {

class WebSocketSession;

// Header fields in arrival order; names compare without regard to case.
class Headers {
 public:
  // The first value of the field, or "" when absent.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of the field.
  void Set(std::string_view name, std::string value);
  void Add(std::string_view name, std::string value);
  void Del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& All() const { return fields_; }

 private:
  static constexpr std::size_t kTypicalFields = 16;
  std::vector<std::pair<std::string, std::string>> fields_;
};

bool EqualFold(std::string_view a, std::string_view b);

// The error of a body read that went past the limit ("request body too large").
const Error& BodyTooLarge();

class Request {
 public:
  // Reads the whole body, stopping with BodyTooLarge() past `limit` bytes.
  using BodyReader = std::function<Result<std::string>(std::optional<std::size_t> limit)>;

  Request() = default;

  // A request built from its parts, with a body already in memory. The
  // target must be in origin form ("/path?query"), absolute form or "*".
  static Result<Request> Make(std::string method, std::string_view target, Headers headers,
                              std::string body = {}, std::string remote_addr = "127.0.0.1:1");

  const std::string& Method() const { return method_; }
  const std::string& Target() const { return target_; }
  // The percent-decoded path, always beginning with "/" (or "*").
  const std::string& Path() const { return path_; }
  const std::string& RawQuery() const { return query_; }
  // The first value of a query parameter, decoded; "" when absent.
  std::string Query(std::string_view key) const;
  const Headers& Header() const { return headers_; }
  Headers& Header() { return headers_; }
  // The Host header (or the authority of an absolute target).
  const std::string& Host() const { return host_; }
  // The peer as "ip:port".
  const std::string& RemoteAddr() const { return remote_addr_; }
  void SetRemoteAddr(std::string addr) { remote_addr_ = std::move(addr); }

  // Caps the bytes ReadBody may return; a later call may only lower the cap.
  // A body over the cap reads as BodyTooLarge().
  void LimitBody(std::size_t max_bytes);
  // The whole body. Read once; later calls return the same result.
  Result<std::string> ReadBody();
  bool BodyRead() const { return body_.has_value(); }

  // Values that routing and middleware attach to the request.
  std::string PathValue(std::string_view name) const;
  void SetPathValue(std::string name, std::string value);
  const std::any* Value(std::string_view key) const;
  void SetValue(std::string key, std::any value);

  // Used by the transport.
  void SetBodyReader(BodyReader reader) { reader_ = std::move(reader); }
  void SetMethod(std::string method) { method_ = std::move(method); }
  // Splits the request target into path and query; fails on a malformed one.
  Status SetTarget(std::string_view target);
  // Takes the host from the Host header unless an absolute target set one.
  void SettleHost();

 private:
  std::string method_;
  std::string target_;
  std::string path_;
  std::string query_;
  std::string host_;
  std::string remote_addr_;
  Headers headers_;
  std::optional<std::size_t> limit_;
  BodyReader reader_;
  std::optional<Result<std::string>> body_;
  std::map<std::string, std::string, std::less<>> path_values_;
  std::map<std::string, std::any, std::less<>> values_;
};

class Later;

class Response {
 public:
  Headers& Header() { return headers_; }
  const Headers& Header() const { return headers_; }
  // Sets the status; the first call wins. Without a call the status is 200.
  void WriteHeader(int status);
  void Write(std::string_view bytes);
  // Makes `bytes` the whole body without copying them: for replies from
  // memory that outlives the request (prepared files). `owner` keeps the
  // bytes alive until the reply has gone out. A later Write appends to a
  // copy.
  void WriteShared(std::shared_ptr<const void> owner, std::string_view bytes);
  int Status() const { return status_ == 0 ? 200 : status_; }
  // The body as a string; a shared body is copied into the response on the
  // first call.
  const std::string& Body() const;
  // The body's bytes wherever they are, without a copy.
  std::string_view Bytes() const { return shared_ ? shared_bytes_ : std::string_view(body_); }
  // Hands the body over, leaving it empty: for the transport, once the
  // handler is done. `owner` receives what keeps the bytes alive (empty for
  // a body the response held itself, which `owned` then takes).
  std::string_view TakeBody(std::string& owned, std::shared_ptr<const void>& owner);
  bool Written() const { return status_ != 0; }

  // Answers a WebSocket upgrade request by handing the connection to
  // `session` (websocket.h) instead of sending this reply; a request that
  // is no upgrade gets a 400 instead. Status and body are then unused.
  void AcceptWebSocket(std::shared_ptr<WebSocketSession> session) {
    upgrade_ = std::move(session);
  }
  const std::shared_ptr<WebSocketSession>& Upgrade() const { return upgrade_; }

  // Leaves the reply for later: the handler returns at once and whoever
  // holds the Later answers it. The header fields set so far go with it.
  std::shared_ptr<Later> Defer();
  // The Later of a deferred reply, else null.
  const std::shared_ptr<Later>& Deferred() const { return later_; }

 private:
  int status_ = 0;
  std::shared_ptr<WebSocketSession> upgrade_;
  Headers headers_;
  std::shared_ptr<Later> later_;
  mutable std::string body_;
  mutable std::shared_ptr<const void> shared_;
  std::string_view shared_bytes_;
};

// A deferred reply. The one who ran the handler (the transport) says where
// the reply goes (OnAnswer); the one doing the work answers it (Answer).
// A Later dropped without an answer answers 500 on its way out, so that no
// peer waits for ever on a bug.
class Later {
 public:
  explicit Later(Headers headers);
  ~Later();
  Later(const Later&) = delete;
  Later& operator=(const Later&) = delete;

  // Gives the reply: `write` fills in a response that holds the header
  // fields the handler had set, on the calling thread. Only the first
  // answer counts; false for a later one.
  bool Answer(const std::function<void(Response&)>& write);
  // Where the reply goes; called once. An answer given before goes at once.
  // `sink` runs on the answering thread under the Later's lock, so it must
  // only hand the response on (post it to the connection's thread).
  void OnAnswer(std::function<void(Response)> sink);
  // The connection is gone: an answer from now on goes nowhere, and once
  // this returns no sink runs.
  void Abandon();
  // Whether an answer was given (or the reply abandoned).
  bool Answered();

 private:
  std::mutex mu_;
  Headers headers_;
  bool answered_ = false;
  std::optional<Response> ready_;  // an answer given before OnAnswer
  std::function<void(Response)> sink_;
};

// For callers that run a handler themselves (tests, a nested handler): the
// reply, waiting up to `limit` for a deferred one (a 504 when none came).
Response Settle(Response w, std::chrono::milliseconds limit = std::chrono::seconds(30));

using Handler = std::function<void(Request&, Response&)>;

// Writes a plain-text reply: the text and a line feed.
void PlainText(Response& w, int status, std::string_view text);

// Percent-decodes s; fails on a malformed escape. With `plus` a "+" is a space.
Result<std::string> Unescape(std::string_view s, bool plus = false);

// Splits "host:port" (with "[v6]:port"); fails when there is no port.
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hostport);

// Parses one HTTP/1.x request (header and complete body) from raw bytes, with
// the transport's header limit. Used to check parsing outside a connection.
Result<Request> ParseRequest(std::string_view raw, std::size_t max_header_bytes = 65536);

}  // namespace veltrano::httpx
