// The raw-session commands: arguments from the call, bodies in raw/.
// Reads answer the files' own text, checked and never rebuilt.
#include "app/Commands.h"
#include "app/RawContext.h"
#include "common/OsError.h"
#include "raw/RawPaths.h"
#include "raw/RawSessions.h"

#include "common/JsonText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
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

// The page's document store file, and where its records stand in it:
// {"primary": {"zuzuSessions": [{"id": ...}, ...]}}.
constexpr const char* kDocumentStore = "velmora-data.json";
// The journal of changes the page keeps beside it (one JSON object a line,
// plugin:journal), and where a line names a session it adds:
// {"change": {"zuzuSessions": {"put": [{"id": ...}, ...]}}}.
constexpr const char* kDocumentJournal = "velmora-journal.jsonl";

// Where a record stands in a text: each level's container and the key it
// stands under in its parent ("[]" in a list, "" at the top).
struct Level {
  bool array;
  std::string_view key;
};
const std::vector<Level> kStoreRecord = {{false, ""}, {false, "primary"}, {true, "zuzuSessions"}, {false, "[]"}};
const std::vector<Level> kJournalRecord = {
    {false, ""}, {false, "change"}, {false, "zuzuSessions"}, {true, "put"}, {false, "[]"}};

// Whether some record at `where` in a text has the id `session`, read as a
// stream (the text is never held as a tree).
class RecordFinder final : public nlohmann::json_sax<Json> {
 public:
  RecordFinder(const std::string& session, const std::vector<Level>& where) : session_(session), where_(where) {}
  bool found = false;
  bool failed = false;
  bool object_at_top = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool string(string_t& value) override {
    if (key_ == "id" && value == session_ && in_record()) found = true;
    return true;
  }
  bool start_object(std::size_t) override { return enter(false); }
  bool start_array(std::size_t) override { return enter(true); }
  bool end_object() override { return leave(); }
  bool end_array() override { return leave(); }
  bool key(string_t& name) override {
    key_ = name;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    failed = true;
    return false;
  }

 private:
  struct Frame {
    bool array;
    std::string key;  // what it stands under in its parent ("[]" in a list)
  };
  bool enter(bool array) {
    if (frames_.empty() && !array) object_at_top = true;
    std::string under = frames_.empty() ? "" : frames_.back().array ? "[]" : key_;
    frames_.push_back(Frame{array, std::move(under)});
    return true;
  }
  bool leave() {
    if (!frames_.empty()) frames_.pop_back();
    return true;
  }
  // A member of a record object.
  bool in_record() const {
    if (frames_.size() != where_.size()) return false;
    for (std::size_t i = 0; i < frames_.size(); ++i)
      if (frames_[i].array != where_[i].array || (i != 0 && frames_[i].key != where_[i].key)) return false;
    return true;
  }
  const std::string& session_;
  const std::vector<Level>& where_;
  std::vector<Frame> frames_;
  std::string key_;
};

// Whether the store file names the session (nothing when the file is
// missing); an error when the file cannot be read or parsed, as then no one
// can tell.
Result<bool> store_names_session(const std::string& data, const std::string& session) {
  const std::string path = data + "/" + kDocumentStore;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return make_error(os_error_text(errno), error_kind::unreadable);
  }
  if (!S_ISREG(st.st_mode)) return make_error("不是普通文件", error_kind::unreadable);
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error(os_error_text(errno), error_kind::unreadable);
  RecordFinder finder(session, kStoreRecord);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(in, &finder, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (in.bad()) return make_error(os_error_text(EIO), error_kind::unreadable);
  if (!parsed || finder.failed) return make_error("数据文件已损坏，无法解析", error_kind::unreadable);
  return finder.found;
}

// Whether a line of the journal names the session: whatever the line's
// generation (one the page has folded into the document names it there
// too, or no longer does), so a line that adds it keeps its files. Nothing
// when the journal is missing; an error when it cannot be read or a line
// other than a torn last one (an append cut short, no "\n" after it) is
// not a JSON object, as then no one can tell. Read as a stream, a line at a
// time.
Result<bool> journal_names_session(const std::string& data, const std::string& session) {
  const std::string path = data + "/" + kDocumentJournal;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    if (err == ENOENT && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return false;
    return make_error(os_error_text(err), error_kind::unreadable);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return make_error(os_error_text(errno), error_kind::unreadable);
  if (!S_ISREG(st.st_mode)) return make_error("日志文件不是普通文件", error_kind::unreadable);
  // Each whole line as the journal reads it: an object under the same
  // nesting limit (it stands two levels down in the journal's answer).
  std::size_t number = 0;
  bool found = false;
  auto line_names = [&](std::string_view line) -> Result<void> {
    ++number;
    RecordFinder finder(session, kJournalRecord);
    bool parsed = false;
    if (!json_text_problem(line, kJsonMaxDepth, 2)) {
      try {
        parsed = Json::sax_parse(line, &finder);
      } catch (const std::exception&) {
        parsed = false;
      }
    }
    if (!parsed || finder.failed || !finder.object_at_top)
      return make_error("日志文件第 " + std::to_string(number) + " 行已损坏，无法解析", error_kind::unreadable);
    found = found || finder.found;
    return {};
  };
  std::string line;
  std::vector<char> buf(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(os_error_text(errno), error_kind::unreadable);
    if (n == 0) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    for (std::size_t end; (end = chunk.find('\n')) != std::string_view::npos; chunk.remove_prefix(end + 1)) {
      line.append(chunk.substr(0, end));
      if (auto checked = line_names(line); !checked) return checked.failure();
      line.clear();
    }
    line.append(chunk);
  }
  return found;  // what is left in `line` is a torn append: no record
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
// (no saved document and no stage names it any longer). A session whose
// record the store file holds, or a line of the journal beside it adds,
// keeps its files (refused), as does any session while either file cannot
// be read. Answers how many files were
// removed.
CommandResult discard_raw_session(host::Invocation& call) {
  auto account = call.arg<std::string>("accountId");
  if (!account) return make_error(account.error());
  auto session = call.arg<std::string>("sessionId");
  if (!session) return make_error(session.error());
  const raw::RawContext ctx = context_of(call);
  auto data = raw::raw_data_dir(ctx);
  if (!data) return make_error(data.error());
  auto named = store_names_session(*data, *session);
  if (!named) return make_error("训练原始数据未删除：无法确认数据文件是否记录了该训练（" + named.error() + "）", named.error_kind());
  if (*named) return make_error("训练原始数据未删除：数据文件中仍有该训练的记录");
  auto journaled = journal_names_session(*data, *session);
  if (!journaled)
    return make_error("训练原始数据未删除：无法确认数据日志是否记录了该训练（" + journaled.error() + "）",
                      journaled.error_kind());
  if (*journaled) return make_error("训练原始数据未删除：数据日志中仍有该训练的记录");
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
