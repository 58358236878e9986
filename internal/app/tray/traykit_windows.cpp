// The tray on Windows: a notification-area icon (Shell_NotifyIconW) owned by
// a hidden message-only window on the thread that runs Run. Its menu opens
// on a click of either mouse button. Calls from other threads that touch the
// icon or menu are posted to the window so that they happen on its thread.
// windows.h must come before shellapi.h.
#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/app/tray/traykit.h"
#include "internal/base/utf8.h"

namespace veltrano::app {

namespace {

constexpr UINT kTrayMsg = WM_APP + 1;  // notifications from the icon
constexpr UINT kCallMsg = WM_APP + 2;  // a queued call, lParam owns it
constexpr UINT kIconId = 1;

uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Picks the image of an .ico file closest to (and not below, when possible)
// the wanted size and makes an icon of it.
HICON IconFromICO(std::string_view bytes, int want) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 6 || Get16(p + 2) != 1) return nullptr;
  const int count = Get16(p + 4);
  if (bytes.size() < 6 + 16 * static_cast<size_t>(count)) return nullptr;
  int best = -1, bestSize = 0;
  for (int i = 0; i < count; ++i) {
    const unsigned char* e = p + 6 + 16 * i;
    const int size = e[0] == 0 ? 256 : e[0];
    const bool better =
        best < 0 || (bestSize < want && size > bestSize) || (size >= want && size < bestSize);
    if (better) {
      best = i;
      bestSize = size;
    }
  }
  if (best < 0) return nullptr;
  const unsigned char* e = p + 6 + 16 * best;
  const uint32_t len = Get32(e + 8), off = Get32(e + 12);
  if (off > bytes.size() || len > bytes.size() - off) return nullptr;
  return CreateIconFromResourceEx(const_cast<PBYTE>(p + off), len, TRUE, 0x00030000, bestSize,
                                  bestSize, LR_DEFAULTCOLOR);
}

class NotifyTray : public TrayKit {
 public:
  void Run(std::function<void()> onReady, std::function<void()> onExit) override {
    setExit(std::move(onExit));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &NotifyTray::WndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VeltranoTray";
    RegisterClassExW(&wc);
    // A top-level window that is never shown: unlike a message-only window,
    // it receives the session-end messages.
    hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"Veltrano", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                            nullptr, wc.hInstance, this);
    menu_ = CreatePopupMenu();
    taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
    addIcon();
    ready_.store(true);

