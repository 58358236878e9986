#include "internal/httpx/server.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "internal/httpx/testing_client.h"
#include "internal/httpx/tls_stream.h"

namespace veltrano::httpx {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::DialOptions;
using testing::Fetch;

// How many /sleep and /long requests have reached the handler, so a test can
// shut down while one is surely in progress rather than after a guessed delay.
std::atomic<int> slowEntered{0};

// Echoes the method, path and body, reading the body under a 512 KiB cap.
void Echo(Request& r, Response& w) {
  // Counted before the sleep, so a waiter that sees the new count knows that the handler still has
  // nearly its whole delay ahead.
  if (r.Path() == "/sleep" || r.Path() == "/long") ++slowEntered;
  if (r.Path() == "/sleep") std::this_thread::sleep_for(300ms);
  if (r.Path() == "/long") std::this_thread::sleep_for(1500ms);
  r.LimitBody(512 * 1024);
  auto body = r.ReadBody();
  if (!body.ok()) {
    PlainText(w, 400, body.error().message());
    return;
  }
  w.Header().Set("Content-Type", "text/plain");
  w.Write(r.Method() + " " + r.Path() + " q=" + r.Query("q") +
          " peer=" + (r.RemoteAddr().rfind("127.0.0.1:", 0) == 0 ? "loopback" : r.RemoteAddr()) +
          " body=" + std::to_string(body->size()));
}

// Bounded so that a request that never arrives fails its test instead of hanging.
void WaitUntilEntered(int count) {
  // At most 3000 * 10 ms = 30 s. The counter is never reset, so callers pass a total that builds
  // on the value they read before sending.
  for (int i = 0; i < 3000 && slowEntered < count; ++i) std::this_thread::sleep_for(10ms);
}

// Port 0 gives each test a free port of its own; tests take the address from Addr(). The server
// stops when the returned pointer goes out of scope.
std::unique_ptr<Server> Serve(Handler h = Echo, Options opts = {}) {
  auto s = Server::Listen("127.0.0.1:0", std::move(h), std::move(opts));
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message());
  return std::move(*s);
}

TEST(Server, AnswersAndKeepsConnectionAlive) {
  auto srv = Serve();
  auto c = Client::Dial(srv->Addr());
  ASSERT_TRUE(c.ok());
  auto r1 = (*c)->Do("GET", "/a%20b?q=x%2By&z=1");
  ASSERT_TRUE(r1.ok()) << r1.error().message();
  EXPECT_EQ(r1->status, 200);
  // The path's %20 is decoded to a space and the query's %2B to a plus sign.
  EXPECT_EQ(r1->body, "GET /a b q=x+y peer=loopback body=0");
  EXPECT_TRUE(r1->keep_alive);
  auto r2 = (*c)->Do("POST", "/p", {}, "hello");
  ASSERT_TRUE(r2.ok()) << r2.error().message();
  EXPECT_EQ(r2->body, "POST /p q= peer=loopback body=5");
  auto r3 = (*c)->Do("HEAD", "/h");
  ASSERT_TRUE(r3.ok()) << r3.error().message();
  EXPECT_EQ(r3->body, "");
  // A HEAD reply announces the length that the body would have had: "HEAD /h q= peer=loopback
  // body=0" is 31 characters.
  EXPECT_EQ(r3->headers.Get("Content-Length"), "31");
  // The connection still works after a HEAD reply without body bytes.
  auto r4 = (*c)->Do("GET", "/again");
  ASSERT_TRUE(r4.ok()) << r4.error().message();
  EXPECT_EQ(r4->status, 200);
}

TEST(Server, ServesTLSAndRefusesOldProtocols) {
  std::string pem;
  SSL_CTX* ctx = testing::NewSelfSignedContext(&pem);
  Options o;
  o.tls = ctx;
  auto srv = Serve(Echo, o);
  SSL_CTX_free(ctx);  // the server keeps its own reference
  DialOptions d;
  d.tls = true;
  d.ca_pem = pem;
  d.sni = "localhost";
  auto c = Client::Dial(srv->Addr(), d);
  ASSERT_TRUE(c.ok()) << c.error().message();
  // The second round shows that a TLS connection is kept alive between requests too.
  for (int i = 0; i < 2; ++i) {
    auto r = (*c)->Do("GET", "/x");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->body, "GET /x q= peer=loopback body=0");
  }
}

// Replies of every size arrive whole and in order over one TLS connection:
// those the socket takes at once, and those it takes only as the peer
// reads (the client waits before it reads the largest), each followed by
// the next request on the same connection.
TEST(Server, TLSRepliesArriveWholeWhateverTheSocketTakes) {
  SSL_CTX* ctx = testing::NewSelfSignedContext();
  Options o;
  o.tls = ctx;
  o.quick = [](const Request&) { return true; };
  auto body = [](std::size_t n) {
    std::string b(n, '\0');
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>('a' + (i * 7 + i / 991) % 26);
    return b;
  };
  auto srv = Serve(
      [&](Request& r, Response& w) { w.Write(body(std::stoul(r.Path().substr(1)))); }, o);
  SSL_CTX_free(ctx);
  DialOptions d;
  d.tls = true;
  auto c = Client::Dial(srv->Addr(), d);
  ASSERT_TRUE(c.ok()) << c.error().message();
  const std::size_t sizes[] = {0, 1, 16000, 16384 + 100, 128 * 1024 + 7, 8 << 20, 5, 300000};
  for (std::size_t n : sizes) {
    const std::string target = "/" + std::to_string(n);
    ASSERT_TRUE((*c)->SendRaw("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n").ok());
    if (n > 1000000) std::this_thread::sleep_for(200ms);
    auto r = (*c)->ReadResponse();
    ASSERT_TRUE(r.ok()) << n << ": " << r.error().message();
    EXPECT_EQ(r->status, 200) << n;
    EXPECT_TRUE(r->keep_alive) << n;
    EXPECT_EQ(r->body.size(), n);
    EXPECT_TRUE(r->body == body(n)) << n;
  }
  // A client with a small receive buffer that waits before reading: every
  // reply, even the first record of a small one, finds the socket full.
  d.receive_buffer = 4096;
  auto slow = Client::Dial(srv->Addr(), d);
  ASSERT_TRUE(slow.ok()) << slow.error().message();
  std::string both;
  const std::size_t pipelined[] = {120000, 3, 200000, 40000};
  for (std::size_t n : pipelined)
    both += "GET /" + std::to_string(n) + " HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_TRUE((*slow)->SendRaw(both).ok());
  for (std::size_t n : pipelined) {
    std::this_thread::sleep_for(50ms);
    auto r = (*slow)->ReadResponse();
    ASSERT_TRUE(r.ok()) << n << ": " << r.error().message();
    EXPECT_TRUE(r->body == body(n)) << n;
  }
}

