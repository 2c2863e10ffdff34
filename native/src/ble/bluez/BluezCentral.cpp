/*
 * Drives BlueZ over D-Bus and presents it through the Central, Adapter and Peripheral interfaces.
 * One thread runs a GLib main loop that sends the method calls and receives the signals, while
 * coroutines wait on an rt::Wakeup for the answers. Signals and GetManagedObjects replies fill a
 * cache of objects by path, guarded by mu_, from which handles read properties, connection state
 * and characteristics. Object signals are dropped until the owner of org.bluez is known, so
 * adapters() normally comes first. After connect(), discover_services() must succeed before
 * subscribe() or write() can find a characteristic's path.
 */
#include "ble/bluez/BluezCentral.h"

#include "runtime/AsyncMutex.h"
#include "runtime/Combinators.h"
#include "runtime/Wakeup.h"

#include <gio/gio.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace velmora::ble::bluez {
namespace {

using Var = std::shared_ptr<GVariant>;

// Takes a freshly built, floating variant into shared ownership. Variants that GLib returns with a
// full reference are wrapped directly in a Var instead, because ref_sink would add a second
// reference to them.
Var adopt(GVariant* v) {
  if (!v) return nullptr;
  return Var(g_variant_ref_sink(v), g_variant_unref);
}

constexpr const char* kBluez = "org.bluez";
constexpr const char* kAdapter = "org.bluez.Adapter1";
constexpr const char* kDevice = "org.bluez.Device1";
constexpr const char* kService = "org.bluez.GattService1";
constexpr const char* kChar = "org.bluez.GattCharacteristic1";
constexpr const char* kDesc = "org.bluez.GattDescriptor1";
constexpr const char* kBus = "org.freedesktop.DBus";
const char* kNotConnected = "设备未连接";
// Reported while owner_ is empty, that is, while no process is known to own org.bluez.
const char* kServiceGone = "蓝牙服务未运行";

// `limit` appears only in the text for a local timeout. A remote error is rewritten in place:
// "GDBus.Error:org.bluez.Error.Failed: x" becomes "x (org.bluez.Error.Failed)".
std::string error_text(GError* err, rt::Millis limit) {
  if (!err) return "未知错误";
  if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return timeout_text(limit);
  if (g_dbus_error_is_remote_error(err)) {
    // Read before stripping, because for an unregistered error the name exists only in the message
    // prefix that stripping removes.
    gchar* name = g_dbus_error_get_remote_error(err);
    g_dbus_error_strip_remote_error(err);
    std::string text = std::string(err->message) + " (" + (name ? name : "") + ")";
    g_free(name);
    return text;
  }
  return err->message;
}

// Turns BlueZ's flag names into GATT property bits: {"read", "notify"} gives 0x02 | 0x10 = 0x12.
// Names not in the table are skipped, and a null or wrongly typed value gives 0.
uint8_t flag_bits(GVariant* flags) {
  static const std::map<std::string, uint8_t> bits{
      {"broadcast", prop::kBroadcast},
      {"read", prop::kRead},
      {"write-without-response", prop::kWriteWithoutResponse},
      {"write", prop::kWrite},
      {"notify", prop::kNotify},
      {"indicate", prop::kIndicate},
      {"authenticated-signed-writes", prop::kAuthenticatedSignedWrites},
      {"extended-properties", prop::kExtendedProperties},
  };
  uint8_t out = 0;
  if (!flags || !g_variant_is_of_type(flags, G_VARIANT_TYPE_STRING_ARRAY)) return out;
  gsize n = 0;
  const gchar** v = g_variant_get_strv(flags, &n);
  for (gsize i = 0; i < n; ++i)
    if (auto it = bits.find(v[i]); it != bits.end()) out |= it->second;
  // Frees just the pointer array; the strings still belong to the variant.
  g_free(v);
  return out;
}

// Properties of one interface of one object.
using Props = std::map<std::string, Var>;
// One D-Bus object: interface name to the properties last reported for it.
struct Object {
  std::map<std::string, Props> ifaces;
};

// Object paths are accepted as well as strings, since links such as "Adapter", "Service" and
// "Characteristic" are paths. A missing key and a value of another type both give nullopt.
std::optional<std::string> str_prop(const Props& p, const char* key) {
  auto it = p.find(key);
  if (it == p.end() || !it->second) return std::nullopt;
  if (!g_variant_is_of_type(it->second.get(), G_VARIANT_TYPE_STRING) &&
      !g_variant_is_of_type(it->second.get(), G_VARIANT_TYPE_OBJECT_PATH))
    return std::nullopt;
  return std::string(g_variant_get_string(it->second.get(), nullptr));
}

// Has three outcomes, so callers compare with == true or == false; a missing property then matches
// neither.
std::optional<bool> bool_prop(const Props& p, const char* key) {
  auto it = p.find(key);
  if (it == p.end() || !it->second || !g_variant_is_of_type(it->second.get(), G_VARIANT_TYPE_BOOLEAN))
    return std::nullopt;
  return g_variant_get_boolean(it->second.get()) != 0;
}

// Overwrites the keys present in `dict` and leaves the others as they were. "{&sv}" lends the key
// but gives a new reference to the value, which the Var takes over.
void merge_props(Props& into, GVariant* dict /* a{sv} */) {
  GVariantIter it;
  const gchar* key;
  GVariant* value;
  g_variant_iter_init(&it, dict);
  while (g_variant_iter_next(&it, "{&sv}", &key, &value)) into[key] = Var(value, g_variant_unref);
}

// True for strict descendants. With parent "/a/dev_1", the path "/a/dev_1/service1" matches, but
// "/a/dev_10" does not, because the character after the prefix must be a slash; the parent itself
// does not match either.
bool under(const std::string& path, const std::string& parent) {
  return path.size() > parent.size() && path.compare(0, parent.size(), parent) == 0 && path[parent.size()] == '/';
}

class BluezCentral;

struct Watch {
  // Weak, because the QueueStream handed to the caller owns the queue. Dropping the stream is
  // enough to unsubscribe it; push() removes the expired entry later.
  std::vector<std::weak_ptr<rt::AsyncQueue<Notification>>> streams;
  std::vector<std::shared_ptr<rt::Wakeup>> waiters;  // woken on any change of the device
};

// ---------------------------------------------------------------------------

class BluezCentral final : public Central, public std::enable_shared_from_this<BluezCentral> {
 public:
  BluezCentral(rt::Runtime& rt, BluezOptions opt) : rt_(rt), opt_(std::move(opt)) {}

