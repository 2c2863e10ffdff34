// The scripted run that every backend must pass, written once against the
// central interface: scan, connect, discover, subscribe, 100 motion frames,
// a battery read and its reply, factory reset, then the link lost by the
// device. The caller supplies the runtime, the central and a way to switch
// the device off; the test checks the device's write log afterwards.
#pragma once

#include "ble/Central.h"
#include "runtime/Combinators.h"

#include <functional>
#include <string>
#include <vector>

namespace velmora::ble::test {

struct ScenarioReport {
  std::string failure;  // empty when every step passed
  std::vector<std::string> steps;
  int motion_frames = 0;
  int battery_word = -1;
  bool stream_ended = false;
  bool connected_after_loss = true;
};

inline const std::vector<uint8_t> kBatteryRead{0xFF, 0xAA, 0x27, 0x64, 0x00};
inline const std::vector<uint8_t> kFactoryReset{0xFF, 0xAA, 0x00, 0x01, 0x00};

/// Cuts 20-byte frames starting 0x55 out of `buf` (keeps an incomplete tail).
inline std::vector<std::vector<uint8_t>> cut_frames(std::vector<uint8_t>& buf) {
  std::vector<std::vector<uint8_t>> out;
  for (;;) {
    auto it = std::find(buf.begin(), buf.end(), uint8_t{0x55});
    buf.erase(buf.begin(), it);
    if (buf.size() < 20) break;
    out.emplace_back(buf.begin(), buf.begin() + 20);
    buf.erase(buf.begin(), buf.begin() + 20);
  }
  return out;
}

inline rt::Task<ScenarioReport> run_scenario(rt::Runtime& rt, Central& central, std::string want_id,
                                             std::function<void()> power_off) {
  using namespace std::chrono_literals;
  ScenarioReport rep;
  auto fail = [&](std::string what) { rep.failure = std::move(what);
    return rep;
  };

  auto adapters = co_await central.adapters();
  if (!adapters || adapters->empty()) co_return fail("adapters: " + (adapters ? "none" : adapters.error()));
  auto adapter = adapters->front();
  auto started = co_await adapter->start_scan(ScanFilter{});
  if (!started) co_return fail("start_scan: " + started.error());
  rep.steps.push_back("scan");

  std::shared_ptr<Peripheral> dev;
  for (int pass = 0; pass < 40 && !dev; ++pass) {
    co_await rt.sleep(200ms);
    auto list = co_await adapter->peripherals();
    if (!list) co_return fail("peripherals: " + list.error());
    for (auto& p : *list) {
      auto props = co_await p->properties();
      if (props && *props && format_address((*props)->address) == want_id &&
          std::find((*props)->services.begin(), (*props)->services.end(), Uuid::from16(0xFFE5)) !=
              (*props)->services.end())
        dev = p;
    }
  }
  (void)co_await adapter->stop_scan();
  if (!dev) co_return fail("device not found");

  auto conn = co_await rt::with_timeout(rt, dev->connect(), 8000ms);
  if (!conn) co_return fail("connect: timeout");
  if (!*conn) co_return fail("connect: " + conn->error());
  auto up = co_await dev->is_connected();
  if (!up || !*up) co_return fail("is_connected after connect");
  rep.steps.push_back("connect");

  auto disc = co_await dev->discover_services();
  if (!disc) co_return fail("discover: " + disc.error());
  std::optional<Characteristic> cmd, notify;
  for (auto& c : dev->characteristics()) {
    if (c.uuid == Uuid::from16(0xFFE9) && !cmd) cmd = c;
    if (c.uuid == Uuid::from16(0xFFE4) && (c.properties & prop::kNotify) && !notify) notify = c;
  }
  if (!cmd || !notify) co_return fail("characteristics missing");

  auto stream = co_await dev->notifications();  // taken before subscribing
  if (!stream) co_return fail("notifications: " + stream.error());
  auto sub = co_await dev->subscribe(*notify);
  if (!sub) co_return fail("subscribe: " + sub.error());
  rep.steps.push_back("subscribe");

  const WriteType mode =
      (cmd->properties & prop::kWriteWithoutResponse) ? WriteType::WithoutResponse : WriteType::WithResponse;
  std::vector<uint8_t> buf;
  bool asked_battery = false;
  while (rep.motion_frames < 100 || rep.battery_word < 0) {
    auto item = co_await rt::with_timeout(rt, (*stream)->next(), 2000ms);
    if (!item) co_return fail("no notification within 2 s");
    if (!*item) co_return fail("stream ended early");
    if ((**item).uuid != notify->uuid) continue;
    buf.insert(buf.end(), (**item).value.begin(), (**item).value.end());
    for (auto& f : cut_frames(buf)) {
      if (f[1] == 0x61) ++rep.motion_frames;
      if (f[1] == 0x71 && f[2] == 0x64) rep.battery_word = static_cast<int16_t>(f[4] | (f[5] << 8));
    }
    if (rep.motion_frames >= 100 && !asked_battery) {
      asked_battery = true;
      auto w = co_await dev->write(*cmd, kBatteryRead, mode);
      if (!w) co_return fail("battery write: " + w.error());
    }
  }
  rep.steps.push_back("frames");
  rep.steps.push_back("battery");

  auto reset = co_await dev->write(*cmd, kFactoryReset, mode);
  if (!reset) co_return fail("reset write: " + reset.error());
  rep.steps.push_back("reset");

  // The device goes away on its own: the stream must end and the link be down.
  power_off();
  for (;;) {
    auto item = co_await rt::with_timeout(rt, (*stream)->next(), 3000ms);
    if (!item) co_return fail("stream did not end after power-off");
    if (!*item) break;
  }
  rep.stream_ended = true;
  auto after = co_await dev->is_connected();
  rep.connected_after_loss = after && *after;
  rep.steps.push_back("loss");
  co_return rep;
}

}  // namespace velmora::ble::test
