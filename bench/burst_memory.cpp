// Resident memory of the phone listener around a burst of TLS connections:
// before, while they are all held open (each after one request), and after
// they have closed. Two rounds, so that the second shows whether memory
// keeps growing from burst to burst.
//
//   bench_burst_memory <bench_serve_static binary> [connections, default 2000]
//
// The listener runs as a process of its own (bench_serve_static: the real
// phone handler with the program's thread setup), so that its figures are
// not mixed with the client's. Everything is on 127.0.0.0/8 (the clients
// from 127.1.x.y, a few dozen an address); each round gives up after a
// minute.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

int Fail(const std::string& what) {
  std::fprintf(stderr, "bench_burst_memory: %s\n", what.c_str());
  return 1;
}

// The listener process: started with its output on a pipe, stopped with
// SIGTERM when this object goes.
class Listener {
 public:
  ~Listener() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  // Starts the listener and waits for its "ready <ip:port>" line.
  bool Start(const std::string& binary) {
    char tmpl[] = "/tmp/veltrano-burst-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return false;
    dir_ = tmpl;
    int out[2];
    if (pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execl(binary.c_str(), binary.c_str(), dir_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    if (!line.starts_with("ready ")) return false;
    addr_ = line.substr(6);
    return true;
  }

  const std::string& Addr() const { return addr_; }

  // VmRSS of the listener in KiB.
  long RSS() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    long value = 0;
    while (in >> key) {
      if (key == "VmRSS:") {
        in >> value;
        return value;
      }
      in.ignore(4096, '\n');
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  std::filesystem::path dir_;
  std::string addr_;
};

// One client connection: handshake, one small file (the web app manifest:
// API requests from one address would soon meet its rate limit), then held
// open.
struct Conn {
  Conn(net::io_context& io, net::ssl::context& ctx) : stream(io, ctx) {}
  net::ssl::stream<tcp::socket> stream;
  beast::flat_buffer buf;
  http::request<http::empty_body> req;
  http::response<http::string_body> res;
};

// Opens `total` connections, at most `parallel` of them in the making at a
// time, and keeps them. Returns how many got their answer.
class Burst {
 public:
  Burst(tcp::endpoint ep, std::string host, int total)
      : ep_(ep), host_(std::move(host)), total_(total) {
    ctx_.set_verify_mode(net::ssl::verify_none);
  }

  int Open(int parallel) {
    for (int i = 0; i < parallel && started_ < total_; ++i) Next();
    io_.run_for(60s);
    return answered_;
  }

  void CloseAll() { conns_.clear(); }

 private:
  void Next() {
    if (started_ >= total_) return;
    const int n = started_++;
    auto c = std::make_shared<Conn>(io_, ctx_);
    conns_.push_back(c);
    // From 127.1.x.y, 30 connections an address: the listener takes only so
    // many from one address, as a house of phones would never reach it.
    const int a = n / 30;
    beast::error_code bec;
    auto& sock = c->stream.next_layer();
    sock.open(tcp::v4(), bec);
    if (!bec)
      sock.bind(tcp::endpoint(net::ip::make_address_v4(
                                  "127.1." + std::to_string(a / 250) + "." + std::to_string(a % 250 + 1)),
                              0),
                bec);
    if (bec) return Done(false);
    sock.async_connect(ep_, [this, c](beast::error_code ec) {
      if (ec) return Done(false);
      c->stream.async_handshake(net::ssl::stream_base::client, [this, c](beast::error_code ec) {
        if (ec) return Done(false);
        c->req = {http::verb::get, "/manifest.webmanifest", 11};
        c->req.set(http::field::host, host_);
        http::async_write(c->stream, c->req, [this, c](beast::error_code ec, std::size_t) {
          if (ec) return Done(false);
          http::async_read(c->stream, c->buf, c->res, [this, c](beast::error_code ec, std::size_t) {
            Done(!ec && c->res.result_int() == 200);
          });
        });
      });
    });
  }

  void Done(bool ok) {
    if (ok) ++answered_;
    Next();
  }

  net::io_context io_{1};
  net::ssl::context ctx_{net::ssl::context::tls_client};
  tcp::endpoint ep_;
  std::string host_;
  int total_;
  int started_ = 0;
  int answered_ = 0;
  std::vector<std::shared_ptr<Conn>> conns_;
};

std::string MB(long kib) {
  char s[32];
  std::snprintf(s, sizeof s, "%.1f MB", static_cast<double>(kib) / 1024.0);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Fail("usage: bench_burst_memory <bench_serve_static binary> [connections]");
  const int total = argc > 2 ? std::atoi(argv[2]) : 2000;
  if (total <= 0) return Fail("connections must be a positive number");

  // Both processes need a descriptor per connection; the listener inherits
  // the raised limit.
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  const rlim_t need = static_cast<rlim_t>(total) + 256;
  if (rl.rlim_cur < need) {
    rl.rlim_cur = std::min(rl.rlim_max, need);
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  if (rl.rlim_cur < need) return Fail("descriptor limit below " + std::to_string(need));

  Listener srv;
  if (!srv.Start(argv[1])) return Fail("the listener did not start");
  const auto colon = srv.Addr().rfind(':');
  const tcp::endpoint ep(net::ip::make_address(srv.Addr().substr(0, colon)),
                         static_cast<unsigned short>(std::stoi(srv.Addr().substr(colon + 1))));

  std::printf(
      "burst of %d TLS connections to the phone listener on %s; resident memory of\n"
      "the listener process:\n",
      total, srv.Addr().c_str());
  {
    // One connection first, so that what is set up once is in "before".
    Burst warm(ep, srv.Addr(), 1);
    if (warm.Open(1) != 1) return Fail("the listener does not answer");
  }
  std::this_thread::sleep_for(1s);
  for (int round = 1; round <= 2; ++round) {
    const long before = srv.RSS();
    Burst burst(ep, srv.Addr(), total);
    const auto t0 = std::chrono::steady_clock::now();
    const int answered = burst.Open(64);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::this_thread::sleep_for(500ms);
    const long held = srv.RSS();
    if (answered != total) return Fail("not every connection was answered");
    burst.CloseAll();
    std::vector<long> after;
    for (int i = 0; i < 6; ++i) {
      std::this_thread::sleep_for(500ms);
      after.push_back(srv.RSS());
    }
    std::printf(
        "  round %d: before %s; with %d connections held %s (%.0f KB each; opened in "
        "%.1f s)\n           after closing:",
        round, MB(before).c_str(), answered, MB(held).c_str(),
        static_cast<double>(held - before) / answered, secs);
    for (std::size_t i = 0; i < after.size(); ++i)
      std::printf(" %.1f s %s%s", 0.5 * static_cast<double>(i + 1), MB(after[i]).c_str(),
                  i + 1 < after.size() ? "," : "\n");
  }
  return 0;
}
