/*
 * Turns Beast's asynchronous WebSocket operations into blocking calls by running a private
 * io_context on the caller's thread. Dial connects the TCP socket, does the TLS handshake if
 * asked, then the upgrade; Send and Read each start one operation on the resulting stream and wait
 * for it. The shared state is in Impl, and a wait that times out closes the socket, so the client
 * can't be used after it.
 */
#include "internal/httpx/testing_websocket.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <optional>

namespace veltrano::httpx::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

struct WsClient::Impl {
  // Declared first so that it is destroyed last: the streams below hold sockets that refer to it.
  net::io_context io;
  net::ssl::context ctx{net::ssl::context::tls_client};
  // Dial fills one of these two before anything calls With or Socket, which dereference `plain`
  // unchecked when `tls` is empty.
  std::optional<websocket::stream<tcp::socket>> plain;
  std::optional<websocket::stream<net::ssl::stream<tcp::socket>>> tls;
  beast::flat_buffer buf;
  std::chrono::milliseconds timeout{};

  // The two streams have different types, so callers pass a generic lambda, and it must return the
  // same type for both.
  template <class F>
  auto With(F&& f) {
    if (tls) return f(*tls);
    return f(*plain);
  }

  tcp::socket& Socket() {
    if (tls) return beast::get_lowest_layer(*tls);
    return beast::get_lowest_layer(*plain);
  }

  // One asynchronous operation until it ends or the time limit passes.
  template <class Start>
  beast::error_code Await(Start&& start) {
    beast::error_code result;
    bool done = false;
    start([&](beast::error_code ec, auto&&...) {
      result = ec;
      done = true;
    });
    // The previous run left the context stopped when its work ran out; without the restart,
    // run_for would return at once and look like a timeout.
    io.restart();
    // Returns as soon as no work is left, so with a limit of 15 s an operation that ends after 2
    // ms waits only 2 ms.
    io.run_for(timeout);
    if (done) return result;
    beast::error_code ignored;
    // Closing cancels the pending operation, and the second run lets its handler finish before
    // returning, since the handler writes to `result` and `done` on this stack frame.
    Socket().close(ignored);
    io.restart();
    io.run();
    return net::error::timed_out;
  }
};

WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsClient::~WsClient() {
  beast::error_code ec;
  impl_->Socket().close(ec);
}

Result<std::unique_ptr<WsClient>> WsClient::Dial(std::string_view addr, std::string_view target,
                                                 Headers headers, DialOptions opts) {
  auto hp = SplitHostPort(addr);
  if (!hp.ok()) return hp.error();
  auto impl = std::make_unique<Impl>();
  impl->timeout = opts.timeout;
  if (opts.tls) {
    impl->ctx.set_verify_mode(net::ssl::verify_none);
    impl->tls.emplace(impl->io, impl->ctx);
  } else {
    impl->plain.emplace(impl->io);
  }
  beast::error_code ec;
  // Takes a numeric IP address only; a name such as "localhost" fails here, as nothing resolves
  // it.
  tcp::endpoint ep(net::ip::make_address(hp->first, ec),
                   static_cast<unsigned short>(std::atoi(hp->second.c_str())));
  if (ec) return Errorf("dial {}: {}", addr, ec.message());
  impl->Socket().connect(ep, ec);
  if (ec) return Errorf("dial {}: {}", addr, ec.message());
  impl->Socket().set_option(tcp::no_delay(true), ec);
  if (impl->tls) {
    ec = impl->Await([&](auto h) {
      impl->tls->next_layer().async_handshake(net::ssl::stream_base::client, std::move(h));
    });
    if (ec) return Errorf("tls handshake: {}", ec.message());
  }
  std::string host = headers.Has("Host") ? headers.Get("Host") : std::string(addr);
  impl->With([&](auto& ws) {
    ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      // Host is skipped because async_handshake gets it as an argument. A name listed twice keeps
      // its last value, since set replaces.
      for (const auto& [k, v] : headers.All())
        if (!EqualFold(k, "Host")) req.set(k, v);
    }));
    return 0;
  });
  websocket::response_type res;
  ec = impl->With([&](auto& ws) {
    return impl->Await([&](auto h) {
      ws.async_handshake(res, host, std::string(target), std::move(h));
    });
  });
  if (ec) {
    if (res.result_int() != 0 && res.result_int() != 101)
      return Errorf("status {}: {}", res.result_int(), res.body());
    return Errorf("websocket handshake: {}", ec.message());
  }
  // The constructor is private, so make_unique can't call it.
  return std::unique_ptr<WsClient>(new WsClient(std::move(impl)));
}

Status WsClient::Send(std::string_view text) {
  auto ec = impl_->With([&](auto& ws) {
    ws.text(true);
    return impl_->Await(
        [&](auto h) { ws.async_write(net::buffer(text.data(), text.size()), std::move(h)); });
  });
  if (ec) return Errorf("send: {}", ec.message());
  return OK();
}

Result<std::string> WsClient::Read() {
  // async_read appends to the buffer, so an earlier message would otherwise be returned again in
  // front of this one.
  impl_->buf.clear();
  auto ec = impl_->With(
      [&](auto& ws) { return impl_->Await([&](auto h) { ws.async_read(impl_->buf, std::move(h)); }); });
  // The server's close frame counts, however the connection ended after it
  // (the reply to it may meet a socket already closed).
  const bool closeFrame =
      impl_->With([](auto& ws) { return ws.reason().code != websocket::close_code::none; });
  // If a close frame with code 1008 arrived but the read ended in a connection reset, the caller
  // still gets "closed (1008): ..." and not "read: ...".
  if (ec == websocket::error::closed || (ec && closeFrame)) {
    return impl_->With([](auto& ws) {
      return Errorf("closed ({}): {}", static_cast<int>(ws.reason().code),
                    std::string(ws.reason().reason.data(), ws.reason().reason.size()));
    });
  }
  if (ec) return Errorf("read: {}", ec.message());
  return beast::buffers_to_string(impl_->buf.data());
}

}  // namespace veltrano::httpx::testing
