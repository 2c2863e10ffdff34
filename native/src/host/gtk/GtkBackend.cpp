#include "host/gtk/GtkBackend.h"

#include <gtk/gtk.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <utility>
#include <vector>

#include "common/JsonText.h"
#include "host/gtk/Bridge.h"
#include "host/gtk/FileDialogs.h"

namespace velmora::host::gtk {
namespace {

constexpr const char* kHandler = "velmora";
constexpr const char* kTestHandler = "velmoraTest";

template <typename T>
struct GObjectRef {
  T* p = nullptr;
  GObjectRef() = default;
  explicit GObjectRef(T* adopt) : p(adopt) {}
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  ~GObjectRef() {
    if (p) g_object_unref(p);
  }
};

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Makes `dir` and its missing parents private to the user (0700); an
// existing `dir` made by an earlier version with a wider mode is narrowed,
// unless it is a link (what it points to is not ours to change).
void make_private_dir(const std::filesystem::path& dir) {
  std::filesystem::path current;
  for (const auto& part : dir) {
    current /= part;
    ::mkdir(current.c_str(), 0700);
  }
  ::fchmodat(AT_FDCWD, dir.c_str(), 0700, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

namespace {

bool on_origin(std::string_view uri, std::string_view origin) {
  if (origin.empty() || !starts_with(uri, origin)) return false;
  const std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace

bool is_app_uri(std::string_view uri, std::string_view dev_origin) {
  return on_origin(uri, kOrigin) || on_origin(uri, dev_origin);
}

NavigationVerdict navigation_verdict(std::string_view uri, std::string_view dev_origin) {
  if (is_app_uri(uri, dev_origin)) return NavigationVerdict::Allow;
  if (uri == "about:blank" || uri == "about:srcdoc") return NavigationVerdict::Allow;
  if (starts_with(uri, "https://") || starts_with(uri, "http://") || starts_with(uri, "mailto:"))
    return NavigationVerdict::OpenExternally;
  return NavigationVerdict::Block;
}

bool has_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (starts_with(it->path().filename().string(), "renderD")) return true;
  }
  return false;
}

void choose_painter(const std::filesystem::path& dri_dir) {
  if (!has_render_node(dri_dir)) ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

void choose_script_heap() { ::setenv("JSC_forceMiniVMMode", "true", 0); }

void choose_canvas_painter(WebKitSettings* settings, const std::filesystem::path& dri_dir) {
  if (!has_render_node(dri_dir)) webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
}

assets::ServePolicy serve_policy(const SecurityConfig& security) {
  assets::ServePolicy policy;
  for (const auto& [name, sources] : security.csp) policy.csp_directives.emplace_back(name, sources);
  policy.headers = security.headers;
  return policy;
}

std::string instance_id(std::string_view identifier, const std::filesystem::path& data_dir, std::string_view display) {
  // The folder as the file system knows it, so that a path through a link
  // names the same application.
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::weakly_canonical(data_dir, ec);
  if (ec) folder = data_dir.lexically_normal();
  if (!folder.has_filename() && folder.has_parent_path()) folder = folder.parent_path();
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  auto mix = [&hash](std::string_view text) {
    for (const unsigned char c : text) {
      hash ^= c;
      hash *= 1099511628211ull;
    }
  };
  mix(folder.string());
  mix(std::string_view("\0", 1));
  mix(display);
  char element[20];
  std::snprintf(element, sizeof element, "f%016llx", static_cast<unsigned long long>(hash));
  return std::string(identifier) + "." + element;
}

namespace {

// The display GTK is connected to, by its own name for it.
std::string display_name() {
  GdkDisplay* display = gdk_display_get_default();
  const char* name = display ? gdk_display_get_name(display) : nullptr;
  return name ? name : "";
}

// The object path under which GApplication serves `id`.
std::string instance_object_path(std::string_view id) {
  std::string path = "/";
  for (const char c : id) path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

}  // namespace

GtkOptions options_from_environment(int argc, char** argv) {
  GtkOptions options;
  for (int i = 0; i < argc; ++i) options.argv.emplace_back(argv[i]);
  // The executable as it is now: after an update replaces the file, the
  // link of the running process names a deleted inode.
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && !options.argv.empty()) options.argv[0] = self.string();
#if defined(VELMORA_FLAVOR_TEST)
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
  };
  options.test_script = env("VELMORA_TEST_SCRIPT");
  options.test_report = env("VELMORA_TEST_REPORT");
  options.test_screenshot = env("VELMORA_TEST_SCREENSHOT");
  options.test_foreign_origin = env("VELMORA_TEST_FOREIGN_ORIGIN");
  options.test_start_log = env("VELMORA_TEST_START_LOG");
  options.test_delivery_log = env("VELMORA_TEST_DELIVERY_LOG");
  options.test_hold_offer = env("VELMORA_TEST_HOLD_OFFER");
  int width = 0, height = 0;
  char rest = 0;
  if (std::sscanf(env("VELMORA_TEST_WINDOW_SIZE").c_str(), "%dx%d%c", &width, &height, &rest) == 2 && width > 0 &&
      height > 0) {
    options.test_window_width = width;
    options.test_window_height = height;
  }
#endif
  return options;
}

// ---------------------------------------------------------------------------

class GtkHostWindow;

struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
};

struct TestReply;

struct GtkBackend::Impl {
  GtkOptions options;
  AppHandle app;
  assets::ServePolicy policy;
  std::shared_ptr<const assets::AssetProvider> provider;
  WebKitWebContext* web_context = nullptr;
  std::vector<std::shared_ptr<GtkHostWindow>> windows;
  std::unique_ptr<FileDialogs> dialogs;
  std::map<std::uint64_t, PendingReply> replies;
  std::uint64_t next_call = 1;
  std::string dev_origin;  // debug builds on the development server only
  // Event subscriptions of the page now shown: a new document drops them,
  // since its callbacks are gone.
  std::map<std::uint64_t, std::string> listen_calls;  // call id -> event name
  std::vector<std::pair<std::string, std::uint64_t>> page_listeners;
  // Long argument texts arriving in pieces.
  TextPieces pieces;
  RowsPieces rows_pieces;
  GThreadPool* decoders = nullptr;
  int exit_code = 0;
  bool running = false;
  bool quitting = false;
  // The application's name on the session bus, through which a second
  // start asks this one to show its window.
  GtkApplication* instance = nullptr;
  int shown_count = 0;  // times a second start showed the main window
  std::string unlocked_note;  // the context's: why the data folder is not locked
  std::vector<TestReply*> waiting_for_shown;  // test builds: replies held until then
  void offer_instance(const std::string& id);
  void show_main_window();
  // Test builds: the start-up's steps, (name, wall-clock ms).
  std::vector<std::pair<const char*, double>> start_marks;
  void mark_start(const char* step) {
#if defined(VELMORA_FLAVOR_TEST)
    if (!options.test_start_log.empty()) start_marks.emplace_back(step, g_get_real_time() / 1000.0);
#else
    (void)step;
#endif
  }
  void write_start_log() const;
  // Test builds: the delivery log, open while the application runs.
  std::FILE* delivery_log = nullptr;
  void log_delivery(const out::Event& event);
  // Test builds: what the host has sent the page besides the replies to its
  // calls, by what it was ("event <name>", "channel"): the number of
  // scripts and their bytes. A test page asks for it ({"dispatched": true}).
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> dispatched;
  void count_dispatch(const char* kind, std::string_view name, std::size_t bytes) {
#if defined(VELMORA_FLAVOR_TEST)
    auto& [scripts, total] = dispatched[std::string(kind).append(name)];
    ++scripts;
    total += bytes;
#else
    (void)kind;
    (void)name;
    (void)bytes;
#endif
  }

  void handle_scheme(WebKitURISchemeRequest* request);
  void handle_message(GtkHostWindow& window, JSCValue* message, WebKitScriptMessageReply* reply);
  // One piece of a long argument text; true when it was the last one and
  // `command` and `text` now hold the whole call (else it has been answered).
  bool take_piece(GtkHostWindow& window, JSCValue* message, WebKitScriptMessageReply* reply, std::string& command,
                  std::shared_ptr<std::string>& text, quickjson::Layout& layout);
  void answer(out::Answer&& answer);
  void run_script(const std::string& script);
  void test_message(GtkHostWindow& window, const std::string& text, WebKitScriptMessageReply* reply);
  void quit(int code);
  void drop_page_listeners();
};

class GtkHostWindow final : public Window {
 public:
  GtkHostWindow(GtkBackend::Impl& impl, const WindowConfig& config) : impl_(impl), config_(config) {}

  std::string label() const override { return config_.label; }
  std::string title() const override {
    const char* t = gtk_window_get_title(window);
    return t ? t : "";
  }

  Result<std::optional<Monitor>> current_monitor() override {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk) return make_error("窗口尚未显示");
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
    if (!monitor) return std::optional<Monitor>{};
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    Monitor m;
    if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
    auto size = [scale](int w, int h) {
      return PhysicalSize{static_cast<std::uint32_t>(std::max(0, w * scale)),
                          static_cast<std::uint32_t>(std::max(0, h * scale))};
    };
    m.size = size(geometry.width, geometry.height);
    m.position = {geometry.x * scale, geometry.y * scale};
    m.work_area_size = size(work.width, work.height);
    m.work_area_position = {work.x * scale, work.y * scale};
    m.scale_factor = scale;
    return std::optional<Monitor>(m);
  }

  Result<PhysicalSize> outer_size() override {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk) return make_error("窗口尚未显示");
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    const int scale = gdk_window_get_scale_factor(gdk);
    return PhysicalSize{static_cast<std::uint32_t>(frame.width * scale),
                        static_cast<std::uint32_t>(frame.height * scale)};
  }

