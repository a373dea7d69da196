#pragma once

// The system's secret store through libsecret (the Secret Service D-Bus API, served by GNOME
// Keyring, KeePassXC and others). Items carry the attributes workspace, collection, environment
// and name under the schema "<app identifier>.Secret"; the value is the item's secret.
//
// Nothing here ever asks the user to unlock a keyring: a locked one is reported as locked, so a
// command never waits on a prompt. Calls block on D-Bus (libsecret's synchronous API runs its own
// main context), so they belong on a worker thread, never on the GTK main thread.

#include <memory>

#include "corvane/desktop/secrets.hpp"

namespace corvane::desktop::services {

std::shared_ptr<SecretStore> make_secret_service_store();

}  // namespace corvane::desktop::services
