// Our declarations of the few Windows Runtime interfaces that the media
// session needs, which mingw ships no projection for. Included only by the
// Windows backend.
//
// Each interface lists its methods in the order of the runtime's metadata,
// which is the order of its vtable after IInspectable's (IUnknown's three
// methods, then GetIids, GetRuntimeClassName and GetTrustLevel); a method
// out of place calls another one, so the order is the contract here. Ids
// are those Microsoft documents for each interface. Methods we never call
// are declared only to keep the later slots in place, with the plainest
// types of the right size.
//
// Time spans and dates are single 64-bit counts of 100 ns (DateTime from
// 1601), passed as INT64.
#pragma once

#include <windows.h>

#include <asyncinfo.h>
#include <eventtoken.h>
#include <hstring.h>
#include <inspectable.h>

namespace veltrano::platform::winrt {

// IAsyncOperation<T> for any T: the id depends on T, the vtable does not.
template <typename T>
struct IAsyncOperationOf : public IInspectable {
  // IInspectable fills slots 0 to 5, so this is slot 6 and GetResults is slot 8. The handler's
  // real type depends on T; an IUnknown pointer has the same size, but the object passed must
  // still implement the completion delegate for that T.
  virtual HRESULT STDMETHODCALLTYPE put_Completed(IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Completed(IUnknown** handler) = 0;
  // Valid once the operation has completed. When T is an interface pointer, the result carries a
  // reference that the caller must release.
  virtual HRESULT STDMETHODCALLTYPE GetResults(T* results) = 0;
};

// IVectorView<T>.
template <typename T>
struct IVectorViewOf : public IInspectable {
  // Indexes run from 0 to get_Size minus 1, and a larger one fails. An interface item comes with
  // its own reference for the caller to release.
  virtual HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, T* item) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE IndexOf(T value, UINT32* index, boolean* found) = 0;
  // Copies at most capacity items from start on and reports in actual how many it wrote.
  virtual HRESULT STDMETHODCALLTYPE GetMany(UINT32 start, UINT32 capacity, T* items,
                                            UINT32* actual) = 0;
};

// IReference<T>, the runtime's optional value.
template <typename T>
struct IReferenceOf : public IInspectable {
  // An absent value shows as a null IReference pointer from the getter that hands it out, so test
  // that pointer before calling this.
  virtual HRESULT STDMETHODCALLTYPE get_Value(T* value) = 0;
};

// IAsyncOperationWithProgress<T, Progress> for any T and Progress.
template <typename T>
struct IAsyncOperationWithProgressOf : public IInspectable {
  // The two progress methods come first and push put_Completed to slot 8 and GetResults to slot
  // 10. Treating such an object as an IAsyncOperationOf would therefore call put_Progress where
  // put_Completed was meant.
  virtual HRESULT STDMETHODCALLTYPE put_Progress(IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Progress(IUnknown** handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Completed(IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Completed(IUnknown** handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResults(T* results) = 0;
};

// TypedEventHandler<Sender, Args>: what our delegates implement. Its id is
// computed from the two types (winrt_iid.h).
struct ITypedEventHandler : public IUnknown {
  // Delegates derive from IUnknown and not IInspectable, which makes Invoke slot 3. The sender and
  // args are borrowed for the length of the call; a handler that keeps one must AddRef it.
  virtual HRESULT STDMETHODCALLTYPE Invoke(IInspectable* sender, IInspectable* args) = 0;
};

// Windows.Storage.Streams.IBuffer {905a0fe0-bc53-11df-8c49-001e4fc686da}
struct IBuffer : public IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Capacity(UINT32* v) = 0;
  // Counts the bytes in use, while the capacity is the room allocated. Readers of the raw bytes
  // must stop at the length.
  virtual HRESULT STDMETHODCALLTYPE get_Length(UINT32* v) = 0;
  // The length may not exceed the capacity.
  virtual HRESULT STDMETHODCALLTYPE put_Length(UINT32 v) = 0;
};

// Windows.Storage.Streams.IBufferFactory, the statics of the runtime class
// "Windows.Storage.Streams.Buffer".
inline constexpr GUID kIIDBufferFactory = {
    0x71af914d, 0xc10f, 0x484b, {0xbc, 0x50, 0x14, 0xbc, 0x62, 0x3b, 0x3a, 0x27}};
struct IBufferFactory : public IInspectable {
  // The new buffer starts with length 0, whatever its capacity, and belongs to the caller, who
  // releases it.
  virtual HRESULT STDMETHODCALLTYPE Create(UINT32 capacity, IBuffer** buffer) = 0;
};

// IBufferByteAccess, a plain COM interface: the bytes behind an IBuffer.
inline constexpr GUID kIIDBufferByteAccess = {
    0x905a0fef, 0xbc53, 0x11df, {0x8c, 0x49, 0x00, 0x1e, 0x4f, 0xc6, 0x86, 0xda}};
// Reached with QueryInterface on an IBuffer. The pointer it gives belongs to that buffer: do not
// free it, and do not use it after the buffer's last reference is gone.
struct IBufferByteAccess : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Buffer(BYTE** value) = 0;
};

// Windows.Storage.Streams.IInputStream
inline constexpr GUID kIIDInputStream = {
    0x905a0fe2, 0xbc53, 0x11df, {0x8c, 0x49, 0x00, 0x1e, 0x4f, 0xc6, 0x86, 0xda}};
struct IInputStream : public IInspectable {
  // options: InputStreamOptions, 0 for none.
  virtual HRESULT STDMETHODCALLTYPE ReadAsync(IBuffer* buffer, UINT32 count, INT32 options,
                                              IAsyncOperationWithProgressOf<IBuffer*>** op) = 0;
};

// Windows.Storage.Streams.IRandomAccessStreamReference
// {33ee3134-1dd6-4e3a-8067-d1c162e8642b}
inline constexpr GUID kIIDRandomAccessStreamReference = {
    0x33ee3134, 0x1dd6, 0x4e3a, {0x80, 0x67, 0xd1, 0xc1, 0x62, 0xe8, 0x64, 0x2b}};
struct IRandomAccessStreamReference : public IInspectable {
  // The result is an IRandomAccessStreamWithContentType, which is also an
  // IInputStream.
  virtual HRESULT STDMETHODCALLTYPE OpenReadAsync(IAsyncOperationOf<IInspectable*>** op) = 0;
};

// Windows.Media.Control.IGlobalSystemMediaTransportControlsSessionPlaybackControls
// {6501a3e6-bc7a-503a-bb1b-68f158f3fb03}
struct ISessionPlaybackControls : public IInspectable {
  // The fifteen getters fill slots 6 to 20. Each writes a boolean of one byte, not the four-byte
  // BOOL, so a BOOL variable must not be passed by cast.
  virtual HRESULT STDMETHODCALLTYPE get_IsPlayEnabled(boolean* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsPauseEnabled(boolean* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStopEnabled(boolean* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsRecordEnabled(boolean* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsFastForwardEnabled(boolean* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsRewindEnabled(boolean* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsNextEnabled(boolean* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsPreviousEnabled(boolean* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsChannelUpEnabled(boolean* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsChannelDownEnabled(boolean* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsPlayPauseToggleEnabled(boolean* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsShuffleEnabled(boolean* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsRepeatEnabled(boolean* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsPlaybackRateEnabled(boolean* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsPlaybackPositionEnabled(boolean* v) = 0;
};

// ...IGlobalSystemMediaTransportControlsSessionPlaybackInfo
// {94b4b6cf-e8ba-51ad-87a7-c10ade106127}
struct ISessionPlaybackInfo : public IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Controls(ISessionPlaybackControls** v) = 0;
  // A GlobalSystemMediaTransportControlsSessionPlaybackStatus (sessionStatus).
  virtual HRESULT STDMETHODCALLTYPE get_PlaybackStatus(INT32* v) = 0;
  // The real type is an IReference of an enum. Any interface pointer has the same size, so
  // IInspectable keeps the slot right, but a result would still have to be released.
  virtual HRESULT STDMETHODCALLTYPE get_PlaybackType(IInspectable** v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AutoRepeatMode(IInspectable** v) = 0;
  // Null when the player reports no rate; 1.0 is normal speed.
  virtual HRESULT STDMETHODCALLTYPE get_PlaybackRate(IReferenceOf<DOUBLE>** v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsShuffleActive(IInspectable** v) = 0;
};

// ...IGlobalSystemMediaTransportControlsSessionTimelineProperties
// {ede34136-6f25-588d-8ecf-ea5b6735aaa5}
struct ISessionTimelineProperties : public IInspectable {
  // One second is 10,000,000 units, so an end time of 3 min 30 s reads as 2,100,000,000.
  virtual HRESULT STDMETHODCALLTYPE get_StartTime(INT64* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_EndTime(INT64* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MinSeekTime(INT64* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MaxSeekTime(INT64* v) = 0;
  // The position as it stood at get_LastUpdatedTime, not at the time of the call. While playing,
  // add the time since then multiplied by the rate: 30 s reported 4 s ago at rate 1.0 is now 34 s,
  // or 340,000,000 units.
  virtual HRESULT STDMETHODCALLTYPE get_Position(INT64* v) = 0;
  // Counts from the same start and in the same unit as FILETIME, so the two can be subtracted
  // directly.
  virtual HRESULT STDMETHODCALLTYPE get_LastUpdatedTime(INT64* v) = 0;
};

// ...IGlobalSystemMediaTransportControlsSessionMediaProperties
// {68856cf6-adb4-54b2-ac16-05837907acb6}
struct ISessionMediaProperties : public IInspectable {
  // The caller owns each HSTRING it receives and frees it with WindowsDeleteString. A null HSTRING
  // is the empty string, not an error.
  virtual HRESULT STDMETHODCALLTYPE get_Title(HSTRING* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Subtitle(HSTRING* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AlbumArtist(HSTRING* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Artist(HSTRING* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AlbumTitle(HSTRING* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TrackNumber(INT32* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Genres(IInspectable** v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AlbumTrackCount(INT32* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PlaybackType(IInspectable** v) = 0;
  // Null when the player offers no picture. The reference holds no bytes itself; they come from
  // OpenReadAsync.
  virtual HRESULT STDMETHODCALLTYPE get_Thumbnail(IRandomAccessStreamReference** v) = 0;
};

// ...IGlobalSystemMediaTransportControlsSession
// {7148c835-9b14-5ae2-ab85-dc9b1c14e1a8}
struct ISession : public IInspectable {
  using boolOp = IAsyncOperationOf<boolean>;
  virtual HRESULT STDMETHODCALLTYPE get_SourceAppUserModelId(HSTRING* v) = 0;
  // Media properties need an asynchronous operation, while the timeline and playback info below
  // are returned directly.
  virtual HRESULT STDMETHODCALLTYPE TryGetMediaPropertiesAsync(
      IAsyncOperationOf<ISessionMediaProperties*>** op) = 0;
  // Returns a snapshot: call it again after a change event to see new values.
  virtual HRESULT STDMETHODCALLTYPE GetTimelineProperties(ISessionTimelineProperties** v) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPlaybackInfo(ISessionPlaybackInfo** v) = 0;
  // For the Try methods, a successful HRESULT means that the request was started. Whether it was
  // carried out is the boolean that the operation yields on completion.
  virtual HRESULT STDMETHODCALLTYPE TryPlayAsync(boolOp** op) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryPauseAsync(boolOp** op) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryStopAsync(boolOp** op) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryRecordAsync(boolOp** op) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryFastForwardAsync(boolOp** op) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryRewindAsync(boolOp** op) = 0;
  virtual HRESULT STDMETHODCALLTYPE TrySkipNextAsync(boolOp** op) = 0;
  virtual HRESULT STDMETHODCALLTYPE TrySkipPreviousAsync(boolOp** op) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryChangeChannelUpAsync(boolOp** op) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryChangeChannelDownAsync(boolOp** op) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryTogglePlayPauseAsync(boolOp** op) = 0;
  // The mode is a runtime enum, passed by value as its 32-bit integer.
  virtual HRESULT STDMETHODCALLTYPE TryChangeAutoRepeatModeAsync(INT32 mode, boolOp** op) = 0;
  // The rate must be declared as a floating-point type and not just as eight bytes, since x64
  // passes a DOUBLE in a different kind of register from an INT64.
  virtual HRESULT STDMETHODCALLTYPE TryChangePlaybackRateAsync(DOUBLE rate, boolOp** op) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryChangeShuffleActiveAsync(boolean active, boolOp** op) = 0;
  // The target is in 100 ns units: 90 seconds is 900,000,000.
  virtual HRESULT STDMETHODCALLTYPE TryChangePlaybackPositionAsync(INT64 position,
                                                                   boolOp** op) = 0;
  // The event source takes its own reference to the handler. Keep the token, because the matching
  // remove method identifies the registration by it.
  virtual HRESULT STDMETHODCALLTYPE add_TimelinePropertiesChanged(
      ITypedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_TimelinePropertiesChanged(
      EventRegistrationToken token) = 0;
  // The three session events share this C++ handler type, but their args classes differ, so each
  // needs a delegate that answers to a different interface id.
  virtual HRESULT STDMETHODCALLTYPE add_PlaybackInfoChanged(ITypedEventHandler* handler,
                                                            EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_PlaybackInfoChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_MediaPropertiesChanged(ITypedEventHandler* handler,
                                                               EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MediaPropertiesChanged(
      EventRegistrationToken token) = 0;
};

// ...IGlobalSystemMediaTransportControlsSessionManager
// {cace8eac-e86e-504a-ab31-5ff8ff1bce49}
struct ISessionManager : public IInspectable {
  // Succeeds with a null pointer when there is no current session, so check the pointer as well as
  // the HRESULT.
  virtual HRESULT STDMETHODCALLTYPE GetCurrentSession(ISession** v) = 0;
  // The view is a snapshot, and each session taken from it has a reference of its own to release.
  virtual HRESULT STDMETHODCALLTYPE GetSessions(IVectorViewOf<ISession*>** v) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_CurrentSessionChanged(ITypedEventHandler* handler,
                                                              EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_CurrentSessionChanged(
      EventRegistrationToken token) = 0;
  // Tells of changes to the list of sessions, whereas CurrentSessionChanged tells of a change in
  // which one is current.
  virtual HRESULT STDMETHODCALLTYPE add_SessionsChanged(ITypedEventHandler* handler,
                                                        EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_SessionsChanged(EventRegistrationToken token) = 0;
};

// ...IGlobalSystemMediaTransportControlsSessionManagerStatics
// {2050c4ee-11a0-57de-aed7-c97c70338245}
inline constexpr GUID kIIDSessionManagerStatics = {
    0x2050c4ee, 0x11a0, 0x57de, {0xae, 0xd7, 0xc9, 0x7c, 0x70, 0x33, 0x82, 0x45}};
// Implemented by the activation factory of kManagerClass. Its operation yields the manager from
// which the sessions are reached.
struct ISessionManagerStatics : public IInspectable {
  virtual HRESULT STDMETHODCALLTYPE RequestAsync(IAsyncOperationOf<ISessionManager*>** op) = 0;
};

// The runtime classes and their default interfaces' ids, as the event
// handlers' signatures name them.
inline constexpr const char* kManagerClass =
    "Windows.Media.Control.GlobalSystemMediaTransportControlsSessionManager";
// Each id must stay paired with the class named just before it. Both go as text into a signature
// that is hashed, so a changed letter, even in case, gives another handler id and no error at
// compile time.
inline constexpr const char* kManagerIID = "{cace8eac-e86e-504a-ab31-5ff8ff1bce49}";
inline constexpr const char* kSessionClass =
    "Windows.Media.Control.GlobalSystemMediaTransportControlsSession";
// The sender half of the signature for the three events registered on a session; the manager's
// pair above serves its own two events.
inline constexpr const char* kSessionIID = "{7148c835-9b14-5ae2-ab85-dc9b1c14e1a8}";
inline constexpr const char* kCurrentSessionChangedClass =
    "Windows.Media.Control.CurrentSessionChangedEventArgs";
inline constexpr const char* kCurrentSessionChangedIID = "{6969cb39-0bfa-5fe0-8d73-09cc5e5408e1}";
inline constexpr const char* kSessionsChangedClass =
    "Windows.Media.Control.SessionsChangedEventArgs";
inline constexpr const char* kSessionsChangedIID = "{bbf0cd32-42c4-5a58-b317-f34bbfbd26e0}";
inline constexpr const char* kMediaPropertiesChangedClass =
    "Windows.Media.Control.MediaPropertiesChangedEventArgs";
inline constexpr const char* kMediaPropertiesChangedIID =
    "{7d3741cb-adf0-5cef-91ba-cfabcdd77678}";
inline constexpr const char* kPlaybackInfoChangedClass =
    "Windows.Media.Control.PlaybackInfoChangedEventArgs";
inline constexpr const char* kPlaybackInfoChangedIID = "{786756c2-bc0d-50a5-8807-054291fef139}";
inline constexpr const char* kTimelinePropertiesChangedClass =
    "Windows.Media.Control.TimelinePropertiesChangedEventArgs";
inline constexpr const char* kTimelinePropertiesChangedIID =
    "{29033a2f-c923-5a77-bcaf-055ff415ad32}";

// IAgileObject {94ea2b94-e9cc-49e0-c0ff-ee64ca8f5b90}: our delegates may be
// called from any thread.
inline constexpr GUID kIIDAgileObject = {
    0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};

// Releases on scope exit; the plainest smart pointer for COM objects.
template <typename T>
class comPtr {
 public:
  comPtr() = default;
  // A plain copy would leave two owners for one reference and release it twice. share() is the
  // explicit way to get a second owner.
  comPtr(const comPtr&) = delete;
  comPtr& operator=(const comPtr&) = delete;
  // Takes over the reference without AddRef, and clears the source so that its destructor releases
  // nothing.
  comPtr(comPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  comPtr& operator=(comPtr&& o) noexcept {
    // Without this test, moving an object onto itself would release its reference and leave it
    // null.
    if (this != &o) {
      reset();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  ~comPtr() { reset(); }
  // Does nothing on null, so it can be called repeatedly.
  void reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }
  // The pointer is borrowed: the caller must not release it, and must AddRef to keep it beyond
  // this object's life.
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For an out parameter: releases what it held first.
  T** put() {
    // The callee overwrites the pointer without looking at it, so a reference still held would
    // leak.
    reset();
    return &p_;
  }
  // For calls such as QueryInterface that take a void**. The compiler cannot check the type here,
  // so the id passed along must be that of T.
  void** putVoid() { return reinterpret_cast<void**>(put()); }
  // Adds one reference for the new owner: a count of 1 becomes 2, and each owner releases its own.
  // Sharing null gives null.
  comPtr share() const {
    comPtr c;
    c.p_ = p_;
    if (p_ != nullptr) p_->AddRef();
    return c;
  }

 private:
  // Either null or one counted reference that this object must release.
  T* p_ = nullptr;
};

}  // namespace veltrano::platform::winrt
