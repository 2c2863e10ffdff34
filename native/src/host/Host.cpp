/*
 * Connects the page to the program: inbound calls are checked against the access list and routed
 * to components or the program's handler, and their answers, events and channel messages go back
 * out through one queue. Builder gathers the parts and its run builds the shared Core, which
 * AppHandle, Invocation and Channel all work on. Outbound messages from any thread pass through
 * Core::push and are delivered by Core::drain, one at a time and in queue order. The backend
 * pointer is set only while run is active; work handed over outside that time is mostly dropped.
 * Each mutex guards one part of Core, and components are called without one held, because they may
 * call back in.
 */
#include "host/Core.h"
#include "common/JsonText.h"
#include "common/OsError.h"

#include <cxxabi.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace velmora::host {
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Access list

bool glob_match(std::string_view pattern, std::string_view text) {
  // Backtracks to the latest '*' only: `star` is its place in the pattern, `mark` the text
  // position where its run currently ends. With "a*b" on "axbb" the run first ends at 1, fails on
  // 'x', is stretched to 2, matches one 'b' with text left over, and is stretched to 3, where the
  // last 'b' completes the match.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // Mismatch after a star: let the star swallow one more character and retry the rest of the
      // pattern from there.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, so whatever is left of the pattern may only be stars: "main*" matches
  // "main", "main?" does not.
  return p == pattern.size();
}

// Refuses unless something grants: a denial beats a grant for the same key, an unknown command is
// refused, and a grant with no window patterns matches no window.
bool AccessList::allows(std::string_view command, std::string_view window_label, Origin origin) const {
  if (denied_.find(command) != denied_.end()) return false;
  auto it = entries_.find(command);
  if (it == entries_.end()) return false;
  const Grant& grant = it->second;
  if (grant.local_only && origin != Origin::Local) return false;
  for (const auto& pattern : grant.windows)
    if (glob_match(pattern, window_label)) return true;
  return false;
}

std::string acl_refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view what) {
  return "命令 " + std::string(command) + " 的参数 " + std::string(key) + " 无效：" + std::string(what);
}

// The name comes from the page: only a bounded prefix of it is quoted back.
std::string command_not_found(std::string_view command) { return "未找到命令 " + quote_text(command); }

// ---------------------------------------------------------------------------
// Core

std::shared_ptr<Component> Core::find_component(std::string_view name) {
  // The lock covers only the search; the returned shared pointer keeps the component alive while
  // the caller uses it without the lock.
  std::lock_guard lock(components_mutex);
  for (auto& c : components)
    if (c->name() == name) return c;
  return nullptr;
}

// Drops `fn` when no backend is set. The mutex is held during the backend's post, so `fn` must run
// later from the main loop: the closures posted by exit and restart lock the same mutex again and
// would deadlock if run inside the call.
void Core::post(std::function<void()> fn) {
  std::lock_guard lock(backend_mutex);
  if (backend) backend->post(std::move(fn));
}

void Core::push(Outbound message) {
  bool on_main = std::this_thread::get_id() == main_thread;
  {
    std::lock_guard lock(queue_mutex);
    queue.push_back(std::move(message));
    // On the main thread the queue is delivered at once (unless it is being
    // delivered already); other threads hand the delivery to the main loop.
    if (on_main && !draining) {
      // fall through to drain below
    } else {
      // On the main thread this point is reached only while a drain is running, and its loop will
      // pick up the new message. On another thread a drain already posted will take it, so one
      // posting serves a whole burst of messages.
      if (drain_posted || on_main) return;
      drain_posted = true;
    }
  }
  if (on_main) {
    drain();
    return;
  }
  // The posted closure owns the core, so it stays alive until the main loop gets to the drain.
  // This requires that Core is held by a shared pointer.
  auto self = shared_from_this();
  std::lock_guard lock(backend_mutex);
  if (backend) {
    backend->post([self] { self->drain(); });
  } else {
    // No drain will ever come, so the waiting messages are discarded and the flag is reset; left
    // set, it would make later pushes rely on a drain that was never posted. This is where both
    // mutexes are held together, backend first; drain takes them one after the other, so the order
    // cannot clash.
    std::lock_guard qlock(queue_mutex);
    queue.clear();
    drain_posted = false;
  }
}

