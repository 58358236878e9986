// GCC 12 at -O3 reports the std::string building in IPText below as an
// overlapping copy (a false positive); it must be off before the headers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include "internal/testkit/files.h"
#include "internal/tlsutil/manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "internal/base/fileio.h"
#include "internal/netutil/ip.h"
#include "internal/base/hostname.h"
#include "internal/tlsutil/pem.h"

namespace veltrano::tlsutil {
namespace {

namespace fs = std::filesystem;
using testkit::ReadFile;
using testkit::WriteFile;
using std::chrono::days;
using std::chrono::hours;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// 2030-01-01T00:00:00Z: a whole second, so certificate times compare exactly.
const Time kT0 = Time(std::chrono::sys_days(std::chrono::year{2030} / 1 / 1));

// Looks up the first entry of this kind; the -1 starts the search at the beginning. The value is
// copied with its explicit length, since ASN.1 strings need not end in a zero byte.
std::string NameEntry(X509_NAME* name, int nid) {
  int idx = X509_NAME_get_index_by_NID(name, nid, -1);
  if (idx < 0) return "<none>";
  ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx));
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<std::size_t>(ASN1_STRING_length(s)));
}

// ASN1_TIME_to_tm gives UTC, so the fields are put together directly; mktime would apply the local
// time zone.
Time TimeOf(const ASN1_TIME* t) {
  std::tm tm{};
  EXPECT_EQ(ASN1_TIME_to_tm(t, &tm), 1);
  using namespace std::chrono;
  // tm counts years from 1900 and months from 0: 2030-01-01 arrives as 130, 0, 1 and becomes year
  // 2030, month 1, day 1.
  sys_days date = year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                  day{static_cast<unsigned>(tm.tm_mday)};
  return Time(date) + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
}

// Formats an address from a certificate. With withMask the octets hold the address followed by a
// mask of equal length, as name constraints store it: 8 bytes for IPv4, 32 for IPv6. Without it
// they are the address alone, 4 or 16 bytes.
std::string IPText(const ASN1_OCTET_STRING* os, bool withMask) {
  const unsigned char* p = ASN1_STRING_get0_data(os);
  int n = ASN1_STRING_length(os);
  int addrLen = withMask ? n / 2 : n;
  std::array<std::uint8_t, 16> b{};
  std::copy(p, p + addrLen, b.begin());
  std::string out = addrLen == 4 ? netutil::IPAddr::V4(b[0], b[1], b[2], b[3]).String()
                                 : netutil::IPAddr::V6(b).String();
  if (withMask) {
    int bits = 0;
    for (int i = addrLen; i < n; ++i)
      for (int k = 7; k >= 0; --k) bits += (p[i] >> k) & 1;
    out += "/" + std::to_string(bits);
  }
  return out;
}

// The value returned by GENERAL_NAME_get0_value still belongs to g and is not freed here. Kinds
// other than address and DNS name become "other", so an unexpected entry makes the list
// comparisons fail instead of vanishing.
std::string GeneralName(const GENERAL_NAME* g, bool withMask) {
  int type = 0;
  auto* v = static_cast<ASN1_STRING*>(GENERAL_NAME_get0_value(g, &type));
  if (type == GEN_IPADD) return "IP:" + IPText(v, withMask);
  if (type == GEN_DNS)
    return "DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v)),
                                static_cast<std::size_t>(ASN1_STRING_length(v)));
  return "other";
}

std::vector<std::string> SANs(X509* cert) {
  std::vector<std::string> out;
  // The decoded list is a fresh allocation that this function must free. A null result, as for a
  // certificate without the extension, gives an empty list.
  auto* gens =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (gens == nullptr) return out;
  for (int i = 0; i < sk_GENERAL_NAME_num(gens); ++i)
    out.push_back(GeneralName(sk_GENERAL_NAME_value(gens, i), false));
  GENERAL_NAMES_free(gens);
  return out;
}

std::string CurveOf(EVP_PKEY* key) {
  char name[64] = {};
  std::size_t len = 0;
  if (!EVP_PKEY_get_group_name(key, name, sizeof name, &len)) return "";
  return name;
}

// BN_num_bits measures the magnitude only, so a negative or zero serial would pass it; both get a
// check of their own. The function returns void because ASSERT_NE needs that.
void ExpectSerialInRange(X509* cert) {
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  ASSERT_NE(bn, nullptr);
  EXPECT_FALSE(BN_is_negative(bn));
  EXPECT_FALSE(BN_is_zero(bn));
  EXPECT_LE(BN_num_bits(bn), 127);  // at most 2^126
  BN_free(bn);
}

