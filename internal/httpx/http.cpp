/*
 * Carries a request from raw bytes to a handler and its reply back out. ParseRequest collects the
 * fields and passes them to Request::Make, which splits the target, settles the host and wraps the
 * body in a reader that ReadBody calls once. A Response gathers status, fields and a body that is
 * either its own string or a view kept alive by a shared owner. Defer moves the fields into a
 * Later, whose mutex orders Answer, OnAnswer and Abandon so that the sink gets at most one reply;
 * Settle turns that into a blocking wait.
 */
#include "internal/httpx/http.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <future>

#include "internal/base/ascii.h"

namespace veltrano::httpx {

namespace {

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Field names are ASCII tokens: the locale's case rules have no say in them.
bool EqualFold(std::string_view a, std::string_view b) { return ascii::EqualFold(a, b); }

std::string Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_)
    if (EqualFold(k, name)) return v;
  // An absent field and an empty one look the same here; Has tells them apart.
  return {};
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_)
    if (EqualFold(k, name)) out.push_back(v);
  return out;
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const auto& f) { return EqualFold(f.first, name); });
}

// The same as Del and then Add, but the first field of the name keeps its
// strings for the new spelling and value, so that setting a field again
// (every reply's fixed fields are set twice) costs no allocation.
void Headers::Set(std::string_view name, std::string value) {
  auto same = [&](const auto& f) { return EqualFold(f.first, name); };
  auto first = std::find_if(fields_.begin(), fields_.end(), same);
  if (first == fields_.end()) return Add(name, std::move(value));
  // Drops the later duplicates, then moves the kept field to the end, where Add would have put it:
  // setting A in [A, B, A, C] leaves [A, B, C] and then [B, C, A].
  fields_.erase(std::remove_if(first + 1, fields_.end(), same), fields_.end());
  auto kept = std::move(*first);
  std::move(first + 1, fields_.end(), first);
  fields_.back() = std::move(kept);
  fields_.back().first.assign(name);
  fields_.back().second = std::move(value);
}

void Headers::Add(std::string_view name, std::string value) {
  // Replies carry a dozen fields, requests from browsers about as many:
  // room for them at once instead of four doublings.
  if (fields_.capacity() == 0) fields_.reserve(kTypicalFields);
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return EqualFold(f.first, name); });
}

const Error& BodyTooLarge() {
  static const Error e = Error::Sentinel("request body too large");
  return e;
}

Result<std::string> Unescape(std::string_view s, bool plus) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must lie inside s: "%4" fails, while "%41" gives 4 * 16 + 1 = 65, "A". Decoded
      // bytes are not looked at again, so "%2541" becomes "%41".
      if (i + 2 >= s.size()) return Error("invalid URL escape");
      int hi = HexVal(s[i + 1]), lo = HexVal(s[i + 2]);
      if (hi < 0 || lo < 0) return Error("invalid URL escape");
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (plus && c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hp) {
  if (!hp.empty() && hp.front() == '[') {
    auto end = hp.find(']');
    if (end == std::string_view::npos) return Error("missing ']' in address");
    if (end + 1 >= hp.size() || hp[end + 1] != ':') return Error("missing port in address");
    // For "[::1]:80" the bracket closes at 4, so the host is the 3 characters from 1 and the port
    // starts at 6. The port is returned as text, unchecked, and may be empty.
    return std::make_pair(std::string(hp.substr(1, end - 1)), std::string(hp.substr(end + 2)));
  }
  auto colon = hp.rfind(':');
  if (colon == std::string_view::npos) return Error("missing port in address");
  // An IPv6 address without brackets ends up here, since its last colon cannot be told from a port
  // separator.
  if (hp.substr(0, colon).find(':') != std::string_view::npos)
    return Error("too many colons in address");
  return std::make_pair(std::string(hp.substr(0, colon)), std::string(hp.substr(colon + 1)));
}