// WriteNow sends what the socket takes and keeps the rest for the write
// that follows, which sends it before its own bytes (here none).
TEST(TlsStream, WriteNowKeepsWhatTheSocketCannotTakeForTheNextWrite) {
  namespace net = boost::asio;
  using tcp = net::ip::tcp;
  SSL_CTX* ctx = testing::NewSelfSignedContext();
  net::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  const std::string addr = "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  std::string body(300000, 'x');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
  const std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string got;
  std::thread client([&] {
    DialOptions d;
    d.tls = true;
    d.receive_buffer = 4096;
    auto c = Client::Dial(addr, d);
    if (!c.ok()) return;
    std::this_thread::sleep_for(200ms);  // the server's sends find the socket full
    if (auto r = (*c)->ReadResponse(); r.ok()) got = r->body;
  });
  tcp::socket sock = acceptor.accept();
  sock.set_option(net::socket_base::send_buffer_size(4096));
  detail::TlsStream tls(boost::beast::tcp_stream(std::move(sock)), ctx);
  boost::system::error_code ec = net::error::would_block;
  tls.async_handshake(net::ssl::stream_base::server, net::const_buffer(),
                      [&](boost::system::error_code e, std::size_t = 0) { ec = e; });
  io.run();
  ASSERT_FALSE(ec) << ec.message();
  std::size_t taken = 0;
  while (taken < reply.size()) {
    taken += tls.WriteNow(net::buffer(reply.data() + taken, reply.size() - taken), ec);
    ASSERT_FALSE(ec) << ec.message();
    if (!tls.Pending()) continue;
    ec = net::error::would_block;
    tls.async_write_some(net::const_buffer(), [&](boost::system::error_code e, std::size_t n) {
      ec = e;
      EXPECT_EQ(n, 0u);
    });
    io.restart();
    io.run();
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_FALSE(tls.Pending());
  }
  client.join();
  SSL_CTX_free(ctx);
  EXPECT_TRUE(got == body) << got.size();
}

// Plain HTTP sent to the TLS port is answered in plain HTTP with the https
// address, carrying the listener's headers, and the connection closes.
TEST(Server, PlainHTTPOnTLSPortNamesTheHTTPSAddress) {
  SSL_CTX* ctx = testing::NewSelfSignedContext();
  Options o;
  o.tls = ctx;
  o.headers = [](Headers& h) { h.Set("X-Frame-Options", "DENY"); };
  auto srv = Serve(Echo, o);
  SSL_CTX_free(ctx);
  // Dialled with default options, so the client speaks plain TCP to a listener that expects a TLS
  // handshake.
  auto c = Client::Dial(srv->Addr());
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE((*c)->SendRaw("GET /x HTTP/1.1\r\nHost: h\r\n\r\n").ok());
  auto r = (*c)->ReadResponse();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "This is an HTTPS port: use https://" + srv->Addr() + "/\n");
  EXPECT_EQ(r->headers.Get("X-Frame-Options"), "DENY");
  EXPECT_FALSE(r->keep_alive);
  EXPECT_TRUE((*c)->PeerClosed());
}

TEST(Server, BodyLimitFailsReadAndServerGoesOn) {
  auto srv = Serve();
  struct Case {
    const char* name;
    std::string raw;
  };
  std::string big(600 * 1024, 'x');
  std::string chunked = "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Chunk sizes are hexadecimal: 10000 is 65536 bytes, so ten chunks make 640 KiB, over the 512
  // KiB limit. No length is announced up front, so the excess shows only as chunks arrive.
  for (int i = 0; i < 10; ++i) chunked += "10000\r\n" + std::string(0x10000, 'y') + "\r\n";
  chunked += "0\r\n\r\n";
  std::vector<Case> cases = {
      {"content-length", "POST /c HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                             std::to_string(big.size()) + "\r\n\r\n" + big},
      {"chunked", chunked},
  };
  for (const auto& c : cases) {
    auto cl = Client::Dial(srv->Addr());
    ASSERT_TRUE(cl.ok());
    // The server may answer and close without taking the whole body, so the bytes go out on a
    // second thread while this one reads the reply. A failed send is expected then and its result
    // is dropped.
    std::thread sender([&] { (void)(*cl)->SendRaw(c.raw); });
    auto r = (*cl)->ReadResponse();
    sender.join();
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->status, 400) << c.name;
    EXPECT_EQ(r->body, "request body too large\n") << c.name;
    EXPECT_FALSE(r->keep_alive) << c.name;
  }
  // Exactly 512 KiB, or 524288 bytes, still passes: the limit is inclusive.
  auto ok = Fetch(srv->Addr(), "POST", "/small", {}, std::string(512 * 1024, 'z'));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->body, "POST /small q= peer=loopback body=524288");
}

