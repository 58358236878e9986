// The tray on a Linux desktop: an AppIndicator (StatusNotifierItem) icon with
// a GTK menu. GTK belongs to the thread that runs Run, so every change asked
// for on another thread is queued to it as an idle callback, in order.
//
// The libraries are loaded only when a desktop is there: a program without
// one (a server, a headless session) does not carry GTK in its memory.
#include <dlfcn.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "internal/app/tray/traykit.h"
#include "internal/proc/env.h"

namespace veltrano::app {

namespace {

namespace fs = std::filesystem;

// The operations used here, looked up in the loaded libraries.
struct Gtk {
// One list drives both the member pointers and the lookup in load, so a function added here gets
// its typed pointer and its dlsym call together.
#define VT_GTK_FUNCTIONS(X)                                                                \
  X(gtk_init_check)                                                                        \
  X(gtk_main)                                                                              \
  X(gtk_main_quit) X(gtk_menu_new) X(gtk_menu_item_new_with_label)                         \
      X(gtk_check_menu_item_new_with_label) X(gtk_check_menu_item_set_active)              \
          X(gtk_separator_menu_item_new) X(gtk_widget_show) X(gtk_widget_set_tooltip_text) \
              X(gtk_menu_shell_append) X(g_idle_add_full) X(g_signal_connect_data)         \
                  X(g_signal_handler_block) X(g_signal_handler_unblock) X(g_object_unref)  \
                      X(app_indicator_new) X(app_indicator_set_icon_theme_path)            \
                          X(app_indicator_set_title) X(app_indicator_set_menu)             \
                              X(app_indicator_set_status) X(app_indicator_set_icon_full)
// decltype reads just the header's declaration, so these members need no link to GTK. The leading
// :: matters because each member hides the global function of the same name.
#define VT_GTK_MEMBER(name) decltype(&::name) name = nullptr;
  VT_GTK_FUNCTIONS(VT_GTK_MEMBER)
#undef VT_GTK_MEMBER