  ~BluezCentral() override {
    // Without start() there is neither a loop nor a thread to stop.
    if (!loop_) return;
    g_main_loop_quit(loop_);
    // The last reference may go away inside a callback on the bus thread
    // itself; that thread then ends on its own once the callback returns.
    if (std::this_thread::get_id() == thread_.get_id()) {
      // A thread cannot join itself, and destroying a std::thread that is still joinable
      // terminates the process.
      thread_.detach();
    } else if (thread_.joinable()) {
      thread_.join();
    }
  }

  // Blocks until the bus has been tried and the loop runs. A bus that cannot be opened is not
  // reported here: conn_ stays null and call() returns bus_error_.
  void start() {
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, FALSE);
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false;
    thread_ = std::thread([this, &mu, &cv, &ready] {
      // GDBus delivers signals and call results to the context that is the thread default when the
      // subscription or call is made. This must therefore come before open_bus(), or the callbacks
      // would go to another context.
      g_main_context_push_thread_default(ctx_);
      open_bus();
      // Only locals after the loop: the object may be gone by then.
      GMainContext* ctx = ctx_;
      GMainLoop* loop = loop_;
      GDBusConnection* conn = conn_;
      std::vector<guint> subs = subscriptions_;
      // Report readiness from inside the running loop: a quit that came
      // before g_main_loop_run would be lost, and the destructor's join would
      // then wait for good.
      struct Ready {
        std::mutex& mu;
        std::condition_variable& cv;
        bool& ready;
      } readiness{mu, cv, ready};
      GSource* running = g_idle_source_new();
      g_source_set_callback(
          running,
          [](gpointer data) -> gboolean {
            auto* r = static_cast<Ready*>(data);
            {
              std::lock_guard lk(r->mu);
              r->ready = true;
            }
            r->cv.notify_one();
            return G_SOURCE_REMOVE;
          },
          &readiness, nullptr);
      g_source_attach(running, ctx);
      // The context took its own reference when the source was attached.
      g_source_unref(running);
      g_main_loop_run(loop);
      // Reached once the destructor has quit the loop. The clean-up uses the copies made above,
      // since a detached thread gets here after the members are gone.
      for (guint id : subs) g_dbus_connection_signal_unsubscribe(conn, id);
      if (conn) g_object_unref(conn);
      g_main_context_pop_thread_default(ctx);
      g_main_loop_unref(loop);
      g_main_context_unref(ctx);
    });
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return ready; });
  }

  // ---- D-Bus plumbing ----------------------------------------------------

  struct CallState {
    // The state is shared by the waiting task and GLib's completion callback, so a cancelled task
    // can leave early and whichever lets go last frees it.
    std::shared_ptr<rt::Wakeup> wake = rt::Wakeup::make();
    GCancellable* cancel = g_cancellable_new();
    // reply and err are written on the bus thread before wake fires and read by the task after the
    // wait, which is what orders the two accesses.
    Var reply;
    GError* err = nullptr;
    ~CallState() {
      g_object_unref(cancel);
      g_clear_error(&err);
    }
  };

  // Runs `fn` on the bus thread, or at once when already called there. GLib carries a single
  // pointer, so the callable moves to the heap and the destroy notifier deletes it.
  void on_glib(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        ctx_, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  /// One method call with its own limit. `params` may be null; it is sunk.
  Task<Result<Var>> call(std::string dest, std::string path, std::string iface, std::string method, GVariant* params,
                         rt::Millis limit) {
    if (!conn_) co_return make_error(bus_error_);
    auto st = std::make_shared<CallState>();
    // Sinking makes this an ordinary shared reference that the lambda can carry to the bus thread;
    // GDBus takes its own reference to a variant that is not floating.
    Var p = adopt(params);
    // Keeps the central alive until the lambda has run. This copy may turn out to be the last
    // reference, which is how the destructor can come to run on the bus thread.
    auto self = shared_from_this();
    on_glib([self, st, dest, path, iface, method, p, limit] {
      // C user data cannot hold a shared_ptr, so a heap copy travels with the call; the callback
      // puts it in a unique_ptr and so frees it on success, failure and cancellation alike.
      auto* keep = new std::shared_ptr<CallState>(st);
      g_dbus_connection_call(
          self->conn_, dest.c_str(), path.c_str(), iface.c_str(), method.c_str(), p ? p.get() : nullptr, nullptr,
          G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(limit.count()), st->cancel,
          [](GObject* src, GAsyncResult* res, gpointer data) {
            std::unique_ptr<std::shared_ptr<CallState>> keep(static_cast<std::shared_ptr<CallState>*>(data));
            auto& st = *keep;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &st->err);
            if (reply) st->reply = Var(reply, g_variant_unref);
            st->wake->fire();
          },
          keep);
    });
    auto ec = co_await st->wake->wait();
    if (ec) {
      // Ends the local wait for the reply; a request already sent is not taken back. That is why
      // connect() follows up with a Disconnect.
      g_cancellable_cancel(st->cancel);
      throw std::system_error(asio::error::operation_aborted);
    }
    if (st->reply) co_return st->reply;
    co_return make_error(error_text(st->err, limit));
  }

  Task<Result<Var>> bluez(std::string path, std::string iface, std::string method, GVariant* params,
                          std::optional<rt::Millis> limit = std::nullopt) {
    // Applies opt_.call_timeout when the caller gives no limit of its own.
    return call(kBluez, std::move(path), std::move(iface), std::move(method), params, limit.value_or(opt_.call_timeout));
  }

  // ---- object cache ------------------------------------------------------

  void open_bus() {
    GError* err = nullptr;
    if (opt_.bus_address) {
      // A connection made from an address must be told to authenticate as a client and to register
      // with the message bus; g_bus_get_sync() below does both itself.
      conn_ = g_dbus_connection_new_for_address_sync(
          opt_.bus_address->c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &err);
    } else {
      conn_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
    }
    if (!conn_) {
      bus_error_ = error_text(err, opt_.list_timeout);
      g_clear_error(&err);
      return;
    }
    // GLib's shared bus connections end the process by default when the bus closes; here the loss
    // is handled as a lost owner instead.
    g_dbus_connection_set_exit_on_close(conn_, FALSE);
    // The bus itself going away ends everything bluetoothd told us, too.
    g_signal_connect(conn_, "closed",
                     G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer self) {
                       static_cast<BluezCentral*>(self)->owner_changed("");
                     }),
                     this);
    // Subscribed without a sender filter: each handler checks the sender
    // against the owner of org.bluez itself.
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(conn_, kBus, kBus, "NameOwnerChanged", "/org/freedesktop/DBus",
                                                                kBluez, G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, this, nullptr));
    // With no member filter, this one subscription brings both InterfacesAdded and
    // InterfacesRemoved.
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(conn_, nullptr, "org.freedesktop.DBus.ObjectManager",
                                                                nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                &on_signal, this, nullptr));
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(conn_, nullptr, "org.freedesktop.DBus.Properties",
                                                                "PropertiesChanged", nullptr, nullptr,
                                                                G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, this, nullptr));
  }

  static void on_signal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* iface,
                        const gchar* member, GVariant* params, gpointer self) {
    // A missing sender becomes an empty string, which signal() drops, as it matches neither the
    // bus name nor a known owner.
    static_cast<BluezCentral*>(self)->signal(sender ? sender : "", path, iface, member, params);
  }

  // Runs on the bus thread and updates the cache. Each payload's type is checked before unpacking
  // in the object branches, because g_variant_get() requires a matching format.
  void signal(const std::string& sender, const std::string& path, const std::string& iface, const std::string& member,
              GVariant* params) {
    if (member == "NameOwnerChanged") {
      // Only the bus itself speaks for name ownership.
      if (sender != kBus) return;
      const gchar *name, *old_owner, *new_owner;
      g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
      if (std::string(name) != kBluez) return;
      // new_owner is empty when the name was given up without a successor.
      owner_changed(new_owner);
      return;
    }
    {
      // The lock ends with this block because the branches below take mu_ again, and std::mutex is
      // not recursive.
      std::lock_guard lk(mu_);
      if (owner_.empty() || sender != owner_) return;  // not from bluetoothd
    }
    if (member == "InterfacesAdded" && g_variant_is_of_type(params, G_VARIANT_TYPE("(oa{sa{sv}})"))) {
      const gchar* obj;
      GVariant* ifaces;
      // "&o" lends the path from params, while "@" hands out a new reference that must be released
      // below.
      g_variant_get(params, "(&o@a{sa{sv}})", &obj, &ifaces);
      std::lock_guard lk(mu_);
      add_interfaces(obj, ifaces);
      g_variant_unref(ifaces);
      wake_device_of(obj);
    } else if (member == "InterfacesRemoved" && g_variant_is_of_type(params, G_VARIANT_TYPE("(oas)"))) {
      const gchar* obj;
      GVariant* names;
      g_variant_get(params, "(&o@as)", &obj, &names);
      std::lock_guard lk(mu_);
      auto it = objects_.find(obj);
      gsize n = 0;
      const gchar** v = g_variant_get_strv(names, &n);
      for (gsize i = 0; i < n; ++i) {
        if (it != objects_.end()) it->second.ifaces.erase(v[i]);
        // Losing the Device1 interface ends the device's streams even when the path was not in the
        // cache.
        if (std::string(v[i]) == kDevice) end_device(obj);
      }
      g_free(v);
      g_variant_unref(names);
      if (it != objects_.end() && it->second.ifaces.empty()) objects_.erase(it);
      wake_device_of(obj);
    } else if (member == "PropertiesChanged" && g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) {
      const gchar* changed_iface;
      GVariant* changed;
      GVariant* invalidated;
      g_variant_get(params, "(&s@a{sv}@as)", &changed_iface, &changed, &invalidated);
      properties_changed(path, changed_iface, changed, invalidated);
      g_variant_unref(changed);
      g_variant_unref(invalidated);
    }
    (void)iface;
  }

  void properties_changed(const std::string& path, const std::string& iface, GVariant* changed, GVariant* invalidated) {
    std::lock_guard lk(mu_);
    // Creates the entry when the path is not known yet, so a change that arrives before the object
    // tree is kept.
    auto& props = objects_[path].ifaces[iface];
    if (iface == kChar) {
      // BlueZ delivers a notification as a change of the characteristic's Value property. The
      // lookup gives null when Value is absent or is not a byte array.
      GVariant* value = g_variant_lookup_value(changed, "Value", G_VARIANT_TYPE_BYTESTRING);
      if (value) {
        gsize n = 0;
        auto* data = static_cast<const uint8_t*>(g_variant_get_fixed_array(value, &n, 1));
        Notification note;
        note.value.assign(data, data + n);
        // The signal carries no UUID, so it comes from the cached properties. Without one the
        // notification is not delivered, as a reader could not tell its source.
        auto u = str_prop(props, "UUID");
        if (u)
          if (auto parsed = Uuid::parse(*u)) note.uuid = *parsed;
        g_variant_unref(value);
        if (u) {
          for (auto& [dev, w] : watches_)
            if (under(path, dev)) push(w, note);
        }
      }
    }
    merge_props(props, changed);
    gsize n = 0;
    const gchar** v = g_variant_get_strv(invalidated, &n);
    // Invalidated properties changed without their new value being sent; erasing them makes
    // readers see "missing" rather than an outdated value.
    for (gsize i = 0; i < n; ++i) props.erase(v[i]);
    g_free(v);
    if (iface == kDevice) {
      // Tests for an explicit false: a device whose Connected property is missing keeps its
      // streams.
      if (bool_prop(props, "Connected") == false) end_device(path);
      wake_device_of(path);
    }
  }

  void owner_changed(const std::string& new_owner) {
    std::lock_guard lk(mu_);
    // An unchanged owner must not reach the clearing below, which would throw away a valid cache.
    if (new_owner == owner_) return;
    // bluetoothd went away or was replaced: everything it told us is void.
    owner_ = new_owner;
    objects_.clear();
    // A new daemon holds no discovery session for us. With an old count left in place,
    // start_scan() would just count up and never send StartDiscovery.
    scan_count_.clear();
    // Woken waiters check the state again in discover_services() and fail there, since the cache
    // is empty by now.
    for (auto& [dev, w] : watches_) end_watch(w);
    if (!owner_.empty()) reload_on_glib();
  }

  // Called with mu_ held: closes the streams of a device and wakes its waiters.
  void end_device(const std::string& path) {
    auto it = watches_.find(path);
    if (it != watches_.end()) end_watch(it->second);
  }
  // Needs mu_. The Watch itself stays in the map, so a later connection can register new streams
  // and waiters in it.
  static void end_watch(Watch& w) {
    for (auto& s : w.streams)
      if (auto q = s.lock()) q->close();
    w.streams.clear();
    for (auto& x : w.waiters) x->fire();
    w.waiters.clear();
  }
  static void push(Watch& w, const Notification& n) {
    // Removes queues whose stream has been dropped, so the list does not grow with each stream
    // ever taken.
    std::erase_if(w.streams, [](auto& s) { return s.expired(); });
    for (auto& s : w.streams)
      if (auto q = s.lock()) q->push(n);
  }
  // Needs mu_. Matches in both directions: a change at "/x/hci0/dev_1/service1" wakes the waiters
  // of "/x/hci0/dev_1", and so does a change at "/x/hci0". Waiters are removed as they fire, so
  // one that wants more must register again.
  void wake_device_of(const std::string& path) {
    for (auto& [dev, w] : watches_)
      if (path == dev || under(path, dev) || under(dev, path)) {
        for (auto& x : w.waiters) x->fire();
        w.waiters.clear();
      }
  }

  void add_interfaces(const std::string& path, GVariant* ifaces /* a{sa{sv}} */) {
    GVariantIter it;
    const gchar* name;
    GVariant* props;
    g_variant_iter_init(&it, ifaces);
    while (g_variant_iter_next(&it, "{&s@a{sv}}", &name, &props)) {
      // Indexing creates the interface entry even when it has no properties, so lookups by
      // interface name still find it.
      merge_props(objects_[path].ifaces[name], props);
      g_variant_unref(props);
    }
  }

  // Needs mu_. Merges into the cache and removes nothing, so whoever switches to another owner
  // must clear objects_ first.
  void load_tree(GVariant* reply /* (a{oa{sa{sv}}}) */) {
    GVariant* objs = g_variant_get_child_value(reply, 0);
    GVariantIter it;
    const gchar* path;
    GVariant* ifaces;
    g_variant_iter_init(&it, objs);
    while (g_variant_iter_next(&it, "{&o@a{sa{sv}}}", &path, &ifaces)) {
      add_interfaces(path, ifaces);
      g_variant_unref(ifaces);
    }
    g_variant_unref(objs);
  }

  // After a new owner appears: read its tree from the GLib thread itself.
  void reload_on_glib() {
    // A weak reference, so that a pending reply does not keep the central alive. The call is
    // asynchronous because owner_changed() holds mu_, which the callback takes itself.
    auto self = weak_from_this();
    g_dbus_connection_call(
        conn_, kBluez, "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(opt_.list_timeout.count()), nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::weak_ptr<BluezCentral>> w(static_cast<std::weak_ptr<BluezCentral>*>(data));
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
          // On failure the cache keeps what it has; later signals or the next adapters() call fill
          // it.
          if (!reply) return;
          if (auto c = w->lock()) {
            std::lock_guard lk(c->mu_);
            c->load_tree(reply);
          }
          g_variant_unref(reply);
        },
        new std::weak_ptr<BluezCentral>(self));
  }

  /// Reads the owner of org.bluez and its whole object tree.
  Task<Result<void>> refresh() {
    // Asks the bus for the unique connection name behind org.bluez. Signals carry that unique name
    // as their sender, so it is what signal() must compare with.
    auto owner = co_await call(kBus, "/org/freedesktop/DBus", kBus, "GetNameOwner", g_variant_new("(s)", kBluez),
                               opt_.list_timeout);
    if (!owner) co_return make_error(owner.error());
    {
      const gchar* name;
      g_variant_get(owner->get(), "(&s)", &name);
      std::lock_guard lk(mu_);
      // Set before the tree is requested, so that signals arriving during the read are accepted.
      // With the same owner the cache stays and the new tree is merged over it.
      if (owner_ != name) {
        owner_ = name;
        objects_.clear();
      }
    }
    auto tree = co_await bluez("/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr, opt_.list_timeout);
    if (!tree) co_return make_error(tree.error());
    std::lock_guard lk(mu_);
    load_tree(tree->get());
    co_return Result<void>();
  }

  // ---- Central -----------------------------------------------------------

  Task<Result<std::vector<std::shared_ptr<Adapter>>>> adapters() override;

  // Held by reference: the runtime must outlive the central.
  rt::Runtime& rt_;
  BluezOptions opt_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  // conn_, bus_error_ and subscriptions_ are filled by open_bus() before start() returns and not
  // changed afterwards, so they are read without mu_.
  GDBusConnection* conn_ = nullptr;
  std::string bus_error_;
  std::vector<guint> subscriptions_;

  std::mutex mu_;  // everything below
  // Unique bus name of the process that owns org.bluez; empty while there is none known.
  std::string owner_;
  std::map<std::string, Object> objects_;
  std::map<std::string, Watch> watches_;  // device path -> streams and waiters
  // Scans in progress per adapter path: successful start_scan() calls not yet matched by
  // stop_scan().
  std::map<std::string, int> scan_count_;
  // Serialises starting and stopping per adapter. These locks are held across co_await, which must
  // not be done with mu_.
  std::map<std::string, std::shared_ptr<rt::AsyncMutex>> scan_locks_;
  // Handles hold the central; the central only remembers them, so that one
  // path keeps one handle while anybody holds it.
  std::map<std::string, std::weak_ptr<Adapter>> adapter_handles_;
  std::map<std::string, std::weak_ptr<Peripheral>> device_handles_;
};


