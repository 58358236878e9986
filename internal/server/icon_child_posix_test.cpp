// The icon endpoint with the program's own drawing in a child process and a
// hostile picture: while it draws, every other request is answered; at its
// limit it becomes a miss.
#include <gtest/gtest.h>

#include <thread>

#include "internal/platform/icons/iconchild.h"
#include "internal/server/testing_deck.h"

namespace veltrano::server {
namespace {

// Draws as the program does, with short limits.
class ChildExtras : public Extras {
 public:
  Result<std::string> ExtractIconPNG(const std::string& path, int size) override {
    ++calls;
    return platform::DrawIconInChild(VELTRANO_BIN, path, size,
                                     {.wall = std::chrono::seconds(3), .cpuSeconds = 2});
  }
  Status OpenBrowser(const std::string&) override { return OK(); }
  std::atomic<int> calls{0};
};

TEST(IconChild, HostilePictureHoldsNoRequestAndEndsAsAMiss) {
  decktest::DeckEnv env;
  const std::string token = env.AddDevice();
  auto extras = std::make_shared<ChildExtras>();
  env.app.Extras = extras;
  importer::Item it;
  it.Name = "Blur";
  it.ID = importer::MakeID("startmenu", it.Name);
  it.Kind = "app";
  it.Source = "startmenu";
  it.Action = decktest::Act("launch", "blur");
  it.IconPath = VELTRANO_SLOW_ICON;
  ASSERT_TRUE(env.lib.Replace("startmenu", {it}).ok());
  const std::string icon = "/api/icon/" + it.ID;

  ASSERT_EQ(env.Phone("GET", icon, token).Status(), 503);
  // Sixteen more asks and the phone's other requests, all answered while
  // the one drawing goes on.
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(env.Phone("GET", icon, token).Status(), 503) << i;
    EXPECT_EQ(env.Phone("GET", "/api/state", token).Status(), 200) << i;
  }
  int status = 503;
  for (int i = 0; i < 2000 && status == 503; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    status = env.Phone("GET", icon, token).Status();
  }
  EXPECT_EQ(status, 404);
  EXPECT_EQ(extras->calls.load(), 1);
  EXPECT_TRUE(env.Logged("icon " + it.ID + ": " + std::string(platform::kIconTooSlow)))
      << ::testing::PrintToString(env.Log());
}

}  // namespace
}  // namespace veltrano::server
