#include "internal/server/live.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "internal/httpx/testing_websocket.h"
#include "internal/server/testing_deck.h"

namespace veltrano::server {
namespace {

using namespace std::chrono_literals;
using decktest::DeckEnv;
using decktest::JSON;
using httpx::testing::WsClient;

// Records what reaches the pointer, optionally taking its time over each
// move as a slow backend would.
class recordingPointer : public Pointer {
 public:
  Status Move(int dx, int dy) override {
    if (slow.count() > 0) std::this_thread::sleep_for(slow);
    std::lock_guard lk(mu);
    ++moves;
    sumX += dx;
    sumY += dy;
    return OK();
  }
  Status Button(PointerButton b, bool down) override {
    static const char* names[] = {"left", "right", "middle"};
    record(fmt::format("{} {}", names[static_cast<int>(b)], down ? "down" : "up"));
    return OK();
  }
  Status Scroll(int dx, int dy) override {
    record(fmt::format("scroll {} {}", dx, dy));
    return OK();
  }
  void record(std::string e) {
    std::lock_guard lk(mu);
    events.push_back(std::move(e));
  }
  std::vector<std::string> Events() {
    std::lock_guard lk(mu);
    return events;
  }
  // Waits for the events to be exactly `want`.
  bool WaitEvents(const std::vector<std::string>& want, std::chrono::milliseconds t = 3s) {
    for (auto end = std::chrono::steady_clock::now() + t; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(5ms))
      if (Events() == want) return true;
    return false;
  }

  std::chrono::milliseconds slow{0};
  std::mutex mu;
  std::vector<std::string> events;
  int moves = 0, sumX = 0, sumY = 0;
};

// When the program stops, nothing a phone holds stays pressed.
TEST(LiveHub, StoppingReleasesEveryHeldButton) {
  auto p = std::make_shared<recordingPointer>();
  {
    liveHub hub(liveHub::Options{.pointer = p});
    hub.Button(1, PointerButton::left, true);
    hub.Button(2, PointerButton::middle, true);
    ASSERT_TRUE(hub.WaitApplied(2s));
  }
  EXPECT_EQ(p->Events(),
            (std::vector<std::string>{"left down", "middle down", "left up", "middle up"}));
}

class Live : public ::testing::Test {
 protected:
  Live() : env(nullptr, pointer) { env.Listen(); }

  httpx::Headers Origin() {
    httpx::Headers h;
    h.Set("Origin", "https://" + env.phoneSrv->Addr());
    return h;
  }
  // A live connection that presented `token` in its first message and was
  // told it may go on.
  std::unique_ptr<WsClient> Connect(const std::string& token) {
    auto c = Dial(Origin());
    if (!c.ok()) {
      ADD_FAILURE() << c.error().message();
      return nullptr;
    }
    EXPECT_TRUE((*c)->Send(R"({"t":"auth","token":")" + token + R"("})").ok());
    auto r = (*c)->Read();
    EXPECT_TRUE(r.ok() && *r == R"({"t":"ready"})") << (r.ok() ? *r : r.error().message());
    // What the phone shows of the PC follows at once: here the deck and
    // whether the PC takes input.
    r = (*c)->Read();
    EXPECT_TRUE(r.ok() && r->starts_with(R"({"t":"deck",)")) << (r.ok() ? *r : r.error().message());
    r = (*c)->Read();
    EXPECT_TRUE(r.ok() && r->starts_with(R"({"t":"input")")) << (r.ok() ? *r : r.error().message());
    return std::move(*c);
  }
  Result<std::unique_ptr<WsClient>> Dial(httpx::Headers h) {
    httpx::testing::DialOptions o;
    o.tls = true;
    return WsClient::Dial(env.phoneSrv->Addr(), "/api/live", std::move(h), o);
  }
  // What the connection reads once the PC has closed it.
  static std::string ClosedWith(WsClient& c) {
    for (int i = 0; i < 10; ++i) {
      auto r = c.Read();
      if (!r.ok()) return r.error().message();
    }
    return "(still open)";
  }

