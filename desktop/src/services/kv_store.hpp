#pragma once

// Key-value files in the configuration folder ("settings.json"): a JSON object per file, changed
// through the store.* commands, written back atomically after every change when auto-save is on.
// Every handle on one file is the same store, so writes to a file are serialised.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/events.hpp"
#include "bridge/service.hpp"

namespace corvane::desktop::services {

class KvStores {
 public:
  KvStores(std::string config_dir, bridge::EventHub& events);

  // store.load, store.get_store, store.get, store.set, store.has, store.delete, store.clear,
  // store.reset, store.keys, store.values, store.entries, store.length, store.reload, store.save
  void register_commands(bridge::ServiceRegistry& registry);

  // The change event's name; its payload is {path, key, value, exists}.
  static constexpr const char* kChangeEvent = "store://change";

 private:
  struct Store {
    std::string name;  // as the page names it
    std::string file;  // absolute
    Json data = Json::object();
    Json defaults = Json::object();
    bool auto_save = true;
    std::mutex mutex;
  };
  struct Options {
    bool auto_save = true;
    Json defaults = Json::object();
  };

  schema::Result<Store*, Failure> open(const std::string& name, const Options& options);
  Store* loaded(const std::string& name);
  schema::Result<Store*, Failure> get_or_open(const std::string& name);
  schema::Result<schema::Unit, Failure> save(Store& store);
  schema::Result<schema::Unit, Failure> changed(Store& store, const std::string& key,
                                                const Json* value);
  void notify(const Store& store, const std::string& key, const Json* value);

  std::string config_dir_;
  bridge::EventHub& events_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Store>> stores_;
};

// Checks that a store path names a file directly inside the configuration folder.
schema::Result<schema::Unit> check_store_name(const std::string& name);

}  // namespace corvane::desktop::services
