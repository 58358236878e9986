// The steps each phone leaves on its way to pairing, and the connection
// check's endpoints that read them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/doctor/doctor.h"
#include "internal/server/testing_server.h"

namespace veltrano::server {
namespace {

using servertest::ServerTest;

// The setup page asks for its script and icon after its check of the secure
// address may have been refused; only the page counts as opening it.
TEST_F(ServerTest, OnlyTheSetupPageItselfIsTheSetupStep) {
  Time now = veltrano::Now();
  app_.Phones->Now = [&] { return now; };
  SetPeer("192.168.1.23:50000");
  ASSERT_EQ(Do(kLanding, "GET", "/p/AbCdEfGhIjKlMnOpQrStUvWx").status, 200);
  const Time opened = now;
  now += std::chrono::seconds(1);
  app_.Phones->Note("192.168.1.23:50001", doctor::Step::refused, 48);
  now += std::chrono::seconds(1);
  for (const char* path : {"/landing.js", "/ca.crt", "/favicon.ico", "/no-such-file"}) {
    Do(kLanding, "GET", path);
    auto steps = app_.Phones->Phones();
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].setup, opened) << path;
    EXPECT_EQ(steps[0].last, now) << path;
  }
  const std::string said = doctor::DescribePhone(app_.Phones->Phones()[0], now).text;
  EXPECT_NE(said.find("opened the setup page just now, then refused the certificate"),
            std::string::npos)
      << said;
  // Opening the page again is a new opening.
  ASSERT_EQ(Do(kLanding, "GET", "/").status, 200);
  EXPECT_EQ(app_.Phones->Phones()[0].setup, now);
}

TEST_F(ServerTest, PhonesLeaveTheirStepsForTheConnectionCheck) {
  auto start = JSON(Do(kAdmin, "POST", "/api/admin/pair/start", Admin()));
  const std::string token = start["token"];
  SetPeer("192.168.1.23:50000");
  ASSERT_EQ(Do(kLanding, "GET", "/p/" + token).status, 200);
  auto steps = app_.Phones->Phones();
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].IP, "192.168.1.23");
  EXPECT_TRUE(steps[0].setup.has_value());
  EXPECT_FALSE(steps[0].secure.has_value());
  ASSERT_EQ(Do(kPhone, "GET", "/").status, 200);
  wire::Json body = {{"token", token}, {"pin", start["pin"]}, {"name", "Pixel"}};
  ASSERT_EQ(Do(kPhone, "POST", "/api/pair", {}, wire::Encode(body)).status, 200);
  steps = app_.Phones->Phones();
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_TRUE(steps[0].secure.has_value());
  EXPECT_TRUE(steps[0].paired.has_value());
  // A public peer is refused by the guard and leaves nothing.
  SetPeer("8.8.8.8:1");
  EXPECT_EQ(Do(kLanding, "GET", "/p/x").status, 403);
  EXPECT_EQ(app_.Phones->Phones().size(), 1u);

  SetPeer("");
  auto empty = JSON(Do(kAdmin, "GET", "/api/admin/doctor", Admin()));
  EXPECT_EQ(empty["findings"], wire::Json::array());
  EXPECT_EQ(Do(kAdmin, "GET", "/api/admin/doctor").status, 401);
  app_.Connection = [] { return wire::Json{{"trouble", true}}; };
  EXPECT_EQ(JSON(Do(kAdmin, "GET", "/api/admin/doctor", Admin()))["trouble"], true);
  EXPECT_EQ(Do(kAdmin, "POST", "/api/admin/doctor/fix", Admin()).status, 404);
  bool asked = false, privateToo = false;
  app_.FixFirewall = [&](bool p) {
    asked = true;
    privateToo = p;
    return OK();
  };
  EXPECT_EQ(Do(kAdmin, "POST", "/api/admin/doctor/fix", Admin(), R"({"private":true})").status,
            200);
  EXPECT_TRUE(asked && privateToo);
  EXPECT_EQ(Do(kAdmin, "POST", "/api/admin/doctor/fix", Admin(), R"({"private":"yes"})").status,
            400);
}

}  // namespace
}  // namespace veltrano::server