void Core::drain() {
  {
    std::lock_guard lock(queue_mutex);
    // A delivery can push again or call drain itself; the inner call leaves at once and the outer
    // loop goes on, which keeps the messages in order and the stack flat.
    if (draining) return;
    draining = true;
    // From here on another thread's push posts a new drain. At worst that one finds the queue
    // empty.
    drain_posted = false;
  }
  for (;;) {
    Outbound next;
    {
      std::lock_guard lock(queue_mutex);
      if (queue.empty()) {
        draining = false;
        return;
      }
      next = std::move(queue.front());
      queue.pop_front();
    }
    // The pointer is copied out so that deliver runs without the mutex and may itself use calls
    // that lock it. Without a backend the message is taken off the queue and dropped.
    Backend* b;
    {
      std::lock_guard lock(backend_mutex);
      b = backend;
    }
    if (b) b->deliver(std::move(next));
  }
}

std::uint64_t Core::add_listener(std::string event, std::uint64_t callback_id) {
  std::lock_guard lock(listeners_mutex);
  // Ids come from one counter for all events, starting at 1, and are not reused after removal.
  auto id = next_event_id++;
  listeners.push_back({std::move(event), {id, callback_id}});
  return id;
}

void Core::remove_listener(std::string_view event, std::uint64_t event_id) {
  std::lock_guard lock(listeners_mutex);
  // Both the event name and the id must match; an id given with another event's name removes
  // nothing.
  std::erase_if(listeners, [&](const EventListener& l) { return l.event == event && l.listener.event_id == event_id; });
}

std::vector<Listener> Core::listeners_of(std::string_view event) {
  std::lock_guard lock(listeners_mutex);
  // A copy in the order of registration, so that the result can travel with a message after the
  // lock is gone.
  std::vector<Listener> out;
  for (const auto& l : listeners)
    if (l.event == event) out.push_back(l.listener);
  return out;
}

// Works on the text of the path, so the file need not exist yet: "/a/b/../c" becomes "/a/c". A
// relative path is taken from the current directory; if that cannot be determined the result is
// empty, which is_path_allowed never matches, since it accepts only absolute paths.
fs::path scope_path(const fs::path& path) {
  std::error_code ec;
  fs::path abs = path.is_absolute() ? path : fs::absolute(path, ec);
  return abs.lexically_normal();
}

// ---------------------------------------------------------------------------
// Folders

namespace {

std::string readable_type_name(const std::type_info& type) {
  int status = 0;
  // The demangler allocates its result with malloc, hence the free below, which also accepts null.
  // On failure the raw type name serves instead.
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : type.name();
  std::free(name);
  return out;
}

}  // namespace

// Only works out the path and creates nothing. An absolute XDG_DATA_HOME wins, a relative one is
// ignored; then comes HOME, then the home directory of the user's passwd entry. With HOME=/home/u
// and identifier "app" the result is /home/u/.local/share/app.
Result<fs::path> data_dir_for(std::string_view identifier) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / identifier;
  const char* home = std::getenv("HOME");
  std::string h = home && *home ? home : "";
  if (h.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) h = pw->pw_dir;
  }
  if (h.empty()) return make_error("无法确定用户的主目录");
  return fs::path(h) / ".local" / "share" / identifier;
}

// Tries mkdir on each prefix in turn: for "/a/b" these are "/", "/a" and "/a/b". What already
// stands is left as it is, its mode included; 0700 applies only to folders made here.
Result<void> make_private_dirs(const fs::path& dir) {
  fs::path current;
  for (const auto& part : dir) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
      // Saved at once, because building the message may change errno.
      int err = errno;
      return make_error("无法创建文件夹 " + current.string() + "：" + os_error_text(err));
    }
  }
  // EEXIST is also reported for a plain file at that name, so the last part must be checked to be
  // a folder. stat follows links, so a link to a folder passes.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return make_error("无法创建文件夹 " + dir.string() + "：不是文件夹");
  return {};
}

std::string state_argument_error(std::string_view command, const std::type_info& type) {
  return argument_error(command, readable_type_name(type), "状态未注册");
}

// ---------------------------------------------------------------------------
// AppHandle

const Context& AppHandle::context() const { return core_->context; }

