/*
 * Plays the BlueZ side of a D-Bus bus for tests: method calls arriving on one connection change
 * per-device records, and the results go back out as replies and signals. A worker thread runs the
 * GLib loop that dispatches those calls and the frame timers, and control calls that register
 * objects or emit signals are handed to it and waited for. One mutex guards the records and logs,
 * so plain getters can read them from a test's own thread. Objects are registered before the bus
 * name is requested, and on shutdown the worker is joined before its connections are released.
 */
#include "fake_bluez/FakeBluez.h"

#include <gio/gio.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace velmora::ble::test {

// ---------------------------------------------------------------------------
// Private bus

PrivateBus::PrivateBus() {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  // Staying in the foreground keeps the spawned pid that of the daemon itself, so the destructor
  // can signal it and wait for it.
  const char* argv[] = {"dbus-daemon", "--session", "--print-address", "--nofork", nullptr};
  pid_t pid;
  int rc = posix_spawnp(&pid, "dbus-daemon", &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent gives up its write end at once. While it held one, the read loop below would not
  // see end of file if the daemon exited without printing an address.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start dbus-daemon");
  }
  pid_ = pid;
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out[0]);
  if (line.empty()) throw std::runtime_error("dbus-daemon printed no address");
  address_ = line;
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
}

// ---------------------------------------------------------------------------
// The fake service

namespace {

// GDBus takes the method signatures from this text, and reg() looks interfaces up in its parsed
// form. No properties are declared here: clients learn them from GetManagedObjects and from the
// signals.
constexpr const char* kXml = R"(
<node>
  <interface name="org.freedesktop.DBus.ObjectManager">
    <method name="GetManagedObjects"><arg type="a{oa{sa{sv}}}" direction="out"/></method>
    <signal name="InterfacesAdded"><arg type="o"/><arg type="a{sa{sv}}"/></signal>
    <signal name="InterfacesRemoved"><arg type="o"/><arg type="as"/></signal>
  </interface>
  <interface name="org.bluez.Adapter1">
    <method name="StartDiscovery"/>
    <method name="StopDiscovery"/>
    <method name="SetDiscoveryFilter"><arg type="a{sv}" direction="in"/></method>
  </interface>
  <interface name="org.bluez.Device1">
    <method name="Connect"/>
    <method name="Disconnect"/>
  </interface>
  <interface name="org.bluez.GattService1"/>
  <interface name="org.bluez.GattCharacteristic1">
    <method name="WriteValue"><arg type="ay" direction="in"/><arg type="a{sv}" direction="in"/></method>
    <method name="StartNotify"/>
    <method name="StopNotify"/>
  </interface>
  <interface name="org.bluez.GattDescriptor1"/>
</node>)";

const char* kAdapterPath = "/org/bluez/hci0";

struct Dev {
  std::string address;
  std::optional<std::string> name;
  int16_t rssi = -60;
  sim::DeviceModel model;
  bool listed = false;
  bool connected = false;
  bool resolved = false;
  bool notifying = false;
  std::vector<guint> gatt_ids;  // registered GATT objects
  guint device_id = 0;
  // Null means that no frames are running. The record holds its own reference next to the one the
  // context takes on attach, which is why stop_frames() both destroys and unrefs.
  GSource* timer = nullptr;
  // Counts motion frames since the last Connect and doubles as the model's clock, at 10 ms a
  // frame.
  uint64_t frames = 0;
  std::vector<FakeWrite> writes;
  std::string path() const { return FakeBluez::device_path(address); }
  std::string service() const { return path() + "/service000a"; }
  std::string cmd() const { return service() + "/char000b"; }
  std::string notify() const { return service() + "/char000d"; }
  std::string desc() const { return notify() + "/desc000f"; }
};

GVariant* dict(std::initializer_list<std::pair<const char*, GVariant*>> items) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  for (auto& [k, v] : items) g_variant_builder_add(&b, "{sv}", k, v);
  return g_variant_builder_end(&b);
}

GVariant* strv(std::initializer_list<const char*> v) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (auto* s : v) g_variant_builder_add(&b, "s", s);
  return g_variant_builder_end(&b);
}

GVariant* bytes(const std::vector<uint8_t>& v) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, v.data(), v.size(), 1);
}

}  // namespace

