/*
 * Checks the logger from outside, through the ring, the echo stream and the files it leaves in a
 * temporary folder. SplitLines and Message reduce that output to bare messages, since the time
 * stamps differ on each run. Tables cover masking and escaping; the remaining tests cover forged
 * lines, the ring's limit, rotation, reopening, folders that cannot be made and concurrent
 * writers. Several tests put the logger in an inner block so that its destructor closes the file
 * before the folder is examined.
 */
#include "internal/logx/logger.h"
#include "internal/testkit/files.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace veltrano::logx {
namespace {

namespace fs = std::filesystem;
using testkit::ReadFile;
using testkit::TempDir;

// The line feeds are dropped, and a final one adds no empty entry; callers that compare whole
// lines append "\n" again.
std::vector<std::string> SplitLines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The text after "YYYY-MM-DD HH:MM:SS.mmm ".
std::string Message(const std::string& line) {
  static const RE2 stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )");
  re2::StringPiece in(line);
  // Consume matches only at the start and moves `in` past the stamp. Without a stamp, the returned
  // marker makes the caller's comparison fail and shows the line.
  if (!RE2::Consume(&in, stamp)) return "<no stamp: " + line + ">";
  return std::string(in);
}

TEST(MaskTest, Table) {
  struct Case {
    std::string in, want;
  };
  // The near misses matter as much as the hits: five digits are one short of the minimum, and in
  // "tokenHash" an "H" follows the word where a quote, "=", ":" or white space is needed.
  const Case cases[] = {
      {"pair token=abc123XYZ ok", "pair token=[redacted] ok"},
      {"PIN: 123456", "PIN: [redacted]"},
      {"PIN: 12345", "PIN: 12345"},
      {R"({"adminKey": "0123456789abcdef"})", R"({"adminKey": "[redacted]"})"},
      {"tokenHash=abcdef0123456789", "tokenHash=abcdef0123456789"},
      {"Authorization: Bearer eyJhb.x-y_z9", "Authorization: Bearer [redacted]"},
      {"TOKEN   abcdefgh and key:\"secret99\"", "TOKEN   [redacted] and key:\"[redacted]\""},
      {"key=short", "key=short"},
      {"bearer: abcdefgh", "bearer: abcdefgh"},  // bearer needs white space right after it
      {"no secrets here", "no secrets here"},
  };
  for (const auto& c : cases) EXPECT_EQ(Mask(c.in), c.want) << c.in;
}

TEST(LoggerTest, LineFormatAndMasking) {
  Logger log({.Dir = ""});
  log.Printf("device {} paired, token={}", "phone", "abcdef123");
  // All the line feeds at the end go, so none of them shows up as an escaped \n.
  log.Print("several\n\n\n");
  auto lines = log.Tail(10);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Message(lines[0]), "device phone paired, token=[redacted]\n");
  EXPECT_EQ(Message(lines[1]), "several\n");
}

TEST(EscapeControlsTest, Table) {
  struct Case {
    std::string in, want;
  };
  // The explicit length 8 keeps the zero byte inside the string, where a plain literal would end
  // at it. The dash E2 80 94 shares two bytes with U+2028 and must survive, and the lone C2 at the
  // end checks that no byte past the message is read.
  const Case cases[] = {
      {"x\nINJECTED", "x\\nINJECTED"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("nul\0bel\a", 8) + "esc\x1b[31m del\x7f",
       "nul\\x00bel\\x07esc\\x1b[31m del\\x7f"},
      {"nel\xC2\x85 ls\xE2\x80\xA8 ps\xE2\x80\xA9", "nel\\u0085 ls\\u2028 ps\\u2029"},
      // Text stays text: letters beyond ASCII, quotes and backslashes (paths).
      {"B\xC3\xBCro \xE2\x80\x94 \"C:\\Games\\x.exe\"",
       "B\xC3\xBCro \xE2\x80\x94 \"C:\\Games\\x.exe\""},
      {"cut \xC2", "cut \xC2"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.in), c.want) << c.in;
}

