// GCC 12 at -O3 reports the std::string assignments inside some update
// lambdas below as overlapping copies (a false positive); it must be off
// before the headers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include "internal/config/store.h"
#include "internal/testkit/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

namespace veltrano::config {
namespace {

namespace fs = std::filesystem;
using testkit::ReadFile;
using testkit::WriteFile;

// The folder comes from the macro VELTRANO_TESTDATA, which must be defined when these tests are
// compiled. Several tests compare the returned bytes with what Open leaves on the disk, so the
// fixtures must not be reformatted in passing.
std::string Fixture(const char* name) { return ReadFile(fs::path(VELTRANO_TESTDATA) / name); }

// Owner-only modes. Windows has no mode bits: access there follows the
// folder's access list, which these tests leave alone.
void ExpectMode(const fs::path& p, unsigned want) {
#ifdef _WIN32
  (void)p;
  (void)want;
#else
  // Zeroed, so that a failed stat leaves mode 0 and the second check fails too, instead of
  // comparing an indeterminate value.
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // st_mode also holds the file type; the mask leaves only the permission bits, so one helper
  // serves both files (0600) and folders (0700).
  EXPECT_EQ(st.st_mode & 0777, want) << p;
#endif
}

// Names in the folder other than config.json, sorted.
std::vector<std::string> Companions(const fs::path& dir) {
  // Lists folders as well as files, without going into them. The iterator gives no fixed order, so
  // the names are sorted before tests compare them with an expected list.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name != "config.json") out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Gives each test a folder of its own, empty at the start and deleted at the end. SetUp only names
// path_; a test that wants an existing config.json writes it itself, and one that does not starts
// from a missing file.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time apart, and the test name keeps
    // the tests within one program apart.
    dir_ = fs::temp_directory_path() /
           ("vt-config-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id and test name may have left; a stray
    // .bak or .broken- file would upset the checks on Companions.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ / "config.json";
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  fs::path path_;
};

// ---- Load ----

TEST(Load, RefusesWhatIsNotAConfiguration) {
  struct Case {
    std::string bytes;
    std::string message;  // exact, or a prefix when ending in "..."
  };
  // The version is cut toward zero before it is judged: 4.9 counts as 4, -2.5 as -2, and 1e300 is
  // held at the largest signed 64-bit number. 3.5 therefore passes as 3 and fails only when the
  // field is decoded. The bytes starting with zero need their length of 4, or the string would end
  // up empty. The 100000 brackets must give an error rather than exhaust the stack. February 30
  // shows that dates are checked against the calendar, not just by their form.
  const Case cases[] = {
      {"", "config is not valid JSON: ..."},
      {"{\"version\": 3,", "config is not valid JSON: ..."},
      {std::string("\x00\xff\xfe{", 4), "config is not valid JSON: ..."},
      {"null", "config is not valid JSON: json: cannot unmarshal null into value of type object"},
      {"[1]", "config is not valid JSON: json: cannot unmarshal array into value of type object"},
      {"42", "config is not valid JSON: ..."},
      {"\"text\"", "config is not valid JSON: ..."},
      {std::string(100000, '['), "config is not valid JSON: ..."},
      {"{\"a\": 1e400}", "config is not valid JSON: ..."},
      {R"({"version": 4})", "config version 4 is newer than this Veltrano (3); please update"},
      {R"({"version": 4.9, "profiles": []})",
       "config version 4 is newer than this Veltrano (3); please update"},
      {R"({"version": 1e300})",
       "config version 9223372036854775807 is newer than this Veltrano (3); please update"},
      {R"({"version": 0})", "no migration from version 0"},
      {R"({"version": -2.5})", "no migration from version -2"},
      {R"({"version": 1, "buttons": [{"label": "ok"}, 7]})",
       "migrating v1: button is not an object"},
      {R"({"buttons": [null]})", "migrating v1: button is not an object"},
      {R"({"version": 3, "rev": "1"})", "json: cannot unmarshal string into field rev ..."},
      {R"({"version": 3, "rev": 1.5})", "json: cannot unmarshal number 1.5 into field rev ..."},
      {R"({"version": 3.5})", "json: cannot unmarshal number 3.5 into field version ..."},
      {R"({"version": 3, "rev": 1e19})", "json: cannot unmarshal number ..."},
      {R"({"version": 3, "rev": 18446744073709551615})", "json: cannot unmarshal number ..."},
      {R"({"version": 3, "settings": []})", "json: cannot unmarshal array into field settings ..."},
      {R"({"version": 3, "profiles": [{"pages": [{"buttons": [{"action": {"steps": 1}}]}]}]})",
       "json: cannot unmarshal number 1 into field ..."},
      {R"({"version": 3, "devices": [{"created": "2024-02-30T00:00:00Z"}]})", "parsing time ..."},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters because one case is 100000 bytes long and would flood the output of a
    // failure.
    SCOPED_TRACE(c.bytes.substr(0, 80));
    auto r = Load(c.bytes);
    ASSERT_FALSE(r.ok());
    const std::string& got = r.error().message();
    if (c.message.ends_with("...")) {
      // rfind from position 0 can match only at the very start, so a result of 0 means "begins
      // with". The three dots are taken off the expected text first.
      EXPECT_EQ(got.rfind(c.message.substr(0, c.message.size() - 3), 0), 0u) << got;
      // A message equal to the bare prefix would pass the check above; it must go on and say what
      // the cause was.
      EXPECT_GT(got.size(), c.message.size() - 3) << "the cause is named";
    } else {
      EXPECT_EQ(got, c.message);
    }
  }
}

TEST(Load, MigratesVersionOne) {
  auto r = Load(Fixture("v1.json"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  const Config& c = r->config;
  EXPECT_TRUE(r->changed);
  EXPECT_EQ(c.Version, 3);
  // The three expected ports are neighbours: HTTPS on 9000, HTTP one below on 8999 and admin one
  // above on 9001.
  EXPECT_EQ(c.Settings.HTTPSPort, 9000);
  EXPECT_EQ(c.Settings.HTTPPort, 8999);
  EXPECT_EQ(c.Settings.AdminPort, 9001);
  EXPECT_TRUE(c.Settings.AutoStart) << "the old settings object is kept";
  EXPECT_EQ(c.Settings.Theme, "midnight");
  EXPECT_TRUE(c.Settings.MediaStrip);
  EXPECT_EQ(c.ActiveProfile, "default");
  ASSERT_EQ(c.Profiles.size(), 1u);
  EXPECT_EQ(c.Profiles[0].ID, "default");
  EXPECT_EQ(c.Profiles[0].Name, "Desktop");
  ASSERT_EQ(c.Profiles[0].Pages.size(), 1u);
  const Page& page = c.Profiles[0].Pages[0];
  EXPECT_EQ(page.Name, "Home");
  EXPECT_EQ(page.Columns, 4);
  // A made id differs from run to run, so only its length can be checked; the same goes for the
  // admin key of 48 characters below.
  EXPECT_EQ(page.ID.size(), 12u);
  ASSERT_EQ(page.Buttons.size(), 2u);
  EXPECT_EQ(page.Buttons[0].Label, "Mute") << "caption taken from name";
  EXPECT_EQ(page.Buttons[0].ID.size(), 12u) << "a missing id is made";
  EXPECT_EQ(page.Buttons[0].Action.Target, "mute");
  EXPECT_EQ(page.Buttons[1].Label, "Lock") << "label wins over name";
  EXPECT_EQ(page.Buttons[1].ID, "b2");
  EXPECT_EQ(c.AdminKey.size(), 48u);
}

TEST(Load, VersionOneColumnsAndPort) {
  struct Case {
    const char* doc;
    std::int64_t columns;
    std::int64_t https_port;
  };
  // With neither version nor profiles these documents count as version 1. Columns of 2 and 8 are
  // kept while 1 and 9 become 3; port 1 is kept while 0 and -5 become 8765. Numbers written as
  // text are not converted but replaced by the same defaults, and 2.0 counts as the whole number
  // 2. None of these bad values makes Load fail.
  const Case cases[] = {
      {R"({"columns": 8, "port": 1})", 8, 1},
      {R"({"columns": 9, "port": 0})", 3, 8765},
      {R"({"columns": 1, "port": -5})", 3, 8765},
      {R"({"columns": "4", "port": "9000"})", 3, 8765},
      {R"({"columns": 2.0, "port": 9000.0})", 2, 9000},
      {R"({})", 3, 8765},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    auto r = Load(c.doc);
    ASSERT_TRUE(r.ok()) << r.error().message();
    // at() throws if the migration made no profile or page, which fails the test cleanly; the
    // plain indexing two lines further down relies on this check having passed.
    EXPECT_EQ(r->config.Profiles.at(0).Pages.at(0).Columns, c.columns);
    EXPECT_EQ(r->config.Settings.HTTPSPort, c.https_port);
    EXPECT_TRUE(r->config.Profiles[0].Pages[0].Buttons.empty());
  }
}

TEST(Load, MigratesVersionTwo) {
  auto r = Load(Fixture("v2.json"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  const Config& c = r->config;
  EXPECT_TRUE(r->changed);
  EXPECT_EQ(c.Version, 3);
  EXPECT_EQ(c.Rev, 7) << "the store never touches rev";
  EXPECT_EQ(c.ActiveProfile, "p1");
  EXPECT_EQ(c.Settings.HTTPSPort, 9443);
  EXPECT_EQ(c.Settings.Theme, "midnight") << "added where missing";
  EXPECT_FALSE(c.Settings.MediaStrip) << "kept where present";
  ASSERT_EQ(c.Devices.size(), 2u);
  EXPECT_EQ(c.Devices[0].TokenHash, HashToken("secret-token"));
  EXPECT_EQ(c.Devices[1].TokenHash, "aa") << "an empty token does not replace the hash";
  // The half second must survive reading: the expected time is 2024-05-02 09:30:00.5 UTC, not the
  // whole second.
  EXPECT_EQ(c.Devices[0].LastSeen,
            Time(std::chrono::seconds(1714642200)) + std::chrono::milliseconds(500));
}

TEST(Load, VersionTwoNeverKeepsClearTokens) {
  auto r = Load(
      R"({"profiles": [{"id": "p", "pages": [{"id": "x", "columns": 2}]}],
          "devices": [{"id": "d", "token": "abc"}, null],
          "settings": {"theme": "light"}})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The null entry does not fail the load and still counts as a device, unlike a null button in
  // version 1, which stops the migration.
  ASSERT_EQ(r->config.Devices.size(), 2u);
  EXPECT_EQ(r->config.Devices[0].TokenHash, HashToken("abc"));
  EXPECT_EQ(r->config.Settings.Theme, "light");
  // The settings lack this member. Coming from version 2 it is filled in as true, while a version
  // 3 file without it stays at false, as RepairsMissingValues checks.
  EXPECT_TRUE(r->config.Settings.MediaStrip);
  const std::string file = EncodeFile(r->config);
  // The quotes belong to the search: a hash could contain the letters abc by chance, and the name
  // tokenHash begins with token. Only the clear value or the old member name as a whole may count
  // as a find.
  EXPECT_EQ(file.find("\"abc\""), std::string::npos);
  EXPECT_EQ(file.find("\"token\""), std::string::npos);
}

TEST(Load, VersionIsGuessedWithoutTheMember) {
  // With profiles: version 2 (no v1 page wrapping, the profile is kept).
  auto v2 = Load(R"({"profiles": [{"id": "mine", "pages": [{"id": "pg", "columns": 2}]}]})");
  ASSERT_TRUE(v2.ok());
  EXPECT_EQ(v2->config.Profiles.at(0).ID, "mine");
  EXPECT_EQ(v2->config.Version, 3);
  // Without: version 1 (its top-level buttons become the page).
  auto v1 = Load(R"({"buttons": [{"label": "A"}]})");
  ASSERT_TRUE(v1.ok());
  EXPECT_EQ(v1->config.Profiles.at(0).ID, "default");
  EXPECT_EQ(v1->config.Profiles[0].Pages.at(0).Buttons.at(0).Label, "A");
  // A version that is not a number counts as missing.
  auto text = Load(R"({"version": "3", "profiles": null})");
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(text->config.Version, 3);
}

TEST(Load, CurrentCompleteFileIsUnchanged) {
  auto r = Load(Fixture("v3.json"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_FALSE(r->changed);
  EXPECT_EQ(r->config.Rev, 12);
  EXPECT_EQ(r->config.Profiles[0].Pages[0].Buttons[0].Phrases, std::vector<std::string>{"skip"});
  // Whole numbers written as fractions or exponents are still whole numbers.
  auto floats = Load(R"({"version": 3.0, "rev": 1e1, "activeProfile": "p",
      "profiles": [{"id": "p", "pages": [{"columns": 4.0}]}],
      "settings": {"httpsPort": 1, "httpPort": 2, "adminPort": 3, "theme": "t"},
      "adminKey": "k"})");
  ASSERT_TRUE(floats.ok()) << floats.error().message();
  // This document has just what keeps a version 3 file from being repaired: three ports other than
  // 0, a theme, an admin key, an active profile that exists and columns other than 0. The page has
  // no id and no buttons, and that alone does not count as a change. 1e1 is read as 10.
  EXPECT_FALSE(floats->changed);
  EXPECT_EQ(floats->config.Rev, 10);
}

TEST(Load, RepairsMissingValues) {
  // Shared by the cases that are about something else, so that each of them is incomplete in one
  // way only and its changed flag cannot come from the settings.
  const std::string complete_settings =
      R"("settings": {"httpsPort": 1, "httpPort": 2, "adminPort": 3, "theme": "t"})";
  struct Case {
    const char* name;
    std::string doc;
    std::function<void(const Config&)> check;
  };
  const Case cases[] = {
      {"ports and theme",
       R"({"version": 3, "activeProfile": "p", "profiles": [{"id": "p", "pages": [{"columns": 2}]}],
           "settings": {"httpsPort": 0, "httpPort": 70000}, "adminKey": "k"})",
       [](const Config& c) {
         // An explicit 0 is treated like a missing member: httpsPort is 0 and adminPort is absent,
         // and both get their defaults. 70000 is above the highest port number, 65535, and still
         // passes through Load.
         EXPECT_EQ(c.Settings.HTTPSPort, 8765);
         EXPECT_EQ(c.Settings.HTTPPort, 70000) << "only zero is replaced";
         EXPECT_EQ(c.Settings.AdminPort, 8766);
         EXPECT_EQ(c.Settings.Theme, "midnight");
         EXPECT_FALSE(c.Settings.MediaStrip) << "a current file keeps its false";
       }},
      {"admin key",
       R"({"version": 3, "activeProfile": "p", "profiles": [{"id": "p", "pages": [{"columns": 2}]}], )" +
           complete_settings + "}",
       [](const Config& c) { EXPECT_EQ(c.AdminKey.size(), 48u); }},
      {"no profiles",
       R"({"version": 3, "activeProfile": "gone", "profiles": [], "adminKey": "k", )" +
           complete_settings + "}",
       [](const Config& c) {
         // An empty list brings in the profile of the default deck with its 12 buttons, and the
         // active profile "gone" has to follow to "default", or it would name a profile that does
         // not exist.
         ASSERT_EQ(c.Profiles.size(), 1u);
         EXPECT_EQ(c.Profiles[0].ID, "default");
         EXPECT_EQ(c.Profiles[0].Pages.at(0).Buttons.size(), 12u);
         EXPECT_EQ(c.ActiveProfile, "default");
         EXPECT_EQ(c.Settings.HTTPSPort, 1) << "settings are not replaced";
       }},
      {"active profile deleted",
       R"({"version": 3, "activeProfile": "gone", "adminKey": "k", "profiles": [
           {"id": "first", "pages": [{"columns": 2}]}, {"id": "second", "pages": []}], )" +
           complete_settings + "}",
       [](const Config& c) { EXPECT_EQ(c.ActiveProfile, "first"); }},
      {"columns 0",
       R"({"version": 3, "activeProfile": "p", "adminKey": "k", "profiles": [{"id": "p", "pages": [
           {"columns": 0}, {"columns": 1}, {"columns": 99}]}], )" +
           complete_settings + "}",
       [](const Config& c) {
         const auto& pages = c.Profiles[0].Pages;
         // Only 0 is repaired, to 3. This is looser than the migration from version 1, where 1 and
         // 9 are replaced too.
         EXPECT_EQ(pages[0].Columns, 3);
         EXPECT_EQ(pages[1].Columns, 1) << "other values are not checked on reading";
         EXPECT_EQ(pages[2].Columns, 99);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Load(c.doc);
    ASSERT_TRUE(r.ok()) << r.error().message();
    // Open decides by this flag whether to back up and rewrite the file; a repair that did not set
    // it would be done again in memory at every start and never reach the disk.
    EXPECT_TRUE(r->changed);
    c.check(r->config);
  }
}

// ---- Open ----

TEST_F(StoreTest, MissingFileStartsTheDefaultDeck) {
  // Neither a nor b exists, so Open has to create both folders, for the owner alone, before it can
  // write the file.
  const fs::path nested = dir_ / "a" / "b" / "config.json";
  Opened o = Store::Open(nested);
  ASSERT_TRUE(o.status.ok()) << o.status.error().message();
  ASSERT_NE(o.store, nullptr);
  const Config c = o.store->Get();
  EXPECT_EQ(c.Profiles.at(0).Pages.at(0).Buttons.size(), 12u);
  EXPECT_EQ(ReadFile(nested), EncodeFile(c));
  ExpectMode(nested, 0600u);
  ExpectMode(dir_ / "a", 0700u);
  ExpectMode(dir_ / "a" / "b", 0700u);
  EXPECT_TRUE(Companions(nested.parent_path()).empty()) << "no .tmp, .bak or .broken- file";
  EXPECT_FALSE(o.setAside.has_value());
}

TEST_F(StoreTest, CurrentFileIsNotRewritten) {
  const std::string bytes = Fixture("v3.json");
  WriteFile(path_, bytes);
  // Whole seconds: the Windows runtime sets file times only to the second.
  const auto old_time =
      std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now()) -
      std::chrono::hours(24);
  // With the time a day back, even a rewrite with identical bytes would show; comparing the
  // contents alone would miss it.
  fs::last_write_time(path_, old_time);

