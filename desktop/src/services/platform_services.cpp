/*
 * Registers commands that check their arguments and pass the work to the window shell. Bad
 * arguments are answered before the shell is called. Opening an address and dragging reply within
 * the handler, while a native pick replies later from the shell's callback. The handlers keep a
 * reference to the shell, so it must outlive them.
 */
#include "services/platform_services.hpp"


#include "corvane/desktop/args.hpp"
#include "shell/navigation.hpp"

namespace corvane::desktop::services {

namespace {

// The reply's shape follows what was asked, not how many paths came back: one path "/a" gives "/a"
// normally and ["/a"] with multiple set. A cancelled or empty pick gives null in both cases.
Json pick_reply(const shell::PickResult& picked, bool multiple) {
  if (!picked || picked->empty()) return Json();
  if (!multiple) return Json((*picked)[0]);
  Json out = Json::array();
  for (const auto& p : *picked) out.push_back(Json(p));
  return out;
}

// Optional keys: absent or null means the default.
template <class T>
schema::Result<T> optional_key(const Args& a, const Json& args, std::string_view key, T fallback) {
  // The value is read straight from args; the Args object only words the error. T is deduced from
  // the fallback, so a text key needs std::string() as its fallback, not a literal.
  const Json* v = args.find(key);
  if (v == nullptr || v->is_null()) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    if (!v->is_bool()) return schema::err(a.invalid(key, "invalid type: " + std::string(v->type_name()) + ", expected a boolean"));
    return v->as_bool();
  } else {
    if (!v->is_string()) return schema::err(a.invalid(key, "invalid type: " + std::string(v->type_name()) + ", expected a string"));
    return v->as_string();
  }
}

}  // namespace

void register_dialog(ServiceRegistry& registry, shell::Shell& shell,
                     std::optional<std::string> picked_override) {
  registry.add("dialog.open", [&shell, picked_override](const Call& call, ReplyFn reply) {
    Args a("dialog.open", call.args);
    shell::PickOptions options;
    auto directory = optional_key(a, call.args, "directory", false);
    if (!directory) return reply(CommandReply::invalid_args(directory.error()));
    auto multiple = optional_key(a, call.args, "multiple", false);
    if (!multiple) return reply(CommandReply::invalid_args(multiple.error()));
    auto title = optional_key(a, call.args, "title", std::string());
    if (!title) return reply(CommandReply::invalid_args(title.error()));
    auto default_path = optional_key(a, call.args, "defaultPath", std::string());
    if (!default_path) return reply(CommandReply::invalid_args(default_path.error()));
    options.directory = *directory;
    options.multiple = *multiple;
    options.title = *title;
    options.default_path = *default_path;

    // Checked after the arguments are decoded, so automation meets the same argument errors as a
    // real dialog.
    if (picked_override) {
      shell::PickResult picked;
      if (!picked_override->empty()) picked = std::vector<std::string>{*picked_override};
      return reply(CommandReply::ok(pick_reply(picked, options.multiple)));
    }
    // Copied out because the options are local and may be gone when the callback runs; the reply
    // moves into the callback for the same reason.
    bool many = options.multiple;
    shell.pick(call.window, options, [reply = std::move(reply), many](shell::PickResult picked) {
      reply(CommandReply::ok(pick_reply(picked, many)));
    });
  });
}

void register_opener(ServiceRegistry& registry, shell::Shell& shell) {
  registry.add("opener.open_url", [&shell](const Call& call, ReplyFn reply) {
    Args a("opener.open_url", call.args);
    auto url = a.string("url");
    if (!url) return reply(CommandReply::invalid_args(url.error()));
    // The check comes before the shell sees the address, so a file: address, for example, is
    // refused with an error and never handed over.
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

void register_window(ServiceRegistry& registry, shell::Shell& shell) {
  registry.add("window.start_dragging", [&shell](const Call& call, ReplyFn reply) {
    shell.start_dragging(call.window);
    reply(CommandReply::ok(Json()));
  });
}

}  // namespace corvane::desktop::services
