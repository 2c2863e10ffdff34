// The command dispatcher: the program's 29 own commands by exact name.
#include "airpods/AirPodsHead.h"
#include "app/App.h"

#include <array>
#include <string_view>

namespace velmora::app {
namespace {

using SyncBody = CommandResult (*)(host::Invocation&);
using AsyncBody = rt::Task<CommandResult> (*)(host::Invocation&);
// The answer of an asynchronous command where it needs no wait, so that the
// call is answered without a trip through the runtime's threads.
using AtOnceBody = std::optional<CommandResult> (*)(host::Invocation&);
// A synchronous body that answers JSON text it already has.
using TextBody = TextResult (*)(host::Invocation&);

// One command. Each row sets exactly one of sync, async and text; dispatch_command tests text,
// then sync, and takes the rest as async, so a row with none of them would call a null pointer.
// at_once is looked at only on the async path.
struct Entry {
  std::string_view name;
  SyncBody sync = nullptr;
  AsyncBody async = nullptr;
  AtOnceBody at_once = nullptr;
  TextBody text = nullptr;
};

void answer(const host::Invocation& call, CommandResult result) {
  if (!result) return call.reject_error(result.failure());
  std::string text;
  try {
    // dump() throws when a string in the result is not valid UTF-8. The call is then rejected with
    // the exception's text, so it still gets an answer.
    text = result->dump();
  } catch (const std::exception& e) {
    return call.reject_text(e.what());
  }
  call.resolve(std::move(text));
}

// Sorted by name length so that a lookup compares only names of the same length.
constexpr std::array<Entry, 28> kTable = {{
    {"zuzu_imu_status", nullptr, zuzu_imu_status, zuzu_imu_status_at_once},
    {"app_update_check", nullptr, app_update_check},
    {"read_full_backup", nullptr, read_full_backup},
    {"thorax_imu_status", nullptr, thorax_imu_status, thorax_imu_status_at_once},
    {"write_full_backup", nullptr, write_full_backup},
    {"airpods_head_start", airpods_head_start, nullptr},
    {"finish_full_backup", finish_full_backup, nullptr},
    {"app_update_install", nullptr, app_update_install},
    {"discard_full_backup", discard_full_backup, nullptr},
    {"discard_raw_session", discard_raw_session, nullptr},
    {"read_zuzu_raw_session", nullptr, nullptr, nullptr, read_zuzu_raw_session},
    {"scan_zuzu_imu_devices", nullptr, scan_zuzu_imu_devices},
    {"reset_zuzu_imu_device", nullptr, reset_zuzu_imu_device},
    {"save_zuzu_raw_session", save_zuzu_raw_session, nullptr},
    {"read_zuzu_raw_sessions", nullptr, nullptr, nullptr, read_zuzu_raw_sessions},
    {"settle_backup_restores", settle_backup_restores, nullptr},
    {"airpods_head_calibrate", airpods_head_calibrate, nullptr},
    {"read_thorax_raw_session", nullptr, nullptr, nullptr, read_thorax_raw_session},
    {"scan_thorax_imu_devices", nullptr, scan_thorax_imu_devices},
    {"save_thorax_raw_session", save_thorax_raw_session, nullptr},
    {"reset_thorax_imu_device", nullptr, reset_thorax_imu_device},
    {"connect_zuzu_imu_device", nullptr, connect_zuzu_imu_device},
    {"connect_thorax_imu_device", nullptr, connect_thorax_imu_device},
    {"settle_full_backup_restore", settle_full_backup_restore, nullptr},
    {"disconnect_zuzu_imu_device", nullptr, disconnect_zuzu_imu_device},
    {"disconnect_thorax_imu_device", nullptr, disconnect_thorax_imu_device},
    {"stage_full_backup_raw_sessions", stage_full_backup_raw_sessions, nullptr},
    {"restore_full_backup_raw_sessions", restore_full_backup_raw_sessions, nullptr},
}};

// Lengths outside these bounds are turned away before the table is scanned, so a new command whose
// name is shorter or longer must move them or it will not be found.
constexpr std::size_t kMinLength = 15;
constexpr std::size_t kMaxLength = 34;

const Entry* find(std::string_view name) {
  if (name.size() < kMinLength || name.size() > kMaxLength) return nullptr;
  for (const auto& e : kTable) {
    // Relies on the table's order: a 16-character name passes the 15-character row, is compared
    // with the two of 16, and stops at the first of 17. A row out of order could be missed.
    if (e.name.size() > name.size()) break;
    if (e.name.size() == name.size() && e.name == name) return &e;
  }
  return nullptr;
}

// Takes the call by value, so it lives in this coroutine's frame for as long as the body, which
// only holds a reference to it, is suspended. A std::exception from the body becomes an error
// result, so the page still gets its answer.
rt::Task<void> run_async(host::Invocation call, AsyncBody body) {
  CommandResult result = make_error("");
  try {
    result = co_await body(call);
  } catch (const std::exception& e) {
    result = make_error(e.what());
  }
  answer(call, std::move(result));
}

}  // namespace

CommandResult airpods_head_start(host::Invocation& call) {
  auto state = call.state<airpods::AirPodsHeadState>();
  if (!state) return make_error(state.error());
  auto status = airpods::start(call.app(), **state);
  // The status comes as JSON text and is parsed back so that it fits the common result type; the
  // ordered form keeps its keys as written. A parse failure throws and is turned into an error by
  // dispatch_command.
  return OrderedJson::parse(airpods::to_json(status));
}

CommandResult airpods_head_calibrate(host::Invocation& call) {
  auto state = call.state<airpods::AirPodsHeadState>();
  if (!state) return make_error(state.error());
  return OrderedJson(airpods::calibrate(**state));
}

bool dispatch_command(host::Invocation& call) {
  const Entry* entry = find(call.command());
  // An unknown name leaves the call unanswered, and false tells the caller so. Once an entry is
  // found the return is true, even when the command itself fails.
  if (!entry) return false;
  if (entry->text) {
    // Text results go to resolve() as they are, without the parse and dump that answer() would
    // need. The empty error is only a starting value, replaced by the body's result or by the
    // exception's text.
    TextResult result = make_error("");
    try {
      result = entry->text(call);
    } catch (const std::exception& e) {
      result = make_error(e.what());
    }
    if (!result) call.reject_error(result.failure());
    else call.resolve(std::move(*result));
  } else if (entry->sync) {
    CommandResult result = make_error("");
    try {
      result = entry->sync(call);
    } catch (const std::exception& e) {
      result = make_error(e.what());
    }
    answer(call, std::move(result));
  } else {
    if (entry->at_once) {
      std::optional<CommandResult> result;
      try {
        result = entry->at_once(call);
      } catch (const std::exception&) {
        result.reset();  // the asynchronous body answers, with its own error
      }
      // An empty optional means that the status needs a wait, or that the quick attempt threw;
      // both fall through to the asynchronous body. Returning here keeps the call from being
      // answered twice.
      if (result) {
        answer(call, std::move(*result));
        return true;
      }
    }
    // run_async receives its own copy of the call, since this function returns before the task is
    // done and the caller's reference may not last that long.
    rt::spawn_detached(rt::default_runtime(), run_async(call, entry->async));
  }
  return true;
}

}  // namespace velmora::app