  Opened o = Store::Open(path_);
  ASSERT_TRUE(o.status.ok()) << o.status.error().message();
  ASSERT_NE(o.store, nullptr);
  EXPECT_EQ(ReadFile(path_), bytes);
  EXPECT_EQ(fs::last_write_time(path_), old_time);
  EXPECT_TRUE(Companions(dir_).empty());
  EXPECT_EQ(o.store->Get().Rev, 12);
}

TEST_F(StoreTest, RepairedFileIsRewrittenWithABackup) {
  std::string bytes = Fixture("v3.json");
  // The text searched for is 12 characters long, quotes and space included. If the fixture loses
  // that spelling, find gives npos and replace throws, so the test cannot go on with an undamaged
  // file.
  bytes.replace(bytes.find("\"columns\": 4"), 12, "\"columns\": 0");
  WriteFile(path_, bytes);
  // Starts from 0644, readable by everyone, so the 0600 expected below for the backup and the new
  // file cannot simply be carried over from the old one.
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write |
                             fs::perms::group_read | fs::perms::others_read);

  Opened o = Store::Open(path_);
  ASSERT_TRUE(o.status.ok()) << o.status.error().message();
  const Config c = o.store->Get();
  EXPECT_EQ(c.Profiles[0].Pages[0].Columns, 3);
  EXPECT_EQ(ReadFile(path_), EncodeFile(c));
  EXPECT_EQ(ReadFile(dir_ / "config.json.bak"), bytes);
  ExpectMode(dir_ / "config.json.bak", 0600u);
  ExpectMode(path_, 0600u);
  EXPECT_EQ(Companions(dir_), std::vector<std::string>{"config.json.bak"});
}