  Result<PhysicalSize> inner_size() override {
    int w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    return PhysicalSize{static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale)};
  }

  Result<bool> is_maximized() override { return static_cast<bool>(gtk_window_is_maximized(window)); }
  double scale_factor() override { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }
  Result<void> maximize() override {
    gtk_window_maximize(window);
    return {};
  }

  // Creates the window and its web view; nothing is shown yet.
  void create(WebKitWebContext* context, const Icon& icon, const GtkOptions& options);
  void load(const std::string& uri) { webkit_web_view_load_uri(view, uri.c_str()); }
  Origin page_origin() const {
    const char* uri = webkit_web_view_get_uri(view);
    return uri && is_app_uri(uri, impl_.dev_origin) ? Origin::Local : Origin::Remote;
  }

  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self) {
    auto* w = static_cast<GtkHostWindow*>(self);
    w->impl_.handle_message(*w, value, reply);
    return TRUE;
  }
  static gboolean on_test_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) {
    auto* w = static_cast<GtkHostWindow*>(self);
    char* text = jsc_value_to_string(value);
    w->impl_.test_message(*w, text ? text : "null", reply);
    g_free(text);
    return TRUE;
  }
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    const GtkBackend::Impl& impl = static_cast<GtkHostWindow*>(self)->impl_;
    NavigationVerdict verdict = navigation_verdict(uri ? uri : "", impl.dev_origin);
#if defined(VELMORA_FLAVOR_TEST)
    // Test builds may load one foreign page, to show that it reaches nothing.
    if (!impl.options.test_foreign_origin.empty() && uri && starts_with(uri, impl.options.test_foreign_origin + "/"))
      verdict = NavigationVerdict::Allow;
#endif
    if (verdict == NavigationVerdict::Allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Links out of the application open in the system browser, and only
    // when the user followed them.
    if (verdict == NavigationVerdict::OpenExternally && webkit_navigation_action_is_user_gesture(action)) {
      GError* error = nullptr;
      if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
        std::cerr << "velmora: cannot open " << uri << ": " << (error ? error->message : "") << "\n";
        g_clear_error(&error);
      }
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_COMMITTED) {
      auto* w = static_cast<GtkHostWindow*>(self);
      w->impl_.drop_page_listeners();
      w->impl_.pieces.drop(w->label());
      w->impl_.rows_pieces.drop(w->label());
    }
  }
  // A page process that ended on its own (a fault in the graphics driver it
  // draws with, or its memory limit) leaves an empty window: the page is
  // loaded again, and its start reads the saved data back. A page that keeps
  // ending is left as it is rather than reloaded in a loop.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer self) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto* w = static_cast<GtkHostWindow*>(self);
    const gint64 now = g_get_monotonic_time();
    std::erase_if(w->page_restarts_, [now](gint64 at) { return now - at > kPageRestartWindowUs; });
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed";
    if (w->page_restarts_.size() >= kPageRestartsAllowed) {
      std::cerr << "velmora: the page's process " << why << " again; the page is not loaded again\n";
      return;
    }
    w->page_restarts_.push_back(now);
    std::cerr << "velmora: the page's process " << why << "; loading the page again\n";
    webkit_web_view_reload(view);
  }
  static void on_destroy(GtkWidget*, gpointer self) {
    auto* w = static_cast<GtkHostWindow*>(self);
    w->window = nullptr;
    w->view = nullptr;
    // The last window closing ends the application.
    bool any = false;
    for (const auto& other : w->impl_.windows) any = any || other->window != nullptr;
    if (!any) w->impl_.quit(w->impl_.exit_code);
  }

  // At most this many reloads after a page process ended within a minute.
  static constexpr std::size_t kPageRestartsAllowed = 3;
  static constexpr gint64 kPageRestartWindowUs = 60 * G_USEC_PER_SEC;

  GtkBackend::Impl& impl_;
  WindowConfig config_;
  std::vector<gint64> page_restarts_;
};

