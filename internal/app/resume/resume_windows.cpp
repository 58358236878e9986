// Wake-ups on Windows: the power broadcast reaches every top-level window,
// so the watch owns a hidden one (a message-only window, like the tray's,
// gets no broadcasts) on a thread of its own.
#include <windows.h>

#include <mutex>
#include <thread>
#include <utility>

#include "internal/app/resume/resume.h"

namespace veltrano::app {

struct ResumeWatch::Impl {
  Options opt;
  std::thread thread;

  std::mutex mu;  // guards the two below
  bool stopping = false;
  HWND hwnd = nullptr;

  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
      case WM_POWERBROADCAST:
        // Automatic resume comes on every wake-up; resume-suspend follows
        // when a person woke the PC. Either is worth a look.
        if ((wp == PBT_APMRESUMEAUTOMATIC || wp == PBT_APMRESUMESUSPEND) && self != nullptr &&
            self->opt.onResume) {
          self->opt.onResume();
        }
        return TRUE;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
  }

  void run() {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Impl::WndProc;
    wc.hInstance = inst;
    wc.lpszClassName = L"VeltranoPowerWatch";
    RegisterClassExW(&wc);  // a second watch finds the class registered
    HWND w = CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                             nullptr, inst, this);
    if (w == nullptr) {
      if (opt.onReady) {
        opt.onReady(
            Errorf("power notices: window error {}", static_cast<unsigned long>(GetLastError())));
      }
      return;
    }
    {
      std::lock_guard lock(mu);
      if (stopping) {
        DestroyWindow(w);
        return;
      }
      hwnd = w;
    }
    if (opt.onReady) opt.onReady(OK());
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
};

ResumeWatch::ResumeWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ResumeWatch::~ResumeWatch() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    if (impl_->hwnd != nullptr) PostMessageW(impl_->hwnd, WM_CLOSE, 0, 0);
  }
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::unique_ptr<ResumeWatch> ResumeWatch::Start(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->opt = std::move(options);
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<ResumeWatch>(new ResumeWatch(std::move(impl)));
}

}  // namespace veltrano::app
