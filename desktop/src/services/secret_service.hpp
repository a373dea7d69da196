#pragma once

// The system's secret store through libsecret (the Secret Service D-Bus API, served by GNOME
// Keyring, KeePassXC and others). Items carry the attributes workspace, collection, environment
// and name under the schema "<app identifier>.Secret"; the value is the item's secret.
//
// Nothing here ever asks the user to unlock a keyring: a locked one is reported as locked, so a
// command never waits on a prompt. Calls block on D-Bus (libsecret's synchronous API runs its own
// main context), so they belong on a worker thread, never on the GTK main thread.

#include <memory>

#include "bridge/serial_queue.hpp"
#include "bridge/service.hpp"
#include "corvane/desktop/secrets.hpp"

namespace corvane::desktop::services {

std::shared_ptr<SecretStore> make_secret_service_store();

// The page's view of the process's secret store; each call runs on the worker, never on the
// window's thread. A store that is locked or absent answers `permission` with the reason.
//   secrets.lookup {workspace, collection, environment, names} → {name: value} of the names held
//   secrets.store {workspace, collection, environment, name, value} → null
//   secrets.remove {workspace, collection, environment, name} → true when one was there
void register_secrets(bridge::ServiceRegistry& registry, bridge::SerialQueue& worker);

}  // namespace corvane::desktop::services
