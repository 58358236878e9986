#include "internal/config/config.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace veltrano::config {
namespace {

// An empty text passes too, so the tests check the length separately where it matters.
bool IsLowerHex(const std::string& s) {
  return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(Default, HoldsTheDefaultDeck) {
  struct Want {
    const char* label;
    const char* icon;
    const char* color;
    const char* type;
    const char* target;
  };
  const Want want[] = {
      {"Play / Pause", "\xE2\x8F\xAF\xEF\xB8\x8F", "#7c5cff", "media", "playpause"},
      {"Previous", "\xE2\x8F\xAE\xEF\xB8\x8F", "#7c5cff", "media", "prev"},
      {"Next", "\xE2\x8F\xAD\xEF\xB8\x8F", "#7c5cff", "media", "next"},
      {"Vol \xE2\x88\x92", "\xF0\x9F\x94\x89", "#2bb3a6", "media", "voldown"},
      {"Mute", "\xF0\x9F\x94\x87", "#2bb3a6", "media", "mute"},
      {"Vol +", "\xF0\x9F\x94\x8A", "#2bb3a6", "media", "volup"},
      {"YouTube", "\xF0\x9F\x93\xBA", "#ff4d4d", "url", "https://www.youtube.com/"},
      {"Netflix", "\xF0\x9F\x8E\xAC", "#e50914", "url", "https://www.netflix.com/"},
      {"Spotify", "\xF0\x9F\x8E\xA7", "#1db954", "url", "spotify:"},
      {"Fullscreen", "\xF0\x9F\x94\xB3", "#3d8bfd", "keys", "f11"},
      {"Enter", "\xE2\x86\xA9\xEF\xB8\x8F", "#3d8bfd", "keys", "enter"},
      {"Lock PC", "\xF0\x9F\x94\x92", "#f59f00", "system", "lock"},
  };

  const Config c = Default();
  EXPECT_EQ(c.Version, 3);
  EXPECT_EQ(c.Rev, 1);
  EXPECT_EQ(c.ActiveProfile, "default");
  EXPECT_TRUE(c.Devices.empty());
  EXPECT_TRUE(c.LastGame.empty());
  // 24 random bytes, two characters each.
  EXPECT_EQ(c.AdminKey.size(), 48u);
  EXPECT_TRUE(IsLowerHex(c.AdminKey));
  EXPECT_EQ(c.Settings, DefaultSettings());

  // ASSERT and not EXPECT, because the lines below index into the list and must not run if its
  // size is wrong.
  ASSERT_EQ(c.Profiles.size(), 1u);
  EXPECT_EQ(c.Profiles[0].ID, "default");
  EXPECT_EQ(c.Profiles[0].Name, "Desktop");
  ASSERT_EQ(c.Profiles[0].Pages.size(), 1u);
  const Page& home = c.Profiles[0].Pages[0];
  EXPECT_EQ(home.Name, "Home");
  EXPECT_EQ(home.Columns, 3);
  EXPECT_EQ(home.ID.size(), 12u);
  ASSERT_EQ(home.Buttons.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const Button& b = home.Buttons[i];
    // Every row fails on the same source lines, so the label is attached to tell which button it
    // was.
    SCOPED_TRACE(want[i].label);
    EXPECT_EQ(b.Label, want[i].label);
    EXPECT_EQ(b.Icon, want[i].icon);
    EXPECT_EQ(b.Color, want[i].color);
    // Comparing with a whole Action that has only two fields set catches any further field that
    // Default() might fill in.
    actions::Action a;
    a.Type = want[i].type;
    a.Target = want[i].target;
    EXPECT_EQ(b.Action, a) << "only type and target are set";
    EXPECT_TRUE(b.Phrases.empty());
    EXPECT_TRUE(b.Action.Validate().ok()) << b.Action.Validate().error().message();
  }
}

TEST(Default, SettingsTable) {
  const Settings s = DefaultSettings();
  EXPECT_EQ(s.HTTPSPort, 8765);
  EXPECT_EQ(s.HTTPPort, 8764);
  EXPECT_EQ(s.AdminPort, 8766);
  EXPECT_FALSE(s.AutoStart);
  EXPECT_TRUE(s.AllowPhoneEdit);
  EXPECT_FALSE(s.AllowPhoneScripts);
  EXPECT_FALSE(s.AllowHTTPControl);
  EXPECT_TRUE(s.UpdateCheck);
  EXPECT_EQ(s.Theme, "midnight");
  EXPECT_TRUE(s.LaunchBoxRoot.empty());
  EXPECT_TRUE(s.PCName.empty());
  EXPECT_TRUE(s.MediaStrip);
  EXPECT_FALSE(s.Paused);
}

// Covers the random parts of Default(): the key and the ids must differ between two calls, while
// labels, icons, colours and actions must not.
TEST(Default, TwoDecksShareContentButNotIds) {
  const Config a = Default();
  const Config b = Default();
  EXPECT_NE(a.AdminKey, b.AdminKey);
  const Page& pa = a.Profiles[0].Pages[0];
  const Page& pb = b.Profiles[0].Pages[0];
  EXPECT_NE(pa.ID, pb.ID);
  std::set<std::string> ids{pa.ID, pb.ID};
  for (std::size_t i = 0; i < pa.Buttons.size(); ++i) {
    EXPECT_EQ(pa.Buttons[i].Label, pb.Buttons[i].Label);
    EXPECT_EQ(pa.Buttons[i].Icon, pb.Buttons[i].Icon);
    EXPECT_EQ(pa.Buttons[i].Color, pb.Buttons[i].Color);
    EXPECT_EQ(pa.Buttons[i].Action, pb.Buttons[i].Action);
    ids.insert(pa.Buttons[i].ID);
    ids.insert(pb.Buttons[i].ID);
  }
  // One page id and 12 button ids per deck make 2 + 24 = 26 distinct entries. A single repeat
  // would shrink the set. The profile id is left out because it is "default" in both decks.
  EXPECT_EQ(ids.size(), 2 + 2 * pa.Buttons.size()) << "every id is fresh";
}

TEST(Default, FileFormOfANewConfig) {
  Config c = Default();
  c.Profiles[0].Pages[0].Buttons[0].Label = "<Play & Pause>";
  const std::string file = EncodeFile(c);
  // rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(
      file.rfind("{\n  \"version\": 3,\n  \"rev\": 1,\n  \"activeProfile\": \"default\",\n", 0), 0u)
      << file.substr(0, 120);
  // A list without entries appears as null, and the key itself stays in the file.
  EXPECT_NE(file.find("\n  \"devices\": null,\n  \"adminKey\": \""), std::string::npos);
  EXPECT_EQ(file.find("lastGame"), std::string::npos);
  EXPECT_EQ(file.find("phrases"), std::string::npos);
  EXPECT_NE(file.find("\\u003cPlay \\u0026 Pause\\u003e"), std::string::npos);
  EXPECT_EQ(file.back(), '}') << "no line break after the closing brace";
  // Top-level keys in their declared order.
  std::size_t last = 0;
  for (const char* key : {"\"version\"", "\"rev\"", "\"activeProfile\"", "\"profiles\"",
                          "\"settings\"", "\"devices\"", "\"adminKey\""}) {
    // The line break and exactly two spaces match only top-level keys, since nested ones are
    // indented further. The first match is at 1, right after the opening brace, and so already
    // exceeds the initial 0.
    const std::size_t at = file.find(std::string("\n  ") + key);
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
}

TEST(JSON, RecordsUseTheirKeysInOrderAndOmitEmptyOnes) {
  Settings s = DefaultSettings();
  EXPECT_EQ(wire::Encode(ToJSON(s)),
            R"({"httpsPort":8765,"httpPort":8764,"adminPort":8766,"autoStart":false,)"
            R"("allowPhoneEdit":true,"allowPhoneScripts":false,"allowHttpControl":false,)"
            R"("updateCheck":true,"theme":"midnight","mediaStrip":true,"paused":false,)"
            R"("allowPhoneInput":true,"showNowPlaying":true})");
  s.LaunchBoxRoot = "D:\\LaunchBox";
  s.PCName = "Den";
  EXPECT_NE(
      wire::Encode(ToJSON(s)).find(
          R"("theme":"midnight","launchBoxRoot":"D:\\LaunchBox","pcName":"Den","mediaStrip")"),
      std::string::npos);

  Device d;
  d.ID = "abc";
  d.Name = "Pixel";
  d.TokenHash = "ff";
  d.Created = Time(std::chrono::seconds(1700000000));
  d.LastSeen = d.Created + std::chrono::milliseconds(250);
  const std::string dj = wire::Encode(ToJSON(d));
  EXPECT_EQ(dj.rfind(R"({"id":"abc","name":"Pixel","tokenHash":"ff","created":")", 0), 0u) << dj;
  EXPECT_EQ(dj.find("lastIP"), std::string::npos);
  d.LastIP = "192.168.1.20";
  EXPECT_NE(wire::Encode(ToJSON(d)).find(R"(,"lastIP":"192.168.1.20"})"), std::string::npos);

  Button b;
  b.ID = "b";
  b.Action.Type = "none";
  EXPECT_EQ(wire::Encode(ToJSON(b)), R"({"id":"b","label":"","action":{"type":"none"}})");
  b.Icon = "lib:x";
  b.Color = "#fff";
  b.Phrases = {"go"};
  EXPECT_EQ(
      wire::Encode(ToJSON(b)),
      R"({"id":"b","label":"","icon":"lib:x","color":"#fff","action":{"type":"none"},"phrases":["go"]})");

  Page p;
  p.ID = "p";
  EXPECT_EQ(wire::Encode(ToJSON(p)), R"({"id":"p","name":"","columns":0,"buttons":null})");
}

// Fills the optional fields that Default() leaves empty, so that they make the trip through the
// file text as well. The final comparison covers every member, because the records' operator== is
// defaulted.
TEST(JSON, ConfigRoundTrips) {
  Config c = Default();
  c.LastGame = "lib0123456789abcde";
  c.Settings.PCName = "Den";
  Button& b = c.Profiles[0].Pages[0].Buttons[3];
  b.Phrases = {"quieter", "turn it down"};
  b.Action.Value = 5;
  b.Action.Confirm = true;
  Device d;
  d.ID = NewID();
  d.Name = "Pixel";
  d.TokenHash = HashToken("t");
  // Uses all nine digits below the second, so a text form that rounded the time would make the
  // comparison fail.
  d.Created = Time(std::chrono::nanoseconds(1700000000123456789));
  d.LastSeen = Now();
  d.LastIP = "fe80::1";
  c.Devices.push_back(d);

  auto parsed = wire::Parse(EncodeFile(c));
  ASSERT_TRUE(parsed.ok());
  Config back;
  ASSERT_TRUE(Decode(*parsed, back, "").ok());
  EXPECT_EQ(back, c);
}

TEST(JSON, WrongTypesFailWithTheFieldName) {
  struct Case {
    const char* doc;
    const char* field;
  };
  // Each document is valid JSON with one value of the wrong kind, some of them several levels
  // deep. The second member is the text the error must contain; for the unreadable time that is
  // the offending value instead of the key.
  const Case cases[] = {
      {R"({"rev": "1"})", "rev"},
      {R"({"profiles": {}})", "profiles"},
      {R"({"profiles": [{"pages": [{"columns": 2.5}]}]})", "columns"},
      {R"({"settings": {"paused": "yes"}})", "paused"},
      {R"({"devices": [{"created": "yesterday"}]})", "yesterday"},
      {R"({"profiles": [{"pages": [{"buttons": [{"action": []}]}]}]})", "action"},
  };
  for (const auto& c : cases) {
    auto j = wire::Parse(c.doc);
    // Parsing has to succeed, so that the failure below is known to come from Decode.
    ASSERT_TRUE(j.ok()) << c.doc;
    Config out;
    auto st = Decode(*j, out, "");
    ASSERT_FALSE(st.ok()) << c.doc;
    EXPECT_NE(st.error().message().find(c.field), std::string::npos) << st.error().message();
  }
}

// Changes the copy at several depths, namely a button's text, its phrase list, the page list and a
// setting, and then checks that the original kept its values.
TEST(Clone, IsDeep) {
  const Config original = Default();
  Config copy = original.Clone();
  ASSERT_EQ(copy, original);
  copy.Profiles[0].Pages[0].Buttons[0].Label = "changed";
  copy.Profiles[0].Pages[0].Buttons[0].Phrases.push_back("x");
  copy.Profiles[0].Pages.emplace_back();
  copy.Settings.Paused = true;
  EXPECT_EQ(original.Profiles[0].Pages[0].Buttons[0].Label, "Play / Pause");
  EXPECT_TRUE(original.Profiles[0].Pages[0].Buttons[0].Phrases.empty());
  EXPECT_EQ(original.Profiles[0].Pages.size(), 1u);
  EXPECT_FALSE(original.Settings.Paused);
}

TEST(Generators, IdsKeysAndHashes) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = NewID();
    EXPECT_EQ(id.size(), 12u);
    EXPECT_TRUE(IsLowerHex(id)) << id;
    seen.insert(id);
  }
  // With 48 random bits, a repeat among 200 ids has odds of less than one in a billion, so a
  // failure here points to the generator and not to chance.
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(RandomHex(0), "");
  EXPECT_EQ(RandomHex(24).size(), 48u);
  EXPECT_TRUE(IsLowerHex(RandomHex(100)));

  // Published SHA-256 results for the empty input and for "abc" tie the function to the standard
  // and not merely to itself.
  EXPECT_EQ(HashToken(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(HashToken("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The explicit length keeps the zero byte and the "b" after it. A hash that stopped at the zero
  // byte would equal that of "a", which the next line rules out.
  EXPECT_EQ(HashToken(std::string("a\0b", 3)), HashToken(std::string("a\0b", 3)));
  EXPECT_NE(HashToken(std::string("a\0b", 3)), HashToken("a"));
}

}  // namespace
}  // namespace veltrano::config
