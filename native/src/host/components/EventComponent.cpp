// plugin:event|listen / unlisten, and emit / emit_to as local re-dispatch.
#include "host/Core.h"
#include "host/components/Components.h"

namespace velmora::host {
namespace {

// Connects the page's event commands to the application's listener table and its emit call.
// Listening registers a handler number under an event name and answers an id; unlistening needs
// that same name and id. Emitting turns the payload into JSON text and passes it on under the
// name. Other commands return false, which leaves them unanswered here.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // The bytes are read as unsigned because isalnum() is undefined for negative values.
  // "store:changed" passes, while "a.b" fails on its dot.
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

class EventComponent final : public Component {
 public:
  std::string name() const override { return "event"; }

  bool handle(std::string_view command, Invocation& call) override {
    if (command == "listen") {
      auto event = call.arg<std::string>("event");
      if (!event) return call.reject_text(event.error()), true;
      if (!valid_event_name(*event)) return call.reject_text(argument_error(call.command(), "event", "事件名无效")), true;
      auto handler = call.arg<std::uint64_t>("handler");
      if (!handler) return call.reject_text(handler.error()), true;
      call.resolve_json(call.app().core()->add_listener(*event, *handler));
      return true;
    }
    if (command == "unlisten") {
      auto event = call.arg<std::string>("event");
      if (!event) return call.reject_text(event.error()), true;
      auto id = call.arg<std::uint64_t>("eventId");
      if (!id) return call.reject_text(id.error()), true;
      call.app().core()->remove_listener(*event, *id);
      call.resolve("null");
      return true;
    }
    if (command == "emit" || command == "emit_to") {
      auto event = call.arg<std::string>("event");
      if (!event) return call.reject_text(event.error()), true;
      if (!valid_event_name(*event)) return call.reject_text(argument_error(call.command(), "event", "事件名无效")), true;
      // An absent payload is sent as JSON null. Invalid UTF-8 in it is replaced during the dump,
      // which would otherwise throw.
      auto payload = call.optional_arg<Json>("payload");
      if (!payload) return call.reject_text(payload.error()), true;
      (void)call.app().emit(*event, payload->value_or(Json()).dump(-1, ' ', false, Json::error_handler_t::replace));
      call.resolve("null");
      return true;
    }
    return false;
  }
};

}  // namespace

std::shared_ptr<Component> event_component() { return std::make_shared<EventComponent>(); }

}  // namespace velmora::host
