/*
 * Checks pairing windows, rate limits, device tokens and QR codes through their public functions.
 * Tests that depend on time put a FakeClock behind the Now hook and move it by hand, so expiry and
 * refill are tested at exact moments without waiting. The QR test goes outside the process: it
 * runs zbarimg through the shell and is skipped after the header checks when that program is
 * missing.
 */
#include "internal/auth/auth.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

namespace veltrano::auth {
namespace {

using namespace std::chrono_literals;

// The function returned by fn reads t through this, so a change to t shows at once, and the clock
// must outlive the object using it and not be moved.
struct FakeClock {
  Time t = Time(std::chrono::seconds(1'700'000'000));
  std::function<Time()> fn() {
    return [this] { return t; };
  }
};

TEST(Pairer, WindowFormsAndLifetime) {
  FakeClock clk;
  Pairer p;
  p.Now = clk.fn();
  EXPECT_FALSE(p.Current());
  Session s = p.Start();
  EXPECT_TRUE(std::regex_match(s.Token, std::regex("[A-Za-z0-9_-]{24}"))) << s.Token;
  EXPECT_TRUE(std::regex_match(s.PIN, std::regex("[0-9]{6}"))) << s.PIN;
  EXPECT_EQ(s.Expires, clk.t + 10min);
  // Exactly ten minutes on, the window is still open; one second more closes it.
  clk.t += 10min;
  EXPECT_TRUE(p.Current());
  clk.t += 1s;
  EXPECT_FALSE(p.Current());
  EXPECT_TRUE(p.Check(s.Token, s.PIN).error().Is(ErrPairingExpired()));

  // Opening b discards a, so a's own token and PIN no longer pair although its time is not up.
  Session a = p.Start();
  Session b = p.Start();
  EXPECT_NE(a.Token, b.Token);
  EXPECT_TRUE(p.Check(a.Token, a.PIN).error().Is(ErrPairingExpired()));  // replaced
  p.Cancel();
  EXPECT_FALSE(p.Current());
  EXPECT_TRUE(p.Check(b.Token, b.PIN).error().Is(ErrPairingExpired()));
}

TEST(Pairer, CheckConsumesAndCountsWrongPINs) {
  Pairer p;
  Session s = p.Start();
  // Picks a PIN that is sure to differ from the random one.
  std::string wrong = s.PIN == "000000" ? "111111" : "000000";
  // A wrong or empty token costs no attempt.
  for (std::string tok : {std::string(), std::string("x"), s.Token + "x"})
    EXPECT_TRUE(p.Check(tok, s.PIN).error().Is(ErrPairingExpired())) << tok;
  // Starting at 4 also proves that the three bad tokens above used up no try.
  const char* want[] = {"wrong PIN (4 tries left)", "wrong PIN (3 tries left)",
                        "wrong PIN (2 tries left)", "wrong PIN (1 tries left)"};
  for (const char* w : want) {
    auto st = p.Check(s.Token, wrong);
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(st.error().Is(ErrWrongPIN()));
    EXPECT_EQ(st.error().message(), w);
  }
  auto fifth = p.Check(s.Token, wrong);
  EXPECT_TRUE(fifth.error().Is(ErrTooManyPINs()));
  EXPECT_EQ(fifth.error().message(),
            "too many wrong PINs \u2014 start pairing again on your PC");
  // The right PIN comes too late: the fifth wrong one removed the window, so the refusal is now
  // the general one.
  EXPECT_TRUE(p.Check(s.Token, s.PIN).error().Is(ErrPairingExpired()));

  Session t = p.Start();
  EXPECT_TRUE(p.Check(t.Token, "  " + t.PIN + "\t").ok());  // spaces around the PIN
  auto again = p.Check(t.Token, t.PIN);                     // one phone per window
  EXPECT_EQ(again.error().message(),
            "pairing code expired or already used \u2014 open Veltrano on your PC and scan a "
            "fresh QR code");
}

TEST(Limiter, BurstThenRate) {
  FakeClock clk;
  Limiter l(15, 60);
  l.Now = clk.fn();
  // The clock stands still here, so no token flows back and exactly the 60 of the burst are there
  // to take.
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(l.Allow("a")) << i;
  EXPECT_FALSE(l.Allow("a"));
  EXPECT_TRUE(l.Allow("b"));  // budgets are per key
  clk.t += 1s;
  int passed = 0;
  while (l.Allow("a")) ++passed;
  // One second at 15 a second; the refused call before it did not lower the budget.
  EXPECT_EQ(passed, 15);

  Limiter pair(0.2, 5);
  pair.Now = clk.fn();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pair.Allow("p"));
  EXPECT_FALSE(pair.Allow("p"));
  // 4 seconds at 0.2 make 0.8 of a token, too little; the next second completes it.
  clk.t += 4s;
  EXPECT_FALSE(pair.Allow("p"));
  clk.t += 1s;
  EXPECT_TRUE(pair.Allow("p"));
  // An idle key is swept and starts full again.
  clk.t += 11min;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pair.Allow("p")) << i;
}

// Requests of many phones arrive on many threads at once: each key's budget
// is spent exactly once, whoever takes from it.
TEST(Limiter, ThreadsShareEachBudget) {
  FakeClock clk;
  Limiter l(15, 60);
  l.Now = clk.fn();
  const std::vector<std::string> keys{"192.168.1.20", "192.168.1.21", "192.168.1.22"};
  // One slot per thread and key, at t * 3 + k. No two threads write the same slot, so the counts
  // need no lock.
  std::vector<int> passed(8 * keys.size());
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Eight threads ask 20 times each, 160 calls per key against a budget of 60, and the fixed
      // clock refills nothing. A lost update in the limiter would let more than 60 through.
      for (std::size_t k = 0; k < keys.size(); ++k)
        for (int i = 0; i < 20; ++i) passed[t * keys.size() + k] += l.Allow(keys[k]);
    });
  }
  // The counts may be read only after all threads have ended.
  for (auto& t : threads) t.join();
  for (std::size_t k = 0; k < keys.size(); ++k) {
    int total = 0;
    for (std::size_t t = 0; t < 8; ++t) total += passed[t * keys.size() + k];
    EXPECT_EQ(total, 60) << keys[k];
  }
}

