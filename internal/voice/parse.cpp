#include "internal/voice/parse.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <unordered_map>

#include "internal/actions/combo.h"
#include "internal/base/utf8.h"
#include "internal/fuzzy/fuzzy.h"

namespace veltrano::voice {
namespace {

// Both addresses end at the '=' of their query parameter, so the output of queryEscape can be
// appended directly.
constexpr std::string_view kYouTubeSearch = "https://www.youtube.com/results?search_query=";
constexpr std::string_view kWebSearch = "https://www.google.com/search?q=";

// RE2 with leftmost-first alternation (its default): "\s" is ASCII white
// space, "\d" an ASCII digit, "$" the end of the text.
struct Patterns {
  RE2 wake{R"(^(hey |ok |okay )?(vel ?trano|veltrano)[,.!]?\s*)"};
  // Every alternative ends in a space and the group repeats, so "can you please open doom" loses
  // both phrases while a word such as "pleased" is left alone.
  RE2 politePrefix{
      R"(^(please |can you |could you |would you |i want to |i wanna |let'?s |go ahead and )+)"};
  // White space is required in front, so a sentence that is only "thanks" is not emptied. One
  // ending is removed, not a series: "stop now please" becomes "stop now".
  RE2 politeSuffix{R"(\s+(please|for me|now|thanks|thank you)$)"};
  // The verb is optional, so "volume 30" is enough. Up to three digits are let through, and
  // volumeIntent brings 101 to 999 down to 100.
  RE2 setVolume{
      R"(^(?:set |change |put )?(?:the )?(?:volume|vol|sound)(?: level)?(?: to| at)? (\d{1,3})(?: ?%| percent)?$)"};
  // "Volume up to 30" names a level, whereas "volume up by 30" names a step and is left to the
  // next two patterns.
  RE2 volumeTo{
      R"(^(?:turn |set )?(?:the )?(?:volume|sound) (?:up|down) to (\d{1,3})(?: ?%| percent)?$)"};
  // The group is filled only after "by"; a plain "louder" leaves it empty, and stepIntent then
  // uses its default.
  RE2 louder{
      R"(^(?:turn (?:it |the volume |the sound )?up|volume up|louder|increase (?:the )?volume|raise (?:the )?volume|turn up (?:the )?(?:volume|sound))(?: by (\d{1,3})(?: ?%| percent)?)?$)"};
  RE2 quieter{
      R"(^(?:turn (?:it |the volume |the sound )?down|volume down|quieter|softer|decrease (?:the )?volume|lower (?:the )?volume|turn down (?:the )?(?:volume|sound))(?: by (\d{1,3})(?: ?%| percent)?)?$)"};
  RE2 typeText{R"(^(?:type|write|enter text|dictate)\s+(.+)$)"};
  // The lazy group lets the optional " key" fall outside it, so "press the enter key" captures
  // "enter".
  RE2 press{R"(^(?:press|hit|push|tap|send)\s+(?:the\s+)?(.+?)(?:\s+key)?$)"};
  // Each of the two forms has its own group, so the name has to be read with firstNonEmpty(). With
  // "page" or "tab" at the end a verb is required: "page games" matches, "games page" does not.
  RE2 page{
      R"(^(?:go to |switch to |open |show )?(?:the )?(?:page|tab) (.+)$|^(?:go to |switch to |open |show )(?:the )?(.+) (?:page|tab)$)"};
  RE2 youtube{
      R"(^(?:play |search |find |watch )?(.+?) on youtube$|^youtube (?:search )?(?:for )?(.+)$)"};
  RE2 webSearch{R"(^(?:search(?: the web)?(?: for)?|google|look up|bing)\s+(.+)$)"};
  // Where one verb begins another, the longer comes first, because the first alternative that fits
  // wins: with "boot" ahead of "boot up", "boot up doom" would look for "up doom".
  RE2 openVerb{
      R"(^(?:open|launch|start|run|play|load|fire up|boot up|boot|show me|show|go to|switch to|bring up)\s+(.+)$)"};
  // The lazy first group splits at the earliest " on " that leaves 2 to 24 letters, digits or
  // spaces: "metroid on the snes" gives "metroid" and "snes".
  RE2 onPlatform{R"(^(.+?)\s+on\s+(?:the\s+)?([a-z0-9 ]{2,24})$)"};
  RE2 webAddress{
      R"(^[a-z0-9-]+(\.[a-z0-9-]+)*\.(com|net|org|io|tv|co|app|dev|gg|me|uk|de|fr|ca|au)$)"};

