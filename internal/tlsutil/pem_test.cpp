/*
 * Checks the PEM encoder and decoder against each other and against fixed texts. The round trips
 * cover line wrapping and the padding forms, while the table feeds DecodePEM hand-written input,
 * both good and malformed.
 */
#include "internal/tlsutil/pem.h"

#include <gtest/gtest.h>

namespace veltrano::tlsutil {
namespace {

TEST(PEM, EncodeWrapsAt64AndRoundTrips) {
  std::string der;
  // The values pass 255 and wrap, so bytes with the high bit set are encoded too.
  for (int i = 0; i < 100; ++i) der.push_back(static_cast<char>(i * 7));
  std::string pem = EncodePEM("CERTIFICATE", der);
  EXPECT_EQ(pem.substr(0, 28), "-----BEGIN CERTIFICATE-----\n");
  EXPECT_TRUE(pem.ends_with("\n-----END CERTIFICATE-----\n"));
  // 100 bytes -> 136 base64 characters: lines of 64, 64 and 8.
  auto body = pem.substr(28, pem.size() - 28 - 26);
  EXPECT_EQ(body.find('\n'), 64u);
  // The 26 characters cut off leave out the line feed before the footer, so all three body lines
  // keep theirs.
  EXPECT_EQ(body.size(), 136u + 3u);
  auto back = DecodePEM(pem);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->type, "CERTIFICATE");
  EXPECT_EQ(back->bytes, der);
}

TEST(PEM, PaddingForms) {
  // Lengths 0 to 4 leave every possible remainder of a division by three; the empty one has no
  // base64 line at all.
  for (std::string der : {"", "a", "ab", "abc", "abcd"}) {
    auto back = DecodePEM(EncodePEM("X", der));
    ASSERT_TRUE(back.ok()) << der;
    EXPECT_EQ(back->bytes, der);
  }
  EXPECT_EQ(EncodePEM("X", "ab"), "-----BEGIN X-----\nYWI=\n-----END X-----\n");
}

TEST(PEM, DecodeTable) {
  // type and bytes are compared just for cases with ok set; the others must report "bad pem".
  struct Case {
    std::string_view text;
    bool ok;
    std::string_view type, bytes;
  };
  const Case cases[] = {
      {"junk before\n-----BEGIN A B-----\r\nYWJj\r\n-----END A B-----\r\ntrailer", true, "A B",
       "abc"},
      {"-----BEGIN ONE-----\nYQ==\n-----END ONE-----\n-----BEGIN TWO-----\nYg==\n-----END "
       "TWO-----\n",
       true, "ONE", "a"},
      {"-----BEGIN BAD-----\n!!!!\n-----END BAD-----\n-----BEGIN OK-----\nYg==\n-----END OK-----\n",
       true, "OK", "b"},
      {"not pem at all", false, "", ""},
      {"", false, "", ""},
      {"-----BEGIN X-----\nYWJj\n", false, "", ""},
      {"-----BEGIN X-----\nYWJj\n-----END Y-----\n", false, "", ""},
      {"-----BEGIN X-----\nYWJ\n-----END X-----\n", false, "", ""},
      {"-----BEGIN X-----\nYQ==YQ==\n-----END X-----\n", false, "", ""},
      {"x-----BEGIN X-----\nYWJj\n-----END X-----\n", false, "", ""},
  };
  for (const auto& c : cases) {
    auto got = DecodePEM(c.text);
    ASSERT_EQ(got.ok(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(got.error().message(), "bad pem");
      continue;
    }
    EXPECT_EQ(got->type, c.type);
    EXPECT_EQ(got->bytes, c.bytes);
  }
}

}  // namespace
}  // namespace veltrano::tlsutil
