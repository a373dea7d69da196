/*
 * Holds the process-wide secret store and an in-memory store filled from environment variables and
 * from values given by name. Callers fetch the current store through secret_store, which answers
 * with a store that refuses each operation when none has been set. In the in-memory store a value
 * given by name wins over a variable, and one mutex guards both maps.
 */
#include "corvane/desktop/secrets.hpp"

#include <map>
#include <mutex>

namespace corvane::desktop {

using schema::err;

// Any reason other than failed, absent included, is reported as a permission error.
schema::Failure SecretError::failure() const {
  return schema::Failure::of(
      reason == Reason::failed ? schema::ErrorKind::Io : schema::ErrorKind::Permission, message);
}

namespace {

std::mutex store_mutex;
std::shared_ptr<SecretStore> current_store;

class NoSecretStore final : public SecretStore {
 public:
  SecretResult<std::optional<std::string>> lookup(const SecretKey&) override { return err(why()); }
  SecretResult<schema::Unit> store(const SecretKey&, std::string_view) override {
    return err(why());
  }
  SecretResult<bool> remove(const SecretKey&) override { return err(why()); }

 private:
  static SecretError why() {
    return {SecretError::Reason::absent, "no secret store is available to this program"};
  }
};

}  // namespace

void set_secret_store(std::shared_ptr<SecretStore> store) {
  std::lock_guard lock(store_mutex);
  current_store = std::move(store);
}

// The caller shares ownership, so a store it is still using stays alive when set_secret_store
// replaces it.
std::shared_ptr<SecretStore> secret_store() {
  std::lock_guard lock(store_mutex);
  if (!current_store) return std::make_shared<NoSecretStore>();
  return current_store;
}

// Works byte by byte and keeps the case: api-key becomes CORVANE_SECRET_api_key, and a character
// of two UTF-8 bytes becomes two underscores.
std::string secret_variable(std::string_view name) {
  std::string out = "CORVANE_SECRET_";
  for (char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    out.push_back(plain ? c : '_');
  }
  return out;
}

struct ProvidedSecrets::State {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> variables;  // CORVANE_SECRET_… → value
  std::map<std::string, std::string, std::less<>> flags;      // name → value
};

ProvidedSecrets::ProvidedSecrets(const char* const* environment)
    : state_(std::make_shared<State>()) {
  constexpr std::string_view prefix = "CORVANE_SECRET_";
  // The array ends at a null pointer, and a null array gives no variables.
  for (auto p = environment; p != nullptr && *p != nullptr; ++p) {
    std::string_view entry(*p);
    if (!entry.starts_with(prefix)) continue;
    // Splits at the first equals sign, so a value may contain more of them: CORVANE_SECRET_a=b=c
    // gives b=c.
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    state_->variables.insert_or_assign(std::string(entry.substr(0, eq)),
                                       std::string(entry.substr(eq + 1)));
  }
}

void ProvidedSecrets::provide(std::string name, std::string value) {
  std::lock_guard lock(state_->mutex);
  state_->flags.insert_or_assign(std::move(name), std::move(value));
}

SecretResult<std::optional<std::string>> ProvidedSecrets::lookup(const SecretKey& key) {
  std::lock_guard lock(state_->mutex);
  if (auto it = state_->flags.find(key.name); it != state_->flags.end())
    return std::optional<std::string>(it->second);
  if (auto it = state_->variables.find(secret_variable(key.name)); it != state_->variables.end())
    return std::optional<std::string>(it->second);
  return std::optional<std::string>();
}

// Stored under the plain name, so it hides a variable for the same name from lookup.
SecretResult<schema::Unit> ProvidedSecrets::store(const SecretKey& key, std::string_view value) {
  std::lock_guard lock(state_->mutex);
  state_->flags.insert_or_assign(key.name, std::string(value));
  return schema::Unit{};
}

// Both maps are cleared, or lookup would fall back to the variable after the named value is gone.
// The process's environment itself is not changed.
SecretResult<bool> ProvidedSecrets::remove(const SecretKey& key) {
  std::lock_guard lock(state_->mutex);
  bool had = state_->flags.erase(key.name) > 0;
  if (auto it = state_->variables.find(secret_variable(key.name)); it != state_->variables.end()) {
    state_->variables.erase(it);
    had = true;
  }
  return had;
}

}  // namespace corvane::desktop