struct FakeBluez::Impl : std::enable_shared_from_this<Impl> {
  GMainContext* ctx = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(ctx, FALSE);
  std::thread thread;
  GDBusConnection* conn = nullptr;
  GDBusConnection* rogue = nullptr;
  GDBusNodeInfo* info = nullptr;
  std::vector<guint> base_ids;
  // Taken by handlers, timers and control calls. run() blocks its caller until the job is done,
  // and jobs take this mutex, so it must not be held when calling run().
  mutable std::mutex mu;
  std::map<std::string, std::unique_ptr<Dev>> devs;
  std::vector<std::string> calls;
  bool discovering = false;
  std::optional<std::pair<std::string, std::string>> fail_start;

  // Executes fn on the loop thread and returns when it has finished. A call already on that thread
  // runs fn directly, since waiting there for the loop would never end.
  void run(std::function<void()> fn) {
    if (std::this_thread::get_id() == thread.get_id()) return fn();
    std::promise<void> done;
    // The job captures locals by reference, which holds because the caller waits for the promise.
    // The function object itself is on the heap, as GLib deletes it after the callback returns,
    // when the caller may already have gone on.
    auto* job = new std::function<void()>([&] {
      fn();
      done.set_value();
    });
    g_main_context_invoke_full(
        ctx, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    done.get_future().wait();
  }

  GDBusConnection* open(const std::string& address) {
    GError* err = nullptr;
    auto* c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (!c) {
      std::string m = err ? err->message : "?";
      g_clear_error(&err);
      throw std::runtime_error("fake bluez: " + m);
    }
    // With exit-on-close set, GLib would end the test process with SIGTERM when the private daemon
    // goes away.
    g_dbus_connection_set_exit_on_close(c, FALSE);
    return c;
  }

  void own_name() {
    GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.bluez", 4u),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    if (r) g_variant_unref(r);
  }
  void release_name() {
    GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", "org.bluez"),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    if (r) g_variant_unref(r);
  }

  void start(const std::string& address) {
    std::promise<void> ready;
    std::exception_ptr error;
    thread = std::thread([this, address, &ready, &error] {
      // GDBus delivers an object's calls to the thread-default context in force at registration,
      // so ctx must be pushed on this thread before reg() is called.
      g_main_context_push_thread_default(ctx);
      try {
        conn = open(address);
        // A second connection has its own unique name, so signals sent on it carry a sender other
        // than the owner of org.bluez.
        rogue = open(address);
        info = g_dbus_node_info_new_for_xml(kXml, nullptr);
        base_ids.push_back(reg("/", "org.freedesktop.DBus.ObjectManager"));
        base_ids.push_back(reg(kAdapterPath, "org.bluez.Adapter1"));
        // The name comes last, so a client that sees org.bluez appear finds the adapter and the
        // object manager already registered.
        own_name();
      } catch (...) {
        error = std::current_exception();
      }
      const bool ok = !error;  // `error` lives on start()'s stack: read it before waking start()
      ready.set_value();
      if (ok) g_main_loop_run(loop);
      g_main_context_pop_thread_default(ctx);
    });
    ready.get_future().wait();
    if (error) {
      stop();
      std::rethrow_exception(error);
    }
  }

  void stop() {
    run([this] {
      for (auto& [a, d] : devs) stop_frames(*d);
    });
    g_main_loop_quit(loop);
    // Joining first means that no handler or timer can still be using the connections and the
    // context released below.
    if (thread.joinable()) thread.join();
    if (conn) g_object_unref(conn);
    if (rogue) g_object_unref(rogue);
    if (info) g_dbus_node_info_unref(info);
    g_main_loop_unref(loop);
    g_main_context_unref(ctx);
  }

  guint reg(const std::string& path, const char* iface) {
    static const GDBusInterfaceVTable vtable = {&Impl::on_method, nullptr, nullptr, {}};
    GError* err = nullptr;
    guint id = g_dbus_connection_register_object(conn, path.c_str(), g_dbus_node_info_lookup_interface(info, iface),
                                                 &vtable, this, nullptr, &err);
    if (!id) {
      std::string m = err ? err->message : "?";
      g_clear_error(&err);
      throw std::runtime_error("fake bluez: register " + path + ": " + m);
    }
    return id;
  }

  // ---- properties ----

  GVariant* device_props(const Dev& d) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "Address", g_variant_new_string(d.address.c_str()));
    // Alias is sent in either case and falls back to the address, while Name is left out for an
    // unnamed device. A device AA:BB:CC:DD:EE:01 without a name thus has that address as Alias and
    // no Name key.
    g_variant_builder_add(&b, "{sv}", "Alias", g_variant_new_string(d.name ? d.name->c_str() : d.address.c_str()));
    if (d.name) g_variant_builder_add(&b, "{sv}", "Name", g_variant_new_string(d.name->c_str()));
    g_variant_builder_add(&b, "{sv}", "UUIDs", strv({"0000ffe5-0000-1000-8000-00805f9a34fb"}));
    g_variant_builder_add(&b, "{sv}", "RSSI", g_variant_new_int16(d.rssi));
    g_variant_builder_add(&b, "{sv}", "Adapter", g_variant_new_object_path(kAdapterPath));
    g_variant_builder_add(&b, "{sv}", "Connected", g_variant_new_boolean(d.connected));
    g_variant_builder_add(&b, "{sv}", "ServicesResolved", g_variant_new_boolean(d.resolved));
    return g_variant_builder_end(&b);
  }

  // (path, interface, properties) of the device's GATT objects.
  std::vector<std::tuple<std::string, const char*, GVariant*>> gatt_objects(const Dev& d) {
    std::vector<std::tuple<std::string, const char*, GVariant*>> v;
    v.emplace_back(d.service(), "org.bluez.GattService1",
                   dict({{"UUID", g_variant_new_string("0000ffe5-0000-1000-8000-00805f9a34fb")},
                         {"Device", g_variant_new_object_path(d.path().c_str())},
                         {"Primary", g_variant_new_boolean(TRUE)}}));
    v.emplace_back(d.cmd(), "org.bluez.GattCharacteristic1",
                   dict({{"UUID", g_variant_new_string("0000ffe9-0000-1000-8000-00805f9a34fb")},
                         {"Service", g_variant_new_object_path(d.service().c_str())},
                         {"Flags", strv({"write-without-response", "write"})}}));
    v.emplace_back(d.notify(), "org.bluez.GattCharacteristic1",
                   dict({{"UUID", g_variant_new_string("0000ffe4-0000-1000-8000-00805f9a34fb")},
                         {"Service", g_variant_new_object_path(d.service().c_str())},
                         {"Flags", strv({"notify"})},
                         {"Notifying", g_variant_new_boolean(d.notifying)}}));
    v.emplace_back(d.desc(), "org.bluez.GattDescriptor1",
                   dict({{"UUID", g_variant_new_string("00002902-0000-1000-8000-00805f9a34fb")},
                         {"Characteristic", g_variant_new_object_path(d.notify().c_str())}}));
    return v;
  }

  static GVariant* one_iface(const char* iface, GVariant* props) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sa{sv}}"));
    g_variant_builder_add(&b, "{s@a{sv}}", iface, props);
    return g_variant_builder_end(&b);
  }

  // Builds the snapshot a client reads on arrival. It follows the same gates as the signals: a
  // device appears once list() has run, and its GATT objects once add_gatt() has.
  GVariant* managed_objects() {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{oa{sa{sv}}}"));
    g_variant_builder_add(&b, "{o@a{sa{sv}}}", kAdapterPath,
                          one_iface("org.bluez.Adapter1",
                                    dict({{"Address", g_variant_new_string("00:1A:7D:DA:71:13")},
                                          {"Powered", g_variant_new_boolean(TRUE)},
                                          {"Discovering", g_variant_new_boolean(discovering)}})));
    for (auto& [a, d] : devs) {
      if (!d->listed) continue;
      g_variant_builder_add(&b, "{o@a{sa{sv}}}", d->path().c_str(), one_iface("org.bluez.Device1", device_props(*d)));
      if (d->gatt_ids.empty()) continue;
      for (auto& [path, iface, props] : gatt_objects(*d))
        g_variant_builder_add(&b, "{o@a{sa{sv}}}", path.c_str(), one_iface(iface, props));
    }
    return g_variant_new("(@a{oa{sa{sv}}})", g_variant_builder_end(&b));
  }

  void emit(GDBusConnection* c, const std::string& path, const char* iface, const char* member, GVariant* params) {
    g_dbus_connection_emit_signal(c, nullptr, path.c_str(), iface, member, params, nullptr);
  }

  void changed(const std::string& path, const char* iface, GVariant* props) {
    emit(conn, path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
         g_variant_new("(s@a{sv}@as)", iface, props, strv({})));
  }

  void added(const std::string& path, const char* iface, GVariant* props) {
    emit(conn, "/", "org.freedesktop.DBus.ObjectManager", "InterfacesAdded",
         g_variant_new("(o@a{sa{sv}})", path.c_str(), one_iface(iface, props)));
  }

  void removed(const std::string& path, std::initializer_list<const char*> ifaces) {
    emit(conn, "/", "org.freedesktop.DBus.ObjectManager", "InterfacesRemoved",
         g_variant_new("(o@as)", path.c_str(), strv(ifaces)));
  }

  // ---- device behaviour ----

  void list(Dev& d) {
    // Discovery can start again later, and a second registration of the same path and interface
    // would fail in reg() and throw.
    if (d.listed) return;
    d.listed = true;
    d.device_id = reg(d.path(), "org.bluez.Device1");
    added(d.path(), "org.bluez.Device1", device_props(d));
  }

  void add_gatt(Dev& d) {
    // The tree stays published after a disconnect, so a reconnect passes here without new
    // InterfacesAdded signals.
    if (!d.gatt_ids.empty()) return;
    for (auto& [path, iface, props] : gatt_objects(d)) {
      // Service and descriptor have no methods to dispatch, so they are announced but not
      // registered as objects.
      if (std::string(iface) != "org.bluez.GattService1" && std::string(iface) != "org.bluez.GattDescriptor1")
        d.gatt_ids.push_back(reg(path, iface));
      added(path, iface, props);
    }
  }

  void drop_link(Dev& d) {
    stop_frames(d);
    if (!d.connected) return;
    d.connected = false;
    d.resolved = false;
    d.notifying = false;
    changed(d.path(), "org.bluez.Device1",
            dict({{"Connected", g_variant_new_boolean(FALSE)}, {"ServicesResolved", g_variant_new_boolean(FALSE)}}));
  }

  void stop_frames(Dev& d) {
    if (d.timer) {
      g_source_destroy(d.timer);
      g_source_unref(d.timer);
      d.timer = nullptr;
    }
  }

  void notify_value(Dev& d, const std::vector<uint8_t>& v) {
    changed(d.notify(), "org.bluez.GattCharacteristic1", dict({{"Value", bytes(v)}}));
  }

  void start_frames(Dev& d) {
    // A repeated StartNotify keeps the running timer, so the frame rate does not double.
    if (d.timer) return;
    d.timer = g_timeout_source_new(10);
    struct Tick {
      Impl* self;
      Dev* d;
    };
    g_source_set_callback(
        d.timer,
        [](gpointer p) -> gboolean {
          auto* t = static_cast<Tick*>(p);
          std::lock_guard lk(t->self->mu);
          // Model time comes from the frame count and not from a clock: frames 0, 1 and 2 are
          // computed for 0, 10 and 20 ms, however late the timer fires. The count goes on after
          // StopNotify and starts again from 0 when a Connect brings the link up.
          auto frame = t->d->model.motion_frame(static_cast<double>(t->d->frames * 10));
          ++t->d->frames;
          t->self->notify_value(*t->d, frame);
          return G_SOURCE_CONTINUE;
        },
        new Tick{this, &d}, [](gpointer p) { delete static_cast<Tick*>(p); });
    g_source_attach(d.timer, ctx);
  }

  // Matches the device object itself or something below it. The added slash keeps a device at
  // dev_AA_BB from claiming the path dev_AA_BBC.
  Dev* by_path(const std::string& path) {
    for (auto& [a, d] : devs)
      if (path == d->path() || path.rfind(d->path() + "/", 0) == 0) return d.get();
    return nullptr;
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar* path, const gchar* iface, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
    static_cast<Impl*>(self)->method(path, iface, method, params, inv);
  }

  void method(const std::string& path, const std::string& iface, const std::string& m, GVariant* params,
              GDBusMethodInvocation* inv) {
    std::lock_guard lk(mu);
    std::string short_iface = iface.substr(iface.rfind('.') + 1);
    // Logged before the call is judged, so refused calls appear as well. org.bluez.Device1 and
    // Connect give Device1.Connect.
    calls.push_back(short_iface + "." + m);
    if (m == "GetManagedObjects") return g_dbus_method_invocation_return_value(inv, managed_objects());
    if (m == "SetDiscoveryFilter") return g_dbus_method_invocation_return_value(inv, nullptr);
    if (m == "StartDiscovery") {
      // The planned failure is used up by one call and leaves discovering unchanged, so a retry is
      // judged as if this call had not come.
      if (fail_start) {
        auto [name, msg] = *fail_start;
        fail_start.reset();
        return g_dbus_method_invocation_return_dbus_error(inv, name.c_str(), msg.c_str());
      }
      if (discovering)
        return g_dbus_method_invocation_return_dbus_error(inv, "org.bluez.Error.InProgress", "Operation already in progress");
      discovering = true;
      // Signals go out before the reply on the same connection, so a client that has its reply has
      // already been sent the listed devices.
      for (auto& [a, d] : devs) list(*d);
      return g_dbus_method_invocation_return_value(inv, nullptr);
    }
    if (m == "StopDiscovery") {
      if (!discovering) return g_dbus_method_invocation_return_dbus_error(inv, "org.bluez.Error.Failed", "No discovery started");
      discovering = false;
      return g_dbus_method_invocation_return_value(inv, nullptr);
    }
    // The calls above concern the root or the adapter, which belong to no device; from here on the
    // path must lead to one.
    Dev* d = by_path(path);
    if (!d) return g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownObject", path.c_str());
    if (m == "Connect") {
      if (!d->connected) {
        d->connected = true;
        d->frames = 0;
        // The order is Connected, then the GATT objects, then ServicesResolved. A client that
        // waits for ServicesResolved can then rely on the characteristics being there; turning the
        // last two round would let it look too early.
        changed(d->path(), "org.bluez.Device1", dict({{"Connected", g_variant_new_boolean(TRUE)}}));
        add_gatt(*d);
        d->resolved = true;
        changed(d->path(), "org.bluez.Device1", dict({{"ServicesResolved", g_variant_new_boolean(TRUE)}}));
      }
      return g_dbus_method_invocation_return_value(inv, nullptr);
    }
    if (m == "Disconnect") {
      drop_link(*d);
      return g_dbus_method_invocation_return_value(inv, nullptr);
    }
    if (!d->connected) return g_dbus_method_invocation_return_dbus_error(inv, "org.bluez.Error.Failed", "Not connected");
    if (m == "StartNotify") {
      if (path != d->notify()) return g_dbus_method_invocation_return_dbus_error(inv, "org.bluez.Error.NotSupported", "Operation is not supported");
      d->notifying = true;
      start_frames(*d);
      return g_dbus_method_invocation_return_value(inv, nullptr);
    }
    if (m == "StopNotify") {
      d->notifying = false;
      stop_frames(*d);
      return g_dbus_method_invocation_return_value(inv, nullptr);
    }
    if (m == "WriteValue") {
      GVariant* value;
      GVariant* opts;
      g_variant_get(params, "(@ay@a{sv})", &value, &opts);
      gsize n = 0;
      auto* data = static_cast<const uint8_t*>(g_variant_get_fixed_array(value, &n, 1));
      FakeWrite w;
      // The log names the command characteristic by UUID; a write to another object keeps its
      // path, so a test can tell where it went.
      w.char_uuid = path == d->cmd() ? "0000ffe9-0000-1000-8000-00805f9a34fb" : path;
      w.bytes.assign(data, data + n);
      const gchar* type = nullptr;
      if (g_variant_lookup(opts, "type", "&s", &type)) w.type = type;
      g_variant_unref(value);
      g_variant_unref(opts);
      auto effect = d->model.handle_command(w.bytes);
      d->writes.push_back(std::move(w));
      if (effect.read_register) {
        struct Reply {
          Impl* self;
          Dev* d;
          uint8_t reg;
        };
        GSource* s = g_timeout_source_new(30);
        g_source_set_callback(
            s,
            [](gpointer p) -> gboolean {
              auto* r = static_cast<Reply*>(p);
              std::lock_guard lk(r->self->mu);
              // Notifying is tested when the reply falls due, not when it was asked for, so a
              // StopNotify or a disconnect within the 30 ms drops the reply.
              if (r->d->notifying) r->self->notify_value(*r->d, r->d->model.register_reply(r->reg));
              return G_SOURCE_REMOVE;
            },
            new Reply{this, d, *effect.read_register}, [](gpointer p) { delete static_cast<Reply*>(p); });
        g_source_attach(s, ctx);
        // After attaching, the context's reference keeps the one-shot source alive until it has
        // fired, so this one is dropped at once.
        g_source_unref(s);
      }
      return g_dbus_method_invocation_return_value(inv, nullptr);
    }
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", m.c_str());
  }
};

