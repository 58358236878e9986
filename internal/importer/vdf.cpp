/*
 * Builds a VDFObject tree from VDF text by recursive descent. The tokenizer cuts braces, quoted
 * texts and bare words out of the text on demand, and the parser draws them through take(), which
 * first returns a token that was read ahead. ParseVDF reads the root object, then drains the
 * remaining text with rest(). The first error stops the reading and goes up to the caller.
 * Conditions are evaluated during parsing, so a pair for another platform never enters the tree.
 */
#include "internal/importer/vdf.h"

#include <utility>

#include "internal/base/ascii.h"
#include "internal/base/quote.h"
#include "internal/fuzzy/fuzzy.h"

namespace veltrano::importer {

namespace {

struct token {
  std::string text;
  // Read by IsCondition alone: a quoted "[x]" stays an ordinary text.
  bool quoted = false;
};

bool Separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Hands out one token at a time.
class tokenizer {
 public:
  explicit tokenizer(std::string_view text) : s_(text) {}

  // Reads the next token into t; false at the end of the text.
  Result<bool> next(token& t) {
    for (;;) {
      while (pos_ < s_.size() && Separator(s_[pos_])) ++pos_;
      // Comments are looked for only where a token would start, so the bare word a//b keeps its
      // slashes.
      if (pos_ + 1 < s_.size() && s_[pos_] == '/' && s_[pos_ + 1] == '/') {
        const auto eol = s_.find('\n', pos_);
        pos_ = eol == std::string_view::npos ? s_.size() : eol + 1;
        // White space or another comment may follow, so skipping starts over.
        continue;
      }
      break;
    }
    if (pos_ >= s_.size()) return false;
    const char c = s_[pos_];
    if (c == '{' || c == '}') {
      ++pos_;
      t.text.assign(1, c);
      t.quoted = false;
      return true;
    }
    if (c == '"') return quoted(t);
    const std::size_t start = pos_;
    // At least one character is taken here, since separators, braces and quotes were handled
    // above. The stopping character stays for the next call: ab{ gives "ab", then "{".
    while (pos_ < s_.size() && !Separator(s_[pos_]) && s_[pos_] != '{' && s_[pos_] != '}' &&
           s_[pos_] != '"')
      ++pos_;
    t.text.assign(s_.substr(start, pos_ - start));
    t.quoted = false;
    return true;
  }

 private:
  Result<bool> quoted(token& t) {
    ++pos_;  // the opening quote
    std::string& out = t.text;
    out.clear();
    t.quoted = true;
    while (pos_ < s_.size()) {
      const char c = s_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the very last character has nothing to escape; the string is unterminated
      // either way.
      if (pos_ == s_.size()) {
        out += '\\';
        break;
      }
      const char e = s_[pos_++];
      out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
    }
    return Error("vdf: unterminated string");
  }

  // A view, not a copy: the text must outlive the tokenizer. Tokens own their characters.
  std::string_view s_;
  std::size_t pos_ = 0;
};

std::string LowerKey(std::string_view key) {
  // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and miss
  // this test.
  for (unsigned char c : key)
    if (c >= 0x80) return fuzzy::Lower(key);
  return ascii::Lower(key);
}

// The size test protects front() and back() and keeps the caller's size() - 2 from wrapping.
bool IsCondition(const token& t) {
  return !t.quoted && t.text.size() >= 2 && t.text.front() == '[' && t.text.back() == ']';
}

class parser {
 public:
  explicit parser(std::string_view text) : tok_(text) {}

  // Tokens after a closing brace at the top level are ignored, but the whole
  // text is still read: an unterminated string there fails the document.
  Status rest() {
    token t;
    for (;;) {
      VT_ASSIGN_OR_RETURN(bool more, take(t));
      if (!more) return OK();
    }
  }