Status Request::SetTarget(std::string_view target) {
  target_ = std::string(target);
  if (target == "*") {
    path_ = "*";
    return OK();
  }
  std::string_view rest = target;
  if (!rest.empty() && rest.front() != '/') {
    // Absolute form: scheme://authority/path?query.
    auto scheme_end = rest.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return Error("malformed target");
    rest.remove_prefix(scheme_end + 3);
    auto slash = rest.find_first_of("/?");
    host_ = std::string(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    if (rest.front() == '?') {
      query_ = std::string(rest.substr(1));
      path_ = "/";
      return OK();
    }
  }
  if (rest.empty()) return Error("malformed target");
  // The query is cut off before decoding, so an escaped "%3F" stays part of the path. The query
  // itself is kept raw, for Query to decode piece by piece.
  auto q = rest.find('?');
  if (q != std::string_view::npos) {
    query_ = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  auto path = Unescape(rest);
  if (!path.ok()) return path.error();
  path_ = std::move(*path);
  return OK();
}

void Request::SettleHost() {
  if (host_.empty()) host_ = headers_.Get("Host");
}

Result<Request> Request::Make(std::string method, std::string_view target, Headers headers,
                              std::string body, std::string remote_addr) {
  Request r;
  r.method_ = std::move(method);
  r.headers_ = std::move(headers);
  VT_TRY(r.SetTarget(target));
  // Must follow both the headers and SetTarget: the authority of an absolute target wins over the
  // Host header.
  r.SettleHost();
  r.remote_addr_ = std::move(remote_addr);
  r.reader_ = [body = std::move(body)](std::optional<std::size_t> limit) -> Result<std::string> {
    // The limit is inclusive: a body of exactly that many bytes still passes.
    if (limit && body.size() > *limit) return BodyTooLarge();
    return body;
  };
  return r;
}

std::string Request::Query(std::string_view key) const {
  std::string_view q = query_;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    auto eq = part.find('=');
    auto k = Unescape(part.substr(0, eq), true);
    // A key that does not decode is skipped, but the first matching key settles the answer, even
    // when its value is malformed and reads as "". In "a=1&b=x+y", b gives "x y".
    if (!k.ok() || *k != key) continue;
    if (eq == std::string_view::npos) return {};
    auto v = Unescape(part.substr(eq + 1), true);
    return v.ok() ? *v : std::string();
  }
  return {};
}

void Request::LimitBody(std::size_t max_bytes) {
  if (!limit_ || max_bytes < *limit_) limit_ = max_bytes;
}

Result<std::string> Request::ReadBody() {
  if (!body_) {
    if (reader_) {
      // Errors are kept as well, and a LimitBody call after this has no effect. The reader must
      // not be asked twice: the one the transport sets moves its body out.
      body_ = reader_(limit_);
    } else {
      body_ = Result<std::string>(std::string());
    }
  }
  return *body_;
}

std::string Request::PathValue(std::string_view name) const {
  auto it = path_values_.find(name);
  return it == path_values_.end() ? std::string() : it->second;
}

void Request::SetPathValue(std::string name, std::string value) {
  path_values_[std::move(name)] = std::move(value);
}

const std::any* Request::Value(std::string_view key) const {
  auto it = values_.find(key);
  // Points into the map's own node, so adding other keys leaves it valid; setting the same key
  // again changes the value behind it.
  return it == values_.end() ? nullptr : &it->second;
}

void Request::SetValue(std::string key, std::any value) {
  values_[std::move(key)] = std::move(value);
}

void Response::WriteHeader(int status) {
  if (status_ == 0) status_ = status;
}

void Response::Write(std::string_view bytes) {
  if (status_ == 0) status_ = 200;
  // Turns the shared bytes into an own copy first, so that the append follows them.
  if (shared_) Body();
  body_.append(bytes);
}

void Response::WriteShared(std::shared_ptr<const void> owner, std::string_view bytes) {
  if (status_ == 0) status_ = 200;
  // What was written before is discarded; the status, if already set, stays.
  body_.clear();
  shared_ = std::move(owner);
  shared_bytes_ = bytes;
  // Without an owner the bytes could not be kept: they are copied.
  if (!shared_) body_.assign(bytes);
}

const std::string& Response::Body() const {
  if (shared_) {
    body_.assign(shared_bytes_);
    // Only after the copy: this may release the last owner and with it the bytes.
    shared_.reset();
  }
  return body_;
}

std::string_view Response::TakeBody(std::string& owned, std::shared_ptr<const void>& owner) {
  if (shared_) {
    owner = std::move(shared_);
    shared_.reset();
    return shared_bytes_;
  }
  // The returned view points into `owned`, so the caller must neither move nor change that string
  // while using the view.
  owned = std::move(body_);
  body_.clear();
  owner.reset();
  return owned;
}

std::shared_ptr<Later> Response::Defer() {
  // The fields leave this response: those set on it after the first Defer do not reach the Later.
  // Further calls return the same Later.
  if (!later_) later_ = std::make_shared<Later>(std::exchange(headers_, Headers()));
  return later_;
}

Later::Later(Headers headers) : headers_(std::move(headers)) {}

Later::~Later() {
  // Does nothing when the Later was already answered or abandoned, as Answer then returns false.
  Answer([](Response& w) { PlainText(w, 500, "Internal Server Error"); });
}

bool Later::Answer(const std::function<void(Response&)>& write) {
  std::lock_guard lk(mu_);
  if (answered_) return false;
  answered_ = true;
  Response w;
  w.Header() = std::move(headers_);
  // Runs with mu_ held, so `write` must not call back into this Later.
  write(w);
  if (sink_) {
    sink_(std::move(w));
    // Releases what the sink captured now, such as the connection, although others may still hold
    // the Later.
    sink_ = nullptr;
  } else {
    ready_ = std::move(w);
  }
  return true;
}

void Later::OnAnswer(std::function<void(Response)> sink) {
  std::lock_guard lk(mu_);
  // Answer and OnAnswer take the same lock, so whichever comes second finds what the first left, a
  // parked reply or a sink, and delivers.
  if (ready_) {
    sink(std::move(*ready_));
    ready_.reset();
    return;
  }
  if (!answered_) sink_ = std::move(sink);
}

void Later::Abandon() {
  std::lock_guard lk(mu_);
  // Counting as answered makes later answers, the destructor's 500 included, return without
  // effect. Taking the lock waits out a sink that is still running.
  answered_ = true;
  sink_ = nullptr;
  ready_.reset();
}

bool Later::Answered() {
  std::lock_guard lk(mu_);
  return answered_;
}

Response Settle(Response w, std::chrono::milliseconds limit) {
  std::shared_ptr<Later> later = w.Deferred();
  if (!later) return w;
  // Shared because std::function needs a copyable callable, which a promise is not.
  auto done = std::make_shared<std::promise<Response>>();
  auto got = done->get_future();
  later->OnAnswer([done](Response r) { done->set_value(std::move(r)); });
  if (got.wait_for(limit) != std::future_status::ready) {
    // An answer that slips in between the timeout and this call only fills the promise; the caller
    // still gets the 504.
    later->Abandon();
    Response late;
    late.Header() = w.Header();
    PlainText(late, 504, "Gateway Timeout");
    return late;
  }
  return got.get();
}

void PlainText(Response& w, int status, std::string_view text) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  // Before the first Write, which would otherwise fix the status at 200. A status set earlier
  // stays.
  w.WriteHeader(status);
  w.Write(text);
  w.Write("\n");
}

