// scripts/sign-release against the program's own check: an entry it prints
// for a key made by `openssl genpkey` verifies with that key's public half.
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "internal/update/testing_server.h"
#include "internal/update/update.h"

namespace veltrano::update {
namespace {

namespace fs = std::filesystem;

// Collects the command's standard output. status gets the raw wait status from pclose, where 0
// means a normal exit with code 0; it stays untouched when popen fails, so the caller starts it at
// -1.
std::string Shell(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  *status = ::pclose(p);
  return out;
}

TEST(SignRelease, PrintsAnEntryTheProgramVerifies) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("vt-sign-{}", ::getpid());
  fs::create_directories(dir);
  const fs::path key = dir / "release.key", pkg = dir / "veltrano_1.1.0_amd64.deb";
  const std::string script = fs::path(VELTRANO_TESTDATA).parent_path().parent_path().parent_path() /
                             "scripts" / "sign-release";
  int status = -1;
  Shell(fmt::format("openssl genpkey -algorithm ed25519 -out '{}' 2>&1", key.string()), &status);
  ASSERT_EQ(status, 0);
  // A real package of the version it is signed as: the script refuses
  // anything else.
  const fs::path root = dir / "root";
  fs::create_directories(root / "DEBIAN");
  std::ofstream(root / "DEBIAN" / "control")
      << "Package: veltrano\nVersion: 1.1.0\nArchitecture: amd64\n"
         "Maintainer: Test <test@example.invalid>\nDescription: test package\n";
  Shell(fmt::format("dpkg-deb --root-owner-group -b '{}' '{}' 2>&1", root.string(), pkg.string()),
        &status);
  ASSERT_EQ(status, 0);
  std::string pkgBytes;
  {
    std::ifstream in(pkg, std::ios::binary);
    pkgBytes.assign(std::istreambuf_iterator<char>(in), {});
  }

  const std::string url = "https://veltrano.app/dl/veltrano_1.1.0_amd64.deb";
  const std::string entry = Shell(
      fmt::format("'{}' '{}' 1.1.0 '{}' '{}'", script, key.string(), pkg.string(), url), &status);
  ASSERT_EQ(status, 0) << entry;
  Result<Manifest> m = ParseManifest(R"({"version":"1.1.0","files":[)" + entry + "]}");
  ASSERT_TRUE(m.ok()) << m.error().message() << "\n" << entry;
  ASSERT_EQ(m->Files.size(), 1u);
  const File& f = m->Files[0];
  EXPECT_EQ(f.Name, "veltrano_1.1.0_amd64.deb");
  EXPECT_EQ(f.Kind, "deb");
  EXPECT_EQ(f.Arch, "amd64");
  EXPECT_EQ(f.URL, url);
  EXPECT_EQ(f.SHA256, testing::SHA256Hex(pkgBytes));

  FILE* kf = std::fopen(key.c_str(), "r");
  ASSERT_NE(kf, nullptr);
  EVP_PKEY* pk = PEM_read_PrivateKey(kf, nullptr, nullptr, nullptr);
  std::fclose(kf);
  ASSERT_NE(pk, nullptr);
  std::string pub(32, '\0');
  size_t n = pub.size();
  EVP_PKEY_get_raw_public_key(pk, reinterpret_cast<unsigned char*>(pub.data()), &n);
  EVP_PKEY_free(pk);
  EXPECT_TRUE(VerifySig(pub, "1.1.0", f).ok());
  EXPECT_FALSE(VerifySig(pub, "1.1.1", f).ok());

  // What the build setting takes: the public key in Base64, 44 characters.
  const std::string b64 = Shell(
      fmt::format("openssl pkey -in '{}' -pubout -outform DER | tail -c 32 | base64", key.string()),
      &status);
  EXPECT_EQ(b64.size(), 45u) << b64;

  // A package signed as another version than its own, and a file that only
  // looks like a package by its name, are refused.
  const fs::path fake = dir / "veltrano_1.2.0_amd64.deb";
  std::ofstream(fake, std::ios::binary) << "package bytes";
  struct {
    std::string version;
    fs::path file;
    std::string says;
  } refused[] = {
      {"1.2.0", pkg, "is version 1.1.0, not 1.2.0"},
      {"1.2.0", fake, "is not a Debian package"},
  };
  for (const auto& c : refused) {
    const std::string out = Shell(fmt::format("'{}' '{}' {} '{}' '{}' 2>&1", script, key.string(),
                                              c.version, c.file.string(), url),
                                  &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace veltrano::update
