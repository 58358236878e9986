// Raw bytes through the request parser, then the guard, the router and the
// endpoints of all three handlers, as a request from a loopback peer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "internal/config/store.h"
#include "internal/httpx/http.h"
#include "internal/server/app.h"

namespace {

struct Fixture {
  veltrano::config::Store store{"", veltrano::config::Default()};
  veltrano::server::App app;
  veltrano::httpx::Handler phone, admin, landing;

  Fixture() {
    app.Store = &store;
    app.Version = "fuzz";
    app.Web = veltrano::server::EmbeddedWeb();
    app.PCName = [] { return std::string("fuzzpc"); };
    app.Init();
    // An open window, so that pairing bodies get past the first check.
    app.Pairer->Start();
    phone = app.PhoneHandler();
    admin = app.AdminHandler();
    landing = app.LandingHandler(phone);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture* f = new Fixture();
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  auto req = veltrano::httpx::ParseRequest(raw);
  if (!req.ok()) return 0;
  const veltrano::httpx::Handler* handlers[] = {&f->phone, &f->admin, &f->landing};
  for (const auto* h : handlers) {
    veltrano::httpx::Request r = *req;
    veltrano::httpx::Response first;
    (*h)(r, first);
    const veltrano::httpx::Response w = veltrano::httpx::Settle(std::move(first));
    if (w.Status() < 100 || w.Status() > 599) __builtin_trap();
  }
  return 0;
}
