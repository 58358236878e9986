// The local certificate authority.
//
// Phone browsers allow the microphone only on secure pages, and no public
// authority issues certificates for a home address. So the PC is its own
// authority: Load creates (or reads) a long-lived authority in Dir, and
// SetHosts issues a short-lived server certificate, kept in memory only, for
// the addresses and names being served. The authority is restricted by name
// constraints to home-network names and private ranges.
//
// Thread safety: one lock guards the whole Manager; every method may be
// called from any thread. Issuing happens under the lock, so handshakes that
// want the certificate meanwhile wait for it. Dir and Now are set before
// Load and not changed afterwards.
//
// Files in Dir (created 0700 when missing): "ca.crt" (PEM "CERTIFICATE",
// 0644) and "ca.key" (PEM "EC PRIVATE KEY", SEC 1, 0600). Both are written
// to a temporary name, flushed and then renamed, and a pair whose key does
// not belong to its certificate is replaced at the next Load, so a crash
// while writing never leaves an authority that issues certificates phones
// reject.
#pragma once

#include <openssl/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/base/timefmt.h"
#include "internal/tlsutil/x509.h"

namespace veltrano::tlsutil {

// The current server certificate: chain[0] is its DER, chain[1] the
// authority's. Immutable once made; shared with handshakes in progress.
struct ServerCert {
  std::vector<std::string> Chain;
  X509Ptr Leaf;
  X509Ptr Issuer;
  PKeyPtr PrivateKey;
};

// "no certificate yet": GetCertificate before the first SetHosts.
const Error& ErrNoCertificate();

class Manager {
 public:
  explicit Manager(std::string dir);
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  std::string Dir;            // the data folder's "tls"
  std::function<Time()> Now;  // the clock; the system clock when empty

  // Loads the authority from Dir, or creates a new one when there is no
  // usable pair or the stored one has fewer than 30 days left. Unreadable or
  // corrupt files are replaced, not reported.
  Status Load();

  // Makes sure the server certificate covers exactly these addresses and
  // names (in any order) and has more than 30 days left. Answers whether a
  // new one was issued. On failure the old certificate stays in use. Names
  // beyond ASCII go in their IDNA form ("xn--..."); a name that cannot be a
  // DNS name is left out, so the addresses always get their certificate
  // (callers that want to say so check with netutil::HostToASCII first).
  Result<bool> SetHosts(std::vector<std::string> ips, std::vector<std::string> names);

  // The current server certificate, for every handshake; the requested
  // server name is not looked at. ErrNoCertificate before the first SetHosts.
  Result<std::shared_ptr<const ServerCert>> GetCertificate() const;

  // SHA-256 of the authority's DER as "3F:A0:...:9C" (95 characters).
  std::string Fingerprint() const;
  // The authority certificate as PEM text, and as DER bytes. Empty before
  // a successful Load.
  std::string CAPEM() const;
  std::string CADER() const;

  // Makes ctx pick up the current server certificate at each handshake
  // (SSL_CTX_set_cert_cb), so a reissued certificate is used from the next
  // handshake on. Before the first SetHosts handshakes fail. The Manager
  // must outlive ctx.
  void Install(SSL_CTX* ctx);

 private:
  Time now() const;
  Status writeAuthorityLocked(EVP_PKEY* key, const std::string& der);

  mutable std::mutex mu_;
  X509Ptr ca_;
  std::string caDER_;
  PKeyPtr caKey_;
  std::shared_ptr<const ServerCert> leaf_;
  Time leafNotAfter_{};
  std::vector<std::string> ips_;
  std::vector<std::string> names_;
};

// Sets up a server context for HTTPS listeners: TLS 1.2 or later with the
// suites of ciphers.h only (ECDHE with AES-GCM or ChaCha20-Poly1305), no
// renegotiation, and the Manager as the certificate source (Install).
Status ConfigureServerContext(SSL_CTX* ctx, Manager& m);

// A new server context configured as above. To hand it to Asio:
// boost::asio::ssl::context ctx(MakeServerContext(m)->release());
Result<SSLCtxPtr> MakeServerContext(Manager& m);

}  // namespace veltrano::tlsutil
