// Application entries on arbitrary bytes: the entry reader, the localised
// name and the menu's decision never crash or hang, and an entry that the
// menu shows names an app that starts from the entry file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/formats/xdgentry.h"
#include "internal/importer/startmenu.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entry = veltrano::formats::ParseXdgEntry(text, "/fuzz/app.desktop");
  if (entry.ok()) {
    for (std::string_view locale : {"", "de_CH.UTF-8@euro", "sr@latin", "C"})
      (void)veltrano::formats::XdgLocalName(*entry, locale);
    (void)veltrano::formats::XdgCommand(*entry, {"/tmp/a file"}, "/fuzz/app.desktop");
  }

  veltrano::importer::AppsMenu menu;
  menu.desktops = {"GNOME", "KDE"};
  menu.locale = "fr_FR.UTF-8";
  menu.programExists = [](const std::string& p) { return p.size() % 2 == 0; };
  auto item = veltrano::importer::desktopItem(text, "/fuzz/app.desktop", menu);
  if (item) {
    if (!entry.ok() || item->Name.empty() || item->Source != "startmenu" ||
        item->Action.Type != "launch" || item->Action.Target != "/fuzz/app.desktop")
      std::abort();
  }
  return 0;
}
