// The full-backup commands: the backup file written from the raw-session
// files and read into staged raw trees as streams, on a thread of their
// own, with progress on a channel; what a stream leaves for the page's
// checks (a staged file, staged trees) waits in BackupState under a token
// until the page keeps or discards it.
#include "app/Blocking.h"
#include "app/Commands.h"
#include "app/RawContext.h"
#include "raw/RawBackup.h"

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velmora::app {

struct BackupState {
  struct PendingExport {
    std::string staged;
    std::string target;
  };
  std::mutex mutex;
  std::map<std::string, PendingExport> exports;
  std::map<std::string, raw::BackupRead> reads;  // the outline part only; no document
};

namespace {

// The data folder as resolved now, on the calling thread, for work elsewhere
// (whose file calls end when the application does).
raw::RawContext fixed_context(const host::AppHandle& app) {
  auto dir = app.data_dir();
  if (!dir) {
    std::string error = dir.error();
    return raw::RawContext{stopping_file_system(), [error]() -> Result<std::string> { return make_error(error); }};
  }
  std::string path = dir->string();
  return raw::RawContext{stopping_file_system(), [path]() -> Result<std::string> { return path; }};
}

// A path the user picked in a dialog during this run (in a save dialog, for `use` write).
Result<std::string> picked_path(const host::Invocation& call, host::AppHandle::PathUse use) {
  auto path = call.arg<std::string>("path");
  if (!path) return path;
  if (!call.app().is_path_allowed(*path, use)) return make_error("不允许访问该路径：" + *path);
  return std::filesystem::path(*path).lexically_normal().string();
}

// Progress on the page's channel, at most every 100 ms (and the last).
raw::Progress channel_progress(const host::Invocation& call) {
  auto channel = call.channel("onProgress");
  if (!channel) return {};
  auto last = std::make_shared<std::chrono::steady_clock::time_point>();
  return [channel = *channel, last](std::uint64_t done, std::uint64_t total) {
    auto now = std::chrono::steady_clock::now();
    if (done != total && done != 0 && now - *last < std::chrono::milliseconds(100)) return;
    *last = now;
    (void)channel.send(OrderedJson{{"done", done}, {"total", total}}.dump());
  };
}

std::string fresh_token() { return raw::random_uuid(raw::posix_file_system()); }

}  // namespace

void manage_backup_state(host::Builder& builder) { builder.manage(std::make_shared<BackupState>()); }

void discard_pending_backups(const host::AppHandle& app) {
  auto state = app.try_state<BackupState>();
  if (!state) return;
  std::map<std::string, BackupState::PendingExport> exports;
  std::map<std::string, raw::BackupRead> reads;
  {
    std::lock_guard lock(state->mutex);
    exports.swap(state->exports);
    reads.swap(state->reads);
  }
  for (const auto& [token, pending] : exports)
    (void)raw::finish_backup(raw::posix_file_system(), pending.staged, pending.target, false);
  if (reads.empty()) return;
  raw::RawContext ctx{raw::posix_file_system(), fixed_context(app).data_dir};
  for (const auto& [token, read] : reads)
    if (!read.uuid.empty()) raw::discard_staged_raw_sessions(ctx, read);
}

rt::Task<CommandResult> write_full_backup(host::Invocation& call) {
  auto state = call.state<BackupState>();
  if (!state) co_return make_error(state.error());
  auto path = picked_path(call, host::AppHandle::PathUse::write);
  if (!path) co_return make_error(path.error());
  raw::BackupExport request;
  request.target = *path;
  auto head = call.arg<std::string>("head");
  if (!head) co_return make_error(head.error());
  request.head_text = std::move(*head);
  auto participants = call.arg<std::uint64_t>("participantCount");
  if (!participants) co_return make_error(participants.error());
  auto sessions = call.arg<std::uint64_t>("sessionCount");
  if (!sessions) co_return make_error(sessions.error());
  auto accounts = call.arg<std::vector<std::string>>("accountIds");
  if (!accounts) co_return make_error(accounts.error());
  auto thorax = call.arg<std::vector<std::pair<std::string, std::string>>>("thoraxSessions");
  if (!thorax) co_return make_error(thorax.error());
  request.participant_count = *participants;
  request.session_count = *sessions;
  request.accounts = std::move(*accounts);
  request.thorax = std::move(*thorax);
  auto ctx = fixed_context(call.app());
  raw::Progress progress = channel_progress(call);

  std::function<raw::BackupExportResult()> work = [ctx, request = std::move(request), progress] {
    return raw::write_backup(ctx, request, progress);
  };
  raw::BackupExportResult written = co_await run_blocking<raw::BackupExportResult>(std::move(work));

  OrderedJson out = OrderedJson::object();
  out["token"] = nullptr;
  if (!written.staged.empty()) {
    std::string token = fresh_token();
    std::lock_guard lock((*state)->mutex);
    (*state)->exports[token] = BackupState::PendingExport{written.staged, *path};
    out["token"] = token;
  }
  if (written.head_error) out["headError"] = *written.head_error;
  if (written.thorax_error) out["thoraxError"] = *written.thorax_error;
  if (written.write_error) out["writeError"] = *written.write_error;
  out["rawSessions"] = raw::outline_json(written.head);
  out["thoraxRawSessions"] = raw::outline_json(written.chest);
  co_return out;
}

CommandResult finish_full_backup(host::Invocation& call) {
  auto state = call.state<BackupState>();
  if (!state) return make_error(state.error());
  auto token = call.arg<std::string>("token");
  if (!token) return make_error(token.error());
  auto keep = call.arg<bool>("keep");
  if (!keep) return make_error(keep.error());
  BackupState::PendingExport pending;
  {
    std::lock_guard lock((*state)->mutex);
    auto it = (*state)->exports.find(*token);
    if (it == (*state)->exports.end()) return make_error("没有待完成的备份文件");
    pending = std::move(it->second);
    (*state)->exports.erase(it);
  }
  if (auto r = raw::finish_backup(raw::posix_file_system(), pending.staged, pending.target, *keep); !r)
    return make_error(r.error());
  return OrderedJson(nullptr);
}

rt::Task<CommandResult> read_full_backup(host::Invocation& call) {
  auto state = call.state<BackupState>();
  if (!state) co_return make_error(state.error());
  auto path = picked_path(call, host::AppHandle::PathUse::read);
  if (!path) co_return make_error(path.error());
  auto ctx = fixed_context(call.app());
  raw::Progress progress = channel_progress(call);

  std::function<raw::BackupRead()> work = [ctx, path = *path, progress] {
    return raw::read_backup(ctx, path, progress);
  };
  raw::BackupRead read = co_await run_blocking<raw::BackupRead>(std::move(work));

  OrderedJson out = OrderedJson::object();
  out["token"] = nullptr;
  if (read.read_error) {
    out["readError"] = *read.read_error;
    co_return out;
  }
  out["json"] = read.json;
  out["object"] = read.object;
  out["hasData"] = read.has_data;
  out["dangerous"] = read.dangerous;
  if (!read.schema.is_discarded()) out["schema"] = std::move(read.schema);
  if (!read.data.is_discarded()) out["data"] = std::move(read.data);
  if (!read.integrity.is_discarded()) out["integrity"] = std::move(read.integrity);
  out["rawSessions"] = raw::outline_json(read.head);
  out["thoraxRawSessions"] = raw::outline_json(read.chest);
  if (!read.uuid.empty() || read.stage_error) {
    std::string token = read.uuid.empty() ? fresh_token() : read.uuid;
    read.head = {};
    read.chest = {};
    std::lock_guard lock((*state)->mutex);
    (*state)->reads[token] = std::move(read);
    out["token"] = token;
  }
  co_return out;
}

namespace {

Result<raw::BackupRead> take_read(host::Invocation& call) {
  auto state = call.state<BackupState>();
  if (!state) return make_error(state.error());
  auto token = call.arg<std::string>("token");
  if (!token) return make_error(token.error());
  std::lock_guard lock((*state)->mutex);
  auto it = (*state)->reads.find(*token);
  if (it == (*state)->reads.end()) return make_error("没有待恢复的原始数据");
  raw::BackupRead read = std::move(it->second);
  (*state)->reads.erase(it);
  return read;
}

}  // namespace

CommandResult restore_full_backup_raw_sessions(host::Invocation& call) {
  auto thorax = call.arg<bool>("withThorax");
  if (!thorax) return make_error(thorax.error());
  auto read = take_read(call);
  if (!read) return make_error(read.error());
  if (auto r = raw::restore_staged_raw_sessions(raw_context(call), *read, *thorax); !r) return make_error(r.error());
  return OrderedJson(nullptr);
}

CommandResult discard_full_backup(host::Invocation& call) {
  auto read = take_read(call);
  if (!read) return make_error(read.error());
  raw::discard_staged_raw_sessions(raw_context(call), *read);
  return OrderedJson(nullptr);
}

}  // namespace velmora::app
