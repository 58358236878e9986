/*
 * Makes and checks the secrets of pairing and of paired devices, and limits how often a key may
 * act. Start opens a window with a fresh token and PIN, and Check tests and consumes it under the
 * same lock. NewDevice stores only the hash of its token; FindDevice hashes a presented token the
 * same way and looks for that hash. Random bytes come from FillRandom, which ends the process on
 * failure, so its callers have no error to handle.
 */
#include "internal/auth/auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdlib>

#include "internal/base/ascii.h"
#include "internal/base/utf8.h"

namespace veltrano::auth {

namespace {

void FillRandom(unsigned char* p, std::size_t n) {
  // A machine without a working random source cannot keep secrets at all.
  if (RAND_bytes(p, static_cast<int>(n)) != 1) std::abort();
}

std::string TrimmedCopy(std::string_view s) { return std::string(utf8::TrimSpace(s)); }

}  // namespace

const Error& ErrPairingExpired() {
  // Built once, on the first call, so callers share one object; Is() recognises that object, not
  // its text.
  static const Error e = Error::Sentinel(
      "pairing code expired or already used \u2014 open Veltrano on your PC and scan a fresh QR "
      "code");
  return e;
}

const Error& ErrTooManyPINs() {
  static const Error e =
      Error::Sentinel("too many wrong PINs \u2014 start pairing again on your PC");
  return e;
}

const Error& ErrWrongPIN() {
  static const Error e = Error::Sentinel("wrong PIN");
  return e;
}

std::string Base64(std::string_view bytes) {
  // EVP_EncodeBlock also writes a closing NUL, hence the extra byte: 18 input bytes need 4 * 6 + 1
  // = 25. The resize below drops it again.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string RandomToken(std::size_t n) {
  std::string raw(n, '\0');
  FillRandom(reinterpret_cast<unsigned char*>(raw.data()), n);
  std::string s = Base64(raw);
  while (!s.empty() && s.back() == '=') s.pop_back();
  // Both characters have a meaning of their own in URLs. Swapping them keeps the length: 32 bytes
  // give 44 characters, 43 once the padding is gone.
  for (char& c : s) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return s;
}

bool SecretEqual(std::string_view a, std::string_view b) {
  // The length is not hidden, only the place of a difference. CRYPTO_memcmp reads a.size() bytes
  // from both, so the sizes must agree first.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string RunningCopyProof(std::string_view adminKey, std::string_view challenge) {
  // The label keeps this proof apart from any other use of the key.
  const std::string msg = "veltrano running copy\n" + std::string(challenge);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), adminKey.data(), static_cast<int>(adminKey.size()),
           reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), mac, &len) == nullptr)
    std::abort();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; i++) {
    out += kHex[mac[i] >> 4];
    out += kHex[mac[i] & 15];
  }
  return out;
}

Session Pairer::Start() {
  Session s;
  s.Token = RandomToken(18);
  // Each digit uniform in 0-9: bytes of 250 and above are drawn again.
  while (s.PIN.size() < 6) {
    unsigned char b = 0;
    FillRandom(&b, 1);
    // 250 values split evenly, 25 per digit; with all 256, the digits 0 to 5 would each have 26.
    if (b < 250) s.PIN.push_back(static_cast<char>('0' + b % 10));
  }
  s.Expires = now() + kPairWindow;
  std::lock_guard lk(mu_);
  cur_ = s;
  return s;
}

std::optional<Session> Pairer::Current() {
  std::lock_guard lk(mu_);
  // The window is still open at the exact instant of Expires. An expired one stays in cur_ but is
  // treated as absent.
  if (!cur_ || now() > cur_->Expires) return std::nullopt;
  return cur_;
}

void Pairer::Cancel() {
  std::lock_guard lk(mu_);
  cur_.reset();
}

Status Pairer::Check(std::string_view token, std::string_view pin) {
  std::lock_guard lk(mu_);
  if (!cur_ || now() > cur_->Expires) return ErrPairingExpired();
  // A wrong token gets the same answer as a closed window and uses up no try.
  if (!SecretEqual(token, cur_->Token)) return ErrPairingExpired();
  if (SecretEqual(utf8::TrimSpace(pin), cur_->PIN)) {
    cur_.reset();
    return OK();
  }
  cur_->attempts++;
  // The first wrong PIN makes attempts 1 and reports 4 tries left; the fifth makes it 5 and closes
  // the window.
  if (cur_->attempts > 4) {
    cur_.reset();
    return ErrTooManyPINs();
  }
  return ErrWrongPIN().WithMessage(
      fmt::format("{} ({} tries left)", ErrWrongPIN().message(), 5 - cur_->attempts));
}

bool Limiter::Allow(std::string_view key) {
  std::lock_guard lk(mu_);
  Time t = Now ? Now() : veltrano::Now();
  using std::chrono::seconds;
  if (!lastGC_ || t - *lastGC_ > seconds(60)) {
    // A dropped key comes back with a full bucket. That changes no answer while Burst is at most
    // 600 * Rate, as with the defaults of 1 and 1.
    std::erase_if(buckets_, [&](const auto& kv) { return t - kv.second.last > seconds(600); });
    lastGC_ = t;
  }
  auto it = buckets_.find(key);
  if (it == buckets_.end()) it = buckets_.emplace(std::string(key), Bucket{Burst, t}).first;
  Bucket& b = it->second;
  double elapsed = std::chrono::duration<double>(t - b.last).count();
  if (elapsed > 0) b.tokens = std::min(Burst, b.tokens + elapsed * Rate);
  // Set even when the call is refused, because the refill up to t is already in tokens: at rate 1,
  // two calls 0.5 seconds apart still add up to one token.
  b.last = t;
  if (b.tokens < 1) return false;
  b.tokens -= 1;
  return true;
}

std::pair<config::Device, std::string> NewDevice(std::string_view name, std::string_view ip,
                                                 Time now) {
  std::string token = RandomToken(32);
  std::string n = TrimmedCopy(name);
  if (n.empty()) n = "Phone";
  if (utf8::Count(n) > kMaxDeviceName) {
    std::size_t i = 0;
    // Walks whole code points so the cut never splits a character: 41 two-byte letters end with i
    // at 80.
    for (std::size_t cp = 0; cp < kMaxDeviceName && i < n.size(); ++cp) {
      std::size_t w = 1;
      utf8::Decode(n, i, &w);
      i += w;
    }
    n.resize(i);
  }
  config::Device d;
  d.ID = config::NewID();
  d.Name = std::move(n);
  d.TokenHash = config::HashToken(token);
  d.Created = now;
  d.LastSeen = now;
  d.LastIP = std::string(ip);
  return {std::move(d), std::move(token)};
}

int FindDevice(const std::vector<config::Device>& devices, std::string_view token) {
  if (token.empty()) return -1;
  const std::string want = config::HashToken(token);
  int found = -1;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // No early exit: the time taken does not tell which device matched.
    bool eq = SecretEqual(devices[i].TokenHash, want);
    found = eq ? static_cast<int>(i) : found;
  }
  return found;
}

Result<std::string> BearerToken(std::string_view header) {
  constexpr std::string_view kScheme = "bearer ";
  if (header.size() <= kScheme.size()) return Error("missing token");
  if (!ascii::EqualFold(header.substr(0, kScheme.size()), kScheme)) return Error("missing token");
  // Only spaces after the scheme trim to an empty token, which FindDevice answers with -1.
  return TrimmedCopy(header.substr(kScheme.size()));
}

}  // namespace veltrano::auth
