/*
 * Builds the text of a forwarding page, deletes expired pages and turns a path into a file URL.
 * The address goes into the page in two escaped forms, one for the script and one for HTML
 * attributes, because each context ends at different characters. The platform-specific writers
 * call the sweep before they create a page and then write the text built here.
 */
#include "internal/platform/desktop/forwardpage.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "internal/base/fileio.h"

namespace veltrano::platform {

namespace fs = std::filesystem;

namespace {

// For double-quoted attributes only, as a single quote passes through unchanged. Bytes of
// multi-byte UTF-8 characters are copied as they are.
std::string HTMLAttr(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A JavaScript string literal that cannot end the script element.
std::string JSString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || u < 0x20) {
      out += fmt::format("\\u{:04x}", u);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string ForwardPageHTML(std::string_view url) {
  const std::string attr = HTMLAttr(url);
  // The script does the forwarding; the refresh serves browsers with scripts off, and the link
  // remains if neither acts.
  return fmt::format(
      "<!doctype html>\n"
      "<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta name=\"referrer\" content=\"no-referrer\">\n"
      "<title>Veltrano</title>\n"
      "<script>location.replace({});</script>\n"
      "<noscript><meta http-equiv=\"refresh\" content=\"0; url={}\"></noscript>\n"
      "</head><body><p><a href=\"{}\">Open Veltrano settings</a></p></body></html>\n",
      JSString(url), attr, attr);
}

void SweepForwardPages(const std::string& dir, std::chrono::seconds age) {
  std::error_code ec;
  const auto cutoff = fs::file_time_type::clock::now() - age;
  // A folder that is missing or unreadable sets ec, so the loop does not run and nothing is
  // reported.
  for (fs::directory_iterator it(fileio::PathFromUTF8(dir), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Other files in the folder are left alone whatever their age.
    if (!name.starts_with("open-") || !name.ends_with(".html")) continue;
    // A separate error code, so one page that cannot be read or removed does not end the loop.
    std::error_code tec;
    const auto written = fs::last_write_time(it->path(), tec);
    if (!tec && written <= cutoff) fs::remove(it->path(), tec);
  }
}

std::string FileURL(const std::string& path) {
  std::string out = "file://";
  std::string p = path;
#ifdef _WIN32
  for (char& c : p)
    if (c == '\\') c = '/';
  if (!p.starts_with("/")) out += "/";
#endif
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : p) {
    // Unsigned, because a negative char from a UTF-8 byte would give a wrong index into kHex.
    const auto u = static_cast<unsigned char>(c);
    const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~' || c == ':';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

}  // namespace veltrano::platform