  // patternErrors() walks this list, so a new pattern has to be added here to be checked. The size
  // must equal the number of entries, since a spare element would be a null pointer.
  std::array<const RE2*, 15> all() const {
    return {&wake,    &politePrefix, &politeSuffix, &setVolume,  &volumeTo,
            &louder,  &quieter,      &typeText,     &press,      &page,
            &youtube, &webSearch,    &openVerb,     &onPlatform, &webAddress};
  }
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// The groups of a match of re over the whole of text; group 0 is the match.
// A group that took no part is empty.
struct Match {
  bool ok = false;
  // Views into the text given to find(); they dangle once that text is changed or destroyed.
  std::vector<std::string_view> groups;

  // An index past the end gives an empty view, so a failed match can be read like one whose groups
  // are empty.
  std::string_view operator[](std::size_t i) const {
    return i < groups.size() ? groups[i] : std::string_view();
  }
  // The first captured group that is not empty.
  std::string_view firstNonEmpty() const {
    for (std::size_t i = 1; i < groups.size(); ++i)
      if (!groups[i].empty()) return groups[i];
    return {};
  }
};

Match find(const RE2& re, std::string_view text) {
  Match m;
  // One more than the capturing groups, to make room for the whole match at index 0.
  const int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> sub(static_cast<std::size_t>(n));
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED,
                sub.data(), n))
    return m;
  m.ok = true;
  // RE2 marks a group that took no part with a null pointer; it is stored as an empty view here.
  for (const auto& s : sub)
    m.groups.emplace_back(s.data() == nullptr ? "" : std::string_view(s.data(), s.size()));
  return m;
}

// Removes the first match of re (the cleaning patterns are anchored, so
// there is at most one).
void removeMatch(std::string& s, const RE2& re) {
  const Match m = find(re, s);
  if (!m.ok || m[0].empty()) return;
  // The position comes from pointers into s, so it has to be computed before erase() moves the
  // bytes.
  const std::size_t at = static_cast<std::size_t>(m[0].data() - s.data());
  s.erase(at, m[0].size());
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  // An empty from would be found at every position without start moving on, so the loop would not
  // end.
  if (from.empty()) return;
  // The result is built apart from s, so inserted text is not searched again, even if it contains
  // from.
  std::string out;
  std::size_t start = 0;
  for (std::size_t at; (at = s.find(from, start)) != std::string::npos; start = at + from.size()) {
    out.append(s, start, at - start);
    out.append(to);
  }
  out.append(s, start);
  s = std::move(out);
}

std::string_view trimCutset(std::string_view s, std::string_view cutset) {
  while (!s.empty() && cutset.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && cutset.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  // Both ends were cut byte by byte, which suits a cutset of ASCII characters; a longer UTF-8
  // character in it could be matched in part.
  return s;
}

// Splits at (Unicode) white space and joins with single spaces.
std::string joinFields(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  bool pendingSpace = false;
  while (i < s.size()) {
    std::size_t w = 1;
    const char32_t cp = utf8::Decode(s, i, &w);
    if (utf8::IsSpace(cp)) {
      // The space is only noted here and written before the next word, so leading and trailing
      // white space leave nothing behind.
      pendingSpace = !out.empty();
    } else {
      if (pendingSpace) out += ' ';
      pendingSpace = false;
      out.append(s.substr(i, w));
    }
    i += w;
  }
  return out;
}

Intent actionIntent(std::string type, std::string target, std::int64_t value, std::string say) {
  Intent in;
  in.Kind = kKindAction;
  in.Action.Type = std::move(type);
  in.Action.Target = std::move(target);
  in.Action.Value = value;
  in.Say = std::move(say);
  return in;
}

Intent volumeIntent(std::string_view number) {
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
  // Digits that do not parse as a whole give 50. The volume patterns capture one to three digits,
  // so calls from Parse do not get here.
  if (ec != std::errc() || end != number.data() + number.size()) n = 50;
  n = std::min<std::int64_t>(n, 100);
  return actionIntent("volume", "", n, fmt::format("Volume {}%", n));
}

Intent stepIntent(std::string_view target, std::string_view label, std::string_view number) {
  std::int64_t n = 10;
  if (!number.empty()) {
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
    // A partial parse may already have changed n, so the default step is set again.
    if (ec != std::errc() || end != number.data() + number.size()) n = 10;
  }
  return actionIntent("media", std::string(target), n, fmt::format("Volume {} {}%", label, n));
}

// The raw text lower-cased one code point at a time, with the offset in the
// raw text of every code-point boundary of the lower-cased one. Lower-casing
// can change a character's length in bytes (U+0130 İ becomes "i", an invalid
// byte becomes U+FFFD), so offsets in one text are not offsets in the other.
struct LoweredText {
  std::string lower;
  std::unordered_map<std::size_t, std::size_t> rawAt;  // lower offset -> raw offset
};

LoweredText lowerWithOffsets(std::string_view raw) {
  LoweredText t;
  std::size_t i = 0;
  while (i < raw.size()) {
    std::size_t w = 1;
    utf8::Decode(raw, i, &w);
    // Taken before the character is appended, so both offsets name its first byte. For "İ a" the
    // letter a is at 2 in the lower-cased text but at 3 in the raw one, because İ shrinks from two
    // bytes to one.
    t.rawAt.emplace(t.lower.size(), i);
    t.lower += fuzzy::Lower(raw.substr(i, w));
    i += w;
  }
  // The end of the text is a boundary too and gets its own entry.
  t.rawAt.emplace(t.lower.size(), raw.size());
  return t;
}

// The text to type for a sentence whose cleaned form c matched the type
// pattern: the raw text after the verb, so that it keeps the user's own
// capitalisation and punctuation.
std::string typedText(std::string_view raw, std::string_view c, const Match& m) {
  // The verb's length is found by subtracting pointers, so m must come from a search in c itself
  // and not in a copy.
  const std::string_view group = m[1];
  // The verb as said ("type", "write", "enter text", "dictate"): everything of
  // c before the text, without the white space in between.
  std::string_view verb = c.substr(0, static_cast<std::size_t>(group.data() - c.data()));
  while (!verb.empty() && (verb.back() == ' ' || verb.back() == '\t')) verb.remove_suffix(1);

  const std::string_view o = utf8::TrimSpace(raw);
  // The verb is looked up in the raw sentence, wake word included. For "Hey Veltrano, Type Hello
  // World!" the needle "type " is found at 14, the text starts at 19, and "Hello World!" is typed.
  const LoweredText lo = lowerWithOffsets(o);
  std::string needle(verb);
  needle += ' ';
  std::string text;
  if (const std::size_t p = lo.lower.find(needle); p != std::string::npos) {
    const auto it = lo.rawAt.find(p + needle.size());
    if (it != lo.rawAt.end()) text = std::string(utf8::TrimSpace(o.substr(it->second)));
  }
  // If the raw sentence has, say, a tab after the verb, the needle with its single space is not
  // found, and the cleaned, lower-case words are typed instead.
  if (text.empty()) text = std::string(utf8::TrimSpace(group));
  return text;
}

Intent pressIntent(std::string_view k) {
  // Words that are not a key combination, or that name no key, become an open intent, so "hit"
  // followed by a title still leads to a search.
  const auto combo = actions::ParseCombo(k);
  if (combo.ok() && combo->Key != 0)
    return actionIntent("keys", std::string(k), 0, "Pressed " + std::string(k));
  Intent in;
  in.Kind = kKindOpen;
  in.Query = std::string(k);
  return in;
}

Intent openIntent(std::string_view rest) {
  Intent in;
  in.Kind = kKindOpen;
  in.Query = std::string(rest);
  // The platform is taken as spoken, without asking IsKnownPlatform; Parse does ask when the
  // sentence has no verb.
  if (const Match m = find(patterns().onPlatform, rest); m.ok) {
    in.Query = std::string(m[1]);
    in.Platform = std::string(m[2]);
  }
  if (auto address = webAddress(in.Query))
    return actionIntent("url", std::move(*address), 0, "Opening " + in.Query);
  return in;
}

// The phrase table in groups: every phrase of a group gives the same intent.
struct PhraseGroup {
  // These views point at string literals, which live as long as the program; text built at run
  // time would dangle in the table.
  std::string_view kind, type, target;
  std::int64_t value;
  std::string_view say;
  std::vector<std::string_view> phrases;
};

std::vector<Phrase> buildPhrases() {
  const std::vector<PhraseGroup> groups = {
      {"action",
       "media",
       "playpause",
       0,
       "Play/Pause",
       {"pause", "play", "resume", "play music", "pause music", "resume music", "pause the music",
        "play pause", "pause it", "play it", "unpause", "pause video", "play video",
        "pause the video"}},
      {"action",
       "media",
       "next",
       0,
       "Next track",
       {"next", "next track", "next song", "skip", "skip song", "skip track", "skip this song"}},
      {"action",
       "media",
       "prev",
       0,
       "Previous track",
       {"previous", "previous track", "previous song", "last song", "last track",
        "go back a song"}},
      {"action",
       "media",
       "stop",
       0,
       "Stop",
       {"stop", "stop music", "stop the music", "stop playback"}},
      {"action",
       "media",
       "mute",
       0,
       "Mute toggled",
       {"mute", "unmute", "toggle mute", "mute the sound", "mute sound", "silence", "mute volume"}},
      {"action",
       "volume",
       "",
       100,
       "Volume 100%",
       {"max volume", "maximum volume", "full volume", "volume max"}},
      {"action",
       "system",
       "lock",
       0,
       "Locked",
       {"lock", "lock pc", "lock the pc", "lock computer", "lock the computer", "lock screen",
        "lock the screen", "lock mac", "lock the mac"}},
      {"action",
       "system",
       "sleep",
       0,
       "Going to sleep",
       {"sleep", "go to sleep", "put the pc to sleep", "put the computer to sleep", "sleep mode",
        "pc sleep", "put the mac to sleep"}},
      {"action",
       "system",
       "shutdown",
       0,
       "Shutting down",
       {"shut down", "shutdown", "turn off the pc", "turn off the computer", "power off",
        "shut down the pc", "shut down the computer", "turn off pc", "shut down the mac",
        "turn off the mac"}},
      {"action",
       "system",
       "restart",
       0,
       "Restarting",
       {"restart", "reboot", "restart the pc", "restart the computer", "reboot the pc",
        "restart pc", "restart the mac"}},
      {"action",
       "system",
       "signout",
       0,
       "Signing out",
       {"sign out", "log out", "log off", "sign off"}},
      {"action",
       "system",
       "monitoroff",
       0,
       "Screen off",
       {"screen off", "turn off the screen", "turn off screen", "monitor off",
        "turn off the monitor", "display off"}},
      {"action",
       "keys",
       "alt+f4",
       0,
       "Closed",
       {"close", "close it", "close the game", "exit the game", "quit the game", "close game",
        "close the app", "close app", "close window", "close the window", "quit app", "quit"}},
      {"action",
       "keys",
       "win+d",
       0,
       "Desktop",
       {"show desktop", "go to desktop", "minimize all", "minimize everything", "desktop"}},
      {"action",
       "keys",
       "alt+tab",
       0,
       "Switched app",
       {"switch app", "switch apps", "alt tab", "next app", "switch window"}},
      {"action", "keys", "esc", 0, "Escape", {"go back", "back", "escape", "cancel"}},
      {"action",
       "keys",
       "f11",
       0,
       "Fullscreen",
       {"fullscreen", "full screen", "toggle fullscreen", "exit fullscreen"}},
      {"action", "keys", "enter", 0, "Enter", {"enter", "ok", "okay", "select", "confirm"}},
      {"action", "keys", "space", 0, "Space", {"space"}},
      {"action",
       "keys",
       "win+prtsc",
       0,
       "Screenshot saved",
       {"screenshot", "take a screenshot", "take screenshot", "print screen"}},
      {"random",
       "",
       "",
       0,
       "",
       {"surprise me", "random game", "play a random game", "pick a game", "pick a random game",
        "play something"}},
      {"last",
       "",
       "",
       0,
       "",
       {"resume last game", "resume the last game", "continue the last game", "play the last game",
        "last game", "play last game"}},
      {"screen",
       "",
       "touchpad",
       0,
       "",
       {"touchpad", "mouse", "trackpad", "keyboard", "open the touchpad", "open touchpad",
        "show the touchpad", "open the mouse", "open the keyboard", "open keyboard",
        "show the keyboard", "mouse pad"}},
  };
  std::vector<Phrase> out;
  for (const auto& g : groups)
    for (std::string_view p : g.phrases)
      out.push_back({p, g.kind, g.type, g.target, g.value, g.say});
  return out;
}

const std::vector<Phrase>& phraseTable() {
  // The index in findPhrase keeps pointers to these elements, so the vector must not change once
  // it is built.
  static const std::vector<Phrase> table = buildPhrases();
  return table;
}

const Phrase* findPhrase(std::string_view c) {
  static const auto index = [] {
    std::unordered_map<std::string_view, const Phrase*> m;
    // emplace keeps the first entry, so a phrase listed in two groups belongs to the earlier one.
    for (const Phrase& p : phraseTable()) m.emplace(p.Text, &p);
    return m;
  }();
  const auto it = index.find(c);
  return it == index.end() ? nullptr : it->second;
}

Intent phraseIntent(const Phrase& p) {
  if (p.Kind == kKindAction)
    return actionIntent(std::string(p.Type), std::string(p.Target), p.Value, std::string(p.Say));
  Intent in;
  in.Kind = std::string(p.Kind);
  if (p.Kind == kKindScreen) in.Query = std::string(p.Target);
  return in;
}

// The count must match the list: a spare element would be an empty name, and IsKnownPlatform would
// then accept an empty word.
constexpr std::array<std::string_view, 21> kKnownPlatforms = {
    "nes",    "snes", "genesis", "sega", "n64",         "switch", "gamecube",
    "ps1",    "ps2",  "ps3",     "ps4",  "playstation", "xbox",   "xbox 360",
    "arcade", "pc",   "steam",   "epic", "windows",     "wii",    "gba"};

}  // namespace

std::span<const std::string_view> KnownPlatforms() { return kKnownPlatforms; }

bool IsKnownPlatform(std::string_view word) {
  // An exact comparison, so the word must already be trimmed and in lower case.
  return std::find(kKnownPlatforms.begin(), kKnownPlatforms.end(), word) != kKnownPlatforms.end();
}

std::span<const PlatformAlias> PlatformAliases() {
  // Not every known platform has a row: "playstation", "xbox", "steam" and "epic" have none, so a
  // lookup here has to cope with finding nothing.
  static const std::vector<PlatformAlias> table = {
      {"nes", {"nintendo entertainment system"}},
      {"snes", {"super nintendo entertainment system", "super nintendo"}},
      {"genesis", {"sega genesis", "sega mega drive"}},
      {"sega", {"sega genesis", "sega mega drive"}},
      {"n64", {"nintendo 64"}},
      {"switch", {"nintendo switch"}},
      {"gamecube", {"nintendo gamecube"}},
      {"ps1", {"sony playstation"}},
      {"ps2", {"sony playstation 2"}},
      {"ps3", {"sony playstation 3"}},
      {"ps4", {"sony playstation 4"}},
      {"xbox 360", {"microsoft xbox 360"}},
      {"arcade", {"arcade", "taito type x", "mame"}},
      {"pc", {"windows", "steam", "epic"}},
      {"windows", {"windows", "steam", "epic"}},
      {"gba", {"nintendo game boy advance"}},
      {"wii", {"nintendo wii"}},
  };
  return table;
}

std::span<const Phrase> Phrases() { return phraseTable(); }

std::string queryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    // The byte must be unsigned, since a negative char shifted right would index kHex out of
    // range. "café & bar" becomes "caf%C3%A9+%26+bar".
    const auto b = static_cast<unsigned char>(ch);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '_' || b == '.' || b == '~') {
      out += ch;
    } else if (b == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

std::optional<std::string> webAddress(std::string_view words) {
  std::string w(utf8::TrimSpace(words));
  // This has to come before the spaces are removed, as it relies on them to tell the spoken word
  // from letters inside a name: "my site dot com" becomes "mysite.com".
  replaceAll(w, " dot ", ".");
  w.erase(std::remove(w.begin(), w.end(), ' '), w.end());
  // The pattern knows only lower-case letters, so the words must be lower-cased already. A title
  // such as "hollow knight" has no listed ending and gives nullopt.
  if (!find(patterns().webAddress, w).ok) return std::nullopt;
  return "https://" + w;
}

std::vector<std::string> patternErrors() {
  std::vector<std::string> out;
  // RE2 does not throw on a bad pattern; it just never matches, so this list is where such a
  // mistake shows. An empty result means that they all compiled.
  for (const RE2* re : patterns().all())
    if (!re->ok()) out.push_back(re->pattern() + ": " + re->error());
  return out;
}

std::string clean(std::string_view text) {
  // The order matters. Lower-casing comes first because the patterns are in lower case, closing
  // punctuation goes before the polite ending is sought at the end of the text, and the curly
  // apostrophe is replaced before "let's" is matched. "Hey Veltrano, could you open Doom please?"
  // comes out as "open doom".
  std::string s = fuzzy::Lower(utf8::TrimSpace(text));
  s = std::string(trimCutset(s, ".!?, "));
  replaceAll(s, "\u2019", "'");
  const Patterns& p = patterns();
  // The wake word goes first, because the polite prefix is sought only at the start of what
  // remains.
  removeMatch(s, p.wake);
  removeMatch(s, p.politePrefix);
  removeMatch(s, p.politeSuffix);
  return joinFields(s);
}

Intent Parse(std::string_view text) {
  const std::string c = clean(text);
  const Patterns& p = patterns();
  // Reached for blank input and for the wake word alone; the fallback then has no query.
  if (c.empty()) return Intent{.Kind = std::string(kKindFallback)};

  if (const Match m = find(p.setVolume, c); m.ok) return volumeIntent(m[1]);
  if (const Match m = find(p.volumeTo, c); m.ok) return volumeIntent(m[1]);
  if (const Match m = find(p.louder, c); m.ok) return stepIntent("volup", "up", m[1]);
  if (const Match m = find(p.quieter, c); m.ok) return stepIntent("voldown", "down", m[1]);
  // Whole phrases go before the verbs below; otherwise "play music" would search for "music" and
  // "go to sleep" for "sleep".
  if (const Phrase* phrase = findPhrase(c)) return phraseIntent(*phrase);
  // Dictation precedes the search patterns, so "type cats on youtube" types the words. The
  // uncleaned text is passed along for its capitals.
  if (const Match m = find(p.typeText, c); m.ok)
    return actionIntent("text", typedText(text, c, m), 0, "Typing");
  if (const Match m = find(p.press, c); m.ok) return pressIntent(m[1]);
  if (const Match m = find(p.page, c); m.ok) {
    return Intent{.Kind = std::string(kKindPage), .Query = std::string(m.firstNonEmpty())};
  }
  // Placed before the web search, which would take "search cats on youtube" as a query for "cats
  // on youtube".
  if (const Match m = find(p.youtube, c); m.ok) {
    const std::string q(m.firstNonEmpty());
    return actionIntent("url", std::string(kYouTubeSearch) + queryEscape(q), 0,
                        "Searching YouTube for " + q);
  }
  if (const Match m = find(p.webSearch, c); m.ok) {
    const std::string q(m[1]);
    return actionIntent("url", std::string(kWebSearch) + queryEscape(q), 0, "Searching for " + q);
  }
  if (const Match m = find(p.openVerb, c); m.ok) return openIntent(m[1]);
  // Without a verb, "on" may be part of a title, so the split counts only for a known platform:
  // "metroid on snes" is divided, while "hold on tight" goes whole to the fallback.
  if (const Match m = find(p.onPlatform, c); m.ok) {
    const std::string_view platform = utf8::TrimSpace(m[2]);
    if (IsKnownPlatform(platform)) {
      return Intent{.Kind = std::string(kKindOpen),
                    .Query = std::string(m[1]),
                    .Platform = std::string(platform)};
    }
  }
  return Intent{.Kind = std::string(kKindFallback), .Query = c};
}

}  // namespace veltrano::voice
