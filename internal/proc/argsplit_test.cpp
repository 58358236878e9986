#include "internal/proc/argsplit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrano::proc {
namespace {

using Words = std::vector<std::string>;

TEST(SplitArgs, ShellWordsWithoutExpansion) {
  struct Case {
    std::string in;
    Words want;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"  -f   file ", {"-f", "file"}},
      {"'a b' \"c d\"", {"a b", "c d"}},
      {"\"say \\\"hi\\\"\"", {"say \"hi\""}},
      {"'$(rm -rf ~)' $HOME `id` *", {"$(rm -rf ~)", "$HOME", "`id`", "*"}},
      {"\"$HOME\"", {"$HOME"}},
      {"a\\ b", {"a b"}},
      {"x\"y z\"w", {"xy zw"}},
      {"''", {""}},
      {"\"C:\\Games\\a b\"", {"C:\\Games\\a b"}},
      {"trail\\", {"trail\\"}},
  };
  for (const auto& c : cases) {
    auto got = SplitArgs(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(SplitArgs, UnterminatedQuotes) {
  for (std::string in : {"'open", "a \"b"}) {
    auto got = SplitArgs(in);
    ASSERT_FALSE(got.ok()) << in;
    EXPECT_NE(got.error().message().find("unterminated"), std::string::npos);
  }
}

}  // namespace
}  // namespace veltrano::proc
