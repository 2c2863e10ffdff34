// The host core: start-up failures, the access list, command routing,
// argument decoding, channels and the order of everything sent to the page.
#include "host/Host.h"
#include "host/components/Components.h"
#include "test_backend.h"

#include <gtest/gtest.h>

#include <thread>

namespace velmora::host {
namespace {

using testing::TestBackend;
using testing::test_context;

struct StateA {
  int value = 0;
};
struct StateB {};

TEST(Builder, RegisteringOneStateTypeTwiceFailsStartUp) {
  Builder builder;
  builder.manage(std::make_shared<StateA>()).manage(std::make_shared<StateB>()).manage(std::make_shared<StateA>());
  bool setup_ran = false;
  builder.setup([&](AppHandle&) -> Result<void> {
    setup_ran = true;
    return {};
  });
  TestBackend backend;
  auto result = builder.run(test_context(), backend);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("StateA"), std::string::npos) << result.error();
  EXPECT_FALSE(setup_ran);
}

TEST(Builder, SetupErrorStopsTheApplication) {
  Builder builder;
  builder.setup([](AppHandle&) -> Result<void> { return make_error("updater broke"); });
  TestBackend backend;
  bool body_ran = false;
  backend.body = [&](TestBackend&) { body_ran = true; };
  auto result = builder.run(test_context(), backend);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("updater broke"), std::string::npos);
  EXPECT_FALSE(body_ran);
}

TEST(Builder, StatesRegisteredInSetupAreThereForTheFirstCall) {
  Builder builder;
  builder.manage(std::make_shared<StateA>(StateA{7}));
  builder.setup([](AppHandle& app) -> Result<void> {
    EXPECT_TRUE(app.manage(std::make_shared<StateB>()));
    EXPECT_FALSE(app.manage(std::make_shared<StateB>()));  // a second one is refused
    return {};
  });
  builder.invoke_handler([](Invocation& call) {
    auto a = call.state<StateA>();
    auto b = call.state<StateB>();
    call.resolve_json(a && b ? (*a)->value : -1);
    return true;
  });
  TestBackend backend;
  backend.body = [](TestBackend& b) { EXPECT_EQ(b.call("probe").value, 7); };
  ASSERT_TRUE(builder.run(test_context(), backend).ok());
}

// --- the access list ------------------------------------------------------

AccessList one_grant() {
  AccessList acl;
  acl.allow("plugin:app|name", AccessList::Grant{{"main"}, true});
  return acl;
}

TEST(AccessList, DecidesByWholeKeyWindowAndOrigin) {
  struct Case {
    const char* command;
    const char* window;
    Origin origin;
    bool allowed;
  } cases[] = {
      {"plugin:app|name", "main", Origin::Local, true},
      {"plugin:app|Name", "main", Origin::Local, false},
      {"plugin:app|name ", "main", Origin::Local, false},
      {"plugin:app|nam", "main", Origin::Local, false},
      {"plugin:app|name", "Main", Origin::Local, false},
      {"plugin:app|name", "main2", Origin::Local, false},
      {"plugin:app|name", "other", Origin::Local, false},
      {"plugin:app|name", "main", Origin::Remote, false},
  };
  auto acl = one_grant();
  for (const auto& c : cases)
    EXPECT_EQ(acl.allows(c.command, c.window, c.origin), c.allowed) << c.command << " from " << c.window;
}