// States are stored without their type, under the type's index; the caller must convert the
// pointer back to exactly the type it asked for.
std::shared_ptr<void> AppHandle::find_state(const std::type_info& type) const {
  if (!core_) return nullptr;
  std::lock_guard lock(core_->states_mutex);
  auto it = core_->states.find(std::type_index(type));
  return it == core_->states.end() ? nullptr : it->second;
}

bool AppHandle::add_state(const std::type_info& type, std::shared_ptr<void> state) {
  std::lock_guard lock(core_->states_mutex);
  // The first state of a type stays: emplace changes nothing for a second one and the result is
  // false.
  return core_->states.emplace(std::type_index(type), std::move(state)).second;
}

Result<void> AppHandle::add_component(std::shared_ptr<Component> component) {
  if (!component) return make_error("组件为空");
  if (core_->find_component(component->name()))
    return make_error("组件 " + component->name() + " 已经添加");
  AppHandle self = *this;
  // Attached before it is listed, so a component whose attach fails is never found by a call nor
  // told of the exit. The components lock is free meanwhile, so attach may look up other
  // components.
  auto attached = component->attach(self);
  if (!attached) return attached;
  std::lock_guard lock(core_->components_mutex);
  core_->components.push_back(std::move(component));
  return {};
}

Result<void> AppHandle::emit(std::string_view name, std::string payload_json) const {
  if (!core_) return make_error("应用已经结束");
  // The listeners are fixed now, not at delivery: one added while the event waits in the queue
  // does not receive it.
  out::Event event{std::string(name), std::move(payload_json), core_->listeners_of(name)};
  core_->push(std::move(event));
  return {};
}

std::shared_ptr<Window> AppHandle::window(std::string_view label) const {
  std::lock_guard lock(core_->backend_mutex);
  return core_->backend ? core_->backend->window(label) : nullptr;
}

DialogProvider& AppHandle::dialogs() const {
  std::lock_guard lock(core_->backend_mutex);
  return core_->backend->dialogs();
}

void AppHandle::run_on_main(std::function<void()> fn) const { core_->post(std::move(fn)); }

Result<fs::path> AppHandle::data_dir_path() const { return data_dir_for(config().identifier); }

Result<fs::path> AppHandle::data_dir() const {
  auto path = data_dir_path();
  if (!path) return path;
  fs::path dir = *path;
  std::lock_guard lock(core_->dirs_mutex);
  auto made = make_private_dirs(dir);
  if (!made) return make_error(made.error());
  return dir;
}

Result<fs::path> AppHandle::log_dir() const {
  // Must come before the lock below: data_dir takes the same non-recursive mutex.
  auto data = data_dir();
  if (!data) return data;
  fs::path dir = *data / "logs";
  std::lock_guard lock(core_->dirs_mutex);
  auto made = make_private_dirs(dir);
  if (!made) return make_error(made.error());
  return dir;
}

void AppHandle::allow_path(const fs::path& path, PathUse use) const {
  std::lock_guard lock(core_->scope_mutex);
  // Picked once to save and once to open, a file stays writable.
  auto [it, added] = core_->allowed_paths.try_emplace(scope_path(path), use);
  if (!added && use == PathUse::write) it->second = PathUse::write;
}

// Looks for exactly this path: a grant for a folder says nothing about the files in it. A write
// grant also covers reading, but a read grant does not cover writing.
bool AppHandle::is_path_allowed(const fs::path& path, PathUse use) const {
  if (!path.is_absolute()) return false;
  std::lock_guard lock(core_->scope_mutex);
  auto it = core_->allowed_paths.find(path.lexically_normal());
  return it != core_->allowed_paths.end() && (use == PathUse::read || it->second == PathUse::write);
}

void AppHandle::exit(int code) const {
  auto core = core_;
  core->post([core, code] {
    // Runs before the mutex is taken, since a component's on_exit may use the handle for calls
    // that lock it.
    run_exit_handlers(AppHandle(core));
    std::lock_guard lock(core->backend_mutex);
    if (core->backend) core->backend->request_exit(code);
  });
}

void AppHandle::restart() const {
  auto core = core_;
  core->post([core] {
    run_exit_handlers(AppHandle(core));
    Backend* b;
    {
      std::lock_guard lock(core->backend_mutex);
      b = core->backend;
    }
    if (b) {
      // Delivers what is still queued, such as messages sent during the exit handlers, before the
      // backend restarts. drain locks the backend mutex, which is why the pointer was copied out
      // above instead of being used under the lock.
      core->drain();
      b->restart();
    }
  });
}

