/*
 * Checks the VDF reader from the token level up: first the raw token list, then a realistic
 * manifest, then small documents with their exact error or one looked-up member, and last input
 * meant to exhaust the stack or memory. The middle tests are tables whose case name is printed on
 * failure. Conditions depend on the platform of the build, so one expectation is chosen by the
 * preprocessor.
 */
#include "internal/importer/vdf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrano::importer {
namespace {

// The token list drops the quoted flag, so a quoted brace and a bare one look the same here.
TEST(VDF, Tokens) {
  struct Case {
    std::string name, text;
    std::vector<std::string> tokens;
  };
  const std::vector<Case> cases = {
      {"quoted and bare", "\"a b\" c\t{d}", {"a b", "c", "{", "d", "}"}},
      {"escapes", R"("C:\\Games\\x" "say \"hi\"\n\tnow" "\q")",
       {"C:\\Games\\x", "say \"hi\"\n\tnow", "q"}},
      {"comment to the line's end", "a // b c\nd", {"a", "d"}},
      {"a single slash is a character", "a/b /c", {"a/b", "/c"}},
      {"comment at the very end", "a //", {"a"}},
      {"bare token ends at a quote or brace", "ab\"cd\"ef{", {"ab", "cd", "ef", "{"}},
      {"quoted braces read as braces", "\"{\" \"}\"", {"{", "}"}},
      {"backslash as the last character", "\"ab\\", {}},
      {"empty quoted token", "\"\" x", {"", "x"}},
      {"carriage returns", "a\r\nb", {"a", "b"}},
  };
  for (const auto& c : cases) {
    auto got = vdfTokens(c.text);
    // The one case that must fail: its closing quote never comes, as the text ends right after a
    // backslash. Its empty token list is not compared.
    if (c.name == "backslash as the last character") {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().message(), "vdf: unterminated string");
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.tokens) << c.name;
  }
}

// The raw string keeps the doubled backslashes as a real file has them, and the reader halves
// them. "Name" and "name" fold to one key, so they also test the replacing of an earlier value.
TEST(VDF, Parse) {
  auto doc = ParseVDF(R"vdf("AppState"
{
	"appid"		"570"
	"Name"		"Dota 2"
	"InstallDir"	"C:\\Program Files (x86)\\Steam"
	"UserConfig" { "language" "english" }
	"name"		"Dota 2 (later)"
}
)vdf");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  const VDFObject* app = doc->Object("appstate");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(*app->Text("appid"), "570");
  EXPECT_EQ(*app->Text("name"), "Dota 2 (later)");  // the later value wins
  EXPECT_EQ(*app->Text("installdir"), "C:\\Program Files (x86)\\Steam");
  // An object is no text, and further down a text is no object: either lookup answers null for the
  // other kind instead of an empty value.
  EXPECT_EQ(app->Text("userconfig"), nullptr);
  ASSERT_NE(app->Object("userconfig"), nullptr);
  EXPECT_EQ(*app->Object("userconfig")->Text("language"), "english");
  EXPECT_EQ(app->Object("appid"), nullptr);
  EXPECT_EQ(doc->Text("AppState"), nullptr);  // lookups take lower-case keys
}

TEST(VDF, Shapes) {
  struct Case {
    std::string name, text;
    std::string error;  // empty: parses
    std::string key, want;  // a top-level text member that must hold want ("" = absent)
  };
  // The message is compared whole, including the key as Quote writes it. In the platform case for
  // Windows the second pair is dropped and must not replace the first one.
  const std::vector<Case> cases = {
      {"missing value", "\"a\" \"1\" \"b\"", "vdf: missing value for \"b\"", "", ""},
      {"missing value, quoted in the message", "\"a\\\"b\"", "vdf: missing value for \"a\\\"b\"",
       "", ""},
      {"unclosed quote", "\"a\" \"1", "vdf: unterminated string", "", ""},
      {"missing closing braces", "\"a\" { \"b\" { \"c\" \"1\"", "", "", ""},
      {"tokens after the top level's brace are ignored", "\"a\" \"1\" } \"b\" \"2\"", "", "b",
       ""},
      {"but an unclosed quote after it fails", "\"a\" \"1\" } \"b", "vdf: unterminated string",
       "", ""},
      {"empty text", "", "", "a", ""},
      {"only a comment", "// nothing", "", "a", ""},
      {"upper-case keys", "\"KEY\" \"v\"", "", "key", "v"},
      {"non-ASCII keys are lower-cased too", "\"ÄPFEL\" \"v\"", "", "äpfel", "v"},
#ifdef _WIN32
      {"condition for this platform", "\"k\" \"win\" [$WIN32] \"k\" \"lin\" [$LINUX]", "", "k",
       "win"},
#else
      {"condition for this platform", "\"k\" \"win\" [$WIN32] \"k\" \"lin\" [$LINUX]", "", "k",
       "lin"},
#endif
      {"negated condition", "\"k\" \"v\" [!$X360]", "", "k", "v"},
      {"alternatives", "\"k\" \"v\" [$X360||$PS3]", "", "k", ""},
      {"condition after an object", "\"o\" { \"a\" \"1\" } [$X360] \"k\" \"v\"", "", "o", ""},
      {"a quoted bracket is a key", "\"k\" \"v\" \"[$X360]\" \"w\"", "", "[$x360]", "w"},
  };
  for (const auto& c : cases) {
    auto doc = ParseVDF(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(doc.ok()) << c.name;
      EXPECT_EQ(doc.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(doc.ok()) << c.name << ": " << doc.error().message();
    // Cases without a key only have to parse.
    if (c.key.empty()) continue;
    const std::string* got = doc->Text(c.key);
    if (c.want.empty()) {
      // Text() is also null for an object, so both lookups are needed to prove the member absent,
      // as with the object dropped by [$X360].
      EXPECT_TRUE(got == nullptr && doc->Object(c.key) == nullptr) << c.name;
    } else {
      ASSERT_NE(got, nullptr) << c.name;
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
}

TEST(VDF, HostileInput) {
  // Nesting deeper than the limit is refused; at the limit it parses.
  auto nested = [](int levels) {
    // The braces are never closed, which is no error, so the depth alone decides the outcome.
    std::string s;
    for (int i = 0; i < levels; ++i) s += "\"k\" { ";
    return s;
  };
  // The root has depth 0 and the innermost of the 100 objects depth 100, which is just allowed.
  EXPECT_TRUE(ParseVDF(nested(kMaxVDFDepth)).ok());
  // Parsing stops at depth 101, long before 100000 nested calls could overflow the stack.
  auto deep = ParseVDF(nested(100000));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message(), "vdf: nested deeper than 100 levels");

  // Braces without keys, binary bytes and a flood of one key.
  EXPECT_TRUE(ParseVDF(std::string(200000, '}')).ok());
  // The length is passed because the text starts with a NUL. The first three bytes form a bare
  // token, and the quote after them is never closed.
  EXPECT_FALSE(ParseVDF(std::string("\0\x01\xff\"", 4)).ok());
  std::string flood;
  for (int i = 0; i < 100000; ++i) flood += "\"k\" \"" + std::to_string(i) + "\"\n";
  auto doc = ParseVDF(flood);
  ASSERT_TRUE(doc.ok());
  // The repeated key leaves a single member, which holds the last number written.
  EXPECT_EQ(*doc->Text("k"), "99999");
}

}  // namespace
}  // namespace veltrano::importer
