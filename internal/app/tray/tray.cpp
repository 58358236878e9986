// The tray menu on top of the tray toolkit (traykit.h).
#include <fmt/format.h>

#include <memory>
#include <thread>

#include "internal/app/app.h"
#include "internal/app/tray/tray_icons.h"
#include "internal/app/tray/traykit.h"
#include "internal/platform/desktop/forwardpage.h"

namespace veltrano::app {

// The sign-in start as the settings page names it, and on Windows as the
// system does.
#ifdef _WIN32
constexpr const char* kAutoStartLabel = "Start with Windows";
#else
constexpr const char* kAutoStartLabel = "Start when you log in";
#endif

namespace {

// Item ids of the menu, as the toolkit handed them out.
struct Menu {
  int open = 0, pair = 0, pause = 0, autostart = 0, updates = 0, doctor = 0, quit = 0;
};

}  // namespace

void App::RunTray(bool openPair, std::function<void()> waitForStop) {
  std::string why;
  std::shared_ptr<TrayKit> kit = MakeTrayKit ? MakeTrayKit() : OpenDesktopTray(&why);
  if (!kit) {
    Log->Printf("no tray: {}; running without one", why);
    kit = NewHeadlessTray();
  }
  if (waitForStop) {
    // Ends the tray as the Quit item would; the thread may stay blocked
    // until the process ends, so it owns its share of the toolkit.
    std::thread([kit, waitForStop] {
      waitForStop();
      kit->Quit();
    }).detach();
  }

  auto menu = std::make_shared<Menu>();
  auto refresh = [this, kit, menu] {
    const bool paused = Store->Get().Settings.Paused;
    kit->SetIcon(TrayIcon(paused));
    kit->SetChecked(menu->pause, paused);
    kit->SetChecked(menu->autostart, AutoStartEnabled());
    kit->SetTooltip(Status());
  };

  std::thread clicks;
  auto clickTask = [this, kit, menu, refresh] {
    for (;;) {
      const int id = kit->NextClick();
      if (id < 0) return;
      if (id == menu->open) {
        OpenSettings("");
      } else if (id == menu->pair) {
        OpenSettings("pair");
      } else if (id == menu->updates) {
        // The check starts first, so that the tab opens on it under way.
        if (CheckUpdate) {
          background([this] {
            Result<UpdateOffer> offer =
                CheckUpdate(Context::WithTimeout(Context::Background(), std::chrono::seconds(60)));
            if (!offer.ok()) Log->Printf("update check: {}", offer.error().message());
            if (offer.ok() && offer->Newer) callOnChange();
          });
        }
        OpenSettings("updates");
      } else if (id == menu->doctor) {
        OpenSettings("help");
      } else if (id == menu->pause) {
        bool paused = false;
        ::veltrano::Status saved = Store->Update([&paused](config::Config& c) {
          paused = c.Settings.Paused = !c.Settings.Paused;
          c.Rev++;
          return OK();
        });
        if (saved.ok()) {
          Log->Printf("remote control paused={} (tray)", Store->Get().Settings.Paused);
        } else {
          // The menu shows the state that is in force, so the tick goes back.
          Log->Printf("cannot {} remote control: {}", paused ? "pause" : "resume",
                      saved.error().message());
        }
        refresh();
      } else if (id == menu->autostart) {
        const bool want = !AutoStartEnabled();
        config::Settings before;
        ::veltrano::Status saved = Store->Update([&](config::Config& c) {
          before = c.Settings;
          c.Settings.AutoStart = want;
          return OK();
        });
        // The sign-in entry follows the stored setting, so it is left alone
        // when the setting could not be stored.
        if (!saved.ok()) {
          Log->Printf("auto-start: {}", saved.error().message());
          refresh();
          continue;
        }
        const config::Settings after = Store->Get().Settings;
        if (::veltrano::Status s = applySettings(before, after); !s.ok()) {
          Log->Printf("auto-start: {}", s.error().message());
        }
        refresh();
      } else if (id == menu->quit) {
        kit->Quit();
        return;
      }
    }
  };

  auto onReady = [this, kit, menu, refresh, openPair, &clicks, clickTask] {
    kit->SetIcon(TrayIcon(false));
    kit->SetTooltip(Status());
    const bool paused = Store->Get().Settings.Paused;
    menu->open = kit->AddItem("Open Veltrano", "Settings and deck editor");
    menu->pair = kit->AddItem("Pair a phone\u2026", "Show the QR code");
    kit->AddSeparator();
    menu->pause =
        kit->AddCheckbox("Pause remote control", "Phones can't run anything while paused", paused);
    menu->autostart = kit->AddCheckbox(kAutoStartLabel, "", AutoStartEnabled());
    menu->updates = kit->AddItem("Check for updates", "");
    menu->doctor = kit->AddItem("Why can\u2019t my phone connect?", "Check the connection");
    kit->AddSeparator();
    menu->quit = kit->AddItem("Quit Veltrano", "");
    SetOnChange(refresh);
    refresh();
    if (!kit->Visible()) {
      // Nobody can reach the menu, so the person at the terminal gets a
      // link: a page of theirs with a one-time code, never the key.
      Result<std::string> page = SettingsLink(openPair && !HasDesktop ? "pair" : "");
      std::string where;
      if (page.ok()) {
        where = platform::FileURL(*page) +
                "\n  (opens once, within a minute; start veltrano again for a new link)";
      } else {
        where = "not available (" + page.error().message() + ")";
      }
      const std::string line = fmt::format(
          "Veltrano is running without a tray icon.\nSettings page: {}\nStop it with Ctrl+C.\n",
          where);
      if (Announce) Announce(line);
    }
    if (openPair && HasDesktop) OpenSettings("pair");
    clicks = std::thread(clickTask);
  };
  auto onExit = [this] {
    SetOnChange(nullptr);
    Stop();
  };

  kit->Run(onReady, onExit);
  if (clicks.joinable()) clicks.join();
}

}  // namespace veltrano::app