// ---------------------------------------------------------------------------

class BluezPeripheral final : public Peripheral {
 public:
  BluezPeripheral(std::shared_ptr<BluezCentral> c, std::string path, Address addr)
      : c_(std::move(c)), path_(std::move(path)), addr_(addr) {}

  Address address() const override { return addr_; }

  Task<Result<std::optional<PeripheralProperties>>> properties() override {
    // Holding a std::mutex in a coroutine is fine here because the body never suspends.
    std::lock_guard lk(c_->mu_);
    auto obj = c_->objects_.find(path_);
    if (obj == c_->objects_.end()) co_return std::optional<PeripheralProperties>();
    auto dev = obj->second.ifaces.find(kDevice);
    if (dev == obj->second.ifaces.end()) co_return std::optional<PeripheralProperties>();
    const Props& p = dev->second;
    PeripheralProperties out;
    // The address from the handle's creation is the fallback when the cached one is missing or
    // does not parse.
    out.address = addr_;
    if (auto a = str_prop(p, "Address"))
      if (auto parsed = parse_address(*a)) out.address = *parsed;
    // Name, not Alias: the alias falls back to the address.
    out.local_name = str_prop(p, "Name");
    if (auto it = p.find("UUIDs"); it != p.end() && it->second &&
                                    g_variant_is_of_type(it->second.get(), G_VARIANT_TYPE_STRING_ARRAY)) {
      gsize n = 0;
      const gchar** v = g_variant_get_strv(it->second.get(), &n);
      for (gsize i = 0; i < n; ++i)
        if (auto u = Uuid::parse(v[i])) out.services.push_back(*u);
      g_free(v);
    }
    if (auto it = p.find("RSSI"); it != p.end() && it->second && g_variant_is_of_type(it->second.get(), G_VARIANT_TYPE_INT16))
      out.rssi = g_variant_get_int16(it->second.get());
    co_return std::optional<PeripheralProperties>(std::move(out));
  }

