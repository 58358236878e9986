// The phone listener on 127.0.0.1 with its real handler and the program's own
// thread setup, for load tools outside the process (wrk).
//
//   bench_serve_static <folder>
//
// Writes into the folder what another web server needs to serve the very
// same bytes with the very same certificate: "cert.pem" (the served chain),
// "key.pem" (its key, 0600), "www/app/deck.js" (the largest module a phone
// loads at once) with its gzip copy "www/app/deck.js.gz"
// (the very bytes this server sends a client that takes gzip) and
// "www/icons/favicon.png". Then prints "ready <ip:port>" and serves until
// SIGINT or SIGTERM.
#include <openssl/pem.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "internal/config/store.h"
#include "internal/httpx/server.h"
#include "internal/server/app.h"
#include "internal/tlsutil/manager.h"
#include "internal/tlsutil/pem.h"
#include "web/webfiles.h"

namespace {

using namespace veltrano;

int Fail(const std::string& what) {
  std::fprintf(stderr, "bench_serve_static: %s\n", what.c_str());
  return 1;
}

bool WriteKey(const std::filesystem::path& path, EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  const bool ok = PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  out.write(data, n);
  BIO_free(bio);
  return ok && out.good();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return Fail("usage: bench_serve_static <folder>");
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir / "www", ec);
  if (ec) return Fail("cannot create " + dir.string() + ": " + ec.message());

  // Block the stop signals before any thread starts, so that only sigwait
  // below receives them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  config::Store store("", config::Default());
  tlsutil::Manager tls((dir / "tls").string());
  if (auto st = tls.Load(); !st.ok()) return Fail(st.error().message());
  if (auto r = tls.SetHosts({"127.0.0.1"}, {"localhost"}); !r.ok())
    return Fail(r.error().message());
  auto cert = tls.GetCertificate();
  if (!cert.ok()) return Fail(cert.error().message());
  {
    std::ofstream out(dir / "cert.pem", std::ios::binary | std::ios::trunc);
    for (const std::string& der : (*cert)->Chain) out << tlsutil::EncodePEM("CERTIFICATE", der);
    if (!out.good()) return Fail("cannot write cert.pem");
  }
  if (!WriteKey(dir / "key.pem", (*cert)->PrivateKey.get())) return Fail("cannot write key.pem");

  server::App app;
  app.Store = &store;
  app.TLS = &tls;
  app.Version = "bench";
  app.Web = server::EmbeddedWeb();
  app.DataDir = dir.string();
  app.Init();
  std::filesystem::create_directories(dir / "www" / "icons", ec);
  std::filesystem::create_directories(dir / "www" / "app", ec);
  auto put = [&](const std::string& name, std::string_view bytes) {
    std::ofstream out(dir / "www" / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out.good();
  };
  int wrote = 0;
  for (const auto& f : webfiles::All()) {
    if (f.name == "app/deck.js") {
      wrote += put("app/deck.js", f.data) && !f.gzip.empty() && put("app/deck.js.gz", f.gzip);
    } else if (f.name == "icons/favicon.png") {
      wrote += put("icons/favicon.png", f.data);
    }
  }
  if (wrote != 2) return Fail("cannot write the files under www");

  auto ctx = tlsutil::MakeServerContext(tls);
  if (!ctx.ok()) return Fail(ctx.error().message());
  httpx::Options o;
  o.tls = ctx->get();
  // The program's listeners share two I/O threads and sixteen handler threads.
  o.runtime = std::make_shared<httpx::Runtime>(2, 16);
  // The listener's options as the program sets them (internal/app).
  o.quick = [&app](const httpx::Request& r) { return app.Quick(r); };
  o.credentials = [&app](const httpx::Request& r) { return app.Credentials(r); };
  o.headers = server::securityHeaders;
  auto phone = httpx::Server::Listen("127.0.0.1:0", app.PhoneHandler(), o);
  if (!phone.ok()) return Fail(phone.error().message());
  std::printf("ready %s\n", (*phone)->Addr().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
