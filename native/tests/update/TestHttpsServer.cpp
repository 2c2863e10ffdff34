#include "TestHttpsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velmora::update::testing {

namespace {

bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::string base64(const std::string& data) {
  std::string out(sodium_base64_encoded_len(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::string fake_elf(const std::string& tail) {
  std::string h(64, '\0');
  h[0] = 0x7f, h[1] = 'E', h[2] = 'L', h[3] = 'F', h[4] = 2, h[5] = 1, h[6] = 1;
  h[16] = 2;   // executable
  h[18] = 62;  // x86-64
  return h + tail;
}

TestPki::TestPki(const std::string& dir) {
  ca_file = dir + "/ca.pem";
  cert_file = dir + "/server.pem";
  key_file = dir + "/server.key";
  std::string ext = dir + "/ext.cnf";
  std::ofstream(ext) << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n";
  ok = run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=velmora-test-ca"
           " -keyout " + dir + "/ca.key -out " + ca_file) &&
       run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 -keyout " + key_file +
           " -out " + dir + "/server.csr") &&
       run("openssl x509 -req -in " + dir + "/server.csr -CA " + ca_file + " -CAkey " + dir +
           "/ca.key -CAcreateserial -days 2 -extfile " + ext + " -out " + cert_file);
}

struct TestHttpsServer::Impl {
  SSL_CTX* ctx = nullptr;
  int listen_fd = -1;
  std::atomic<bool> stop{false};
  std::thread acceptor;
  std::vector<std::thread> workers;
  mutable std::mutex mutex;
  std::map<std::string, Route> routes;
  std::vector<std::string> requests;
};

TestHttpsServer::TestHttpsServer(const TestPki& pki) : impl_(std::make_unique<Impl>()) {
  impl_->ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate_file(impl_->ctx, pki.cert_file.c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_use_PrivateKey_file(impl_->ctx, pki.key_file.c_str(), SSL_FILETYPE_PEM);
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(impl_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(impl_->listen_fd, 16);
  socklen_t len = sizeof addr;
  ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  impl_->acceptor = std::thread([this] { serve(); });
}

TestHttpsServer::~TestHttpsServer() {
  impl_->stop = true;
  ::shutdown(impl_->listen_fd, SHUT_RDWR);
  ::close(impl_->listen_fd);
  impl_->acceptor.join();
  for (auto& t : impl_->workers) t.join();
  SSL_CTX_free(impl_->ctx);
}

void TestHttpsServer::route(const std::string& path, Route r) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = std::move(r);
}

std::vector<std::string> TestHttpsServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

void TestHttpsServer::serve() {
  // Clients that hang up early must not end the test process; the server's
  // threads (this one and the ones it starts) hold SIGPIPE back, so writes
  // to a closed connection just fail.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  while (!impl_->stop) {
    pollfd p{impl_->listen_fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(impl_->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(impl_->mutex);
    impl_->workers.emplace_back([this, fd] { handle(fd); });
  }
}

void TestHttpsServer::handle(int fd) {
  SSL* ssl = SSL_new(impl_->ctx);
  SSL_set_fd(ssl, fd);
  auto wait_for_stop = [&] {
    while (!impl_->stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  if (SSL_accept(ssl) == 1) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    auto sp1 = request.find(' ');
    auto sp2 = request.find(' ', sp1 + 1);
    std::string path = sp1 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
    Route route;
    bool known;
    {
      std::lock_guard lock(impl_->mutex);
      impl_->requests.push_back(path);
      auto it = impl_->routes.find(path);
      known = it != impl_->routes.end();
      if (known) route = it->second;
    }
    if (!known) route = Route::with_status(404, "not found");
    if (route.never_answer) {
      wait_for_stop();
    } else {
      std::string head = "HTTP/1.1 " + std::to_string(route.status) + " X\r\nContent-Type: " + route.content_type +
                         "\r\nConnection: close\r\n";
      std::string body = route.body;
      if (route.content_length) {
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      } else {
        head += "Transfer-Encoding: chunked\r\n\r\n";
        std::string chunked;
        for (std::size_t i = 0; i < body.size(); i += 1000) {
          auto piece = body.substr(i, 1000);
          char len[16];
          std::snprintf(len, sizeof len, "%zx\r\n", piece.size());
          chunked += len + piece + "\r\n";
        }
        body = chunked + "0\r\n\r\n";
      }
      std::string all = head + body.substr(0, route.send_bytes);
      SSL_write(ssl, all.data(), static_cast<int>(all.size()));
      if (route.send_bytes != std::string::npos && route.stall_after) wait_for_stop();
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  ::close(fd);
}

TestSigner::TestSigner(const std::string& dir, const std::string& name) : dir_(dir) {
  secret_ = dir + "/" + name + ".key";
  std::string pub = dir + "/" + name + ".pub";
  ok = run("minisign -G -W -f -p " + pub + " -s " + secret_);
  if (ok) config_pubkey = base64(read_file(pub));
}

TestSigner::TestSigner(const std::string& dir, const std::string& secret_key, const std::string& public_key)
    : dir_(dir), secret_(secret_key) {
  std::string pub = read_file(public_key);
  ok = !pub.empty() && !read_file(secret_key).empty();
  if (ok) config_pubkey = base64(pub);
}

std::string TestSigner::sign(const std::string& data, bool legacy, const std::string& trusted) {
  std::string file = dir_ + "/payload" + std::to_string(counter_++);
  std::ofstream(file, std::ios::binary) << data;
  std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + secret_ + " -m " + file + " -t '" +
                    trusted + "' -x " + file + ".minisig";
  if (!run(cmd)) return {};
  return read_file(file + ".minisig");
}

}  // namespace velmora::update::testing