std::string SerialHex(X509* cert) {
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  char* hex = BN_bn2hex(bn);
  std::string out(hex);
  // BN_bn2hex allocates with OpenSSL's allocator, so the text is copied first and then released
  // with OPENSSL_free, not free or delete.
  OPENSSL_free(hex);
  BN_free(bn);
  return out;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failure is
// recorded and null comes back, which the caller has to check before use.
X509Ptr ParsePEMCert(const std::string& pem) {
  auto block = DecodePEM(pem);
  EXPECT_TRUE(block.ok());
  if (!block.ok()) return nullptr;
  auto cert = ParseCertDER(block->bytes);
  EXPECT_TRUE(cert.ok());
  return cert.ok() ? std::move(*cert) : nullptr;
}

// Whether ca.key on disk belongs to ca.crt on disk.
bool DiskPairMatches(const std::string& dir) {
  // Reads both files again instead of asking a Manager, so it judges the pair that the next Load
  // would find.
  X509Ptr cert = ParsePEMCert(ReadFile(dir + "/ca.crt"));
  auto block = DecodePEM(ReadFile(dir + "/ca.key"));
  if (!cert || !block.ok()) return false;
  auto key = ParseECKey(block->bytes);
  return key.ok() && X509_check_private_key(cert.get(), key->get()) == 1;
}

class ManagerTest : public ::testing::Test {
 protected:
  // The Manager keeps the pointer, not the time: a test moves the clock by assigning to the
  // variable, which must outlive the Manager.
  std::unique_ptr<Manager> NewManager(Time* clock) {
    auto m = std::make_unique<Manager>(tls_);
    m->Now = [clock] { return *clock; };
    return m;
  }

  testkit::TempDir tmp_;
  // Must stay below tmp_, because members are initialised in declaration order and this one calls
  // tmp_.Path. The two levels let the first test check the permissions of both folders that Load
  // creates.
  std::string tls_ = tmp_.Path("data/tls");
  Time clock_ = kT0;
};

TEST_F(ManagerTest, FirstStartCreatesRestrictedAuthority) {
  auto m = NewManager(&clock_);
  ASSERT_TRUE(m->Load().ok());

#ifndef _WIN32
  // The mask drops bits such as setgid, which a folder can inherit from its parent, and leaves the
  // plain 0700. Windows has no such modes, hence the #ifndef.
  EXPECT_EQ(fs::status(tls_).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(tmp_.Path("data")).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(tls_ + "/ca.key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(tls_ + "/ca.crt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
#endif
  // A leftover temporary file would mean that a rename in writeAuthorityLocked did not happen.
  EXPECT_FALSE(fs::exists(tls_ + "/ca.key.tmp"));
  EXPECT_FALSE(fs::exists(tls_ + "/ca.crt.tmp"));

  // ca.crt is exactly CAPEM; ca.key is a SEC 1 key in an "EC PRIVATE KEY" block.
  EXPECT_EQ(ReadFile(tls_ + "/ca.crt"), m->CAPEM());
  auto keyBlock = DecodePEM(ReadFile(tls_ + "/ca.key"));
  ASSERT_TRUE(keyBlock.ok());
  EXPECT_EQ(keyBlock->type, "EC PRIVATE KEY");
  // 0x30 opens an ASN.1 SEQUENCE, and 02 01 01 is the INTEGER 1 that SEC 1 uses as version. It is
  // searched for, not expected at a fixed offset, so the size of the length field does not matter.
  EXPECT_EQ(keyBlock->bytes.substr(0, 1), "\x30");
  EXPECT_NE(keyBlock->bytes.find(std::string("\x02\x01\x01", 3)), std::string::npos);
  EXPECT_TRUE(DiskPairMatches(tls_));

  X509Ptr ca = ParsePEMCert(m->CAPEM());
  ASSERT_TRUE(ca);
  EXPECT_EQ(m->CADER(), *CertDER(ca.get()));
  X509_NAME* subject = X509_get_subject_name(ca.get());
  EXPECT_EQ(NameEntry(subject, NID_commonName), "Veltrano Local CA (" + SystemHostName() + ")");
  EXPECT_EQ(NameEntry(subject, NID_organizationName), "Veltrano (local, this PC only)");
  EXPECT_EQ(X509_NAME_entry_count(subject), 2);
  // Subject and issuer are equal because the authority signs itself.
  EXPECT_EQ(X509_NAME_cmp(subject, X509_get_issuer_name(ca.get())), 0);
  // Starting an hour early lets a device whose clock runs slightly behind accept the certificate
  // at once.
  EXPECT_EQ(TimeOf(X509_get0_notBefore(ca.get())), kT0 - hours(1));
  EXPECT_EQ(TimeOf(X509_get0_notAfter(ca.get())), kT0 + days(3650));
  ExpectSerialInRange(ca.get());
  EXPECT_EQ(X509_get_signature_nid(ca.get()), NID_ecdsa_with_SHA256);
  EXPECT_EQ(CurveOf(X509_get0_pubkey(ca.get())), "prime256v1");

  // Compared for equality, so an additional usage bit fails the test as well.
  EXPECT_EQ(X509_get_key_usage(ca.get()), static_cast<uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
  EXPECT_GT(X509_check_ca(ca.get()), 0);
  // Path length 0 allows server certificates directly below this authority but no further
  // authority in between.
  EXPECT_EQ(X509_get_pathlen(ca.get()), 0);

  int crit = -1;
  auto* nc = static_cast<NAME_CONSTRAINTS*>(
      X509_get_ext_d2i(ca.get(), NID_name_constraints, &crit, nullptr));
  ASSERT_NE(nc, nullptr);
  // X509_get_ext_d2i sets crit to 0 for a non-critical extension, 1 for a critical one and a
  // negative value when there is no single match. Non-critical means that a client which does not
  // know name constraints may still accept the authority.
  EXPECT_EQ(crit, 0);
  std::vector<std::string> permitted;
  for (int i = 0; i < sk_GENERAL_SUBTREE_num(nc->permittedSubtrees); ++i)
    permitted.push_back(
        GeneralName(sk_GENERAL_SUBTREE_value(nc->permittedSubtrees, i)->base, true));
  EXPECT_EQ(nc->excludedSubtrees, nullptr);
  NAME_CONSTRAINTS_free(nc);
  EXPECT_THAT(permitted,
              ElementsAre("DNS:local", "DNS:localhost", "DNS:lan", "DNS:home.arpa", "IP:10.0.0.0/8",
                          "IP:172.16.0.0/12", "IP:192.168.0.0/16", "IP:169.254.0.0/16",
                          "IP:127.0.0.0/8", "IP:fc00::/7", "IP:fe80::/10", "IP:::1/128"));
}

// Recomputes the digest straight from the DER with OpenSSL, so the expected text does not depend
// on the code under test.
TEST_F(ManagerTest, FingerprintIsSHA256OfDER) {
  auto m = NewManager(&clock_);
  EXPECT_EQ(m->Fingerprint(), "");
  ASSERT_TRUE(m->Load().ok());
  std::string fp = m->Fingerprint();
  // 32 bytes give 64 hex digits, with 31 colons between them: 95.
  ASSERT_EQ(fp.size(), 95u);
  for (std::size_t i = 0; i < fp.size(); ++i) {
    // Characters come in threes, two digits and a colon, so colons stand at 2, 5 and so on up to
    // 92; the last character, at 94, is a digit.
    if (i % 3 == 2) {
      EXPECT_EQ(fp[i], ':') << i;
    } else {
      EXPECT_TRUE((fp[i] >= '0' && fp[i] <= '9') || (fp[i] >= 'A' && fp[i] <= 'F')) << fp;
    }
  }
  std::string der = m->CADER();
  unsigned char md[32];
  unsigned int n = 0;
  ASSERT_TRUE(EVP_Digest(der.data(), der.size(), md, &n, EVP_sha256(), nullptr));
  std::string want;
  for (unsigned int i = 0; i < n; ++i)
    want += fmt::format("{}{:02X}", i == 0 ? "" : ":", static_cast<unsigned>(md[i]));
  EXPECT_EQ(fp, want);
}

TEST_F(ManagerTest, SecondStartKeepsAuthorityWithNewServerCertificate) {
  auto first = NewManager(&clock_);
  ASSERT_TRUE(first->Load().ok());
  ASSERT_TRUE(first->SetHosts({"127.0.0.1"}, {"localhost"}).ok());
  std::string crt = ReadFile(tls_ + "/ca.crt"), key = ReadFile(tls_ + "/ca.key");

  // A second Manager on the same folder stands for a restart of the program: it shares the files
  // but nothing in memory.
  auto second = NewManager(&clock_);
  ASSERT_TRUE(second->Load().ok());
  EXPECT_EQ(second->Fingerprint(), first->Fingerprint());
  EXPECT_EQ(ReadFile(tls_ + "/ca.crt"), crt);
  EXPECT_EQ(ReadFile(tls_ + "/ca.key"), key);
  ASSERT_TRUE(second->SetHosts({"127.0.0.1"}, {"localhost"}).ok());

  auto a = first->GetCertificate(), b = second->GetCertificate();
  ASSERT_TRUE(a.ok() && b.ok());
  // The server certificate is not stored, so the second Manager has to issue its own, with a new
  // serial and a new key.
  EXPECT_NE(SerialHex((*a)->Leaf.get()), SerialHex((*b)->Leaf.get()));
  // EVP_PKEY_eq returns 1 for equal keys and 0 or a negative value otherwise, so the comparison is
  // with 1.
  EXPECT_NE(EVP_PKEY_eq((*a)->PrivateKey.get(), (*b)->PrivateKey.get()), 1);
}

TEST_F(ManagerTest, AuthorityRenewedInItsLastThirtyDays) {
  struct Case {
    int daysLeft;
    bool replaced;
  };
  for (const Case& c : {Case{29, true}, Case{31, false}}) {
    testkit::TempDir dir;
    Time clock = kT0;
    Manager m(dir.Path("tls"));
    m.Now = [&clock] { return clock; };
    ASSERT_TRUE(m.Load().ok());
    ASSERT_TRUE(m.SetHosts({"127.0.0.1"}, {"localhost"}).ok());
    std::string before = m.Fingerprint();

    // 29 days left is day 3621, inside the 30-day margin; 31 days left is day 3619, still outside
    // it.
    clock = kT0 + days(3650) - days(c.daysLeft);
    ASSERT_TRUE(m.Load().ok());
    EXPECT_EQ(m.Fingerprint() != before, c.replaced) << c.daysLeft;
    // A server certificate of the old authority must not outlive it.
    EXPECT_EQ(m.GetCertificate().ok(), !c.replaced) << c.daysLeft;
    EXPECT_TRUE(DiskPairMatches(dir.Path("tls")));
    X509Ptr ca = ParsePEMCert(ReadFile(dir.Path("tls/ca.crt")));
    // A replacement counts its 3650 days from the moved clock, while a kept authority still ends
    // where it did at first.
    EXPECT_EQ(TimeOf(X509_get0_notAfter(ca.get())),
              c.replaced ? clock + days(3650) : kT0 + days(3650));
  }
}

// Damages one file of a good pair in different ways and expects Load to succeed with a new
// authority each time. These Managers set no Now and so run on the system clock.
TEST_F(ManagerTest, UnusableFilesAreReplaced) {
  testkit::TempDir other;
  Manager stranger(other.Path("tls"));
  ASSERT_TRUE(stranger.Load().ok());
  // A valid key from another folder: it parses without error, so only the comparison of key and
  // certificate in ReadAuthority can reject it.
  const std::string strangerKey = ReadFile(other.Path("tls/ca.key"));

  struct Case {
    std::string name;
    std::function<void(const std::string& dir)> spoil;
  };
  const Case cases[] = {
      {"crt not pem", [](auto& d) { WriteFile(d + "/ca.crt", "this is not a certificate\n"); }},
      {"crt pem of junk", [](auto& d) { WriteFile(d + "/ca.crt", EncodePEM("CERTIFICATE", "junk")); }},
      {"crt missing", [](auto& d) { fs::remove(d + "/ca.crt"); }},
      {"key missing", [](auto& d) { fs::remove(d + "/ca.key"); }},
      {"key empty", [](auto& d) { WriteFile(d + "/ca.key", ""); }},
      {"key pem of junk",
       [](auto& d) { WriteFile(d + "/ca.key", EncodePEM("EC PRIVATE KEY", "\x30\x03\x02\x01\x01")); }},
      // What a crash between the two renames leaves: a new key, the old certificate.
      {"key of another authority", [&](auto& d) { WriteFile(d + "/ca.key", strangerKey); }},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    std::string tls = dir.Path("tls");
    Manager m(tls);
    ASSERT_TRUE(m.Load().ok());
    std::string before = m.Fingerprint();
    c.spoil(tls);

    Manager again(tls);
    ASSERT_TRUE(again.Load().ok()) << c.name;
    EXPECT_NE(again.Fingerprint(), before) << c.name;
    EXPECT_NE(again.Fingerprint(), stranger.Fingerprint()) << c.name;
    EXPECT_TRUE(DiskPairMatches(tls)) << c.name;
    EXPECT_EQ(ReadFile(tls + "/ca.crt"), again.CAPEM()) << c.name;

    // The rewritten pair is used as it is from then on.
    Manager third(tls);
    // Repair must happen once; if the rewritten pair were unusable, the fingerprint would change
    // at each start and phones would have to trust a new authority again.
    ASSERT_TRUE(third.Load().ok());
    EXPECT_EQ(third.Fingerprint(), again.Fingerprint()) << c.name;
  }
}

TEST_F(ManagerTest, LoadReportsFolderFailure) {
  // A regular file where a parent folder is needed makes creating the folder fail. The error must
  // name the path, and the authority members must stay empty.
  WriteFile(tmp_.Path("file"), "x");
  Manager m(tmp_.Path("file") + "/tls");
  auto st = m.Load();
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().message(), ::testing::HasSubstr("file"));
  EXPECT_EQ(m.CADER(), "");
}

TEST_F(ManagerTest, NoCertificateBeforeSetHosts) {
  auto m = NewManager(&clock_);
  // With no leaf the early return in SetHosts is skipped, and the check for a loaded authority
  // fails the call.
  EXPECT_FALSE(m->SetHosts({"127.0.0.1"}, {}).ok());  // no authority yet
  ASSERT_TRUE(m->Load().ok());
  auto got = m->GetCertificate();
  ASSERT_FALSE(got.ok());
  // Is matches the sentinel itself, so callers can tell "not yet" from other failures without
  // comparing text.
  EXPECT_TRUE(got.error().Is(ErrNoCertificate()));
  EXPECT_EQ(got.error().message(), "no certificate yet");
}

TEST_F(ManagerTest, ServerCertificateCoversHosts) {
  auto m = NewManager(&clock_);
  ASSERT_TRUE(m->Load().ok());
  // "not-an-ip" and the zoned "fe80::1%3" have no place in an address entry. Both are left out of
  // the certificate without failing the call.
  auto changed = m->SetHosts({"192.168.1.20", "127.0.0.1", "not-an-ip", "fe80::1%3", "::1"},
                             {"localhost", "desktop-7q.local"});
  ASSERT_TRUE(changed.ok()) << changed.error().message();
  EXPECT_TRUE(*changed);

  auto got = m->GetCertificate();
  ASSERT_TRUE(got.ok());
  const ServerCert& sc = **got;
  X509* leaf = sc.Leaf.get();
  EXPECT_THAT(SANs(leaf), ElementsAre("IP:127.0.0.1", "IP:192.168.1.20", "IP:::1",
                                      "DNS:desktop-7q.local", "DNS:localhost"));
  ASSERT_EQ(sc.Chain.size(), 2u);
  EXPECT_EQ(sc.Chain[0], *CertDER(leaf));
  EXPECT_EQ(sc.Chain[1], m->CADER());
  EXPECT_EQ(*CertDER(sc.Issuer.get()), m->CADER());

  X509_NAME* subject = X509_get_subject_name(leaf);
  EXPECT_EQ(NameEntry(subject, NID_commonName), "Veltrano on this PC");
  EXPECT_EQ(NameEntry(subject, NID_organizationName), "Veltrano (local)");
  // Clients find the issuer by name, so the two names must be identical for the chain to be built.
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(leaf), X509_get_subject_name(sc.Issuer.get())), 0);
  EXPECT_EQ(TimeOf(X509_get0_notBefore(leaf)), kT0 - hours(1));
  EXPECT_EQ(TimeOf(X509_get0_notAfter(leaf)), kT0 + days(397));
  EXPECT_EQ(X509_get_key_usage(leaf), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE));
  EXPECT_EQ(X509_get_extended_key_usage(leaf), static_cast<uint32_t>(XKU_SSL_SERVER));
  EXPECT_EQ(X509_check_ca(leaf), 0);
  // The extension must be present even though it says "not an authority"; X509_get_ext_by_NID
  // returns -1 when there is none.
  EXPECT_NE(X509_get_ext_by_NID(leaf, NID_basic_constraints, -1), -1);
  EXPECT_EQ(X509_get_signature_nid(leaf), NID_ecdsa_with_SHA256);
  ExpectSerialInRange(leaf);
  EXPECT_EQ(CurveOf(sc.PrivateKey.get()), "prime256v1");
  EXPECT_EQ(X509_check_private_key(leaf, sc.PrivateKey.get()), 1);
  // X509_verify checks the signature alone, not dates or constraints, so the test clock in 2030
  // does not disturb it.
  EXPECT_EQ(X509_verify(leaf, X509_get0_pubkey(sc.Issuer.get())), 1);
}

