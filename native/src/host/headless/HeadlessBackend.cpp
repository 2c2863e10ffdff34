#include "host/headless/HeadlessBackend.h"

#include "common/JsonText.h"
#include "common/OsError.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <thread>

namespace velmora::host {

class HeadlessBackend::FakeWindow final : public Window {
 public:
  FakeWindow(HeadlessBackend& backend, const WindowConfig& config) : backend_(backend), config_(config) {}

  std::string label() const override { return config_.label; }
  std::string title() const override { return config_.title; }

  Result<std::optional<Monitor>> current_monitor() override {
    if (backend_.options_.monitor_fails) return make_error("无法读取显示器");
    if (!backend_.options_.work_area) return std::optional<Monitor>{};
    Monitor m;
    m.name = "headless";
    m.work_area_size = *backend_.options_.work_area;
    m.size = m.work_area_size;
    return std::optional<Monitor>(m);
  }

  Result<PhysicalSize> outer_size() override {
    if (backend_.options_.outer_size_fails) return make_error("无法读取窗口大小");
    if (maximized_ && backend_.options_.work_area) return *backend_.options_.work_area;
    if (backend_.options_.outer_size) return *backend_.options_.outer_size;
    return PhysicalSize{static_cast<std::uint32_t>(config_.width), static_cast<std::uint32_t>(config_.height)};
  }

  Result<PhysicalSize> inner_size() override { return outer_size(); }
  Result<bool> is_maximized() override { return maximized_; }
  double scale_factor() override { return 1.0; }

  Result<void> maximize() override {
    if (backend_.options_.maximize_fails) return make_error("无法最大化窗口");
    maximized_ = true;
    backend_.app_.send(out::WindowChange{config_.label, true});
    return {};
  }

 private:
  HeadlessBackend& backend_;
  WindowConfig config_;
  bool maximized_ = false;
};

class HeadlessBackend::ScriptedDialogs final : public DialogProvider {
 public:
  explicit ScriptedDialogs(HeadlessBackend& backend) : backend_(backend) {}

  void push(Result<std::optional<std::string>> answer) { answers_.push_back(std::move(answer)); }

  void open_file(const DialogOptions& options, Done done) override { show("open", options, std::move(done)); }
  void save_file(const DialogOptions& options, Done done) override { show("save", options, std::move(done)); }

 private:
  void show(const char* kind, const DialogOptions& options, Done done) {
    Json filters = Json::array();
    for (const auto& f : options.filters) filters.push_back(Json{{"name", f.name}, {"extensions", f.extensions}});
    backend_.write(Json{{"dialog", Json{{"kind", kind},
                                        {"title", options.title},
                                        {"defaultPath", options.default_path},
                                        {"filters", filters}}}});
    if (answers_.empty()) return done(std::optional<std::string>{});  // cancelled
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    done(std::move(answer));
  }

