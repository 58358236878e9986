/*
 * Takes a small acceptable layout, edits it and compares the answer of ValidateLayout with the
 * exact text a user would see. The builders derive the id of a page or button from that of its
 * parent, so a layout has no duplicates until a case makes one, and expected messages can name ids
 * such as x0p0b0. A table tries values on and just past the limits; two more tests take the
 * largest permitted layout and the built-in default deck. Every table case starts from its own
 * fresh layout, so cases do not depend on their order.
 */
#include "internal/config/layout.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace veltrano::config {
namespace {

// The media action is acceptable on its own, so a case that fails does so through its edit. The
// default label is the "L" that the expected messages quote.
Button MakeButton(const std::string& id, const std::string& label = "L") {
  Button b;
  b.ID = id;
  b.Label = label;
  b.Action.Type = "media";
  b.Action.Target = "mute";
  return b;
}

// Page "pg" gets buttons pgb0, pgb1 and so on. Three columns lie within the permitted 2-8, and
// "Home" is the name that page messages quote.
Page MakePage(const std::string& id, std::size_t buttons, const std::string& name = "Home") {
  Page p;
  p.ID = id;
  p.Name = name;
  p.Columns = 3;
  for (std::size_t i = 0; i < buttons; ++i)
    p.Buttons.push_back(MakeButton(id + "b" + std::to_string(i)));
  return p;
}

// The letters between the numbers keep derived ids apart: page 1 of x1 is x1p1, which no page of
// x11 can equal.
Profile MakeProfile(const std::string& id, std::size_t pages, std::size_t buttons = 1) {
  Profile p;
  p.ID = id;
  p.Name = "Games";
  for (std::size_t i = 0; i < pages; ++i)
    p.Pages.push_back(MakePage(id + "p" + std::to_string(i), buttons));
  return p;
}

// Builds one layout of `n` profiles.
std::vector<Profile> Layout(std::size_t n) {
  std::vector<Profile> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(MakeProfile("x" + std::to_string(i), 1));
  return out;
}

// Needs at least one profile, page and button. The reference points into the layout, so it is
// taken anew after a case replaces the vectors.
Button& First(std::vector<Profile>& l) { return l[0].Pages[0].Buttons[0]; }

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ValidateLayout, LimitsAndMessages) {
  using Edit = std::function<void(std::vector<Profile>&)>;
  struct Case {
    const char* name;
    Edit edit;
    std::string error;  // empty: acceptable
  };
  // One emoji is four bytes in UTF-8, so this is 160 bytes but 40 characters. It passes as a label
  // only if the label limit counts characters.
  const std::string emoji40 = Repeat("\xF0\x9F\x98\x80", 40);
  const Case cases[] = {
      {"one profile", [](auto&) {}, ""},
      {"no profiles", [](auto& l) { l.clear(); }, "at least one profile is required"},
      {"20 profiles", [](auto& l) { l = Layout(20); }, ""},
      {"21 profiles", [](auto& l) { l = Layout(21); }, "at most 20 profiles"},
      {"50 pages", [](auto& l) { l[0] = MakeProfile("x0", 50); }, ""},
      {"51 pages", [](auto& l) { l[0] = MakeProfile("x0", 51); }, "at most 50 pages per profile"},
      {"no pages", [](auto& l) { l[0].Pages.clear(); }, "profile \"Games\" has no pages"},
      {"60 buttons", [](auto& l) { l[0].Pages[0] = MakePage("pg", 60); }, ""},
      {"61 buttons", [](auto& l) { l[0].Pages[0] = MakePage("pg", 61); },
       "page \"Home\": at most 60 buttons"},
      {"empty page", [](auto& l) { l[0].Pages[0].Buttons.clear(); }, ""},
      {"id of 64 bytes", [](auto& l) { First(l).ID = std::string(64, 'a'); }, ""},
      {"id of 65 bytes", [](auto& l) { First(l).ID = std::string(65, 'a'); },
       "missing or oversized id"},
      {"empty profile id", [](auto& l) { l[0].ID.clear(); }, "missing or oversized id"},
      {"empty page id", [](auto& l) { l[0].Pages[0].ID.clear(); }, "missing or oversized id"},
      {"button id of its page", [](auto& l) { First(l).ID = l[0].Pages[0].ID; },
       "duplicate id \"x0p0\""},
      {"button id of another profile",
       [](auto& l) {
         // The edit replaces the single profile by x0 and x1, then gives the button of x1 the id
         // of profile x0. A duplicate counts across profiles and across kinds of element.
         l = Layout(2);
         l[1].Pages[0].Buttons[0].ID = "x0";
       },
       "duplicate id \"x0\""},
      {"page id of another page's button",
       [](auto& l) { l[0].Pages.push_back(MakePage("x0p0b0", 0)); }, "duplicate id \"x0p0b0\""},
      {"two buttons on different profiles",
       [](auto& l) {
         l = Layout(2);
         l[1].Pages[0].Buttons[0].ID = "x0p0b0";
       },
       "duplicate id \"x0p0b0\""},
      {"columns 0", [](auto& l) { l[0].Pages[0].Columns = 0; },
       "page \"Home\": columns must be 2-8"},
      {"columns 1", [](auto& l) { l[0].Pages[0].Columns = 1; },
       "page \"Home\": columns must be 2-8"},
      {"columns 2", [](auto& l) { l[0].Pages[0].Columns = 2; }, ""},
      {"columns 8", [](auto& l) { l[0].Pages[0].Columns = 8; }, ""},
      {"columns 9", [](auto& l) { l[0].Pages[0].Columns = 9; },
       "page \"Home\": columns must be 2-8"},
      {"label of 40 emoji", [&](auto& l) { First(l).Label = emoji40; }, ""},
      {"label of 41 letters", [](auto& l) { First(l).Label = std::string(41, 'a'); },
       "label \"" + std::string(41, 'a') + "\" is too long"},
      {"icon of 200 bytes", [](auto& l) { First(l).Icon = std::string(200, 'i'); }, ""},
      {"icon of 201 bytes", [](auto& l) { First(l).Icon = std::string(201, 'i'); },
       "button \"L\": icon or colour too long"},
      {"colour of 32 bytes", [](auto& l) { First(l).Color = std::string(32, 'c'); }, ""},
      {"colour of 33 bytes", [](auto& l) { First(l).Color = std::string(33, 'c'); },
       "button \"L\": icon or colour too long"},
      {"5 phrases", [](auto& l) { First(l).Phrases.assign(5, "go"); }, ""},
      {"6 phrases", [](auto& l) { First(l).Phrases.assign(6, "go"); },
       "button \"L\": at most 5 voice phrases"},
      {"phrase of 40 letters", [](auto& l) { First(l).Phrases = {std::string(40, 'p')}; }, ""},
      {"phrase of 40 letters and a blank",
       [](auto& l) { First(l).Phrases = {" " + std::string(40, 'p')}; },
       "button \"L\": voice phrases must be 1-40 characters"},
      {"phrase of blanks",
       [](auto& l) {
         // The ideographic and no-break spaces must count as blanks too. The good phrase in front
         // makes sure that the check goes on past the first one.
         First(l).Phrases = {"ok", " \t\u3000\u00a0"};
       },
       "button \"L\": voice phrases must be 1-40 characters"},
      {"empty phrase", [](auto& l) { First(l).Phrases = {""}; },
       "button \"L\": voice phrases must be 1-40 characters"},
      {"stand-alone delay",
       [](auto& l) {
         // Starting from an empty action drops the media target, so the delay is refused for
         // standing alone and not for a leftover member.
         First(l).Action = actions::Action{};
         First(l).Action.Type = "delay";
         First(l).Action.Value = 10;
       },
       "button \"L\": delay is only valid inside a macro"},
      {"empty label, bad action",
       [](auto& l) {
         // The empty label is itself acceptable; the message still quotes it, as a pair of quotes
         // with nothing between.
         First(l).Label = "";
         First(l).Action.Type = "bogus";
       },
       "button \"\": unknown action type \"bogus\""},
      {"label quoted with escapes",
       [](auto& l) {
         // The quotes and the line break must come out escaped, so that the message stays on one
         // line. The volume is one past its limit.
         First(l).Label = "say \"hi\"\n";
         First(l).Action.Type = "volume";
         First(l).Action.Value = 101;
       },
       "button \"say \\\"hi\\\"\\n\": volume must be 0-100"},
      {"names and empty labels are not checked",
       [](auto& l) {
         l[0].Name = "";
         l[0].Pages[0].Name = "";
         First(l).Label = "";
       },
       ""},
      {"id checked before the label",
       [](auto& l) {
         // Both values are wrong, and the id must be the one reported.
         First(l).ID = "";
         First(l).Label = std::string(50, 'a');
       },
       "missing or oversized id"},
      {"first problem wins",
       [](auto& l) {
         // The second page is faulty too, but the message must be about the columns of the first.
         l[0].Pages.push_back(MakePage("second", 1));
         l[0].Pages[0].Columns = 1;
         l[0].Pages[1].Buttons[0].Action.Type = "";
       },
       "page \"Home\": columns must be 2-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Profile> layout = Layout(1);
    c.edit(layout);
    // Copied after the edit, so the comparison at the end sees only what the check itself did.
    const std::vector<Profile> before = layout;
    Status st = ValidateLayout(layout);
    if (c.error.empty()) {
      EXPECT_TRUE(st.ok()) << st.error().message();
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message(), c.error);
    }
    EXPECT_EQ(layout, before) << "the check changes nothing";
  }
}

TEST(ValidateLayout, MaximalLayoutPasses) {
  std::vector<Profile> layout;
  // All size limits are reached at once: 20 x 50 x 60 makes 60000 buttons, with 61020 ids in all.
  for (int i = 0; i < 20; ++i) layout.push_back(MakeProfile("p" + std::to_string(i), 50, 60));
  EXPECT_TRUE(ValidateLayout(layout).ok());
  // The very last button takes the id of the very first profile, so the search for duplicates must
  // span the whole layout.
  layout[19].Pages[49].Buttons[59].ID = "p0";
  EXPECT_EQ(ValidateLayout(layout).error().message(), "duplicate id \"p0\"");
}

TEST(ValidateLayout, DefaultDeckPasses) {
  // The store falls back on this deck when it has no usable file, so it has to satisfy the rules
  // for saved layouts.
  Status st = ValidateLayout(Default().Profiles);
  EXPECT_TRUE(st.ok()) << st.error().message();
}

}  // namespace
}  // namespace veltrano::config
