/*
 * Table tests for the two IDNA functions. Punycode is checked against exact encodings, and
 * HostToASCII against whole names, both those it converts and those it refuses. Each table row is
 * run through the same loop, which names the input when a check fails.
 */
#include "internal/netutil/idna.h"

#include <gtest/gtest.h>

namespace veltrano::netutil {
namespace {

TEST(Punycode, RFC3492Samples) {
  struct Case {
    std::string in, want;
  };
  // "ü" alone gives "tda" without a hyphen, since the separator is written only after ASCII
  // characters. "plain" shows the opposite case: nothing is left to encode and the hyphen ends the
  // text. The "B" in "3B-" stays upper-case, because Punycode itself does not fold case.
  const Case cases[] = {
      // Samples (A), (B) and (L) of RFC 3492, section 7.1.
      {"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631"
       "\u0628\u064A\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},
      {"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
      {"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
      {"b\u00FCcher", "bcher-kva"},
      {"\u00FC", "tda"},
      {"\u00E4\u00F6\u00FC-pc", "-pc-pla4gpb"},
      {"plain", "plain-"},
  };
  for (const auto& c : cases) {
    auto got = Punycode(c.in);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // success.
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
  // The literal is split because "\xFC" would otherwise take the "c" of "cher" as another hex
  // digit.
  EXPECT_FALSE(Punycode("b\xFC" "cher").ok());  // Latin-1, not UTF-8
}

TEST(HostToASCII, Names) {
  struct Case {
    std::string in, want;  // want empty: refused
  };
  const std::string long63 = std::string(63, 'a');
  // U+00A0 lies just above the control range and is refused as white space; U+0085 falls inside
  // that range.
  const Case cases[] = {
      {"b\u00FCro.local", "xn--bro-hoa.local"},
      {"B\u00FCro-PC.local", "xn--bro-pc-3ya.local"},  // ASCII letters lower-cased
      {"\u65E5\u672C.local", "xn--wgv71a.local"},
      {"Den-PC_2.local", "den-pc_2.local"},
      {long63 + ".local", long63 + ".local"},
      {std::string(64, 'a') + ".local", ""},
      {long63 + "." + long63 + "." + long63 + "." + long63, ""},  // 255 characters
      {std::string(20, '\xC3') + ".local", ""},                   // invalid UTF-8
      {"my pc.local", ""},
      {"x\nINJECTED.local", ""},
      {"a..local", ""},
      {".local", ""},
      {"", ""},
      {"pc/1.local", ""},
      {"nbsp\u00A0pc.local", ""},
      {"c1\u0085.local", ""},
  };
  for (const auto& c : cases) {
    auto got = HostToASCII(c.in);
    if (c.want.empty()) {
      ASSERT_FALSE(got.ok()) << c.in << " gave " << *got;
      // rfind with position 0 matches only at the start, so this tests for a prefix.
      EXPECT_EQ(got.error().message().rfind("host name \"", 0), 0u) << got.error().message();
    } else {
      ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.in;
    }
  }
}

}  // namespace
}  // namespace veltrano::netutil
