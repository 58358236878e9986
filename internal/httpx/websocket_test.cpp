/*
 * Drives a real server and a WebSocket client against each other in one process and checks
 * echoing, queueing, closing and shutdown from both ends. The client's text picks what the session
 * does, so a test steers the server's side over the wire. The reason a connection ended is then
 * checked twice: as the client reads it in the close frame, and as the session hears it in
 * OnClose. That second reason crosses from the connection's thread to the test's under a mutex,
 * which is why tests wait for it instead of reading the field.
 */
#include "internal/httpx/websocket.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal/httpx/server.h"
#include "internal/httpx/testing_client.h"
#include "internal/httpx/testing_websocket.h"

namespace veltrano::httpx {
namespace {

using namespace std::chrono_literals;
using testing::DialOptions;
using testing::WsClient;

// Echoes every message; "bad" is refused, "state N" is answered with three
// queued state messages of which only the last may be left, "close" closes.
class echoSession : public WebSocketSession {
 public:
  Limits limits() const override {
    Limits l;
    l.max_message = max_message;
    return l;
  }
  // The connection copies the limits once, when it is built, so a test that wants another value
  // must set it before it dials.
  std::size_t max_message = 64;
  // From here the session and the connection hold each other; OnClose drops this side of the
  // cycle.
  void OnOpen(std::shared_ptr<WebSocket> ws) override { ws_ = std::move(ws); }
  Status OnMessage(std::string_view text) override {
    if (text == "bad") return Errorf("bad message");
    if (text == "close") {
      // Close only posts, so this call returns OK and the connection starts its next read before
      // the close runs.
      ws_->Close("done here");
      return OK();
    }
    if (text == "burst") {
      // Written back to back: the first may be on its way, the rest queue
      // behind it and each replaces the one before.
      for (int i = 1; i <= 50; ++i) ws_->Send("vol " + std::to_string(i), "vol");
      // Sent without a key, so it neither replaces a "vol" nor can be replaced, and stays behind
      // the last of them.
      ws_->Send("end");
      return OK();
    }
    if (text == "flood") {
      // More than the queue holds, none of them replaceable.
      for (int i = 0; i < 100; ++i) ws_->Send("item " + std::to_string(i));
      // The overflow happens later, when the posted sends reach the queue, so the session itself
      // has no failure to report.
      return OK();
    }
    ws_->Send("echo " + std::string(text));
    return OK();
  }
  // ws_ is used only on the connection's thread and needs no lock; closed is also read by the
  // test's thread and does.
  void OnClose(std::string_view reason) override {
    ws_.reset();
    std::lock_guard lk(mu);
    closed = std::string(reason);
    cv.notify_all();
  }
  // The predicate also catches an OnClose that ran before the wait began. After five seconds the
  // placeholder comes back, so the caller's comparison fails instead of hanging.
  std::string WaitClosed() {
    std::unique_lock lk(mu);
    cv.wait_for(lk, 5s, [&] { return closed.has_value(); });
    return closed.value_or("(not closed)");
  }

  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> closed;

 private:
  std::shared_ptr<WebSocket> ws_;
};

// One server whose handler gives the same session to each upgrade on /ws, so a test opens one
// WebSocket per fixture. The handler captures this, so a fixture must stay where it was built.
// Members are destroyed in reverse order, which ends the server before the fixture lets go of the
// session.
struct fixture {
  std::shared_ptr<echoSession> session = std::make_shared<echoSession>();
  std::unique_ptr<Server> srv;
  DialOptions dial;