  HeadlessBackend& backend_;
  std::deque<Result<std::optional<std::string>>> answers_;
};

HeadlessBackend::HeadlessBackend(std::istream& in, std::ostream& out, HeadlessOptions options)
    : in_(in), out_(out), options_(std::move(options)), dialogs_(std::make_unique<ScriptedDialogs>(*this)) {}

HeadlessBackend::~HeadlessBackend() {
  // A reader of the process's standard input may be blocked in a read for
  // ever; the process ends around it. Any other stream ends by itself.
  if (reader_.joinable()) {
    if (&in_ == &std::cin) reader_.detach();
    else reader_.join();
  }
}

void HeadlessBackend::write(const nlohmann::ordered_json& line) {
  std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
  {
    std::lock_guard lock(out_mutex_);
    if (output_failed_) return;
    errno = 0;
    out_ << text << '\n';
    out_.flush();
    if (out_) return;
    // Whoever drives us can no longer see what happens: the driver ends
    // rather than run further commands unseen, and says why where it still
    // can.
    const int err = errno;
    output_failed_ = true;
    std::string why = "无法写入标准输出，驱动程序结束";
    if (err != 0) why += "：" + os_error_text(err);
    std::cerr << why << '\n' << std::flush;
  }
  {
    std::lock_guard lock(mutex_);
    exit_requested_ = true;
  }
  wake_.notify_one();
}

bool HeadlessBackend::output_failed() const {
  std::lock_guard lock(out_mutex_);
  return output_failed_;
}

namespace {
using OJson = nlohmann::ordered_json;
// Payloads are shown as JSON values, keys in the order they were written.
OJson parse_or_text(const std::string& text) {
  OJson value = OJson::parse(text, nullptr, false);
  return value.is_discarded() ? OJson(text) : value;
}
}  // namespace

void HeadlessBackend::deliver(Outbound&& message) {
  std::visit(
      [this](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, out::Answer>) {
          OJson a{{"id", m.call_id}, {"ok", m.ok}};
          if (m.ok) a["result"] = parse_or_text(m.json);
          else a["error"] = OJson(m.error);
          if (!m.ok && !m.kind.empty()) a["kind"] = m.kind;
          write(OJson{{"answer", a}});
        } else if constexpr (std::is_same_v<T, out::Event>) {
          {
            std::lock_guard lock(mutex_);
            seen_events_.insert(m.name);
          }
          OJson listeners = OJson::array();
          for (const auto& l : m.listeners) listeners.push_back(OJson{{"id", l.event_id}, {"handler", l.callback_id}});
          write(OJson{{"event", OJson{{"name", m.name}, {"payload", parse_or_text(m.payload)}, {"listeners", listeners}}}});
        } else if constexpr (std::is_same_v<T, out::ChannelMessage>) {
          write(OJson{{"channel", OJson{{"id", m.channel_id}, {"index", m.index}, {"message", parse_or_text(m.payload)}}}});
        } else {
          write(OJson{{"window", OJson{{"label", m.label}, {"maximized", m.maximized}}}});
        }
      },
      message);
}

std::shared_ptr<Window> HeadlessBackend::window(std::string_view label) {
  for (auto& w : windows_)
    if (w->label() == label) return w;
  return nullptr;
}

DialogProvider& HeadlessBackend::dialogs() { return *dialogs_; }

void HeadlessBackend::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(fn));
  }
  wake_.notify_one();
}

void HeadlessBackend::request_exit(int code) {
  std::lock_guard lock(mutex_);
  if (!exit_requested_) {
    exit_requested_ = true;
    exit_code_ = code;
  }
}

void HeadlessBackend::restart() {
  write(Json{{"restart", Json::object()}});
  request_exit(0);
}

namespace {
// How long one "waitFor" line may hold the input at most.
constexpr std::uint64_t kMaxWaitMs = 600000;

// Reads one line (without its line break) into `line`; false at the end of
// the input with nothing read. A line longer than `max_bytes` is read to its
// end in pieces, keeping only its first bytes, so that no line of any size
// is ever held whole.
bool read_line(std::istream& in, std::size_t max_bytes, HeadlessBackend::InputLine& line) {
  line = {};
  constexpr std::size_t kKeptOfLongLine = 4096;
  char piece[1 << 16];
  auto take = [&](std::size_t n) {
    line.length += n;
    if (!line.too_long && line.length > max_bytes) {
      line.too_long = true;
      if (line.text.size() > kKeptOfLongLine) line.text.resize(kKeptOfLongLine);
    }
    if (!line.too_long) line.text.append(piece, n);
    else if (line.text.size() < kKeptOfLongLine) line.text.append(piece, std::min(n, kKeptOfLongLine - line.text.size()));
  };
  for (bool any = false;; any = true) {
    in.getline(piece, sizeof piece, '\n');
    const auto n = static_cast<std::size_t>(in.gcount());
    if (in.bad()) return false;
    if (!in.fail()) {
      // The line break (counted, not stored), or the end of the input
      // after the last bytes of a line without one.
      take(in.eof() ? n : n - 1);
      return true;
    }
    if (in.eof()) return any;  // nothing more
    // The piece is full and the line goes on.
    take(n);
    in.clear();
  }
}

// A line that cannot be used: its error line's message.
struct BadLine {
  std::string message;
};

// A size given as {"width": w, "height": h} (a missing member is 0); null
// gives nothing.
std::optional<PhysicalSize> parse_size(const Json& v, const char* what) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_object()) throw BadLine{std::string(what) + "无效：应为 {\"width\":…,\"height\":…} 或 null"};
  auto member = [&](const char* key) -> std::uint32_t {
    auto it = v.find(key);
    if (it == v.end()) return 0;
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX)
      throw BadLine{std::string(what) + "无效：" + key + " 应为 0 到 4294967295 之间的整数"};
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  };
  return PhysicalSize{member("width"), member("height")};
}