void GtkHostWindow::create(WebKitWebContext* context, const Icon& icon, const GtkOptions& options) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge object exists on the application's own pages only.
  const std::string own_pages = std::string(kOrigin) + "/*";
  const std::string dev_pages = impl_.dev_origin.empty() ? std::string() : impl_.dev_origin + "/*";
  const char* allow[] = {own_pages.c_str(), dev_pages.empty() ? nullptr : dev_pages.c_str(), nullptr};
  // Every frame first gets the gate that refuses a message past the most
  // one call may send before the web view copies it to the host.
  const std::string gate_source = message_gate_script();
  WebKitUserScript* gate = webkit_user_script_new(gate_source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, gate);
  webkit_user_script_unref(gate);
  WebKitUserScript* bridge = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  // The web view names every GL "Apple GPU", so the page cannot tell a
  // software rasteriser from its renderer string: without a render node GL
  // here is Mesa's software one, and the page is told so.
  if (!has_render_node("/dev/dri")) {
    WebKitUserScript* graphics = webkit_user_script_new("globalThis.__velmoraGraphics = \"software\";", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, graphics);
    webkit_user_script_unref(graphics);
  }
  // A data folder this start could not lock: the page says so.
  if (!impl_.unlocked_note.empty()) {
    const std::string source = "globalThis.__velmoraUnlocked = " + Json(impl_.unlocked_note).dump() + ";";
    WebKitUserScript* unlocked = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, unlocked);
    webkit_user_script_unref(unlocked);
  }
  g_signal_connect(content, "script-message-with-reply-received::velmora", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, nullptr);
#if defined(VELMORA_FLAVOR_TEST)
  if (!options.test_script.empty()) {
    std::ifstream in(options.test_script);
    std::string source = "var __velmoraTestForeign = " + Json(options.test_foreign_origin).dump() + ";\n";
    source.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    WebKitUserScript* test = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, test);
    webkit_user_script_unref(test);
    g_signal_connect(content, "script-message-with-reply-received::velmoraTest", G_CALLBACK(on_test_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kTestHandler, nullptr);
  }
#else
  (void)options;
#endif

  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                      content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  choose_canvas_painter(settings);
  bool devtools = false;
#if defined(VELMORA_FLAVOR_DEBUG)
  devtools = config_.devtools.value_or(true);
#else
  devtools = config_.devtools.value_or(false);
#endif
  webkit_settings_set_enable_developer_extras(settings, devtools);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, config_.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(config_.width), static_cast<int>(config_.height));
#if defined(VELMORA_FLAVOR_TEST)
  if (options.test_window_width > 0 && config_.label == "main")
    gtk_window_set_default_size(window, options.test_window_width, options.test_window_height);
#endif
  if (config_.min_width || config_.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(config_.min_width.value_or(0));
    hints.min_height = static_cast<int>(config_.min_height.value_or(0));
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window, config_.resizable);
  gtk_window_set_decorated(window, config_.decorations);
  if (config_.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (!icon.rgba.empty() && icon.rgba.size() >= std::size_t(icon.width) * icon.height * 4) {
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  if (config_.maximized) gtk_window_maximize(window);
  if (config_.fullscreen) gtk_window_fullscreen(window);
}

// ---------------------------------------------------------------------------

namespace {

void finish_not_found(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void finish_with(WebKitURISchemeRequest* request, assets::AssetResponse response, const std::string& range) {
  if (response.status != 200) return finish_not_found(request, "not found");
  auto* body = new std::vector<std::uint8_t>(std::move(response.body));
  const std::size_t total = body->size();
  const auto [kind, span] = parse_byte_range(range, total);
  GBytes* whole = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                             body);
  GBytes* bytes = whole;
  int status = 200;
  if (kind == RangeKind::Partial) {
    bytes = g_bytes_new_from_bytes(whole, span.first, span.last - span.first + 1);
    g_bytes_unref(whole);
    status = 206;
  } else if (kind == RangeKind::Unsatisfiable) {
    bytes = g_bytes_new_from_bytes(whole, 0, 0);
    g_bytes_unref(whole);
    status = 416;
  }
  const gint64 length = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(r, status, nullptr);
  webkit_uri_scheme_response_set_content_type(r, response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", kOrigin);
  soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
  if (kind == RangeKind::Partial) {
    const std::string value = "bytes " + std::to_string(span.first) + "-" + std::to_string(span.last) + "/" +
                              std::to_string(total);
    soup_message_headers_replace(headers, "Content-Range", value.c_str());
  } else if (kind == RangeKind::Unsatisfiable) {
    soup_message_headers_replace(headers, "Content-Range", ("bytes */" + std::to_string(total)).c_str());
  }
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(r, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, r);
  g_object_unref(r);
}

struct SchemeJob {
  WebKitURISchemeRequest* request;  // referenced; finished on the main thread
  std::string path;
  std::string range;
  const assets::AssetProvider* provider;
  const assets::ServePolicy* policy;
  assets::AssetResponse response;
};

}  // namespace

// Requests are decoded on worker threads (a large model takes tens of
// milliseconds to decompress) and answered on the main thread, where WebKit
// wants them.
void GtkBackend::Impl::handle_scheme(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_app_uri(uri) || !provider) return finish_not_found(request, "unknown origin");
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string range;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* value = soup_message_headers_get_one(headers, "Range")) range = value;
  }
  auto* job = new SchemeJob{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), path ? path : "/", std::move(range),
                            provider.get(), &policy, {}};
  if (!decoders) {
    decoders = g_thread_pool_new(
        [](gpointer data, gpointer) {
          auto* job = static_cast<SchemeJob*>(data);
          job->response = assets::serve(*job->provider, job->path, *job->policy);
          g_idle_add_full(
              G_PRIORITY_DEFAULT,
              [](gpointer data) -> gboolean {
                auto* job = static_cast<SchemeJob*>(data);
                finish_with(job->request, std::move(job->response), job->range);
                g_object_unref(job->request);
                delete job;
                return G_SOURCE_REMOVE;
              },
              job, nullptr);
        },
        nullptr, 4, FALSE, nullptr);
  }
  g_thread_pool_push(decoders, job, nullptr);
}

// A call or piece number: a whole number from 0 to 2^53 - 1.
static bool whole_number(JSCValue* v, std::int64_t& out) {
  if (!v || !jsc_value_is_number(v)) return false;
  const double d = jsc_value_to_double(v);
  if (!(d >= 0 && d <= 9007199254740991.0) || d != static_cast<double>(static_cast<std::int64_t>(d))) return false;
  out = static_cast<std::int64_t>(d);
  return true;
}

