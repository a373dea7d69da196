/*
 * Keeps secrets in the desktop's Secret Service through libsecret and offers them as the secrets.*
 * commands. A handler decodes its arguments at once, then posts the blocking work to a worker
 * queue, which replies when done. In the store, each operation holds one mutex, connects afresh,
 * and finds items by four attributes: workspace, collection, environment and name. Failures are
 * sorted into absent, locked and failed, so that the message can say what to do.
 */
#include "services/secret_service.hpp"

#include <libsecret/secret.h>

#include <mutex>

#include "app/identity.hpp"
#include "corvane/desktop/args.hpp"

namespace corvane::desktop::services {

namespace {

using schema::err;

// The schema name and attribute names are how stored items are found again: changing either leaves
// existing secrets unmatched. The attribute names must equal the keys that Attributes inserts, and
// the null name ends the list. It is static because callers receive its address.
const SecretSchema* secret_schema() {
  static const SecretSchema schema = {CORVANE_APP_IDENTIFIER ".Secret",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"workspace", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"collection", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"environment", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Owners of the GLib objects a call makes.
struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

// Sets all four attributes every time. The service matches items on the attributes it is given, so
// leaving one out would widen a search, for instance to the same name in every environment.
struct Attributes {
  GHashTable* table;
  explicit Attributes(const SecretKey& key) : table(g_hash_table_new(g_str_hash, g_str_equal)) {
    // The table borrows the key's strings for the length of the call.
    g_hash_table_insert(table, const_cast<char*>("workspace"),
                        const_cast<char*>(key.workspace.c_str()));
    g_hash_table_insert(table, const_cast<char*>("collection"),
                        const_cast<char*>(key.collection.c_str()));
    g_hash_table_insert(table, const_cast<char*>("environment"),
                        const_cast<char*>(key.environment.c_str()));
    g_hash_table_insert(table, const_cast<char*>("name"), const_cast<char*>(key.name.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
  // A copy would release the same table twice.
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

// Takes ownership of the error: the text is copied before the error is freed, and the caller must
// not use it afterwards. Null is accepted and gives "unknown error".
std::string take_message(GError* error) {
  std::string text =
      error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

SecretError absent(GError* error) {
  return {SecretError::Reason::absent,
          "no secret store is running (the Secret Service, for example GNOME Keyring or "
          "KeePassXC, on the session bus): " +
              take_message(error) + ". Secrets are never kept in plain text, so start one"};
}

SecretError locked() {
  return {SecretError::Reason::locked,
          "the secret store's keyring is locked: unlock it (for example by logging in to the "
          "desktop, or in the Passwords and Keys application) and try again"};
}

SecretError failed(std::string_view what, GError* error) {
  // "what" completes the sentence after "could not", as in "search its keyrings".
  return {SecretError::Reason::failed,
          "the secret store could not " + std::string(what) + ": " + take_message(error)};
}

class SecretServiceStore final : public SecretStore {
 public:
  SecretResult<std::optional<std::string>> lookup(const SecretKey& key) override {
    std::lock_guard lock(mutex_);
    auto service = connect();
    if (!service) return err(std::move(service.error()));
    // Unlocking is not requested, so locked items come back marked as locked and are dealt with in
    // the loop.
    auto items = search(service->get(), key, SECRET_SEARCH_LOAD_SECRETS);
    if (!items) return err(std::move(items.error()));
    std::optional<std::string> value;
    bool any_locked = false;
    for (GList* l = *items; l != nullptr; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      // A locked match does not end the search: if another match is open, its value is returned.
      // The locked error is given only when no value was found.
      if (secret_item_get_locked(item)) {
        any_locked = true;
        continue;
      }
      SecretValue* secret = secret_item_get_secret(item);
      if (secret == nullptr) continue;
      gsize length = 0;
      const gchar* bytes = secret_value_get(secret, &length);
      // Built from the length because a secret may contain NUL bytes. The copy must be made before
      // the unref, which can free the bytes.
      value = std::string(bytes, length);
      secret_value_unref(secret);
      break;
    }
    // Frees the list and drops the reference to each item. The loop has no early return, so every
    // path gets here.
    g_list_free_full(*items, g_object_unref);
    if (!value && any_locked) return err(locked());
    // An empty optional means no such secret exists, which is not an error.
    return value;
  }

  SecretResult<schema::Unit> store(const SecretKey& key, std::string_view value) override {
    std::lock_guard lock(mutex_);
    auto service = connect();
    if (!service) return err(std::move(service.error()));
    GError* error = nullptr;
    Owned<SecretCollection> collection(secret_collection_for_alias_sync(
        service->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (error != nullptr) return err(failed("open its default keyring", error));
    // libsecret gives null without an error when no collection has the default alias, so this
    // needs its own check and message.
    if (!collection) {
      return err(SecretError{SecretError::Reason::absent,
                             "the secret store has no default keyring to keep secrets in: create "
                             "one (for example in the Passwords and Keys application)"});
    }
    if (secret_collection_get_locked(collection.get())) return err(locked());
    Attributes attributes(key);
    SecretValue* secret =
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    const std::string label = label_of(key);
    // With REPLACE, an item with the same attributes is overwritten, so storing a key twice
    // updates it instead of leaving two items. The returned item is held only to be released.
    Owned<SecretItem> item(secret_item_create_sync(collection.get(), secret_schema(),
                                                   attributes.table, label.c_str(), secret,
                                                   SECRET_ITEM_CREATE_REPLACE, nullptr, &error));
    // Released before the error check so that both outcomes free it.
    secret_value_unref(secret);
    if (error != nullptr) return err(failed("keep the secret", error));
    return schema::Unit{};
  }

  SecretResult<bool> remove(const SecretKey& key) override {
    std::lock_guard lock(mutex_);
    auto service = connect();
    if (!service) return err(std::move(service.error()));
    // Deleting does not need the secret values, so they are not loaded.
    auto items = search(service->get(), key, SECRET_SEARCH_NONE);
    if (!items) return err(std::move(items.error()));
    bool removed = false;
    std::optional<SecretError> problem;
    // Deletes every match but stops at the first problem. With two matches, the first open and the
    // second locked, the first is gone and the reply is still the locked error. No match at all
    // gives false.
    for (GList* l = *items; l != nullptr && !problem; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      if (secret_item_get_locked(item)) {
        problem = locked();
        break;
      }
      GError* error = nullptr;
      if (secret_item_delete_sync(item, nullptr, &error)) {
        removed = true;
      } else {
        problem = failed("delete the secret", error);
      }
    }
    g_list_free_full(*items, g_object_unref);
    if (problem) return err(std::move(*problem));
    return removed;
  }

 private:
  // The label is for people browsing their keyring; lookups do not use it. Name "token",
  // collection "api" and environment "prod" give "Corvane secret token (api, prod)". Without a
  // collection the environment is left out too.
  static std::string label_of(const SecretKey& key) {
    std::string label = "Corvane secret " + key.name;
    if (!key.collection.empty()) {
      label += " (" + key.collection;
      if (!key.environment.empty()) label += ", " + key.environment;
      label += ")";
    }
    return label;
  }

  // A fresh proxy each time: a service that went away or came back since the last call is found
  // as it is now.
  static SecretResult<Owned<SecretService>> connect() {
    GError* error = nullptr;
    Owned<SecretService> service(secret_service_open_sync(
        SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    // A null service without an error also counts as absent; take_message copes with the null
    // error.
    if (error != nullptr || !service) return err(absent(error));
    return service;
  }

  // The caller owns the returned list and must free it with g_list_free_full and g_object_unref. A
  // null list is a valid result meaning no match.
  static SecretResult<GList*> search(SecretService* service, const SecretKey& key,
                                     SecretSearchFlags flags) {
    Attributes attributes(key);
    GError* error = nullptr;
    GList* items = secret_service_search_sync(
        service, secret_schema(), attributes.table,
        static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL), nullptr, &error);
    if (error != nullptr) {
      g_list_free_full(items, g_object_unref);
      return err(failed("search its keyrings", error));
    }
    return items;
  }

  // Held for the whole of each operation, so calls from different threads run one after another.
  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<SecretStore> make_secret_service_store() {
  return std::make_shared<SecretServiceStore>();
}

namespace {

// The three keys of a secret's place, and its name when asked for.
schema::Result<SecretKey> decode_key(const Args& a, bool with_name) {
  SecretKey key;
  for (auto [name, field] :
       {std::pair{"workspace", &key.workspace}, std::pair{"collection", &key.collection},
        std::pair{"environment", &key.environment}}) {
    auto v = a.string(name);
    if (!v) return err(std::move(v.error()));
    *field = std::move(*v);
  }
  if (with_name) {
    auto v = a.string("name");
    if (!v) return err(std::move(v.error()));
    if (v->empty()) return err(a.invalid("name", "a secret's name is empty"));
    key.name = std::move(*v);
  }
  return key;
}

}  // namespace

void register_secrets(bridge::ServiceRegistry& registry, bridge::SerialQueue& worker) {
  registry.add("secrets.lookup", [&worker](const bridge::Call& call, ReplyFn reply) {
    Args a("secrets.lookup", call.args);
    auto key = decode_key(a, false);
    if (!key) return reply(CommandReply::invalid_args(key.error()));
    auto names = a.optional_strings("names");
    if (!names) return reply(CommandReply::invalid_args(names.error()));
    // The job owns its key, names and reply because the call's arguments are only borrowed for the
    // handler's run. It is mutable because the one key is reused, with its name replaced for each
    // lookup.
    worker.post([key = std::move(*key), names = std::move(*names), reply]() mutable {
      auto store = secret_store();
      Json found = Json::object();
      for (auto& name : names) {
        key.name = name;
        auto value = store->lookup(key);
        // One failed lookup fails the whole command, and values found so far are not sent.
        if (!value) return reply(CommandReply::error(value.error().failure()));
        // Names without a secret are left out: asking for ["a","b"] when only a is stored gives an
        // object with the single key a.
        if (*value) found.set(name, std::move(**value));
      }
      reply(CommandReply::ok(found));
    });
  });
  registry.add("secrets.store", [&worker](const bridge::Call& call, ReplyFn reply) {
    Args a("secrets.store", call.args);
    auto key = decode_key(a, true);
    if (!key) return reply(CommandReply::invalid_args(key.error()));
    auto value = a.string("value");
    if (!value) return reply(CommandReply::invalid_args(value.error()));
    worker.post([key = std::move(*key), value = std::move(*value), reply] {
      auto stored = secret_store()->store(key, value);
      if (!stored) return reply(CommandReply::error(stored.error().failure()));
      reply(CommandReply::ok(Json()));
    });
  });
  registry.add("secrets.remove", [&worker](const bridge::Call& call, ReplyFn reply) {
    Args a("secrets.remove", call.args);
    auto key = decode_key(a, true);
    if (!key) return reply(CommandReply::invalid_args(key.error()));
    worker.post([key = std::move(*key), reply] {
      auto removed = secret_store()->remove(key);
      if (!removed) return reply(CommandReply::error(removed.error().failure()));
      // False tells the caller that nothing was stored under the key, which is not treated as an
      // error.
      reply(CommandReply::ok(Json(*removed)));
    });
  });
}

}  // namespace corvane::desktop::services
