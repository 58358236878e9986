// The master volume through Windows' core audio: the default render
// endpoint's IAudioEndpointVolume, its change callback, and the device
// enumerator's notices of a new default output.
#include <windows.h>

#include <endpointvolume.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <optional>
#include <thread>

#include "internal/platform/media/winrt_windows.h"
#include "internal/platform/media/wmixer.h"

namespace veltrano::platform {

namespace {

using winrt::comPtr;

// {bcde0395-e52f-467c-8e3d-c4579291692e}
constexpr GUID kCLSIDDeviceEnumerator = {
    0xbcde0395, 0xe52f, 0x467c, {0x8e, 0x3d, 0xc4, 0x57, 0x92, 0x91, 0x69, 0x2e}};

// A thread in the multithreaded apartment for the mixer's lifetime: it
// keeps the apartment up (so that the endpoint's free-threaded objects work
// from any caller's thread) and runs what must not run on the system's
// notification threads.
class comThread {
 public:
  comThread() {
    thread_ = std::jthread([this](std::stop_token stop) {
      const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (;;) {
        std::function<void()> f;
        {
          std::unique_lock lk(mu_);
          // Jobs left at the end are dropped: what they would act on is gone.
          if (!cv_.wait(lk, stop, [&] { return !jobs_.empty(); }) || stop.stop_requested()) break;
          f = std::move(jobs_.front());
          jobs_.pop_front();
        }
        f();
      }
      if (SUCCEEDED(hr)) CoUninitialize();
    });
  }
  ~comThread() {
    thread_.request_stop();
    thread_.join();
  }
  // Runs f there and waits for it; on the thread itself, runs it now.
  template <typename T>
  T run(std::function<T()> f) {
    if (std::this_thread::get_id() == thread_.get_id()) return f();
    std::mutex mu;
    std::condition_variable cv;
    std::optional<T> out;
    post([&] {
      T v = f();
      std::lock_guard lk(mu);
      out.emplace(std::move(v));
      cv.notify_all();
    });
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return out.has_value(); });
    return std::move(*out);
  }
  void post(std::function<void()> f) {
    {
      std::lock_guard lk(mu_);
      jobs_.push_back(std::move(f));
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::function<void()>> jobs_;
  std::jthread thread_;
};

// The system's volume notices, handed to whoever is still listening.
struct volumeNotices {
  std::mutex mu;
  std::function<void(float, bool)> fn;
};

class volumeCallback final : public IAudioEndpointVolumeCallback {
 public:
  explicit volumeCallback(std::shared_ptr<volumeNotices> n) : n_(std::move(n)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, __uuidof(IUnknown)) ||
        IsEqualGUID(riid, __uuidof(IAudioEndpointVolumeCallback))) {
      *out = static_cast<IAudioEndpointVolumeCallback*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA data) override {
    if (data == nullptr) return S_OK;
    try {
      std::lock_guard lk(n_->mu);
      if (n_->fn) n_->fn(data->fMasterVolume, data->bMuted != FALSE);
    } catch (...) {
      // Nothing may cross back into the audio service.
    }
    return S_OK;
  }

 private:
  std::shared_ptr<volumeNotices> n_;
  std::atomic<ULONG> refs_{1};
};

// The default output's volume interface, with our callback registered.
class comEndpoint : public endpointVolume {
 public:
  comEndpoint(comPtr<IAudioEndpointVolume> v, std::function<void(float, bool)> changed)
      : v_(std::move(v)), notices_(std::make_shared<volumeNotices>()) {
    notices_->fn = std::move(changed);
    *callback_.put() = new volumeCallback(notices_);
    registered_ = SUCCEEDED(v_->RegisterControlChangeNotify(callback_.get()));
  }
  ~comEndpoint() override {
    if (registered_) v_->UnregisterControlChangeNotify(callback_.get());
    std::lock_guard lk(notices_->mu);  // waits for a notice under way
    notices_->fn = nullptr;
  }
  Result<float> level() override {
    float l = 0;
    const HRESULT hr = v_->GetMasterVolumeLevelScalar(&l);
    if (FAILED(hr)) return endpointError(hr, "GetMasterVolumeLevelScalar");
    return l;
  }
  Result<bool> muted() override {
    BOOL m = FALSE;
    const HRESULT hr = v_->GetMute(&m);
    if (FAILED(hr)) return endpointError(hr, "GetMute");
    return m != FALSE;
  }
  Status setLevel(float level) override {
    const HRESULT hr = v_->SetMasterVolumeLevelScalar(level, nullptr);
    if (FAILED(hr)) return endpointError(hr, "SetMasterVolumeLevelScalar");
    return OK();
  }
  Status setMuted(bool muted) override {
    const HRESULT hr = v_->SetMute(muted ? TRUE : FALSE, nullptr);
    if (FAILED(hr)) return endpointError(hr, "SetMute");
    return OK();
  }

