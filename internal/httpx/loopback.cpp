/*
 * Performs one HTTP exchange synchronously on top of asynchronous calls: connect, write and read
 * each start from the previous one's completion handler, and the calling thread drives them until
 * none is left. The outcome comes back through locals that the handlers share.
 */
#include "internal/httpx/loopback.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace veltrano::httpx {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

Result<LoopbackReply> LoopbackRequest(int port, std::string_view method, std::string_view target,
                                      const Headers& headers, std::string body,
                                      std::chrono::milliseconds limit) {
  if (port <= 0 || port > 65535) return Errorf("bad port {}", port);
  const http::verb verb = http::string_to_verb(method);
  // Method names match case-sensitively, so "GET" passes and "get" is refused.
  if (verb == http::verb::unknown) return Errorf("bad method {}", method);
  http::request<http::string_body> req{verb, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  // A repeated name keeps only its last value, and a Host given here replaces the one above.
  for (const auto& [name, value] : headers.All()) req.set(name, value);
  req.set(http::field::connection, "close");
  req.body() = std::move(body);
  req.prepare_payload();

  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024);
  beast::error_code failed;
  const char* step = "connect";
  // Set once and never renewed, so the later steps get only the time that is left.
  stream.expires_after(limit);
  stream.async_connect(
      tcp::endpoint(net::ip::address_v4::loopback(), static_cast<unsigned short>(port)),
      [&](beast::error_code ec) {
        if (ec) {
          failed = ec;
          return;
        }
        step = "send";
        http::async_write(stream, req, [&](beast::error_code ec, std::size_t) {
          if (ec) {
            failed = ec;
            return;
          }
          step = "read";
          http::async_read(stream, buf, parser,
                           [&](beast::error_code ec, std::size_t) { failed = ec; });
        });
      });
  // Returns once the chain has ended, which keeps the by-reference captures valid.
  ioc.run();
  beast::error_code ignored;
  stream.socket().close(ignored);
  // An oversized reply ends here too, with step "read".
  if (failed) return Errorf("{} 127.0.0.1:{}: {}", step, port, failed.message());
  LoopbackReply out;
  out.status = static_cast<int>(parser.get().result_int());
  out.body = std::move(parser.get().body());
  return out;
}

}  // namespace veltrano::httpx