TEST_F(ManagerTest, SetHostsReissuesOnlyOnChange) {
  auto m = NewManager(&clock_);
  ASSERT_TRUE(m->Load().ok());
  const std::vector<std::string> names{"localhost", "pc.local"};
  ASSERT_TRUE(*m->SetHosts({"127.0.0.1", "192.168.1.20"}, names));
  auto first = *m->GetCertificate();

  struct Case {
    std::vector<std::string> ips, names;
    bool changed;
  };
  // The rows build on each other, as each is compared with the state the row before left. The
  // first only reorders, the second adds an address, the third repeats the second and the fourth
  // drops a name.
  const Case cases[] = {
      {{"192.168.1.20", "127.0.0.1"}, {"pc.local", "localhost"}, false},
      {{"192.168.1.20", "127.0.0.1", "10.0.0.5"}, names, true},
      {{"192.168.1.20", "127.0.0.1", "10.0.0.5"}, names, false},
      {{"192.168.1.20", "127.0.0.1", "10.0.0.5"}, {"localhost"}, true},
  };
  for (const auto& c : cases) {
    auto before = *m->GetCertificate();
    auto changed = m->SetHosts(c.ips, c.names);
    ASSERT_TRUE(changed.ok());
    EXPECT_EQ(*changed, c.changed);
    // Compares the pointers, not the contents. Holding before keeps the old object alive, so a new
    // one cannot land at the same address and look unchanged.
    EXPECT_EQ(*m->GetCertificate() != before, c.changed);
  }
  EXPECT_THAT(SANs((*m->GetCertificate())->Leaf.get()),
              ElementsAre("IP:10.0.0.5", "IP:127.0.0.1", "IP:192.168.1.20", "DNS:localhost"));
  EXPECT_NE(*m->GetCertificate(), first);
}