TEST_F(StoreTest, OlderVersionsAreMigratedWithABackup) {
  for (const char* fixture : {"v1.json", "v2.json"}) {
    SCOPED_TRACE(fixture);
    const std::string bytes = Fixture(fixture);
    // The folder is not cleared between the rounds: the second fixture overwrites the file
    // migrated in the first, and the first backup is still there to be replaced.
    WriteFile(path_, bytes);
    Opened o = Store::Open(path_);
    ASSERT_TRUE(o.status.ok()) << o.status.error().message();
    EXPECT_EQ(ReadFile(dir_ / "config.json.bak"), bytes) << "replaces an earlier backup";
    auto reread = Load(ReadFile(path_));
    ASSERT_TRUE(reread.ok());
    // If the written file still counted as changed, the next start would back it up again and
    // replace the user's original in config.json.bak with bytes already migrated.
    EXPECT_FALSE(reread->changed) << "the written file is current";
    EXPECT_EQ(reread->config, o.store->Get());
  }
}

TEST_F(StoreTest, UnreadableFilesAreSetAside) {
  struct Case {
    const char* bytes;
    std::string reason;
  };
  const Case cases[] = {
      {R"({"version": 0})", "no migration from version 0"},
      {"null", "config is not valid JSON: "},
      {"{oops", "config is not valid JSON: "},
  };
  for (const auto& [bytes, reason] : cases) {
    SCOPED_TRACE(bytes);
    // Each case needs an empty folder, because the check below expects exactly one companion, the
    // file set aside in this round.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    WriteFile(path_, bytes);
    Opened o = Store::Open(path_);
    ASSERT_TRUE(o.status.ok()) << o.status.error().message();
    ASSERT_NE(o.store, nullptr);
    EXPECT_EQ(o.store->Get().Profiles.at(0).ID, "default");
    EXPECT_EQ(o.store->Get().Rev, 1);
    EXPECT_EQ(ReadFile(path_), EncodeFile(o.store->Get()));
    const auto names = Companions(dir_);
    ASSERT_EQ(names.size(), 1u);
    const std::string& aside = names[0];
    // The time stamp depends on the clock, so the name is checked by its shape.
    // "config.json.broken-" takes 19 characters and the date 8, which puts the dash before the
    // time at index 27.
    ASSERT_EQ(aside.size(), std::string("config.json.broken-20240101-120000").size()) << aside;
    EXPECT_EQ(aside.rfind("config.json.broken-", 0), 0u);
    EXPECT_EQ(aside[27], '-');
    EXPECT_EQ(ReadFile(dir_ / aside), bytes);
    // Where the file went and why, for the user.
    ASSERT_TRUE(o.setAside.has_value());
    EXPECT_EQ(o.setAside->path, dir_ / aside);
    EXPECT_EQ(o.setAside->reason.message().rfind(reason, 0), 0u) << o.setAside->reason.message();
  }
}

