/*
 * Serves the store.* commands from JSON objects held in memory and backed by files. A command
 * finds its store by name, reading the file on first use, then works on the data under that
 * store's own mutex. A write changes memory first, then emits change events, then rewrites the
 * file if auto-save is on. The map of stores has a separate lock, mutex_, which is released before
 * a store's mutex is taken. Stores stay in the map as long as the KvStores object lives, so the
 * raw pointers passed between the methods remain valid.
 */
#include "services/kv_store.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "app/paths.hpp"
#include "corvane/desktop/args.hpp"
#include "corvane/schema/files.hpp"

namespace corvane::desktop::services {

using schema::err;
using schema::ErrorKind;
using schema::Failure;
using schema::Result;
using schema::Unit;

// The name is joined to the folder as it stands, so "settings.json" passes while "a/b" and ".."
// are refused. An embedded NUL is refused because c_str() would end there: "a.json" and
// "a.json\0x" would be two stores in the map writing one file.
Result<Unit> check_store_name(const std::string& name) {
  bool bad = name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
             name.find('\0') != std::string::npos;
  if (bad) {
    return err("invalid store path \"" + name +
               "\": expected a file name inside the configuration folder");
  }
  return Unit{};
}

namespace {

// The store's file as a JSON object. A file that cannot be read stays untouched: refusing it keeps
// auto-save from replacing it.
Result<Json, Failure> read_object(const std::string& name, const std::string& file) {
  auto text = schema::fs::read_text_file(file);
  if (!text) return err(std::move(text.error()).prefixed("cannot load " + name + ": "));
  auto json = schema::parse_json(*text);
  if (!json) return err(Failure::of(ErrorKind::Parse, "cannot load " + name + ": " + json.error()));
  // The commands call as_object(), find() and set() on the data without checking its type, so an
  // array or a bare number must be stopped here.
  if (!json->is_object()) {
    return err(Failure::of(ErrorKind::Parse, "cannot load " + name +
                                                 ": expected a JSON object, found " +
                                                 std::string(json->type_name())));
  }
  return std::move(json).value();
}

}  // namespace

KvStores::KvStores(std::string config_dir, bridge::EventHub& events)
    : config_dir_(std::move(config_dir)), events_(events) {}

KvStores::Store* KvStores::loaded(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto it = stores_.find(name);
  return it == stores_.end() ? nullptr : it->second.get();
}

// Returns the store already in the map, or builds one and adds it. The options count only on the
// first load: loading the same name again with other defaults or autoSave leaves the existing
// store as it is.
Result<KvStores::Store*, Failure> KvStores::open(const std::string& name, const Options& options) {
  if (auto ok = check_store_name(name); !ok)
    return err(Failure::of(ErrorKind::InvalidArgs, std::move(ok.error())));
  // Held through the file read as well, so two simultaneous first loads of one name cannot create
  // two stores for the same file.
  std::lock_guard lock(mutex_);
  if (auto it = stores_.find(name); it != stores_.end()) return it->second.get();

  auto store = std::make_unique<Store>();
  store->name = name;
  store->file = config_dir_ + "/" + name;
  store->auto_save = options.auto_save;
  store->defaults = options.defaults;

  struct stat st;
  if (::stat(store->file.c_str(), &st) != 0) {
    // Only a missing file means a new store. Any other failure, such as a denied permission, is
    // reported, because starting from the defaults would let the next save replace a file that
    // does exist.
    if (errno != ENOENT)
      return err(Failure::from_errno(errno).prefixed("cannot load " + name + ": "));
    // Defaults stand in for a missing file and are not merged into an existing one: with {"b":2}
    // as defaults, a file holding {"a":1} loads as just {"a":1}. Nothing is written to disk until
    // a save.
    store->data = store->defaults;
  } else {
    auto data = read_object(name, store->file);
    if (!data) return err(std::move(data.error()));
    store->data = std::move(*data);
  }
  Store* raw = store.get();
  // Reached only after a successful load, so a failed one leaves no entry and the next call tries
  // the file again.
  stores_.emplace(name, std::move(store));
  return raw;
}

Result<KvStores::Store*, Failure> KvStores::get_or_open(const std::string& name) {
  // Another thread may add the store between these two calls; that is harmless, since open() looks
  // in the map again under the lock. The lock cannot span both calls, as std::mutex is not
  // recursive.
  if (Store* s = loaded(name)) return s;
  return open(name, Options{});
}

// The caller must hold the store's mutex, because the data is serialised here without taking it.
Result<Unit, Failure> KvStores::save(Store& store) {
  // Loading does not create the folder, so the first save may have to.
  if (auto made = app::make_dirs(config_dir_); !made) {
    return err(Failure::of(ErrorKind::Io, "cannot write " + store.name + ": " + made.error()));
  }
  auto written =
      schema::fs::write_file_atomic(store.file, schema::to_json_pretty(store.data) + "\n");
  if (!written)
    return err(std::move(written.error()).prefixed("cannot write " + store.name + ": "));
  return Unit{};
}

// A null pointer means the key is gone. A key set to JSON null also carries a null "value", and
// only "exists" tells the two apart: true for the stored null, false for the deletion.
void KvStores::notify(const Store& store, const std::string& key, const Json* value) {
  events_.emit(kChangeEvent, Json::object({{"path", Json(store.name)},
                                           {"key", Json(key)},
                                           {"value", value != nullptr ? *value : Json()},
                                           {"exists", Json(value != nullptr)}}));
}

// Called with the store's mutex held and the data already modified. An error from here therefore
// concerns the file alone: the new value is in memory and has been announced.
Result<Unit, Failure> KvStores::changed(Store& store, const std::string& key, const Json* value) {
  notify(store, key, value);
  if (store.auto_save) return save(store);
  return Unit{};
}

namespace {

// Emits the difference between two objects key by key.
template <class F>
void diff(const Json& before, const Json& after, F&& on_change) {
  for (const auto& m : before.as_object()) {
    if (after.find(m.key) == nullptr) on_change(m.key, nullptr);
  }
  for (const auto& m : after.as_object()) {
    const Json* old = before.find(m.key);
    if (old == nullptr || !(*old == m.value)) on_change(m.key, &m.value);
  }
}

}  // namespace

void KvStores::register_commands(bridge::ServiceRegistry& registry) {
  // Every operation names its store by "path"; a store not loaded yet is loaded with auto-save on.
  using Op = std::function<CommandReply(Store&, Args&)>;
  // Wraps an operation with the shared steps: read "path", find or load the store, reply with what
  // the operation returns. The operation must lock the store's mutex itself. The handler outlives
  // this function, so it captures name and op by value.
  auto add = [&](std::string name, Op op) {
    registry.add(name, [this, name, op](const bridge::Call& call, ReplyFn reply) {
      Args a(name, call.args);
      auto path = a.string("path");
      if (!path) return reply(CommandReply::invalid_args(path.error()));
      auto store = get_or_open(*path);
      if (!store) return reply(CommandReply::error(std::move(store.error())));
      reply(op(**store, a));
    });
  };

  registry.add("store.load", [this](const bridge::Call& call, ReplyFn reply) {
    Args a("store.load", call.args);
    auto path = a.string("path");
    if (!path) return reply(CommandReply::invalid_args(path.error()));
    Options options;
    if (const Json* o = a.optional("options")) {
      if (!o->is_object()) {
        return reply(CommandReply::invalid_args(a.invalid("options", "expected a map")));
      }
      // A null autoSave or defaults counts as absent and keeps the default from Options.
      if (const Json* s = o->find("autoSave"); s != nullptr && !s->is_null()) {
        // A number is a debounce delay elsewhere; any number here means "save after changes".
        if (s->is_bool())
          options.auto_save = s->as_bool();
        else if (s->is_number())
          options.auto_save = true;
        else
          return reply(
              CommandReply::invalid_args(a.invalid("options", "autoSave: expected a boolean")));
      }
      if (const Json* d = o->find("defaults"); d != nullptr && !d->is_null()) {
        if (!d->is_object()) {
          return reply(
              CommandReply::invalid_args(a.invalid("options", "defaults: expected a map")));
        }
        options.defaults = *d;
      }
    }
    auto store = open(*path, options);
    if (!store) return reply(CommandReply::error(std::move(store.error())));
    reply(CommandReply::ok(Json((*store)->name)));
  });

  registry.add("store.get_store", [this](const bridge::Call& call, ReplyFn reply) {
    Args a("store.get_store", call.args);
    auto path = a.string("path");
    if (!path) return reply(CommandReply::invalid_args(path.error()));
    // Looks in the map only and never loads, so a name that has not been opened gets null instead
    // of an error.
    Store* s = loaded(*path);
    reply(CommandReply::ok(s != nullptr ? Json(s->name) : Json()));
  });

  add("store.get", [](Store& s, Args& a) {
    auto key = a.string("key");
    if (!key) return CommandReply::invalid_args(key.error());
    std::lock_guard lock(s.mutex);
    // A missing key and a stored null give the same reply; store.has distinguishes them.
    const Json* v = s.data.find(*key);
    return CommandReply::ok(v != nullptr ? *v : Json());
  });
  add("store.has", [](Store& s, Args& a) {
    auto key = a.string("key");
    if (!key) return CommandReply::invalid_args(key.error());
    std::lock_guard lock(s.mutex);
    return CommandReply::ok(Json(s.data.find(*key) != nullptr));
  });
  add("store.set", [this](Store& s, Args& a) {
    auto key = a.string("key");
    if (!key) return CommandReply::invalid_args(key.error());
    auto value = a.any("value");
    if (!value) return CommandReply::invalid_args(value.error());
    std::lock_guard lock(s.mutex);
    // Setting a key to the value it already has still emits an event and saves, unlike the bulk
    // operations, which compare first.
    s.data.set(*key, **value);
    auto done = changed(s, *key, *value);
    return done ? CommandReply::ok(Json()) : CommandReply::error(std::move(done.error()));
  });
  add("store.delete", [this](Store& s, Args& a) {
    auto key = a.string("key");
    if (!key) return CommandReply::invalid_args(key.error());
    std::lock_guard lock(s.mutex);
    // An absent key changes nothing, so it causes neither an event nor a write.
    if (!s.data.erase(*key)) return CommandReply::ok(Json(false));
    auto done = changed(s, *key, nullptr);
    return done ? CommandReply::ok(Json(true)) : CommandReply::error(std::move(done.error()));
  });

  // Replaces the whole content, announcing every key that changed, then saves once.
  auto replace_all = [this](Store& s, Json next) -> CommandReply {
    std::lock_guard lock(s.mutex);
    Json before = std::move(s.data);
    s.data = std::move(next);
    diff(before, s.data, [&](const std::string& key, const Json* v) { notify(s, key, v); });
    if (s.auto_save) {
      auto saved = save(s);
      if (!saved) return CommandReply::error(std::move(saved.error()));
    }
    return CommandReply::ok(Json());
  };
  // replace_all is captured by value because it is a local variable and the handler runs after
  // registration has returned.
  add("store.clear", [replace_all](Store& s, Args&) { return replace_all(s, Json::object()); });
  add("store.reset", [replace_all](Store& s, Args&) {
    Json defaults;
    {
      std::lock_guard lock(s.mutex);
      defaults = s.defaults;
    }
    return replace_all(s, std::move(defaults));
  });

  add("store.keys", [](Store& s, Args&) {
    std::lock_guard lock(s.mutex);
    Json out = Json::array();
    for (const auto& m : s.data.as_object()) out.push_back(Json(m.key));
    return CommandReply::ok(out);
  });
  add("store.values", [](Store& s, Args&) {
    std::lock_guard lock(s.mutex);
    Json out = Json::array();
    for (const auto& m : s.data.as_object()) out.push_back(m.value);
    return CommandReply::ok(out);
  });
  add("store.entries", [](Store& s, Args&) {
    std::lock_guard lock(s.mutex);
    Json out = Json::array();
    for (const auto& m : s.data.as_object()) out.push_back(Json(Json::Array{Json(m.key), m.value}));
    return CommandReply::ok(out);
  });
  add("store.length", [](Store& s, Args&) {
    std::lock_guard lock(s.mutex);
    return CommandReply::ok(Json(static_cast<unsigned long long>(s.data.size())));
  });

  add("store.reload", [this](Store& s, Args&) {
    std::lock_guard lock(s.mutex);
    struct stat st;
    Json next;
    // Other stat failures go on to read_object, which reports them. Until the new content is
    // complete s.data is untouched, so a failed reload keeps the old values.
    if (::stat(s.file.c_str(), &st) != 0 && errno == ENOENT) {
      next = s.defaults;
    } else {
      auto data = read_object(s.name, s.file);
      if (!data) return CommandReply::error(std::move(data.error()));
      next = std::move(*data);
    }
    Json before = std::move(s.data);
    s.data = std::move(next);
    // Announced but not saved, even with auto-save on, since the content has just come from the
    // file or from the defaults for a missing one.
    diff(before, s.data, [&](const std::string& key, const Json* v) { notify(s, key, v); });
    return CommandReply::ok(Json());
  });
  add("store.save", [this](Store& s, Args&) {
    std::lock_guard lock(s.mutex);
    auto saved = save(s);
    return saved ? CommandReply::ok(Json()) : CommandReply::error(std::move(saved.error()));
  });
}

}  // namespace corvane::desktop::services
