#include "internal/proc/argsplit.h"

#include "internal/base/quote.h"

namespace veltrano::proc {

Result<std::vector<std::string>> SplitArgs(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  bool inWord = false;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (inWord) out.push_back(std::move(word));
      word.clear();
      inWord = false;
      ++i;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      const auto end = text.find('\'', i + 1);
      if (end == std::string_view::npos)
        return Errorf("arguments {}: unterminated single quote", Quote(text));
      word.append(text.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        const char d = text[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        if (d == '\\' && i + 1 < n &&
            (text[i + 1] == '"' || text[i + 1] == '\\' || text[i + 1] == '$' ||
             text[i + 1] == '`')) {
          word += text[i + 1];
          i += 2;
          continue;
        }
        word += d;
        ++i;
      }
      if (!closed) return Errorf("arguments {}: unterminated double quote", Quote(text));
    } else if (c == '\\') {
      if (i + 1 < n) {
        word += text[i + 1];
        i += 2;
      } else {
        word += c;
        ++i;
      }
    } else {
      word += c;
      ++i;
    }
  }
  if (inWord) out.push_back(std::move(word));
  return out;
}

}  // namespace veltrano::proc