// A file from a newer Veltrano, say after going back one version: its deck,
// ports and phones are used, and nothing is written until that version is
// installed again, so that going forward again loses nothing either.
TEST_F(StoreTest, NewerFileOpensReadOnly) {
  // Three members are unknown to this build: layoutHints in a page, hapticStrength in the settings
  // and widgets at the top. They must not disturb the reading of the rest, and any rewrite from
  // the record would drop them.
  const std::string bytes = R"({
  "version": 4,
  "rev": 7,
  "activeProfile": "p1",
  "profiles": [{"id": "p1", "name": "Games", "pages": [{"id": "g1", "name": "Home",
      "columns": 4, "buttons": [], "layoutHints": {"dense": true}}]}],
  "settings": {"httpsPort": 9443, "httpPort": 9080, "adminPort": 9444, "theme": "oled",
      "hapticStrength": 3},
  "devices": [{"id": "d1", "name": "Pixel", "tokenHash": "ab", "created": "2026-01-02T03:04:05Z",
      "lastSeen": "2026-01-02T03:04:05Z", "lastIP": "192.168.1.9"}],
  "adminKey": "k1",
  "widgets": [{"kind": "clock"}]
})";
  WriteFile(path_, bytes);
  const auto old_time = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now()) -
                        std::chrono::hours(24);
  fs::last_write_time(path_, old_time);

  Opened o = Store::Open(path_);
  ASSERT_TRUE(o.status.ok()) << o.status.error().message();
  ASSERT_NE(o.store, nullptr);
  EXPECT_FALSE(o.setAside.has_value());
  EXPECT_EQ(o.store->ReadOnly(),
            "this configuration belongs to a newer Veltrano (configuration version 4; this one "
            "reads up to 3); install it again to make changes");
  const Config c = o.store->Get();
  EXPECT_EQ(c.Profiles.at(0).Name, "Games");
  EXPECT_EQ(c.Profiles.at(0).Pages.at(0).Columns, 4);
  EXPECT_EQ(c.Settings.HTTPSPort, 9443);
  EXPECT_EQ(c.Settings.Theme, "oled");
  ASSERT_EQ(c.Devices.size(), 1u);
  EXPECT_EQ(c.Devices[0].TokenHash, "ab");
  EXPECT_EQ(c.AdminKey, "k1");

  // Every change is refused before it runs: the settings page, the tray, and
  // the phones' own writes (pairing, last seen, layout saves) alike.
  bool ran = false;
  // The change would succeed and clear the devices if it ran, so both the flag and the comparison
  // with the earlier copy would give it away.
  Status st = o.store->Update([&](Config& next) {
    ran = true;
    next.Devices.clear();
    return OK();
  });
  ASSERT_FALSE(st.ok());
  // Callers recognise the refusal by comparing with ErrReadOnly, not by its text; the text is the
  // store's own explanation, ready to be shown.
  EXPECT_TRUE(st.error().Is(ErrReadOnly()));
  EXPECT_EQ(st.error().message(), o.store->ReadOnly());
  EXPECT_FALSE(ran);
  EXPECT_EQ(o.store->Get(), c);

  // Not a byte written: no rewrite, no backup, no temporary file.
  EXPECT_EQ(ReadFile(path_), bytes);
  EXPECT_EQ(fs::last_write_time(path_), old_time);
  EXPECT_TRUE(Companions(dir_).empty());

  // A current file is not read-only.
  WriteFile(path_, Fixture("v3.json"));
  Opened current = Store::Open(path_);
  ASSERT_TRUE(current.status.ok());
  EXPECT_EQ(current.store->ReadOnly(), "");
}