TEST(AccessList, GlobPatterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {{"main", "main", true},   {"main", "mainx", false}, {"m*", "main", true},
               {"*", "", true},          {"ma?n", "main", true},   {"ma?n", "man", false},
               {"*-view", "a-view", true}, {"*-view", "a-vie", false}};
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST(Invoke, RoutesHostAndOwnCommands) {
  Builder builder;
  builder.invoke_handler([](Invocation& call) {
    if (call.command() != "own_command") return false;
    call.resolve("\"own\"");
    return true;
  });
  TestBackend backend;
  backend.body = [](TestBackend& b) {
    struct Case {
      const char* cmd;
      const char* window;
      Origin origin;
      bool ok;
      Json value;
    } cases[] = {
        {"plugin:app|name", "main", Origin::Local, true, "Velmora"},
        {"plugin:app|name", "other", Origin::Local, false, "Command plugin:app|name not allowed by ACL"},
        {"plugin:app|name", "main", Origin::Remote, false, "Command plugin:app|name not allowed by ACL"},
        {"plugin:dialog|message", "main", Origin::Local, false, "Command plugin:dialog|message not allowed by ACL"},
        {"own_command", "main", Origin::Local, true, "own"},
        {"own_command", "other", Origin::Local, false, "Command own_command not allowed by ACL"},
        {"own_command", "main", Origin::Remote, false, "Command own_command not allowed by ACL"},
        {"Own_command", "main", Origin::Local, false, command_not_found("Own_command")},
    };
    for (const auto& c : cases) {
      auto a = b.call(c.cmd, Json::object(), c.window, c.origin);
      EXPECT_EQ(a.ok, c.ok) << c.cmd;
      EXPECT_EQ(a.value, c.value) << c.cmd;
    }
  };
  ASSERT_TRUE(builder.run(test_context(one_grant()), backend).ok());
}

// --- arguments --------------------------------------------------------------

TEST(Invocation, ArgumentErrorsNameCommandAndKey) {
  Builder builder;
  builder.invoke_handler([](Invocation& call) {
    if (call.command() == "want_string") {
      auto v = call.arg<std::string>("sessionId");
      v ? call.resolve_json(*v) : call.reject_text(v.error());
    } else if (call.command() == "want_strings") {
      auto v = call.arg<std::vector<std::string>>("accountIds");
      v ? call.resolve_json(*v) : call.reject_text(v.error());
    } else if (call.command() == "want_optional") {
      auto v = call.optional_arg<double>("timeoutMs");
      v ? call.resolve_json(v->has_value() ? Json(**v) : Json()) : call.reject_text(v.error());
    } else if (call.command() == "want_channel") {
      auto v = call.channel("onEvent");
      v ? call.resolve_json(v->id()) : call.reject_text(v.error());
    } else if (call.command() == "want_state") {
      auto v = call.state<StateA>();
      v ? call.resolve("null") : call.reject_text(v.error());
    } else {
      return false;
    }
    return true;
  });
  TestBackend backend;
  backend.body = [](TestBackend& b) {
    struct Case {
      const char* cmd;
      Json args;
      bool ok;
      const char* key;  // named in the error
    } cases[] = {
        {"want_string", {{"sessionId", "s1"}}, true, nullptr},
        {"want_string", Json::object(), false, "sessionId"},
        {"want_string", {{"sessionId", 5}}, false, "sessionId"},
        {"want_string", {{"sessionId", nullptr}}, false, "sessionId"},
        {"want_strings", {{"accountIds", {"a", "b"}}}, true, nullptr},
        {"want_strings", {{"accountIds", "a"}}, false, "accountIds"},
        {"want_strings", {{"accountIds", {"a", 1}}}, false, "accountIds"},
        {"want_optional", Json::object(), true, nullptr},
        {"want_optional", {{"timeoutMs", nullptr}}, true, nullptr},
        {"want_optional", {{"timeoutMs", 250}}, true, nullptr},
        {"want_optional", {{"timeoutMs", "250"}}, false, "timeoutMs"},
        {"want_channel", {{"onEvent", {{"__channel", 4}}}}, true, nullptr},
        {"want_channel", {{"onEvent", 4}}, false, "onEvent"},
        {"want_channel", Json::object(), false, "onEvent"},
        {"want_state", Json::object(), false, "StateA"},
    };
    for (const auto& c : cases) {
      auto a = b.call(c.cmd, c.args);
      EXPECT_EQ(a.ok, c.ok) << c.cmd << " " << c.args;
      if (!c.ok) {
        ASSERT_TRUE(a.value.is_string());
        auto text = a.value.get<std::string>();
        EXPECT_NE(text.find(c.cmd), std::string::npos) << text;
        EXPECT_NE(text.find(c.key), std::string::npos) << text;
      }
    }
  };
  ASSERT_TRUE(builder.run(test_context(), backend).ok());
}

TEST(Invocation, AnsweredOnceAndNeverLeftHanging) {
  Builder builder;
  builder.invoke_handler([](Invocation& call) {
    if (call.command() == "twice") {
      call.resolve("1");
      call.resolve("2");
      call.reject_text("late");
      return true;
    }
    if (call.command() == "dropped") return true;  // handled, but nobody answers
    return false;
  });
  TestBackend backend;
  backend.body = [](TestBackend& b) {
    auto id = b.send_call("twice");
    b.pump_for(std::chrono::milliseconds(20));
    int answers = 0;
    for (const auto& m : b.delivered)
      if (auto* a = std::get_if<out::Answer>(&m); a && a->call_id == id) ++answers;
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(b.answer_of(id)->value, 1);
    auto dropped = b.call("dropped");
    EXPECT_FALSE(dropped.ok);
    EXPECT_EQ(b.app.pending_calls(), 0u);
  };
  ASSERT_TRUE(builder.run(test_context(), backend).ok());
}

// --- ordering -----------------------------------------------------------------

TEST(Outbound, EventsChannelsAndAnswersFromWorkersArriveInOrder) {
  Builder builder;
  builder.invoke_handler([](Invocation& call) {
    if (call.command() != "work") return false;
    auto channel = call.channel("onEvent");
    std::thread([call, channel = *channel] {
      for (int i = 0; i < 50; ++i) {
        (void)call.app().emit("progress", std::to_string(i));
        (void)channel.send(std::to_string(i));
      }
      (void)call.app().emit("status", "\"done\"");
      call.resolve("\"finished\"");
    }).detach();
    return true;
  });
  TestBackend backend;
  backend.body = [](TestBackend& b) {
    auto listened = b.call("plugin:event|listen", {{"event", "status"}, {"handler", 9}});
    ASSERT_TRUE(listened.ok) << listened.value;
    auto id = b.send_call("work", {{"onEvent", {{"__channel", 3}}}});
    ASSERT_TRUE(b.pump_until([&] { return b.answer_of(id).has_value(); }));
    int expected_event = 0, expected_message = 0;
    bool saw_status = false, saw_answer = false;
    for (const auto& m : b.delivered) {
      if (auto* e = std::get_if<out::Event>(&m)) {
        if (e->name == "progress") {
          EXPECT_FALSE(saw_status);
          EXPECT_EQ(e->payload, std::to_string(expected_event++));
        } else if (e->name == "status") {
          EXPECT_FALSE(saw_answer) << "status must arrive before the answer";
          ASSERT_EQ(e->listeners.size(), 1u);
          EXPECT_EQ(e->listeners[0].callback_id, 9u);
          EXPECT_EQ(e->listeners[0].event_id, listened.value.get<std::uint64_t>());
          saw_status = true;
        }
      } else if (auto* c = std::get_if<out::ChannelMessage>(&m)) {
        EXPECT_EQ(c->channel_id, 3u);
        EXPECT_EQ(c->index, static_cast<std::uint64_t>(expected_message));
        EXPECT_EQ(c->payload, std::to_string(expected_message++));
      } else if (auto* a = std::get_if<out::Answer>(&m); a && a->call_id == id) {
        EXPECT_TRUE(saw_status);
        saw_answer = true;
      }
    }
    EXPECT_EQ(expected_event, 50);
    EXPECT_EQ(expected_message, 50);
    EXPECT_TRUE(saw_answer);
  };
  AccessList acl;
  acl.allow("plugin:event|listen", AccessList::Grant{{"main"}, true});
  ASSERT_TRUE(builder.run(test_context(acl), backend).ok());
}

TEST(Events, UnlistenStopsDelivery) {
  Builder builder;
  TestBackend backend;
  backend.body = [](TestBackend& b) {
    auto id = b.call("plugin:event|listen", {{"event", "zuzu-imu-pose"}, {"handler", 1}}).value;
    (void)b.app.emit("zuzu-imu-pose", "1");
    EXPECT_TRUE(b.call("plugin:event|unlisten", {{"event", "zuzu-imu-pose"}, {"eventId", id}}).ok);
    (void)b.app.emit("zuzu-imu-pose", "2");
    EXPECT_FALSE(b.call("plugin:event|listen", {{"event", "bad name!"}, {"handler", 1}}).ok);
    std::vector<std::size_t> listeners;
    for (const auto& m : b.delivered)
      if (auto* e = std::get_if<out::Event>(&m)) listeners.push_back(e->listeners.size());
    EXPECT_EQ(listeners, (std::vector<std::size_t>{1, 0}));
  };
  AccessList acl;
  acl.allow("plugin:event|listen", AccessList::Grant{{"main"}, true});
  acl.allow("plugin:event|unlisten", AccessList::Grant{{"main"}, true});
  ASSERT_TRUE(builder.run(test_context(acl), backend).ok());
}

}  // namespace
}  // namespace velmora::host

namespace velmora::host {
namespace {

class ExitProbe final : public Component {
 public:
  int* exits;
  explicit ExitProbe(int* e) : exits(e) {}
  std::string name() const override { return "probe"; }
  bool handle(std::string_view, Invocation&) override { return false; }
  void on_exit(AppHandle&) override { ++*exits; }
};

TEST(Lifecycle, ExitAndRestartRunTheExitHandlingOnce) {
  int exits = 0;
  {
    Builder builder;
    builder.component(std::make_shared<ExitProbe>(&exits));
    TestBackend backend;
    backend.body = [&](TestBackend& b) {
      b.app.restart();
      b.pump_until([&] { return b.restarted; });
      EXPECT_EQ(exits, 1);
    };
    ASSERT_TRUE(builder.run(test_context(), backend).ok());
    EXPECT_TRUE(backend.restarted);
  }
  EXPECT_EQ(exits, 1);
  {
    Builder builder;
    builder.component(std::make_shared<ExitProbe>(&exits));
    TestBackend backend;  // the window closes when the body ends
    ASSERT_TRUE(builder.run(test_context(), backend).ok());
  }
  EXPECT_EQ(exits, 2);
}

}  // namespace
}  // namespace velmora::host
