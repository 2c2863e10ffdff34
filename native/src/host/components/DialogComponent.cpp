// plugin:dialog|open / save over the backend's dialogs. Every path a dialog
// hands back may be read for the rest of the run; a path from the save
// dialog may also be written.
#include "host/Core.h"
#include "host/components/Components.h"

namespace velmora::host {
namespace {

// Turns an open or save command into a backend dialog and answers once the user has chosen. The
// options are checked first, then the backend gets them with a callback that holds its own copy of
// the call. When a path comes back, the callback records the right to use it before replying, so
// the page can act on the path as soon as it has it.
Result<DialogOptions> parse_options(const Invocation& call) {
  DialogOptions options;
  const Json& args = call.args();
  auto it = args.find("options");
  if (it == args.end() || it->is_null()) return options;
  if (!it->is_object()) return make_error(argument_error(call.command(), "options", "应为对象"));
  const Json& o = *it;
  try {
    // An optional field of the wrong type is skipped and its default stays. Filters are stricter:
    // an entry without "name" or "extensions", or with wrong types there, throws and refuses the
    // whole call.
    if (o.contains("title") && o["title"].is_string()) options.title = o["title"].get<std::string>();
    if (o.contains("defaultPath") && o["defaultPath"].is_string())
      options.default_path = o["defaultPath"].get<std::string>();
    if (o.contains("directory") && o["directory"].is_boolean()) options.directory = o["directory"].get<bool>();
    if (o.contains("multiple") && o["multiple"].is_boolean()) options.multiple = o["multiple"].get<bool>();
    if (o.contains("filters") && o["filters"].is_array()) {
      for (const auto& f : o["filters"]) {
        DialogFilter filter;
        filter.name = f.at("name").get<std::string>();
        filter.extensions = f.at("extensions").get<std::vector<std::string>>();
        options.filters.push_back(std::move(filter));
      }
    }
  } catch (const std::exception& e) {
    return make_error(argument_error(call.command(), "options", e.what()));
  }
  return options;
}

class DialogComponent final : public Component {
 public:
  std::string name() const override { return "dialog"; }

  bool handle(std::string_view command, Invocation& call) override {
    if (command != "open" && command != "save") return false;
    auto options = parse_options(call);
    if (!options) return call.reject_text(options.error()), true;
    if (options->directory || options->multiple) return call.reject_text(kUnsupported), true;
    // The callback may run after handle() has returned, when the reference `call` can no longer be
    // relied on, so it captures a copy.
    Invocation pending = call;
    const auto use = command == "save" ? AppHandle::PathUse::write : AppHandle::PathUse::read;
    auto done = [pending, use](Result<std::optional<std::string>> picked) {
      if (!picked) return pending.reject_text(picked.error());
      // A dialog closed without a choice is not an error: it answers null and grants nothing.
      if (!picked->has_value()) return pending.resolve("null");
      auto path = scope_path(**picked);
      pending.app().allow_path(path, use);
      pending.resolve_json(path.string());
    };
    if (command == "open")
      call.app().dialogs().open_file(*options, std::move(done));
    else
      call.app().dialogs().save_file(*options, std::move(done));
    return true;
  }
};

}  // namespace

std::shared_ptr<Component> dialog_component() { return std::make_shared<DialogComponent>(); }

}  // namespace velmora::host
