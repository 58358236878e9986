// Writes the web client's files into a C++ source of constant tables
// (web/webfiles.h). Scripts and styles lose their indentation and
// whole-line comments (see Trim). Each text file also gets a gzip copy at
// the best compression, kept only when it is smaller than the file.
//
//   webembed <output.cpp> <name> <file> [<name> <file>...]
//
// <name> is the path the program serves the file under ("icons/favicon.png").
// The output is rewritten only when it changes. Plain C++17 with zlib only,
// so that a cross build can compile it for the build machine.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/zdeflate.h"

namespace {

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return static_cast<bool>(in) || in.eof();
}

bool Text(const std::string& name) {
  for (const char* ext : {".html", ".js", ".css", ".webmanifest", ".json", ".svg"}) {
    std::string e = ext;
    if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0)
      return true;
  }
  return false;
}

bool EndsWith(const std::string& s, const char* e) {
  const std::string x = e;
  return s.size() > x.size() && s.compare(s.size() - x.size(), x.size(), x) == 0;
}

// Scripts and styles go out without their indentation and whole-line
// comments: a sixth fewer bytes after gzip. Lines stay where they are, so
// the line numbers of an error match the sources. A line inside a template
// literal or after a backslash-continued line keeps its text.
std::string Trim(const std::string& name, const std::string& text) {
  const bool js = EndsWith(name, ".js"), css = EndsWith(name, ".css");
  if (!js && !css) return text;
  std::string out;
  out.reserve(text.size());
  bool inTemplate = false, continued = false;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = std::min(text.find('\n', pos), text.size());
    std::string line = text.substr(pos, end - pos);
    if (!inTemplate && !continued) {
      const size_t first = line.find_first_not_of(" \t");
      line.erase(0, std::min(first, line.size()));
      if (js && line.rfind("//", 0) == 0) line.clear();
      const size_t close = line.find("*/");
      if (css && line.rfind("/*", 0) == 0 && close != std::string::npos && close + 2 == line.size())
        line.clear();
    }
    const bool opens = js && std::count(line.begin(), line.end(), '`') % 2 == 1;
    if (!inTemplate && !continued && !opens) {
      const size_t last = line.find_last_not_of(" \t\r");
      line.erase(last == std::string::npos ? 0 : last + 1);
    }
    inTemplate ^= opens;
    continued = !line.empty() && line.back() == '\\';
    out += line;
    if (end < text.size()) out += '\n';
    pos = end + 1;
  }
  return out;
}

// A string literal of the bytes, in lines of adjacent literals. Octal
// escapes have all three digits, so a digit after one never joins it.
std::string Literal(const std::string& bytes) {
  std::string s = "\n    \"";
  size_t col = 0;
  for (unsigned char c : bytes) {
    if (col >= 96) {
      s += "\"\n    \"";
      col = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      s += static_cast<char>(c);
      ++col;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      s += buf;
      col += 4;
    }
  }
  return s + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc % 2 != 0) {
    std::fprintf(stderr, "usage: webembed <output.cpp> <name> <file> [<name> <file>...]\n");
    return 2;
  }
  const std::string outPath = argv[1];
  // name and path
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 2; i + 1 < argc; i += 2) files.emplace_back(argv[i], argv[i + 1]);
  std::sort(files.begin(), files.end());

  std::string body =
      "// Generated from web/ by webembed. Do not edit.\n"
      "#include \"web/webfiles.h\"\n\n"
      "namespace veltrano::webfiles {\nnamespace {\n\n";
  std::string table;
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& [name, path] = files[i];
    std::string data, gz;
    if (!ReadFile(path, data)) {
      std::fprintf(stderr, "webembed: cannot read %s\n", path.c_str());
      return 1;
    }
    if (Text(name)) {
      data = Trim(name, data);
      if ((gz = veltrano::zdeflate::Gzip(data)).empty()) {
        std::fprintf(stderr, "webembed: cannot compress %s\n", path.c_str());
        return 1;
      }
      if (gz.size() >= data.size()) gz.clear();
    }
    const std::string n = std::to_string(i);
    body += "constexpr char f" + n + "[] =" + Literal(data) + ";\n";
    table += "    {\"" + name + "\", {f" + n + ", " + std::to_string(data.size()) + "}, ";
    if (gz.empty()) {
      table += "{}},\n";
    } else {
      body += "constexpr char z" + n + "[] =" + Literal(gz) + ";\n";
      table += "{z" + n + ", " + std::to_string(gz.size()) + "}},\n";
    }
  }
  body += "\nconstexpr File kFiles[] = {\n" + table +
          "};\n\n}  // namespace\n\n"
          "std::span<const File> All() { return kFiles; }\n\n"
          "}  // namespace veltrano::webfiles\n";

  std::string old;
  if (ReadFile(outPath, old) && old == body) return 0;
  std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
  out << body;
  return out ? 0 : 1;
}
