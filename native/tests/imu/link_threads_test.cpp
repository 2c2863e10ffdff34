// Both modules on the multi-threaded runtime in real time: overlapping scans,
// connects, status, disconnects and resets from many tasks at once. Every
// call must answer, no lock may stay taken, and the links must end in a state
// that the commands agree on.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ble/sim/SimCentral.h"
#include "imu/Link.h"

namespace velmora::imu {
namespace {

using namespace std::chrono_literals;

template <typename T>
std::future<T> spawn(rt::Task<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  rt::spawn_detached(rt::default_runtime(), [](rt::Task<T> t, std::shared_ptr<std::promise<T>> p) -> rt::Task<void> {
    p->set_value(co_await std::move(t));
  }(std::move(task), promise));
  return future;
}

TEST(ImuLinkThreads, OverlappingCommandsOnBothModulesAllAnswer) {
  auto central = ble::sim::SimCentral::create(rt::default_runtime());
  central->add_adapter();
  central->add_device({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01}, "WT901 head");
  central->add_device({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x02}, "WT901 chest");
  auto env = std::make_shared<LinkEnv>();
  env->runtime = &rt::default_runtime();
  env->central = [central] { return std::static_pointer_cast<ble::Central>(central); };
  env->held = std::make_shared<HeldDevices>();
  auto head = zuzu_imu::ZuzuImuState::create(env);
  auto chest = thorax_imu::ZuzuImuState::create(env);
  std::atomic<int> events{0};
  Emitter emit = [&](std::string_view, std::string payload) {
    events.fetch_add(1);
    EXPECT_FALSE(payload.empty());
  };
  const auto& ht = zuzu_imu::ZuzuImuState::texts();
  const auto& ct = thorax_imu::ZuzuImuState::texts();

  std::vector<std::future<Result<ImuStatus>>> connects;
  std::vector<std::future<ImuStatus>> others;
  std::vector<std::future<Result<std::vector<ImuDeviceInfo>>>> scans;
  scans.push_back(spawn(scan_devices(head, ht)));
  scans.push_back(spawn(scan_devices(chest, ct)));
  for (int round = 0; round < 3; ++round) {
    connects.push_back(spawn(connect_device(emit, head, ht, "AA:BB:CC:DD:EE:01")));
    connects.push_back(spawn(connect_device(emit, chest, ct, "AA:BB:CC:DD:EE:02")));
    connects.push_back(spawn(connect_device(emit, chest, ct, "AA:BB:CC:DD:EE:01")));  // may be refused: head holds it
    others.push_back(spawn(link_status(head, ht)));
    others.push_back(spawn(link_status(chest, ct)));
    connects.push_back(spawn(reset_device(emit, head, ht)));
    others.push_back(spawn(disconnect_device(emit, chest, ct)));
  }
  connects.push_back(spawn(connect_device(emit, head, ht, "AA:BB:CC:DD:EE:01")));
  connects.push_back(spawn(connect_device(emit, chest, ct, "AA:BB:CC:DD:EE:02")));

  for (auto& f : scans) ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  for (auto& f : connects) ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  for (auto& f : others) ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  std::this_thread::sleep_for(300ms);

  // The last connects of each module ran after everything else was queued on
  // its connect lock; whatever ran between, the slots and the held set agree.
  auto head_status = spawn(link_status(head, ht)).get();
  auto chest_status = spawn(link_status(chest, ct)).get();
  if (head_status.connected && chest_status.connected) {
    EXPECT_NE(head_status.device_id, chest_status.device_id);
  }
  EXPECT_FALSE(head.link->mutex.is_locked());
  EXPECT_FALSE(chest.link->mutex.is_locked());
  EXPECT_FALSE(head.scan_lock->is_locked());
  EXPECT_FALSE(head.connect_lock->is_locked());
  EXPECT_GT(events.load(), 0);

  spawn(disconnect_device(emit, head, ht)).get();
  spawn(disconnect_device(emit, chest, ct)).get();
  std::this_thread::sleep_for(400ms);  // the stream tasks see their stop flags
  const int quiet = events.load();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(events.load(), quiet);
}

}  // namespace
}  // namespace velmora::imu