// A long message of one text, copied out of the engine's string a slice at
// a time into one text with room for the quick reader's padding: the text
// is then held once beside the engine's own string, never twice. Slices end
// where no surrogate pair is split, so that they join to the whole text's
// UTF-8. Nothing should the page's context refuse; copying stops once the
// text is past kMaxMessageBytes.
static std::shared_ptr<std::string> sliced_text(JSCValue* message, double units) {
  static constexpr const char* kSlice =
      "(m, at, n) => { let end = Math.min(m.length, at + n); const c = m.charCodeAt(end - 1);"
      " if (end < m.length && c >= 0xd800 && c <= 0xdbff) end -= 1; return [m.slice(at, end), end]; }";
  static constexpr double kSliceUnits = 4 << 20;
  JSCContext* context = jsc_value_get_context(message);
  JSCValue* slice = context_function(context, "velmora-message-slice", kSlice);
  if (!slice) return nullptr;
  auto whole = std::make_shared<std::string>();
  whole->reserve(static_cast<std::size_t>(units) + quickjson::padding());
  for (double at = 0; at < units;) {
    GObjectRef<JSCValue> got(jsc_value_function_call(slice, JSC_TYPE_VALUE, message, G_TYPE_DOUBLE, at, G_TYPE_DOUBLE,
                                                     kSliceUnits, G_TYPE_NONE));
    if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
    if (!got.p || !jsc_value_is_array(got.p)) return nullptr;
    GObjectRef<JSCValue> part(jsc_value_object_get_property_at_index(got.p, 0));
    GObjectRef<JSCValue> end(jsc_value_object_get_property_at_index(got.p, 1));
    if (!part.p || !jsc_value_is_string(part.p) || !end.p || !jsc_value_is_number(end.p)) return nullptr;
    const double next = jsc_value_to_double(end.p);
    if (!(next > at)) return nullptr;
    std::unique_ptr<char, decltype(&g_free)> bytes(jsc_value_to_string(part.p), g_free);
    if (!bytes) return nullptr;
    const std::size_t n = std::strlen(bytes.get());
    if (whole->size() + n + quickjson::padding() > whole->capacity())
      whole->reserve(std::max(whole->size() + n, 2 * whole->size()) + quickjson::padding());
    whole->append(bytes.get(), n);
    // Past the most a call may send: refused by the caller, copied no further.
    if (whole->size() > kMaxMessageBytes) break;
    at = next;
  }
  return whole;
}

// A list handed over as rows (see Bridge.h): the rest of the arguments are
// read by the quick reader with the rows standing for the list or, where it
// declines them (and for a component), as a tree with the list's items in
// it. The error the call is refused with, or nothing; `code` is set for a
// refusal the page acts on. `sent_before` are the Base64 bytes of the
// numbers that came ahead.
static std::string take_rows(Invocation::Request& request, std::string_view text, JSCValue* rows,
                             std::vector<double> numbers_before, std::uint64_t sent_before, const char*& code) {
  const std::string bad = "桥接消息格式无效";
  using Text = std::unique_ptr<char, decltype(&g_free)>;
  auto string_of = [&](const char* name, Text& out) {
    GObjectRef<JSCValue> value(jsc_value_object_get_property(rows, name));
    if (!value.p || !jsc_value_is_string(value.p)) return false;
    out.reset(jsc_value_to_string(value.p));
    return out != nullptr;
  };
  if (!jsc_value_is_object(rows)) return bad;
  GObjectRef<JSCValue> count(jsc_value_object_get_property(rows, "count"));
  if (!count.p || !jsc_value_is_number(count.p)) return bad;
  Text key(nullptr, g_free), shape(nullptr, g_free), numbers(nullptr, g_free), others(nullptr, g_free),
      texts(nullptr, g_free);
  if (!string_of("key", key) || !string_of("shape", shape) || !string_of("numbers", numbers) ||
      !string_of("others", others) || !string_of("texts", texts))
    return bad;
  const std::uint64_t sent = sent_before + text.size() + std::strlen(key.get()) + std::strlen(shape.get()) +
                             std::strlen(numbers.get()) + std::strlen(others.get()) + std::strlen(texts.get());
  if (sent > kMaxMessageBytes) {
    code = kMessageTooLargeCode;
    return kMessageTooLarge;
  }
  quickjson::RowsRefusal refusal;
  auto decoded = decode_rows(jsc_value_to_double(count.p), shape.get(), numbers.get(), others.get(), texts.get(),
                             std::move(numbers_before), &refusal);
  numbers.reset();
  others.reset();
  if (!decoded) {
    using Kind = quickjson::RowsRefusal::Kind;
    // A text the reader is not handed is refused as it would be in the
    // argument text.
    if (refusal.kind == Kind::TextRefused)
      return argument_error(quote_text(request.command), "args", "不是 JSON 对象：" + refusal.reason);
    if (refusal.kind == Kind::TooLarge) {
      code = kRowsTooLargeCode;
      return argument_error(quote_text(request.command), quote_text(key.get()), kRowsTooLarge);
    }
    return bad;
  }
  if (!request.command.starts_with("plugin:")) {
    auto kept = std::make_shared<std::string>();
    kept->reserve(text.size() + quickjson::padding());
    kept->assign(text);
    if (auto quick = quickjson::QuickObject::parse(*kept, key.get(), *decoded)) {
      auto object = std::make_shared<const quickjson::QuickObject>(std::move(*quick));
      request.quick_args = object;
      request.args_text = std::move(kept);
      // Should a command want the tree, the rows' items go into it.
      request.complete_args = [object, name = std::string(key.get())](Json& args) {
        if (auto items = object->dump_member(name)) args[name] = parse_json_text<Json>(*items);
      };
      return {};
    }
  }
  // What the call will cost: its tree and the copies of its text.
  if (rows_call_cost(text, decoded->tree_bytes(), decoded->text_bytes()) > kMaxCallCost) {
    code = kMessageTooLargeCode;
    return kTreeTooLarge;
  }
  auto args = parse_call_args(request.command, text);
  if (!args) return args.error();
  auto member = args->find(key.get());
  if (member == args->end() || !member->is_array()) return bad;
  // Held at once at its most: a text grown step by step would, at its last
  // step, hold its old and its new buffer.
  std::string items;
  items.reserve(static_cast<std::size_t>(decoded->text_bytes()));
  const bool written = decoded->write([&](std::string_view piece) {
    items += piece;
    return true;
  });
  if (!written) return bad;
  // What the rows stand for is held to the argument text's limits; should
  // the text of them still not read back, nothing is stored.
  std::string problem;
  Json list = parse_json_text<Json>(items, problem, kJsonMaxDepth - 1);
  if (list.is_discarded()) return argument_error(quote_text(request.command), "args", "不是 JSON 对象：" + problem);
  *member = std::move(list);
  request.args = std::move(*args);
  return {};
}

