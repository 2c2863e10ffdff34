// The host's core namespaces. The frontend calls none of these; the granted
// ones answer with harmless facts about the application and its window, or
// with "not supported". None of them touches the file system.
#include "host/Core.h"
#include "host/components/Components.h"

namespace velmora::host {
namespace fs = std::filesystem;

namespace {

// Answers the commands of several small namespaces from the configuration, from path text alone
// and from live queries to a window. Each component takes a command name and an Invocation,
// replies through the Invocation and returns true to say the command was dealt with, so an unknown
// command here is still answered, with kUnsupported. The two JSON helpers give sizes and monitors
// one shape for all the window replies. core_components() gathers the components into one list,
// together with the event component built elsewhere.
Json size_json(const PhysicalSize& s) { return Json{{"width", s.width}, {"height", s.height}}; }

// A monitor without a name still has the "name" member, holding null, so the object's shape does
// not vary. The work area carries its own size and position beside the monitor's.
Json monitor_json(const Monitor& m) {
  return Json{{"name", m.name ? Json(*m.name) : Json()},
              {"size", size_json(m.size)},
              {"position", Json{{"x", m.position.x}, {"y", m.position.y}}},
              {"workArea",
               Json{{"size", size_json(m.work_area_size)},
                    {"position", Json{{"x", m.work_area_position.x}, {"y", m.work_area_position.y}}}}},
              {"scaleFactor", m.scale_factor}};
}

// One class stands for several namespaces, told apart only by the name given at construction.
// Returning true after the rejection marks the command as answered.
class UnsupportedComponent : public Component {
 public:
  explicit UnsupportedComponent(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  bool handle(std::string_view, Invocation& call) override {
    call.reject_text(kUnsupported);
    return true;
  }

 private:
  std::string name_;
};

class AppComponent final : public Component {
 public:
  std::string name() const override { return "app"; }
  bool handle(std::string_view command, Invocation& call) override {
    const Config& c = call.app().config();
    // resolve_json() is given a value to turn into JSON, while resolve() is given text that is
    // already JSON, such as "null" or "false".
    if (command == "name") call.resolve_json(c.product_name);
    else if (command == "version") call.resolve_json(c.version);
    else if (command == "identifier") call.resolve_json(c.identifier);
    else if (command == "toolkit_version") call.resolve_json(VELMORA_VERSION);
    else if (command == "bundle_type") call.resolve("null");
    else if (command == "supports_multiple_windows") call.resolve("false");
    else call.reject_text(kUnsupported);
    return true;
  }
};

class PathComponent final : public Component {
 public:
  std::string name() const override { return "path"; }
  bool handle(std::string_view command, Invocation& call) override {
    if (command == "join") {
      auto paths = call.arg<std::vector<std::string>>("paths");
      // The comma form rejects the call and then returns true, since a refused argument is still
      // an answer.
      if (!paths) return call.reject_text(paths.error()), true;
      fs::path out;
      // Appending an absolute part discards what came before it: "a", "/b", "c" gives "/b/c".
      // Normalising then works on the text alone, so "a", "..", "b" gives "b" without looking at
      // the disk.
      for (const auto& p : *paths) out /= p;
      call.resolve_json(out.lexically_normal().string());
      return true;
    }
    if (command == "basename" || command == "dirname" || command == "extname" || command == "is_absolute" ||
        command == "normalize") {
      auto path = call.arg<std::string>("path");
      if (!path) return call.reject_text(path.error()), true;
      // These follow std::filesystem's rules on the text: for "a/b/" the basename is empty and the
      // dirname is "a/b".
      fs::path p(*path);
      if (command == "basename") call.resolve_json(p.filename().string());
      else if (command == "dirname") call.resolve_json(p.parent_path().string());
      else if (command == "extname") {
        auto ext = p.extension().string();
        // extension() keeps its dot, which is cut here: "a.tar.gz" gives "gz". The empty case is
        // tested first because substr(1) on an empty string throws.
        call.resolve_json(ext.empty() ? ext : ext.substr(1));
      } else if (command == "is_absolute") call.resolve_json(p.is_absolute());
      else call.resolve_json(p.lexically_normal().string());
      return true;
    }
    call.reject_text(kUnsupported);
    return true;
  }
};

class ResourcesComponent final : public Component {
 public:
  std::string name() const override { return "resources"; }
  bool handle(std::string_view command, Invocation& call) override {
    if (command == "close") call.resolve("null");
    else call.reject_text(kUnsupported);
    return true;
  }
};

class WebviewComponent final : public Component {
 public:
  std::string name() const override { return "webview"; }
  bool handle(std::string_view command, Invocation& call) override {
    if (command == "get_all_webviews") {
      Json out = Json::array();
      // The list comes from the configured windows, and each one's label serves as both the
      // webview's and the window's.
      for (const auto& w : call.app().config().windows) out.push_back(Json{{"label", w.label}, {"windowLabel", w.label}});
      call.resolve_json(out);
    } else {
      call.reject_text(kUnsupported);
    }
    return true;
  }
};

class WindowComponent final : public Component {
 public:
  std::string name() const override { return "window"; }
  bool handle(std::string_view command, Invocation& call) override {
    if (command == "get_all_windows") {
      Json out = Json::array();
      for (const auto& w : call.app().config().windows) out.push_back(w.label);
      call.resolve_json(out);
      return true;
    }
    // The calling window is the default; a "label" argument replaces it only when it is a string.
    std::string label = call.window_label();
    if (auto l = call.args().find("label"); l != call.args().end() && l->is_string()) label = l->get<std::string>();
    auto window = call.app().window(label);
    if (!window) return call.reject_text("窗口不存在：" + label), true;
    auto answer_size = [&](Result<PhysicalSize> s) {
      if (!s) return call.reject_text(s.error());
      call.resolve_json(size_json(*s));
    };
    if (command == "title") call.resolve_json(window->title());
    else if (command == "outer_size") answer_size(window->outer_size());
    else if (command == "inner_size") answer_size(window->inner_size());
    else if (command == "scale_factor") call.resolve_json(window->scale_factor());
    else if (command == "is_maximized") {
      // The first test is for a failed query; the answer itself is *m, so a window that is not
      // maximised resolves to false rather than being rejected.
      auto m = window->is_maximized();
      if (!m) call.reject_text(m.error());
      else call.resolve_json(*m);
    } else if (command == "current_monitor" || command == "primary_monitor") {
      // Three outcomes are kept apart: a failed query rejects, no monitor gives null, and a
      // monitor gives its object.
      auto m = window->current_monitor();
      if (!m) call.reject_text(m.error());
      else call.resolve_json(m->has_value() ? monitor_json(**m) : Json());
    } else if (command == "available_monitors") {
      // The list is built from the window's current monitor, so it holds one entry, or none when
      // there is no monitor.
      auto m = window->current_monitor();
      if (!m) call.reject_text(m.error());
      else call.resolve_json(m->has_value() ? Json::array({monitor_json(**m)}) : Json::array());
    } else {
      call.reject_text(kUnsupported);
    }
    return true;
  }
};

}  // namespace

std::vector<std::shared_ptr<Component>> core_components() {
  return {std::make_shared<AppComponent>(),
          event_component(),
          std::make_shared<UnsupportedComponent>("image"),
          std::make_shared<UnsupportedComponent>("menu"),
          std::make_shared<PathComponent>(),
          std::make_shared<ResourcesComponent>(),
          std::make_shared<UnsupportedComponent>("tray"),
          std::make_shared<WebviewComponent>(),
          std::make_shared<WindowComponent>()};
}

}  // namespace velmora::host
