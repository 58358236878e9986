// The Windows argument splitter against the system's own parser.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/proc/wincmd.h"

namespace veltrano::proc {
namespace {

TEST(WindowsArguments, SplitAgreesWithCommandLineToArgvW) {
  const std::vector<std::string> lines = {
      "-L cores\\x.dll \"D:\\Roms\\a b.zip\"",
      "\"C:\\Program Files\\\\\" next",
      "a\\\\\"b c\" d",
      "a\\\"b a\\\\\\\"b",
      "\"\" x \"\"\"\"",
      "\"a\"\"b c",
      "\"a\"\"\"b c\"",
      "ab\"c d\"e f",
      "\"open to the end",
      "trailing\\ \\\\server\\share",
  };
  for (const auto& line : lines) {
    // The system parser reads a program name first; ours takes arguments only.
    std::wstring wide = L"p.exe " + std::wstring(line.begin(), line.end());
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(wide.c_str(), &argc);
    ASSERT_NE(argv, nullptr) << line;
    std::vector<std::string> want;
    for (int i = 1; i < argc; ++i) {
      std::string a;  // the lines are ASCII
      for (const wchar_t* c = argv[i]; *c != 0; ++c) a += static_cast<char>(*c);
      want.push_back(std::move(a));
    }
    LocalFree(argv);
    EXPECT_EQ(SplitWindowsArgs(line), want) << line;
  }
}

}  // namespace
}  // namespace veltrano::proc