FakeBluez::FakeBluez(const std::string& bus_address) : impl_(std::make_shared<Impl>()) { impl_->start(bus_address); }

FakeBluez::~FakeBluez() { impl_->stop(); }

std::string FakeBluez::device_path(const std::string& address) {
  std::string p = std::string(kAdapterPath) + "/dev_" + address;
  // D-Bus object paths allow letters, digits and underscores between the slashes, so the colons
  // have to go.
  for (auto& c : p)
    if (c == ':') c = '_';
  return p;
}

void FakeBluez::add_device(const std::string& address, std::optional<std::string> name, int16_t rssi) {
  impl_->run([&] {
    std::lock_guard lk(impl_->mu);
    auto d = std::make_unique<Dev>();
    d->address = address;
    d->name = std::move(name);
    d->rssi = rssi;
    // Moving the unique_ptr leaves the record where it is, so the reference stays good for list()
    // below. While discovery runs, a new device is announced at once; otherwise the next
    // successful StartDiscovery does it.
    auto& ref = *d;
    impl_->devs[address] = std::move(d);
    if (impl_->discovering) impl_->list(ref);
  });
}

void FakeBluez::power_off(const std::string& address) {
  impl_->run([&] {
    std::lock_guard lk(impl_->mu);
    impl_->drop_link(*impl_->devs.at(address));
  });
}