void GtkBackend::Impl::handle_message(GtkHostWindow& window, JSCValue* message, WebKitScriptMessageReply* reply) {
  // A refusal with a code is one the page acts on (refusal_reply).
  auto refuse = [&](const std::string& text, const char* code = nullptr) {
    const std::string body = code ? refusal_reply(code, text) : reply_text(false, Json(text).dump());
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), body.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  };
  // The message is the call's text, or {cmd, args, bytes} when byte arrays
  // go with it.
  // Measured in the engine's strings before any of it is copied (the page's
  // gate refuses such a message before the web view hands it over; this
  // holds for a frame without it).
  const double units = message_units(message);
  if (units > static_cast<double>(kMaxMessageBytes)) return refuse(kMessageTooLarge, kMessageTooLargeCode);
  Invocation::Request request;
  std::unique_ptr<char, decltype(&g_free)> args_text(nullptr, g_free);
  std::string_view text;
  GObjectRef<JSCValue> bytes;
  // A long text in pieces: {cmd, call, index, last, part}.
  std::shared_ptr<std::string> assembled;
  // A long message of one text, copied out in slices (the command, a line
  // break and the argument text).
  std::shared_ptr<std::string> whole_message;
  quickjson::Layout layout;  // of the assembled text, read as its pieces came
  GObjectRef<JSCValue> part;
  GObjectRef<JSCValue> numbers_piece;
  bool rows_read = false;  // a list handed over as rows (below)
  if (jsc_value_is_object(message)) {
    part.p = jsc_value_object_get_property(message, "part");
    numbers_piece.p = jsc_value_object_get_property(message, "numbers");
  }
  if (numbers_piece.p && !jsc_value_is_undefined(numbers_piece.p)) {
    // Numbers of rows ahead of their call's last message.
    GObjectRef<JSCValue> cmd(jsc_value_object_get_property(message, "cmd"));
    GObjectRef<JSCValue> call(jsc_value_object_get_property(message, "call"));
    GObjectRef<JSCValue> index(jsc_value_object_get_property(message, "index"));
    std::int64_t call_number = 0, at = 0;
    if (!cmd.p || !jsc_value_is_string(cmd.p) || !jsc_value_is_string(numbers_piece.p) ||
        !whole_number(call.p, call_number) || !whole_number(index.p, at))
      return refuse("桥接消息格式无效");
    std::unique_ptr<char, decltype(&g_free)> name(jsc_value_to_string(cmd.p), g_free);
    std::unique_ptr<char, decltype(&g_free)> piece(jsc_value_to_string(numbers_piece.p), g_free);
    bool too_large = false;
    if (!name || !piece || !rows_pieces.add(window.label(), call_number, at, name.get(), piece.get(), &too_large))
      return too_large ? refuse(kMessageTooLarge, kMessageTooLargeCode) : refuse("桥接消息格式无效");
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), "");
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return;
  }
  if (part.p && !jsc_value_is_undefined(part.p)) {
    if (!take_piece(window, message, reply, request.command, assembled, layout)) return;
    text = *assembled;
  } else if (jsc_value_is_string(message) && units >= static_cast<double>(kQuickArgsBytes) &&
             (whole_message = sliced_text(message, units))) {
    if (whole_message->size() > kMaxMessageBytes) return refuse(kMessageTooLarge, kMessageTooLargeCode);
    const auto call = split_text_call(*whole_message);
    if (!call) return refuse("桥接消息格式无效");
    request.command = std::string(call->command);
    // The text kept is the argument text alone, moved down in place (its
    // room for the padding stays).
    whole_message->erase(0, call->command.size() + 1);
    text = *whole_message;
  } else if (jsc_value_is_string(message)) {
    args_text.reset(jsc_value_to_string(message));
    if (args_text && std::strlen(args_text.get()) > kMaxMessageBytes)
      return refuse(kMessageTooLarge, kMessageTooLargeCode);
    const auto call = split_text_call(args_text ? args_text.get() : "");
    if (!call) return refuse("桥接消息格式无效");
    request.command = std::string(call->command);
    text = call->args;
  } else {
    if (!jsc_value_is_object(message)) return refuse("桥接消息格式无效");
    GObjectRef<JSCValue> cmd(jsc_value_object_get_property(message, "cmd"));
    GObjectRef<JSCValue> args(jsc_value_object_get_property(message, "args"));
    bytes.p = jsc_value_object_get_property(message, "bytes");
    if (!cmd.p || !jsc_value_is_string(cmd.p) || !args.p || !jsc_value_is_string(args.p))
      return refuse("桥接消息格式无效");
    char* cmd_text = jsc_value_to_string(cmd.p);
    request.command = cmd_text ? cmd_text : "";
    g_free(cmd_text);
    args_text.reset(jsc_value_to_string(args.p));
    text = args_text ? args_text.get() : "";
    if (text.size() > kMaxMessageBytes) return refuse(kMessageTooLarge, kMessageTooLargeCode);
    GObjectRef<JSCValue> rows_value(jsc_value_object_get_property(message, "rows"));
    if (rows_value.p && !jsc_value_is_undefined(rows_value.p)) {
      // The numbers that came ahead in pieces, when the message has a call
      // number.
      std::vector<double> before;
      std::uint64_t sent_before = 0;
      GObjectRef<JSCValue> call(jsc_value_object_get_property(message, "call"));
      if (call.p && !jsc_value_is_undefined(call.p)) {
        GObjectRef<JSCValue> index(jsc_value_object_get_property(message, "index"));
        std::int64_t call_number = 0, at = 0;
        if (!whole_number(call.p, call_number) || !whole_number(index.p, at)) return refuse("桥接消息格式无效");
        auto numbers = rows_pieces.take(window.label(), call_number, at, request.command, &sent_before);
        if (!numbers) return refuse("桥接消息格式无效");
        before = std::move(*numbers);
      }
      const char* code = nullptr;
      auto problem = take_rows(request, text, rows_value.p, std::move(before), sent_before, code);
      if (!problem.empty()) return refuse(problem, code);
      rows_read = true;
    }
  }
  // A long text the quick reader takes (no byte arrays beside it, not for a
  // component) is kept as it is; its JSON tree is built only if the command
  // asks for it. Everything else is decoded here.
  bool has_bytes = false;
  if (bytes.p && jsc_value_is_array(bytes.p)) {
    GObjectRef<JSCValue> length(jsc_value_object_get_property(bytes.p, "length"));
    has_bytes = length.p && jsc_value_to_int32(length.p) > 0;
  }
  // The argument text the quick reader was given, until the call holds it.
  std::shared_ptr<std::string> kept;
  if (rows_read) {
    // Read with the rows.
  } else if (text.size() >= kQuickArgsBytes && !has_bytes && !request.command.starts_with("plugin:") &&
      text.find(kBytesMarker) == std::string_view::npos) {
    kept = assembled ? assembled : whole_message;
    if (assembled) {
      kept->reserve(kept->size() + quickjson::padding());
      text = *kept;
    } else if (kept) {
      text = *kept;
    } else {
      kept = std::make_shared<std::string>();
      kept->reserve(text.size() + quickjson::padding());
      kept->assign(text);
      // The text is held once from here: the message's own copy goes.
      text = *kept;
      args_text.reset();
    }
    auto quick = assembled ? quickjson::QuickObject::parse(*kept, std::move(layout))
                           : quickjson::QuickObject::parse(*kept);
    if (quick) {
      request.quick_args = std::make_shared<const quickjson::QuickObject>(std::move(*quick));
      request.args_text = kept;
    }
  }
  // Nested past the limit is refused like any other malformed argument text.
  if (!request.args_text && !rows_read) {
    if (const char* too_large = call_cost_refusal(request.command, text)) return refuse(too_large, kMessageTooLargeCode);
    auto args = parse_call_args(request.command, text);
    if (!args) return refuse(args.error());
    request.args = std::move(*args);
  }
  const std::uint64_t text_sent = text.size();
  args_text.reset();
  assembled.reset();
  whole_message.reset();
  kept.reset();

  // Byte arrays cross beside the JSON text as Base64 strings (the message
  // channel turns typed arrays into plain objects of numbered keys), so a
  // PDF of several megabytes never becomes a JSON array of numbers.
  std::vector<Json::binary_t> arrays;
  if (bytes.p && jsc_value_is_array(bytes.p)) {
    GObjectRef<JSCValue> length(jsc_value_object_get_property(bytes.p, "length"));
    const int n = length.p ? jsc_value_to_int32(length.p) : 0;
    std::uint64_t sent = text_sent;
    for (int i = 0; i < n; ++i) {
      GObjectRef<JSCValue> item(jsc_value_object_get_property_at_index(bytes.p, static_cast<guint>(i)));
      if (!item.p || !jsc_value_is_string(item.p))
        return refuse(argument_error(request.command, "bytes", "不是字节数组"));
      char* text = jsc_value_to_string(item.p);
      sent += text ? std::strlen(text) : 0;
      if (sent > kMaxMessageBytes) {
        g_free(text);
        return refuse(kMessageTooLarge, kMessageTooLargeCode);
      }
      auto decoded = decode_base64(text ? text : "");
      g_free(text);
      if (!decoded) return refuse(argument_error(request.command, "bytes", "不是字节数组"));
      arrays.push_back(std::move(*decoded));
    }
  }
  if (!restore_bytes(request.args, arrays)) return refuse(argument_error(request.command, "bytes", "缺少字节数组"));

  request.call_id = next_call++;
  if (request.command == "plugin:event|listen" && request.args.contains("event") && request.args["event"].is_string())
    listen_calls[request.call_id] = request.args["event"].get<std::string>();
  request.window = window.label();
  request.origin = window.page_origin();
  replies[request.call_id] = PendingReply{webkit_script_message_reply_ref(reply),
                                          JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
  host::invoke(app, std::move(request));
}