// A newer file this build cannot read at all is never set aside for the
// default deck: the program runs on that deck in memory, read-only, and the
// newer version finds its file as it left it.
TEST_F(StoreTest, UnreadableNewerFileStaysAndRunsReadOnly) {
  // Two cases, since the last two literals join into one string. The first has no profiles at all;
  // the second has a usable profile but text for a port. In both the whole default deck is used,
  // not the readable part of the file.
  for (const char* bytes : {R"({"version": 4, "rev": 9})",
                            R"({"version": 4, "profiles": [{"id": "a", "name": "A"}], )"
                            R"("settings": {"httpsPort": "x"}})"}) {
    SCOPED_TRACE(bytes);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    WriteFile(path_, bytes);
    Opened o = Store::Open(path_);
    ASSERT_TRUE(o.status.ok()) << o.status.error().message();
    ASSERT_NE(o.store, nullptr);
    EXPECT_FALSE(o.setAside.has_value());
    EXPECT_EQ(o.store->ReadOnly().rfind("this configuration belongs to a newer Veltrano", 0), 0u);
    EXPECT_EQ(o.store->Get().Profiles.at(0).ID, "default");
    EXPECT_FALSE(o.store->Update([](Config&) { return OK(); }).ok());
    EXPECT_EQ(ReadFile(path_), bytes);
    EXPECT_TRUE(Companions(dir_).empty());
  }
}