TEST(LoggerTest, TextFromOutsideCannotForgeALine) {
  TempDir tmp;
  std::ostringstream echo;
  Logger log({.Dir = tmp.path().string(), .Echo = &echo});
  log.Printf("paired new device \"{}\"", "x\n2024-01-01 00:00:00.000 INJECTED");
  // The value sits behind a line feed, so it is masked only if Mask sees the message before
  // EscapeControls does.
  log.Print("key:\nabcdefgh\n");  // masked before it is escaped
  const std::string want = "paired new device \"x\\n2024-01-01 00:00:00.000 INJECTED\"\n";
  const auto file = SplitLines(ReadFile(tmp.path() / "veltrano.log"));
  // A raw line feed in either message would give more than two lines.
  ASSERT_EQ(file.size(), 2u);
  EXPECT_EQ(Message(file[0] + "\n"), want);
  EXPECT_EQ(Message(file[1] + "\n"), "key:\\n[redacted]\n");
  const auto ring = log.Tail(10);
  ASSERT_EQ(ring.size(), 2u);
  EXPECT_EQ(Message(ring[0]), want);
  EXPECT_EQ(SplitLines(echo.str()).size(), 2u);
}

TEST(LoggerTest, TailKeepsTheNewest400) {
  Logger log({.Dir = ""});
  for (int i = 1; i <= 1000; ++i) log.Printf("line {}", i);
  struct Case {
    size_t n;
    size_t size;
    int first;
  };
  for (const Case& c : {Case{300, 300, 701}, Case{500, 400, 601}, Case{0, 0, 0}}) {
    auto tail = log.Tail(c.n);
    ASSERT_EQ(tail.size(), c.size) << c.n;
    // front() and back() must not be called on an empty vector.
    if (c.size == 0) continue;
    EXPECT_EQ(Message(tail.front()), fmt::format("line {}\n", c.first)) << c.n;
    EXPECT_EQ(Message(tail.back()), "line 1000\n") << c.n;
  }
}

TEST(LoggerTest, EmptyDirWritesNoFile) {
  TempDir tmp;
  fs::path cwd = fs::current_path();
  // A file opened by mistake under a relative name would land in this folder, where the last check
  // finds it.
  fs::current_path(tmp.path());
  {
    Logger log({.Dir = "", .Name = "veltrano"});
    log.Print("only in memory");
    EXPECT_EQ(log.Tail(5).size(), 1u);
  }
  // The working folder belongs to the whole process, so it is put back for the tests that follow.
  fs::current_path(cwd);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(LoggerTest, RotationKeepsExactlyKeepOldFilesInOrder) {
  TempDir tmp;
  const int64_t kMax = 2000;
  {
    Logger log({.Dir = tmp.path().string(), .Name = "veltrano", .MaxBytes = kMax, .Keep = 3});
    for (int i = 0; i < 1000; ++i) log.Printf("line {:05}", i);
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp.path()))
    names.push_back(e.path().filename().string());
  // Directory order is unspecified. Sorted, "veltrano.log" comes last because digits precede
  // letters.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"veltrano.1.log", "veltrano.2.log", "veltrano.3.log",
                                             "veltrano.log"}));

  // Oldest to newest, the files hold one unbroken run ending with the last line.
  std::string all;
  for (const char* n : {"veltrano.3.log", "veltrano.2.log", "veltrano.1.log", "veltrano.log"}) {
    EXPECT_LE(static_cast<int64_t>(fs::file_size(tmp.path() / n)), kMax) << n;
    all += ReadFile(tmp.path() / n);
  }
  auto lines = SplitLines(all);
  ASSERT_FALSE(lines.empty());
  // Skips "line " to reach the number. The three full files and the 31 lines of the current one
  // hold 202 lines, so the run starts at 798.
  int first = std::stoi(Message(lines.front()).substr(5));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(Message(lines[i]), fmt::format("line {:05}", first + static_cast<int>(i)));
  }
  EXPECT_EQ(Message(lines.back()), "line 00999");
}

