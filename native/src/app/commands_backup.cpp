// The full-backup commands: the backup file written from the raw-session
// files and read into staged raw trees as streams, on a thread of their
// own, with progress on a channel; what a stream leaves for the page's
// checks (a staged file, staged trees) waits in BackupState under a token
// until the page keeps or discards it. A restore exchanges the staged trees
// under a journal that the document's store save then decides
// (raw/RestoreJournal.h); the page's commit, its failed save and every start
// settle it by the same rule.
#include "app/Blocking.h"
#include "app/Commands.h"
#include "app/RawContext.h"
#include "host/components/Components.h"
#include "raw/OwnedStaging.h"
#include "raw/RawBackup.h"
#include "raw/RawPaths.h"
#include "raw/RestoreJournal.h"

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
  // Bumped when the page that started the exports and reads under way went
  // away: one of an earlier page removes what it staged when it ends.
  std::uint64_t page = 0;
};

namespace {

// The raw context of a data folder already resolved.
raw::RawContext folder_context(const std::string& data, raw::FileSystem& fs = raw::posix_file_system()) {
  return raw::RawContext{fs, [data]() -> Result<std::string> { return data; }};
}

// The data folder as resolved now, on the calling thread, for work elsewhere
// (whose file calls end when the application does).
raw::RawContext fixed_context(const host::AppHandle& app) {
  auto dir = app.data_dir();
  if (!dir) {
    std::string error = dir.error();
    return raw::RawContext{stopping_file_system(), [error]() -> Result<std::string> { return make_error(error); }};
  }
  return folder_context(dir->string(), stopping_file_system());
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

namespace {

// What no page will keep or discard any more (the page that asked for it is
// gone, or the application ends): the staged files and trees go, and an
// export or read still under way removes its own when it ends. A restore
// under way keeps its journal, which the store file decides.
void abandon_pending(BackupState& state, const raw::RawContext& ctx) {
  std::lock_guard lock(state.mutex);
  ++state.page;
  for (const auto& [token, pending] : state.exports) raw::remove_staged_file(ctx, pending.staged);
  state.exports.clear();
  for (const auto& [token, read] : state.reads) raw::discard_staged_raw_sessions(ctx, read);
  state.reads.clear();
}

}  // namespace

void discard_pending_backups(const host::AppHandle& app) {
  if (auto state = app.try_state<BackupState>()) abandon_pending(*state, raw_context(app));
}

void manage_backup_state(host::Builder& builder) { builder.manage(std::make_shared<BackupState>()); }

void settle_data_folder(host::AppHandle& app) {
  // A data folder that does not stand yet holds nothing to settle, and is
  // not made for it.
  auto dir = app.data_dir_path();
  std::error_code ec;
  if (!dir || !std::filesystem::is_directory(*dir, ec)) return;
  raw::RawContext ctx = folder_context(dir->string());
  // Settles the restores' journals (the document's too) before the roots.
  raw::recover_raw_dirs(ctx);
  raw::remove_staged_session_files(ctx);
  raw::remove_owned_leftovers(ctx);
  // A store file's write (staged, flushed, then renamed whole) cut short
  // leaves "<name>.json.staged": it goes, by the store's own rule.
  if (auto entries = ctx.fs.list_dir(dir->string())) {
    constexpr std::string_view kStaged = ".staged";
    for (const auto& entry : *entries) {
      if (!entry.name.ends_with(".json.staged")) continue;
      host::remove_staged_store_file(*dir / entry.name.substr(0, entry.name.size() - kStaged.size()), ctx.fs);
    }
  }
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
  std::uint64_t page = 0;
  {
    std::lock_guard lock((*state)->mutex);
    page = (*state)->page;
  }

  std::function<raw::BackupExportResult()> work = [ctx, request = std::move(request), progress] {
    return raw::write_backup(ctx, request, progress);
  };
  raw::BackupExportResult written = co_await run_blocking<raw::BackupExportResult>(std::move(work));

  OrderedJson out = OrderedJson::object();
  out["token"] = nullptr;
  if (!written.staged.empty()) {
    std::lock_guard lock((*state)->mutex);
    if ((*state)->page != page) {
      // The page that asked for it is gone: nobody will keep the file.
      raw::remove_staged_file(ctx, written.staged);
      co_return make_error("备份已取消");
    }
    std::string token = fresh_token();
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
  auto finished = raw::finish_backup(raw::posix_file_system(), pending.staged, pending.target, *keep);
  raw::disown_staged_file(raw_context(call), pending.staged);
  if (!finished) return make_error(finished.error());
  return OrderedJson(nullptr);
}

rt::Task<CommandResult> read_full_backup(host::Invocation& call) {
  auto state = call.state<BackupState>();
  if (!state) co_return make_error(state.error());
  auto path = picked_path(call, host::AppHandle::PathUse::read);
  if (!path) co_return make_error(path.error());
  auto ctx = fixed_context(call.app());
  raw::Progress progress = channel_progress(call);
  std::uint64_t page = 0;
  {
    std::lock_guard lock((*state)->mutex);
    page = (*state)->page;
  }

  std::function<raw::BackupRead()> work = [ctx, path = *path, progress] {
    return raw::read_backup(ctx, path, progress);
  };
  raw::BackupRead read = co_await run_blocking<raw::BackupRead>(std::move(work));
  {
    std::lock_guard lock((*state)->mutex);
    if ((*state)->page != page) {
      // The page that asked for it is gone: nobody will restore or discard it.
      raw::discard_staged_raw_sessions(ctx, read);
      co_return make_error("恢复已取消");
    }
  }

  OrderedJson out = OrderedJson::object();
  out["token"] = nullptr;
  if (read.read_error) {
    out["readError"] = *read.read_error;
    co_return out;
  }
  out["json"] = read.json;
  if (read.too_deep) out["tooDeep"] = true;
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

CommandResult stage_full_backup_raw_sessions(host::Invocation& call) {
  auto state = call.state<BackupState>();
  if (!state) return make_error(state.error());
  const auto& args = call.args();
  auto sessions = args.find("sessions");
  if (sessions == args.end() || !raw::is_raw_session_map(*sessions))
    return make_error(host::argument_error(call.command(), "sessions", "应为 {账户: {会话: 数据}} 形式的对象"));
  const Json* chest = nullptr;
  if (auto c = args.find("thoraxSessions"); c != args.end() && !c->is_null()) {
    if (!raw::is_raw_session_map(*c))
      return make_error(host::argument_error(call.command(), "thoraxSessions", "应为 {账户: {会话: 数据}} 形式的对象"));
    chest = &*c;
  }
  raw::BackupRead read;
  if (chest)
    for (const auto& [account, map] : chest->items()) read.chest_sessions = read.chest_sessions || !map.empty();
  // The data folder as resolved now is the one the exchange and a discard work in.
  auto data = raw::raw_data_dir(raw_context(call));
  if (!data) return make_error(raw::both_roots_failure(read.chest_sessions, data.error()));
  auto uuid = raw::stage_raw_session_maps(folder_context(*data), *sessions, chest);
  if (!uuid) return make_error(raw::both_roots_failure(read.chest_sessions, uuid.error()));
  read.uuid = *uuid;
  read.data_dir = *data;
  std::lock_guard lock((*state)->mutex);
  (*state)->reads[*uuid] = std::move(read);
  return OrderedJson(*uuid);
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

// The exchange under the restore's journal, for the document's save with
// the mark {key: {member: token}} in `store` to decide. A read that failed
// to stage, or holds an invalid id, is refused with its own text and its
// staged trees go.
CommandResult restore_full_backup_raw_sessions(host::Invocation& call) {
  auto thorax = call.arg<bool>("withThorax");
  if (!thorax) return make_error(thorax.error());
  auto store = call.arg<std::string>("store");
  if (!store) return make_error(store.error());
  auto key = call.arg<std::string>("key");
  if (!key) return make_error(key.error());
  auto member = call.arg<std::string>("member");
  if (!member) return make_error(member.error());
  if (!raw::is_plain_file_name(*store)) return make_error(host::argument_error(call.command(), "store", "应为数据文件夹中的文件名"));
  auto pending = take_read(call);
  if (!pending) return make_error(pending.error());
  const raw::BackupRead& read = *pending;
  // The data folder the read staged under.
  raw::RawContext ctx = folder_context(read.data_dir);
  // A chest map without a session: the restore of the chest root is only an
  // emptying, and its texts are the head's.
  const bool two_device = *thorax && read.chest_sessions;
  Result<void> done = raw::restore_refusal(read, *thorax);
  if (done) done = raw::begin_document_restore(ctx, read.uuid, *thorax, raw::RestoreDocument{*store, *key, *member}, two_device);
  if (!done) {
    raw::discard_staged_raw_sessions(ctx, read);
    return make_error(done.error());
  }
  // A head-only restore leaves the chest root as it is: its staged tree goes
  // (the uuid stays held for the journal).
  if (!*thorax) {
    const std::string tree = raw::staged_root_dir(read.data_dir, "thorax-raw", read.uuid);
    if (ctx.fs.exists(tree)) (void)ctx.fs.remove_all(tree);
  }
  return OrderedJson(nullptr);
}

namespace {

const char* outcome_text(raw::RestoreOutcome outcome) {
  switch (outcome) {
    case raw::RestoreOutcome::forward:
      return "forward";
    case raw::RestoreOutcome::back:
      return "back";
    case raw::RestoreOutcome::none:
      return "none";
    case raw::RestoreOutcome::forward_pending:
      return "forward-pending";
    case raw::RestoreOutcome::back_pending:
      return "back-pending";
    case raw::RestoreOutcome::unsettled:
      break;
  }
  return "unsettled";
}

}  // namespace

CommandResult settle_full_backup_restore(host::Invocation& call) {
  auto token = call.arg<std::string>("token");
  if (!token) return make_error(token.error());
  const raw::RestoreOutcome outcome = raw::settle_document_restore(raw_context(call), *token);
  // The page's save of the restore is over: from now on the raw commands
  // settle the journal too (and refuse a save that a rollback would take).
  raw::release_restore_dirs(*token);
  return OrderedJson(outcome_text(outcome));
}

// A page starts: what an earlier page left under way is abandoned, and every
// journal is settled (none can be under way without a page).
CommandResult settle_backup_restores(host::Invocation& call) {
  auto state = call.state<BackupState>();
  if (!state) return make_error(state.error());
  abandon_pending(**state, raw_context(call));
  OrderedJson out = OrderedJson::object();
  for (const auto& [uuid, outcome] : raw::settle_document_restores(raw_context(call))) out[uuid] = outcome_text(outcome);
  return out;
}

CommandResult discard_full_backup(host::Invocation& call) {
  auto read = take_read(call);
  if (!read) return make_error(read.error());
  raw::discard_staged_raw_sessions(raw_context(call), *read);
  return OrderedJson(nullptr);
}

}  // namespace velmora::app
