#include "internal/importer/locations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace veltrano::importer {
namespace {

using Paths = std::vector<std::string>;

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
  const auto text = [](const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
  };
  const Paths candidates = {text(home / "a"), text(home / "b"), text(home / "c")};
  EXPECT_EQ(pickSteamRoot(candidates), "");
  fs::create_directories(home / "a");
  EXPECT_EQ(pickSteamRoot(candidates), text(home / "a"));  // exists, no steamapps anywhere
  fs::create_directories(home / "c" / "steamapps");
  EXPECT_EQ(pickSteamRoot(candidates), text(home / "c"));  // the one with games wins
  fs::remove_all(home);
}

TEST(Locations, LaunchBox) {
  const Paths windows = launchBoxCandidatesWindows("C:\\Users\\ann");
  ASSERT_EQ(windows.size(), 19u);
  EXPECT_EQ(windows[0], "C:\\Users\\ann\\LaunchBox");
  EXPECT_EQ(windows[1], "C:\\LaunchBox");
  EXPECT_EQ(windows[2], "C:\\Games\\LaunchBox");
  EXPECT_EQ(windows[3], "C:\\Emulation\\LaunchBox");
  EXPECT_EQ(windows[18], "H:\\Emulation\\LaunchBox");
  EXPECT_EQ(launchBoxCandidatesWindows("").size(), 18u);

  EXPECT_EQ(launchBoxCandidatesLinux("/home/ann", "ann", ""),
            (Paths{"/home/ann/LaunchBox", "/home/ann/Games/LaunchBox",
                   "/home/ann/Emulation/LaunchBox", "/home/ann/.wine/drive_c/users/ann/LaunchBox",
                   "/home/ann/.wine/drive_c/LaunchBox", "/home/ann/.wine/drive_c/Games/LaunchBox",
                   "/home/ann/.wine/drive_c/Emulation/LaunchBox"}));
  EXPECT_EQ(launchBoxCandidatesLinux("", "", "/p"),
            (Paths{"/p/drive_c/LaunchBox", "/p/drive_c/Games/LaunchBox",
                   "/p/drive_c/Emulation/LaunchBox"}));

  // Installed in the home folder and on a second drive: the home folder wins.
  namespace fs = std::filesystem;
  const fs::path tmp = fs::temp_directory_path() / ("vt-lb-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::remove_all(tmp);
  fs::create_directories(tmp / "home" / "LaunchBox" / "Data" / "Platforms");
  fs::create_directories(tmp / "D" / "LaunchBox" / "Data" / "Platforms");
  fs::create_directories(tmp / "E" / "LaunchBox" / "Data");
  std::ofstream(tmp / "E" / "LaunchBox" / "Data" / "Platforms") << "x";  // a file counts too
  const std::string home = (tmp / "home" / "LaunchBox").string();
  const std::string d = (tmp / "D" / "LaunchBox").string();
  const std::string e = (tmp / "E" / "LaunchBox").string();
  const std::string none = (tmp / "none").string();
  EXPECT_EQ(pickLaunchBox({none, home, d}), home);
  EXPECT_EQ(pickLaunchBox({none, d, home}), d);
  EXPECT_EQ(pickLaunchBox({e}), e);
  EXPECT_EQ(pickLaunchBox({none, ""}), "");
  EXPECT_FALSE(IsLaunchBoxRoot(""));
  EXPECT_FALSE(IsLaunchBoxRoot((tmp / "D").string()));
  // Folder names are UTF-8 whatever the system's code page.
  const fs::path accented = tmp / fs::path(u8"Jeux vid\u00e9o") / "LaunchBox";
  fs::create_directories(accented / "Data" / "Platforms");
  const std::u8string utf8 = accented.u8string();
  EXPECT_TRUE(IsLaunchBoxRoot(std::string(utf8.begin(), utf8.end())));
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace veltrano::importer