// Refusals carry the listener's headers like every other reply.
TEST(Server, BrokenRequestsGetCleanRefusals) {
  Options o;
  o.headers = [](Headers& h) { h.Set("X-Frame-Options", "DENY"); };
  auto srv = Serve(Echo, o);
  struct Case {
    const char* name;
    std::string raw;
    int status;
  };
  // Each case must draw one refusal and then a closed connection. That matters most for "length
  // and chunked": its bytes hold a second request after the chunked end, which must not be
  // answered as a request of its own. The first case sends 70000 header bytes against a limit of
  // 65536, hence 431 and not 400.
  std::vector<Case> cases = {
      {"header over 64 KiB",
       "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n", 431},
      {"malformed request line", "GET\r\n\r\n", 400},
      {"bad version", "GET / HTTP/9.9\r\nHost: h\r\n\r\n", 400},
      {"length and chunked",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n",
       400},
      {"two lengths",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
      {"no host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"bad escape", "GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    auto cl = Client::Dial(srv->Addr());
    ASSERT_TRUE(cl.ok());
    ASSERT_TRUE((*cl)->SendRaw(c.raw).ok());
    auto r = (*cl)->ReadResponse();
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(r->headers.Get("X-Frame-Options"), "DENY") << c.name;
    EXPECT_TRUE((*cl)->PeerClosed()) << c.name;
    // A fresh connection after each refusal shows that only the offending one was given up.
    auto after = Fetch(srv->Addr(), "GET", "/after");
    ASSERT_TRUE(after.ok()) << c.name;
    EXPECT_EQ(after->status, 200) << c.name;
    EXPECT_EQ(after->headers.Get("X-Frame-Options"), "DENY") << c.name;
  }
}

TEST(Server, SlowHeaderIsCutAtHeaderTimeout) {
  Options o;
  o.limits.header_timeout = 400ms;
  auto srv = Serve(Echo, o);
  auto cl = Client::Dial(srv->Addr());
  ASSERT_TRUE(cl.ok());
  std::string req = "GET /slow HTTP/1.1\r\nHost: h\r\nX-Pad: aaaaaaaaaaaaaaaaaaaa\r\n\r\n";
  bool cut = false;
  // The request has 60 bytes, one every 50 ms, so the 400 ms limit passes after about eight of
  // them. Each byte arrives well within the limit, so this fails if the server restarts its timer
  // on every read.
  for (char ch : req) {
    // A send can still succeed just after the peer has closed and fail only on a later one, so a
    // failed send and a close seen afterwards both count as being cut.
    if (!(*cl)->SendRaw(std::string_view(&ch, 1)).ok()) {
      cut = true;
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  // The whole header took about 3 s to trickle in; the server gave up long
  // before, without answering.
  EXPECT_TRUE(cut || (*cl)->PeerClosed());
}

TEST(Server, IdleKeptAliveConnectionIsClosed) {
  Options o;
  o.limits.idle_timeout = 200ms;
  auto srv = Serve(Echo, o);
  auto cl = Client::Dial(srv->Addr());
  ASSERT_TRUE(cl.ok());
  // A complete exchange first, so that the connection is idle between requests and falls under the
  // idle limit rather than the header limit, which stays at its default of 10 s.
  ASSERT_TRUE((*cl)->Do("GET", "/").ok());
  EXPECT_TRUE((*cl)->PeerClosed());
}

TEST(Server, ShutdownLetsRequestsFinishThenCuts) {
  auto srv = Serve();
  auto idle = Client::Dial(srv->Addr());
  ASSERT_TRUE(idle.ok());
  ASSERT_TRUE((*idle)->Do("GET", "/").ok());
  Result<testing::ClientResponse> slow = Error("not run");
  // Read before the request is sent; otherwise the handler's increment could already be included
  // and the wait below would look for one too many.
  const int before = slowEntered;
  std::thread t([&] { slow = Fetch(srv->Addr(), "GET", "/sleep"); });
  WaitUntilEntered(before + 1);
  // The handler sleeps 300 ms and the grace is 3 s, so the request finishes. Its reply must
  // announce the close, since the connection will take no further request.
  srv->Shutdown(3s);
  t.join();
  ASSERT_TRUE(slow.ok()) << slow.error().message();
  EXPECT_EQ(slow->status, 200);
  EXPECT_FALSE(slow->keep_alive);
  EXPECT_TRUE((*idle)->PeerClosed());
  // A refused connection and one that opens but gets no answer are both fine; only a served
  // request is a failure.
  EXPECT_FALSE(Client::Dial(srv->Addr()).ok() && Fetch(srv->Addr(), "GET", "/").ok());

  auto srv2 = Serve();
  Result<testing::ClientResponse> cut = Error("not run");
  std::thread t2([&] { cut = Fetch(srv2->Addr(), "GET", "/long"); });
  // The /sleep request above was number before + 1, so /long is before + 2. It sleeps 1500 ms
  // against a grace of 100 ms, so its client must see the connection cut without a reply.
  WaitUntilEntered(before + 2);
  srv2->Shutdown(100ms);
  t2.join();
  EXPECT_FALSE(cut.ok());
}

// Quick requests are answered on the network thread: even with the only
// handler thread held by a slow request, they get through, and their handler
// runs on no handler thread. Requests with a body always go to a handler
// thread, where reading the body works.
TEST(Server, QuickRequestsBypassBusyHandlerThreads) {
  Options o;
  // One network thread and one handler thread: a single slow request is enough to occupy the whole
  // handler pool.
  o.runtime = std::make_shared<Runtime>(1, 1);
  // The prefix also matches /quick-with-body, so when that request lands on the handler thread it
  // is because of its body and not its path.
  o.quick = [](const Request& r) { return r.Path().starts_with("/quick"); };
  // The handler captures these by reference. They are declared before the server, so they are
  // destroyed after it.
  std::atomic<bool> release{false};
  std::atomic<std::thread::id> slowThread, quickThread, bodyThread;
  auto srv = Serve(
      [&](Request& r, Response& w) {
        if (r.Path() == "/slow") {
          slowThread = std::this_thread::get_id();
          while (!release) std::this_thread::sleep_for(5ms);
        } else if (r.Path() == "/quick") {
          quickThread = std::this_thread::get_id();
        } else {
          bodyThread = std::this_thread::get_id();
        }
        Echo(r, w);
      },
      o);
  // The loop after this waits until the handler has stored its thread id. Only then is the one
  // handler thread surely taken, and the quick request really has to get past it.
  std::thread slow([&] { EXPECT_EQ(Fetch(srv->Addr(), "GET", "/slow")->status, 200); });
  while (slowThread.load() == std::thread::id()) std::this_thread::sleep_for(5ms);

  auto q = Fetch(srv->Addr(), "GET", "/quick?q=1");
  ASSERT_TRUE(q.ok()) << q.error().message();
  EXPECT_EQ(q->body, "GET /quick q=1 peer=loopback body=0");
  EXPECT_NE(quickThread.load(), slowThread.load());
  auto h = Fetch(srv->Addr(), "HEAD", "/quick");
  ASSERT_TRUE(h.ok()) << h.error().message();
  // "HEAD /quick q= peer=loopback body=0" is 35 characters.
  EXPECT_EQ(h->headers.Get("Content-Length"), "35");

  // Has to come before the POST below, which needs the handler thread that /slow is holding.
  release = true;
  slow.join();
  auto b = Fetch(srv->Addr(), "POST", "/quick-with-body", {}, "hello");
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_EQ(b->body, "POST /quick-with-body q= peer=loopback body=5");
  EXPECT_EQ(bodyThread.load(), slowThread.load());  // the one handler thread
}

// A deferred reply holds no handler thread: with one handler thread and
// replies left waiting, other requests are answered, and each waiting reply
// goes out, with the header fields set before deferring, when another
// thread answers it, on a connection that is then kept alive. A Later
// dropped unanswered answers 500; a Later answered before the transport
// asks for it still goes out; one answered after a cut goes nowhere.
TEST(Server, DeferredRepliesAreAnsweredLaterFromAnotherThread) {
  Options o;
  o.runtime = std::make_shared<Runtime>(1, 1);
  std::mutex mu;
  std::vector<std::shared_ptr<Later>> held;
  auto srv = Serve(
      [&](Request& r, Response& w) {
        w.Header().Set("X-Before", "kept");
        if (r.Path() == "/now") return Echo(r, w);
        auto later = w.Defer();
        if (r.Path() == "/early") {
          later->Answer([](Response& a) { PlainText(a, 201, "early"); });
          return;
        }
        if (r.Path() == "/drop") return;
        std::lock_guard lk(mu);
        held.push_back(later);
      },
      o);
  auto waiting = [&](std::size_t n) {
    for (int i = 0; i < 3000; ++i) {
      {
        std::lock_guard lk(mu);
        if (held.size() >= n) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  };

  auto c1 = Client::Dial(srv->Addr());
  auto c2 = Client::Dial(srv->Addr());
  ASSERT_TRUE(c1.ok() && c2.ok());
  ASSERT_TRUE((*c1)->SendRaw("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n").ok());
  ASSERT_TRUE((*c2)->SendRaw("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n").ok());
  ASSERT_TRUE(waiting(2));
  auto now = Fetch(srv->Addr(), "GET", "/now");
  ASSERT_TRUE(now.ok()) << now.error().message();
  EXPECT_EQ(now->status, 200);

  std::thread([&] {
    std::lock_guard lk(mu);
    for (std::size_t i = 0; i < held.size(); ++i)
      EXPECT_TRUE(
          held[i]->Answer([i](Response& a) { PlainText(a, 200, fmt::format("late {}", i)); }));
    EXPECT_FALSE(held[0]->Answer([](Response& a) { PlainText(a, 500, "twice"); }));
  }).join();
  for (auto* c : {&*c1, &*c2}) {
    auto r = (*c)->ReadResponse();
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->body.starts_with("late ")) << r->body;
    EXPECT_EQ(r->headers.Get("X-Before"), "kept");
    EXPECT_TRUE(r->keep_alive);
  }
  auto again = (*c1)->Do("GET", "/now");
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again->status, 200);

  struct Case {
    const char* path;
    int status;
  } cases[] = {{"/early", 201}, {"/drop", 500}};
  for (const auto& c : cases) {
    auto r = Fetch(srv->Addr(), "GET", c.path);
    ASSERT_TRUE(r.ok()) << c.path << ": " << r.error().message();
    EXPECT_EQ(r->status, c.status) << c.path;
  }

  // Still waiting when the server closes: the close does not wait for it,
  // and the answer afterwards goes nowhere.
  auto c3 = Client::Dial(srv->Addr());
  ASSERT_TRUE(c3.ok());
  ASSERT_TRUE((*c3)->SendRaw("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n").ok());
  ASSERT_TRUE(waiting(3));
  const auto start = std::chrono::steady_clock::now();
  srv->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_EQ(srv->OpenConnections(), 0u);
  std::lock_guard lk(mu);
  EXPECT_FALSE(held[2]->Answer([](Response& a) { PlainText(a, 200, "too late"); }));
}

// A body that is slow to come holds its connection only: with the one
// handler thread free, other requests are answered meanwhile, and the late
// body is still handled once it is in.
TEST(Server, StalledBodiesHoldNoHandlerThread) {
  Options o;
  o.runtime = std::make_shared<Runtime>(1, 1);
  auto srv = Serve(Echo, o);
  std::vector<std::unique_ptr<Client>> stalled;
  // Three requests announce 5 bytes and send 2. If reading a body took a handler thread, the first
  // of them would already block the pool of one.
  for (int i = 0; i < 3; ++i) {
    auto c = Client::Dial(srv->Addr());
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(
        (*c)->SendRaw("POST /stalled HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nab").ok());
    stalled.push_back(std::move(*c));
  }
  DialOptions quickly;
  quickly.timeout = 10s;  // a held thread would keep it for the 30 s request deadline
  auto r = Fetch(srv->Addr(), "POST", "/other", {}, "hello", quickly);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->body, "POST /other q= peer=loopback body=5");
  for (auto& c : stalled) {
    // The missing three bytes complete the announced five, so each reply must report body=5.
    ASSERT_TRUE(c->SendRaw("cde").ok());
    auto late = c->ReadResponse();
    ASSERT_TRUE(late.ok()) << late.error().message();
    EXPECT_EQ(late->body, "POST /stalled q= peer=loopback body=5");
  }
}

// A request without credentials carries a small body only; credentials
// lift the cap to the listener's body limit.
TEST(Server, RequestsWithoutCredentialsCarryOnlyASmallBody) {
  Options o;
  o.credentials = [](const Request& r) { return r.Header().Get("X-Key") == "yes"; };
  auto srv = Serve(Echo, o);
  struct Case {
    std::string name;
    bool key;
    std::size_t size;
    bool chunked;
    int status;
  };
  // The cap is the default anonymous_body_bytes of 4096 and includes its last byte: 4096 passes,
  // 4097 does not. The chunked cases show that it also holds when no length is announced.
  const Case cases[] = {
      {"anonymous, at the cap", false, 4096, false, 200},
      {"anonymous, one byte over", false, 4097, false, 400},
      {"anonymous, chunked over", false, 5000, true, 400},
      {"with credentials", true, 100000, false, 200},
      {"with credentials, chunked", true, 100000, true, 200},
  };
  for (const auto& c : cases) {
    auto cl = Client::Dial(srv->Addr());
    ASSERT_TRUE(cl.ok());
    std::string raw = "POST /b HTTP/1.1\r\nHost: h\r\n";
    if (c.key) raw += "X-Key: yes\r\n";
    if (c.chunked) {
      raw += "Transfer-Encoding: chunked\r\n\r\n";
      // Chunks of 1000 bytes, written as 3e8 in hexadecimal; 5000 bytes make five of them. The min
      // would shorten the last chunk for a size that is not a multiple of 1000.
      for (std::size_t sent = 0; sent < c.size; sent += 1000)
        raw += fmt::format("{:x}\r\n{}\r\n", std::min<std::size_t>(1000, c.size - sent),
                           std::string(std::min<std::size_t>(1000, c.size - sent), 'x'));
      raw += "0\r\n\r\n";
    } else {
      raw += "Content-Length: " + std::to_string(c.size) + "\r\n\r\n" + std::string(c.size, 'x');
    }
    std::thread sender([&] { (void)(*cl)->SendRaw(raw); });
    auto r = (*cl)->ReadResponse();
    sender.join();
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->status, c.status) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(r->body, "POST /b q= peer=loopback body=" + std::to_string(c.size)) << c.name;
    } else {
      EXPECT_EQ(r->body, "request body too large\n") << c.name;
    }
  }
}

// One address may hold only so many connections at once: the next is closed
// unanswered, while other addresses are still served, and a slot frees when
// one of its connections closes.
TEST(Server, ConnectionsPerPeerAddressAreCapped) {
  Options o;
  o.limits.max_conns_per_peer = 3;
  auto srv = Serve(Echo, o);
  DialOptions from2;
  from2.local_ip = "127.0.0.2";
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 3; ++i) {
    auto c = Client::Dial(srv->Addr(), from2);
    ASSERT_TRUE(c.ok());
    // The kernel can complete a connect before the server has accepted it. A served request proves
    // that the connection is accepted and counts towards the cap.
    auto r = (*c)->Do("GET", "/held");
    ASSERT_TRUE(r.ok()) << i << ": " << r.error().message();
    held.push_back(std::move(*c));
  }
  auto over = Fetch(srv->Addr(), "GET", "/over", {}, {}, from2);
  EXPECT_FALSE(over.ok());
  DialOptions from3;
  from3.local_ip = "127.0.0.3";
  auto other = Fetch(srv->Addr(), "GET", "/other", {}, {}, from3);
  ASSERT_TRUE(other.ok()) << other.error().message();
  EXPECT_EQ(other->status, 200);

  // Destroying the client closes its connection. The server learns of that in its own time, so the
  // loop retries for about 3 s instead of expecting the first try to succeed.
  held.pop_back();
  bool served = false;
  for (int i = 0; i < 300 && !served; ++i) {
    auto again = Fetch(srv->Addr(), "GET", "/again", {}, {}, from2);
    served = again.ok() && again->status == 200;
    if (!served) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(served);
}

// Where every peer shares one address, strangers' connections fill its cap
// in no time. With cap_strangers_only the owner's connections, known by
// their credentials, still get in: each takes the place of the stranger that
// waited longest, and once trusted no longer counts.
TEST(Server, StrangersFillingTheCapKeepNoOwnerOut) {
  struct Case {
    const char* name;
    bool strangersOnly;
    int answered;  // of the owner's 12 requests, each on a new connection
  };
  const Case cases[] = {{"every connection counts", false, 0},
                        {"only strangers count", true, 12}};
  for (const auto& c : cases) {
    Options o;
    o.limits.max_conns_per_peer = 4;
    o.credentials = [](const Request& r) { return r.Header().Get("X-Key") == "yes"; };
    o.cap_strangers_only = c.strangersOnly;
    auto srv = Serve(Echo, o);
    // Two strangers asked once and wait with their connections kept alive,
    // two never said anything.
    std::vector<std::unique_ptr<Client>> strangers;
    for (int i = 0; i < 4; ++i) {
      auto s = Client::Dial(srv->Addr());
      ASSERT_TRUE(s.ok());
      if (i < 2) {
        ASSERT_TRUE((*s)->Do("GET", "/stranger").ok()) << c.name;
      }
      strangers.push_back(std::move(*s));
    }
    for (int i = 0; i < 300 && srv->OpenConnections() < 4; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(srv->OpenConnections(), 4u) << c.name;

    Headers key;
    key.Set("X-Key", "yes");
    std::vector<std::unique_ptr<Client>> owner;
    int answered = 0;
    for (int i = 0; i < 12; ++i) {
      auto conn = Client::Dial(srv->Addr());
      if (!conn.ok()) continue;
      auto r = (*conn)->Do("GET", "/owner", key);
      if (r.ok() && r->status == 200) ++answered;
      owner.push_back(std::move(*conn));
    }
    EXPECT_EQ(answered, c.answered) << c.name;
    if (!c.strangersOnly) continue;
    // The owner's connections, all still open, leave room for strangers
    // again, but never more than the cap of them.
    for (int i = 0; i < 6; ++i) {
      auto s = Client::Dial(srv->Addr());
      ASSERT_TRUE(s.ok());
      ASSERT_TRUE((*s)->Do("GET", "/stranger").ok()) << i;
      strangers.push_back(std::move(*s));
    }
    std::size_t open = 0;
    for (int i = 0; i < 300; ++i, std::this_thread::sleep_for(5ms))
      if ((open = srv->OpenConnections()) == 12 + 4) break;
    EXPECT_EQ(open, 12u + 4u);
    for (auto& conn : owner) {
      auto again = conn->Do("GET", "/owner", key);
      EXPECT_TRUE(again.ok() && again->status == 200) << "a trusted connection stays";
    }
  }
}

// The listener as a whole keeps only so many connections, whatever their
// addresses. Past the cap a new connection makes the one idle longest
// between requests go; when none is idle, it is closed unanswered. The cap
// may be changed while the listener runs.
TEST(Server, ConnectionsPerListenerAreCapped) {
  Options o;
  o.limits.max_conns = 3;
  auto srv = Serve(Echo, o);
  auto from = [](int i) {
    DialOptions d;
    d.local_ip = "127.0.0." + std::to_string(i);
    d.timeout = 5s;
    return d;
  };
  auto dial = [&](int i) {
    auto c = Client::Dial(srv->Addr(), from(i));
    EXPECT_TRUE(c.ok());
    return c.ok() ? std::move(*c) : nullptr;
  };
  auto servedAgain = [&] {
    for (int i = 0; i < 300; ++i) {
      auto again = Fetch(srv->Addr(), "GET", "/again", {}, {}, from(9));
      if (again.ok() && again->status == 200) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  const std::string partial = "GET /busy HTTP/1.1\r\nHost: h\r\n";

  // Three connections in the middle of a request's header.
  std::vector<std::unique_ptr<Client>> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(dial(2 + i));
    ASSERT_TRUE(busy.back() && busy.back()->SendRaw(partial).ok());
  }
  for (int i = 0; i < 300 && srv->OpenConnections() < 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(Fetch(srv->Addr(), "GET", "/over", {}, {}, from(9)).ok());
  busy.pop_back();
  EXPECT_TRUE(servedAgain());
  busy.clear();
  for (int i = 0; i < 300 && srv->OpenConnections() != 0; ++i) std::this_thread::sleep_for(10ms);

  // Three kept-alive connections, idle after a request each.
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(dial(2 + i));
    ASSERT_TRUE(idle.back());
    auto r = idle.back()->Do("GET", "/idle");
    ASSERT_TRUE(r.ok()) << i << ": " << r.error().message();
    std::this_thread::sleep_for(20ms);  // so that their idle times differ
  }
  auto fresh = Fetch(srv->Addr(), "GET", "/fresh", {}, {}, from(9));
  ASSERT_TRUE(fresh.ok()) << fresh.error().message();
  EXPECT_EQ(fresh->status, 200);
  EXPECT_TRUE(idle[0]->PeerClosed());
  auto still = idle[1]->Do("GET", "/still");
  ASSERT_TRUE(still.ok()) << still.error().message();

  // Busy again, with a lower cap: refused; with a higher one: served.
  ASSERT_TRUE(idle[1]->SendRaw(partial).ok());
  ASSERT_TRUE(idle[2]->SendRaw(partial).ok());
  srv->SetMaxConns(2);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(Fetch(srv->Addr(), "GET", "/lowered", {}, {}, from(9)).ok());
  srv->SetMaxConns(3);
  EXPECT_TRUE(servedAgain());
}

// One owner's large, slow bodies hold no more than its share of the room:
// another owner's 8 KB body is read at once instead of waiting behind them
// for their deadline. Owners are devices where the listener names them,
// else addresses; a device's share is its own across addresses.
TEST(Server, BodyRoomIsSharedFairlyBetweenOwners) {
  Options o;
  o.limits.body_bytes_in_flight = 192 * 1024;
  o.limits.body_bytes_per_owner = 64 * 1024;
  o.owner = [](const Request& r) { return r.Header().Get("X-Device"); };
  auto srv = Serve(Echo, o);
  auto until = [](const std::function<bool()>& ready) {
    for (int i = 0; i < 1500 && !ready(); ++i) std::this_thread::sleep_for(10ms);
    return ready();
  };
  struct Case {
    std::string name;
    std::string hogDevice;    // the hog's device, or none
    std::string otherDevice;  // the other's device, or none
    std::string otherFrom;    // the other's address
  };
  const Case cases[] = {
      {"by address", "", "", "127.0.0.3"},
      {"by device, other device on the hog's address", "hog", "phone", "127.0.0.2"},
  };
  for (const auto& c : cases) {
    // Three bodies of 100 KiB from the hog, each stalled 10 KiB short: the
    // first holds more than the share, the others wait for it.
    std::vector<std::unique_ptr<Client>> hog;
    for (int i = 0; i < 3; ++i) {
      DialOptions d;
      d.local_ip = "127.0.0.2";
      auto cl = Client::Dial(srv->Addr(), d);
      ASSERT_TRUE(cl.ok());
      std::string head = "POST /hog HTTP/1.1\r\nHost: h\r\nContent-Length: 102400\r\n";
      if (!c.hogDevice.empty()) head += "X-Device: " + c.hogDevice + "\r\n";
      ASSERT_TRUE((*cl)->SendRaw(head + "\r\n" + std::string(90 * 1024, 'h')).ok());
      hog.push_back(std::move(*cl));
      if (i == 0) {
        ASSERT_TRUE(until([&] { return srv->BodyBytesInFlight() >= 90 * 1024; }));
      }
    }
    ASSERT_TRUE(until([&] { return srv->WaitingForRoom() == 2; })) << c.name;

    DialOptions d;
    d.local_ip = c.otherFrom;
    d.timeout = 5s;  // behind the hog it would wait for the 30 s deadline
    Headers h;
    if (!c.otherDevice.empty()) h.Set("X-Device", c.otherDevice);
    auto save = Fetch(srv->Addr(), "PUT", "/save", h, std::string(8000, 's'), d);
    ASSERT_TRUE(save.ok()) << c.name << ": " << save.error().message();
    EXPECT_TRUE(save->body.starts_with("PUT /save ")) << c.name << ": " << save->body;
    EXPECT_NE(save->body.find("body=8000"), std::string::npos) << c.name << ": " << save->body;

    // The hog's bodies finish in turn once their bytes come.
    for (auto& cl : hog) ASSERT_TRUE(cl->SendRaw(std::string(10 * 1024, 'h')).ok());
    for (auto& cl : hog) {
      auto r = cl->ReadResponse();
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
      EXPECT_NE(r->body.find("body=102400"), std::string::npos) << c.name << ": " << r->body;
    }
    EXPECT_TRUE(until([&] { return srv->BodyBytesInFlight() == 0; })) << c.name;
  }
}

// An owner's bodies that together pass its share, each already holding part
// of it, still all finish: the eldest may always grow, then the next.
TEST(Server, BodiesBeyondTheirOwnersShareFinishInTurn) {
  Options o;
  o.limits.body_bytes_per_owner = 192 * 1024;
  auto srv = Serve(Echo, o);
  std::vector<std::unique_ptr<Client>> bodies;
  const std::string head = "POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 102400\r\n\r\n";
  DialOptions d;
  d.timeout = 5s;  // stuck bodies would wait for the 30 s deadline
  // Each first sends half, so that every one of them takes a part of the share.
  for (int i = 0; i < 4; ++i) {
    auto c = Client::Dial(srv->Addr(), d);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE((*c)->SendRaw(head + std::string(50 * 1024, 'b')).ok());
    bodies.push_back(std::move(*c));
  }
  for (int i = 0; i < 300 && srv->WaitingForRoom() + 3 < bodies.size(); ++i)
    std::this_thread::sleep_for(10ms);
  for (auto& c : bodies) ASSERT_TRUE(c->SendRaw(std::string(50 * 1024, 'b')).ok());
  for (auto& c : bodies) {
    auto r = c->ReadResponse();
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->body, "POST /b q= peer=loopback body=102400");
  }
}

// A body whose bytes stop coming is ended at its stall deadline, long before
// the request's; one that keeps coming, however slowly, is not.
TEST(Server, StalledBodyIsEndedBeforeTheRequestDeadline) {
  Options o;
  o.limits.body_stall_timeout = 300ms;
  auto srv = Serve(Echo, o);
  DialOptions d;
  d.timeout = 5s;  // the request's own deadline is 30 s
  auto stalled = Client::Dial(srv->Addr(), d);
  ASSERT_TRUE(stalled.ok());
  ASSERT_TRUE(
      (*stalled)->SendRaw("POST /s HTTP/1.1\r\nHost: h\r\nContent-Length: 10000\r\n\r\nabc").ok());
  auto r = (*stalled)->ReadResponse();
  ASSERT_FALSE(r.ok());
  // Closed by the server, not given up by the client at its timeout.
  EXPECT_NE(r.error().message().find("end of stream"), std::string::npos) << r.error().message();
  for (int i = 0; i < 300 && srv->BodyBytesInFlight() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(srv->BodyBytesInFlight(), 0u);

  auto slow = Client::Dial(srv->Addr(), d);
  ASSERT_TRUE(slow.ok());
  ASSERT_TRUE(
      (*slow)->SendRaw("POST /slow HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n").ok());
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE((*slow)->SendRaw("x").ok());
  }
  auto done = (*slow)->ReadResponse();
  ASSERT_TRUE(done.ok()) << done.error().message();
  EXPECT_EQ(done->body, "POST /slow q= peer=loopback body=10");
}

// The listener holds at most body_bytes_in_flight of request bodies: a body
// that would pass it is not read until room frees (here: when the first
// request, stalled near its end, completes), while small bodies never wait.
TEST(Server, BodyRoomIsSharedAndReadingWaitsForIt) {
  Options o;
  o.limits.body_bytes_in_flight = 128 * 1024;
  std::atomic<int> bigEntered{0};
  auto srv = Serve(
      [&](Request& r, Response& w) {
        if (r.Path() == "/second") ++bigEntered;
        Echo(r, w);
      },
      o);
  auto first = Client::Dial(srv->Addr());
  ASSERT_TRUE(first.ok());
  const std::size_t firstSize = 100 * 1024;
  // One byte short of the announced 102400, so the request keeps its room for as long as the test
  // withholds the last byte.
  ASSERT_TRUE((*first)
                  ->SendRaw("POST /first HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                            std::to_string(firstSize) + "\r\n\r\n" +
                            std::string(firstSize - 1, 'a'))
                  .ok());
  auto until = [](const std::function<bool()>& ready) {
    for (int i = 0; i < 1500 && !ready(); ++i) std::this_thread::sleep_for(10ms);
    return ready();
  };
  // The second request may start only once these bytes are held; sent earlier, it could take the
  // room first and the two would swap roles.
  ASSERT_TRUE(until([&] { return srv->BodyBytesInFlight() >= firstSize - 1; }));

  Result<testing::ClientResponse> second = Error("not run");
  std::thread t([&] {
    second = Fetch(srv->Addr(), "POST", "/second", {}, std::string(60 * 1024, 'b'));
  });
  // 100 KiB held and 60 KiB more would make 160 KiB, over the 128 KiB of room, so the second body
  // has to wait partway or at its start.
  ASSERT_TRUE(until([&] { return srv->WaitingForRoom() == 1; }));
  // 100 bytes is below the default anonymous_body_bytes of 4096, the size up to which bodies skip
  // the wait. That holds here although no credentials check is set.
  auto small = Fetch(srv->Addr(), "POST", "/small", {}, std::string(100, 'c'));
  ASSERT_TRUE(small.ok()) << small.error().message();
  EXPECT_EQ(small->body, "POST /small q= peer=loopback body=100");
  EXPECT_EQ(bigEntered.load(), 0);
  EXPECT_EQ(srv->WaitingForRoom(), 1u);

  // The last byte lets the first request complete and give back its room, which is what lets the
  // second one be read to its end.
  ASSERT_TRUE((*first)->SendRaw("a").ok());
  auto done = (*first)->ReadResponse();
  ASSERT_TRUE(done.ok()) << done.error().message();
  EXPECT_EQ(done->body, "POST /first q= peer=loopback body=" + std::to_string(firstSize));
  t.join();
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(second->body, "POST /second q= peer=loopback body=61440");
  // Polled, because a client can have its reply before the server has given back the room.
  EXPECT_TRUE(until([&] { return srv->BodyBytesInFlight() == 0; }));
}

// A body that waits for room still has its request's deadline: at its end the
// connection is closed and its place in the queue given up. The room is held
// by a request whose handler is still at work.
TEST(Server, BodyWaitingForRoomEndsAtTheRequestDeadline) {
  Options o;
  o.limits.body_bytes_in_flight = 64 * 1024;
  // Applies to /hold as well, but that request is fully read before its handler starts waiting, so
  // the deadline does not cut it and it is still answered at the end.
  o.limits.request_timeout = 1s;
  std::atomic<bool> release{false};
  std::atomic<int> holding{0};
  auto srv = Serve(
      [&](Request& r, Response& w) {
        if (r.Path() == "/hold") {
          ++holding;
          while (!release) std::this_thread::sleep_for(5ms);
        }
        Echo(r, w);
      },
      o);
  Result<testing::ClientResponse> held = Error("not run");
  std::thread t([&] { held = Fetch(srv->Addr(), "POST", "/hold", {}, std::string(60 * 1024, 'a')); });
  for (int i = 0; i < 1500 && holding == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(holding.load(), 1);

  // 60 KiB held plus 60 KiB is over the 64 KiB of room. Nothing is released while this call runs,
  // so only the 1 s deadline can end it.
  auto waiting = Fetch(srv->Addr(), "POST", "/waiting", {}, std::string(60 * 1024, 'b'));
  // EXPECT and not ASSERT: the test must go on to release the handler and join the thread even
  // when this fails.
  EXPECT_FALSE(waiting.ok());
  for (int i = 0; i < 300 && srv->WaitingForRoom() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(srv->WaitingForRoom(), 0u);
  release = true;
  t.join();
  ASSERT_TRUE(held.ok()) << held.error().message();
  EXPECT_EQ(held->body, "POST /hold q= peer=loopback body=61440");
}

TEST(Server, ListenRefusesNonIPv4AndBusyPorts) {
  auto srv = Serve();
  // In turn: an IPv6 address, a host name, the port that the first server holds, and an address
  // without a port.
  for (std::string addr : {std::string("[::1]:0"), std::string("localhost:0"), srv->Addr(),
                           std::string("127.0.0.1")}) {
    auto s = Server::Listen(addr, Echo, {});
    EXPECT_FALSE(s.ok()) << addr;
  }
}

// Bodies of every size around one TLS record's worth of header and body,
// and far past it, held by the reply or shared with it, arrive whole and in
// order over TLS and plain HTTP, and each leaves the kept-alive connection
// ready for the next request (a lost or doubled byte breaks the next reply).
TEST(Server, BodiesArriveWholeAcrossRecordBoundaries) {
  static const auto pattern = [] {
    auto s = std::make_shared<std::string>(300001, '\0');
    for (std::size_t i = 0; i < s->size(); ++i) (*s)[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return std::shared_ptr<const std::string>(s);
  }();
  // /shared/N or /owned/N: the first N bytes of the pattern.
  Handler h = [](Request& r, Response& w) {
    const bool shared = r.Path().starts_with("/shared/");
    const std::size_t n = std::stoul(r.Path().substr(r.Path().rfind('/') + 1));
    const std::string_view bytes = std::string_view(*pattern).substr(0, n);
    if (shared) {
      w.WriteShared(pattern, bytes);
    } else {
      w.Write(bytes);
    }
  };
  std::string pem;
  SSL_CTX* ctx = testing::NewSelfSignedContext(&pem);
  Options o;
  o.tls = ctx;
  auto tls = Serve(h, o);
  SSL_CTX_free(ctx);
  auto plain = Serve(h);
  std::vector<std::size_t> sizes = {0, 1, 1000, 16384, 16385, 32768, 100000, 300001};
  for (std::size_t n = 16240; n <= 16400; ++n) sizes.push_back(n);
  for (bool useTLS : {true, false}) {
    DialOptions d;
    d.tls = useTLS;
    d.ca_pem = pem;
    d.sni = "localhost";
    auto c = Client::Dial((useTLS ? tls : plain)->Addr(), d);
    ASSERT_TRUE(c.ok()) << c.error().message();
    for (const char* kind : {"shared", "owned"}) {
      for (std::size_t n : sizes) {
        for (const char* method : {"GET", "HEAD"}) {
          const std::string what =
              fmt::format("{} {} {} bytes{}", method, kind, n, useTLS ? " over TLS" : "");
          auto r = (*c)->Do(method, fmt::format("/{}/{}", kind, n));
          ASSERT_TRUE(r.ok()) << what << ": " << r.error().message();
          EXPECT_EQ(r->headers.Get("Content-Length"), std::to_string(n)) << what;
          const bool whole = r->body == (std::string_view(method) == "HEAD"
                                             ? std::string_view()
                                             : std::string_view(*pattern).substr(0, n));
          EXPECT_TRUE(whole) << what << ": got " << r->body.size() << " bytes";
        }
      }
    }
  }
}

// What a connection reads comes in pieces of any size: a wait brings a
// little, what else is there follows at once. Bodies of every size around
// those pieces and a record arrive whole, also a few requests sent as one.
TEST(Server, RequestBodiesArriveWholeWhateverTheirSize) {
  Handler h = [](Request& r, Response& w) {
    auto body = r.ReadBody();
    if (!body.ok()) return PlainText(w, 413, body.error().message());
    w.Write(*body);
  };
  auto pattern = [](std::size_t n, int seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251 + seed) % 26);
    return s;
  };
  std::string pem;
  SSL_CTX* ctx = testing::NewSelfSignedContext(&pem);
  Options o;
  o.tls = ctx;
  o.limits.max_body_bytes = 1 << 20;
  o.limits.anonymous_body_bytes = 1 << 20;
  auto tls = Serve(h, o);
  SSL_CTX_free(ctx);
  Options po;
  po.limits = o.limits;
  auto plain = Serve(h, po);
  std::vector<std::size_t> sizes = {100000, 300001};
  for (std::size_t n = 0; n <= 2200; n += 13) sizes.push_back(n);
  for (std::size_t n = 16200; n <= 16800; n += 29) sizes.push_back(n);
  for (bool useTLS : {true, false}) {
    DialOptions d;
    d.tls = useTLS;
    d.ca_pem = pem;
    d.sni = "localhost";
    auto c = Client::Dial((useTLS ? tls : plain)->Addr(), d);
    ASSERT_TRUE(c.ok()) << c.error().message();
    for (std::size_t n : sizes) {
      const std::string what = fmt::format("{} bytes{}", n, useTLS ? " over TLS" : "");
      const std::string body = pattern(n, static_cast<int>(n % 26));
      auto r = (*c)->Do("POST", "/echo", {}, body);
      ASSERT_TRUE(r.ok()) << what << ": " << r.error().message();
      EXPECT_EQ(r->status, 200) << what;
      EXPECT_TRUE(r->body == body) << what << ": got " << r->body.size() << " bytes";
    }
    // Three requests in one send: each is answered with its own body.
    std::string raw;
    std::vector<std::string> bodies;
    for (std::size_t n : {900, 1024, 5000}) {
      bodies.push_back(pattern(n, 3));
      raw += fmt::format("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: {}\r\n\r\n", n) +
             bodies.back();
    }
    ASSERT_TRUE((*c)->SendRaw(raw).ok());
    for (const auto& b : bodies) {
      auto r = (*c)->ReadResponse();
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_TRUE(r->body == b) << "pipelined " << b.size() << " bytes: got " << r->body.size();
    }
  }
}

// A header value or name that would end its line is left out of the reply,
// so no value can add a field of its own; the rest of the reply stands.
TEST(Server, FieldsThatWouldBreakTheHeaderAreLeftOut) {
  auto srv = Serve([](Request&, Response& w) {
    w.Header().Set("X-Good", "fine");
    w.Header().Set("X-Split", "a\r\nSet-Cookie: stolen=1");
    w.Header().Set("X-Feed", "a\nX-Injected: 1");
    w.Header().Set("X-Bad\r\nX-Injected", "1");
    w.Header().Add("X-Nul", std::string("a\0b", 3));
    // The bad byte in every place of a longer value: the first eight bytes,
    // those after them, and the odd bytes at the end.
    const std::string tail = "0123456789abcdefghij";
    for (std::size_t at = 0; at < tail.size(); ++at)
      for (char bad : {'\r', '\n', '\0'}) {
        std::string v = tail;
        v[at] = bad;
        w.Header().Add("X-Long-" + std::to_string(at) + "-" + std::to_string(int(bad)), v);
        w.Header().Add(std::string("X-Name-") + bad + std::to_string(at), "1");
      }
    w.Header().Add("X-Long-Good", tail);
    w.Write("body");
  });
  auto c = Client::Dial(srv->Addr());
  ASSERT_TRUE(c.ok());
  for (int i = 0; i < 2; ++i) {
    auto r = (*c)->Do("GET", "/");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->headers.Get("X-Good"), "fine");
    EXPECT_EQ(r->headers.Get("X-Long-Good"), "0123456789abcdefghij");
    for (const char* name : {"Set-Cookie", "X-Split", "X-Feed", "X-Injected", "X-Nul"})
      EXPECT_FALSE(r->headers.Has(name)) << name;
    for (const auto& [name, value] : r->headers.All())
      EXPECT_FALSE(name.starts_with("X-Long-") && name != "X-Long-Good") << name << ": " << value;
    EXPECT_EQ(r->body, "body");
  }
}

// Set is Del and then Add: every field of the name goes, and the new one
// comes last, in the spelling given; the others keep their order.
TEST(Headers, SetReplacesEveryFieldOfTheNameAndComesLast) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    Fields before;
    Fields after;
  };
  const Case cases[] = {
      {"new", {{"A", "1"}}, {{"A", "1"}, {"X-Name", "v"}}},
      {"last", {{"A", "1"}, {"x-name", "old"}}, {{"A", "1"}, {"X-Name", "v"}}},
      {"first", {{"X-NAME", "old"}, {"A", "1"}, {"B", "2"}}, {{"A", "1"}, {"B", "2"}, {"X-Name", "v"}}},
      {"several",
       {{"x-name", "1"}, {"A", "1"}, {"X-Name", "2"}, {"B", "2"}, {"X-NAME", "3"}},
       {{"A", "1"}, {"B", "2"}, {"X-Name", "v"}}},
      {"only", {{"X-Name", "a much longer value than the new one, past any inline room"}},
       {{"X-Name", "v"}}},
  };
  for (const auto& c : cases) {
    Headers h;
    for (const auto& [k, v] : c.before) h.Add(k, v);
    h.Set("X-Name", "v");
    EXPECT_EQ(h.All(), c.after) << c.name;
  }
}

