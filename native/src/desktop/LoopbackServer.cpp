/*
 * Serves the application's assets over HTTP on the loopback address, one request per connection.
 * The accept loop gives each socket to a detached thread, which reads the request head, parses its
 * first line and writes a single reply. These threads share the provider and the policy by
 * reference, so both must outlive them and bear use from several threads at once.
 */
#include "desktop/LoopbackServer.h"

#include <asio.hpp>

#include <iostream>
#include <thread>

namespace velmora::desktop {
namespace {

// A head that reaches this size without its blank line makes read_until report an error, which
// handle answers with 400.
constexpr std::size_t kMaxHead = 16 * 1024;

std::string status_text(int status) {
  switch (status) {
    case 200: return "200 OK";
    case 400: return "400 Bad Request";
    case 404: return "404 Not Found";
    case 405: return "405 Method Not Allowed";
    default: return std::to_string(status);
  }
}

std::string plain(int status, const std::string& text) {
  return "HTTP/1.1 " + status_text(status) + "\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
}

void handle(asio::ip::tcp::socket socket, const assets::AssetProvider& provider,
            const assets::ServePolicy& policy) {
  asio::error_code ec;
  std::string head;
  asio::read_until(socket, asio::dynamic_buffer(head, kMaxHead), "\r\n\r\n", ec);
  std::string reply;
  if (ec) {
    reply = plain(400, "bad request");
  } else if (auto request = parse_request_line(head)) {
    reply = (request->method == "GET" || request->method == "HEAD") ? http_response(provider, policy, *request)
                                                                     : plain(405, "method not allowed");
  } else {
    reply = plain(400, "bad request");
  }
  // The error-code forms keep a vanished client from throwing; an exception leaving a detached
  // thread would end the process.
  asio::write(socket, asio::buffer(reply), ec);
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
}

}  // namespace

std::optional<HttpRequestHead> parse_request_line(std::string_view head) {
  const auto line_end = head.find("\r\n");
  // With no line break, line_end is npos and the whole text counts as the line.
  const std::string_view line = head.substr(0, line_end);
  const auto sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return std::nullopt;
  const auto sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return std::nullopt;
  HttpRequestHead out;
  out.method = std::string(line.substr(0, sp1));
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (!line.substr(sp2 + 1).starts_with("HTTP/1.")) return std::nullopt;
  if (target.empty() || target.front() != '/') return std::nullopt;
  // "/a.js?v=1" becomes "/a.js"; percent escapes stay as they came.
  target = target.substr(0, target.find_first_of("?#"));
  out.path = std::string(target);
  return out;
}

std::string http_response(const assets::AssetProvider& provider, const assets::ServePolicy& policy,
                          const HttpRequestHead& request) {
  const assets::AssetResponse r = assets::serve(provider, request.path, policy);
  std::string out = "HTTP/1.1 " + status_text(r.status) + "\r\n";
  out += "Content-Type: " + r.content_type + "\r\n";
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  for (const auto& [name, value] : r.headers) out += name + ": " + value + "\r\n";
  out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  // HEAD gets the same headers, with the length of the body GET would send.
  if (request.method != "HEAD") out.append(r.body.begin(), r.body.end());
  return out;
}

int run_loopback_server(const assets::AssetProvider& provider, const assets::ServePolicy& policy,
                        std::uint16_t port, const std::function<void(std::uint16_t)>& on_listening) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
  // With port 0 the system picks a free port, so the callback is told the bound one.
  on_listening(acceptor.local_endpoint().port());
  for (;;) {
    asio::error_code ec;
    asio::ip::tcp::socket socket(io);
    acceptor.accept(socket, ec);
    if (ec) continue;
    // Without `mutable` the captured socket would be const and could not be moved into handle.
    std::thread([s = std::move(socket), &provider, &policy]() mutable { handle(std::move(s), provider, policy); })
        .detach();
  }
}

}  // namespace velmora::desktop