// A text member, or `fallback` when it is missing.
std::string text_member(const Json& object, const char* key, std::string fallback, const char* what) {
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (!it->is_string()) throw BadLine{std::string(what) + "无效：应为文字"};
  return it->get<std::string>();
}
}  // namespace

void HeadlessBackend::close() {
  {
    std::lock_guard lock(mutex_);
    if (closing_ || exit_requested_) return;
    closing_ = true;
    close_deadline_ = std::chrono::steady_clock::now() + options_.close_grace;
  }
  notify_closing(app_);
}

void HeadlessBackend::refuse(std::string_view line, std::uint64_t length, const std::string& message) {
  write(Json{{"error", Json{{"message", message}, {"line", quote_text(line)}, {"length", length}}}});
}

void HeadlessBackend::handle(const InputLine& line) {
  if (!line.too_long) return handle_line(line.text);
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;
  }
  refuse(line.text, line.length,
         "输入行过长：" + std::to_string(line.length) + " 字节，上限为 " + std::to_string(options_.max_line_bytes) +
             " 字节");
}

void HeadlessBackend::handle_line(const std::string& line) {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;  // nothing is read after the window closed
  }
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  auto bad = [&](const std::string& message) { refuse(line, line.size(), message); };
  // Checked before it is read: a NUL would end the text early, and a value
  // nested past the limit is refused like any other malformed line, with
  // the reader's reason (where, and why).
  if (line.find('\0') != std::string::npos) return bad("输入行含有 NUL 字符");
  std::string problem;
  Json msg = parse_json_text<Json>(line, problem);
  if (msg.is_discarded()) return bad("输入行不是 JSON 对象：" + problem);
  if (!msg.is_object()) return bad("输入行不是 JSON 对象");
  try {
    if (msg.contains("invoke")) {
      Json& i = msg["invoke"];
      if (!i.is_object()) return bad("invoke 应为 JSON 对象");
      Invocation::Request request;
      auto id = i.find("id");
      if (id == i.end() || !id->is_number_unsigned()) return bad("调用编号 id 无效：应为非负整数");
      request.call_id = id->get<std::uint64_t>();
      auto cmd = i.find("cmd");
      if (cmd == i.end() || !cmd->is_string()) return bad("命令名 cmd 无效：应为文字");
      request.command = cmd->get<std::string>();
      if (auto args = i.find("args"); args != i.end()) {
        if (!args->is_object() && !args->is_null()) return bad("调用参数 args 无效：应为 JSON 对象");
        request.args = std::move(*args);
      }
      request.window = text_member(i, "window", "main", "窗口标签 window ");
      // "app" stands for the application's own pages; the development
      // server counts as one only where the configuration names it (debug
      // builds).
      auto origin = text_member(i, "origin", "app", "来源 origin ");
      const auto& dev = app_.config().build.dev_url;
      request.origin = origin == "app" || (dev && origin == *dev) ? Origin::Local : Origin::Remote;
      invoke(app_, std::move(request));
    } else if (msg.contains("dialog")) {
      const Json& d = msg["dialog"];
      if (!d.is_object()) return bad("dialog 应为 JSON 对象");
      if (d.contains("error")) dialogs_->push(make_error(text_member(d, "error", "", "对话框错误 error ")));
      else if (d.value("answer", Json()).is_string()) dialogs_->push(std::optional<std::string>(d["answer"].get<std::string>()));
      else dialogs_->push(std::optional<std::string>{});
    } else if (msg.contains("monitor")) {
      options_.work_area = parse_size(msg["monitor"], "显示器大小 ");
    } else if (msg.contains("outerSize")) {
      options_.outer_size = parse_size(msg["outerSize"], "窗口大小 ");
    } else if (msg.contains("waitFor")) {
      const Json& w = msg["waitFor"];
      if (!w.is_object()) return bad("waitFor 应为 JSON 对象");
      auto event = w.find("event");
      if (event == w.end() || !event->is_string()) return bad("waitFor 的事件名 event 无效：应为文字");
      std::uint64_t timeout = 5000;
      if (auto t = w.find("timeoutMs"); t != w.end()) {
        if (!t->is_number_unsigned() || t->get<std::uint64_t>() > kMaxWaitMs)
          return bad("waitFor 的时限 timeoutMs 无效：应为 0 到 " + std::to_string(kMaxWaitMs) + " 之间的整数");
        timeout = t->get<std::uint64_t>();
      }
      std::lock_guard lock(mutex_);
      waiting_for_ = event->get<std::string>();
      wait_deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    } else if (msg.contains("close")) {
      close();
    } else {
      bad("未知的输入行");
    }
  } catch (const BadLine& e) {
    bad(e.message);
  } catch (const std::exception& e) {
    bad(quote_text(e.what(), kJsonProblemMaxBytes));
  }
}