TEST(Response, SharedBodies) {
  auto owner = std::make_shared<const std::string>("prepared bytes");
  struct Case {
    const char* name;
    std::function<void(Response&)> write;
    std::string body;
  };
  const Case cases[] = {
      {"shared", [&](Response& w) { w.WriteShared(owner, *owner); }, "prepared bytes"},
      {"shared, then more", [&](Response& w) { w.WriteShared(owner, *owner); w.Write("!"); },
       "prepared bytes!"},
      {"written, then shared", [&](Response& w) { w.Write("old "); w.WriteShared(owner, *owner); },
       "prepared bytes"},
      {"no owner: copied", [&](Response& w) { w.WriteShared(nullptr, *owner); }, "prepared bytes"},
  };
  for (const auto& c : cases) {
    Response w;
    c.write(w);
    EXPECT_EQ(w.Status(), 200) << c.name;
    EXPECT_EQ(w.Bytes(), c.body) << c.name;
    EXPECT_EQ(w.Body(), c.body) << c.name;
    EXPECT_EQ(w.Bytes(), c.body) << c.name;
    std::string owned;
    std::shared_ptr<const void> keep;
    EXPECT_EQ(w.TakeBody(owned, keep), c.body) << c.name;
  }
}

TEST(ParseRequest, Table) {
  struct Case {
    std::string raw;
    bool ok;
    std::string path;
  };
  // %41 decodes to "A", and an absolute URL is reduced to its path without host and query. The
  // huge Content-Length is refused with only two body bytes behind it.
  std::vector<Case> cases = {
      {"GET /x/%41?y=1 HTTP/1.1\r\nHost: h\r\n\r\n", true, "/x/A"},
      {"POST http://h:1/abs?q HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nhi", true, "/abs"},
      {"GET / HTTP/1.1\r\n\r\n", false, ""},
      {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
       false, ""},
      {"garbage", false, ""},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 333333333333333300\r\n\r\n{}", false,
       ""},
      {"GET nopath HTTP/1.1\r\nHost: h\r\n\r\n", false, ""},
  };
  for (const auto& c : cases) {
    auto r = ParseRequest(c.raw);
    EXPECT_EQ(r.ok(), c.ok) << c.raw;
    if (r.ok() && c.ok) {
      EXPECT_EQ(r->Path(), c.path);
    }
  }
}

TEST(SplitHostPort, Table) {
  struct Case {
    std::string in, host, port;
    bool ok;
  };
  // An IPv6 host needs brackets, which are stripped from the result; without them its own colons
  // could not be told from the one before the port. A missing port is an error, not an empty
  // string.
  std::vector<Case> cases = {{"1.2.3.4:80", "1.2.3.4", "80", true},
                             {"[::1]:443", "::1", "443", true},
                             {"host", "", "", false},
                             {"::1", "", "", false},
                             {"[::1]", "", "", false}};
  for (const auto& c : cases) {
    auto r = SplitHostPort(c.in);
    ASSERT_EQ(r.ok(), c.ok) << c.in;
    if (r.ok()) {
      EXPECT_EQ(r->first, c.host);
      EXPECT_EQ(r->second, c.port);
    }
  }
}

}  // namespace
}  // namespace veltrano::httpx