bool GtkBackend::Impl::take_piece(GtkHostWindow& window, JSCValue* message, WebKitScriptMessageReply* reply,
                                  std::string& command, std::shared_ptr<std::string>& text,
                                  quickjson::Layout& layout) {
  auto answer_with = [&](const std::string& reply_body) {
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), reply_body.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return false;
  };
  GObjectRef<JSCValue> cmd(jsc_value_object_get_property(message, "cmd"));
  GObjectRef<JSCValue> call(jsc_value_object_get_property(message, "call"));
  GObjectRef<JSCValue> index(jsc_value_object_get_property(message, "index"));
  GObjectRef<JSCValue> last(jsc_value_object_get_property(message, "last"));
  GObjectRef<JSCValue> part(jsc_value_object_get_property(message, "part"));
  std::int64_t call_number = 0, at = 0;
  const auto refuse = [&] { return answer_with(reply_text(false, Json("桥接消息格式无效").dump())); };
  if (!cmd.p || !jsc_value_is_string(cmd.p) || !part.p || !jsc_value_is_string(part.p) ||
      !whole_number(call.p, call_number) || !whole_number(index.p, at) || !last.p || !jsc_value_is_boolean(last.p))
    return refuse();
  char* cmd_text = jsc_value_to_string(cmd.p);
  const std::string name = cmd_text ? cmd_text : "";
  g_free(cmd_text);
  std::unique_ptr<char, decltype(&g_free)> piece(jsc_value_to_string(part.p), g_free);
  switch (pieces.add(window.label(), call_number, at, jsc_value_to_boolean(last.p), name, piece ? piece.get() : "",
                     command, text, layout)) {
    case TextPieces::Step::More: return answer_with("");
    case TextPieces::Step::Refused: return refuse();
    case TextPieces::Step::TooLarge:
      return answer_with(refusal_reply(kMessageTooLargeCode, kMessageTooLarge));
    case TextPieces::Step::Whole: return true;
  }
  return refuse();
}