TEST(LoggerTest, RestartNearTheLimitRotatesBeforeWriting) {
  TempDir tmp;
  const int64_t kMax = 1000;
  // 995 bytes are in place; the new line takes 30 (24 of stamp, "fresh" and a line feed), which
  // makes 1025 and passes the limit of 1000.
  std::string old(kMax - 5, 'x');
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // the logger opens it.
  std::ofstream(tmp.path() / "veltrano.log", std::ios::binary) << old;

  Logger log({.Dir = tmp.path().string(), .MaxBytes = kMax, .Keep = 3});
  log.Print("fresh");
  EXPECT_EQ(ReadFile(tmp.path() / "veltrano.1.log"), old);
  auto lines = SplitLines(ReadFile(tmp.path() / "veltrano.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Message(lines[0]), "fresh");
}

TEST(LoggerTest, OverlongLineGoesAloneIntoAFreshFile) {
  TempDir tmp;
  Logger log({.Dir = tmp.path().string(), .MaxBytes = 100, .Keep = 2});
  log.Print("short");
  // This line takes 325 bytes, over the limit by itself. It is neither cut nor dropped: the file
  // with "short" rotates away and the line is written whole.
  log.Print(std::string(300, 'y'));
  // 325 bytes are already there, so this rotates again, leaving "short" in file 2 and the long
  // line in file 1.
  log.Print("after");
  EXPECT_EQ(Message(ReadFile(tmp.path() / "veltrano.2.log")), "short\n");
  EXPECT_EQ(Message(ReadFile(tmp.path() / "veltrano.1.log")), std::string(300, 'y') + "\n");
  EXPECT_EQ(Message(ReadFile(tmp.path() / "veltrano.log")), "after\n");
}

TEST(LoggerTest, CloseThenPrintReopensAndAppends) {
  TempDir tmp;
  // Neither level exists yet, so the first line also has to create both folders.
  fs::path dir = tmp.path() / "a" / "logs";
  Logger log({.Dir = dir.string()});
  log.Print("one");
  log.Close();
  log.Print("two");
  log.Close();
  // Two lines show that reopening appends; a truncated file would hold only "two".
  auto lines = SplitLines(ReadFile(dir / "veltrano.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Message(lines[1]), "two");
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask drops the file type bits. Both new folders must be open to their owner alone, and the
  // log file likewise.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((tmp.path() / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir / "veltrano.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

TEST(LoggerTest, UnwritableDirKeepsRingAndEcho) {
  TempDir tmp;
  std::ofstream(tmp.path() / "file") << "x";
  std::ostringstream echo;
  // The path leads through a regular file, so the folder cannot be created whatever rights the
  // user has.
  Logger log({.Dir = (tmp.path() / "file" / "logs").string(), .Echo = &echo});
  log.Print("still recorded");
  EXPECT_EQ(log.Tail(1).size(), 1u);
  EXPECT_EQ(Message(echo.str()), "still recorded\n");
}

TEST(LoggerTest, ConcurrentLinesNeverInterleave) {
  TempDir tmp;
  std::ostringstream echo;
  const int kThreads = 8, kLines = 300;
  {
    // The limit is far above what 2400 lines need, so no rotation splits the file that is compared
    // below.
    Logger log({.Dir = tmp.path().string(), .MaxBytes = 1 << 30, .Echo = &echo});
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&log, t] {
        for (int i = 0; i < kLines; ++i)
          log.Printf("thread {} line {} {}", t, i, std::string(64, 'p'));
      });
    }
    for (auto& th : threads) th.join();

    std::string file = ReadFile(tmp.path() / "veltrano.log");
    // Both are written under the same lock, so they must agree in order as well as in content.
    EXPECT_EQ(file, echo.str());
    auto lines = SplitLines(file);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    static const RE2 shape(R"(thread (\d) line (\d+) p{64})");
    // The next line number expected from each thread. Threads may mix freely, but the lines of one
    // thread must keep their order.
    std::vector<int> next(kThreads, 0);
    for (const auto& l : lines) {
      int t = -1, i = -1;
      ASSERT_TRUE(RE2::FullMatch(Message(l), shape, &t, &i)) << l;
      EXPECT_EQ(i, next[t]++) << "thread " << t << " out of order";
    }
    auto tail = log.Tail(kRingLines);
    std::string tailText;
    for (const auto& l : tail) tailText += l;
    // The ring must equal the last 400 lines of the file, byte for byte.
    EXPECT_EQ(tailText, file.substr(file.size() - tailText.size()));
  }
}

}  // namespace
}  // namespace veltrano::logx