TEST_F(ManagerTest, ServerCertificateRenewedInItsLastThirtyDays) {
  for (int daysLeft : {29, 31}) {
    Time clock = kT0;
    auto m = NewManager(&clock);
    ASSERT_TRUE(m->Load().ok());
    ASSERT_TRUE(*m->SetHosts({"127.0.0.1"}, {"localhost"}));
    // With 397 days of validity the margin begins on day 367: day 368 (29 left) reissues for the
    // same hosts, day 366 (31 left) does not.
    clock = kT0 + days(397) - days(daysLeft);
    auto changed = m->SetHosts({"127.0.0.1"}, {"localhost"});
    ASSERT_TRUE(changed.ok());
    EXPECT_EQ(*changed, daysLeft < 30) << daysLeft;
  }
}

TEST_F(ManagerTest, NamesGoInTheirIDNAFormAndNoNameCostsTheAddresses) {
  auto m = NewManager(&clock_);
  ASSERT_TRUE(m->Load().ok());
  // The second name is "büro.local" in UTF-8. The third contains a space and the last is not valid
  // UTF-8, so neither can be a DNS name.
  auto changed = m->SetHosts({"127.0.0.1", "192.168.1.20"},
                             {"localhost", "b\xc3\xbcro.local", "my pc.local", "\xff.local"});
  ASSERT_TRUE(changed.ok()) << changed.error().message();
  EXPECT_TRUE(*changed);
  // The IDNA name stands before "localhost" although "x" sorts after "l", because SetHosts sorts
  // the names as given, before they are converted.
  EXPECT_THAT(
      SANs((*m->GetCertificate())->Leaf.get()),
      ElementsAre("IP:127.0.0.1", "IP:192.168.1.20", "DNS:xn--bro-hoa.local", "DNS:localhost"));
}

}  // namespace
}  // namespace veltrano::tlsutil