void GtkBackend::Impl::answer(out::Answer&& a) {
  if (auto l = listen_calls.find(a.call_id); l != listen_calls.end()) {
    const Json id = a.ok ? Json::parse(a.json, nullptr, false) : Json();
    if (id.is_number_unsigned()) page_listeners.emplace_back(l->second, id.get<std::uint64_t>());
    listen_calls.erase(l);
  }
  auto it = replies.find(a.call_id);
  if (it == replies.end()) return;
  PendingReply pending = it->second;
  replies.erase(it);
  // A long answer (a raw session's file) is held once beside the engine's
  // string of it: the reply is made from the answer's text, which goes first.
  // A refusal of a known kind goes as the bridge's own refusals do, its
  // kind as the code.
  std::string text = a.ok                                  ? reply_text(true, a.json)
                     : !a.kind.empty() && a.error.is_string() ? refusal_reply(a.kind, a.error.get<std::string>())
                                                            : reply_text(false, a.error.dump(-1, ' ', false, Json::error_handler_t::replace));
  std::string().swap(a.json);
  JSCValue* value = jsc_value_new_string(pending.context, text.c_str());
  std::string().swap(text);
  webkit_script_message_reply_return_value(pending.reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
}

void GtkBackend::Impl::run_script(const std::string& script) {
  for (const auto& w : windows) {
    if (!w->view) continue;
    webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return;  // events and channels belong to the main window's page
  }
}

// Test builds: each message is one JSON line of the report. {"screenshot":
// true} takes the window's picture before the reply (into the file named by
// VELMORA_TEST_SCREENSHOT; {"screenshot": "step-name"} into step-name.png
// beside it), {"last": true} ends the run after it. The reply to
// {"untilShown": true} waits until a second start has shown the main window.
// The reply to {"dispatched": true} is the JSON text of what the host has
// sent the page besides replies ({what: [scripts, bytes]}, see dispatched).
struct TestReply {
  GtkBackend::Impl* impl;
  WebKitScriptMessageReply* reply;
  bool last;
  std::string picture;
  std::string answer;  // empty: the page only waits for the reply

  void send() {
    JSCContext* context = jsc_context_new();
    JSCValue* value = jsc_value_new_string(context, answer.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    g_object_unref(context);
    webkit_script_message_reply_unref(reply);
    if (last) impl->quit(0);
    delete this;
  }
};

void GtkBackend::Impl::test_message(GtkHostWindow& window, const std::string& text, WebKitScriptMessageReply* reply) {
  if (!options.test_report.empty()) std::ofstream(options.test_report, std::ios::app) << text << "\n";
  const Json message = parse_json_text<Json>(text);
  const bool last = message.is_object() && message.value("last", false);
  std::string picture;
  if (message.is_object() && !options.test_screenshot.empty()) {
    const Json& shot = message.value("screenshot", Json());
    if (shot.is_boolean() && shot.get<bool>()) picture = options.test_screenshot;
    // A step name is a plain file name: letters, digits and dashes only.
    if (shot.is_string() && !shot.get<std::string>().empty() &&
        shot.get<std::string>().find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string::npos)
      picture = (std::filesystem::path(options.test_screenshot).parent_path() / (shot.get<std::string>() + ".png")).string();
  }
  auto* pending = new TestReply{this, webkit_script_message_reply_ref(reply), last, picture, {}};
  if (message.is_object() && message.value("dispatched", false)) {
    Json sent = Json::object();
    for (const auto& [what, counts] : dispatched) sent[what] = {counts.first, counts.second};
    pending->answer = sent.dump();
  }
  if (message.is_object() && message.value("untilShown", false) && shown_count == 0) {
    waiting_for_shown.push_back(pending);
    return;
  }
  if (picture.empty() || !window.view) return pending->send();
  webkit_web_view_get_snapshot(
      window.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* pending = static_cast<TestReply*>(data);
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (surface) {
          cairo_surface_write_to_png(surface, pending->picture.c_str());
          cairo_surface_destroy(surface);
        } else {
          std::cerr << "velmora: snapshot failed: " << (error ? error->message : "") << "\n";
          g_clear_error(&error);
        }
        pending->send();
      },
      pending);
}

void GtkBackend::Impl::drop_page_listeners() {
  listen_calls.clear();
  auto listeners = std::move(page_listeners);
  page_listeners.clear();
  for (const auto& [event, id] : listeners) {
    Invocation::Request request;
    request.call_id = next_call++;  // answered into no page
    request.command = "plugin:event|unlisten";
    request.args = Json{{"event", event}, {"eventId", id}};
    request.window = windows.empty() ? "main" : windows.front()->label();
    request.origin = Origin::Local;
    host::invoke(app, std::move(request));
  }
}

void GtkBackend::Impl::offer_instance(const std::string& id) {
  if (!g_application_id_is_valid(id.c_str())) return;
  // A GtkApplication, so that the start-up notification or activation
  // token a second start hands over lets the desktop give this window the
  // focus.
  GtkApplication* candidate = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(candidate, "activate",
                   G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<Impl*>(self)->show_main_window(); }), this);
  // Without a session bus (or with the name taken) this start only goes
  // without the raise: the data folder's lock has decided already.
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(candidate), nullptr, &error) ||
      g_application_get_is_remote(G_APPLICATION(candidate))) {
    g_clear_error(&error);
    g_object_unref(candidate);
    return;
  }
  instance = candidate;
}

void GtkBackend::Impl::show_main_window() {
  for (const auto& w : windows) {
    if (!w->window || w->label() != "main") continue;
    gtk_window_present(w->window);
    ++shown_count;
    for (auto* pending : std::exchange(waiting_for_shown, {})) pending->send();
    return;
  }
}

void GtkBackend::Impl::quit(int code) {
  exit_code = code;
  if (running && !quitting) {
    quitting = true;
    gtk_main_quit();
  }
}

// ---------------------------------------------------------------------------

void GtkBackend::Impl::write_start_log() const {
#if defined(VELMORA_FLAVOR_TEST)
  if (options.test_start_log.empty()) return;
  Json steps = Json::object();
  for (const auto& [step, at] : start_marks) steps[step] = at;
  std::ofstream(options.test_start_log) << steps.dump() << "\n";
#endif
}

void GtkBackend::Impl::log_delivery(const out::Event& event) {
#if defined(VELMORA_FLAVOR_TEST)
  if (options.test_delivery_log.empty()) return;
  if (!delivery_log) delivery_log = std::fopen(options.test_delivery_log.c_str(), "w");
  const auto at = event.payload.find("\"sequence\":");
  if (!delivery_log || at == std::string::npos) return;
  std::fprintf(delivery_log, "%s %lld %.3f\n", event.name.c_str(), std::atoll(event.payload.c_str() + at + 11),
               g_get_real_time() / 1000.0);
  std::fflush(delivery_log);
#else
  (void)event;
#endif
}

GtkBackend::GtkBackend(GtkOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->mark_start("backendMade");
}

GtkBackend::~GtkBackend() {
  for (auto& [id, pending] : impl_->replies) {
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
  }
  if (impl_->web_context) g_object_unref(impl_->web_context);
}