  // Reads pairs until a closing brace or the end of the text.
  Status object(VDFObject& out, int depth) {
    // The root has depth 0, so 100 levels of braces pass and the 101st fails. This bounds the
    // recursion, and with it the stack use.
    if (depth > kMaxVDFDepth) return Errorf("vdf: nested deeper than {} levels", kMaxVDFDepth);
    token key, value, after;
    for (;;) {
      VT_ASSIGN_OR_RETURN(bool more, take(key));
      if (!more || key.text == "}") return OK();
      VT_ASSIGN_OR_RETURN(more, take(value));
      if (!more) return Errorf("vdf: missing value for {}", Quote(key.text));
      VDFValue v;
      if (value.text == "{") {
        v.object = std::make_unique<VDFObject>();
        // The nested call consumes its own closing brace, so the next token read belongs to this
        // object.
        VT_TRY(object(*v.object, depth + 1));
      } else {
        v.text = std::move(value.text);
      }
      // A condition after the value decides whether the pair counts here.
      VT_ASSIGN_OR_RETURN(more, take(after));
      bool keep = true;
      if (more && IsCondition(after)) {
        keep = vdfCondition(std::string_view(after.text).substr(1, after.text.size() - 2));
      } else if (more) {
        // Not a condition, so it is the next key or a closing brace. In a { b 1 } the "}" is read
        // after "1", parked here and then ends the inner object as its next key.
        std::swap(pending_, after);
        hasPending_ = true;
      }
      // A dropped pair leaves an earlier one with the same key alone, but its value was still
      // parsed and can still fail the document.
      if (keep) out.members.insert_or_assign(LowerKey(key.text), std::move(v));
    }
  }

 private:
  Result<bool> take(token& t) {
    if (hasPending_) {
      hasPending_ = false;
      std::swap(t, pending_);
      return true;
    }
    return tok_.next(t);
  }

  tokenizer tok_;
  token pending_;
  bool hasPending_ = false;
};

// Names match with their "$" and in exact case.
bool PlatformHas(std::string_view name) {
#ifdef _WIN32
  return name == "$WIN32" || name == "$WIN64" || name == "$WINDOWS";
#elif defined(__APPLE__)
  return name == "$OSX" || name == "$POSIX";
#else
  return name == "$LINUX" || name == "$POSIX";
#endif
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && Separator(s.front())) s.remove_prefix(1);
  while (!s.empty() && Separator(s.back())) s.remove_suffix(1);
  return s;
}

// One term: an optional "!" and a name.
bool Term(std::string_view t) {
  t = Trim(t);
  bool negate = false;
  while (!t.empty() && t.front() == '!') {
    negate = !negate;
    t = Trim(t.substr(1));
  }
  // Inequality applies the negation: an unknown name behind a single "!" holds on every platform.
  return PlatformHas(t) != negate;
}

}  // namespace

const std::string* VDFObject::Text(const std::string& key) const {
  auto it = members.find(key);
  if (it == members.end() || it->second.object) return nullptr;
  return &it->second.text;
}

const VDFObject* VDFObject::Object(const std::string& key) const {
  auto it = members.find(key);
  if (it == members.end()) return nullptr;
  return it->second.object.get();
}

Result<VDFObject> ParseVDF(std::string_view text) {
  parser p(text);
  VDFObject root;
  VT_TRY(p.object(root, 0));
  VT_TRY(p.rest());
  return root;
}

Result<std::vector<std::string>> vdfTokens(std::string_view text) {
  tokenizer t(text);
  std::vector<std::string> out;
  for (;;) {
    token tok;
    VT_ASSIGN_OR_RETURN(bool more, t.next(tok));
    if (!more) return out;
    out.push_back(std::move(tok.text));
  }
}

bool vdfCondition(std::string_view condition) {
  // "||" joins alternatives of "&&"-joined terms.
  for (;;) {
    // "&&" binds tighter than "||": "$LINUX || $WIN32 && $OSX" holds on Linux by its first
    // alternative, and on Windows fails in both.
    const auto bar = condition.find("||");
    std::string_view alt = condition.substr(0, bar);
    bool all = true;
    for (;;) {
      const auto amp = alt.find("&&");
      all = all && Term(alt.substr(0, amp));
      if (amp == std::string_view::npos) break;
      alt.remove_prefix(amp + 2);
    }
    if (all) return true;
    if (bar == std::string_view::npos) return false;
    condition.remove_prefix(bar + 2);
  }
}

}  // namespace veltrano::importer
