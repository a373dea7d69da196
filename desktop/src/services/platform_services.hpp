#pragma once

// The services that hand work to the window shell: the native picker, the system's URL handler and
// window dragging.

#include <optional>
#include <string>

#include "services/service.hpp"
#include "shell/shell.hpp"

namespace corvane::desktop::services {

// dialog.open {directory, multiple, title, defaultPath} → path, array of paths, or null.
// picked_override: in automation mode, the folder every pick returns (empty: cancelled), since a
// native dialog cannot be driven there.
void register_dialog(ServiceRegistry& registry, shell::Shell& shell,
                     std::optional<std::string> picked_override);

// opener.open_url {url}: http, https, mailto and tel addresses only.
void register_opener(ServiceRegistry& registry, shell::Shell& shell);

// window.start_dragging {}
void register_window(ServiceRegistry& registry, shell::Shell& shell);

}  // namespace corvane::desktop::services
