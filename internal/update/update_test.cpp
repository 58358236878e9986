/*
 * Exercises the update code from outside: how versions are ordered, which addresses are accepted,
 * what a manifest may contain and what a release signature covers. Most tests run a table of
 * inputs through one function and print the row that failed. The tests share no state, so they can
 * run alone or in another order. The signature test makes its own key, so it does not depend on
 * the key built into the program. Refused manifests and signatures are compared by message, so
 * rewording such an error means changing the rows here as well.
 */
#include "internal/update/update.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>

#include "internal/base/jsonwire.h"
#include "internal/update/testing_server.h"

namespace veltrano::update {
namespace {

TEST(Versions, CompareAndSplit) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // A missing part counts as 0, so "1.2" equals "v1.2.0". A part that is not a number counts as 0
  // too, so "1.x.3" equals "1.0.3". Only a lower-case v is dropped, which puts "V1.0" below "1.0".
  // Suffixes compare as text, so "rc.2" beats "rc.10", and a version with a suffix, even
  // "+build7", sorts below the bare one.
  const Case cases[] = {
      {"1.0.10", "1.0.9", 1},         {"v1.2.0", "1.2", 0},     {"1.2.0", "1.2.0-beta", 1},
      {"1.2.0-beta", "1.2.0-rc", -1}, {" 2.0 ", "1.9.9", 1},    {"1.2.3+build7", "1.2.3", -1},
      {"1.x.3", "1.0.3", 0},          {"1.2.3.4", "1.2.0", 0},  {"V1.0", "1.0", -1},
      {"1.0.2", "1.0.2", 0},          {"10.0.0", "9.99.99", 1}, {"1.0.0-rc.2", "1.0.0-rc.10", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, so each row checks both directions; a want of 0
    // stays 0.
    EXPECT_EQ(compare(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
  // The outer spaces and the v are dropped, and the suffix starts after the first '-', with the
  // '+' part left in it.
  const Version v = split(" v3.14.15-beta.1+meta ");
  EXPECT_EQ(v.Major, 3);
  EXPECT_EQ(v.Minor, 14);
  EXPECT_EQ(v.Patch, 15);
  EXPECT_EQ(v.Suffix, "beta.1+meta");
}

TEST(AllowedURL, OnlyHTTPSOnTheDomainOrItsWWW) {
  struct Case {
    const char* url;
    bool want;
  };
  const Case cases[] = {
      {"https://example.org/a.exe", true},
      {"https://WWW.Example.org:8443/a.exe", true},
      {"http://example.org/a.exe", false},
      {"https://evilexample.org/a.exe", false},
      {"https://example.org.evil.net/a.exe", false},
      {"https://cdn.example.org/a.exe", false},
      {"https://example.org@evil.net/a.exe", false},
      {"ftp://example.org/a.exe", false},
      {"example.org/a.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AllowedURL(c.url, "example.org"), c.want) << c.url;
  EXPECT_TRUE(AllowedURL("https://veltrano.app/x"));
}

TEST(Manifest, DecodesTheFirstValueWithinOneMiB) {
  // Keys match whatever their case, as "Product" and "VERSION" show, and the words after the
  // closing brace do not make the decoding fail.
  Result<Manifest> m = ParseManifest(
      R"({"Product":"Veltrano","VERSION":"1.1.0","notes":"Faster","files":[)"
      R"({"name":"a.exe","kind":"installer","arch":"x64","size":5,"sha256":"AB","url":"u","sig":"s"}]})"
      "\n trailing words");
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->Version, "1.1.0");
  EXPECT_EQ(m->Notes, "Faster");
  ASSERT_EQ(m->Files.size(), 1u);
  EXPECT_EQ(m->Files[0].Size, 5);
  EXPECT_EQ(m->Files[0].Sig, "s");

  struct Case {
    std::string body;
    std::string want;
  };
  // An absent version and an empty one give the same message, while a version of the wrong type
  // already fails in decoding. In the last row the notes alone fill kMaxManifest bytes, so the
  // object ends past the limit.
  const Case bad[] = {
      {R"({"version":""})", "update manifest has no version"},
      {R"({"notes":"x"})", "update manifest has no version"},
      {R"({"version":1})", "bad update manifest: "},
      {"<html>", "bad update manifest: "},
      {R"({"version":"2.0","notes":")" + std::string(kMaxManifest, 'x') + "\"}",
       "bad update manifest: "},
  };
  for (const auto& c : bad) {
    Result<Manifest> r = ParseManifest(c.body);
    ASSERT_FALSE(r.ok()) << c.body.substr(0, 40);
    // Only the start is compared, because details of the decoding error may follow the prefix.
    EXPECT_TRUE(r.error().message().starts_with(c.want)) << r.error().message();
  }
}

// What the settings page shows from a manifest is bounded and plain text.
TEST(Manifest, ShownTextsAreBoundedWithoutControlCharacters) {
  auto manifest = [](const std::string& version, const std::string& date,
                     const std::string& notes) {
    // Building the body with dump() keeps it well-formed JSON whatever the texts hold, so a
    // refusal comes from the check of the decoded text and not from broken syntax.
    wire::Json j = {{"version", version}, {"date", date}, {"notes", notes}};
    return ParseManifest(j.dump());
  };
  struct Case {
    const char* what;
    std::string version, date, notes;
    std::string want;  // "" when the manifest is taken
  };
  // Each limit is tried at its exact length and one byte over it. A line feed is accepted in the
  // notes but refused in the version, and a carriage return is refused even in the notes. The date
  // with a NUL gives its length, 5, because the string would otherwise end before that byte.
  const Case cases[] = {
      {"ordinary", "1.2.0-beta+7", "2026-03-01",
       "Faster pairing.\nFewer bugs \u2014 \u201cyes\u201d.", ""},
      {"longest texts", std::string(kMaxVersionText, '1'), std::string(kMaxDateText, 'd'),
       std::string(kMaxNotesText, 'n'), ""},
      {"long version", std::string(kMaxVersionText + 1, '1'), "", "",
       "bad update manifest: version is longer than 64 bytes"},
      {"long date", "1.2.0", std::string(kMaxDateText + 1, 'd'), "",
       "bad update manifest: date is longer than 64 bytes"},
      {"long notes", "1.2.0", "", std::string(kMaxNotesText + 1, 'n'),
       "bad update manifest: notes is longer than 16384 bytes"},
      {"line feed in the version (it is signed line by line)", "1.2.0\nveltrano.exe", "", "",
       "bad update manifest: version holds a control character (U+000A)"},
      {"escape in the notes", "1.2.0", "", "red \x1b[31m",
       "bad update manifest: notes holds a control character (U+001B)"},
      {"carriage return in the notes", "1.2.0", "", "a\r\nb",
       "bad update manifest: notes holds a control character (U+000D)"},
      {"NUL in the date", "1.2.0", std::string("2026\0", 5), "",
       "bad update manifest: date holds a control character (U+0000)"},
      {"DEL in the date", "1.2.0", "2026\x7f", "",
       "bad update manifest: date holds a control character (U+007F)"},
      {"C1 control in the notes", "1.2.0", "", "a\u009bb",
       "bad update manifest: notes holds a control character (U+009B)"},
  };
  for (const auto& c : cases) {
    Result<Manifest> m = manifest(c.version, c.date, c.notes);
    if (c.want.empty()) {
      ASSERT_TRUE(m.ok()) << c.what << ": " << m.error().message();
      EXPECT_EQ(m->Notes, c.notes) << c.what;
    } else {
      ASSERT_FALSE(m.ok()) << c.what;
      EXPECT_EQ(m.error().message(), c.want) << c.what;
    }
  }
}

// The build's release key. scripts/keyed-test builds with a key made for the
// run and names it here; other builds carry their own key or none.
TEST(ReleaseKey, IsTheBuildSetting) {
  const std::string key = ReleaseKey();
  EXPECT_TRUE(key.empty() || key.size() == 32u) << key.size();
  EXPECT_EQ(Checker{}.HasKey(), !key.empty());
  const char* want = std::getenv("VELTRANO_TEST_RELEASE_PUB");
  if (want == nullptr) return;
  // EVP_DecodeBlock writes 3 bytes for every 4 characters and counts padding as zero bytes. A
  // 32-byte key takes 44 characters in base64, so 33 bytes come back: the key and one byte of
  // padding, which substr(0, 32) cuts off.
  std::string decoded(48, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                reinterpret_cast<const unsigned char*>(want),
                                static_cast<int>(std::strlen(want)));
  ASSERT_EQ(n, 33) << want;
  EXPECT_EQ(key, decoded.substr(0, 32));
}

TEST(VerifySig, CoversVersionNameLowerDigestAndURL) {
  testing::ReleaseKey key;
  File f{.Name = "dl/Veltrano-Setup.exe",
         .Kind = "installer",
         .SHA256 = std::string(64, 'a'),
         .URL = "https://veltrano.app/dl/Veltrano-Setup.exe"};
  // SignFile leaves the signature in f, so the copies of f made below carry one that holds until a
  // signed field changes.
  key.SignFile("1.2.0", f);
  ASSERT_TRUE(VerifySig(key.Public(), "1.2.0", f).ok());

  File other = f;
  other.Kind = "deb";
  other.Arch = "amd64";
  other.Size = 99;
  EXPECT_TRUE(VerifySig(key.Public(), "1.2.0", other).ok()) << "kind, arch and size are not signed";
  other.SHA256 = std::string(64, 'A');
  EXPECT_TRUE(VerifySig(key.Public(), "1.2.0", other).ok()) << "the digest is lower-cased";

  File upper = f;
  upper.SHA256 = std::string(64, 'A');
  // The signed text is five parts joined by line feeds, with none at the end. Here it holds the
  // digest in upper case, while VerifySig lower-cases the digest first and so checks a different
  // text.
  upper.Sig = key.Sign("veltrano-update-v1\n1.2.0\ndl/Veltrano-Setup.exe\n" + upper.SHA256 + "\n" +
                       upper.URL);

  struct Case {
    const char* what;
    std::string pub;
    std::string version;
    File file;
    const char* want;
  };
  auto with = [&](auto change) {
    File g = f;
    change(g);
    return g;
  };
  // Each row spoils one thing. A key of 31 bytes is reported like an absent one. Cutting the
  // signature to 84 characters leaves whole base64 groups, 63 bytes, so its length is at fault and
  // not its encoding.
  const Case cases[] = {
      {"no key", "", "1.2.0", f, "no release key in this build"},
      {"short key", key.Public().substr(1), "1.2.0", f, "no release key in this build"},
      {"no signature", key.Public(), "1.2.0", with([](File& g) { g.Sig.clear(); }),
       "missing or malformed signature"},
      {"not base64", key.Public(), "1.2.0", with([](File& g) { g.Sig[3] = '*'; }),
       "missing or malformed signature"},
      {"short signature", key.Public(), "1.2.0", with([](File& g) { g.Sig = g.Sig.substr(0, 84); }),
       "missing or malformed signature"},
      {"other version", key.Public(), "1.2.1", f,
       "signature does not match the Veltrano release key"},
      {"other name", key.Public(), "1.2.0", with([](File& g) { g.Name = "Veltrano-Setup.exe"; }),
       "signature does not match the Veltrano release key"},
      {"other url", key.Public(), "1.2.0", with([](File& g) { g.URL += "?"; }),
       "signature does not match the Veltrano release key"},
      {"upper-case digest signed as such", key.Public(), "1.2.0", upper,
       "signature does not match the Veltrano release key"},
      {"other key", testing::ReleaseKey().Public(), "1.2.0", f,
       "signature does not match the Veltrano release key"},
  };
  for (const auto& c : cases) {
    Status s = VerifySig(c.pub, c.version, c.file);
    ASSERT_FALSE(s.ok()) << c.what;
    EXPECT_EQ(s.error().message(), c.want) << c.what;
  }
}

TEST(URLs, ParseAndResolve) {
  Result<URL> u = ParseURL("HTTPS://[::1]:8443/a/b.json?x=1#frag");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->Host, "::1");
  EXPECT_EQ(u->Port, "8443");
  EXPECT_EQ(u->Target, "/a/b.json?x=1");
  EXPECT_EQ(FormatURL(*u), "https://[::1]:8443/a/b.json?x=1");
  // A plain name replaces the last path segment and drops the query, a leading '/' replaces the
  // whole path but keeps host and port, and a leading "//" keeps only the scheme, so port 8443 is
  // gone.
  EXPECT_EQ(FormatURL(*ResolveURL(*u, "c.exe")), "https://[::1]:8443/a/c.exe");
  EXPECT_EQ(FormatURL(*ResolveURL(*u, "/d")), "https://[::1]:8443/d");
  EXPECT_EQ(FormatURL(*ResolveURL(*u, "//other.net/e")), "https://other.net/e");
  // In order: no host, a port above 65535, user information, no "//" after the scheme, and a space
  // in the host.
  for (const char* bad :
       {"https://", "https://a:99999/", "https://u@h/", "mailto:x", "https://a b/"})
    EXPECT_FALSE(ParseURL(bad).ok()) << bad;
}

}  // namespace
}  // namespace veltrano::update