  // A missing service is an error, while a device that is unknown or has no Connected property
  // counts as false.
  Task<Result<bool>> is_connected() override {
    std::lock_guard lk(c_->mu_);
    if (c_->owner_.empty()) co_return make_error(kServiceGone);
    co_return connected_locked();
  }

  Task<Result<void>> connect() override {
    // Failures of the call come back as a Result; what is caught here is the exception call()
    // throws on cancellation. co_await is not allowed in a handler, so the clean-up runs as a
    // detached task.
    try {
      auto r = co_await c_->bluez(path_, kDevice, "Connect", nullptr, c_->opt_.connect_timeout);
      if (!r) co_return make_error(r.error());
      co_return Result<void>();
    } catch (const std::system_error&) {
      // Abandoned by the caller: BlueZ would go on trying, so cancel the
      // pending connection too.
      rt::spawn_detached(c_->rt_, cancel_connect(c_, path_));
      // The cancelled caller must still see operation_aborted.
      throw;
    }
  }

  Task<Result<void>> disconnect() override {
    auto r = co_await c_->bluez(path_, kDevice, "Disconnect", nullptr);
    if (!r) co_return make_error(r.error());
    co_return Result<void>();
  }

  Task<Result<void>> discover_services() override {
    // One deadline for the whole wait, so that unrelated changes of the device do not extend it.
    auto deadline = c_->rt_.steady_now() + c_->opt_.resolve_timeout;
    // BlueZ resolves services by itself after connecting, so this sends no request: it checks the
    // cache, sleeps until something about the device changes, and checks again.
    for (;;) {
      auto w = rt::Wakeup::make();
      {
        std::lock_guard lk(c_->mu_);
        if (c_->owner_.empty()) co_return make_error(kServiceGone);
        auto& p = device_props();
        if (bool_prop(p, "Connected") != true) co_return make_error(kNotConnected);
        if (bool_prop(p, "ServicesResolved") == true) {
          collect();
          co_return Result<void>();
        }
        // Registered under the same lock as the check above; a change that comes between the check
        // and the wait therefore still fires `w`.
        c_->watches_[path_].waiters.push_back(w);
      }
      // The cast truncates, so with less than 1 ms left the count is 0 and the time is up.
      auto left = std::chrono::duration_cast<rt::Millis>(deadline - c_->rt_.steady_now());
      if (left.count() <= 0) co_return make_error(timeout_text(c_->opt_.resolve_timeout));
      auto waited = co_await rt::with_timeout(c_->rt_, w->wait(), left);
      if (!waited) co_return make_error(timeout_text(c_->opt_.resolve_timeout));
    }
  }

