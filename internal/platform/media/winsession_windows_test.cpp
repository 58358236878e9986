// The media session's system calls against a session manager of our own:
// objects with the runtime's interfaces that answer as recorded, so that
// the calls, the waits for asynchronous answers, the event registrations
// and the references are checked where Windows' own manager is missing.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <type_traits>
#include <thread>
#include <vector>

#include "internal/platform/media/winrt_iid.h"
#include "internal/platform/media/winsession.h"

namespace veltrano::platform {
namespace {

using namespace winrt;
using namespace std::chrono_literals;

constexpr HRESULT kDisconnected = static_cast<HRESULT>(0x80010108);  // RPC_E_DISCONNECTED
// One second in the runtime's 100-nanosecond units. fakeTimeline's end of 180 * kSecond is
// 1'800'000'000 such units, and the test expects it back in microseconds as 180'000'000.
constexpr std::int64_t kSecond = 10'000'000;

// The runtime's string functions, from wine's or Windows' combase.dll.
struct strings {
  // Must stay declared ahead of create: members are initialised in order of declaration, and
  // create's initialiser looks its function up in m.
  HMODULE m = LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  HRESULT(WINAPI* create)(LPCWSTR, UINT32, HSTRING*) =
      reinterpret_cast<decltype(create)>(reinterpret_cast<void*>(
          GetProcAddress(m, "WindowsCreateString")));
  // The length goes along explicitly, so the text needs no terminator and a lone surrogate passes
  // through unchanged. The caller owns the string that comes back.
  HSTRING make(const std::u16string& s) {
    HSTRING h = nullptr;
    create(reinterpret_cast<LPCWSTR>(s.data()), static_cast<UINT32>(s.size()), &h);
    return h;
  }
};
// The library is loaded at the first call, and the static's initialisation runs once even when
// threads get here together.
strings& Strings() {
  static strings s;
  return s;
}

// IUnknown and IInspectable for one object of interface I.
template <typename I>
class fake : public I {
 public:
  // Answers to the two base interfaces alone; even I's own id gets E_NOINTERFACE. A fake that must
  // be found under a further id has to override this, as fakeAsync does for IAsyncInfo.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualGUID(riid, __uuidof(IUnknown)) || IsEqualGUID(riid, __uuidof(IInspectable))) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // The new count is kept in n because refs is gone after the delete, and reading it for the
  // return value would touch freed memory.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }
  // Virtual because Release deletes through this class: the derived destructors must run, since
  // some of them give back references to other objects.
  virtual ~fake() = default;
  // Starts at 1, the reference of whoever called new. It is public so that the test can compare
  // the count with 1 at the end.
  std::atomic<ULONG> refs{1};
};

// Plain values are just copied. The constraint leaves pointers to the overload below, so that an
// interface pointer cannot go out without a reference of its own.
template <typename T>
  requires(!std::is_pointer_v<T>)
void Give(T v, T* out) {
  *out = v;
}
// A pointer written to an out parameter carries a reference that the receiver must release, so one
// is added here. Null is passed on as null.
template <typename T>
void Give(T* v, T** out) {
  if (v != nullptr) v->AddRef();
  *out = v;
}

// An operation that is done at once, as most are, or never.
template <typename T>
class fakeAsync final : public fake<IAsyncOperationOf<T>>, public IAsyncInfo {
 public:
  // Takes its own reference to an interface result, because the caller's pointer may be released
  // before GetResults is called; TryGetMediaPropertiesAsync drops its one on return. The
  // destructor gives this reference back.
  fakeAsync(T result, bool done) : result_(result), done_(done) {
    if constexpr (std::is_pointer_v<T>)
      if (result_ != nullptr) result_->AddRef();
  }
  ~fakeAsync() override {
    if constexpr (std::is_pointer_v<T>)
      if (result_ != nullptr) result_->Release();
  }
  // IAsyncInfo is a second base with its own vtable, so the pointer handed out must be cast to
  // that base. All other ids go to the first base, so that IUnknown comes out as the same pointer
  // however it is asked for.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualGUID(riid, __uuidof(IAsyncInfo))) {
      *out = static_cast<IAsyncInfo*>(this);
      this->AddRef();
      return S_OK;
    }
    return fake<IAsyncOperationOf<T>>::QueryInterface(riid, out);
  }
  // Both bases declare AddRef and Release. These overrides lead both to the one counter, so a
  // reference taken through IAsyncInfo keeps the whole object alive.
  ULONG STDMETHODCALLTYPE AddRef() override { return fake<IAsyncOperationOf<T>>::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return fake<IAsyncOperationOf<T>>::Release(); }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }
  // A completion handler is refused, so a caller can learn that the operation has ended only by
  // asking get_Status.
  HRESULT STDMETHODCALLTYPE put_Completed(IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Completed(IUnknown**) override { return E_NOTIMPL; }
  // Fails until the operation is done. Each successful call hands out a further reference when T
  // is an interface pointer, through Give.
  HRESULT STDMETHODCALLTYPE GetResults(T* out) override {
    if (!done_) return E_UNEXPECTED;
    Give(result_, out);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) override {
    *id = 1;
    return S_OK;
  }
  // The values are those of AsyncStatus: 0 started, 1 completed, 2 cancelled. Cancelling wins over
  // done; an operation made with done false stays at 0 until someone cancels it.
  HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* st) override {
    *st = static_cast<AsyncStatus>(cancelled_ ? 2 : done_ ? 1 : 0);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* hr) override {
    *hr = S_OK;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Cancel() override {
    cancelled_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }

 private:
  T result_;
  std::atomic<bool> done_, cancelled_{false};
};