    std::thread ready(std::move(onReady));
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    exitOnce();
    ready.join();
    removeIcon();
    DestroyMenu(menu_);
    if (icon_ != nullptr) DestroyIcon(icon_);
  }

  void SetIcon(std::string_view bytes) override {
    std::string copy(bytes);
    call([this, copy] {
      HICON next = IconFromICO(copy, GetSystemMetrics(SM_CXSMICON));
      if (next == nullptr) return;
      if (icon_ != nullptr) DestroyIcon(icon_);
      icon_ = next;
      NOTIFYICONDATAW d = data();
      d.uFlags = NIF_ICON;
      d.hIcon = icon_;
      Shell_NotifyIconW(NIM_MODIFY, &d);
    });
  }

  void SetTooltip(const std::string& text) override {
    std::wstring w = utf8::Widen(text);
    call([this, w] {
      tip_ = w;
      NOTIFYICONDATAW d = data();
      d.uFlags = NIF_TIP | NIF_SHOWTIP;
      wcsncpy_s(d.szTip, tip_.c_str(), _TRUNCATE);
      Shell_NotifyIconW(NIM_MODIFY, &d);
    });
  }

  // Windows menus carry no tooltips of their own; the titles say enough.
  int AddItem(const std::string& title, const std::string&) override {
    const int id = next_++;
    std::wstring w = utf8::Widen(title);
    call([this, id, w] { AppendMenuW(menu_, MF_STRING, static_cast<UINT_PTR>(id), w.c_str()); });
    return id;
  }

  int AddCheckbox(const std::string& title, const std::string&, bool checked) override {
    const int id = next_++;
    std::wstring w = utf8::Widen(title);
    call([this, id, w, checked] {
      AppendMenuW(menu_, MF_STRING | (checked ? MF_CHECKED : MF_UNCHECKED),
                  static_cast<UINT_PTR>(id), w.c_str());
    });
    return id;
  }

  void AddSeparator() override {
    call([this] { AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr); });
  }

  void SetChecked(int item, bool checked) override {
    call([this, item, checked] {
      CheckMenuItem(menu_, static_cast<UINT>(item),
                    MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
    });
  }

  void Quit() override {
    exitOnce();
    call([] { PostQuitMessage(0); });
  }

  bool Visible() const override { return true; }

 private:
  NOTIFYICONDATAW data() const {
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = hwnd_;
    d.uID = kIconId;
    return d;
  }

  void addIcon() {
    NOTIFYICONDATAW d = data();
    d.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (icon_ != nullptr ? NIF_ICON : 0);
    d.uCallbackMessage = kTrayMsg;
    d.hIcon = icon_;
    wcsncpy_s(d.szTip, tip_.empty() ? L"Veltrano" : tip_.c_str(), _TRUNCATE);
    Shell_NotifyIconW(NIM_ADD, &d);
    d.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &d);
  }

  void removeIcon() {
    NOTIFYICONDATAW d = data();
    Shell_NotifyIconW(NIM_DELETE, &d);
  }

  // Runs fn on the window's thread (at once when already there).
  void call(std::function<void()> fn) {
    if (hwnd_ == nullptr) return;
    if (GetWindowThreadProcessId(hwnd_, nullptr) == GetCurrentThreadId()) {
      fn();
      return;
    }
    auto* heap = new std::function<void()>(std::move(fn));
    if (!PostMessageW(hwnd_, kCallMsg, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
  }

  void showMenu() {
    POINT pt;
    GetCursorPos(&pt);
    // The window must be in front, or the menu does not close when the user
    // clicks elsewhere.
    SetForegroundWindow(hwnd_);
    const UINT id = static_cast<UINT>(TrackPopupMenu(
        menu_, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, pt.x, pt.y, 0, hwnd_, nullptr));
    PostMessageW(hwnd_, WM_NULL, 0, 0);
    if (id != 0) postClick(static_cast<int>(id));
  }

  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
      case kCallMsg: {
        auto* fn = reinterpret_cast<std::function<void()>*>(lp);
        (*fn)();
        delete fn;
        return 0;
      }
      case kTrayMsg:
        switch (LOWORD(lp)) {
          case WM_LBUTTONUP:
          case WM_RBUTTONUP:
          case WM_CONTEXTMENU:
          case NIN_SELECT:
          case NIN_KEYSELECT:
            showMenu();
            break;
          default:
            break;
        }
        return 0;
      case WM_QUERYENDSESSION:
        return TRUE;
      case WM_ENDSESSION:
        // The session ends: this is the tray's exit, on its own thread.
        if (wp != 0) {
          exitOnce();
          removeIcon();
        }
        return 0;
      default:
        if (msg == taskbarCreated_ && taskbarCreated_ != 0) {
          addIcon();  // Explorer restarted: the icon must be added again.
          return 0;
        }
        return DefWindowProcW(hwnd_, msg, wp, lp);
    }
  }

  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
      reinterpret_cast<NotifyTray*>(cs->lpCreateParams)->hwnd_ = hwnd;
    }
    auto* self = reinterpret_cast<NotifyTray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
    return self->handle(msg, wp, lp);
  }

  HWND hwnd_ = nullptr;
  HMENU menu_ = nullptr;
  HICON icon_ = nullptr;
  UINT taskbarCreated_ = 0;
  std::wstring tip_;
  std::atomic<bool> ready_{false};
  std::atomic<int> next_{1};
};

}  // namespace

std::unique_ptr<TrayKit> OpenDesktopTray(std::string*) { return std::make_unique<NotifyTray>(); }

}  // namespace veltrano::app
