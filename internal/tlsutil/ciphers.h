// The cipher suites of every TLS context the program makes, server and
// client alike. Header-only, so that a package may use it without linking
// the certificate manager.
#pragma once

namespace veltrano::tlsutil {

// TLS 1.2: forward-secret key exchange (ECDHE) with an AEAD cipher only.
// CBC suites (LUCKY13 and its kin), static RSA key exchange and SHA-1 MACs
// are left out; every browser of the last decade has these.
inline constexpr const char* kTLS12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-CHACHA20-POLY1305";

// TLS 1.3: OpenSSL's default suites, all of them AEAD; named here so that a
// system-wide OpenSSL configuration cannot add others.
inline constexpr const char* kTLS13Suites =
    "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256";

}  // namespace veltrano::tlsutil
