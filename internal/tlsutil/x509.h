// Certificate and key building blocks on OpenSSL 3, shared by the Manager
// and its tests. Every function is safe from any thread; the objects they
// return are owned by the caller.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/base/timefmt.h"

namespace veltrano::tlsutil {

struct X509Free {
  void operator()(X509* p) const;
};
struct PKeyFree {
  void operator()(EVP_PKEY* p) const;
};
struct SSLCtxFree {
  void operator()(SSL_CTX* p) const;
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;
using SSLCtxPtr = std::unique_ptr<SSL_CTX, SSLCtxFree>;

inline constexpr char kAuthorityOrg[] = "Veltrano (local, this PC only)";
inline constexpr char kServerCommonName[] = "Veltrano on this PC";
inline constexpr char kServerOrg[] = "Veltrano (local)";

// A new ECDSA P-256 key from the system's random source.
Result<PKeyPtr> GenerateKey();

// The key in SEC 1 (RFC 5915) DER, and back. Parsing accepts any EC key.
Result<std::string> MarshalECKey(EVP_PKEY* key);
Result<PKeyPtr> ParseECKey(std::string_view der);

Result<std::string> CertDER(X509* cert);
// Parses exactly one DER certificate (no trailing bytes).
Result<X509Ptr> ParseCertDER(std::string_view der);

// The notAfter time of a certificate.
Result<Time> NotAfter(const X509* cert);

// The self-signed authority for hostName, valid from now-1h to now+3650d.
Result<X509Ptr> CreateAuthority(EVP_PKEY* key, std::string_view hostName, Time now);

// A server certificate for key, signed by the authority, valid from now-1h
// to now+397d. ips that do not parse as IP addresses are skipped; names go in
// their IDNA form (netutil::HostToASCII), and names that cannot be written
// as DNS names are skipped too, so that one odd name never costs the
// addresses their certificate.
Result<X509Ptr> IssueServer(X509* ca, EVP_PKEY* caKey, EVP_PKEY* key,
                            const std::vector<std::string>& ips,
                            const std::vector<std::string>& names, Time now);

// SHA-256 of der as 32 uppercase hexadecimal pairs joined by ":".
std::string FingerprintOf(std::string_view der);

}  // namespace veltrano::tlsutil