  std::vector<Characteristic> characteristics() const override {
    std::lock_guard lk(c_->mu_);
    std::vector<Characteristic> out;
    for (auto& [ch, path] : chars_) out.push_back(ch);
    return out;
  }

  // The reply only confirms the subscription; values arrive as PropertiesChanged signals and reach
  // the streams through properties_changed().
  Task<Result<void>> subscribe(const Characteristic& ch) override {
    auto path = char_path(ch);
    if (!path) co_return make_error("没有这个特征");
    auto r = co_await c_->bluez(*path, kChar, "StartNotify", nullptr);
    if (!r) co_return make_error(r.error());
    co_return Result<void>();
  }

  Task<Result<void>> unsubscribe(const Characteristic& ch) override {
    auto path = char_path(ch);
    if (!path) co_return make_error("没有这个特征");
    auto r = co_await c_->bluez(*path, kChar, "StopNotify", nullptr);
    if (!r) co_return make_error(r.error());
    co_return Result<void>();
  }

  Task<Result<void>> write(const Characteristic& ch, std::vector<uint8_t> value, WriteType type) override {
    // Looked up before any variant is built, so the early return has nothing to release.
    auto path = char_path(ch);
    if (!path) co_return make_error("没有这个特征");
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&opts, "{sv}", "type",
                          g_variant_new_string(type == WriteType::WithoutResponse ? "command" : "request"));
    // Copies the bytes, so the variant does not depend on `value` afterwards.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, value.data(), value.size(), 1);
    auto r = co_await c_->bluez(*path, kChar, "WriteValue", g_variant_new("(@aya{sv})", bytes, &opts));
    if (!r) co_return make_error(r.error());
    co_return Result<void>();
  }

  Task<Result<std::unique_ptr<NotificationStream>>> notifications() override {
    // The connection check and the registration share one lock: a disconnect is either seen here
    // or closes the new queue.
    std::lock_guard lk(c_->mu_);
    if (c_->owner_.empty()) co_return make_error(kServiceGone);
    if (!connected_locked()) co_return make_error(kNotConnected);
    auto q = std::make_shared<rt::AsyncQueue<Notification>>();
    c_->watches_[path_].streams.push_back(q);
    co_return std::unique_ptr<NotificationStream>(new QueueStream(q));
  }

 private:
  // Takes its own copies of the central and the path, because the handle may be gone by the time
  // it runs. Its outcome is ignored, as nobody is waiting for it.
  static Task<void> cancel_connect(std::shared_ptr<BluezCentral> c, std::string path) {
    (void)co_await c->bluez(path, kDevice, "Disconnect", nullptr);
  }

  // With c_->mu_ held.
  const Props& device_props() {
    // A static empty map lets the function return a reference even when the device is not cached.
    // A reference to cached properties is valid only while the lock is held.
    static const Props none;
    auto obj = c_->objects_.find(path_);
    if (obj == c_->objects_.end()) return none;
    auto dev = obj->second.ifaces.find(kDevice);
    return dev == obj->second.ifaces.end() ? none : dev->second;
  }
  bool connected_locked() { return bool_prop(device_props(), "Connected") == true; }

  // With c_->mu_ held: the GATT objects under the device, in path order
  // (BlueZ names them by attribute handle).
  void collect() {
    // Rebuilt from nothing, so repeating the discovery does not list characteristics twice.
    chars_.clear();
    std::map<std::string, Uuid> services;
    for (auto& [path, obj] : c_->objects_) {
      if (!under(path, path_)) continue;
      if (auto s = obj.ifaces.find(kService); s != obj.ifaces.end())
        if (auto u = str_prop(s->second, "UUID"))
          if (auto parsed = Uuid::parse(*u)) services[path] = *parsed;
    }
    std::map<std::string, std::vector<Descriptor>> descs;
    for (auto& [path, obj] : c_->objects_) {
      if (!under(path, path_)) continue;
      if (auto d = obj.ifaces.find(kDesc); d != obj.ifaces.end()) {
        auto u = str_prop(d->second, "UUID");
        // Descriptors are grouped by the characteristic path they name, ready for the lookup by
        // path below.
        auto owner = str_prop(d->second, "Characteristic");
        if (u && owner)
          if (auto parsed = Uuid::parse(*u)) descs[*owner].push_back(Descriptor{*parsed});
      }
    }
    std::vector<std::tuple<std::string, std::string, Characteristic>> found;  // service path, char path
    for (auto& [path, obj] : c_->objects_) {
      if (!under(path, path_)) continue;
      auto ch = obj.ifaces.find(kChar);
      if (ch == obj.ifaces.end()) continue;
      auto u = str_prop(ch->second, "UUID");
      auto svc = str_prop(ch->second, "Service");
      if (!u || !svc) continue;
      auto parsed = Uuid::parse(*u);
      auto s = services.find(*svc);
      // Skips a characteristic whose service is unknown, since service_uuid could not be filled
      // and char_path() matches on it.
      if (!parsed || s == services.end()) continue;
      Characteristic c;
      c.uuid = *parsed;
      c.service_uuid = s->second;
      auto f = ch->second.find("Flags");
      c.properties = flag_bits(f == ch->second.end() ? nullptr : f->second.get());
      c.descriptors = descs[path];
      found.emplace_back(*svc, path, std::move(c));
    }
    // Sorted by service path first, which keeps the characteristics of a service together: those
    // of "service000a" come before those of "service0010".
    std::sort(found.begin(), found.end(),
              [](auto& a, auto& b) { return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b)); });
    for (auto& [svc, path, c] : found) chars_.emplace_back(std::move(c), path);
  }

  // Takes mu_ itself, so it must not be called with the lock held. If several characteristics
  // share both UUIDs, the first in discovery order is used.
  std::optional<std::string> char_path(const Characteristic& ch) {
    std::lock_guard lk(c_->mu_);
    for (auto& [c, path] : chars_)
      if (c.uuid == ch.uuid && c.service_uuid == ch.service_uuid) return path;
    return std::nullopt;
  }

  std::shared_ptr<BluezCentral> c_;
  std::string path_;
  Address addr_;
  std::vector<std::pair<Characteristic, std::string>> chars_;  // guarded by c_->mu_
};