// What cannot wait for the newer version (a lost phone's removal) changes
// the record in memory only; a store that saves takes no such change.
TEST_F(StoreTest, UnsavedChangesOnlyOnAReadOnlyStore) {
  const std::string bytes =
      R"({"version": 4, "profiles": [{"id": "a", "name": "A", "pages": []}], "devices": [)"
      R"({"id": "d1", "name": "Lost", "tokenHash": "ab", "created": "2026-01-02T03:04:05Z",)"
      R"( "lastSeen": "2026-01-02T03:04:05Z", "lastIP": "192.168.1.9"}]})";
  WriteFile(path_, bytes);
  Opened o = Store::Open(path_);
  ASSERT_TRUE(o.status.ok());
  ASSERT_FALSE(o.store->ReadOnly().empty());
  ASSERT_TRUE(o.store->UpdateUnsaved([](Config& c) {
                c.Devices.clear();
                return OK();
              }).ok());
  EXPECT_TRUE(o.store->Get().Devices.empty());
  EXPECT_EQ(ReadFile(path_), bytes);
  EXPECT_TRUE(Companions(dir_).empty());
  // A failing change changes nothing.
  EXPECT_FALSE(o.store->UpdateUnsaved([](Config& c) {
                 // Set on the copy before the error is returned, so the check on Rev below fails
                 // if that copy is kept after all.
                 c.Rev = 99;
                 return Status(Error("no"));
               }).ok());
  EXPECT_NE(o.store->Get().Rev, 99);

  WriteFile(path_, Fixture("v3.json"));
  Opened current = Store::Open(path_);
  ASSERT_TRUE(current.status.ok());
  // Refused although the change itself would succeed. Update starts from the current record and
  // writes all of it, so a change kept only in memory here would reach the disk with the next,
  // unrelated Update.
  EXPECT_FALSE(current.store->UpdateUnsaved([](Config&) { return OK(); }).ok());
}

