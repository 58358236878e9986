#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "internal/platform/icons/icon.h"
#include "internal/platform/media/wincover.h"
#include "internal/platform/media/wsession.h"

namespace veltrano::platform {
namespace {

using namespace std::chrono_literals;

auto fitTo(int px) {
  return [px](int w, int h) { return sessionCoverFit(w, h, px); };
}

TEST(WindowsMedia, StartsCleanlyWhereverTheMediaSessionIsMissing) {
  // Wine has no media session; Windows 10 from version 1809 has one. Either
  // way the players start, and without a session they say why.
  auto players = NewMediaPlayers();
  auto* win = dynamic_cast<WinMediaPlayers*>(players.get());
  ASSERT_NE(win, nullptr);
  for (int i = 0; i < 2000 && win->Absent().empty(); ++i) {
    if (!players->Now().players.empty()) break;
    std::this_thread::sleep_for(5ms);
  }
  const std::string absent = win->Absent();
  if (!absent.empty()) {
    EXPECT_EQ(absent.rfind("no media session on this system", 0), 0u) << absent;
    EXPECT_TRUE(players->Now().players.empty());
    auto st = players->Control("", MediaCommand::playPause);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), absent);
    EXPECT_FALSE(players->Cover("", 96).ok());
  }
  players->OnChange([] {});
  players.reset();  // and it stops cleanly
}

TEST(WindowsMedia, MixerWorksOrSaysWhyNot) {
  // With VELTRANO_TEST_OUTPUT set (scripts/null-sink-run gives wine a sound
  // server with one output) the output must be found.
  const bool wantOutput = std::getenv("VELTRANO_TEST_OUTPUT") != nullptr;
  auto mixer = NewMixer();
  auto v = mixer->Get();
  if (!v.ok()) {
    // No output: a PC without sound, or wine without a sound server.
    ASSERT_FALSE(wantOutput) << v.error().message();
    EXPECT_EQ(v.error().message(), "no sound output device");
    EXPECT_FALSE(mixer->Step(5).ok());
    return;
  }
  EXPECT_GE(v->percent, 0);
  EXPECT_LE(v->percent, 100);
  // Back to where it was, through this object: the state reads back. Wine
  // reads the volume but does not implement setting it, and says so.
  auto set = mixer->Set(v->percent);
  if (!set.ok()) {
    EXPECT_EQ(set.error().message(), "the sound system does not offer SetMasterVolumeLevelScalar");
    return;
  }
  auto mute = mixer->SetMuted(v->muted);
  ASSERT_TRUE(mute.ok()) << mute.error().message();
  auto again = mixer->Get();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->percent, v->percent);
  EXPECT_EQ(again->muted, v->muted);
}

TEST(WindowsMedia, CoversAreDecodedAndScaledByWIC) {
  // A 300x200 picture, red on the left half and blue on the right.
  rgbaImage src{300, 200, {}};
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) {
      const bool left = x < 150;
      src.pixels.insert(src.pixels.end(),
                        {std::uint8_t(left ? 255 : 0), 0, std::uint8_t(left ? 0 : 255), 255});
    }
  auto png = encodePNG(src);
  ASSERT_TRUE(png.ok());
  auto scaled = scaleCoverPicture(*png, fitTo(96));
  ASSERT_TRUE(scaled.ok()) << scaled.error().message();
  auto back = decodePNG(*scaled);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->width, 96);
  EXPECT_EQ(back->height, 64);
  const auto at = [&](int x, int y) { return &back->pixels[(y * 96 + x) * 4]; };
  EXPECT_GT(at(5, 30)[0], 200);  // red stays red (channels not swapped)
  EXPECT_LT(at(5, 30)[2], 50);
  EXPECT_GT(at(90, 30)[2], 200);
  EXPECT_EQ(at(90, 30)[3], 255);

  // Smaller than asked: kept as it is.
  auto same = scaleCoverPicture(*png, fitTo(1000));
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(decodePNG(*same)->width, 300);
}

TEST(WindowsMedia, BadCoverPicturesAreRefusedWithoutHarm) {
  auto png = encodePNG({40, 40, std::vector<std::uint8_t>(40 * 40 * 4, 128)});
  ASSERT_TRUE(png.ok());

  // A bitmap whose header claims 30000 x 30000 pixels, with none behind it.
  std::string huge(54, '\0');
  auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&huge[at], &v, 4); };
  huge[0] = 'B';
  huge[1] = 'M';
  put32(2, 54);
  put32(10, 54);
  put32(14, 40);
  put32(18, 30000);
  put32(22, 30000);
  huge[26] = 1;   // planes
  huge[28] = 24;  // bits per pixel

  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"nothing", ""},
      {"not a picture", "this is not a picture at all"},
      {"cut short", png->substr(0, png->size() / 2)},
      {"huge", huge},
  };
  for (const auto& c : cases) {
    auto got = scaleCoverPicture(c.bytes, fitTo(96));
    EXPECT_FALSE(got.ok()) << c.what;
  }
  EXPECT_FALSE(scaleCoverPicture(*png, fitTo(0)).ok());
}

}  // namespace
}  // namespace veltrano::platform
