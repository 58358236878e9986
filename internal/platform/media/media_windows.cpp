// The system media session through the Windows Runtime, over our own
// declarations (winrt_windows.h). combase.dll is loaded when the players
// start, from the system folder only, so the program runs where it or the
// session manager is missing (older Windows, wine).
#include <windows.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "internal/platform/media/wincover.h"
#include "internal/platform/media/winsession.h"
#include "internal/platform/media/winrt_iid.h"
#include "internal/platform/media/winrt_windows.h"
#include "internal/platform/media/wsession.h"

namespace veltrano::platform {

namespace {

using namespace winrt;
using namespace std::chrono_literals;

// {00000036-0000-0000-c000-000000000046}
constexpr GUID kIIDAsyncInfo = {0x00000036, 0x0000, 0x0000,
                                {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Texts longer than this many UTF-16 units are cut before anything else
// looks at them.
constexpr UINT32 kMaxUnits = 16 * 1024;
// Sessions beyond this many are not read.
constexpr UINT32 kMaxSessions = 64;
// Bytes of a cover picture read at a time.
constexpr UINT32 kChunk = 64 * 1024;

Error hrError(const char* call, HRESULT hr) {
  return Errorf("{} failed (0x{:08x})", call, static_cast<std::uint32_t>(hr));
}

GUID toGUID(const guidValue& g) {
  GUID out;
  static_assert(sizeof out == sizeof g);
  std::memcpy(&out, &g, sizeof out);
  return out;
}

// A generic delegate has no fixed IID: the Windows Runtime derives it from a signature that names
// the sender and argument types. The four strings must match the event exactly, or the delegate
// does not answer to the interface that the event source asks for.
GUID handlerIID(const char* senderClass, const char* senderIID, const char* argsClass,
                const char* argsIID) {
  return toGUID(parameterizedIID(
      typedEventHandlerSignature(senderClass, senderIID, argsClass, argsIID)));
}

// The functions of combase.dll that we use.
struct runtimeLibrary {
  HMODULE module = nullptr;
  HRESULT(WINAPI* roInitialize)(INT32) = nullptr;
  void(WINAPI* roUninitialize)() = nullptr;
  HRESULT(WINAPI* roGetActivationFactory)(HSTRING, REFIID, void**) = nullptr;
  HRESULT(WINAPI* createString)(LPCWSTR, UINT32, HSTRING*) = nullptr;
  HRESULT(WINAPI* deleteString)(HSTRING) = nullptr;
  PCWSTR(WINAPI* rawBuffer)(HSTRING, UINT32*) = nullptr;

  template <typename F>
  bool find(F& f, const char* name) {
    f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return f != nullptr;
  }
  // True only when all the functions were found, so that after a success none of the pointers
  // needs a null check. The library stays loaded until the destructor, since the pointers lead
  // into it.
  bool load() {
    module = LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return false;
    return find(roInitialize, "RoInitialize") && find(roUninitialize, "RoUninitialize") &&
           find(roGetActivationFactory, "RoGetActivationFactory") &&
           find(createString, "WindowsCreateString") && find(deleteString, "WindowsDeleteString") &&
           find(rawBuffer, "WindowsGetStringRawBuffer");
  }
  ~runtimeLibrary() {
    if (module != nullptr) FreeLibrary(module);
  }

  // The text of an HSTRING, which it then deletes.
  std::u16string take(HSTRING h) {
    if (h == nullptr) return {};
    UINT32 n = 0;
    PCWSTR p = rawBuffer(h, &n);
    std::u16string out;
    // Copied before the delete, as p points into the string itself. A title of 20000 units keeps
    // its first 16384.
    if (p != nullptr) out.assign(reinterpret_cast<const char16_t*>(p), std::min(n, kMaxUnits));
    deleteString(h);
    return out;
  }
};

// Waits for an asynchronous operation by asking its status, for at most
// `bound`; one that takes longer is cancelled.
HRESULT awaitDone(IInspectable* op, std::chrono::milliseconds bound) {
  comPtr<IAsyncInfo> info;
  HRESULT hr = op->QueryInterface(kIIDAsyncInfo, info.putVoid());
  if (FAILED(hr)) return hr;
  const auto until = std::chrono::steady_clock::now() + bound;
  AsyncStatus st{};
  DWORD pause = 1;
  while (SUCCEEDED(hr = info->get_Status(&st)) && static_cast<int>(st) == 0) {  // started
    if (std::chrono::steady_clock::now() >= until) {
      info->Cancel();
      return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    }
    // Sleeps of 1, 2, 4, 8, 16 and then 20 ms at a time: a quick answer is noticed with little
    // delay and a slow one costs little CPU time.
    Sleep(pause);
    pause = std::min<DWORD>(pause * 2, 20);
  }
  if (FAILED(hr)) return hr;
  switch (static_cast<int>(st)) {
    case 1: return S_OK;     // completed
    case 2: return E_ABORT;  // cancelled
    default: {
      HRESULT err = E_FAIL;
      // An operation that ended in failure must not look like a success to the caller, so a
      // missing or non-failing error code becomes E_FAIL.
      if (FAILED(info->get_ErrorCode(&err)) || SUCCEEDED(err)) err = E_FAIL;
      return err;
    }
  }
}

// Hands the system's notices on; cleared before the system goes, and
// called under its lock so that no notice is running then.
struct notifier {
  std::mutex mu;
  std::function<void()> fn;
  // fn runs with mu held, so it must be short and must not lead back, on the same thread, into
  // hookManager or the destructor of comSessionSystem, which take the same lock.
  void operator()() {
    std::lock_guard lk(mu);
    if (fn) fn();
  }
};

// Our TypedEventHandler: any event it is registered for asks for a fresh
// reading.
class eventDelegate final : public ITypedEventHandler {
 public:
  // Shares ownership of the notifier: the runtime may hold a delegate longer than the session
  // system lives, and a late event then finds an empty fn instead of freed memory.
  eventDelegate(GUID iid, std::shared_ptr<notifier> n) : iid_(iid), n_(std::move(n)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // The handler's IID is known only at run time, so it is compared with the one given to the
    // constructor. Answering to the agile interface tells COM that the delegate may be called from
    // any thread without a proxy.
    if (IsEqualGUID(riid, iid_) || IsEqualGUID(riid, __uuidof(IUnknown)) ||
        IsEqualGUID(riid, kIIDAgileObject)) {
      *out = static_cast<ITypedEventHandler*>(this);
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
  HRESULT STDMETHODCALLTYPE Invoke(IInspectable*, IInspectable*) override {
    try {
      (*n_)();
    } catch (...) {
      // Nothing may cross back into the runtime.
    }
    return S_OK;
  }

 private:
  GUID iid_;
  std::shared_ptr<notifier> n_;
  // Starts at one for the creator; newDelegate hands that reference to its comPtr without an
  // AddRef.
  std::atomic<ULONG> refs_{1};
};

comPtr<ITypedEventHandler> newDelegate(GUID iid, const std::shared_ptr<notifier>& n) {
  comPtr<ITypedEventHandler> d;
  *d.put() = new eventDelegate(iid, n);
  return d;
}

// COM promises the same IUnknown pointer for the same object, whichever interface it is asked
// through, which makes it usable as a key. The reference is dropped on return, so the value stays
// unique only while something else, here live_, holds the object; 0 means no identity.
std::uint64_t identity(IUnknown* p) {
  comPtr<IUnknown> u;
  if (p == nullptr || FAILED(p->QueryInterface(__uuidof(IUnknown), u.putVoid()))) return 0;
  return reinterpret_cast<std::uintptr_t>(u.get());
}

// Keeps the sessions seen by the last read, with their event registrations, and turns events into
// calls of the notifier. open has to succeed before read, which uses manager_ unchecked. live_ has
// no lock, so read, call, seek and thumbnail must not overlap. Events touch only the notifier and
// may therefore come on any thread.
class comSessionSystem : public sessionSystem {
 public:
  explicit comSessionSystem(ISessionManager* given)
      : notify_(std::make_shared<notifier>()),
        currentChanged_(handlerIID(kManagerClass, kManagerIID, kCurrentSessionChangedClass,
                                   kCurrentSessionChangedIID)),
        sessionsChanged_(
            handlerIID(kManagerClass, kManagerIID, kSessionsChangedClass, kSessionsChangedIID)),
        mediaChanged_(handlerIID(kSessionClass, kSessionIID, kMediaPropertiesChangedClass,
                                 kMediaPropertiesChangedIID)),
        playbackChanged_(handlerIID(kSessionClass, kSessionIID, kPlaybackInfoChangedClass,
                                    kPlaybackInfoChangedIID)),
        timelineChanged_(handlerIID(kSessionClass, kSessionIID, kTimelinePropertiesChangedClass,
                                    kTimelinePropertiesChangedIID)) {
    if (given != nullptr) {
      given->AddRef();
      *given_.put() = given;
    }
  }

  ~comSessionSystem() override {
    {
      // Taking the lock waits for a notice in progress; after this block no event reaches the
      // listener any more, even while the handlers are still being removed.
      std::lock_guard lk(notify_->mu);
      notify_->fn = nullptr;
    }
    for (auto& [key, s] : live_) unhook(s);
    live_.clear();
    if (manager_) {
      manager_->remove_CurrentSessionChanged(currentToken_);
      manager_->remove_SessionsChanged(sessionsToken_);
    }
    // The runtime's objects have to be released before roUninitialize, so the pointers are cleared
    // here and not left to the destruction of the members, which comes after this body.
    manager_.reset();
    bufferFactory_.reset();
    if (apartment_) rt_.roUninitialize();
  }

  // On an error, `permanent` tells whether trying again makes sense: it stays true while the
  // runtime or the session class itself is missing, and turns false once the factory was obtained,
  // since the request that follows may succeed another time.
  Status open(std::function<void()> changed, bool* permanent) override {
    *permanent = true;
    if (!rt_.module && !rt_.load())
      return Error("no media session on this system (no Windows Runtime)");
    if (!apartment_) {
      // A success, including S_FALSE for a thread that already has COM in this mode, is owed a
      // roUninitialize, which apartment_ remembers. Initialisation belongs to a thread, so the
      // destructor has to run on the one that called open.
      const HRESULT hr = rt_.roInitialize(1);  // RO_INIT_MULTITHREADED
      apartment_ = SUCCEEDED(hr);
    }
    if (given_) {
      manager_ = std::move(given_);
      return hookManager(std::move(changed));
    }
    comPtr<ISessionManagerStatics> statics;
    {
      const std::wstring name(kManagerClass, kManagerClass + std::strlen(kManagerClass));
      HSTRING cls = nullptr;
      HRESULT hr = rt_.createString(name.c_str(), static_cast<UINT32>(name.size()), &cls);
      if (SUCCEEDED(hr)) {
        hr = rt_.roGetActivationFactory(cls, kIIDSessionManagerStatics, statics.putVoid());
        rt_.deleteString(cls);
      }
      if (FAILED(hr) || !statics)
        return Errorf(
            "no media session on this system (it comes with Windows 10 version 1809; 0x{:08x})",
            static_cast<std::uint32_t>(hr));
    }
    *permanent = false;
    comPtr<IAsyncOperationOf<ISessionManager*>> op;
    HRESULT hr = statics->RequestAsync(op.put());
    if (SUCCEEDED(hr) && !op) hr = E_POINTER;
    if (SUCCEEDED(hr)) hr = awaitDone(op.get(), 10s);
    if (SUCCEEDED(hr)) hr = op->GetResults(manager_.put());
    if (SUCCEEDED(hr) && !manager_) hr = E_POINTER;
    if (FAILED(hr)) {
      manager_.reset();
      return Wrapf(hrError("RequestAsync", hr), "the media session did not start: ");
    }
    return hookManager(std::move(changed));
  }

  Status hookManager(std::function<void()> changed) {
    {
      // The listener is in place before the handlers are added, so an event that arrives at once
      // is not lost.
      std::lock_guard lk(notify_->mu);
      notify_->fn = std::move(changed);
    }
    auto d1 = newDelegate(currentChanged_, notify_);
    manager_->add_CurrentSessionChanged(d1.get(), &currentToken_);
    auto d2 = newDelegate(sessionsChanged_, notify_);
    manager_->add_SessionsChanged(d2.get(), &sessionsToken_);
    return OK();
  }

  // Rebuilds the list from what the manager reports now: a session already in live_ moves over
  // with its handlers, a new one is hooked, and what remains in live_ at the end has gone. With A
  // and B known and B and C reported, B is kept, C hooked and A unhooked. An error before the loop
  // leaves live_ as it was.
  Result<std::vector<sessionReading>> read(std::uint64_t* current) override {
    *current = 0;
    comPtr<IVectorViewOf<ISession*>> view;
    HRESULT hr = manager_->GetSessions(view.put());
    if (FAILED(hr) || !view) return hrError("GetSessions", FAILED(hr) ? hr : E_POINTER);
    UINT32 n = 0;
    if (FAILED(hr = view->get_Size(&n))) return hrError("GetSessions", hr);
    std::vector<sessionReading> out;
    std::map<std::uint64_t, liveSession> next;
    for (UINT32 i = 0; i < n && i < kMaxSessions; ++i) {
      comPtr<ISession> s;
      if (FAILED(view->GetAt(i, s.put())) || !s) continue;
      const std::uint64_t key = identity(s.get());
      if (key == 0 || next.count(key) != 0) continue;
      liveSession ls;
      if (auto old = live_.find(key); old != live_.end()) {
        ls = std::move(old->second);
        live_.erase(old);
      } else {
        ls.s = std::move(s);
        // Hooked before it is read: a change made during the reading then causes another notice
        // instead of being missed.
        hook(ls);
      }
      auto r = readSession(ls);
      if (!r.ok()) {
        unhook(ls);  // gone while we read it
        continue;
      }
      r->key = key;
      out.push_back(std::move(*r));
      next.emplace(key, std::move(ls));
    }
    for (auto& [key, s] : live_) unhook(s);
    live_ = std::move(next);
    comPtr<ISession> cur;
    // Having no current session is no error; `current` stays 0, which no key in the result has.
    if (SUCCEEDED(manager_->GetCurrentSession(cur.put())) && cur) *current = identity(cur.get());
    return out;
  }

  // The key is one from the last read; a session that appeared since is not in live_ and gets the
  // same error as one that has gone.
  Status call(std::uint64_t key, sessionCall c) override {
    auto it = live_.find(key);
    if (it == live_.end()) return Error("the player is gone");
    ISession* s = it->second.s.get();
    comPtr<ISession::boolOp> op;
    // Stays E_INVALIDARG when no case matches, so that finish reports an error and does not look
    // at the empty op.
    HRESULT hr = E_INVALIDARG;
    const char* name = "";
    switch (c) {
      case sessionCall::play: name = "TryPlayAsync", hr = s->TryPlayAsync(op.put()); break;
      case sessionCall::pause: name = "TryPauseAsync", hr = s->TryPauseAsync(op.put()); break;
      case sessionCall::togglePlayPause:
        name = "TryTogglePlayPauseAsync", hr = s->TryTogglePlayPauseAsync(op.put());
        break;
      case sessionCall::stop: name = "TryStopAsync", hr = s->TryStopAsync(op.put()); break;
      case sessionCall::next: name = "TrySkipNextAsync", hr = s->TrySkipNextAsync(op.put()); break;
      case sessionCall::previous:
        name = "TrySkipPreviousAsync", hr = s->TrySkipPreviousAsync(op.put());
        break;
    }
    return finish(name, hr, op);
  }

  // The ticks go to the session unchanged. The Windows Runtime counts time in units of 100 ns, so
  // 90 seconds are 900000000 ticks, where MediaPlayers::Seek takes 90000000 microseconds.
  Status seek(std::uint64_t key, std::int64_t ticks) override {
    auto it = live_.find(key);
    if (it == live_.end()) return Error("the player is gone");
    comPtr<ISession::boolOp> op;
    const HRESULT hr = it->second.s->TryChangePlaybackPositionAsync(ticks, op.put());
    return finish("TryChangePlaybackPositionAsync", hr, op);
  }

  Result<std::string> thumbnail(std::uint64_t key, std::size_t maxBytes) override {
    auto it = live_.find(key);
    if (it == live_.end()) return Error("the player is gone");
    if (!it->second.thumb) return Error("no cover picture");
    comPtr<IAsyncOperationOf<IInspectable*>> op;
    HRESULT hr = it->second.thumb->OpenReadAsync(op.put());
    if (SUCCEEDED(hr) && !op) hr = E_POINTER;
    if (SUCCEEDED(hr)) hr = awaitDone(op.get(), 5s);
    comPtr<IInspectable> stream;
    if (SUCCEEDED(hr)) hr = op->GetResults(stream.put());
    if (SUCCEEDED(hr) && !stream) hr = E_POINTER;
    comPtr<IInputStream> in;
    if (SUCCEEDED(hr)) hr = stream->QueryInterface(kIIDInputStream, in.putVoid());
    if (FAILED(hr)) return hrError("reading the cover picture", hr);
    auto buffer = newBuffer(kChunk);
    if (!buffer.ok()) return buffer.error();
    // The player says nothing we believe about the size: the reading
    // stops at maxBytes.
    std::string out;
    for (;;) {
      comPtr<IAsyncOperationWithProgressOf<IBuffer*>> read;
      hr = in->ReadAsync(buffer->get(), kChunk, 0, read.put());
      if (SUCCEEDED(hr) && !read) hr = E_POINTER;
      if (SUCCEEDED(hr)) hr = awaitDone(read.get(), 5s);
      comPtr<IBuffer> got;
      if (SUCCEEDED(hr)) hr = read->GetResults(got.put());
      if (SUCCEEDED(hr) && !got) hr = E_POINTER;
      UINT32 length = 0, capacity = 0;
      if (SUCCEEDED(hr)) hr = got->get_Length(&length);
      if (SUCCEEDED(hr)) hr = got->get_Capacity(&capacity);
      if (FAILED(hr)) return hrError("reading the cover picture", hr);
      if (length == 0) break;
      comPtr<IBufferByteAccess> bytes;
      BYTE* p = nullptr;
      hr = got->QueryInterface(kIIDBufferByteAccess, bytes.putVoid());
      if (SUCCEEDED(hr)) hr = bytes->Buffer(&p);
      if (SUCCEEDED(hr) && p == nullptr) hr = E_POINTER;
      if (FAILED(hr)) return hrError("reading the cover picture", hr);
      // Takes the bytes from `got`, which need not be the buffer passed in, and no more than its
      // capacity, whatever length it reports. The limit is checked after each round, so no further
      // chunk is fetched once it is passed.
      out.append(reinterpret_cast<const char*>(p), std::min(length, capacity));
      if (out.size() > maxBytes) return Error("the cover picture is too large");
    }
    if (out.empty()) return Error("no cover picture");
    return out;
  }

  Result<std::string> scale(
      const std::string& picture,
      const std::function<Result<std::pair<int, int>>(int, int)>& fit) override {
    return scaleCoverPicture(picture, fit);
  }

 private:
  struct liveSession {
    comPtr<ISession> s;
    comPtr<IRandomAccessStreamReference> thumb;
    EventRegistrationToken media{}, playback{}, timeline{};
    bool hooked = false;
  };

  // The session takes its own references to the delegates, so the local ones may go at the end;
  // the tokens are what unhook needs to remove the handlers again.
  void hook(liveSession& ls) {
    auto m = newDelegate(mediaChanged_, notify_);
    auto p = newDelegate(playbackChanged_, notify_);
    auto t = newDelegate(timelineChanged_, notify_);
    ls.s->add_MediaPropertiesChanged(m.get(), &ls.media);
    ls.s->add_PlaybackInfoChanged(p.get(), &ls.playback);
    ls.s->add_TimelinePropertiesChanged(t.get(), &ls.timeline);
    ls.hooked = true;
  }

  void unhook(liveSession& ls) {
    if (!ls.hooked || !ls.s) return;
    // A session that is gone answers with an error; nothing else to do.
    ls.s->remove_MediaPropertiesChanged(ls.media);
    ls.s->remove_PlaybackInfoChanged(ls.playback);
    ls.s->remove_TimelinePropertiesChanged(ls.timeline);
    ls.hooked = false;
  }

  // Only the application id and the playback info are required; without them read drops the
  // session. Everything else is optional and leaves the reading's defaults when it fails.
  Result<sessionReading> readSession(liveSession& ls) {
    sessionReading r;
    ISession* s = ls.s.get();
    HSTRING id = nullptr;
    HRESULT hr = s->get_SourceAppUserModelId(&id);
    if (FAILED(hr)) return hrError("SourceAppUserModelId", hr);
    r.appId = rt_.take(id);

    comPtr<ISessionPlaybackInfo> info;
    hr = s->GetPlaybackInfo(info.put());
    if (FAILED(hr) || !info) return hrError("GetPlaybackInfo", FAILED(hr) ? hr : E_POINTER);
    INT32 status = 0;
    if (SUCCEEDED(info->get_PlaybackStatus(&status))) r.status = status;
    comPtr<ISessionPlaybackControls> c;
    if (SUCCEEDED(info->get_Controls(c.put())) && c) {
      auto flag = [&](HRESULT (STDMETHODCALLTYPE ISessionPlaybackControls::*get)(boolean*)) {
        boolean b = 0;
        return SUCCEEDED((c.get()->*get)(&b)) && b != 0;
      };
      r.canPlay = flag(&ISessionPlaybackControls::get_IsPlayEnabled);
      r.canPause = flag(&ISessionPlaybackControls::get_IsPauseEnabled);
      r.canToggle = flag(&ISessionPlaybackControls::get_IsPlayPauseToggleEnabled);
      r.canStop = flag(&ISessionPlaybackControls::get_IsStopEnabled);
      r.canNext = flag(&ISessionPlaybackControls::get_IsNextEnabled);
      r.canPrevious = flag(&ISessionPlaybackControls::get_IsPreviousEnabled);
      r.canPosition = flag(&ISessionPlaybackControls::get_IsPlaybackPositionEnabled);
    }
    // The rate is an optional value: a player that gives none yields a null reference, and r.rate
    // keeps its default.
    comPtr<IReferenceOf<DOUBLE>> rate;
    if (SUCCEEDED(info->get_PlaybackRate(rate.put())) && rate) {
      DOUBLE v = 0;
      if (SUCCEEDED(rate->get_Value(&v))) r.rate = v;
    }

    comPtr<ISessionTimelineProperties> t;
    if (SUCCEEDED(s->GetTimelineProperties(t.put())) && t) {
      // All four or none: one failed query makes hasTimeline false, even if the values before it
      // were filled in, as a position means little without its bounds and the time it was taken.
      r.hasTimeline = SUCCEEDED(t->get_StartTime(&r.start)) && SUCCEEDED(t->get_EndTime(&r.end)) &&
                      SUCCEEDED(t->get_Position(&r.position)) &&
                      SUCCEEDED(t->get_LastUpdatedTime(&r.lastUpdated));
    }

    // The texts and the picture come asynchronously; a player that does
    // not answer in time is shown without them.
    ls.thumb.reset();
    // The old thumbnail is dropped first, so when this fails or takes over 3 seconds, thumbnail()
    // finds none and does not serve the previous track's.
    comPtr<IAsyncOperationOf<ISessionMediaProperties*>> op;
    comPtr<ISessionMediaProperties> props;
    if (SUCCEEDED(s->TryGetMediaPropertiesAsync(op.put())) && op &&
        SUCCEEDED(awaitDone(op.get(), 3s)) && SUCCEEDED(op->GetResults(props.put())) && props) {
      HSTRING h = nullptr;
      if (SUCCEEDED(props->get_Title(&h))) r.title = rt_.take(h);
      h = nullptr;
      if (SUCCEEDED(props->get_Artist(&h))) r.artist = rt_.take(h);
      h = nullptr;
      if (SUCCEEDED(props->get_AlbumTitle(&h))) r.album = rt_.take(h);
      if (SUCCEEDED(props->get_Thumbnail(ls.thumb.put())) && ls.thumb) r.hasThumbnail = true;
    }
    return r;
  }

  // Succeeds only when the call worked, finished within 5 seconds and the player answered yes; a
  // player that refuses completes normally with false, which gets a message of its own.
  Status finish(const char* name, HRESULT hr, comPtr<ISession::boolOp>& op) {
    if (SUCCEEDED(hr) && !op) hr = E_POINTER;
    if (SUCCEEDED(hr)) hr = awaitDone(op.get(), 5s);
    boolean done = 0;
    if (SUCCEEDED(hr)) hr = op->GetResults(&done);
    if (FAILED(hr)) return hrError(name, hr);
    if (done == 0) return Error("the player did not take the command");
    return OK();
  }

  // A buffer of the runtime's, to read a stream into.
  Result<comPtr<IBuffer>> newBuffer(UINT32 capacity) {
    // Looked up for the first cover and kept until the destructor. A failed lookup leaves the
    // pointer empty, so the next cover tries again.
    if (!bufferFactory_) {
      constexpr std::wstring_view name = L"Windows.Storage.Streams.Buffer";
      HSTRING cls = nullptr;
      HRESULT hr = rt_.createString(name.data(), static_cast<UINT32>(name.size()), &cls);
      if (SUCCEEDED(hr)) {
        hr = rt_.roGetActivationFactory(cls, kIIDBufferFactory, bufferFactory_.putVoid());
        rt_.deleteString(cls);
      }
      if (FAILED(hr) || !bufferFactory_)
        return hrError("reading the cover picture", FAILED(hr) ? hr : E_POINTER);
    }
    comPtr<IBuffer> b;
    const HRESULT hr = bufferFactory_->Create(capacity, b.put());
    if (FAILED(hr) || !b) return hrError("reading the cover picture", FAILED(hr) ? hr : E_POINTER);
    return b;
  }

  // Declared first and so destroyed last: the library is unloaded only after the other members are
  // gone.
  runtimeLibrary rt_;
  bool apartment_ = false;
  comPtr<IBufferFactory> bufferFactory_;
  std::shared_ptr<notifier> notify_;
  GUID currentChanged_, sessionsChanged_, mediaChanged_, playbackChanged_, timelineChanged_;
  comPtr<ISessionManager> given_, manager_;
  EventRegistrationToken currentToken_{}, sessionsToken_{};
  std::map<std::uint64_t, liveSession> live_;
};

}  // namespace

// With a manager given, open uses that one and skips the request to the runtime; null makes open
// ask the runtime for it.
std::unique_ptr<sessionSystem> newSessionSystem(ISessionManager* manager) {
  return std::make_unique<comSessionSystem>(manager);
}

std::unique_ptr<MediaPlayers> NewMediaPlayers() {
  return std::make_unique<WinMediaPlayers>(newSessionSystem(nullptr));
}

}  // namespace veltrano::platform