Result<int> HeadlessBackend::run(AppHandle app, std::function<Result<void>()> ready) {
  app_ = app;
  for (const auto& w : app.config().windows) windows_.push_back(std::make_shared<FakeWindow>(*this, w));
  auto setup = ready();
  if (!setup) return make_error(setup.error());
  write(Json{{"ready", Json::object()}});

  // Lines are read on their own thread and handled on the main loop, in
  // order; a "waitFor" line holds the lines after it back. The end of the
  // input closes the window.
  // Reading must not flush the output stream behind the output lock's back
  // (standard input is tied to standard output), or lines come out torn.
  in_.tie(nullptr);
  reader_ = std::thread([this] {
    InputLine line;
    while (read_line(in_, options_.max_line_bytes, line)) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
      wake_.notify_one();
    }
    std::lock_guard lock(mutex_);
    input_ended_ = true;
    wake_.notify_one();
  });

  for (;;) {
    std::function<void()> task;
    std::optional<InputLine> line;
    {
      std::unique_lock lock(mutex_);
      auto now = std::chrono::steady_clock::now();
      if (waiting_for_ && (seen_events_.count(*waiting_for_) || now >= wait_deadline_)) waiting_for_.reset();
      if (!waiting_for_ && lines_.empty() && input_ended_ && !closing_) {
        closing_ = true;
        close_deadline_ = now + options_.close_grace;
      }
      bool done = exit_requested_ ||
                  (closing_ && (app_.pending_calls() == 0 || now >= close_deadline_));
      if (done) break;
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      } else if (!waiting_for_ && !closing_ && !lines_.empty()) {
        line = std::move(lines_.front());
        lines_.pop_front();
      } else {
        if (closing_ || waiting_for_) wake_.wait_for(lock, std::chrono::milliseconds(5));
        else wake_.wait(lock);
        continue;
      }
    }
    if (task) task();
    else if (line) handle(*line);
  }
  if (output_failed()) return kOutputFailedExitCode;
  std::lock_guard lock(mutex_);
  return exit_code_;
}

}  // namespace velmora::host
