// The bodies behind the program's own commands, as the dispatcher calls them.
// Each body obtains its own arguments from the call (in the order of the
// command table) and returns the JSON result or the error text; the
// dispatcher answers the call with it. Synchronous bodies run on the main
// thread, asynchronous ones as tasks on the default runtime.
#pragma once

#include "common/Result.h"
#include "host/Host.h"
#include "runtime/Runtime.h"

#include <optional>
#include <string>

namespace velmora::app {

using host::Json;
// Results keep the order in which their keys were written.
using OrderedJson = nlohmann::ordered_json;
using CommandResult = Result<OrderedJson>;
// The JSON text of a result already made (a file's own text), answered as it is.
using TextResult = Result<std::string>;

// Start-up options of the executables (parsed in one place, Options.cpp).
struct RunOptions {
  // Bluetooth backend: "none", "sim:<script file>" or "bluez".
  std::string ble = "none";
  // Tests only: the call that locks the data folder, in place of flock.
  int (*lock_call)(int fd, int operation) = nullptr;
};

// --- sensor links (commands_imu.cpp) --------------------------------------
// Builds and registers zuzu_imu::ZuzuImuState, then thorax_imu::ZuzuImuState.
void manage_imu_states(host::Builder& builder, const RunOptions& options);

rt::Task<CommandResult> scan_zuzu_imu_devices(host::Invocation& call);
rt::Task<CommandResult> connect_zuzu_imu_device(host::Invocation& call);
rt::Task<CommandResult> disconnect_zuzu_imu_device(host::Invocation& call);
rt::Task<CommandResult> reset_zuzu_imu_device(host::Invocation& call);
rt::Task<CommandResult> zuzu_imu_status(host::Invocation& call);
// The status answered on the calling thread where it needs no wait (no
// module connected); nothing otherwise.
std::optional<CommandResult> zuzu_imu_status_at_once(host::Invocation& call);
rt::Task<CommandResult> scan_thorax_imu_devices(host::Invocation& call);
rt::Task<CommandResult> connect_thorax_imu_device(host::Invocation& call);
rt::Task<CommandResult> disconnect_thorax_imu_device(host::Invocation& call);
rt::Task<CommandResult> reset_thorax_imu_device(host::Invocation& call);
rt::Task<CommandResult> thorax_imu_status(host::Invocation& call);
std::optional<CommandResult> thorax_imu_status_at_once(host::Invocation& call);

// --- raw-session files (commands_raw.cpp) ---------------------------------
CommandResult save_zuzu_raw_session(host::Invocation& call);
// Reads answer the files' own text, checked; the many-session read in
// pieces ({accountIds, after?: [account, session]}, see read_raw_sessions_piece).
TextResult read_zuzu_raw_session(host::Invocation& call);
TextResult read_zuzu_raw_sessions(host::Invocation& call);
CommandResult save_thorax_raw_session(host::Invocation& call);
TextResult read_thorax_raw_session(host::Invocation& call);
CommandResult discard_raw_session(host::Invocation& call);

// --- full backups (commands_backup.cpp) ----------------------------------
// Registers BackupState (the staged backup files and raw trees awaiting the
// page's checks).
void manage_backup_state(host::Builder& builder);
// Removes the staged backup files and raw trees that no page kept or
// discarded (at the end of the application).
void discard_pending_backups(const host::AppHandle& app);

rt::Task<CommandResult> write_full_backup(host::Invocation& call);
CommandResult finish_full_backup(host::Invocation& call);
rt::Task<CommandResult> read_full_backup(host::Invocation& call);
CommandResult restore_full_backup_raw_sessions(host::Invocation& call);
CommandResult discard_full_backup(host::Invocation& call);
CommandResult stage_full_backup_raw_sessions(host::Invocation& call);
CommandResult settle_full_backup_restore(host::Invocation& call);
CommandResult settle_backup_restores(host::Invocation& call);
// Settles what an interrupted restore or export left in the data folder
// (journals, staged trees, recorded staged files): at start, before the page
// reads its document.
void settle_data_folder(host::AppHandle& app);

// --- updates (commands_update.cpp) ----------------------------------------
// Adds the updater component (setup_app calls it only when a key is set).
Result<void> add_updater_component(host::AppHandle& app);
// Registers PendingUpdateState with an empty slot.
void manage_pending_update_state(host::AppHandle& app);

rt::Task<CommandResult> app_update_check(host::Invocation& call);
rt::Task<CommandResult> app_update_install(host::Invocation& call);

// --- AirPods head source (airpods/) ---------------------------------------
CommandResult airpods_head_start(host::Invocation& call);
CommandResult airpods_head_calibrate(host::Invocation& call);

}  // namespace velmora::app