std::size_t AppHandle::pending_calls() const { return core_ ? core_->pending_calls.load() : 0; }

void AppHandle::send(Outbound message) const {
  if (core_) core_->push(std::move(message));
}

void run_exit_handlers(const AppHandle& app) {
  auto& core = app.core();
  // exit, restart and the end of Builder::run all come here; the exchange lets only the first of
  // them run the handlers.
  if (!core || core->exit_handled.exchange(true)) return;
  std::vector<std::shared_ptr<Component>> components;
  {
    std::lock_guard lock(core->components_mutex);
    components = core->components;
  }
  AppHandle handle = app;
  for (auto& c : components) c->on_exit(handle);
}

// Has no once-only flag, unlike run_exit_handlers: every call reaches every component again, so
// on_closing must bear being repeated.
void notify_closing(const AppHandle& app) {
  auto& core = app.core();
  if (!core) return;
  std::vector<std::shared_ptr<Component>> components;
  {
    std::lock_guard lock(core->components_mutex);
    components = core->components;
  }
  AppHandle handle = app;
  for (auto& c : components) c->on_closing(handle);
}

// ---------------------------------------------------------------------------
// Channels

Result<void> Channel::send(std::string json_text) const {
  // A channel does not keep the core alive; once the core is gone, sending is an error.
  auto core = core_.lock();
  if (!core) return make_error("页面已经不在");
  // Numbers start at 0. The atomic step gives concurrent senders different numbers, but they may
  // still enter the queue in another order, so the index, not the arrival, tells the sequence.
  auto index = next_ ? next_->fetch_add(1) : 0;
  core->push(out::ChannelMessage{id_, index, std::move(json_text)});
  return {};
}

// ---------------------------------------------------------------------------
// Invocation

struct Invocation::Shared {
  AppHandle app;
  Request request;
  std::once_flag args_decoded;
  // Members of a long argument text read on their own (find_arg).
  std::mutex members_mutex;
  // A discarded value here records that the member is missing or could not be parsed, so it is not
  // read again.
  std::map<std::string, Json, std::less<>> members;
  std::atomic<bool> answered{false};
  // Lives with the invocation, so asking twice for a channel continues the numbering instead of
  // starting again at 0.
  std::shared_ptr<std::atomic<std::uint64_t>> channel_index = std::make_shared<std::atomic<std::uint64_t>>(0);

  // True for the first answer only.
  bool take_answer() {
    // The exchange decides between threads answering at the same time: one gets true and may send,
    // the rest get false. The count taken in Invocation's constructor is given back here, once per
    // call.
    if (answered.exchange(true)) return false;
    if (app.valid()) app.core()->pending_calls.fetch_sub(1);
    return true;
  }

  ~Shared() {
    // A call must be answered exactly once; one that every holder dropped
    // gets an error instead of leaving the page waiting for ever.
    if (take_answer() && app.valid())
      app.send(out::Answer{request.call_id, false, {}, Json("命令 " + request.command + " 没有应答"), {}});
  }
};

Invocation::Invocation(AppHandle app, Request request) : shared_(std::make_shared<Shared>()) {
  shared_->app = std::move(app);
  if (shared_->app.valid()) shared_->app.core()->pending_calls.fetch_add(1);
  // Everything that looks up arguments relies on an object, so a list, a null or a plain value
  // becomes an empty one.
  if (!request.args.is_object()) request.args = Json::object();
  shared_->request = std::move(request);
}

const std::string& Invocation::command() const { return shared_->request.command; }
const Json& Invocation::args() const {
  auto& request = shared_->request;
  if (request.args_text) {
    // Copies of the invocation may ask from several threads; the text is parsed once, on first
    // use. Text that does not hold an object leaves the arguments as they were, and complete_args
    // sees the decoded tree before anyone else does.
    std::call_once(shared_->args_decoded, [&request] {
      Json decoded = parse_json_text<Json>(*request.args_text);
      if (decoded.is_object() && request.complete_args) request.complete_args(decoded);
      if (decoded.is_object()) request.args = std::move(decoded);
    });
  }
  return request.args;
}