void FakeBluez::remove_device(const std::string& address) {
  impl_->run([&] {
    std::lock_guard lk(impl_->mu);
    auto& d = *impl_->devs.at(address);
    impl_->stop_frames(d);
    impl_->removed(d.path(), {"org.bluez.Device1"});
  });
}

void FakeBluez::restart() {
  impl_->run([&] {
    std::lock_guard lk(impl_->mu);
    for (auto& [a, d] : impl_->devs) impl_->stop_frames(*d);
    impl_->release_name();
    impl_->own_name();
  });
}

void FakeBluez::spoof_notification(const std::string& address, std::vector<uint8_t> value) {
  impl_->run([&] {
    std::lock_guard lk(impl_->mu);
    auto& d = *impl_->devs.at(address);
    // Path, interface and layout are the same as in notify_value(); the sender is what differs, so
    // a client has to look at that to tell the two apart.
    impl_->emit(impl_->rogue, d.notify(), "org.freedesktop.DBus.Properties", "PropertiesChanged",
                g_variant_new("(s@a{sv}@as)", "org.bluez.GattCharacteristic1", dict({{"Value", bytes(value)}}), strv({})));
    // Emitting just queues the message. The flush waits until it has been written out, so it is on
    // its way when the call returns.
    g_dbus_connection_flush_sync(impl_->rogue, nullptr, nullptr);
  });
}

void FakeBluez::fail_next_start_discovery(std::string error_name, std::string message) {
  // A plain store under the mutex needs no trip to the loop thread. A second call before the next
  // StartDiscovery replaces the first error.
  std::lock_guard lk(impl_->mu);
  impl_->fail_start = std::make_pair(std::move(error_name), std::move(message));
}

std::vector<FakeWrite> FakeBluez::writes(const std::string& address) const {
  std::lock_guard lk(impl_->mu);
  // at() throws std::out_of_range for an address that was not added. The log is copied under the
  // lock, so the caller's list does not change as more writes arrive.
  return impl_->devs.at(address)->writes;
}

std::vector<std::string> FakeBluez::calls() const {
  std::lock_guard lk(impl_->mu);
  return impl_->calls;
}

uint64_t FakeBluez::frames_sent(const std::string& address) const {
  std::lock_guard lk(impl_->mu);
  return impl_->devs.at(address)->frames;
}

int FakeBluez::factory_resets(const std::string& address) const {
  std::lock_guard lk(impl_->mu);
  return impl_->devs.at(address)->model.factory_resets;
}

bool FakeBluez::discovering() const {
  std::lock_guard lk(impl_->mu);
  return impl_->discovering;
}

}  // namespace velmora::ble::test
