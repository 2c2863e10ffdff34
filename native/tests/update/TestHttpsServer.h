// A small HTTPS server on 127.0.0.1 for the updater tests, with a test
// certificate authority made at test time (openssl), and a minisign key pair
// made at test time (minisign) to sign release packages.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::update::testing {

/// What the server does for one path.
struct Route {
  int status = 200;
  std::string body;
  bool content_length = true;   // false: chunked transfer
  std::size_t send_bytes = std::string::npos;  // send only this much of the body, then ...
  bool stall_after = false;     // ... stall (true) or close the connection (false)
  bool never_answer = false;    // read the request and say nothing
  std::string content_type = "application/json";

  static Route with_status(int status, std::string body = {}) {
    Route r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  static Route chunked() {
    Route r;
    r.content_length = false;
    return r;
  }
  static Route cut_off(std::size_t bytes, bool stall) {
    Route r;
    r.send_bytes = bytes;
    r.stall_after = stall;
    return r;
  }
  static Route silent() {
    Route r;
    r.never_answer = true;
    return r;
  }
};

class TestPki {
 public:
  /// Makes a CA and a server certificate for 127.0.0.1 and localhost in `dir`.
  explicit TestPki(const std::string& dir);
  std::string ca_file, cert_file, key_file;
  bool ok = false;
};

class TestHttpsServer {
 public:
  TestHttpsServer(const TestPki& pki);
  ~TestHttpsServer();
  int port() const { return port_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  void route(const std::string& path, Route r);
  /// Paths of every request received, in order.
  std::vector<std::string> requests() const;

 private:
  void serve();
  void handle(int fd);
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

/// A minisign key pair made with the minisign tool, and signing with it.
class TestSigner {
 public:
  explicit TestSigner(const std::string& dir, const std::string& name = "key");
  /// Signs with an existing secret key (no password) and its public key.
  TestSigner(const std::string& dir, const std::string& secret_key, const std::string& public_key);
  /// The key in the configuration's form: Base64 of the public-key file.
  std::string config_pubkey;
  bool ok = false;
  /// The signature file's text for `data`; `legacy` for the plain form.
  std::string sign(const std::string& data, bool legacy = false, const std::string& trusted = "timestamp:1");

 private:
  std::string dir_, secret_;
  int counter_ = 0;
};

std::string base64(const std::string& data);

/// Bytes that look like an x86-64 ELF executable, followed by `tail`.
std::string fake_elf(const std::string& tail);

}  // namespace velmora::update::testing