// The new operation's first reference goes straight to the caller through op. The caller keeps its
// own reference to result, since the operation takes another.
template <typename T>
HRESULT Async(T result, IAsyncOperationOf<T>** op, bool done = true) {
  *op = new fakeAsync<T>(result, done);
  return S_OK;
}

// Play, pause, next, toggle and position are on offer and the rest is not, which is what the
// test's checks of canNext, canSeek and canPrevious rest on.
class fakeControls final : public fake<ISessionPlaybackControls> {
 public:
  HRESULT STDMETHODCALLTYPE get_IsPlayEnabled(boolean* v) override { return yes(v); }
  HRESULT STDMETHODCALLTYPE get_IsPauseEnabled(boolean* v) override { return yes(v); }
  HRESULT STDMETHODCALLTYPE get_IsStopEnabled(boolean* v) override { return no(v); }
  HRESULT STDMETHODCALLTYPE get_IsRecordEnabled(boolean* v) override { return no(v); }
  HRESULT STDMETHODCALLTYPE get_IsFastForwardEnabled(boolean* v) override { return no(v); }
  HRESULT STDMETHODCALLTYPE get_IsRewindEnabled(boolean* v) override { return no(v); }
  HRESULT STDMETHODCALLTYPE get_IsNextEnabled(boolean* v) override { return yes(v); }
  HRESULT STDMETHODCALLTYPE get_IsPreviousEnabled(boolean* v) override { return no(v); }
  HRESULT STDMETHODCALLTYPE get_IsChannelUpEnabled(boolean* v) override { return no(v); }
  HRESULT STDMETHODCALLTYPE get_IsChannelDownEnabled(boolean* v) override { return no(v); }
  HRESULT STDMETHODCALLTYPE get_IsPlayPauseToggleEnabled(boolean* v) override { return yes(v); }
  HRESULT STDMETHODCALLTYPE get_IsShuffleEnabled(boolean* v) override { return no(v); }
  HRESULT STDMETHODCALLTYPE get_IsRepeatEnabled(boolean* v) override { return no(v); }
  HRESULT STDMETHODCALLTYPE get_IsPlaybackRateEnabled(boolean* v) override { return no(v); }
  HRESULT STDMETHODCALLTYPE get_IsPlaybackPositionEnabled(boolean* v) override { return yes(v); }

 private:
  // The comma operator stores the value first and then returns S_OK, so one return statement does
  // both.
  static HRESULT yes(boolean* v) { return *v = 1, S_OK; }
  static HRESULT no(boolean* v) { return *v = 0, S_OK; }
};