TEST(Load, NewerFilesAreReadAsFarAsKnown) {
  struct Case {
    std::string bytes;
    std::string error;  // a prefix; "" when read
  };
  // Without a list of profiles a newer file is turned away with the plain request to update. With
  // one it is decoded, and a member of the wrong type is then named in the message.
  const Case cases[] = {
      {R"({"version": 5, "profiles": [{"id": "a", "name": "A", "pages": []}], "extra": 1})", ""},
      {R"({"version": 4, "profiles": [{"id": "a", "name": "A"}], "settings": {"httpsPort": "x"}})",
       "config version 4 is newer than this Veltrano (3) and unreadable: json: cannot unmarshal "
       "string into field"},
      {R"({"version": 4, "profiles": "all of them"})",
       "config version 4 is newer than this Veltrano (3); please update"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    Result<Loaded> r = Load(c.bytes);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      // The 5 belongs to the one case that is read; another readable case with a different version
      // would need its expected number in the table.
      EXPECT_EQ(r->newer, 5);
      EXPECT_EQ(r->config.Profiles.at(0).Name, "A");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message().rfind(c.error, 0), 0u) << r.error().message();
    }
  }
  Result<Loaded> current = Load(Fixture("v3.json"));
  ASSERT_TRUE(current.ok());
  EXPECT_EQ(current->newer, 0);
}

TEST_F(StoreTest, UnreadableFileThatCannotBeSetAsideIsKept) {
  const std::string bytes = "{\"version\": 0}";
  WriteFile(path_, bytes);
  // Directories in the way of every name the rename could pick now.
  const auto now = Now();
  // Open takes its own time stamp a little later, so the names from one second before to five
  // seconds after are all blocked, seven in total. A file cannot be renamed over a folder, so each
  // of them makes the move fail.
  for (int s = -1; s <= 5; ++s) {
    const std::string stamp = FormatFileStamp(now + std::chrono::seconds(s));
    fs::create_directories(dir_ / ("config.json.broken-" + stamp) / "occupied");
  }
  Opened o = Store::Open(path_);
  // With no store there is nothing that could later write the default deck over the file.
  EXPECT_EQ(o.store, nullptr);
  ASSERT_FALSE(o.status.ok());
  EXPECT_EQ(o.status.error().message().rfind("cannot set aside unreadable " + path_.string(), 0),
            0u)
      << o.status.error().message();
  EXPECT_EQ(ReadFile(path_), bytes) << "the user's file is not overwritten";
}

TEST_F(StoreTest, ReadErrorsOtherThanMissingStopTheStart) {
  // The path exists but cannot be read as a file. Taking this for a missing file would start the
  // default deck instead of reporting the error.
  fs::create_directories(path_);  // a folder where the file belongs
  Opened o = Store::Open(path_);
  EXPECT_EQ(o.store, nullptr);
  ASSERT_FALSE(o.status.ok());
  EXPECT_NE(o.status.error().message().find(path_.string()), std::string::npos);
  EXPECT_TRUE(fs::is_directory(path_));
}

