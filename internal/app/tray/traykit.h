// A small notification-area toolkit: one icon with a tooltip and a menu of
// items, checkbox items and separators, whose clicks arrive as events.
//
// Backends: traykit_linux.cpp (AppIndicator with GTK), traykit_windows.cpp
// (Shell_NotifyIconW on a hidden message window), and a headless one for a
// session without a desktop (traykit.cpp), which shows nothing and ends only
// on Quit.
//
// Thread safety: Run blocks the thread that calls it (the main thread) for
// the tray's whole life. Every other operation may be called from any thread
// while Run runs; menu building happens in the ready callback.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace veltrano::app {

class TrayKit {
 public:
  virtual ~TrayKit() = default;

  // Runs the tray on the calling thread. onReady runs on a separate thread
  // once the tray exists. onExit runs exactly once, on whichever thread ends
  // the tray first (Quit's caller, or the tray's own thread when the session
  // ends); Run returns only after both callbacks have finished.
  virtual void Run(std::function<void()> onReady, std::function<void()> onExit) = 0;

  // The icon from an icon file's bytes (.ico on Windows, PNG elsewhere).
  virtual void SetIcon(std::string_view bytes) = 0;
  virtual void SetTooltip(const std::string& text) = 0;
  // Menu entries, top to bottom; each answers the item's id for clicks.
  virtual int AddItem(const std::string& title, const std::string& tooltip) = 0;
  virtual int AddCheckbox(const std::string& title, const std::string& tooltip, bool checked) = 0;
  virtual void AddSeparator() = 0;
  virtual void SetChecked(int item, bool checked) = 0;

  // Ends the tray: removes the icon, runs onExit (once) and makes Run return.
  virtual void Quit() = 0;

  // False for the headless backend, which shows nothing.
  virtual bool Visible() const = 0;

  // Blocks until an item is clicked and answers its id; -1 once the tray has
  // ended.
  int NextClick();

 protected:
  // For backends: queue a click, end the click stream, and run the exit
  // callback exactly once (later callers wait until it has finished).
  void postClick(int item);
  void closeClicks();
  void exitOnce();
  void setExit(std::function<void()> onExit);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<int> clicks_;
  bool closed_ = false;
  std::once_flag exitFlag_;
  std::function<void()> onExit_;
};

// The desktop's tray, or null when there is none (no display or no session
// bus on Linux); `why` then says what is missing.
std::unique_ptr<TrayKit> OpenDesktopTray(std::string* why);

// A tray that shows nothing and runs until Quit.
std::unique_ptr<TrayKit> NewHeadlessTray();

}  // namespace veltrano::app