class fakeInfo final : public fake<ISessionPlaybackInfo> {
 public:
  // The status is passed on as the bare number. The test makes its sessions with 4 and 5 and
  // expects them back as playing and paused.
  explicit fakeInfo(INT32 status) : status_(status) {}
  HRESULT STDMETHODCALLTYPE get_Controls(ISessionPlaybackControls** v) override {
    *v = new fakeControls;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_PlaybackStatus(INT32* v) override { return *v = status_, S_OK; }
  HRESULT STDMETHODCALLTYPE get_PlaybackType(IInspectable** v) override { return none(v); }
  HRESULT STDMETHODCALLTYPE get_AutoRepeatMode(IInspectable** v) override { return none(v); }
  // A null reference together with S_OK means that the player states no rate; it is not a failure.
  HRESULT STDMETHODCALLTYPE get_PlaybackRate(IReferenceOf<DOUBLE>** v) override {
    *v = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsShuffleActive(IInspectable** v) override { return none(v); }

 private:
  static HRESULT none(IInspectable** v) { return *v = nullptr, S_OK; }
  INT32 status_;
};

// The seek range runs from 0 to the end, so the whole track can be reached.
class fakeTimeline final : public fake<ISessionTimelineProperties> {
 public:
  fakeTimeline(INT64 end, INT64 position) : end_(end), position_(position) {}
  HRESULT STDMETHODCALLTYPE get_StartTime(INT64* v) override { return *v = 0, S_OK; }
  HRESULT STDMETHODCALLTYPE get_EndTime(INT64* v) override { return *v = end_, S_OK; }
  HRESULT STDMETHODCALLTYPE get_MinSeekTime(INT64* v) override { return *v = 0, S_OK; }
  HRESULT STDMETHODCALLTYPE get_MaxSeekTime(INT64* v) override { return *v = end_, S_OK; }
  HRESULT STDMETHODCALLTYPE get_Position(INT64* v) override { return *v = position_, S_OK; }
  // The time of the last update is 0 even for a playing session. The test still expects the
  // position exactly as given, 30 seconds, with no playing time added to it.
  HRESULT STDMETHODCALLTYPE get_LastUpdatedTime(INT64* v) override { return *v = 0, S_OK; }

 private:
  INT64 end_, position_;
};

// A picture reference whose stream is no stream at all, as from a player
// that hands over something broken.
class fakePicture final : public fake<IRandomAccessStreamReference> {
 public:
  // Counts the openings, so that the test can tell that only Cover opens the picture and that
  // listing the players does not.
  std::atomic<int> opened{0};
  // The opening itself succeeds. Its result answers to IUnknown and IInspectable alone, so the
  // failure comes only when the caller asks it for a stream interface.
  HRESULT STDMETHODCALLTYPE OpenReadAsync(IAsyncOperationOf<IInspectable*>** op) override {
    ++opened;
    comPtr<IInspectable> notAStream;
    *notAStream.put() = new fake<IInspectable>;
    return Async<IInspectable*>(notAStream.get(), op);
  }
};

class fakeProperties final : public fake<ISessionMediaProperties> {
 public:
  // The picture may be null, for a player without a cover. Otherwise it is held for as long as
  // these properties live, which shows in the picture's count if a reader leaks them.
  fakeProperties(std::u16string title, std::u16string artist, IRandomAccessStreamReference* picture)
      : title_(std::move(title)), artist_(std::move(artist)), picture_(picture) {
    if (picture_ != nullptr) picture_->AddRef();
  }
  ~fakeProperties() override {
    if (picture_ != nullptr) picture_->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Title(HSTRING* v) override { return text(title_, v); }
  HRESULT STDMETHODCALLTYPE get_Subtitle(HSTRING* v) override { return text(u"", v); }
  HRESULT STDMETHODCALLTYPE get_AlbumArtist(HSTRING* v) override { return text(u"", v); }
  HRESULT STDMETHODCALLTYPE get_Artist(HSTRING* v) override { return text(artist_, v); }
  HRESULT STDMETHODCALLTYPE get_AlbumTitle(HSTRING* v) override { return text(u"Album", v); }
  HRESULT STDMETHODCALLTYPE get_TrackNumber(INT32* v) override { return *v = 1, S_OK; }
  HRESULT STDMETHODCALLTYPE get_Genres(IInspectable** v) override { return *v = nullptr, S_OK; }
  HRESULT STDMETHODCALLTYPE get_AlbumTrackCount(INT32* v) override { return *v = 1, S_OK; }
  HRESULT STDMETHODCALLTYPE get_PlaybackType(IInspectable** v) override {
    return *v = nullptr, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Thumbnail(IRandomAccessStreamReference** v) override {
    Give(picture_, v);
    return S_OK;
  }

 private:
  // An empty text goes out as a null HSTRING, which is the runtime's own form of the empty string.
  // Any other text is a new string that the receiver has to free.
  static HRESULT text(const std::u16string& s, HSTRING* v) {
    *v = s.empty() ? nullptr : Strings().make(s);
    return S_OK;
  }
  std::u16string title_, artist_;
  IRandomAccessStreamReference* picture_;
};

// One player's session, with what was asked of it.
class fakeSession final : public fake<ISession> {
 public:
  fakeSession(std::u16string app, std::u16string title, INT32 status)
      : app_(std::move(app)), title_(std::move(title)), status_(status) {}

  // What it was asked; the handlers it holds by kind.
  std::mutex mu;
  std::vector<std::string> calls;
  // A handler's token is its index plus one. Removing a handler empties its slot but leaves it in
  // place, so that the other tokens stay right.
  std::map<std::string, std::vector<comPtr<ITypedEventHandler>>> handlers;
  // Atomic, as is slow, because the test sets them while the players object may be calling in from
  // another thread.
  std::atomic<bool> gone{false};   // every call fails, as with a closed player
  std::atomic<bool> slow{false};   // its texts never come
  IRandomAccessStreamReference* picture = nullptr;  // held by the test
  std::map<std::string, int> added, removed;

  // The system's notice of one kind, as the runtime would send it.
  void fire(const std::string& kind) {
    std::vector<ITypedEventHandler*> hs;
    {
      std::lock_guard lk(mu);
      for (auto& h : handlers[kind]) hs.push_back(h.get());
    }
    // The event arguments are null, so a delegate that dereferenced them would crash here.
    for (auto* h : hs) h->Invoke(this, nullptr);
  }

  HRESULT STDMETHODCALLTYPE get_SourceAppUserModelId(HSTRING* v) override {
    if (gone) return kDisconnected;
    *v = Strings().make(app_);
    return S_OK;
  }
  // Each call builds new properties. The operation holds them once p is released on return, and
  // slow turns into an operation that never gets done.
  HRESULT STDMETHODCALLTYPE TryGetMediaPropertiesAsync(
      IAsyncOperationOf<ISessionMediaProperties*>** op) override {
    if (gone) return kDisconnected;
    comPtr<ISessionMediaProperties> p;
    *p.put() = new fakeProperties(title_, u"Artist", picture);
    return Async<ISessionMediaProperties*>(p.get(), op, !slow);
  }
  HRESULT STDMETHODCALLTYPE GetTimelineProperties(ISessionTimelineProperties** v) override {
    if (gone) return kDisconnected;
    *v = new fakeTimeline(180 * kSecond, 30 * kSecond);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPlaybackInfo(ISessionPlaybackInfo** v) override {
    if (gone) return kDisconnected;
    *v = new fakeInfo(status_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryPlayAsync(boolOp** op) override { return call("play", op); }
  HRESULT STDMETHODCALLTYPE TryPauseAsync(boolOp** op) override { return call("pause", op); }
  HRESULT STDMETHODCALLTYPE TryStopAsync(boolOp** op) override { return call("stop", op); }
  HRESULT STDMETHODCALLTYPE TryRecordAsync(boolOp** op) override { return call("record", op); }
  HRESULT STDMETHODCALLTYPE TryFastForwardAsync(boolOp** op) override {
    return call("fastForward", op);
  }
  HRESULT STDMETHODCALLTYPE TryRewindAsync(boolOp** op) override { return call("rewind", op); }
  HRESULT STDMETHODCALLTYPE TrySkipNextAsync(boolOp** op) override { return call("next", op); }
  HRESULT STDMETHODCALLTYPE TrySkipPreviousAsync(boolOp** op) override {
    return call("previous", op);
  }
  HRESULT STDMETHODCALLTYPE TryChangeChannelUpAsync(boolOp** op) override {
    return call("channelUp", op);
  }
  HRESULT STDMETHODCALLTYPE TryChangeChannelDownAsync(boolOp** op) override {
    return call("channelDown", op);
  }
  HRESULT STDMETHODCALLTYPE TryTogglePlayPauseAsync(boolOp** op) override {
    return call("toggle", op);
  }
  HRESULT STDMETHODCALLTYPE TryChangeAutoRepeatModeAsync(INT32, boolOp** op) override {
    return call("repeat", op);
  }
  HRESULT STDMETHODCALLTYPE TryChangePlaybackRateAsync(DOUBLE, boolOp** op) override {
    return call("rate", op);
  }
  HRESULT STDMETHODCALLTYPE TryChangeShuffleActiveAsync(boolean, boolOp** op) override {
    return call("shuffle", op);
  }
  // The position is recorded in the runtime's unit: Seek with 12'000'000 microseconds has to
  // arrive here as "position 120000000".
  HRESULT STDMETHODCALLTYPE TryChangePlaybackPositionAsync(INT64 position, boolOp** op) override {
    return call(fmt::format("position {}", position), op);
  }
  HRESULT STDMETHODCALLTYPE add_TimelinePropertiesChanged(ITypedEventHandler* h,
                                                          EventRegistrationToken* t) override {
    return add("timeline", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_TimelinePropertiesChanged(EventRegistrationToken t) override {
    return remove("timeline", t);
  }
  HRESULT STDMETHODCALLTYPE add_PlaybackInfoChanged(ITypedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return add("playback", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_PlaybackInfoChanged(EventRegistrationToken t) override {
    return remove("playback", t);
  }
  HRESULT STDMETHODCALLTYPE add_MediaPropertiesChanged(ITypedEventHandler* h,
                                                       EventRegistrationToken* t) override {
    return add("media", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_MediaPropertiesChanged(EventRegistrationToken t) override {
    return remove("media", t);
  }

 private:
  // The test for gone comes first, so a command to a closed player fails without being recorded.
  // Otherwise the answer is there at once and says that the player accepted.
  HRESULT call(const std::string& what, boolOp** op) {
    if (gone) return kDisconnected;
    std::lock_guard lk(mu);
    calls.push_back(what);
    return Async<boolean>(1, op);
  }
  HRESULT add(const std::string& kind, ITypedEventHandler* h, EventRegistrationToken* t) {
    std::lock_guard lk(mu);
    // The registration needs a reference of its own. put() only exposes the pointer's storage and
    // adds none, hence the explicit AddRef, which held's destructor or reset later balances.
    h->AddRef();
    comPtr<ITypedEventHandler> held;
    *held.put() = h;
    handlers[kind].push_back(std::move(held));
    ++added[kind];
    // Taken after the push, so the first handler gets token 1 for slot 0, and 0 is never a token
    // that was given out.
    t->value = static_cast<INT64>(handlers[kind].size());
    return S_OK;
  }
  // The removal is counted and the handler dropped even when the player is gone; only the result
  // then reports the failure. A caller therefore has to go on to its other registrations after an
  // error.
  HRESULT remove(const std::string& kind, EventRegistrationToken t) {
    std::lock_guard lk(mu);
    ++removed[kind];
    auto& hs = handlers[kind];
    // A token outside 1 to the number of slots is ignored. The slot is reset and not erased, so
    // the test can look at it afterwards and find it empty.
    if (t.value >= 1 && static_cast<std::size_t>(t.value) <= hs.size()) hs[t.value - 1].reset();
    return gone ? kDisconnected : S_OK;
  }

  std::u16string app_, title_;
  INT32 status_;
};

class fakeView final : public fake<IVectorViewOf<ISession*>> {
 public:
  // Takes a reference to each session, so the view is a snapshot that stays valid when the
  // manager's list changes.
  explicit fakeView(std::vector<ISession*> s) : s_(std::move(s)) {
    for (auto* p : s_) p->AddRef();
  }
  ~fakeView() override {
    for (auto* p : s_) p->Release();
  }
  // The receiver gets a reference of its own and must release it, apart from those that the view
  // holds.
  HRESULT STDMETHODCALLTYPE GetAt(UINT32 i, ISession** item) override {
    if (i >= s_.size()) return E_INVALIDARG;
    Give(s_[i], item);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Size(UINT32* n) override {
    *n = static_cast<UINT32>(s_.size());
    return S_OK;
  }
  // Neither this nor GetMany is offered, so a caller has to walk the view with get_Size and GetAt.
  HRESULT STDMETHODCALLTYPE IndexOf(ISession*, UINT32*, boolean*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMany(UINT32, UINT32, ISession**, UINT32*) override {
    return E_NOTIMPL;
  }

 private:
  std::vector<ISession*> s_;
};

class fakeManager final : public fake<ISessionManager> {
 public:
  std::mutex mu;
  // Bare pointers without references: the test's own comPtrs have to outlive their use here. Both
  // this and current are read under mu.
  std::vector<fakeSession*> sessions;  // held by the test
  fakeSession* current = nullptr;
  std::map<std::string, std::vector<comPtr<ITypedEventHandler>>> handlers;
  std::map<std::string, int> removed;

  // As in fakeSession, the handlers run outside the lock, because they may lead to GetSessions or
  // GetCurrentSession, which take mu.
  void fire(const std::string& kind) {
    std::vector<ITypedEventHandler*> hs;
    {
      std::lock_guard lk(mu);
      for (auto& h : handlers[kind]) hs.push_back(h.get());
    }
    for (auto* h : hs) h->Invoke(this, nullptr);
  }

  HRESULT STDMETHODCALLTYPE GetCurrentSession(ISession** v) override {
    std::lock_guard lk(mu);
    // T has to be named: deduction would find fakeSession from the first argument and ISession
    // from the second. With no current session the caller gets null and S_OK.
    Give<ISession>(current, v);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSessions(IVectorViewOf<ISession*>** v) override {
    std::lock_guard lk(mu);
    *v = new fakeView(std::vector<ISession*>(sessions.begin(), sessions.end()));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_CurrentSessionChanged(ITypedEventHandler* h,
                                                      EventRegistrationToken* t) override {
    return add("current", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_CurrentSessionChanged(EventRegistrationToken) override {
    return remove("current");
  }
  HRESULT STDMETHODCALLTYPE add_SessionsChanged(ITypedEventHandler* h,
                                                EventRegistrationToken* t) override {
    return add("sessions", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_SessionsChanged(EventRegistrationToken) override {
    return remove("sessions");
  }

 private:
  HRESULT add(const std::string& kind, ITypedEventHandler* h, EventRegistrationToken* t) {
    std::lock_guard lk(mu);
    h->AddRef();
    comPtr<ITypedEventHandler> held;
    *held.put() = h;
    handlers[kind].push_back(std::move(held));
    t->value = 1;
    return S_OK;
  }
  // Unlike a session, the manager drops all handlers of the kind and needs no token, as one
  // registration of each kind is expected. The test checks that the list is empty afterwards.
  HRESULT remove(const std::string& kind) {
    std::lock_guard lk(mu);
    ++removed[kind];
    handlers[kind].clear();
    return S_OK;
  }
};

// Whether a delegate answers to the id of TypedEventHandler<sender, args>.
bool Answers(ITypedEventHandler* h, const char* senderClass, const char* senderIID,
             const char* argsClass, const char* argsIID) {
  // A handler type with parameters has no fixed id; it is computed from a signature made of the
  // class names and interface ids of sender and arguments.
  const guidValue g =
      parameterizedIID(typedEventHandlerSignature(senderClass, senderIID, argsClass, argsIID));
  GUID iid;
  std::memcpy(&iid, &g, sizeof iid);
  comPtr<IUnknown> u;
  // The reference that a successful query adds is released by u on return, so asking leaves the
  // delegate's count as it was.
  return SUCCEEDED(h->QueryInterface(iid, u.putVoid()));
}

// Tries at once and then every 5 ms, up to 4000 times, so it gives up after some 20 seconds at the
// earliest. One last try follows the final sleep.
template <typename F>
bool Eventually(F f) {
  for (int i = 0; i < 4000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return f();
}

// One scenario whose steps build on each other, from the first listing to the reference counts at
// the end, so a step cannot be moved without checking the later ones.
TEST(WindowsSession, ReadsCommandsAndFollowsSessionsThroughTheRuntimeInterfaces) {
  // The fakes are declared ahead of players so that they are destroyed after it, even when an
  // ASSERT leaves the test early.
  comPtr<fakeManager> manager;
  *manager.put() = new fakeManager;
  comPtr<fakeSession> spotify, vlc;
  // A title of a million units with a lone surrogate in it.
  std::u16string huge(1 << 20, u'x');
  huge[3] = char16_t(0xDC00);
  *spotify.put() = new fakeSession(u"Spotify.exe", huge, 4);
  *vlc.put() = new fakeSession(u"vlc.exe", u"Film", 5);
  comPtr<fakePicture> picture;
  *picture.put() = new fakePicture;
  spotify->picture = picture.get();
  {
    std::lock_guard lk(manager->mu);
    manager->sessions = {spotify.get(), vlc.get()};
    manager->current = vlc.get();
  }

  auto players = std::make_unique<WinMediaPlayers>(newSessionSystem(manager.get()));
  // The list is filled in the background, so the test has to wait for both players before it looks
  // at any details.
  ASSERT_TRUE(Eventually([&] { return players->Now().players.size() == 2; }));
  NowPlaying now = players->Now();
  const Player& p = now.players[0];  // playing, so ahead of the current one
  EXPECT_EQ(p.id, "Spotify.exe");
  // Past the replacement character each remaining x takes one byte, so the cut can fill the limit
  // exactly.
  EXPECT_EQ(p.title.size(), MediaPlayers::kMaxText);
  // The lone surrogate at index 3 becomes U+FFFD, which takes three bytes in UTF-8; with the three
  // x before it that makes the six bytes compared.
  EXPECT_EQ(p.title.substr(0, 6), "xxx\uFFFD");
  EXPECT_EQ(p.artist, "Artist");
  EXPECT_EQ(p.album, "Album");
  EXPECT_EQ(p.state, PlayState::playing);
  EXPECT_EQ(p.length, 180'000'000);
  EXPECT_EQ(p.position, 30'000'000);
  EXPECT_TRUE(p.canNext && p.canSeek && !p.canPrevious);
  EXPECT_EQ(now.players[1].state, PlayState::paused);
  EXPECT_FALSE(p.coverTag.empty());
  EXPECT_TRUE(now.players[1].coverTag.empty());

  // A picture whose stream cannot be read: an error, nothing worse.
  auto cover = players->Cover("Spotify.exe", 64);
  ASSERT_FALSE(cover.ok());
  // rfind from position 0 can match only at the very start, so this checks the beginning of the
  // message and leaves the rest open.
  EXPECT_EQ(cover.error().message().rfind("reading the cover picture failed", 0), 0u)
      << cover.error().message();
  EXPECT_EQ(picture->opened, 1);
  EXPECT_EQ(players->Cover("vlc.exe", 64).error().message(), "no cover picture");

  // Each event has our delegate, answering to its own handler's id.
  {
    std::lock_guard lk(spotify->mu);
    // An ASSERT, because the lines below index the list and must not run when it is empty.
    ASSERT_EQ(spotify->handlers["media"].size(), 1u);
    EXPECT_TRUE(Answers(spotify->handlers["media"][0].get(), kSessionClass, kSessionIID,
                        kMediaPropertiesChangedClass, kMediaPropertiesChangedIID));
    EXPECT_TRUE(Answers(spotify->handlers["playback"][0].get(), kSessionClass, kSessionIID,
                        kPlaybackInfoChangedClass, kPlaybackInfoChangedIID));
    EXPECT_TRUE(Answers(spotify->handlers["timeline"][0].get(), kSessionClass, kSessionIID,
                        kTimelinePropertiesChangedClass, kTimelinePropertiesChangedIID));
    // The counter-check: a delegate that said yes to every id would pass all the checks above.
    EXPECT_FALSE(Answers(spotify->handlers["media"][0].get(), kSessionClass, kSessionIID,
                         kTimelinePropertiesChangedClass, kTimelinePropertiesChangedIID));
  }
  {
    std::lock_guard lk(manager->mu);
    EXPECT_TRUE(Answers(manager->handlers["sessions"][0].get(), kManagerClass, kManagerIID,
                        kSessionsChangedClass, kSessionsChangedIID));
    EXPECT_TRUE(Answers(manager->handlers["current"][0].get(), kManagerClass, kManagerIID,
                        kCurrentSessionChangedClass, kCurrentSessionChangedIID));
  }

  // This command turns up in the list of Spotify, the first player shown, and not in that of vlc,
  // which the manager calls current.
  ASSERT_TRUE(players->Control("", MediaCommand::next).ok());
  ASSERT_TRUE(players->Control("vlc.exe", MediaCommand::playPause).ok());
  ASSERT_TRUE(players->Seek("Spotify.exe", 12'000'000).ok());
  {
    std::lock_guard lk(spotify->mu);
    // Comparing the whole list also shows that nothing else was sent and that the order was kept.
    EXPECT_EQ(spotify->calls, (std::vector<std::string>{"next", "position 120000000"}));
  }
  {
    std::lock_guard lk(vlc->mu);
    EXPECT_EQ(vlc->calls, (std::vector<std::string>{"toggle"}));
  }

  // A player whose texts never come is shown without them, in bounded time
  // (and, its track changed, first).
  vlc->slow = true;
  // Fired only after slow is set, so that the reading it sets off already meets the operation that
  // never ends.
  vlc->fire("media");
  ASSERT_TRUE(Eventually([&] {
    auto n = players->Now();
    // The title has to be empty: the earlier "Film" must not linger when the new texts fail to
    // come.
    return n.players.size() == 2 && n.players[0].id == "vlc.exe" && n.players[0].title.empty();
  }));
  // Set back so that later readings of vlc do not have to wait out the time limit again.
  vlc->slow = false;

  // Spotify closes between the notice and the reading: it is dropped, its
  // registrations undone, and commands for it are refused.
  spotify->gone = true;
  manager->fire("sessions");
  ASSERT_TRUE(Eventually([&] { return players->Now().players.size() == 1; }));
  EXPECT_EQ(players->Now().players[0].id, "vlc.exe");
  EXPECT_FALSE(players->Control("Spotify.exe", MediaCommand::play).ok());
  {
    std::lock_guard lk(spotify->mu);
    for (const char* kind : {"media", "playback", "timeline"}) {
      // Exactly one removal of each kind, although every one of them was answered with
      // kDisconnected.
      EXPECT_EQ(spotify->removed[kind], 1) << kind;
      EXPECT_FALSE(spotify->handlers[kind][0]) << kind;
    }
  }

  // Gone for good: every registration undone, every reference given back.
  players.reset();
  {
    std::lock_guard lk(manager->mu);
    EXPECT_EQ(manager->removed["sessions"], 1);
    EXPECT_EQ(manager->removed["current"], 1);
    EXPECT_TRUE(manager->handlers["sessions"].empty());
  }
  {
    std::lock_guard lk(vlc->mu);
    for (const char* kind : {"media", "playback", "timeline"}) EXPECT_EQ(vlc->removed[kind], 1);
  }
  // The one reference left on each object is that of the test's own comPtr. A higher count would
  // mean a leak somewhere above, in the calls or in the fakes themselves.
  EXPECT_EQ(manager->refs, 1u);
  EXPECT_EQ(spotify->refs, 1u);
  EXPECT_EQ(vlc->refs, 1u);
  EXPECT_EQ(picture->refs, 1u);
}

}  // namespace
}  // namespace veltrano::platform
