#include "internal/proc/env.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace veltrano::proc {
namespace {

// Env matches names as the system does; LookupEnv falls back to a name that
// differs only in case, and tells an unset variable from an empty one.
TEST(Env, ExactAndCaseBlindLookups) {
  ASSERT_EQ(setenv("VT_ENV_Probe", "mixed", 1), 0);
  ASSERT_EQ(setenv("VT_ENV_EMPTY", "", 1), 0);
  unsetenv("VT_ENV_NONE");

  EXPECT_EQ(Env("VT_ENV_Probe"), "mixed");
  EXPECT_EQ(Env("VT_ENV_PROBE"), "");
  EXPECT_EQ(LookupEnv("VT_ENV_PROBE"), "mixed");
  EXPECT_EQ(LookupEnv("vt_env_probe"), "mixed");

  EXPECT_EQ(LookupEnv("VT_ENV_EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(LookupEnv("VT_ENV_NONE"), std::nullopt);
  EXPECT_EQ(Env("VT_ENV_NONE"), "");

  ASSERT_EQ(setenv("VT_ENV_PROBE", "exact", 1), 0);
  EXPECT_EQ(LookupEnv("VT_ENV_PROBE"), "exact");
  unsetenv("VT_ENV_Probe");
  unsetenv("VT_ENV_PROBE");
  unsetenv("VT_ENV_EMPTY");
}

}  // namespace
}  // namespace veltrano::proc