Result<int> GtkBackend::run(AppHandle app, std::function<Result<void>()> ready) {
  Impl& impl = *impl_;
  impl.mark_start("contextBuilt");
  choose_painter();
  choose_script_heap();
  if (!gtk_init_check(nullptr, nullptr)) return make_error("无法连接到图形显示（DISPLAY 未设置或不可用）");
  impl.mark_start("gtkReady");
  impl.app = app;
  const Context& context = app.context();
  impl.policy = serve_policy(context.config.security);
  impl.provider = context.assets;
  impl.unlocked_note = context.unlocked_note;
  if (impl.provider) impl.provider->on_setup();
  impl.dialogs = std::make_unique<FileDialogs>([&impl]() -> GtkWindow* {
    for (const auto& w : impl.windows)
      if (w->window) return w->window;
    return nullptr;
  });

  auto data_dir = app.data_dir();
  if (!data_dir) return make_error(data_dir.error());
  // Everything the web view keeps holds participant data (its copy of the
  // store, its caches), and it is written by the web view's own processes,
  // which inherit this process's file mode mask: from here on every file and
  // folder this process and its children make is private to the user.
  ::umask(077);
  const std::filesystem::path app_cache = std::filesystem::path(g_get_user_cache_dir()) / context.config.identifier;
  const std::string web_data = (*data_dir / "webview").string();
  const std::string web_cache = (app_cache / "webview").string();
  make_private_dir(app_cache);
  make_private_dir(web_data);
  make_private_dir(web_cache);
  impl.mark_start("foldersReady");
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", web_data.c_str(), "base-cache-directory", web_cache.c_str(), nullptr);
  impl.web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(impl.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The interface is Chinese whatever the system locale: dates in fields and
  // their pickers, number formats and the page's language follow it.
  const gchar* languages[] = {"zh-CN", nullptr};
  webkit_web_context_set_preferred_languages(impl.web_context, languages);
  webkit_web_context_register_uri_scheme(
      impl.web_context, kScheme,
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Impl*>(self)->handle_scheme(request); },
      &impl, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  impl.mark_start("webContextReady");

#if defined(VELMORA_FLAVOR_DEBUG)
  if (const auto& dev = context.config.build.dev_url) {
    const auto host_start = dev->find("://");
    const auto path_start = host_start == std::string::npos ? dev->size() : dev->find('/', host_start + 3);
    impl.dev_origin = dev->substr(0, path_start);
  }
#endif
  std::string base = std::string(kOrigin) + "/";
  for (const auto& config : context.config.windows) {
    auto w = std::make_shared<GtkHostWindow>(impl, config);
    w->create(impl.web_context, context.default_window_icon, impl.options);
    impl.windows.push_back(w);
  }
  impl.mark_start("windowsMade");
  for (const auto& w : impl.windows) {
    gtk_widget_show_all(GTK_WIDGET(w->window));
  }
  // Let the windows reach the screen so that monitor and frame are known
  // when the setup hook fits them. The pages load only after the hook, so
  // that every state it registers is there before the first call.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  impl.mark_start("windowsShown");
#if defined(VELMORA_FLAVOR_TEST)
  if (const std::string& hold = impl.options.test_hold_offer; !hold.empty()) {
    if (std::FILE* mark = std::fopen(hold.c_str(), "we")) std::fclose(mark);
    const gint64 until = g_get_monotonic_time() + G_GINT64_CONSTANT(600) * G_USEC_PER_SEC;
    while (::access(hold.c_str(), F_OK) == 0 && g_get_monotonic_time() < until) g_usleep(20 * 1000);
  }
#endif
  // From here on a second start on this folder shows these windows.
  impl.offer_instance(instance_id(context.config.identifier, *data_dir, display_name()));

  if (auto done = ready(); !done) return make_error(done.error());
  impl.mark_start("setupDone");
  for (std::size_t i = 0; i < impl.windows.size(); ++i) {
    std::string url = context.config.windows[i].url;
    std::string uri = base + (url.starts_with("/") ? url.substr(1) : url);
#if defined(VELMORA_FLAVOR_DEBUG)
    if (context.config.build.dev_url) uri = *context.config.build.dev_url;
#endif
    impl.windows[i]->load(uri);
  }
  impl.mark_start("loadStarted");
  impl.write_start_log();
  impl.running = true;
  if (!impl.quitting) gtk_main();
  impl.running = false;
  for (const auto& w : impl.windows)
    if (w->window) gtk_widget_destroy(GTK_WIDGET(w->window));
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  if (impl.instance) g_clear_object(&impl.instance);
  return impl.exit_code;
}

Backend::ShowRunning GtkBackend::show_running_instance(const Context& context, const std::filesystem::path& data_dir) {
  // What lets the desktop hand the focus to the first window: the launch's
  // start-up notification (X11) or activation token (Wayland), taken before
  // opening the display takes them out of the environment (at the first
  // ask: a start asks again while the holder's window is not offered yet).
  static const std::string startup_id = [] {
    const char* startup = std::getenv("DESKTOP_STARTUP_ID");
    return std::string(startup ? startup : "");
  }();
  static const std::string activation_token = [] {
    const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
    return std::string(token ? token : "");
  }();
  // The first window is asked only on the display this start would use;
  // on another display (or with none) there is nothing to show here. Only
  // the display is opened: this start shows nothing itself, so it loads no
  // GTK modules and joins no accessibility bus.
  if (!gdk_init_check(nullptr, nullptr)) return ShowRunning::NobodyToAsk;
  GError* error = nullptr;
  GObjectRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus.p) {
    g_clear_error(&error);
    return ShowRunning::NobodyToAsk;
  }
  const std::string id = instance_id(context.config.identifier, data_dir, display_name());
  GVariantBuilder platform;
  g_variant_builder_init(&platform, G_VARIANT_TYPE_VARDICT);
  if (!startup_id.empty())
    g_variant_builder_add(&platform, "{sv}", "desktop-startup-id", g_variant_new_string(startup_id.c_str()));
  if (!activation_token.empty())
    g_variant_builder_add(&platform, "{sv}", "activation-token", g_variant_new_string(activation_token.c_str()));
  GVariant* reply = g_dbus_connection_call_sync(bus.p, id.c_str(), instance_object_path(id).c_str(),
                                                "org.freedesktop.Application", "Activate",
                                                g_variant_new("(a{sv})", &platform), nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error);
  if (!reply) {
    // Nobody owns the name on this display (yet): the holder is another
    // display's window, a window still starting, or the headless driver.
    g_clear_error(&error);
    return ShowRunning::NoAnswer;
  }
  g_variant_unref(reply);
  return ShowRunning::Shown;
}

void GtkBackend::post(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void GtkBackend::deliver(Outbound&& message) {
  Impl& impl = *impl_;
  if (auto* a = std::get_if<out::Answer>(&message)) {
    impl.answer(std::move(*a));
  } else if (const auto* e = std::get_if<out::Event>(&message)) {
    std::string script;
    for (const auto& listener : e->listeners) {
      const std::string envelope = "{\"event\":" + Json(e->name).dump() + ",\"id\":" +
                                   std::to_string(listener.event_id) + ",\"payload\":" +
                                   (e->payload.empty() ? std::string("null") : e->payload) + "}";
      script += dispatch_script(listener.callback_id, envelope);
    }
    if (!script.empty()) {
      impl.run_script(script);
      impl.log_delivery(*e);
      impl.count_dispatch("event ", e->name, script.size());
    }
  } else if (const auto* c = std::get_if<out::ChannelMessage>(&message)) {
    const std::string script = dispatch_script(c->channel_id, c->payload);
    impl.run_script(script);
    impl.count_dispatch("channel", "", script.size());
  }
}

std::shared_ptr<Window> GtkBackend::window(std::string_view label) {
  for (const auto& w : impl_->windows)
    if (w->window && w->label() == label) return w;
  return nullptr;
}

DialogProvider& GtkBackend::dialogs() { return *impl_->dialogs; }

void GtkBackend::request_exit(int code) { impl_->quit(code); }

void GtkBackend::restart() {
  const auto& argv = impl_->options.argv;
  if (argv.empty()) return;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  std::cerr << "velmora: restart failed: " << std::strerror(errno) << "\n";
}

}  // namespace velmora::host::gtk
