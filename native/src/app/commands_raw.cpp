// The raw-session commands: arguments from the call, bodies in raw/.
// Reads answer the files' own text, checked and never rebuilt.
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

TextResult read(host::Invocation& call, RawDevice device) {
  auto account = call.arg<std::string>("accountId");
  if (!account) return make_error(account.error());
  auto session = call.arg<std::string>("sessionId");
  if (!session) return make_error(session.error());
  return raw::read_raw_session_text(context_of(call), device, *account, *session);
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
TextResult read_zuzu_raw_session(host::Invocation& call) { return read(call, RawDevice::zuzu); }
CommandResult save_thorax_raw_session(host::Invocation& call) { return save(call, RawDevice::thorax); }
TextResult read_thorax_raw_session(host::Invocation& call) { return read(call, RawDevice::thorax); }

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

TextResult read_zuzu_raw_sessions(host::Invocation& call) {
  auto accounts = call.arg<std::vector<std::string>>("accountIds");
  if (!accounts) return make_error(accounts.error());
  // Where the previous piece's answer said to go on.
  auto pair = call.optional_arg<std::vector<std::string>>("after");
  if (!pair) return make_error(pair.error());
  std::optional<raw::RawSessionKey> after;
  if (*pair) {
    if ((*pair)->size() != 2)
      return make_error(host::argument_error(call.command(), "after", "应为 [账户, 会话] 形式的数组"));
    after = raw::RawSessionKey{(**pair)[0], (**pair)[1]};
  }
  return raw::read_raw_sessions_piece(context_of(call), *accounts, after);
}

}  // namespace velmora::app