  // Loads the libraries once; false when they or a function are missing.
  bool load() {
    // This one handle also serves for GTK and GLib, since dlsym searches the libraries a handle
    // depends on. RTLD_NOW makes an unresolved symbol fail here and not at a later call. The
    // handle is not closed, so the pointers hold for the life of the process.
    void* lib = ::dlopen("libayatana-appindicator3.so.1", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return false;
    bool ok = true;
#define VT_GTK_LOOKUP(name)                                        \
  name = reinterpret_cast<decltype(&::name)>(::dlsym(lib, #name)); \
  ok = ok && name != nullptr;
    VT_GTK_FUNCTIONS(VT_GTK_LOOKUP)
#undef VT_GTK_LOOKUP
    return ok;
  }
};

// The pointers are null until load has filled them, and the code below calls through them
// unchecked, so OpenDesktopTray makes a tray only after load has returned true.
Gtk gtk;

// GLib passes a callback one plain pointer, so the function moves to the heap and the idle source
// owns it: the last argument deletes it when the source is removed. The call is queued even when
// made on the GTK thread, so its effect is not there yet when OnMain returns.
void OnMain(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  gtk.g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        // Ends the source after one run; G_SOURCE_CONTINUE would repeat the change on every idle
        // pass.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

class IndicatorTray : public TrayKit {
 public:
  explicit IndicatorTray(fs::path iconDir) : iconDir_(std::move(iconDir)) {}

  void Run(std::function<void()> onReady, std::function<void()> onExit) override {
    setExit(std::move(onExit));
    ind_ = gtk.app_indicator_new("veltrano", "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    gtk.app_indicator_set_icon_theme_path(ind_, iconDir_.c_str());
    gtk.app_indicator_set_title(ind_, "Veltrano");
    menu_ = gtk.gtk_menu_new();
    // A plain cast, because the GTK_MENU macro calls type functions that are not in the table
    // above.
    gtk.app_indicator_set_menu(ind_, reinterpret_cast<GtkMenu*>(menu_));
    gtk.app_indicator_set_status(ind_, APP_INDICATOR_STATUS_ACTIVE);
    // gtk_main blocks this thread, so onReady gets its own. It starts after the indicator and the
    // menu exist, so the changes it queues find both when the loop runs them.
    std::thread ready(std::move(onReady));
    gtk.gtk_main();
    exitOnce();
    // onReady may still be using the tray, so the icon is taken down after it returns. Destroying
    // a thread that was not joined would also end the program.
    ready.join();
    gtk.app_indicator_set_status(ind_, APP_INDICATOR_STATUS_PASSIVE);
    gtk.g_object_unref(ind_);
    ind_ = nullptr;
    std::error_code ec;
    // The folder was made by OpenDesktopTray for this tray alone. The error code keeps a failed
    // removal from throwing.
    fs::remove_all(iconDir_, ec);
  }

  void SetIcon(std::string_view bytes) override {
    // AppIndicator takes icons by name from a folder: the bytes become a
    // file named after their hash, written once.
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    char name[32];
    // The name needs 22 bytes of the 32: five for the prefix, 16 hex digits and the closing zero.
    std::snprintf(name, sizeof name, "icon-%016llx", static_cast<unsigned long long>(h));
    fs::path file = iconDir_ / (std::string(name) + ".png");
    std::error_code ec;
    if (!fs::exists(file, ec)) {
      fs::path tmp = file;
      tmp += ".tmp";
      {
        // The inner block closes the stream, and so flushes it, before the rename gives the file
        // its final name.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      }
      fs::rename(tmp, file, ec);
    }
    // The indicator gets the name without ".png" and finds the file through the theme path set in
    // Run. The lambda owns a copy, as the local buffer is gone by the time it runs.
    std::string icon = name;
    OnMain([this, icon] {
      if (ind_ != nullptr) gtk.app_indicator_set_icon_full(ind_, icon.c_str(), "Veltrano");
    });
  }

  void SetTooltip(const std::string& text) override {
    // Indicator hosts show the title where a tooltip would be.
    OnMain([this, text] {
      if (ind_ != nullptr) gtk.app_indicator_set_title(ind_, text.c_str());
    });
  }

  int AddItem(const std::string& title, const std::string& tooltip) override {
    return add(title, tooltip, false, false);
  }
  int AddCheckbox(const std::string& title, const std::string& tooltip, bool checked) override {
    return add(title, tooltip, true, checked);
  }
  void AddSeparator() override {
    OnMain([this] {
      GtkWidget* sep = gtk.gtk_separator_menu_item_new();
      gtk.gtk_widget_show(sep);
      gtk.gtk_menu_shell_append(reinterpret_cast<GtkMenuShell*>(menu_), sep);
    });
  }

  void SetChecked(int item, bool checked) override {
    OnMain([this, item, checked] {
      auto it = items_.find(item);
      // An unknown id and an item without a check mark are ignored. The id of an item queued
      // earlier is already in the map, since the calls run in order.
      if (it == items_.end() || !it->second.check) return;
      // Setting the state activates the item; that is no click.
      gtk.g_signal_handler_block(it->second.widget, it->second.handler);
      gtk.gtk_check_menu_item_set_active(reinterpret_cast<GtkCheckMenuItem*>(it->second.widget),
                                         checked);
      gtk.g_signal_handler_unblock(it->second.widget, it->second.handler);
    });
  }

  void Quit() override {
    exitOnce();
    // gtk_main_quit has to run inside the loop it ends, so it is queued; changes queued before it
    // are still made.
    OnMain([] { gtk.gtk_main_quit(); });
  }

  bool Visible() const override { return true; }

 private:
  struct Item {
    GtkWidget* widget = nullptr;
    gulong handler = 0;
    bool check = false;
  };
  // A signal handler receives a single user pointer, so this pairs the tray with the id of the
  // item clicked.
  struct ClickTarget {
    IndicatorTray* tray;
    int id;
  };

  // Hands out the id at once on the caller's thread, while the widget is built later on the GTK
  // thread. The caller can therefore pass the id to SetChecked before the item exists.
  int add(const std::string& title, const std::string& tooltip, bool check, bool checked) {
    const int id = next_++;
    OnMain([this, id, title, tooltip, check, checked] {
      GtkWidget* w = check ? gtk.gtk_check_menu_item_new_with_label(title.c_str())
                           : gtk.gtk_menu_item_new_with_label(title.c_str());
      // Set before the handler is connected, or an item that starts checked would post a click.
      if (check)
        gtk.gtk_check_menu_item_set_active(reinterpret_cast<GtkCheckMenuItem*>(w), checked);
      if (!tooltip.empty()) gtk.gtk_widget_set_tooltip_text(w, tooltip.c_str());
      auto* target = new ClickTarget{this, id};
      // The closure owns target and deletes it when the handler goes away with its widget. The
      // returned id is kept so that SetChecked can block this handler.
      gulong h = gtk.g_signal_connect_data(
          w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
            auto* t = static_cast<ClickTarget*>(p);
            t->tray->postClick(t->id);
          }),
          target, [](gpointer p, GClosure*) { delete static_cast<ClickTarget*>(p); },
          GConnectFlags(0));
      gtk.gtk_widget_show(w);
      gtk.gtk_menu_shell_append(reinterpret_cast<GtkMenuShell*>(menu_), w);
      items_[id] = Item{w, h, check};
    });
    return id;
  }

  fs::path iconDir_;
  AppIndicator* ind_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::map<int, Item> items_;  // touched on the GTK thread only
  // Atomic because any thread may add an item; the first id is 1.
  std::atomic<int> next_{1};
};

}  // namespace

// Returns null and, if why is given, the reason. The cheap checks of the environment come before
// load, and gtk_init_check reports a display it cannot open where gtk_init would end the program.
std::unique_ptr<TrayKit> OpenDesktopTray(std::string* why) {
  auto fail = [why](const char* text) -> std::unique_ptr<TrayKit> {
    if (why != nullptr) *why = text;
    return nullptr;
  };
  if (proc::Env("DISPLAY").empty() && proc::Env("WAYLAND_DISPLAY").empty())
    return fail("no display");
  std::error_code ec;
  const std::string runtime = proc::Env("XDG_RUNTIME_DIR");
  // Either the address variable or the usual socket will do: with XDG_RUNTIME_DIR at
  // /run/user/1000, that is /run/user/1000/bus.
  const bool bus = !proc::Env("DBUS_SESSION_BUS_ADDRESS").empty() ||
                   (!runtime.empty() && fs::exists(fs::path(runtime) / "bus", ec));
  if (!bus) return fail("no session bus");
  if (!gtk.load()) return fail("the tray libraries (AppIndicator, GTK 3) are not installed");
  if (!gtk.gtk_init_check(nullptr, nullptr)) return fail("the display cannot be opened");

  std::string base = runtime.empty() ? fs::temp_directory_path(ec).string() : runtime;
  std::string tmpl = (fs::path(base) / "veltrano-tray-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl then holds the real path, of a folder open to this
  // user alone.
  if (::mkdtemp(tmpl.data()) == nullptr) return fail("no folder for the tray icons");
  return std::make_unique<IndicatorTray>(tmpl);
}

}  // namespace veltrano::app