 private:
  comPtr<IAudioEndpointVolume> v_;
  std::shared_ptr<volumeNotices> notices_;
  comPtr<IAudioEndpointVolumeCallback> callback_;
  bool registered_ = false;
};

// Notices of devices: only a new default output for the console matters.
class deviceNotices final : public IMMNotificationClient {
 public:
  explicit deviceNotices(std::function<void()> defaultChanged)
      : defaultChanged_(std::move(defaultChanged)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, __uuidof(IUnknown)) ||
        IsEqualGUID(riid, __uuidof(IMMNotificationClient))) {
      *out = static_cast<IMMNotificationClient*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
    // Only hand it on: these notices must not wait for anything.
    if (flow == eRender && role == eConsole) {
      try {
        std::lock_guard lk(mu_);
        if (defaultChanged_) defaultChanged_();
      } catch (...) {
      }
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override {
    return S_OK;
  }
  void clear() {
    std::lock_guard lk(mu_);
    defaultChanged_ = nullptr;
  }

 private:
  std::mutex mu_;
  std::function<void()> defaultChanged_;
  std::atomic<ULONG> refs_{1};
};

Result<comPtr<IMMDeviceEnumerator>> newEnumerator() {
  comPtr<IMMDeviceEnumerator> e;
  const HRESULT hr = CoCreateInstance(kCLSIDDeviceEnumerator, nullptr, CLSCTX_ALL,
                                      __uuidof(IMMDeviceEnumerator), e.putVoid());
  if (FAILED(hr) || !e) return endpointError(FAILED(hr) ? hr : E_POINTER, "MMDeviceEnumerator");
  return e;
}

Result<std::unique_ptr<endpointVolume>> openDefault(std::function<void(float, bool)> changed) {
  auto e = newEnumerator();
  if (!e.ok()) return e.error();
  comPtr<IMMDevice> device;
  HRESULT hr = (*e)->GetDefaultAudioEndpoint(eRender, eConsole, device.put());
  if (FAILED(hr) || !device)
    return endpointError(FAILED(hr) ? hr : E_NOTFOUND, "GetDefaultAudioEndpoint");
  comPtr<IAudioEndpointVolume> v;
  hr = device->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr, v.putVoid());
  if (FAILED(hr) || !v) return endpointError(FAILED(hr) ? hr : E_NOINTERFACE, "Activate");
  return std::unique_ptr<endpointVolume>(
      std::make_unique<comEndpoint>(std::move(v), std::move(changed)));
}

class comMixer : public Mixer {
 public:
  comMixer()
      : mixer_([](std::function<void(float, bool)> changed) {
          // On the caller's thread, which may hold the mixer's lock while
          // the mixer's own thread waits for it; our thread keeps the
          // apartment up meanwhile.
          const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
          auto ep = openDefault(std::move(changed));
          if (SUCCEEDED(hr)) CoUninitialize();
          return ep;
        }) {
    thread_.run<bool>([this] {
      auto e = newEnumerator();
      if (!e.ok()) return false;
      enumerator_ = std::move(*e);
      *notices_.put() =
          new deviceNotices([this] { thread_.post([this] { mixer_.DefaultChanged(); }); });
      registered_ = SUCCEEDED(enumerator_->RegisterEndpointNotificationCallback(notices_.get()));
      return true;
    });
  }
  ~comMixer() override {
    thread_.run<bool>([this] {
      if (registered_) enumerator_->UnregisterEndpointNotificationCallback(notices_.get());
      if (notices_) notices_.get()->clear();
      notices_.reset();
      enumerator_.reset();
      return true;
    });
  }

  Result<Volume> Get() override { return mixer_.Get(); }
  Status Set(int percent) override { return mixer_.Set(percent); }
  Status SetMuted(bool muted) override { return mixer_.SetMuted(muted); }
  Result<Volume> Step(int delta) override { return mixer_.Step(delta); }
  void OnChange(std::function<void(Volume)> listener) override {
    mixer_.OnChange(std::move(listener));
  }

 private:
  // The thread outlives the mixer's endpoint, which goes first.
  comThread thread_;
  WinMixer mixer_;
  comPtr<IMMDeviceEnumerator> enumerator_;
  comPtr<deviceNotices> notices_;
  bool registered_ = false;
};

}  // namespace

std::unique_ptr<Mixer> NewMixer() { return std::make_unique<comMixer>(); }

}  // namespace veltrano::platform
