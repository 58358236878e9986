/*
 * Builds, signs, encodes and parses X.509 certificates and EC keys with OpenSSL. CreateAuthority
 * makes a self-signed authority and IssueServer a server certificate signed by one; both fill a
 * new certificate step by step and finish in SignAndReparse. The public key has to be in place
 * before the extensions, since the subject key identifier is a hash of it. OpenSSL failures come
 * back as an Error made by SSLError, and no state is kept here between calls.
 */
#include "internal/tlsutil/x509.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <ctime>

#include "internal/netutil/idna.h"
#include "internal/netutil/ip.h"

namespace veltrano::tlsutil {

void X509Free::operator()(X509* p) const { X509_free(p); }
void PKeyFree::operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
void SSLCtxFree::operator()(SSL_CTX* p) const { SSL_CTX_free(p); }

namespace {

using std::chrono::days;
using std::chrono::hours;

struct BNFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
// Frees the list together with the names in it, so AddSANs can return early at any point.
struct NamesFree {
  void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
};

// The message of OpenSSL's most recent error, and a clean error queue.
Error SSLError(std::string_view what) {
  // ERR_get_error takes the oldest queued entry. The rest are cleared below, or they would turn up
  // in the message of a later, unrelated failure.
  unsigned long code = ERR_get_error();
  std::string msg(what);
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    const char* reason = ERR_reason_error_string(code);
    msg += ": ";
    // Codes without a known reason text fall back to the formatted code in buf.
    msg += reason != nullptr ? reason : buf;
  }
  ERR_clear_error();
  return Error(std::move(msg));
}

// floor rounds towards the past even before 1970, where a plain cast would round up: -0.5 s
// becomes -1.
std::time_t ToTimeT(Time t) {
  return static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
}

// A uniformly random serial in 1..2^126.
Status SetRandomSerial(X509* cert) {
  std::unique_ptr<BIGNUM, BNFree> limit(BN_new()), serial(BN_new());
  // Bit 126 alone makes the limit 2^126. BN_rand_range yields 0 to limit - 1, and adding one rules
  // out a zero serial.
  if (!limit || !serial || !BN_set_bit(limit.get(), 126) ||
      !BN_rand_range(serial.get(), limit.get()) || !BN_add_word(serial.get(), 1))
    return SSLError("serial number");
  if (BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) == nullptr)
    return SSLError("serial number");
  return OK();
}

Status SetValidity(X509* cert, Time now, long lifetimeDays) {
  std::time_t t = ToTimeT(now);
  // Starting an hour early lets clients whose clocks run slightly behind accept a new certificate.
  // The lifetime is counted from now, not from that earlier start.
  if (ASN1_TIME_set(X509_getm_notBefore(cert), t - 3600) == nullptr ||
      ASN1_TIME_adj(X509_getm_notAfter(cert), t, static_cast<int>(lifetimeDays), 0) == nullptr)
    return SSLError("validity");
  return OK();
}

// Name texts go in as UTF8String without the length limits of the attribute
// tables: a long host name must not make the authority impossible to create.
Status AddNameEntry(X509_NAME* name, int nid, std::string_view value) {
  // A plain string type, not an MBSTRING one, is what bypasses the length tables. The -1 appends
  // the entry and the 0 gives it a name component of its own.
  if (!X509_NAME_add_entry_by_NID(name, nid, V_ASN1_UTF8STRING,
                                  reinterpret_cast<const unsigned char*>(value.data()),
                                  static_cast<int>(value.size()), -1, 0))
    return SSLError("subject name");
  return OK();
}

Status AddExt(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  // The value is in OpenSSL's configuration syntax; ctx supplies the certificates that "hash" and
  // "keyid" are worked out from.
  X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, ctx, nid, value);
  if (ext == nullptr) return SSLError(std::string("extension ") + OBJ_nid2sn(nid));
  int ok = X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so ext is freed whether or not adding it worked.
  X509_EXTENSION_free(ext);
  if (!ok) return SSLError(std::string("extension ") + OBJ_nid2sn(nid));
  return OK();
}

// Home-network names and private ranges only, so that the authority cannot
// vouch for public web sites. Not critical: some phone browsers reject
// certificates with critical name constraints.
constexpr char kNameConstraints[] =
    "permitted;DNS:local,permitted;DNS:localhost,permitted;DNS:lan,permitted;DNS:home.arpa,"
    "permitted;IP:10.0.0.0/255.0.0.0,"
    "permitted;IP:172.16.0.0/255.240.0.0,"
    "permitted;IP:192.168.0.0/255.255.0.0,"
    "permitted;IP:169.254.0.0/255.255.0.0,"
    "permitted;IP:127.0.0.0/255.0.0.0,"
    "permitted;IP:fc00::/fe00::,"
    "permitted;IP:fe80::/ffc0::,"
    "permitted;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";

