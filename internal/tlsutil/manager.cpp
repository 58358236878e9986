/*
 * Keeps a certificate authority on disk and issues from it, in memory only, the server certificate
 * that TLS handshakes present. Load has to succeed first: it fills the authority members, which
 * SetHosts then uses to sign a leaf, and GetCertificate hands that leaf out as a shared pointer.
 * CertCallback links this to OpenSSL by asking the Manager for the current leaf during a
 * handshake. Load and SetHosts assign members only after their fallible steps are done, so an
 * error leaves the earlier authority and leaf in memory as they were.
 */
#include "internal/tlsutil/manager.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "internal/base/fileio.h"
#include "internal/tlsutil/ciphers.h"
#include "internal/base/hostname.h"
#include "internal/tlsutil/pem.h"

namespace veltrano::tlsutil {
namespace {

// Shared by the authority (Load) and the server certificate (SetHosts).
constexpr auto kRenewMargin = std::chrono::hours(30 * 24);

struct Authority {
  X509Ptr cert;
  std::string der;
  PKeyPtr key;
};

// The stored pair, or nothing when it is missing, unreadable, corrupt, or
// when the key does not belong to the certificate (a write cut short).
std::optional<Authority> ReadAuthority(const std::string& crtPath, const std::string& keyPath) {
  auto crtText = fileio::ReadFile(fileio::PathFromUTF8(crtPath));
  if (!crtText.ok()) return std::nullopt;
  auto keyText = fileio::ReadFile(fileio::PathFromUTF8(keyPath));
  if (!keyText.ok()) return std::nullopt;
  auto crtBlock = DecodePEM(*crtText);
  auto keyBlock = DecodePEM(*keyText);
  if (!crtBlock.ok() || !keyBlock.ok()) return std::nullopt;
  auto cert = ParseCertDER(crtBlock->bytes);
  auto key = ParseECKey(keyBlock->bytes);
  if (!cert.ok() || !key.ok()) return std::nullopt;
  if (X509_check_private_key(cert->get(), key->get()) != 1) {
    // OpenSSL's error queue is per thread; an entry left here could make a later SSL_get_error on
    // this thread report a failure that is not its own.
    ERR_clear_error();
    return std::nullopt;
  }
  return Authority{std::move(*cert), std::move(crtBlock->bytes), std::move(*key)};
}

int CertCallback(SSL* ssl, void* arg) {
  auto cert = static_cast<Manager*>(arg)->GetCertificate();
  if (!cert.ok()) return 0;
  const ServerCert& c = **cert;
  // The leaf goes first, because the key is checked against it and the chain certificate is
  // attached to it. OpenSSL takes its own references, so the shared pointer may go at return.
  if (SSL_use_certificate(ssl, c.Leaf.get()) != 1 ||
      SSL_use_PrivateKey(ssl, c.PrivateKey.get()) != 1 ||
      SSL_add1_chain_cert(ssl, c.Issuer.get()) != 1)
    return 0;
  return 1;
}

}  // namespace

const Error& ErrNoCertificate() {
  static const Error e = Error::Sentinel("no certificate yet");
  return e;
}

Manager::Manager(std::string dir) : Dir(std::move(dir)) {}

Time Manager::now() const { return Now ? Now() : veltrano::Now(); }

Status Manager::Load() {
  std::lock_guard lock(mu_);
  // An empty Dir would turn the paths below into "/ca.crt" and "/ca.key", at the root of the file
  // system.
  if (Dir.empty()) return Error("mkdir: empty folder name");
  VT_TRY(fileio::MkdirAll(fileio::PathFromUTF8(Dir)));
  const Time t = now();
  const std::string crtPath = Dir + "/ca.crt";
  const std::string keyPath = Dir + "/ca.key";

  std::optional<Authority> auth = ReadAuthority(crtPath, keyPath);
  if (auth) {
    auto notAfter = NotAfter(auth->cert.get());
    // Exactly 30 days left already counts as too few. An unreadable expiry date is treated the
    // same way, so the pair is replaced.
    if (!notAfter.ok() || t >= *notAfter - kRenewMargin) auth.reset();
  }
  if (!auth) {
    VT_ASSIGN_OR_RETURN(PKeyPtr key, GenerateKey());
    VT_ASSIGN_OR_RETURN(X509Ptr cert, CreateAuthority(key.get(), SystemHostName(), t));
    VT_ASSIGN_OR_RETURN(std::string der, CertDER(cert.get()));
    VT_TRY(writeAuthorityLocked(key.get(), der));
    auth = Authority{std::move(cert), std::move(der), std::move(key)};
  }
  if (auth->der != caDER_) {
    // Certificates of another authority must not be served any more.
    leaf_.reset();
    ips_.clear();
    names_.clear();
  }
  ca_ = std::move(auth->cert);
  caDER_ = std::move(auth->der);
  caKey_ = std::move(auth->key);
  return OK();
}

// Both files go to temporary names first and are flushed; only then are they
// renamed over the old pair, key first. A crash leaves either the old pair,
// or a new key beside an old certificate, which Load detects and replaces.
Status Manager::writeAuthorityLocked(EVP_PKEY* key, const std::string& der) {
  VT_ASSIGN_OR_RETURN(std::string keyDER, MarshalECKey(key));
  const std::string crtPath = Dir + "/ca.crt";
  const std::string keyPath = Dir + "/ca.key";
  const auto keyFile = fileio::PathFromUTF8(keyPath);
  const auto crtFile = fileio::PathFromUTF8(crtPath);
  const auto keyTmp = fileio::PathFromUTF8(keyPath + ".tmp");
  const auto crtTmp = fileio::PathFromUTF8(crtPath + ".tmp");
  VT_TRY(fileio::WriteFileSynced(keyTmp, EncodePEM("EC PRIVATE KEY", keyDER), 0600));
  VT_TRY(fileio::WriteFileSynced(crtTmp, EncodePEM("CERTIFICATE", der), 0644));
  VT_TRY(fileio::Rename(keyTmp, keyFile));
  VT_TRY(fileio::Rename(crtTmp, crtFile));
  return fileio::SyncDir(fileio::PathFromUTF8(Dir));
}

Result<bool> Manager::SetHosts(std::vector<std::string> ips, std::vector<std::string> names) {
  std::lock_guard lock(mu_);
  // Sorting makes the comparison with ips_ and names_ independent of the caller's order.
  // Duplicates stay, so {"a", "a"} differs from {"a"} and causes a new certificate.
  std::sort(ips.begin(), ips.end());
  std::sort(names.begin(), names.end());
  const Time t = now();
  if (leaf_ && ips == ips_ && names == names_ && t < leafNotAfter_ - kRenewMargin) return false;
  if (!ca_ || !caKey_) return Error("no certificate authority loaded");

  VT_ASSIGN_OR_RETURN(PKeyPtr key, GenerateKey());
  VT_ASSIGN_OR_RETURN(X509Ptr cert, IssueServer(ca_.get(), caKey_.get(), key.get(), ips, names, t));
  VT_ASSIGN_OR_RETURN(std::string der, CertDER(cert.get()));
  VT_ASSIGN_OR_RETURN(Time notAfter, NotAfter(cert.get()));
  auto sc = std::make_shared<ServerCert>();
  sc->Chain = {std::move(der), caDER_};
  sc->Leaf = std::move(cert);
  // ca_ and Issuer each free one reference, hence the extra one. It keeps the issuer alive for
  // handshakes still holding this ServerCert after Load has replaced ca_.
  X509_up_ref(ca_.get());
  sc->Issuer.reset(ca_.get());
  sc->PrivateKey = std::move(key);

  leaf_ = std::move(sc);
  leafNotAfter_ = notAfter;
  ips_ = std::move(ips);
  names_ = std::move(names);
  return true;
}

Result<std::shared_ptr<const ServerCert>> Manager::GetCertificate() const {
  std::lock_guard lock(mu_);
  if (!leaf_) return ErrNoCertificate();
  return leaf_;
}

std::string Manager::Fingerprint() const {
  std::lock_guard lock(mu_);
  // Without this check the result would be the hash of zero bytes, which looks like a real
  // fingerprint.
  if (caDER_.empty()) return {};
  return FingerprintOf(caDER_);
}

std::string Manager::CAPEM() const {
  std::lock_guard lock(mu_);
  if (caDER_.empty()) return {};
  return EncodePEM("CERTIFICATE", caDER_);
}

std::string Manager::CADER() const {
  std::lock_guard lock(mu_);
  return caDER_;
}

void Manager::Install(SSL_CTX* ctx) { SSL_CTX_set_cert_cb(ctx, CertCallback, this); }

Status ConfigureServerContext(SSL_CTX* ctx, Manager& m) {
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
    ERR_clear_error();
    return Error("server context: cannot require TLS 1.2");
  }
  // OpenSSL configures TLS 1.2 ciphers and TLS 1.3 suites separately; setting one leaves the other
  // at its defaults.
  if (SSL_CTX_set_cipher_list(ctx, kTLS12Ciphers) != 1 ||
      SSL_CTX_set_ciphersuites(ctx, kTLS13Suites) != 1) {
    ERR_clear_error();
    return Error("server context: cannot choose the cipher suites");
  }
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  m.Install(ctx);
  return OK();
}

Result<SSLCtxPtr> MakeServerContext(Manager& m) {
  SSLCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) {
    ERR_clear_error();
    return Error("server context: cannot create");
  }
  // On failure the owning pointer frees the half-configured context.
  VT_TRY(ConfigureServerContext(ctx.get(), m));
  return ctx;
}

}  // namespace veltrano::tlsutil
