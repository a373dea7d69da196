/*
 * Registers the services that a page calls by name: file dialogs, opening addresses, window
 * dragging and folder watching. Each handler reads its arguments through Args, answers the first
 * bad one with an error, and otherwise calls the shell or the file system and replies. The dialog
 * services share one record of chosen files: dialog.open and dialog.save fill it, and
 * dialog.read_file and dialog.write_file refuse a path that is not in it, so a choice must come
 * first. Handlers hold the shell and the event hub by reference, so both must outlive them.
 */
#include "platform_services.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <mutex>
#include <set>

#include "bridge/channels.hpp"
#include "corvane/desktop/args.hpp"
#include "corvane/desktop/runtime.hpp"
#include "corvane/schema/files.hpp"
#include "shell/navigation.hpp"

namespace corvane::desktop::services {

namespace {

// A cancelled and an empty choice give the same empty answer. The shape follows the request and
// not the count: with multiple set, even one chosen file comes back as an array.
Json pick_reply(const shell::PickResult& picked, bool multiple) {
  if (!picked || picked->empty()) return Json();
  if (!multiple) return Json((*picked)[0]);
  Json out = Json::array();
  for (const auto& p : *picked) out.push_back(Json(p));
  return out;
}

}  // namespace

namespace {

// The files chosen in this run's dialogs.
class PickedFiles {
 public:
  // Reading and writing are granted apart: a file chosen in a save dialog may be written but not
  // read, and the reverse holds for an open dialog. Nothing removes a grant, so it lasts as long
  // as this object.
  void grant(const shell::PickResult& picked, bool for_writing) {
    if (!picked) return;
    std::lock_guard lock(mutex_);
    for (const auto& p : *picked) (for_writing ? writable_ : readable_).insert(p);
  }
  // The path is compared as plain text, so the page must send back exactly the string that the
  // dialog returned; another spelling of the same file is refused.
  bool may(const std::string& path, bool for_writing) const {
    std::lock_guard lock(mutex_);
    const auto& set = for_writing ? writable_ : readable_;
    return set.find(path) != set.end();
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> readable_;
  std::set<std::string> writable_;
};

// A missing or null key means no filters. The first malformed entry fails the whole list, so a
// dialog is not shown with half of its filters.
schema::Result<std::vector<shell::FileFilter>> read_filters(const Args& a) {
  std::vector<shell::FileFilter> out;
  const Json* v = a.optional("filters");
  if (v == nullptr) return out;
  auto bad = [&](std::string_view why) { return schema::err(a.invalid("filters", why)); };
  if (!v->is_array()) return bad("expected an array of {name, extensions}");
  for (const Json& f : v->as_array()) {
    const Json* name = f.is_object() ? f.find("name") : nullptr;
    const Json* exts = f.is_object() ? f.find("extensions") : nullptr;
    if (name == nullptr || !name->is_string() || exts == nullptr || !exts->is_array()) {
      return bad("expected an array of {name, extensions}");
    }
    shell::FileFilter filter{name->as_string(), {}};
    for (const Json& e : exts->as_array()) {
      // So json passes, while .json, tar.gz and an empty string are refused. The character is
      // taken as unsigned because isalnum is undefined for negative values.
      bool plain = e.is_string() && !e.as_string().empty() &&
                   std::all_of(e.as_string().begin(), e.as_string().end(),
                               [](unsigned char c) { return std::isalnum(c); });
      if (!plain) return bad("an extension is letters and digits without the dot");
      filter.extensions.push_back(e.as_string());
    }
    out.push_back(std::move(filter));
  }
  return out;
}

}  // namespace

void register_dialog(bridge::ServiceRegistry& registry, shell::Shell& shell,
                     PickOverrides overrides) {
  // Shared by the handlers below, which keep it alive after this function returns.
  auto picked_files = std::make_shared<PickedFiles>();

  // Shows a picker (or answers for it in automation mode) and remembers the files it returned.
  auto pick = [&shell, picked_files](const bridge::Call& call, shell::PickOptions options,
                                     const std::optional<std::string>& override_path,
                                     ReplyFn reply) {
    // These are read out before the dialog is shown, because answer runs later, when the options
    // may be gone.
    bool for_files = !options.directory;
    bool for_writing = options.save;
    bool many = options.multiple && !options.save;
    auto answer = [picked_files, for_files, for_writing, many,
                   reply = std::move(reply)](shell::PickResult picked) {
      // A chosen folder grants nothing, neither itself nor the files in it. The grant comes before
      // the reply, so that the page can use the path as soon as it hears of it.
      if (for_files) picked_files->grant(picked, for_writing);
      reply(CommandReply::ok(pick_reply(picked, many)));
    };
    // A set override answers at once without a dialog, and still grants the path as a real choice
    // would. An empty override stands for a dialog that was cancelled.
    if (override_path) {
      shell::PickResult picked;
      if (!override_path->empty()) picked = std::vector<std::string>{*override_path};
      return answer(std::move(picked));
    }
    shell.pick(call.window, options, std::move(answer));
  };

  registry.add("dialog.open", [pick, overrides](const bridge::Call& call, ReplyFn reply) {
    Args a("dialog.open", call.args);
    shell::PickOptions options;
    auto directory = a.optional_bool("directory");
    if (!directory) return reply(CommandReply::invalid_args(directory.error()));
    auto multiple = a.optional_bool("multiple");
    if (!multiple) return reply(CommandReply::invalid_args(multiple.error()));
    auto title = a.optional_string("title", "a string");
    if (!title) return reply(CommandReply::invalid_args(title.error()));
    auto default_path = a.optional_string("defaultPath", "a string");
    if (!default_path) return reply(CommandReply::invalid_args(default_path.error()));
    auto filters = read_filters(a);
    if (!filters) return reply(CommandReply::invalid_args(filters.error()));
    options.directory = directory->value_or(false);
    options.multiple = multiple->value_or(false);
    options.title = title->value_or("");
    options.default_path = default_path->value_or("");
    options.filters = std::move(*filters);
    // The kind of dialog picks the override: a folder dialog does not answer with the file one.
    const auto& override_path = options.directory ? overrides.folder : overrides.file;
    pick(call, std::move(options), override_path, std::move(reply));
  });

  registry.add("dialog.save", [pick, overrides](const bridge::Call& call, ReplyFn reply) {
    Args a("dialog.save", call.args);
    shell::PickOptions options;
    // This flag makes the choice a grant to write, and makes pick answer with a single path.
    options.save = true;
    auto title = a.optional_string("title", "a string");
    if (!title) return reply(CommandReply::invalid_args(title.error()));
    auto default_path = a.optional_string("defaultPath", "a string");
    if (!default_path) return reply(CommandReply::invalid_args(default_path.error()));
    auto name = a.optional_string("name", "a string");
    if (!name) return reply(CommandReply::invalid_args(name.error()));
    auto filters = read_filters(a);
    if (!filters) return reply(CommandReply::invalid_args(filters.error()));
    options.title = title->value_or("");
    options.default_path = default_path->value_or("");
    options.suggested_name = name->value_or("");
    options.filters = std::move(*filters);
    pick(call, std::move(options), overrides.save, std::move(reply));
  });

  registry.add("dialog.read_file", [picked_files](const bridge::Call& call, ReplyFn reply) {
    Args a("dialog.read_file", call.args);
    auto path = a.string("path");
    if (!path) return reply(CommandReply::invalid_args(path.error()));
    auto channel = a.optional_bool("channel");
    if (!channel) return reply(CommandReply::invalid_args(channel.error()));
    // Checked before the file is touched, so a refusal does not reveal whether the path exists.
    if (!picked_files->may(*path, false)) {
      return reply(CommandReply::error(
          ErrorKind::Permission, "cannot read " + *path + ": it was not chosen in a file dialog"));
    }
    // The closure owns all it needs, because it may run on another thread after this handler has
    // returned. spawn gets a copy, so the original can still run here when no thread could be
    // started. The channel function stays empty unless the page asked for a channel.
    auto read = [path = *path,
                 to_channel = channel->value_or(false) ? call.to_channel : ChannelFn(),
                 reply = std::move(reply)] {
      auto text = schema::fs::read_text_file(path, kMaxPickedFileBytes);
      if (!text)
        return reply(
            CommandReply::error(std::move(text.error()).prefixed("cannot read " + path + ": ")));
      // A large file goes through a channel, for the page to take in parts off its main thread.
      const std::size_t bytes = text->size();
      if (to_channel) {
        // When the channel gives no address, the text goes into the reply below instead.
        if (auto url = to_channel(*text))
          return reply(CommandReply::ok(bridge::channel_reference(*url, bytes)));
      }
      // The text is escaped straight into the reply as a JSON string, without a Json value in
      // between.
      std::string out;
      schema::append_json_string(out, *text);
      reply(CommandReply::ok(std::move(out)));
    };
    // The reply of a channel waits for room, which the page's reads make through the main thread.
    if (!channel->value_or(false) || !spawn(read)) read();
  });

  registry.add("dialog.write_file", [picked_files](const bridge::Call& call, ReplyFn reply) {
    Args a("dialog.write_file", call.args);
    auto path = a.string("path");
    if (!path) return reply(CommandReply::invalid_args(path.error()));
    auto content = a.string("content");
    if (!content) return reply(CommandReply::invalid_args(content.error()));
    // A file from an open dialog is not enough here; it has to come from a save dialog.
    if (!picked_files->may(*path, true)) {
      return reply(CommandReply::error(
          ErrorKind::Permission, "cannot write " + *path + ": it was not chosen in a save dialog"));
    }
    auto written = schema::fs::write_file_atomic(*path, *content);
    if (!written)
      return reply(
          CommandReply::error(std::move(written.error()).prefixed("cannot write " + *path + ": ")));
    reply(CommandReply::ok(Json()));
  });
}

void register_opener(bridge::ServiceRegistry& registry, shell::Shell& shell) {
  registry.add("opener.open_url", [&shell](const bridge::Call& call, ReplyFn reply) {
    Args a("opener.open_url", call.args);
    auto url = a.string("url");
    if (!url) return reply(CommandReply::invalid_args(url.error()));
    // The address is checked before the shell sees it. A refused one is an argument error, while a
    // failure to open an accepted one is reported as Other.
    if (!shell::is_openable_url(*url)) {
      return reply(CommandReply::error(
          ErrorKind::InvalidArgs,
          "not opening " + *url + ": only http, https, mailto and tel addresses are opened"));
    }
    auto opened = shell.open_url(*url);
    if (!opened)
      return reply(
          CommandReply::error(ErrorKind::Other, "cannot open " + *url + ": " + opened.error()));
    reply(CommandReply::ok(Json()));
  });
}

void register_window(bridge::ServiceRegistry& registry, shell::Shell& shell) {
  registry.add("window.start_dragging", [&shell](const bridge::Call& call, ReplyFn reply) {
    shell.start_dragging(call.window);
    reply(CommandReply::ok(Json()));
  });
}

void register_folder_watch(bridge::ServiceRegistry& registry, shell::Shell& shell,
                           bridge::EventHub& events) {
  registry.add("folder.watch", [&shell, &events](const bridge::Call& call, ReplyFn reply) {
    Args a("folder.watch", call.args);
    // The key is required, so that a call that forgot it does not end the watch by accident.
    if (auto given = a.any("dir"); !given) return reply(CommandReply::invalid_args(given.error()));
    auto dir = a.optional_string("dir");
    if (!dir) return reply(CommandReply::invalid_args(dir.error()));
    // Null and an empty string both end up as an empty folder, which skips the checks below and
    // goes to the shell to end the watch.
    std::string folder = dir->value_or("");
    if (!folder.empty()) {
      struct stat st;
      // stat follows symbolic links, so a link to a folder is accepted.
      if (::stat(folder.c_str(), &st) != 0) {
        return reply(CommandReply::error(
            Failure::from_errno(errno).prefixed("cannot watch " + folder + ": ")));
      }
      // stat succeeded here and left no error code, so the fitting one is given by hand.
      if (!S_ISDIR(st.st_mode)) {
        return reply(CommandReply::error(
            Failure::from_errno(ENOTDIR).prefixed("cannot watch " + folder + ": ")));
      }
    }
    std::string window = call.window;
    // Runs for later changes, after this call is over, so it keeps its own copies of the window
    // and folder. The event repeats the folder as the page wrote it, which lets the page match it
    // to its request.
    auto changed = [&events, window, folder](const std::string& path) {
      events.emit(std::string(kFolderChangeEvent),
                  Json::object({{"dir", Json(folder)}, {"path", Json(path)}}), &window);
    };
    auto watched = shell.watch_folder(window, folder, std::move(changed));
    if (!watched) return reply(CommandReply::error(ErrorKind::Io, watched.error()));
    reply(CommandReply::ok(Json()));
  });
}

}  // namespace corvane::desktop::services