// Returns a new certificate parsed from the signed encoding; the one passed in stays with the
// caller. cert must be complete by now, as any later change would invalidate the signature.
Result<X509Ptr> SignAndReparse(X509* cert, EVP_PKEY* signer) {
  if (X509_sign(cert, signer, EVP_sha256()) <= 0) return SSLError("sign certificate");
  VT_ASSIGN_OR_RETURN(std::string der, CertDER(cert));
  return ParseCertDER(der);
}

Status AddSANs(X509* cert, const std::vector<std::string>& ips,
               const std::vector<std::string>& names) {
  std::unique_ptr<GENERAL_NAMES, NamesFree> gens(sk_GENERAL_NAME_new_null());
  if (!gens) return SSLError("subject alternative names");
  // Copies data into a new entry and hands it to gens. Until GENERAL_NAME_set0_value, s and g are
  // freed separately; after it g owns s, and after a successful push gens owns g.
  auto push = [&](int type, const void* data, int len) -> Status {
    ASN1_STRING* s = type == GEN_IPADD ? ASN1_OCTET_STRING_new() : ASN1_IA5STRING_new();
    GENERAL_NAME* g = GENERAL_NAME_new();
    if (s == nullptr || g == nullptr || !ASN1_STRING_set(s, data, len)) {
      ASN1_STRING_free(s);
      GENERAL_NAME_free(g);
      return SSLError("subject alternative names");
    }
    GENERAL_NAME_set0_value(g, type, s);
    if (!sk_GENERAL_NAME_push(gens.get(), g)) {
      GENERAL_NAME_free(g);
      return SSLError("subject alternative names");
    }
    return OK();
  };
  for (const auto& text : ips) {
    auto ip = netutil::ParseAddr(text);
    // Unparsable addresses are skipped rather than failing the certificate. So are those with a
    // zone, since the entry holds bare address bytes and has no room for one.
    if (!ip || !ip->Zone().empty()) continue;
    netutil::IPAddr plain = ip->Unmap();
    // The entry's length tells clients the address family: 4 bytes for IPv4, 16 for IPv6.
    if (plain.Is4()) {
      auto b = plain.V4Bytes();
      VT_TRY(push(GEN_IPADD, b.data(), 4));
    } else {
      VT_TRY(push(GEN_IPADD, plain.V16Bytes().data(), 16));
    }
  }
  for (const auto& name : names) {
    // DNS entries are ASCII strings, so international names need converting first; a name that
    // cannot be converted is left out.
    auto ascii = netutil::HostToASCII(name);
    if (!ascii.ok()) continue;
    VT_TRY(push(GEN_DNS, ascii->data(), static_cast<int>(ascii->size())));
  }
  // With no usable entry the extension is omitted instead of being written empty.
  if (sk_GENERAL_NAME_num(gens.get()) == 0) return OK();
  if (!X509_add1_ext_i2d(cert, NID_subject_alt_name, gens.get(), 0, X509V3_ADD_DEFAULT))
    return SSLError("subject alternative names");
  return OK();
}

}  // namespace

Result<PKeyPtr> GenerateKey() {
  PKeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return SSLError("generate key");
  return key;
}

Result<std::string> MarshalECKey(EVP_PKEY* key) {
  // Checked first because i2d_PrivateKey would encode other key types too, which ParseECKey is not
  // meant to read.
  if (!EVP_PKEY_is_a(key, "EC")) return Error("encode key: not an EC key");
  unsigned char* buf = nullptr;
  // A null buf makes OpenSSL allocate the output, which is copied and then released with
  // OPENSSL_free. CertDER works the same way.
  int n = i2d_PrivateKey(key, &buf);
  if (n <= 0) return SSLError("encode key");
  std::string out(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
  OPENSSL_free(buf);
  return out;
}

Result<PKeyPtr> ParseECKey(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  PKeyPtr key(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, static_cast<long>(der.size())));
  if (!key) return SSLError("parse key");
  return key;
}

