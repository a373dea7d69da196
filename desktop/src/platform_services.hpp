#pragma once

// The services that hand work to the window shell: the native picker, the system's URL handler and
// window dragging.

#include <optional>
#include <string>

#include "bridge/events.hpp"
#include "bridge/service.hpp"
#include "shell/shell.hpp"

namespace corvane::desktop::services {

// What the pickers return in automation mode, since a native dialog cannot be driven there: a set
// value is the path every pick of that kind returns (empty: cancelled); an unset one shows the
// dialog.
struct PickOverrides {
  std::optional<std::string> folder;
  std::optional<std::string> file;
  std::optional<std::string> save;
};

// Largest file that dialog.read_file hands to the page.
inline constexpr std::size_t kMaxPickedFileBytes = 64u << 20;

// dialog.open {directory, multiple, title, defaultPath, filters} → path, array of paths, or null.
// dialog.save {title, defaultPath, name, filters} → path or null.
// dialog.read_file {path, handoff} → text, or with handoff true a large text kept apart
// ({"handoff":{url, bytes}}); dialog.write_file {path, content} → null. These two reach only
// the files that the user chose in an open or a save dialog of this run, so the page gains no
// general access to the disk. filters: [{name, extensions: ["json", …]}].
void register_dialog(bridge::ServiceRegistry& registry, shell::Shell& shell,
                     PickOverrides overrides);

// opener.open_url {url}: http, https, mailto and tel addresses only.
void register_opener(bridge::ServiceRegistry& registry, shell::Shell& shell);

// window.start_dragging {}
void register_window(bridge::ServiceRegistry& registry, shell::Shell& shell);

// Sent to the window that watches a folder when a file directly in it was written, created,
// deleted or renamed: {dir, path}.
inline constexpr std::string_view kFolderChangeEvent = "folder://change";

// folder.watch {dir}: the calling window's one folder watch; null or "" ends it.
void register_folder_watch(bridge::ServiceRegistry& registry, shell::Shell& shell,
                           bridge::EventHub& events);

}  // namespace corvane::desktop::services