  std::shared_ptr<recordingPointer> pointer = std::make_shared<recordingPointer>();
  DeckEnv env;
};

const std::string kNotPairedText(kNotPaired);

TEST_F(Live, RefusesWithoutAValidToken) {
  const std::string token = env.AddDevice();
  const std::string removed = env.AddDevice("Old");
  ASSERT_TRUE(env.store
                  ->Update([&](config::Config& cfg) {
                    std::erase_if(cfg.Devices, [](const auto& d) { return d.Name == "Old"; });
                    return OK();
                  })
                  .ok());
  struct Case {
    std::string name;
    std::function<void(config::Settings&)> settings;
    std::string header;       // Authorization, or none
    std::string first;        // the first message, when the upgrade succeeds
    std::string want;         // the refused upgrade, or what the client reads
  };
  const Case cases[] = {
      {"no token at all", {}, "", R"({"t":"move","dx":1,"dy":1})",
       "closed (1008): the first message must carry the device token"},
      {"a stranger's token", {}, "", R"({"t":"auth","token":"nope"})",
       "closed (1008): " + kNotPairedText},
      {"a removed device's token", {}, "", R"({"t":"auth","token":")" + removed + R"("})",
       "closed (1008): " + kNotPairedText},
      {"a removed device's token in the header", {}, "Bearer " + removed, "",
       R"(status 401: {"error":")" + kNotPairedText + R"(","ok":false})" "\n"},
      {"a removed device's token while paused", [](auto& s) { s.Paused = true; }, "",
       R"({"t":"auth","token":")" + removed + R"("})", "closed (1008): " + kNotPairedText},
  };
  for (const auto& c : cases) {
    env.SetSettings([&](config::Settings& s) {
      s.Paused = false;
      s.AllowPhoneInput = true;
      if (c.settings) c.settings(s);
    });
    auto h = Origin();
    if (!c.header.empty()) h.Set("Authorization", c.header);
    auto ws = Dial(h);
    if (!ws.ok()) {
      EXPECT_EQ(ws.error().message(), c.want) << c.name;
      continue;
    }
    ASSERT_TRUE((*ws)->Send(c.first).ok()) << c.name;
    EXPECT_EQ(ClosedWith(**ws), c.want) << c.name;
  }
  // Another site's page may not open one.
  auto h = Origin();
  h.Set("Origin", "https://evil.example");
  auto ws = Dial(h);
  ASSERT_FALSE(ws.ok());
  EXPECT_EQ(ws.error().message(),
            R"(status 403: {"error":"cross-site request blocked","ok":false})" "\n");
  EXPECT_TRUE(pointer->Events().empty());
  EXPECT_EQ(pointer->moves, 0);
}

TEST_F(Live, ClosesAtOnceWhenTheDeviceGoes) {
  const std::string token = env.AddDevice();
  auto c = Connect(token);
  ASSERT_TRUE(c);
  const std::string id = env.store->Get().Devices.front().ID;
  auto reply = env.Admin("DELETE", "/api/admin/devices/" + id);
  EXPECT_EQ(reply.Status(), 200);
  EXPECT_EQ(ClosedWith(*c), "closed (1008): " + kNotPairedText);
}

// Paused, or with phone input off, a phone stays connected to hear of it,
// and of what changes, but its pointer and keys do nothing.
TEST_F(Live, WhilePausedOrSwitchedOffInputIsRefusedAndTheConnectionStays) {
  struct Case {
    std::string name;
    std::function<void(config::Settings&)> settings;
    bool headerToken;
    std::string refusal;
  };
  const Case cases[] = {
      {"paused (as the tray does it, in the store alone)", [](auto& s) { s.Paused = true; },
       false, "Veltrano is paused on the PC"},
      {"paused, token in the header", [](auto& s) { s.Paused = true; }, true,
       "Veltrano is paused on the PC"},
      {"switched off", [](auto& s) { s.AllowPhoneInput = false; }, false,
       "the touchpad and keyboard are turned off in Veltrano settings on your PC"},
  };
  for (const auto& c : cases) {
    env.SetSettings([](config::Settings& s) {
      s.Paused = false;
      s.AllowPhoneInput = true;
    });
    const std::string token = env.AddDevice(c.name);
    std::unique_ptr<WsClient> ws;
    // The next message of this kind, skipping others.
    const auto next = [&](std::string_view kind) {
      for (int i = 0; i < 10; ++i) {
        auto r = ws->Read();
        if (!r.ok()) break;
        if (JSON(*r).value("t", "") == kind) return JSON(*r);
      }
      ADD_FAILURE() << c.name << ": no " << kind;
      return wire::Json();
    };
    if (c.headerToken) {
      // Paused before it came: it still comes up.
      env.SetSettings(c.settings);
      auto h = Origin();
      h.Set("Authorization", "Bearer " + token);
      auto d = Dial(h);
      ASSERT_TRUE(d.ok()) << c.name << ": " << d.error().message();
      ws = std::move(*d);
      EXPECT_EQ(*ws->Read(), R"({"t":"ready"})");
    } else {
      ws = Connect(token);
      ASSERT_TRUE(ws);
      env.SetSettings(c.settings);
    }
    // The phone is told, and its input is refused with the reason.
    if (c.name.starts_with("paused")) {
      EXPECT_EQ(next("deck").value("paused", false), true);
    }
    EXPECT_EQ(next("input").value("refused", ""), c.refusal);
    ASSERT_TRUE(ws->Send(R"({"t":"move","dx":5,"dy":5})").ok());
    ASSERT_TRUE(ws->Send(R"({"t":"text","s":"x"})").ok());
    EXPECT_EQ(next("refused").value("error", ""), c.refusal) << c.name;
    ASSERT_TRUE(ws->Send(R"({"t":"ping"})").ok());
    // A second refusal may still be queued ahead of the answer.
    for (auto got = ws->Read(); got.ok() && *got != R"({"t":"pong"})"; got = ws->Read())
      EXPECT_EQ(JSON(*got).value("t", ""), "refused") << *got;
  }
  ASSERT_TRUE(env.app.Live()->WaitApplied(2s));
  EXPECT_EQ(pointer->moves, 0);
  EXPECT_TRUE(env.fake->CallStrings().empty());
}

TEST_F(Live, ANewConnectionPastTheDevicesCapClosesItsOldest) {
  const std::string token = env.AddDevice();
  auto first = Connect(token);
  auto second = Connect(token);
  ASSERT_TRUE(first && second);
  auto third = Connect(token);
  ASSERT_TRUE(third);
  EXPECT_EQ(ClosedWith(*first), "closed (1001): replaced by a newer connection of this phone");
  for (auto* c : {second.get(), third.get()}) {
    ASSERT_TRUE(c->Send(R"({"t":"ping"})").ok());
    auto r = c->Read();
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, R"({"t":"pong"})");
  }
}

TEST_F(Live, BadMessagesCloseTheConnectionAndDoNothing) {
  const std::string token = env.AddDevice();
  struct Case {
    std::string send;
    std::string want;
  };
  const Case cases[] = {
      {"move 1 1", "closed (1008): malformed message"},
      {R"([1,2])", "closed (1008): malformed message"},
      {R"({"dx":1})", "closed (1008): malformed message"},
      {R"({"t":"warp","x":5})", "closed (1008): unknown message type \"warp\""},
      {R"({"t":"move","dx":"far"})", "closed (1008): move: \"dx\" is not a number"},
      {R"({"t":"button","b":"thumb","down":true})",
       "closed (1008): button: unknown button \"thumb\""},
      {R"({"t":"key","k":"NoSuchKey"})", "closed (1008): key \"NoSuchKey\": "},
      {R"({"t":"text","s":")" + std::string(5000, 'a') + R"("})", "closed (1009): "},
  };
  for (const auto& c : cases) {
    auto ws = Connect(token);
    ASSERT_TRUE(ws);
    ASSERT_TRUE(ws->Send(c.send).ok());
    const std::string got = ClosedWith(*ws);
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.send.substr(0, 60);
  }
  ASSERT_TRUE(env.app.Live()->WaitApplied(2s));
  EXPECT_TRUE(pointer->Events().empty());
  EXPECT_EQ(pointer->moves, 0);
  EXPECT_TRUE(env.fake->CallStrings().empty());
  // The reason is in the log.
  const auto log = env.Log();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
    return l.find("closed: unknown message type \"warp\"") != std::string::npos;
  }));
}