Result<std::string> CertDER(X509* cert) {
  unsigned char* buf = nullptr;
  int n = i2d_X509(cert, &buf);
  if (n <= 0) return SSLError("encode certificate");
  std::string out(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
  OPENSSL_free(buf);
  return out;
}

Result<X509Ptr> ParseCertDER(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const auto* end = p + der.size();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return SSLError("parse certificate");
  // d2i_X509 moves p past what it parsed, so p short of end means extra bytes follow the
  // certificate.
  if (p != end) return Error("parse certificate: trailing data");
  return cert;
}

Result<Time> NotAfter(const X509* cert) {
  std::tm tm{};
  if (!ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm)) return SSLError("certificate notAfter");
  using namespace std::chrono;
  // Certificate times are UTC, so the date is built with chrono rather than mktime, which would
  // apply the local time zone. tm counts years from 1900 and months from 0: 134 and 0 mean January
  // 2034.
  sys_days date = year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                  day{static_cast<unsigned>(tm.tm_mday)};
  return Time(date) + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
}

Result<X509Ptr> CreateAuthority(EVP_PKEY* key, std::string_view hostName, Time now) {
  X509Ptr cert(X509_new());
  if (!cert || !X509_set_version(cert.get(), X509_VERSION_3)) return SSLError("new certificate");
  VT_TRY(SetRandomSerial(cert.get()));
  // Points into cert, so the entries below change the certificate directly and name must not be
  // freed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  VT_TRY(AddNameEntry(name, NID_organizationName, kAuthorityOrg));
  VT_TRY(AddNameEntry(name, NID_commonName, "Veltrano Local CA (" + std::string(hostName) + ")"));
  // Subject and issuer are equal because the authority signs itself. The name is copied, so both
  // entries must be added before this.
  if (!X509_set_issuer_name(cert.get(), name)) return SSLError("issuer name");
  VT_TRY(SetValidity(cert.get(), now, 3650));
  if (!X509_set_pubkey(cert.get(), key)) return SSLError("public key");

  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  // pathlen:0 lets the authority sign server certificates but no further authorities below it.
  VT_TRY(AddExt(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE,pathlen:0"));
  VT_TRY(AddExt(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign"));
  VT_TRY(AddExt(cert.get(), &ctx, NID_subject_key_identifier, "hash"));
  VT_TRY(AddExt(cert.get(), &ctx, NID_name_constraints, kNameConstraints));
  return SignAndReparse(cert.get(), key);
}

// caKey must be the private key belonging to ca, or clients cannot verify the signature. key is
// the server's own and contributes just its public half.
Result<X509Ptr> IssueServer(X509* ca, EVP_PKEY* caKey, EVP_PKEY* key,
                            const std::vector<std::string>& ips,
                            const std::vector<std::string>& names, Time now) {
  X509Ptr cert(X509_new());
  if (!cert || !X509_set_version(cert.get(), X509_VERSION_3)) return SSLError("new certificate");
  VT_TRY(SetRandomSerial(cert.get()));
  X509_NAME* name = X509_get_subject_name(cert.get());
  VT_TRY(AddNameEntry(name, NID_organizationName, kServerOrg));
  VT_TRY(AddNameEntry(name, NID_commonName, kServerCommonName));
  // Clients find the issuer by this name, so it has to equal the authority's subject exactly.
  if (!X509_set_issuer_name(cert.get(), X509_get_subject_name(ca))) return SSLError("issuer name");
  VT_TRY(SetValidity(cert.get(), now, 397));
  if (!X509_set_pubkey(cert.get(), key)) return SSLError("public key");

  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, ca, cert.get(), nullptr, nullptr, 0);
  VT_TRY(AddExt(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE"));
  // Enough for an EC key, which signs the handshake and never decrypts a key exchange.
  VT_TRY(AddExt(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature"));
  VT_TRY(AddExt(cert.get(), &ctx, NID_ext_key_usage, "serverAuth"));
  // Copies the subject key identifier of ca; "always" makes this fail if ca has none.
  VT_TRY(AddExt(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always"));
  VT_TRY(AddSANs(cert.get(), ips, names));
  return SignAndReparse(cert.get(), caKey);
}

// SHA-256 of the bytes as upper-case hex pairs joined by colons. 32 bytes give 95 characters, and
// 0x0a becomes "0A". A failed digest gives an empty string, not an error.
std::string FingerprintOf(std::string_view der) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!EVP_Digest(der.data(), der.size(), md, &n, EVP_sha256(), nullptr)) {
    ERR_clear_error();
    return {};
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(n * 3);
  for (unsigned int i = 0; i < n; ++i) {
    if (i > 0) out += ':';
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

}  // namespace veltrano::tlsutil