Result<Request> ParseRequest(std::string_view raw, std::size_t max_header_bytes) {
  namespace http = boost::beast::http;
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(max_header_bytes));
  // The body can be no longer than the bytes given; a larger declared length
  // is refused before the parser reserves room for it.
  parser.body_limit(raw.size());
  // Without this the parser stops after the header and leaves the body unread.
  parser.eager(true);
  boost::beast::error_code ec;
  std::size_t used = parser.put(boost::asio::buffer(raw.data(), raw.size()), ec);
  // Tells the parser that no more bytes come, so a request cut short becomes an error instead of
  // passing as half parsed.
  if (!ec && !parser.is_done()) parser.put_eof(ec);
  if (ec) return Errorf("malformed request: {}", ec.message());
  (void)used;
  const auto& msg = parser.get();
  Headers h;
  for (const auto& f : msg) h.Add(std::string(f.name_string()), std::string(f.value()));
  if (h.Values("Host").size() > 1) return Error("too many Host headers");
  // Version 11 is HTTP/1.1; an HTTP/1.0 request may leave Host out.
  if (msg.version() == 11 && !h.Has("Host")) return Error("missing required Host header");
  return Request::Make(std::string(msg.method_string()), msg.target(), std::move(h), msg.body());
}

}  // namespace veltrano::httpx