const quickjson::QuickObject* Invocation::quick_args() const { return shared_->request.quick_args.get(); }
const std::string& Invocation::window_label() const { return shared_->request.window; }
Origin Invocation::origin() const { return shared_->request.origin; }
const AppHandle& Invocation::app() const { return shared_->app; }

const Json* Invocation::find_arg(std::string_view key) const {
  // Of a long argument text, each member but a list handed over as rows is
  // read on its own, so that a command refused for a small argument (a save
  // without its account) never builds the tree of its long list.
  auto& shared = *shared_;
  const quickjson::QuickObject* quick = shared.request.quick_args.get();
  // The member handed over as rows takes the route through args() below, which decodes the whole
  // text.
  if (quick && quick->rows_member() != key) {
    std::lock_guard lock(shared.members_mutex);
    auto found = shared.members.find(key);
    if (found == shared.members.end()) {
      auto text = quick->dump_member(key);
      found = shared.members.emplace(std::string(key), text ? parse_json_text<Json>(*text) : Json(Json::value_t::discarded)).first;
    }
    // The pointer stays valid after the lock is released: map nodes do not move when others are
    // added, and nothing is erased while the invocation lives.
    return found->second.is_discarded() ? nullptr : &found->second;
  }
  const auto& args = this->args();
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}

Json Invocation::take_arg(std::string_view key) {
  // What find_arg answers lies in this invocation's own arguments.
  auto* raw = const_cast<Json*>(find_arg(key));
  // A missing argument and one that is null both give a JSON null; find_arg tells them apart.
  if (!raw) return nullptr;
  // Moves the value out to spare copying a long list. The key stays with a null in its place, so a
  // later read finds null, not the old value.
  Json value = std::move(*raw);
  *raw = nullptr;
  return value;
}

Result<Channel> Invocation::channel(std::string_view key) const {
  const Json* raw = find_arg(key);
  if (!raw) return make_error(argument_error(command(), key, "缺少该参数"));
  // Expects an object such as {"__channel": 7}, which gives a channel with id 7. Negative numbers
  // are refused here because the id is read as unsigned below, where -1 would turn into a huge id.
  if (!raw->is_object() || !raw->contains("__channel") || !(*raw)["__channel"].is_number_integer() ||
      (*raw)["__channel"].get<std::int64_t>() < 0)
    return make_error(argument_error(command(), key, "不是通道"));
  return Channel(app().core(), (*raw)["__channel"].get<std::uint64_t>(), shared_->channel_index);
}

void Invocation::resolve(std::string json_text) const {
  // Claims the answer before sending; a second resolve or reject is silently ignored.
  if (!shared_->take_answer()) return;
  shared_->app.send(out::Answer{shared_->request.call_id, true, std::move(json_text), {}, {}});
}

void Invocation::resolve_json(const Json& value) const {
  std::string text;
  try {
    // dump throws on text that is not valid UTF-8. It runs before the answer is claimed, so the
    // failure can still be sent as a rejection.
    text = value.dump();
  } catch (const std::exception& e) {
    reject(Json(std::string(e.what())));
    return;
  }
  resolve(std::move(text));
}

void Invocation::reject(Json error, std::string kind) const {
  if (!shared_->take_answer()) return;
  shared_->app.send(out::Answer{shared_->request.call_id, false, {}, std::move(error), std::move(kind)});
}

bool Invocation::answered() const { return shared_->answered.load(); }

// ---------------------------------------------------------------------------
// Inbound calls

namespace {
bool is_app_window(const Config& config, std::string_view label) {
  for (const auto& w : config.windows)
    if (w.label == label) return true;
  return false;
}
}  // namespace