TEST_F(Live, DrivesPointerAndKeyboardInOrder) {
  const std::string token = env.AddDevice();
  auto c = Connect(token);
  ASSERT_TRUE(c);
  for (const char* m : {R"({"t":"move","dx":5,"dy":-3})", R"({"t":"click","b":"left"})",
                        R"({"t":"button","b":"right","down":true})",
                        R"({"t":"button","b":"right","down":false})",
                        R"({"t":"scroll","dx":0,"dy":60.5})", R"({"t":"scroll","dx":0,"dy":59.5})",
                        R"({"t":"move","dx":99999,"dy":0})", R"({"t":"text","s":"hé"})",
                        R"({"t":"key","k":"Escape","mods":["ctrl"]})"})
    ASSERT_TRUE(c->Send(m).ok());
  ASSERT_TRUE(c->Send(R"({"t":"ping"})").ok());
  auto pong = c->Read();
  ASSERT_TRUE(pong.ok());
  EXPECT_EQ(*pong, R"({"t":"pong"})");
  ASSERT_TRUE(env.app.Live()->WaitApplied(3s));
  // Scrolls that arrive while nothing else waits may be summed: both forms
  // add up to the same 120.
  auto ev = pointer->Events();
  int scrolled = 0;
  std::erase_if(ev, [&](const std::string& e) {
    int dx, dy;
    if (std::sscanf(e.c_str(), "scroll %d %d", &dx, &dy) != 2) return false;
    scrolled += dy;
    return true;
  });
  EXPECT_EQ(ev, (std::vector<std::string>{"left down", "left up", "right down", "right up"}));
  EXPECT_EQ(scrolled, 120);
  EXPECT_EQ(pointer->sumX, 5 + liveHub::kMaxMove);  // the wild move clamped
  EXPECT_EQ(pointer->sumY, -3);
  EXPECT_EQ(env.fake->CallStrings(),
            (std::vector<std::string>{"TypeText(hé)", "SendCombo(17+27)"}));
}

