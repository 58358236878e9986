/*
 * Checks forwarding pages against real files in a temporary folder: names, contents, permissions,
 * escaping and expiry. The tests that depend on POSIX links, modes or environment calls are built
 * only outside Windows. Each test gets its own folder through the fixture, so pages left by one
 * cannot affect another's counts.
 */
#include "internal/platform/desktop/forwardpage.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <set>

#include "internal/testkit/files.h"

namespace veltrano::platform {
namespace {

namespace fs = std::filesystem;

class ForwardPageTest : public ::testing::Test {
 protected:
  // Must stay declared before root_, which is initialised from it.
  testkit::TempDir tmp_;
  const fs::path root_ = tmp_.path();
};

TEST_F(ForwardPageTest, EachPageIsNewAndForTheOwnerOnly) {
  const std::string dir = (root_ / "pages").string();
  // The '&' makes the escaping matter, and the fragment must reach the page intact.
  const std::string url = "http://127.0.0.1:8766/#c=AbC-_9&tab=pair";
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {
    Result<std::string> page = WriteForwardPage(dir, url);
    ASSERT_TRUE(page.ok()) << page.error().message();
    EXPECT_EQ(fs::path(*page).parent_path(), fs::path(dir));
    const std::string name = fs::path(*page).filename().string();
    EXPECT_TRUE(name.starts_with("open-") && name.ends_with(".html")) << name;
    names.insert(name);
    // The file must match the generated text byte for byte, which also rules out line-break
    // translation.
    EXPECT_EQ(testkit::ReadFile(*page), ForwardPageHTML(url));
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(page->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
  }
  // A set drops duplicates, so three entries prove three different names.
  EXPECT_EQ(names.size(), 3u);
}

TEST_F(ForwardPageTest, PageReplacesItselfWithTheAddress) {
  // The quote would end the string or the attribute, and "</script>" would end the script element,
  // if either went in unescaped.
  const std::string html = ForwardPageHTML("http://127.0.0.1:1/#c=x&tab=pair\"</script><b>");
  EXPECT_NE(html.find("<script>location.replace(\"http://127.0.0.1:1/#c=x\\u0026tab=pair"
                      "\\u0022\\u003c/script\\u003e\\u003cb\\u003e\");</script>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<a href=\"http://127.0.0.1:1/#c=x&amp;tab=pair&quot;&lt;/script&gt;"
                      "&lt;b&gt;\">"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<meta name=\"referrer\" content=\"no-referrer\">"), std::string::npos);
}

TEST_F(ForwardPageTest, OldPagesGoWhenTheNextIsWritten) {
  const fs::path dir = root_ / "pages";
  fs::create_directories(dir);
  const auto now = fs::file_time_type::clock::now();
  struct Entry {
    const char* name;
    std::chrono::seconds age;
    bool kept;
  };
  // The default limit is 120 seconds: 121 is past it and 30 is not. notes.txt is far older but
  // does not match the page name pattern.
  const Entry entries[] = {
      {"open-0000000000000001.html", std::chrono::seconds(121), false},
      {"open-0000000000000002.html", std::chrono::seconds(30), true},
      {"notes.txt", std::chrono::seconds(600), true},
  };
  for (const auto& e : entries) {
    std::ofstream(dir / e.name) << "x";
    // Backdating the files avoids having to wait for them to expire.
    fs::last_write_time(dir / e.name, now - e.age);
  }
  ASSERT_TRUE(WriteForwardPage(dir.string(), "http://127.0.0.1:1/").ok());
  for (const auto& e : entries) EXPECT_EQ(fs::exists(dir / e.name), e.kept) << e.name;
  // With age zero the cutoff is now, so both the 30-second-old page and the one just written go.
  SweepForwardPages(dir.string(), std::chrono::seconds(0));
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  int pages = 0;
  // The comparison adds 0 or 1 per entry, so this counts the .html files.
  for (const auto& f : fs::directory_iterator(dir)) pages += f.path().extension() == ".html";
  EXPECT_EQ(pages, 0);
}

#ifndef _WIN32
TEST_F(ForwardPageTest, FolderMustBeTheUsersOwn) {
  // A link planted where the folder should be is not followed.
  fs::create_directories(root_ / "elsewhere");
  // The target is a proper folder of this user, so only the link itself can be the reason for
  // refusal.
  fs::create_symlink(root_ / "elsewhere", root_ / "linked");
  Result<std::string> linked = WriteForwardPage((root_ / "linked").string(), "http://127.0.0.1:1/");
  ASSERT_FALSE(linked.ok());
  EXPECT_NE(linked.error().message().find("is not a folder of this user"), std::string::npos)
      << linked.error().message();
  // Nothing may have been written through the link before the refusal.
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));

  // A folder of ours that others may read is closed first.
  fs::create_directories(root_ / "open");
  // This is mode 0755; the write must succeed and leave 0700 rather than report an error.
  fs::permissions(root_ / "open", fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  ASSERT_TRUE(WriteForwardPage((root_ / "open").string(), "http://127.0.0.1:1/").ok());
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "open").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ForwardPageTest, FolderIsTheRuntimeFoldersWhenThereIsOne) {
  struct Case {
    const char* runtime;  // nullptr: unset
    std::string want;
  };
  const std::string run = root_.string();
  // Only an absolute path to an existing folder is used; unset, relative and missing ones give the
  // data folder's "run".
  const Case cases[] = {
      {run.c_str(), run + "/veltrano"},
      {nullptr, "/data/run"},
      {"relative/run", "/data/run"},
      {"/no/such/folder", "/data/run"},
  };
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // Copied because the setenv calls below may invalidate the pointer from getenv.
  const std::string saved = old ? old : "";
  for (const auto& c : cases) {
    if (c.runtime) {
      ::setenv("XDG_RUNTIME_DIR", c.runtime, 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    EXPECT_EQ(ForwardPageDir("/data"), c.want) << (c.runtime ? c.runtime : "unset");
  }
  if (old) {
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

TEST_F(ForwardPageTest, FileURLs) {
  struct Case {
    std::string path, want;
  };
  // Space, '#', '%' and '?' would be misread in a URL, so they are encoded. The last case shows
  // that a two-byte UTF-8 character becomes two escapes.
  const Case cases[] = {
      {"/run/user/1000/veltrano/open-ab.html", "file:///run/user/1000/veltrano/open-ab.html"},
      {"/home/a b/#x%?.html", "file:///home/a%20b/%23x%25%3F.html"},
      {"/home/\xc3\xa9/p.html", "file:///home/%C3%A9/p.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileURL(c.path), c.want) << c.path;
}
#endif

}  // namespace
}  // namespace veltrano::platform