void invoke(const AppHandle& app, Invocation::Request request) {
  // From here the call is sure to be answered: if a handler accepts it and then drops every copy,
  // the shared state's destructor sends an error.
  Invocation call(app, std::move(request));
  const std::string& name = call.command();
  constexpr std::string_view kPrefix = "plugin:";
  if (name.starts_with(kPrefix)) {
    // Checked with the whole name and before any lookup, so a refused call reads the same whether
    // or not the component exists.
    if (!app.context().acl.allows(name, call.window_label(), call.origin())) {
      call.reject_text(acl_refusal(name));
      return;
    }
    // "plugin:event|listen" leaves "event|listen", which splits into component "event" and command
    // "listen". A name without a bar, an unknown component and a command the component declines
    // all end in the same "not found" answer.
    std::string_view rest = std::string_view(name).substr(kPrefix.size());
    auto bar = rest.find('|');
    if (bar != std::string_view::npos) {
      if (auto component = app.core()->find_component(rest.substr(0, bar))) {
        if (component->handle(rest.substr(bar + 1), call)) return;
      }
    }
    call.reject_text(command_not_found(name));
    return;
  }
  // The program's own commands come only from its own pages, in its own
  // windows.
  if (call.origin() != Origin::Local || !is_app_window(app.config(), call.window_label())) {
    call.reject_text(acl_refusal(name));
    return;
  }
  auto& handler = app.core()->handler;
  if (handler) {
    Invocation& ref = call;
    // True means the handler has taken the call, though the answer may come later; false means it
    // does not know the command.
    if (handler(ref)) return;
  }
  call.reject_text(command_not_found(name));
}

// ---------------------------------------------------------------------------
// Builder

struct Builder::Pending {
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states;
  // The builder's methods return the builder and cannot report failure, so errors wait here until
  // run returns the first one.
  std::vector<std::string> errors;
  CommandHandler handler;
  std::vector<std::shared_ptr<Component>> components;
  SetupHook setup;
};

Builder::Builder() : pending_(std::make_shared<Pending>()) {}

Builder& Builder::add_state(const std::type_info& type, std::shared_ptr<void> state) {
  std::type_index key(type);
  for (const auto& [k, v] : pending_->states) {
    if (k == key) {
      pending_->errors.push_back("状态类型 " + readable_type_name(type) + " 已经注册过");
      return *this;
    }
  }
  pending_->states.emplace_back(key, std::move(state));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  // Unlike states and components, a handler is a single slot: setting it again replaces the
  // earlier one. The setup hook works the same way.
  pending_->handler = std::move(handler);
  return *this;
}

Builder& Builder::component(std::shared_ptr<Component> component) {
  pending_->components.push_back(std::move(component));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  pending_->setup = std::move(hook);
  return *this;
}

// Moves the collected parts into the core, so a Builder serves for one run. It must be called on
// the thread of the main loop.
Result<int> Builder::run(Context context, Backend& backend) {
  if (!pending_->errors.empty()) return make_error(pending_->errors.front());
  auto core = std::make_shared<Core>(std::move(context));
  // Set before any component attaches, because push compares against it to choose between
  // delivering at once and posting.
  core->main_thread = std::this_thread::get_id();
  // In place before the components, so that their attach can already find the states.
  for (auto& [k, v] : pending_->states) core->states.emplace(k, std::move(v));
  core->handler = std::move(pending_->handler);
  AppHandle app(core);
  {
    std::lock_guard lock(core->backend_mutex);
    core->backend = &backend;
  }
  // Needed on every way out, as the backend belongs to the caller and handles may outlive this
  // call. Taking the mutex also waits for a call into the backend made under it by another thread.
  auto detach = [&] {
    std::lock_guard lock(core->backend_mutex);
    core->backend = nullptr;
  };
  // The host's own components go first, so an application component with one of their names, such
  // as "event", is refused as a duplicate.
  for (auto& c : core_components()) {
    if (auto added = app.add_component(std::move(c)); !added) {
      detach();
      return make_error(added.error());
    }
  }
  for (auto& c : pending_->components) {
    if (auto added = app.add_component(std::move(c)); !added) {
      detach();
      return make_error(added.error());
    }
  }
  SetupHook setup = std::move(pending_->setup);
  auto result = backend.run(app, [&]() -> Result<void> {
    if (!setup) return {};
    AppHandle handle = app;
    auto done = setup(handle);
    if (!done) return make_error("应用启动设置失败：" + done.error());
    return {};
  });
  // Covers a loop that ended without AppHandle::exit; after an exit or restart the handlers have
  // run already and this does nothing.
  if (result) run_exit_handlers(app);
  // Must precede detach: without a backend, drain would throw away the last messages, among them
  // those sent by the exit handlers.
  core->drain();
  detach();
  return result;
}

}  // namespace velmora::host
