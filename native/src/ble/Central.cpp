/*
 * Converts six-byte device addresses and 128-bit UUIDs to and from text, words the time-out
 * message and holds the process-wide Central. The parsers accept one fixed length and layout and
 * return nothing otherwise. The shared Central sits behind a mutex and is null until one is set.
 */
#include "ble/Central.h"

#include <cstdio>
#include <mutex>

#include "common/Hex.h"

namespace velmora::ble {
namespace {

std::mutex g_central_mu;
std::shared_ptr<Central> g_central;

}  // namespace

std::string format_address(const Address& a) {
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return buf;
}

std::optional<Address> parse_address(std::string_view t) {
  // The exact length keeps the indexes below in range; a colon is expected after the first five
  // bytes only.
  if (t.size() != 17) return std::nullopt;
  Address a{};
  for (int i = 0; i < 6; ++i) {
    int hi = hex_value(t[i * 3]), lo = hex_value(t[i * 3 + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    if (i < 5 && t[i * 3 + 2] != ':') return std::nullopt;
    a[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return a;
}

Uuid Uuid::from16(uint16_t short_id) {
  Uuid u = *parse("00000000-0000-1000-8000-00805f9a34fb");
  u.bytes[2] = static_cast<uint8_t>(short_id >> 8);
  u.bytes[3] = static_cast<uint8_t>(short_id & 0xFF);
  return u;
}

std::optional<Uuid> Uuid::parse(std::string_view t) {
  if (t.size() != 36) return std::nullopt;
  Uuid u;
  std::size_t k = 0;
  for (std::size_t i = 0; i < 36;) {
    // The dashes stand at fixed places with an even number of digits between them, so t[i + 1]
    // stays in range and k ends at 16.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (t[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int hi = hex_value(t[i]), lo = hex_value(t[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    u.bytes[k++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return u;
}

std::string Uuid::str() const {
  static const char* hex = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(hex[bytes[i] >> 4]);
    s.push_back(hex[bytes[i] & 0xF]);
  }
  return s;
}

std::string timeout_text(rt::Millis limit) {
  auto ms = limit.count();
  // 30000 ms is shown as 30 seconds, while 1500 ms stays in milliseconds.
  if (ms % 1000 == 0) return "操作超时（" + std::to_string(ms / 1000) + " 秒）";
  return "操作超时（" + std::to_string(ms) + " 毫秒）";
}

std::shared_ptr<Central> default_central() {
  std::lock_guard lk(g_central_mu);
  // The returned copy keeps the Central alive for the caller even if another replaces it later.
  return g_central;
}

void set_default_central(std::shared_ptr<Central> central) {
  std::lock_guard lk(g_central_mu);
  // The previous Central may be destroyed here with the lock held, so its destructor must not call
  // default_central or set_default_central.
  g_central = std::move(central);
}

}  // namespace velmora::ble
