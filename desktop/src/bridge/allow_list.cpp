/*
 * Keeps a set of command names for each window and answers whether a window may call a command.
 * Names are compared whole and there are no patterns, so a window or command that was not added is
 * refused. Bridge::route asks this list only about commands that are not the core's own.
 */
#include "bridge/allow_list.hpp"

namespace corvane::desktop::bridge {

// Creates the window's entry on first use; adding the same command twice changes nothing.
void AllowList::allow(std::string_view window, std::string_view command) {
  windows_[std::string(window)].insert(std::string(command));
}

bool AllowList::allows(std::string_view window, std::string_view command) const {
  auto w = windows_.find(window);
  return w != windows_.end() && w->second.find(command) != w->second.end();
}

std::size_t AllowList::size(std::string_view window) const {
  auto w = windows_.find(window);
  return w == windows_.end() ? 0 : w->second.size();
}

// A registered service command missing from this table is refused with a permission error by
// Bridge::route, so a new one needs an entry here before the page can use it.
AllowList AllowList::for_main_window() {
  static constexpr std::string_view kMain[] = {
      "store.load",
      "store.get_store",
      "store.get",
      "store.set",
      "store.has",
      "store.delete",
      "store.clear",
      "store.reset",
      "store.keys",
      "store.values",
      "store.entries",
      "store.length",
      "store.reload",
      "store.save",
      "sql.load",
      "sql.select",
      "sql.execute",
      "sql.close",
      "dialog.open",
      "opener.open_url",
      "event.listen",
      "event.unlisten",
      "event.emit",
      "event.emit_to",
      "window.start_dragging",
      "dialog.save",
      "dialog.read_file",
      "dialog.write_file",
      "folder.watch",
      "app.about",
      "app.take_folder",
      "secrets.lookup",
      "secrets.store",
      "secrets.remove",
  };
  AllowList list;
  for (auto c : kMain) list.allow("main", c);
  return list;
}

std::string not_allowed(std::string_view window, std::string_view command) {
  return "command " + std::string(command) +
         " not allowed: it is not on the allow-list of window " + std::string(window);
}

}  // namespace corvane::desktop::bridge