// A handle on one adapter path. Scan counts and locks live in the central, so they outlast the
// handle and are shared by later handles on that path.
class BluezAdapter final : public Adapter {
 public:
  BluezAdapter(std::shared_ptr<BluezCentral> c, std::string path) : c_(std::move(c)), path_(std::move(path)) {}

  Task<Result<void>> start_scan(ScanFilter filter) override {
    auto lock = scan_lock();
    // Held over both D-Bus calls, so a second start waits until the first has succeeded or failed
    // before it reads the count.
    auto guard = co_await lock->lock();
    {
      std::lock_guard lk(c_->mu_);
      // Discovery already runs, so just count. Two starts and two stops take the count through 1,
      // 2, 1, 0 and send one StartDiscovery and one StopDiscovery.
      if (c_->scan_count_[path_] > 0) {
        ++c_->scan_count_[path_];
        co_return Result<void>();
      }
    }
    GVariantBuilder f;
    g_variant_builder_init(&f, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&f, "{sv}", "Transport", g_variant_new_string("le"));
    g_variant_builder_add(&f, "{sv}", "DuplicateData", g_variant_new_boolean(TRUE));
    // An empty list leaves out the UUIDs key altogether, which means no filtering by service.
    if (!filter.services.empty()) {
      GVariantBuilder uuids;
      g_variant_builder_init(&uuids, G_VARIANT_TYPE("as"));
      for (auto& u : filter.services) g_variant_builder_add(&uuids, "s", u.str().c_str());
      g_variant_builder_add(&f, "{sv}", "UUIDs", g_variant_builder_end(&uuids));
    }
    auto set = co_await c_->bluez(path_, kAdapter, "SetDiscoveryFilter", g_variant_new("(a{sv})", &f));
    if (!set) co_return make_error(set.error());
    auto start = co_await c_->bluez(path_, kAdapter, "StartDiscovery", nullptr);
    if (!start) co_return make_error(start.error());
    std::lock_guard lk(c_->mu_);
    // Counted only after StartDiscovery succeeded, so after a failure the next start sends the
    // calls again.
    ++c_->scan_count_[path_];
    co_return Result<void>();
  }

