#include <gtest/gtest.h>

#include "internal/httpx/testing_websocket.h"
#include "internal/platform/input/testing_xserver.h"
#include "internal/platform/input/xpointer_linux.h"
#include "internal/server/live.h"
#include "internal/server/testing_deck.h"
// Last: Xlib's macros (None, True) would clash with names above.
#include "internal/platform/input/testing_xrecorder.h"

namespace veltrano::server {
namespace {

using namespace std::chrono_literals;

// The X11 backend as the live connection sees it, as the program assembles it.
class xLivePointer : public Pointer {
 public:
  explicit xLivePointer(const std::string& display) : p_(display) {}
  Status Move(int dx, int dy) override { return p_.Move(dx, dy); }
  Status Button(PointerButton b, bool down) override {
    return p_.Button(static_cast<platform::MouseButton>(b), down);
  }
  Status Scroll(int dx, int dy) override { return p_.Scroll(dx, dy); }

 private:
  platform::XPointer p_;
};

// A phone's messages over the real listener reach an X client as pointer
// motion, buttons and wheel clicks.
TEST(LiveX11, MessagesReachAnXClientAsPointerEvents) {
  platform::xServer x;
  if (!x.start()) GTEST_SKIP() << "Xvfb is not installed";
  platform::xRecorder rec;
  ASSERT_TRUE(rec.start(x.name()));
  decktest::DeckEnv env(nullptr, std::make_shared<xLivePointer>(x.name()));
  env.Listen();
  const std::string token = env.AddDevice();
  httpx::testing::DialOptions o;
  o.tls = true;
  httpx::Headers h;
  h.Set("Authorization", "Bearer " + token);
  auto c = httpx::testing::WsClient::Dial(env.phoneSrv->Addr(), "/api/live", h, o);
  ASSERT_TRUE(c.ok()) << c.error().message();
  ASSERT_EQ(*(*c)->Read(), R"({"t":"ready"})");

  struct Step {
    std::vector<std::string> send;
    std::vector<std::string> seen;
  };
  const Step steps[] = {
      {{R"({"t":"move","dx":6,"dy":3})", R"({"t":"move","dx":4,"dy":-8})"}, {"motion 110 95"}},
      {{R"({"t":"click","b":"left"})"}, {"press 1", "release 1"}},
      {{R"({"t":"button","b":"left","down":true})", R"({"t":"move","dx":-10,"dy":0})",
        R"({"t":"button","b":"left","down":false})"},
       {"press 1", "motion 100 95", "release 1"}},
      {{R"({"t":"click","b":"right"})", R"({"t":"click","b":"middle"})"},
       {"press 3", "release 3", "press 2", "release 2"}},
      // Smooth scrolling in parts of a notch: wheel clicks as the parts add up.
      {{R"({"t":"scroll","dy":50})", R"({"t":"scroll","dy":50})", R"({"t":"scroll","dy":20})",
        R"({"t":"scroll","dx":-120})"},
       {"press 4", "release 4", "press 6", "release 6"}},
  };
  for (const auto& s : steps) {
    for (const auto& m : s.send) ASSERT_TRUE((*c)->Send(m).ok());
    ASSERT_TRUE(env.app.Live()->WaitApplied(2s));
    EXPECT_EQ(rec.drain(150ms), s.seen) << s.send.front();
  }
}

}  // namespace
}  // namespace veltrano::server