  explicit fixture(bool tls) {
    Options o;
    SSL_CTX* ctx = nullptr;
    if (tls) {
      ctx = testing::NewSelfSignedContext();
      o.tls = ctx;
      dial.tls = true;
    }
    auto s = Server::Listen(
        "127.0.0.1:0",
        [this](Request& r, Response& w) {
          if (r.Path() == "/ws") return w.AcceptWebSocket(session);
          PlainText(w, 200, "plain");
        },
        o);
    // An SSL_CTX is reference counted: this gives up the fixture's own reference, whether or not
    // Listen succeeded.
    if (ctx) SSL_CTX_free(ctx);
    EXPECT_TRUE(s.ok());
    srv = std::move(*s);
  }
};

class WebSocketOver : public ::testing::TestWithParam<bool> {};

TEST_P(WebSocketOver, EchoesQueuesAndClosesWithAReason) {
  fixture f(GetParam());
  auto c = WsClient::Dial(f.srv->Addr(), "/ws", {}, f.dial);
  ASSERT_TRUE(c.ok()) << c.error().message();
  ASSERT_TRUE((*c)->Send("hello").ok());
  auto m = (*c)->Read();
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(*m, "echo hello");

  // Stale state is replaced in the queue, never piled up: the newest value
  // arrives, then the message queued after it.
  ASSERT_TRUE((*c)->Send("burst").ok());
  std::vector<std::string> got;
  for (;;) {
    auto r = (*c)->Read();
    ASSERT_TRUE(r.ok()) << r.error().message();
    got.push_back(*r);
    if (*r == "end") break;
  }
  // The shortest run is "vol 50" and "end". The third place is for a "vol" that was already being
  // written, which the queue must not touch.
  ASSERT_GE(got.size(), 2u);
  EXPECT_LE(got.size(), 3u);
  EXPECT_EQ(got[got.size() - 2], "vol 50");

  ASSERT_TRUE((*c)->Send("close").ok());
  auto r = (*c)->Read();
  ASSERT_FALSE(r.ok());
  // 1001 is the going-away code, which CloseHere picks when policy is false.
  EXPECT_EQ(r.error().message(), "closed (1001): done here");
  EXPECT_EQ(f.session->WaitClosed(), "done here");
}

TEST_P(WebSocketOver, BrokenMessagesCloseTheConnection) {
  struct Case {
    std::string send;
    std::string client;  // what the client reads
    std::string server;  // the reason the session hears
  };
  // With max_message at 64, "bad" reaches the session, whose error becomes a policy close (1008)
  // carrying its text. The 65 bytes never get there: the read itself fails, the client sees 1009
  // with no reason, and the session's wording comes from Why.
  const Case cases[] = {
      {"bad", "closed (1008): bad message", "bad message"},
      {std::string(65, 'x'), "closed (1009): ", "message too large"},
  };
  for (const auto& c : cases) {
    fixture f(GetParam());
    auto ws = WsClient::Dial(f.srv->Addr(), "/ws", {}, f.dial);
    ASSERT_TRUE(ws.ok()) << ws.error().message();
    ASSERT_TRUE((*ws)->Send(c.send).ok());
    auto r = (*ws)->Read();
    ASSERT_FALSE(r.ok()) << c.server;
    EXPECT_EQ(r.error().message(), c.client);
    EXPECT_EQ(f.session->WaitClosed(), c.server);
    // The session hears the reason before the connection is let go, so the count is polled for up
    // to two seconds (200 times 10 ms).
    for (int i = 0; i < 200 && f.srv->OpenConnections() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(f.srv->OpenConnections(), 0u) << c.server;
  }
}

// Messages of any size, sent back to back, are read whole and in order,
// however the connection's reads cut them.
TEST_P(WebSocketOver, MessagesOfAnySizeArriveWholeAndInOrder) {
  fixture f(GetParam());
  f.session->max_message = 64 * 1024;
  auto c = WsClient::Dial(f.srv->Addr(), "/ws", {}, f.dial);
  ASSERT_TRUE(c.ok()) << c.error().message();
  std::vector<std::string> sent;
  for (std::size_t n : {1, 990, 1000, 1010, 1020, 1024, 1030, 3000, 16370, 20000, 40000, 7}) {
    std::string text(n, '\0');
    // 7 and 26 share no factor, so the letters repeat only after 26 bytes, and n shifts the start:
    // 1 begins with "b", 990 with "c" (990 % 26 is 2). Mixed-up pieces thus tend to show in the
    // comparison.
    for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + (i * 7 + n) % 26);
    ASSERT_TRUE((*c)->Send(text).ok()) << n;
    sent.push_back(std::move(text));
  }
  // Echoes carry no key, so none replaces another and they must come back in the order sent.
  for (const auto& text : sent) {
    auto m = (*c)->Read();
    ASSERT_TRUE(m.ok()) << text.size() << ": " << m.error().message();
    EXPECT_TRUE(*m == "echo " + text) << text.size() << " bytes: got " << m->size();
  }
}

TEST_P(WebSocketOver, AQueueThatOverflowsClosesTheConnection) {
  fixture f(GetParam());
  auto c = WsClient::Dial(f.srv->Addr(), "/ws", {}, f.dial);
  ASSERT_TRUE(c.ok()) << c.error().message();
  ASSERT_TRUE((*c)->Send("flood").ok());
  std::string last;
  // How many items arrive before the close varies, so the loop reads until the first error. 200 is
  // above the 100 items sent; if no error came, last would stay empty and fail below.
  for (int i = 0; i < 200; ++i) {
    auto r = (*c)->Read();
    if (!r.ok()) {
      last = r.error().message();
      break;
    }
  }
  EXPECT_EQ(last, "closed (1001): the peer is not reading");
  EXPECT_EQ(f.session->WaitClosed(), "the peer is not reading");
}

TEST_P(WebSocketOver, ShutdownClosesOpenWebSockets) {
  fixture f(GetParam());
  auto c = WsClient::Dial(f.srv->Addr(), "/ws", {}, f.dial);
  ASSERT_TRUE(c.ok()) << c.error().message();
  ASSERT_TRUE((*c)->Send("x").ok());
  // Reading the echo proves that the session is open before the shutdown starts.
  ASSERT_TRUE((*c)->Read().ok());
  EXPECT_EQ(f.srv->OpenConnections(), 1u);
  // The read has its own thread so that the close can be taken in while this one is inside
  // Shutdown.
  std::thread reader([&] {
    auto r = (*c)->Read();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "closed (1001): the PC is shutting down");
  });
  f.srv->Shutdown(2s);
  reader.join();
  EXPECT_EQ(f.session->WaitClosed(), "the PC is shutting down");
  // No polling here: once Shutdown has returned, the connection must already be gone.
  EXPECT_EQ(f.srv->OpenConnections(), 0u);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTLS, WebSocketOver, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "TLS" : "Plain"; });

// The handler accepts /ws as a WebSocket whatever the request was, so a plain GET must end in a
// 400. The second fetch shows that the server still answers afterwards.
TEST(WebSocket, AnUpgradeAnswerToAPlainRequestIsRefused) {
  fixture f(false);
  auto r = testing::Fetch(f.srv->Addr(), "GET", "/ws");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(testing::Fetch(f.srv->Addr(), "GET", "/other")->status, 200);
}

}  // namespace
}  // namespace veltrano::httpx