  Task<Result<void>> stop_scan() override {
    auto lock = scan_lock();
    auto guard = co_await lock->lock();
    {
      std::lock_guard lk(c_->mu_);
      int& n = c_->scan_count_[path_];
      // A stop without a matching start succeeds and keeps the count from going negative. This
      // also covers scans forgotten when the owner changed.
      if (n == 0) co_return Result<void>();
      if (--n > 0) co_return Result<void>();
    }
    auto r = co_await c_->bluez(path_, kAdapter, "StopDiscovery", nullptr);
    if (!r) co_return make_error(r.error());
    co_return Result<void>();
  }

  // Answers from the cache without a D-Bus call; signals keep that cache current.
  Task<Result<std::vector<std::shared_ptr<Peripheral>>>> peripherals() override {
    std::lock_guard lk(c_->mu_);
    if (c_->owner_.empty()) co_return make_error(kServiceGone);
    std::vector<std::shared_ptr<Peripheral>> out;
    for (auto& [path, obj] : c_->objects_) {
      auto dev = obj.ifaces.find(kDevice);
      if (dev == obj.ifaces.end()) continue;
      // The cache holds the devices of every adapter. A missing Adapter property compares unequal
      // and is skipped too.
      if (str_prop(dev->second, "Adapter") != path_) continue;
      auto addr = str_prop(dev->second, "Address");
      auto parsed = addr ? parse_address(*addr) : std::nullopt;
      if (!parsed) continue;
      // Reusing the live handle matters because it carries the discovered characteristics; a
      // second handle for the same path would start without them.
      auto h = c_->device_handles_[path].lock();
      if (!h) {
        h = std::make_shared<BluezPeripheral>(c_, path, *parsed);
        c_->device_handles_[path] = h;
      }
      out.push_back(std::move(h));
    }
    co_return out;
  }