TEST_F(Live, AFloodOfMovesArrivesSummedNotQueued) {
  pointer->slow = 20ms;  // a backend slower than the phone
  const std::string token = env.AddDevice();
  auto c = Connect(token);
  ASSERT_TRUE(c);
  constexpr int kMoves = 400;
  for (int i = 0; i < kMoves; ++i) ASSERT_TRUE(c->Send(R"({"t":"move","dx":1,"dy":-2})").ok());
  ASSERT_TRUE(c->Send(R"({"t":"ping"})").ok());
  ASSERT_TRUE(c->Read().ok());
  ASSERT_TRUE(env.app.Live()->WaitApplied(5s));
  std::lock_guard lk(pointer->mu);
  EXPECT_EQ(pointer->sumX, kMoves);
  EXPECT_EQ(pointer->sumY, -2 * kMoves);
  // 400 moves at 20 ms each would take 8 s; summed they take a few.
  EXPECT_LT(pointer->moves, 40);
}

TEST_F(Live, HeldButtonsAreReleasedWhenAPhoneLeavesOrFallsSilent) {
  const std::string a = env.AddDevice("A");
  const std::string b = env.AddDevice("B");
  auto pa = Connect(a);
  auto pb = Connect(b);
  ASSERT_TRUE(pa && pb);
  // Both hold the left button: it goes down once, and up only when both
  // have let go. B's right button is its own.
  ASSERT_TRUE(pa->Send(R"({"t":"button","b":"left","down":true})").ok());
  ASSERT_TRUE(pb->Send(R"({"t":"button","b":"left","down":true})").ok());
  ASSERT_TRUE(pb->Send(R"({"t":"button","b":"right","down":true})").ok());
  ASSERT_TRUE(pointer->WaitEvents({"left down", "right down"}));
  pa.reset();  // A's link drops
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(pointer->Events(), (std::vector<std::string>{"left down", "right down"}));
  // B stays connected but says nothing mid-drag: after a second its
  // buttons go up.
  EXPECT_TRUE(pointer->WaitEvents({"left down", "right down", "left up", "right up"}, 3s));
  EXPECT_TRUE(env.Logged("live: released the buttons of a silent phone"));
  // And B hears of it, so that it stops showing the drag.
  auto told = pb->Read();
  EXPECT_TRUE(told.ok() && *told == R"({"t":"released"})") << (told.ok() ? *told : told.error().message());

  // A phone whose connection drops mid-drag is released at once.
  auto pc = Connect(a);
  ASSERT_TRUE(pc);
  ASSERT_TRUE(pc->Send(R"({"t":"button","b":"middle","down":true})").ok());
  ASSERT_TRUE(pointer->WaitEvents({"left down", "right down", "left up", "right up",
                                   "middle down"}));
  pc.reset();
  EXPECT_TRUE(pointer->WaitEvents(
      {"left down", "right down", "left up", "right up", "middle down", "middle up"}, 800ms));
}

}  // namespace
}  // namespace veltrano::server
