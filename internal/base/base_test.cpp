/*
 * Tests the base helpers: memory, errors and results, quoting, text, time stamps, JSON, contexts
 * and number words. Many tests are tables of input and expected output run through one loop, so a
 * new case is often just another row. The memory test is built only with glibc and without the
 * address sanitizer, since it measures the resident size of the whole process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>
#if defined(__GLIBC__)
#include <unistd.h>
#endif

#include "internal/base/ascii.h"
#include "internal/base/context.h"
#include "internal/base/jsonwire.h"
#include "internal/base/memory.h"
#include "internal/base/numwords.h"
#include "internal/base/quote.h"
#include "internal/base/result.h"
#include "internal/base/timefmt.h"
#include "internal/base/utf8.h"

namespace veltrano {
namespace {

// Under the address sanitizer its own allocator holds the memory.
#if defined(__SANITIZE_ADDRESS__)
#define VT_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VT_OWN_ALLOCATOR 1
#endif
#endif
#if defined(__GLIBC__) && !defined(VT_OWN_ALLOCATOR)
// Resident memory in KiB, from the kernel's own count.
long ResidentKiB() {
  std::ifstream in("/proc/self/statm");
  // The first field is the total size and the second the resident part, both in pages; only the
  // second is used.
  long size = 0, pages = 0;
  in >> size >> pages;
  return pages * (sysconf(_SC_PAGESIZE) / 1024);
}

// Freed blocks below the heap's last one stay with the process until they
// are given back.
TEST(Memory, FreedHeapPagesGoBackToTheSystem) {
  FixAllocatorThresholds();
  std::vector<std::unique_ptr<char[]>> blocks;
  for (int i = 0; i < 512; ++i) {
    blocks.emplace_back(new char[64 * 1024]);
    // Writing to the blocks makes their pages resident; memory that is allocated but never touched
    // might not show in the count. Together they hold 512 * 64 KiB = 32 MiB.
    std::fill_n(blocks.back().get(), 64 * 1024, static_cast<char>(i));
  }
  auto last = std::make_unique<char[]>(64);  // keeps the heap's top in use
  const long full = ResidentKiB();
  blocks.clear();
  const long freed = ResidentKiB();
  GiveBackMemory();
  const long given = ResidentKiB();
  // Asks for 8 of the 32 MiB, and only for what GiveBackMemory released beyond what the frees had
  // already returned.
  EXPECT_GT(freed - given, 8 * 1024) << "resident " << full << " / " << freed << " / " << given
                                      << " KiB: full, freed, given back";
}
#endif

TEST(Error, SentinelSurvivesWrapping) {
  const Error sentinel = Error::Sentinel("confirmation required");
  const Error wrapped = Wrapf(sentinel, "step {} ({}): ", 2, "Lock");
  EXPECT_EQ(wrapped.message(), "step 2 (Lock): confirmation required");
  EXPECT_TRUE(wrapped.Is(sentinel));
  // Is() goes by identity, so a second Error with the same words does not match, while the wrapped
  // one above does.
  EXPECT_FALSE(Error("confirmation required").Is(sentinel)) << "same text is not the same error";
}

Result<int> Half(int n) {
  if (n % 2 != 0) return Errorf("{} is odd", n);
  return n / 2;
}

// Each macro line either sets its variable or returns the error from here. Quarter(8) goes through
// 4 to 2; Quarter(6) gets 3 from the first Half and fails in the second.
Result<int> Quarter(int n) {
  VT_ASSIGN_OR_RETURN(int h, Half(n));
  VT_ASSIGN_OR_RETURN(int q, Half(h));
  return q;
}

TEST(Result, PropagatesFirstError) {
  EXPECT_EQ(*Quarter(8), 2);
  EXPECT_EQ(Quarter(6).error().message(), "3 is odd");
}

TEST(Quote, GoStyleEscapes) {
  // Visible text such as the minus sign and the emoji stays as it is. Control characters, invalid
  // bytes and invisible ones such as U+200B come out as escapes.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "\"\""},
      {"Vol −", "\"Vol −\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nbreak\ttab", R"("line\nbreak\ttab")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"\xff", R"("\xff")"},
      {"🎧", "\"🎧\""},
      {"a\u200bb", R"("a\u200bb")"},
      {"\u00a0", R"("\u00a0")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Utf8, CountAndTrim) {
  EXPECT_EQ(utf8::Count("🎧🎧"), 2u);
  // Neither byte can start a UTF-8 sequence, and each counts as one code point.
  EXPECT_EQ(utf8::Count("\xff\xfe"), 2u);
  // U+3000, the ideographic space, is trimmed like the ASCII ones; the space inside the text
  // stays.
  EXPECT_EQ(utf8::TrimSpace(" \t\u3000 hi there \n"), "hi there");
  EXPECT_EQ(utf8::TrimSpace("   "), "");
  EXPECT_TRUE(utf8::Valid("héllo"));
  // 0xC3 announces a two-byte sequence, but the text ends before the second byte.
  EXPECT_FALSE(utf8::Valid("h\xc3"));
}

TEST(Utf8, UTF16BothWays) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
    std::string back;  // FromUTF16(utf16)
  };
  const Case cases[] = {
      {"", u"", ""},
      {"a\u00e9\u0436", u"a\u00e9\u0436", "a\u00e9\u0436"},
      {"\U0001F600x", u"\U0001F600x", "\U0001F600x"},  // a surrogate pair
      {"a\xff", u"a\ufffd", "a\ufffd"},                 // an invalid byte
      {"", std::u16string(1, char16_t(0xD800)) + u"b", "\ufffdb"},  // a lone surrogate
  };
  for (const auto& c : cases) {
    // An empty utf8 skips this direction: a lone surrogate has no valid UTF-8 form, so its row
    // tests only the way back.
    if (!c.utf8.empty()) {
      EXPECT_EQ(utf8::ToUTF16(c.utf8), c.utf16) << c.utf8;
    }
    EXPECT_EQ(utf8::FromUTF16(c.utf16), c.back) << c.back;
  }
}

TEST(Ascii, FoldsOnlyASCIILetters) {
  EXPECT_EQ(ascii::Lower("Hello-\u00c4\u0416 WORLD_9"), "hello-\u00c4\u0416 world_9");
  EXPECT_TRUE(ascii::EqualFold("Content-Type", "content-TYPE"));
  // These two letters differ only in case, but lie outside ASCII and so stay different.
  EXPECT_FALSE(ascii::EqualFold("\u00c4", "\u00e4"));
  EXPECT_FALSE(ascii::EqualFold("abc", "abcd"));
}

TEST(Utf8, CleanNamesOfForeignFiles) {
  struct Case {
    std::string in, want;
  };
  // A run of spaces with a line break or control character in it becomes one space, while a run of
  // plain spaces inside the name is kept. Direction marks such as U+202E vanish without leaving a
  // gap, and an invalid byte becomes U+FFFD.
  const std::vector<Case> cases = {
      {"Dota 2", "Dota 2"},
      {"Line\nFeed", "Line Feed"},
      {"Tab\tbed \r\n  end", "Tab bed end"},
      {"  two  spaces  ", "two  spaces"},  // the name's own spaces stay
      {"bell\x07\x1b[31m", "bell [31m"},
      {"next\xC2\x85line\xE2\x80\xA8sep", "next line sep"},
      {"Right\u202Eexe.txt", "Rightexe.txt"},
      {"\u2066a\u2067b\u2068c\u2069\u202Ad\u202Be\u202Cf\u202Dg", "abcdefg"},
      {"mark\u200E\u200F\u061C", "mark"},
      {"bad\xff byte", "bad\uFFFD byte"},
      {"\n\t\u202E", ""},
      {"Caf\u00e9 \u2014 \U0001F3A7", "Caf\u00e9 \u2014 \U0001F3A7"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::CleanName(c.in), c.want) << Quote(c.in);
}

TEST(Time, RoundTripsWithNanosecondsAndOffsets) {
  // Offsets are taken off to reach UTC: 14:30 at +02:30 is 12:00, and 23:59:59 at -01:00 on 29
  // February moves into 1 March. Trailing zeros of a fraction are dropped, so .100 comes back as
  // .1.
  struct Case {
    std::string in, utc;
  } cases[] = {
      {"2024-03-01T12:00:00Z", "2024-03-01T12:00:00Z"},
      {"2024-03-01T12:00:00.5Z", "2024-03-01T12:00:00.5Z"},
      {"2024-03-01T12:00:00.123456789Z", "2024-03-01T12:00:00.123456789Z"},
      {"2024-03-01T14:30:00.100+02:30", "2024-03-01T12:00:00.1Z"},
      {"2024-02-29t23:59:59-01:00", "2024-03-01T00:59:59Z"},
      {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.5Z"},
      {"1678-01-01T00:30:00+01:00", "1677-12-31T23:30:00Z"},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_TRUE(t.ok()) << c.in << ": " << t.error().message();
    EXPECT_EQ(FormatRFC3339(*t, true), c.utc);
  }
  // The refused forms include a missing offset, an offset without its colon, a point without
  // digits, and days that do not exist: 1900 was no leap year, though 2000 in the table above was.
  for (const char* bad : {"", "2024-03-01", "2024-03-01T12:00:00", "2024-02-30T00:00:00Z",
                          "1900-02-29T00:00:00Z", "2023-04-31T00:00:00Z",
                          "2024-03-01T12:00:00.Z", "2024-03-01T12:00:00+0200"}) {
    EXPECT_FALSE(ParseRFC3339(bad).ok()) << bad;
  }
}

TEST(Time, YearsBeyondTheClockAreRefused) {
  // The bounds fit a signed 64-bit count of nanoseconds from 1970, which runs out on 11 April
  // 2262. The last row falls on 20 September 1677 in UTC, just before the earliest such time.
  for (const char* text : {"0001-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "2262-04-12T00:00:00Z",
                           "1677-09-21T00:00:00+01:00"}) {
    auto t = ParseRFC3339(text);
    ASSERT_FALSE(t.ok()) << text;
    EXPECT_NE(t.error().message().find("out of range"), std::string::npos);
  }
  EXPECT_TRUE(ParseRFC3339("2261-12-31T23:59:59.999999999Z").ok());
  EXPECT_TRUE(ParseRFC3339("1678-01-01T00:00:00Z").ok());
}

TEST(Time, LocalFormRoundTrips) {
  const Time now = Now();
  auto back = ParseRFC3339(FormatRFC3339(now));
  ASSERT_TRUE(back.ok());
  // Exact equality means that the local form must carry both the offset and the full fraction of a
  // second.
  EXPECT_EQ(*back, now);
  EXPECT_EQ(FormatLogStamp(now).size(), 23u);
  EXPECT_EQ(FormatFileStamp(now).size(), 15u);
}

TEST(Wire, EncodeEscapesAndKeepsOrder) {
  // The keys go in out of alphabetical order, so an encoder that sorted them would fail the
  // comparison below.
  wire::Json j = wire::Json::object();
  j["zeta"] = "<b>&</b>";
  j["alpha"] = "a\u2028b\u2029c";
  j["list"] = nullptr;
  EXPECT_EQ(wire::Encode(j),
            R"({"zeta":"\u003cb\u003e\u0026\u003c/b\u003e","alpha":"a\u2028b\u2029c","list":null})");
  EXPECT_EQ(wire::Encode(j, wire::Style::kIndented).substr(0, 12), "{\n  \"zeta\": ");
  wire::Json bad = "\xff";
  // An invalid byte does not make encoding fail; it is replaced by U+FFFD, whose UTF-8 bytes are
  // EF BF BD.
  EXPECT_EQ(wire::Encode(bad), "\"\xEF\xBF\xBD\"");
}

TEST(Wire, OmitEmptyAndNullLists) {
  wire::Json j = wire::Json::object();
  wire::PutOmitEmpty(j, "s", std::string());
  wire::PutOmitEmpty(j, "n", 0);
  wire::PutOmitEmpty(j, "b", false);
  // Put writes an empty vector as null; wrapping it in Array is what yields [].
  wire::Put(j, "list", std::vector<std::string>{});
  wire::Put(j, "arr", wire::Array(std::vector<std::string>{}));
  EXPECT_EQ(wire::Encode(j), R"({"list":null,"arr":[]})");
}

struct wireRecord {
  std::string Name;
  int Count = 0;
  std::vector<std::string> Tags;
};

// Ties each JSON key to its member, for encoding and decoding alike. The order here is the order
// of the output, and count is left out when it is 0.
constexpr auto kWireRecordFields = std::tuple{
    wire::Key("name", &wireRecord::Name),
    wire::KeyOmitEmpty("count", &wireRecord::Count),
    wire::Key("tags", &wireRecord::Tags),
};

TEST(Wire, RecordsUseOneFieldListBothWays) {
  EXPECT_EQ(wire::Encode(wire::EncodeRecord(wireRecord{}, kWireRecordFields)),
            R"({"name":"","tags":null})");
  const wireRecord full{"a", 2, {"x"}};
  const std::string text = wire::Encode(wire::EncodeRecord(full, kWireRecordFields));
  EXPECT_EQ(text, R"({"name":"a","count":2,"tags":["x"]})");
  wireRecord back;
  ASSERT_TRUE(wire::DecodeRecord(*wire::Parse(text), back, "", "rec", kWireRecordFields).ok());
  EXPECT_EQ(back.Name, "a");
  EXPECT_EQ(back.Count, 2);
  EXPECT_EQ(back.Tags, full.Tags);

  // The first field of the wrong type stops decoding and is named.
  wireRecord partial;
  // Fields are decoded in list order, so the failure at count leaves tags, which comes later,
  // untouched. The path "top" is put before the key in the message.
  auto st = wire::DecodeRecord(*wire::Parse(R"({"name":"b","count":"2","tags":["y"]})"), partial,
                               "top", "rec", kWireRecordFields);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find("top.count"), std::string::npos) << st.error().message();
  EXPECT_TRUE(partial.Tags.empty());
  EXPECT_FALSE(wire::DecodeRecord(*wire::Parse("[1]"), partial, "", "rec", kWireRecordFields).ok());
}

TEST(Wire, ParseRefusesGarbageAndDeepNesting) {
  EXPECT_FALSE(wire::Parse("{").ok());
  EXPECT_FALSE(wire::Parse("{} x").ok());
  EXPECT_FALSE(wire::Parse("").ok());
  EXPECT_TRUE(wire::Parse(std::string(200, '[') + std::string(200, ']')).ok());
  auto deep = wire::Parse(std::string(100000, '['));
  ASSERT_FALSE(deep.ok());
  // The brackets are also never closed, so the message is checked to make sure that depth was the
  // reason for the refusal.
  EXPECT_NE(deep.error().message().find("max depth"), std::string::npos);
  // Brackets inside texts do not count.
  EXPECT_TRUE(wire::Parse("\"" + std::string(1000, '[') + "\"").ok());
}

TEST(Wire, FieldDecodingRules) {
  auto doc = wire::Parse(R"({"Port": 8765, "name": "x", "big": 1e3, "frac": 1.5,
      "huge": 99999999999999999999, "nothing": null, "flag": "true", "neg": -3})");
  ASSERT_TRUE(doc.ok());
  int port = 0;
  EXPECT_TRUE(wire::Field(*doc, "port", port, "settings").ok()) << "case-insensitive match";
  EXPECT_EQ(port, 8765);
  std::string name = "keep";
  // A null and an absent key both succeed and leave the variable alone, so its earlier value
  // serves as the default.
  EXPECT_TRUE(wire::Field(*doc, "nothing", name, "").ok());
  EXPECT_TRUE(wire::Field(*doc, "absent", name, "").ok());
  EXPECT_EQ(name, "keep");
  std::int64_t n = 0;
  // An integer field refuses 1e3 although its value is whole, a fraction, a number beyond 64 bits,
  // and a text. Each error names the path of its key.
  for (const char* key : {"big", "frac", "huge", "name"}) {
    auto st = wire::Field(*doc, key, n, "settings");
    ASSERT_FALSE(st.ok()) << key;
    EXPECT_NE(st.error().message().find("settings." + std::string(key)), std::string::npos);
  }
  bool flag = false;
  EXPECT_FALSE(wire::Field(*doc, "flag", flag, "").ok());
  std::uint16_t small = 0;
  // A negative number does not fit an unsigned field and is refused, not wrapped around.
  EXPECT_FALSE(wire::Field(*doc, "neg", small, "").ok());
}

TEST(Context, SleepEndsOnCancelAndDeadline) {
  auto ctx = Context::WithCancel(Context::Background());
  // The child's own limit is far longer than the 20 ms before the parent is cancelled, so the
  // sleep must end through the parent.
  auto child = Context::WithTimeout(ctx, std::chrono::seconds(30));
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ctx.Cancel();
  });
  auto st = child.Sleep(std::chrono::seconds(30));
  // Joined before the first ASSERT, which returns from the test on failure; destroying a thread
  // that is still joinable would end the whole program.
  canceller.join();
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().Is(Context::Canceled()));
  EXPECT_TRUE(child.Done());

  auto short_ctx = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(10));
  auto st2 = short_ctx.Sleep(std::chrono::seconds(30));
  ASSERT_FALSE(st2.ok());
  EXPECT_EQ(st2.error().message(), "context deadline exceeded");
  EXPECT_TRUE(Context::Background().Sleep(std::chrono::milliseconds(1)).ok());
}

// Every row reads back by its word and by its value, and its digits are its
// value: the matcher, key combos and the recognizer all trust these.
TEST(NumberWords, RowsAgree) {
  for (const numwords::Word& w : numwords::kWords) {
    // Compares addresses, so Find must return the table's own row; a word listed twice would fail
    // here.
    EXPECT_EQ(numwords::Find(w.text), &w) << w.text;
    EXPECT_EQ(numwords::Of(w.value), w.text) << w.value;
    EXPECT_EQ(std::to_string(w.value), w.digits) << w.text;
  }
  // Values without a row give an empty text, and words without one a null pointer.
  for (int v : {-1, 21, 35, 100}) EXPECT_EQ(numwords::Of(v), "") << v;
  EXPECT_EQ(numwords::Find("Twenty"), nullptr);
  EXPECT_EQ(numwords::Find("hundred"), nullptr);
}

}  // namespace
}  // namespace veltrano