 private:
  std::shared_ptr<rt::AsyncMutex> scan_lock() {
    std::lock_guard lk(c_->mu_);
    auto& m = c_->scan_locks_[path_];
    if (!m) m = std::make_shared<rt::AsyncMutex>();
    return m;
  }

  std::shared_ptr<BluezCentral> c_;
  std::string path_;
};

Task<Result<std::vector<std::shared_ptr<Adapter>>>> BluezCentral::adapters() {
  // Reads the owner and the tree afresh on each call, so this also recovers a cache left empty by
  // a failed reload.
  auto r = co_await refresh();
  if (!r) co_return make_error(r.error());
  std::lock_guard lk(mu_);
  std::vector<std::shared_ptr<Adapter>> out;
  for (auto& [path, obj] : objects_) {  // map order: hci0 before hci1
    if (!obj.ifaces.count(kAdapter)) continue;
    auto h = adapter_handles_[path].lock();
    if (!h) {
      h = std::make_shared<BluezAdapter>(shared_from_this(), path);
      adapter_handles_[path] = h;
    }
    out.push_back(std::move(h));
  }
  co_return out;
}

}  // namespace

// Returns a central even when the bus could not be opened; the failure then shows in the result of
// its first call. It must be owned by a shared_ptr, since call() uses shared_from_this().
std::shared_ptr<Central> make_bluez_central(rt::Runtime& rt, BluezOptions options) {
  auto c = std::make_shared<BluezCentral>(rt, std::move(options));
  c->start();
  return c;
}

}  // namespace velmora::ble::bluez