TEST(Devices, NewDeviceNames) {
  struct Case {
    std::string in, want;
  };
  std::string fifty(50, 'n');
  // 41 code points in 164 bytes. The limit counts code points, so 40 emoji (160 bytes) must
  // remain; a limit in bytes would leave ten.
  std::string emoji41;
  for (int i = 0; i < 41; ++i) emoji41 += "\xF0\x9F\x93\xB1";  // U+1F4F1
  std::vector<Case> cases = {
      {"  Pixel 8 ", "Pixel 8"},
      {"", "Phone"},
      {" \t ", "Phone"},
      {fifty, std::string(40, 'n')},
      {emoji41, emoji41.substr(0, 40 * 4)},
  };
  Time now = Now();
  for (const auto& c : cases) {
    auto [d, token] = NewDevice(c.in, "192.168.1.30", now);
    EXPECT_EQ(d.Name, c.want);
    // 32 random bytes in base64 without the single '='.
    EXPECT_EQ(token.size(), 43u);
    EXPECT_TRUE(std::regex_match(token, std::regex("[A-Za-z0-9_-]{43}")));
    EXPECT_EQ(d.TokenHash, config::HashToken(token));
    EXPECT_EQ(d.ID.size(), 12u);
    EXPECT_EQ(d.LastIP, "192.168.1.30");
    EXPECT_EQ(d.Created, now);
    EXPECT_EQ(d.LastSeen, now);
  }
}

TEST(Devices, FindDevice) {
  auto [a, ta] = NewDevice("a", "", Now());
  auto [b, tb] = NewDevice("b", "", Now());
  // A second record with the same token hash, to pin down which of two matches is returned.
  config::Device b2 = b;
  b2.ID = "dup";
  std::vector<config::Device> devs = {a, b, b2};
  EXPECT_EQ(FindDevice(devs, ta), 0);
  EXPECT_EQ(FindDevice(devs, tb), 2);  // the last match wins
  EXPECT_EQ(FindDevice(devs, "nope"), -1);
  EXPECT_EQ(FindDevice(devs, ""), -1);
  // A record whose hash was never filled in must not be opened by an empty token.
  config::Device empty;
  EXPECT_EQ(FindDevice({empty}, ""), -1);
}

TEST(Devices, BearerToken) {
  struct Case {
    std::string header;
    bool ok;
    std::string token;
  };
  // "Bearer " has the scheme but nothing after it. "BearerT1" is long enough and fails at its
  // seventh character, where the blank belongs.
  std::vector<Case> cases = {
      {"Bearer T", true, "T"},  {"bearer T", true, "T"},   {"BEARER   T ", true, "T"},
      {"Bearer", false, ""},    {"Bearer ", false, ""},    {"Token T", false, ""},
      {"", false, ""},          {"BearerT1", false, ""},
  };
  for (const auto& c : cases) {
    auto r = BearerToken(c.header);
    ASSERT_EQ(r.ok(), c.ok) << c.header;
    if (r.ok()) {
      EXPECT_EQ(*r, c.token) << c.header;
    } else {
      EXPECT_EQ(r.error().message(), "missing token");
    }
  }
}

TEST(QRCode, DecodesToTheText) {
  const std::string url = "http://192.168.1.20:8764/p/AbCdEfGhIjKlMnOpQrStUvWx";
  auto png = QRCodePNG(url);
  ASSERT_TRUE(png.ok()) << png.error().message();
  ASSERT_GT(png->size(), 8u);
  // The PNG signature has these letters in its second to fourth bytes.
  EXPECT_EQ(png->substr(1, 3), "PNG");
  // Width and height from the IHDR chunk.
  auto be32 = [&](std::size_t at) {
    // Through unsigned char first, or a byte of 0x80 and above would be sign-extended where char
    // is signed and spoil the sum.
    auto u = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>((*png)[i])); };
    return u(at) << 24 | u(at + 1) << 16 | u(at + 2) << 8 | u(at + 3);
  };
  // The signature takes 8 bytes, then the chunk's length and type 4 each, which puts the width at
  // 16 and the height at 20.
  EXPECT_EQ(be32(16), 512u);
  EXPECT_EQ(be32(20), 512u);
  if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) GTEST_SKIP() << "zbarimg missing";
  auto path = std::filesystem::temp_directory_path() / "veltrano-qr-test.png";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // zbarimg opens it.
  std::ofstream(path, std::ios::binary) << *png;
  std::string cmd = "zbarimg --quiet --raw " + path.string();
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, f) != nullptr) out += buf;
  pclose(f);
  std::filesystem::remove(path);
  // zbarimg ends each decoded text with a newline.
  EXPECT_EQ(out, url + "\n");
}

TEST(Secrets, Helpers) {
  EXPECT_TRUE(SecretEqual("abc", "abc"));
  EXPECT_FALSE(SecretEqual("abc", "abd"));
  EXPECT_FALSE(SecretEqual("abc", "abcd"));
  // Two bytes fill one group of four characters, the last being padding.
  EXPECT_EQ(Base64("ab"), "YWI=");
}

}  // namespace
}  // namespace veltrano::auth