TEST_F(StoreTest, FailedFirstWriteReturnsTheStoreAndTheError) {
  // A folder under the temporary name keeps it from being opened as a file, and the entry inside
  // keeps a plain remove from clearing it away.
  fs::create_directories(dir_ / "config.json.tmp" / "occupied");
  Opened o = Store::Open(path_);
  ASSERT_NE(o.store, nullptr);
  ASSERT_FALSE(o.status.ok());
  EXPECT_NE(o.status.error().message().find("config.json.tmp"), std::string::npos);
  // The failure comes before the rename, so no partial config.json is left behind.
  EXPECT_FALSE(fs::exists(path_));
}

// ---- Get and Update ----

TEST_F(StoreTest, UpdateWritesAndGetCopies) {
  Opened o = Store::Open(path_);
  ASSERT_TRUE(o.status.ok());
  Store& s = *o.store;

  Config copy = s.Get();
  copy.Settings.Paused = true;
  EXPECT_FALSE(s.Get().Settings.Paused) << "a copy has no effect on the store";

  ASSERT_TRUE(s.Update([](Config& c) {
                 c.Settings.PCName = "Den <PC>";
                 return OK();
               }).ok());
  EXPECT_EQ(s.Get().Settings.PCName, "Den <PC>");
  EXPECT_EQ(s.Get().Rev, 1) << "the store never raises rev itself";
  EXPECT_EQ(ReadFile(path_), EncodeFile(s.Get()));
  EXPECT_NE(ReadFile(path_).find("Den \\u003cPC\\u003e"), std::string::npos);
  EXPECT_TRUE(Companions(dir_).empty());
}

TEST_F(StoreTest, FailedChangeLeavesEverythingAsItWas) {
  Opened o = Store::Open(path_);
  ASSERT_TRUE(o.status.ok());
  const Config before = o.store->Get();
  const std::string bytes = ReadFile(path_);

  // The change edits the record before it fails, which shows that it works on a copy: edits made
  // in place would remain after the error.
  Status st = o.store->Update([](Config& c) {
    c.Rev = 99;
    c.Profiles.clear();
    return Error("no such page");
  });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "no such page");
  EXPECT_EQ(o.store->Get(), before);
  EXPECT_EQ(ReadFile(path_), bytes);
}

TEST_F(StoreTest, FailedWriteChangesNothing) {
  Opened o = Store::Open(path_);
  ASSERT_TRUE(o.status.ok());
  const Config before = o.store->Get();
  const std::string bytes = ReadFile(path_);
  // Blocks the write only after Open has succeeded, so the store already has a good record and
  // file to fall back on.
  fs::create_directories(dir_ / "config.json.tmp" / "occupied");  // the write cannot happen

  Status st = o.store->Update([](Config& c) {
    c.Rev++;
    c.Settings.Paused = true;
    return OK();
  });
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find("config.json.tmp"), std::string::npos)
      << st.error().message();
  EXPECT_EQ(o.store->Get(), before) << "a change that was not stored is not applied";
  EXPECT_EQ(ReadFile(path_), bytes);

  // The next, unrelated change carries only itself.
  fs::remove_all(dir_ / "config.json.tmp");
  ASSERT_TRUE(o.store
                  ->Update([](Config& c) {
                    c.LastGame = "g";
                    return OK();
                  })
                  .ok());
  // Read back from the disk, not from the store. Had the failed change lingered in memory, this
  // write would have carried it along, with Rev one higher and Paused set.
  const Config after = Load(ReadFile(path_))->config;
  EXPECT_EQ(after.Rev, before.Rev);
  EXPECT_FALSE(after.Settings.Paused);
  EXPECT_EQ(after.LastGame, "g");
}

TEST(MemoryStore, NeverWritesAndSerialisesUpdates) {
  Store s("", Default());
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&s] {
      for (int i = 0; i < kEach; ++i) {
        // Both fields change together and LastGame is derived from Rev, so a reader can tell a
        // half-made change by the two not matching. The increment is a read and a write; two
        // updates that overlapped would lose a count.
        ASSERT_TRUE(s.Update([](Config& c) {
                       c.Rev++;
                       c.LastGame = std::to_string(c.Rev);
                       return OK();
                     }).ok());
        // Other threads may have updated in between, so the copy is compared only with itself, not
        // with the number this thread has just written.
        const Config seen = s.Get();
        EXPECT_EQ(seen.LastGame, std::to_string(seen.Rev)) << "no half changes";
      }
    });
  }
  // The threads hold a reference to s, and a thread that is destroyed unjoined ends the program;
  // all must be finished before the total is read.
  for (auto& t : threads) t.join();
  // The default deck starts at Rev 1 and 4 threads add 200 each, so exactly 801 is expected; a
  // lost update would give less.
  EXPECT_EQ(s.Get().Rev, 1 + kThreads * kEach);
  EXPECT_TRUE(s.Path().empty());
}

}  // namespace
}  // namespace veltrano::config
