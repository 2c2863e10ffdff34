// The raw-session commands: arguments from the call, bodies in raw/.
#include "app/Commands.h"
#include "app/RawContext.h"
#include "raw/RawSessions.h"

#include <optional>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

using raw::RawDevice;

raw::RawContext context_of(const host::Invocation& call) { return raw_context(call); }

// A JSON argument looked up in place (session maps are large; no copy).
Result<const Json*> json_arg(const host::Invocation& call, std::string_view key) {
  const auto& args = call.args();
  auto it = args.find(key);
  if (it == args.end()) return make_error(host::argument_error(call.command(), key, "缺少该参数"));
  return &*it;
}

// {account: {session: any}}; anything else is the host's argument error.
Result<const Json*> session_map_arg(const host::Invocation& call, std::string_view key) {
  auto value = json_arg(call, key);
  if (!value) return value;
  if (!raw::is_raw_session_map(**value))
    return make_error(host::argument_error(call.command(), key, "应为 {账户: {会话: 数据}} 形式的对象"));
  return value;
}

// A long recording read by the host's quick reader is written without ever
// becoming a JSON tree: the samples' text is re-encoded exactly as the tree
// would have been. Anything the quick path cannot answer exactly as the
// general path (a missing or mistyped argument) goes the general way, with
// its own errors.
std::optional<CommandResult> quick_save(const host::Invocation& call, RawDevice device) {
  const quickjson::QuickObject* quick = call.quick_args();
  if (!quick) return std::nullopt;
  auto account = quick->string_member("accountId");
  auto session = quick->string_member("sessionId");
  if (!account || !session || !quick->is_array_member("samples")) return std::nullopt;
  // The samples' text, made by the quick reader when it read the call, is
  // written piece by piece. Should it have none, the save goes the general
  // way, which writes the whole file again.
  bool unencoded = false;
  auto ref = raw::save_streamed_raw_session(
      context_of(call), device, *account, *session, [&](const raw::PieceWriter& write) -> Result<void> {
        Result<void> wrote;
        const bool done = quick->dump_array_member("samples", [&](std::string_view piece) {
          wrote = write(piece);
          return static_cast<bool>(wrote);
        });
        if (!wrote) return wrote;
        if (!done) {
          unencoded = true;
          return make_error("unencoded");
        }
        return {};
      });
  if (unencoded) return std::nullopt;
  if (!ref) return CommandResult(make_error(ref.error()));
  return CommandResult(OrderedJson(std::move(*ref)));
}

CommandResult save(host::Invocation& call, RawDevice device) {
  if (auto done = quick_save(call, device)) return std::move(*done);
  auto account = call.arg<std::string>("accountId");
  if (!account) return make_error(account.error());
  auto session = call.arg<std::string>("sessionId");
  if (!session) return make_error(session.error());
  auto samples = json_arg(call, "samples");
  if (!samples) return make_error(samples.error());
  auto ref = raw::save_raw_session(context_of(call), device, *account, *session, **samples);
  if (!ref) return make_error(ref.error());
  return OrderedJson(std::move(*ref));
}

CommandResult read(host::Invocation& call, RawDevice device) {
  auto account = call.arg<std::string>("accountId");
  if (!account) return make_error(account.error());
  auto session = call.arg<std::string>("sessionId");
  if (!session) return make_error(session.error());
  auto value = raw::read_raw_session<OrderedJson>(context_of(call), device, *account, *session);
  if (!value) return make_error(value.error());
  return std::move(*value);
}

}  // namespace

raw::RawContext raw_context(const host::Invocation& call) { return raw_context(call.app()); }

raw::RawContext raw_context(const host::AppHandle& app) {
  return raw::RawContext{raw::posix_file_system(), [app]() -> Result<std::string> {
                           auto dir = app.data_dir();
                           if (!dir) return make_error(dir.error());
                           return dir->string();
                         }};
}

CommandResult save_zuzu_raw_session(host::Invocation& call) { return save(call, RawDevice::zuzu); }
CommandResult read_zuzu_raw_session(host::Invocation& call) { return read(call, RawDevice::zuzu); }
CommandResult save_thorax_raw_session(host::Invocation& call) { return save(call, RawDevice::thorax); }
CommandResult read_thorax_raw_session(host::Invocation& call) { return read(call, RawDevice::thorax); }

// The raw files of one session, of both devices: the page removes those of a
// session whose save was cut short between its raw files and its record
// (no saved document and no stage names it any longer). Answers how many
// files were removed.
CommandResult discard_raw_session(host::Invocation& call) {
  auto account = call.arg<std::string>("accountId");
  if (!account) return make_error(account.error());
  auto session = call.arg<std::string>("sessionId");
  if (!session) return make_error(session.error());
  const raw::RawContext ctx = context_of(call);
  raw::recover_raw_dirs(ctx);
  int removed = 0;
  for (RawDevice device : {RawDevice::zuzu, RawDevice::thorax}) {
    auto root = raw::raw_root_dir(ctx, device);
    if (!root) return make_error(root.error());
    auto path = raw::raw_session_path(*root, *account, *session, device);
    if (!path) return make_error(path.error());
    if (!ctx.fs.exists(*path)) continue;
    if (auto gone = ctx.fs.remove_file(*path); !gone) return make_error(gone.error());
    if (auto synced = ctx.fs.sync_dir(*root + "/" + *account); !synced) return make_error(synced.error());
    ++removed;
  }
  return OrderedJson(removed);
}

CommandResult read_zuzu_raw_sessions(host::Invocation& call) {
  auto accounts = call.arg<std::vector<std::string>>("accountIds");
  if (!accounts) return make_error(accounts.error());
  auto map = raw::read_raw_sessions<OrderedJson>(context_of(call), *accounts);
  if (!map) return make_error(map.error());
  return std::move(*map);
}

CommandResult restore_zuzu_raw_sessions(host::Invocation& call) {
  auto sessions = session_map_arg(call, "sessions");
  if (!sessions) return make_error(sessions.error());
  if (auto r = raw::restore_raw_sessions(context_of(call), **sessions); !r) return make_error(r.error());
  return OrderedJson(nullptr);
}

CommandResult restore_zuzu_training_raw_sessions(host::Invocation& call) {
  auto sessions = session_map_arg(call, "sessions");
  if (!sessions) return make_error(sessions.error());
  auto thorax = session_map_arg(call, "thoraxSessions");
  if (!thorax) return make_error(thorax.error());
  if (auto r = raw::restore_training_raw_sessions(context_of(call), **sessions, **thorax); !r)
    return make_error(r.error());
  return OrderedJson(nullptr);
}

}  // namespace velmora::app
