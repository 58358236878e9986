// Pairing windows, device tokens and per-address rate limits.
//
// A pairing window (Session) lives 10 minutes and pairs one phone: the phone
// must present the window's one-time token (from the QR code or link) and
// the 6-digit PIN shown on the PC. A paired phone gets a device token of its
// own, which the configuration keeps only as HashToken. Limiter is a token
// bucket per key (the peer's address), used for API requests and for
// pairing attempts.
//
// Pairer and Limiter each have their own lock and may be used from any
// thread; Check tests and consumes a window in one step, so two phones with
// the right PIN pair at most one. The free functions keep no state.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/result.h"
#include "internal/base/timefmt.h"
#include "internal/config/config.h"

namespace veltrano::auth {

inline constexpr auto kPairWindow = std::chrono::minutes(10);
inline constexpr int kMaxDevices = 16;
inline constexpr std::size_t kMaxDeviceName = 40;

// Refusals of Check, recognisable with Is().
const Error& ErrPairingExpired();  // window over, used, or wrong token: 410
const Error& ErrTooManyPINs();     // the fifth wrong PIN closed the window: 410
const Error& ErrWrongPIN();        // "wrong PIN", wrapped with the tries left: 401

struct Session {
  std::string Token;  // 24 characters of URL-safe base64 (18 random bytes)
  std::string PIN;    // 6 decimal digits
  Time Expires{};
  int attempts = 0;
};

class Pairer {
 public:
  std::function<Time()> Now;  // the system clock when empty

  // Opens a new window, replacing any current one.
  Session Start();
  // The open window, when there is one and it has not expired.
  std::optional<Session> Current();
  void Cancel();
  // Consumes the window on the right token and PIN; see the refusals above.
  Status Check(std::string_view token, std::string_view pin);

 private:
  Time now() const { return Now ? Now() : veltrano::Now(); }
  std::mutex mu_;
  std::optional<Session> cur_;
};

// A token bucket per key: Rate tokens a second, at most Burst; a new key
// starts full. Buckets unused for 10 minutes are swept.
class Limiter {
 public:
  Limiter(double rate = 1, double burst = 1) : Rate(rate), Burst(burst) {}
  Limiter(const Limiter&) = delete;
  Limiter& operator=(const Limiter&) = delete;

  double Rate;
  double Burst;
  std::function<Time()> Now;

  // Takes one token for key; false when fewer than one is left.
  bool Allow(std::string_view key);

 private:
  struct Bucket {
    double tokens = 0;
    Time last{};
  };
  std::mutex mu_;
  std::map<std::string, Bucket, std::less<>> buckets_;
  std::optional<Time> lastGC_;
};

// A new device and its token (shown to the phone once). The name is trimmed,
// "Phone" when empty, and cut to 40 code points.
std::pair<config::Device, std::string> NewDevice(std::string_view name, std::string_view ip,
                                                 Time now);

// The index of the device whose TokenHash matches the token, or -1. Every
// device is compared in constant time; with several matches the last wins.
int FindDevice(const std::vector<config::Device>& devices, std::string_view token);

// The token of an "Authorization: Bearer <token>" value (scheme in any case),
// or the error "missing token".
Result<std::string> BearerToken(std::string_view header);

// Equality of two secrets in time that does not depend on where they differ;
// different lengths never match.
bool SecretEqual(std::string_view a, std::string_view b);

// n random bytes in URL-safe base64 without padding.
std::string RandomToken(std::size_t n);

// What the running copy answers to a second start's challenge before the
// second start trusts it with the administrator key: an HMAC-SHA256 of the
// challenge under the key, in lower-case hex. Whatever else listens on the
// settings port cannot make it.
std::string RunningCopyProof(std::string_view adminKey, std::string_view challenge);

// A QR code (error correction M) of text as a size x size PNG image.
Result<std::string> QRCodePNG(std::string_view text, int size = 512);

// Standard base64 with padding (for data: addresses).
std::string Base64(std::string_view bytes);

}  // namespace veltrano::auth
