#include "internal/voice/parse.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "internal/actions/combo.h"
#include "internal/base/utf8.h"

namespace veltrano::voice {

// googletest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of Intent. Inside the unnamed namespace below it would not be found.
void PrintTo(const Intent& in, std::ostream* os) {
  *os << "{Kind=" << in.Kind << " Query=\"" << in.Query << "\" Platform=\"" << in.Platform
      << "\" Action={" << in.Action.Type << " \"" << in.Action.Target << "\" " << in.Action.Value
      << "} Say=\"" << in.Say << "\"}";
}

namespace {

// Query and Platform are left at their defaults, because an action carries all it needs in Action
// and Say.
Intent Act(std::string type, std::string target, std::int64_t value, std::string say) {
  Intent in;
  in.Kind = "action";
  in.Action.Type = std::move(type);
  in.Action.Target = std::move(target);
  in.Action.Value = value;
  in.Say = std::move(say);
  return in;
}
Intent Open(std::string query, std::string platform = "") {
  return Intent{.Kind = "open", .Query = std::move(query), .Platform = std::move(platform)};
}
Intent PageOf(std::string query) { return Intent{.Kind = "page", .Query = std::move(query)}; }
Intent Fallback(std::string query) { return Intent{.Kind = "fallback", .Query = std::move(query)}; }

struct Case {
  std::string text;
  Intent want;
};

// EXPECT_EQ rather than ASSERT_EQ lets the remaining rows run after a mismatch, and the sentence
// in the message tells which row failed.
void ExpectParses(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(Parse(c.text), c.want) << "text: " << c.text;
}

// Comparing with an empty list, instead of testing for emptiness, makes a failure print the
// messages of the broken patterns.
TEST(Patterns, AllCompile) { EXPECT_EQ(patternErrors(), std::vector<std::string>{}); }

// The rows pin how the cleaning steps interact. In "next song please." the full stop must go
// before "please" can be seen as an ending. A run of polite openings such as "could you please"
// goes completely, but of the ending in "stop now now" only the last word goes. White space
// includes tabs and the wide space U+3000, and lower-casing reaches beyond ASCII.
TEST(Clean, Pipeline) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Hey Veltrano, next song please. ", "next song"},
      {"OK Vel Trano! could you please turn it up", "turn it up"},
      {"okay veltrano volume 30", "volume 30"},
      {"Veltrano. pause", "pause"},
      {"Let\u2019s pause", "pause"},
      {"let's go ahead and pause now", "pause"},
      {"I wanna, pause", "i wanna, pause"},  // the prefix needs its space
      {"hey veltrano", ""},
      {"Hey Veltrano!!", ""},
      {"?!., ", ""},
      {"", ""},
      {"PLAY\tMusic", "play music"},
      {"stop now now", "stop now"},
      {"please thank you", "thank you"},  // the suffix needs white space before it
      {"lock the pc for me", "lock the pc"},
      {"hey there veltrano pause", "hey there veltrano pause"},  // wake words only at the start
      {"\u00c9CRAN  \u3000 Noir", "\u00e9cran noir"},
      {"a\xff", "a\xef\xbf\xbd"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(clean(in), want) << "text: " << in;
}

// The number here is a level, not a step: "to 20" sets 20 even after "turn down". Levels above 100
// are cut, so 250 gives 100 in both the action and the reply. Four digits match no volume pattern,
// so "volume 1000" ends as a fallback instead of being cut to 100.
TEST(Parse, SetVolume) {
  ExpectParses({
      {"volume 30", Act("volume", "", 30, "Volume 30%")},
      {"set the volume to 250 percent", Act("volume", "", 100, "Volume 100%")},
      {"volume 0", Act("volume", "", 0, "Volume 0%")},
      {"Sound level at 45%", Act("volume", "", 45, "Volume 45%")},
      {"vol 7 %", Act("volume", "", 7, "Volume 7%")},
      {"change volume 100", Act("volume", "", 100, "Volume 100%")},
      {"turn the volume down to 20", Act("volume", "", 20, "Volume 20%")},
      {"set volume up to 80 percent", Act("volume", "", 80, "Volume 80%")},
      {"volume 1000", Fallback("volume 1000")},  // at most three digits
  });
}

// A sentence without a number gets a step of 10, so "louder" and "volume up" give the same Intent.
// The percent sign or word is optional.
TEST(Parse, VolumeSteps) {
  ExpectParses({
      {"Hey Veltrano, could you turn it up by 20 please",
       Act("media", "volup", 20, "Volume up 20%")},
      {"louder", Act("media", "volup", 10, "Volume up 10%")},
      {"volume up", Act("media", "volup", 10, "Volume up 10%")},
      {"turn up the sound", Act("media", "volup", 10, "Volume up 10%")},
      {"raise volume by 15 %", Act("media", "volup", 15, "Volume up 15%")},
      {"quieter by 5 percent", Act("media", "voldown", 5, "Volume down 5%")},
      {"turn the sound down", Act("media", "voldown", 10, "Volume down 10%")},
      {"lower the volume", Act("media", "voldown", 10, "Volume down 10%")},
      // Steps are not clamped here; the engine bounds the number of taps.
      {"turn it down by 999", Act("media", "voldown", 999, "Volume down 999%")},
  });
}

TEST(Parse, PhraseTable) {
  struct Group {
    Intent want;
    std::vector<std::string> phrases;
  };
  const std::vector<Group> groups = {
      {Act("media", "playpause", 0, "Play/Pause"),
       {"pause", "play", "resume", "play music", "pause music", "resume music", "pause the music",
        "play pause", "pause it", "play it", "unpause", "pause video", "play video",
        "pause the video"}},
      {Act("media", "next", 0, "Next track"),
       {"next", "next track", "next song", "skip", "skip song", "skip track", "skip this song"}},
      {Act("media", "prev", 0, "Previous track"),
       {"previous", "previous track", "previous song", "last song", "last track",
        "go back a song"}},
      {Act("media", "stop", 0, "Stop"), {"stop", "stop music", "stop the music", "stop playback"}},
      {Act("media", "mute", 0, "Mute toggled"),
       {"mute", "unmute", "toggle mute", "mute the sound", "mute sound", "silence", "mute volume"}},
      {Act("volume", "", 100, "Volume 100%"),
       {"max volume", "maximum volume", "full volume", "volume max"}},
      {Act("system", "lock", 0, "Locked"),
       {"lock", "lock pc", "lock the pc", "lock computer", "lock the computer", "lock screen",
        "lock the screen", "lock mac", "lock the mac"}},
      {Act("system", "sleep", 0, "Going to sleep"),
       {"sleep", "go to sleep", "put the pc to sleep", "put the computer to sleep", "sleep mode",
        "pc sleep", "put the mac to sleep"}},
      {Act("system", "shutdown", 0, "Shutting down"),
       {"shut down", "shutdown", "turn off the pc", "turn off the computer", "power off",
        "shut down the pc", "shut down the computer", "turn off pc", "shut down the mac",
        "turn off the mac"}},
      {Act("system", "restart", 0, "Restarting"),
       {"restart", "reboot", "restart the pc", "restart the computer", "reboot the pc",
        "restart pc", "restart the mac"}},
      {Act("system", "signout", 0, "Signing out"), {"sign out", "log out", "log off", "sign off"}},
      {Act("system", "monitoroff", 0, "Screen off"),
       {"screen off", "turn off the screen", "turn off screen", "monitor off",
        "turn off the monitor", "display off"}},
      {Act("keys", "alt+f4", 0, "Closed"),
       {"close", "close it", "close the game", "exit the game", "quit the game", "close game",
        "close the app", "close app", "close window", "close the window", "quit app", "quit"}},
      {Act("keys", "win+d", 0, "Desktop"),
       {"show desktop", "go to desktop", "minimize all", "minimize everything", "desktop"}},
      {Act("keys", "alt+tab", 0, "Switched app"),
       {"switch app", "switch apps", "alt tab", "next app", "switch window"}},
      {Act("keys", "esc", 0, "Escape"), {"go back", "back", "escape", "cancel"}},
      {Act("keys", "f11", 0, "Fullscreen"),
       {"fullscreen", "full screen", "toggle fullscreen", "exit fullscreen"}},
      {Act("keys", "enter", 0, "Enter"), {"enter", "ok", "okay", "select", "confirm"}},
      {Act("keys", "space", 0, "Space"), {"space"}},
      {Act("keys", "win+prtsc", 0, "Screenshot saved"),
       {"screenshot", "take a screenshot", "take screenshot", "print screen"}},
      {Intent{.Kind = "random"},
       {"surprise me", "random game", "play a random game", "pick a game", "pick a random game",
        "play something"}},
      {Intent{.Kind = "last"},
       {"resume last game", "resume the last game", "continue the last game", "play the last game",
        "last game", "play last game"}},
      {Intent{.Kind = "screen", .Query = "touchpad"},
       {"touchpad", "mouse", "trackpad", "keyboard", "open the touchpad", "open touchpad",
        "show the touchpad", "open the mouse", "open the keyboard", "open keyboard",
        "show the keyboard", "mouse pad"}},
  };
  std::size_t total = 0;
  for (const auto& g : groups) {
    for (const auto& p : g.phrases) {
      ++total;
      EXPECT_EQ(Parse(p), g.want) << "phrase: " << p;
      // Whole phrases only: anything more is no longer the phrase.
      EXPECT_NE(Parse(p + " x"), g.want) << "phrase: " << p;
    }
  }
  EXPECT_EQ(total, 149u);
  EXPECT_EQ(Phrases().size(), 149u);
  std::set<std::string_view> distinct;
  for (const auto& p : Phrases()) distinct.insert(p.Text);
  EXPECT_EQ(distinct.size(), 149u);
}

TEST(Parse, PhraseKeysAreKeyCombos) {
  for (const auto& p : Phrases()) {
    // Other action types have targets that are no key combination, such as "playpause".
    if (p.Type != "keys") continue;
    const auto combo = actions::ParseCombo(p.Target);
    // The streamed part is evaluated only when the check fails, so error() is not called on a
    // combo that parsed.
    EXPECT_TRUE(combo.ok()) << p.Target << ": " << combo.error().message();
  }
}

// The phrase lookup must see the cleaned sentence: none of these texts equals its table row as
// written.
TEST(Parse, PhrasesAfterCleaning) {
  ExpectParses({
      {"Hey Veltrano, next song please.", Act("media", "next", 0, "Next track")},
      {"Let\u2019s pause", Act("media", "playpause", 0, "Play/Pause")},
      {"  PLAY  ", Act("media", "playpause", 0, "Play/Pause")},
      {"could you lock the pc for me?", Act("system", "lock", 0, "Locked")},
  });
}

// The typed text is cut from the raw sentence, which is why capitals, the final full stop, double
// spaces and a closing "please" survive. The verb is still recognised behind polite openings and
// wake words. In the second special row the Kelvin sign takes three bytes and its lower-case "k"
// one, so an offset counted in the cleaned text would be wrong. A bare "type" has nothing to type
// and falls through.
TEST(Parse, TypeText) {
  ExpectParses({
      {"Type Hello World.", Act("text", "Hello World.", 0, "Typing")},
      // No space after the verb in the raw text: the cleaned (lower-case) words are typed.
      {"type\tHello", Act("text", "hello", 0, "Typing")},
      {"Please write Dear Sir please", Act("text", "Dear Sir please", 0, "Typing")},
      {"DICTATE  Two  Spaces", Act("text", "Two  Spaces", 0, "Typing")},
      {"Enter text Hello There", Act("text", "Hello There", 0, "Typing")},
      // Lower-casing changes the length of these letters: the typed text must
      // still start right after the verb.
      {"\u0130 want to type Hello", Act("text", "Hello", 0, "Typing")},
      {"o\u212a veltrano, type Hello", Act("text", "Hello", 0, "Typing")},
      {"type", Fallback("type")},
  });
}

// An article before the keys and the word "key" after them are dropped, and spoken combinations
// keep their spaces. Words that name no key fall through to the open verb, so "press party mode"
// looks for a button of that name.
TEST(Parse, PressKey) {
  ExpectParses({
      {"press the enter key", Act("keys", "enter", 0, "Pressed enter")},
      {"hit ctrl shift t", Act("keys", "ctrl shift t", 0, "Pressed ctrl shift t")},
      {"tap F5", Act("keys", "f5", 0, "Pressed f5")},
      {"send alt+f4", Act("keys", "alt+f4", 0, "Pressed alt+f4")},
      {"press party mode", Open("party mode")},
  });
}

// The parser does not check that the page exists: it passes on the spoken name or number, and
// resolution looks for it.
TEST(Parse, Page) {
  ExpectParses({
      {"go to the games page", PageOf("games")},
      {"open page games", PageOf("games")},
      {"tab settings", PageOf("settings")},
      {"show the media tab", PageOf("media")},
      {"switch to page 2", PageOf("2")},
  });
}

// Only the address is escaped; the reply repeats the words as cleaned. In "c++ & rock" both plus
// signs become %2B, because a bare "+" stands for a space, and "&" becomes %26, because it would
// end the query value. The accented letter is escaped byte by byte, as %C3%A9.
TEST(Parse, Searches) {
  const std::string yt = "https://www.youtube.com/results?search_query=";
  const std::string g = "https://www.google.com/search?q=";
  ExpectParses({
      {"lofi beats on youtube",
       Act("url", yt + "lofi+beats", 0, "Searching YouTube for lofi beats")},
      {"youtube search for lofi beats",
       Act("url", yt + "lofi+beats", 0, "Searching YouTube for lofi beats")},
      {"play lofi beats on YouTube",
       Act("url", yt + "lofi+beats", 0, "Searching YouTube for lofi beats")},
      {"watch c++ & rock n' roll on youtube", Act("url", yt + "c%2B%2B+%26+rock+n%27+roll", 0,
                                                  "Searching YouTube for c++ & rock n' roll")},
      {"search for cheap flights",
       Act("url", g + "cheap+flights", 0, "Searching for cheap flights")},
      {"search the web for a/b?c=d", Act("url", g + "a%2Fb%3Fc%3Dd", 0, "Searching for a/b?c=d")},
      {"google caf\u00e9", Act("url", g + "caf%C3%A9", 0, "Searching for caf\u00e9")},
      {"look up the_weather~now",
       Act("url", g + "the_weather~now", 0, "Searching for the_weather~now")},
      {"bing news", Act("url", g + "news", 0, "Searching for news")},
  });
}

// What follows the verb is tried as a web address first. "example dot com" gives an https address
// while the reply keeps the spoken form. An unknown ending such as .xyz, or text with a scheme and
// path, is no address and stays a name to search for.
TEST(Parse, OpenVerb) {
  ExpectParses({
      {"play rocket league", Open("rocket league")},
      {"play sonic on genesis", Open("sonic", "genesis")},
      {"launch doom on the pc", Open("doom", "pc")},
      {"open lofi on spotify", Open("lofi", "spotify")},  // any platform word after a verb
      {"show me the money", Open("the money")},
      {"boot up mario kart", Open("mario kart")},
      {"open example.co.uk", Act("url", "https://example.co.uk", 0, "Opening example.co.uk")},
      {"open example dot com", Act("url", "https://example.com", 0, "Opening example dot com")},
      {"fire up my-site.io", Act("url", "https://my-site.io", 0, "Opening my-site.io")},
      {"open example.xyz", Open("example.xyz")},
      {"open http://evil.com/x", Open("http://evil.com/x")},
  });
}

// Without a verb, "on" splits the sentence only before a known platform, which may be two words
// like "xbox 360". Otherwise the whole text stays together as the query.
TEST(Parse, PlatformWithoutVerb) {
  ExpectParses({
      {"sonic on genesis", Open("sonic", "genesis")},
      {"mario on the snes", Open("mario", "snes")},
      {"halo on xbox 360", Open("halo", "xbox 360")},
      {"lofi on spotify", Fallback("lofi on spotify")},
  });
}

// A wake word alone cleans to nothing and gives the same Intent as an empty sentence.
TEST(Parse, Fallback) {
  ExpectParses({
      {"", Fallback("")},
      {"   ", Fallback("")},
      {"Hey Veltrano!", Fallback("")},
      {"Spotify", Fallback("spotify")},
  });
}

// Each sentence here could be read in more than one way. Moving a rule in the parser can break
// these rows while the tests of the single rules still pass.
TEST(Parse, RuleOrder) {
  ExpectParses({
      // Volume patterns come before the phrase table and the open verb.
      {"volume up by 5", Act("media", "volup", 5, "Volume up 5%")},
      // The phrase table comes before the verbs.
      {"play", Act("media", "playpause", 0, "Play/Pause")},
      {"play a random game", Intent{.Kind = "random"}},
      {"go to desktop", Act("keys", "win+d", 0, "Desktop")},
      {"enter", Act("keys", "enter", 0, "Enter")},
      // Typing comes before pressing, pressing before pages.
      {"type press enter", Act("text", "press enter", 0, "Typing")},
      {"press page down", Act("keys", "page down", 0, "Pressed page down")},
      // Pages come before YouTube and the open verb.
      {"open the youtube page", PageOf("youtube")},
      {"go to the games page", PageOf("games")},
      // YouTube before the web search and the open verb.
      {"search cats on youtube", Act("url", "https://www.youtube.com/results?search_query=cats", 0,
                                     "Searching YouTube for cats")},
      {"play cats on youtube", Act("url", "https://www.youtube.com/results?search_query=cats", 0,
                                   "Searching YouTube for cats")},
      // The web search comes before the open verb.
      {"search steam",
       Act("url", "https://www.google.com/search?q=steam", 0, "Searching for steam")},
  });
}

TEST(Parse, InvalidUTF8GivesValidFields) {
  // The samples cover stray bytes, sequences cut short and an overlong form, also behind the verbs
  // "type", "open" and "press". When adding one, mind that a \x escape swallows all hex digits
  // after it: "\xffHello" works because "H" is not one.
  for (const std::string text : {"\xff\xfe", "type \xc3", "open \xe2\x82", "press \x80 key",
                                 "Type \xffHello", "\xc0\xafplay"}) {
    const Intent in = Parse(text);
    EXPECT_TRUE(utf8::Valid(in.Query)) << text;
    EXPECT_TRUE(utf8::Valid(in.Platform)) << text;
    EXPECT_TRUE(utf8::Valid(in.Say)) << text;
  }
}

TEST(WebAddress, Rule) {
  // Spoken "dot" becomes a full stop and the remaining spaces vanish, so "my site.tv" gives
  // mysite.tv. An address needs a name before its ending, and a path or a user part rules it out.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"example.com", "https://example.com"},
      {" example dot co dot uk ", "https://example.co.uk"},
      {"my site.tv", "https://mysite.tv"},
      {"a.b-c.gg", "https://a.b-c.gg"},
      {"example.xyz", ""},
      {"example", ""},
      {".com", ""},
      {"example.com/path", ""},
      {"user@example.com", ""},
  };
  // A refused text gives nullopt, which value_or maps to the empty string used in the rows above.
  for (const auto& [in, want] : cases) EXPECT_EQ(webAddress(in).value_or(""), want) << in;
}

TEST(Platforms, Tables) {
  // Pinned sizes: adding a platform or an alias means changing the number here.
  EXPECT_EQ(KnownPlatforms().size(), 21u);
  EXPECT_EQ(PlatformAliases().size(), 17u);
  EXPECT_TRUE(IsKnownPlatform("xbox 360"));
  // Accepted after "on" only when a verb was said, as the tests of Parse show.
  EXPECT_FALSE(IsKnownPlatform("spotify"));
}

}  // namespace
}  // namespace veltrano::voice
