#pragma once

// Secrets kept out of collection files: environment variables marked secret, OAuth tokens, client
// secrets and certificate passphrases. The window keeps them in the system's secret store
// (Secret Service, through libsecret); the command line takes them from its environment and flags.
//
// Every call may block (the store is a D-Bus service that can be slow or ask the user to unlock
// it): call from a command's worker thread or a runtime thread, never from the window's main
// thread. Implementations are safe to call from several threads at once.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/schema/failure.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::desktop {

// Where a secret lives. workspace is the workspace folder's path, collection the collection file's
// name in it. A value that belongs to no environment (a provider's token or client secret) has an
// empty environment and a name saying what it is, such as "oauth2/PROVIDER/refreshToken".
struct SecretKey {
  std::string workspace;
  std::string collection;
  std::string environment;
  std::string name;
  bool operator==(const SecretKey&) const = default;
};

struct SecretError {
  enum class Reason {
    absent,  // no secret store answers (no session bus, or no Secret Service on it)
    locked,  // the store answers but its keyring is locked
    failed,  // the store answered with an error
  };
  Reason reason = Reason::failed;
  std::string message;  // for the user: says what is missing and what to do

  // As a command's failure: absent and locked are Permission (the value cannot be reached).
  schema::Failure failure() const;
};

template <class T>
using SecretResult = schema::Result<T, SecretError>;

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The value, or nullopt when the store holds none under the key.
  virtual SecretResult<std::optional<std::string>> lookup(const SecretKey& key) = 0;
  // Replaces any value held under the key.
  virtual SecretResult<schema::Unit> store(const SecretKey& key, std::string_view value) = 0;
  // True when a value was there.
  virtual SecretResult<bool> remove(const SecretKey& key) = 0;
};

// The store the commands use, for the whole process: the window sets the Secret Service at start,
// the command line its provided secrets. Without one set, every call fails as absent.
void set_secret_store(std::shared_ptr<SecretStore> store);
std::shared_ptr<SecretStore> secret_store();

// Secrets handed to one process: `CORVANE_SECRET_<NAME>` variables of its environment and
// `--secret NAME=VALUE` flags (a flag wins). A lookup matches the name alone, since a run has one
// collection and one environment. Values stored during the run (fresh tokens) live as long as the
// process and are never written anywhere.
class ProvidedSecrets final : public SecretStore {
 public:
  // environ-style "NAME=VALUE" strings; only CORVANE_SECRET_ ones are taken.
  explicit ProvidedSecrets(const char* const* environment);
  void provide(std::string name, std::string value);

  SecretResult<std::optional<std::string>> lookup(const SecretKey& key) override;
  SecretResult<schema::Unit> store(const SecretKey& key, std::string_view value) override;
  SecretResult<bool> remove(const SecretKey& key) override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The environment variable that carries a secret to the command line: CORVANE_SECRET_ and the name
// with every character outside [A-Za-z0-9_] as '_' (so "api-key" is CORVANE_SECRET_api_key).
std::string secret_variable(std::string_view name);

}  // namespace corvane::desktop
