/*
 * Checks the path rules with literal inputs, and the choice among Steam folders with real ones
 * made below the temporary directory. The rule functions receive the environment's values as
 * arguments, so the cases do not depend on the machine's own settings. The tables name the failing
 * input when an expectation does not hold.
 */
#include "internal/platform/locations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace veltrano::platform {
namespace {

using Paths = std::vector<std::string>;

// An empty base folder adds no Start menu entry, while an empty ProgramData makes the Epic path
// use its default. The user's own Start menu comes before the shared one.
TEST(Locations, WindowsRules) {
  EXPECT_EQ(startMenuDirsFrom("C:\\Users\\ann\\AppData\\Roaming", "C:\\ProgramData"),
            (Paths{"C:\\Users\\ann\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs",
                   "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"}));
  EXPECT_EQ(startMenuDirsFrom("", "C:\\ProgramData"),
            (Paths{"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"}));
  EXPECT_TRUE(startMenuDirsFrom("", "").empty());

  EXPECT_EQ(epicManifestDirFrom(""), "C:\\ProgramData\\Epic\\EpicGamesLauncher\\Data\\Manifests");
  EXPECT_EQ(epicManifestDirFrom("D:\\PD\\"), "D:\\PD\\Epic\\EpicGamesLauncher\\Data\\Manifests");

  struct Case {
    std::string in, want;
  };
  // Cleaning keeps letter case and a share's leading double backslash. A ".." cannot climb above a
  // drive's root, but in a relative path the surplus one stays: "steam/../../x" leaves "..\\x".
  const std::vector<Case> cases = {
      {"c:/program files (x86)/steam", "c:\\program files (x86)\\steam"},
      {"C:\\Steam\\", "C:\\Steam"},
      {"C://Games//./Steam/../Steam2", "C:\\Games\\Steam2"},
      {"C:\\..\\Steam", "C:\\Steam"},
      {"\\\\nas\\games/steam", "\\\\nas\\games\\steam"},
      {"steam/../../x", "..\\x"},
      {"", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanWindowsPath(c.in), c.want) << c.in;
}

TEST(Locations, XdgApplicationDirs) {
  struct Case {
    std::string dataHome, home, dataDirs;
    Paths want;
  };
  // Relative folders are dropped, and "/usr/share/" and "/usr/share" count as one, kept at its
  // first position.
  const std::vector<Case> cases = {
      {"", "/home/ann", "",
       {"/home/ann/.local/share/applications", "/usr/local/share/applications",
        "/usr/share/applications"}},
      {"/data/ann/", "/home/ann", "/usr/share/:/var/lib/flatpak/exports/share:relative:/usr/share",
       {"/data/ann/applications", "/usr/share/applications",
        "/var/lib/flatpak/exports/share/applications"}},
      {"relative", "", "/usr/share", {"/usr/share/applications"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(xdgApplicationDirs(c.dataHome, c.home, c.dataDirs), c.want) << c.dataDirs;
}

TEST(Locations, SteamOnLinux) {
  EXPECT_EQ(steamCandidates("/home/ann"),
            (Paths{"/home/ann/.local/share/Steam", "/home/ann/.steam/steam",
                   "/home/ann/.var/app/com.valvesoftware.Steam/.local/share/Steam"}));
  EXPECT_TRUE(steamCandidates("").empty());

  namespace fs = std::filesystem;
  const fs::path home = fs::temp_directory_path() / ("vt-steamhome-" + std::to_string(::rand()));
  fs::remove_all(home);
  // In C++20 u8string yields char8_t, so the bytes are copied one by one into a plain string.
  const auto text = [](const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
  };
  // Folder "b" is never created, so the last check also shows that a missing candidate in between
  // is passed over.
  const Paths candidates = {text(home / "a"), text(home / "b"), text(home / "c")};
  EXPECT_EQ(pickSteamRoot(candidates), "");
  fs::create_directories(home / "a");
  EXPECT_EQ(pickSteamRoot(candidates), text(home / "a"));  // exists, no steamapps anywhere
  fs::create_directories(home / "c" / "steamapps");
  EXPECT_EQ(pickSteamRoot(candidates), text(home / "c"));  // the one with games wins
  fs::remove_all(home);
}

}  // namespace
}  // namespace veltrano::platform
