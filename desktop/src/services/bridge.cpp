#include "services/bridge.hpp"

#include "corvane/desktop/runtime.hpp"
#include "corvane/schema/json_unique.hpp"

namespace corvane::desktop::services {

namespace {

// The address of a handoff record {"handoff":{"url":…,"bytes":…}}, or nullptr when v is not one.
const std::string* handoff_url(const Json& v) {
  if (!v.is_object() || v.size() != 1) return nullptr;
  const Json* h = v.find("handoff");
  const Json* url = h != nullptr && h->is_object() ? h->find("url") : nullptr;
  return url != nullptr && url->is_string() ? &url->as_string() : nullptr;
}

}  // namespace

std::optional<std::string> take_handed_off(Handoff& handoff, Json& value) {
  const std::string* url = handoff_url(value);
  if (url == nullptr) return std::nullopt;
  std::optional<shell::HandedOff> kept;
  if (url->starts_with(shell::kAppOrigin))
    kept = handoff.take(url->substr(shell::kAppOrigin.size()));
  if (!kept) return "the handed-off text " + *url + " is no longer kept";
  value = Json(std::move(kept->text));
  return std::nullopt;
}

std::optional<std::string> take_handed_off_values(Handoff& handoff, Json& args) {
  Json* values = args.find("values");
  if (values == nullptr || !values->is_array()) return std::nullopt;
  for (Json& v : values->as_array()) {
    if (auto refused = take_handed_off(handoff, v)) return refused;
  }
  return std::nullopt;
}

std::optional<std::string> take_handed_off_args(Handoff& handoff, Json& args) {
  if (!args.is_object()) return std::nullopt;
  for (auto& member : args.as_object()) {
    if (auto refused = take_handed_off(handoff, member.value)) return refused;
  }
  return std::nullopt;
}

HandOffFn Bridge::keeper(std::string_view type, Handoff::Call call) const {
  return [handoff = handoff_, type, call](std::string& text) -> std::optional<std::string> {
    if (text.size() < Handoff::kMinBytes) return std::nullopt;
    return handoff->put(text, type, call);
  };
}

void Bridge::handle(const std::string& window, std::string message, ReplyFn reply) const {
  // Reading a large message takes long: it happens here rather than on the caller's thread, and one
  // queue keeps the calls in the order they came.
  intake_.post([this, window, message = std::move(message), reply = std::move(reply)]() mutable {
    route(window, message, std::move(reply));
  });
}

void Bridge::run_core(const std::string& window, const CommandInfo& info, Json args,
                      ReplyFn reply) const {
  HandOffFn hand_off;
  if (const Json* h = args.find("handoff");
      handoff_ != nullptr && h != nullptr && h->is_bool() && h->as_bool()) {
    // A command may hand off a large part of its result itself (a response body, as raw text).
    const Handoff::Call call = handoff_->open_call();
    hand_off = keeper(Handoff::kPlainText, call);
    reply = [handoff = handoff_, call, reply = std::move(reply)](CommandReply r) {
      std::size_t bytes = r.text.size();
      if (r.kind == CommandReply::Kind::Ok && bytes >= Handoff::kMinBytes) {
        if (auto url = handoff->put(r.text, Handoff::kJson, call))
          r.text = handoff_reply(*url, bytes);
      }
      handoff->publish(call);
      reply(std::move(r));
    };
  }
  if (info.mode == CommandMode::Async) {
    dispatch(info.name, std::move(args), std::move(reply), window, std::move(hand_off));
    return;
  }
  // Work on collection files completes in call order (a read after a write sees the write); the
  // rest may take seconds and gets a thread of its own.
  auto run = [window, name = info.name, args = std::move(args), reply = std::move(reply),
              hand_off = std::move(hand_off)]() mutable {
    dispatch(name, std::move(args), std::move(reply), window, std::move(hand_off));
  };
  if (info.pure)
    spawn(std::move(run));
  else
    files_.post(std::move(run));
}

void Bridge::route(const std::string& window, std::string_view message, ReplyFn reply) const {
  // A repeated key would otherwise let its last value win unseen, dropping the first.
  auto parsed = schema::parse_json_unique_keys(message);
  if (!parsed)
    return reply(CommandReply::error(ErrorKind::InvalidArgs, "invalid message: " + parsed.error()));
  const Json* cmd = parsed->find("cmd");
  if (cmd == nullptr || !cmd->is_string()) {
    return reply(CommandReply::error(ErrorKind::InvalidArgs,
                                     "invalid message: expected an object with a string \"cmd\""));
  }
  std::string name = cmd->as_string();
  Json args = Json::object();
  if (const Json* a = parsed->find("args"); a != nullptr && !a->is_null()) {
    if (!a->is_object()) {
      return reply(CommandReply::invalid_args("invalid args for command `" + name +
                                              "`: expected an object, found " +
                                              std::string(a->type_name())));
    }
    args = std::move(*parsed->find("args"));
  }

  // The core's commands are the dispatcher's table; they are allowed in every window.
  if (const CommandInfo* info = find_command(name)) {
    if (handoff_ != nullptr) {
      if (auto refused = take_handed_off_args(*handoff_, args))
        return reply(CommandReply::invalid_args(std::move(*refused)));
    }
    return run_core(window, *info, std::move(args), std::move(reply));
  }
  const ServiceHandler* service = services_.find(name);
  if (!allow_.allows(window, name)) {
    if (service == nullptr && name.find('.') == std::string::npos) {
      return reply(CommandReply::error(ErrorKind::UnknownCommand, command_not_found(name)));
    }
    return reply(CommandReply::error(ErrorKind::Permission, not_allowed(window, name)));
  }
  if (service == nullptr)
    return reply(CommandReply::error(ErrorKind::UnknownCommand, command_not_found(name)));
  if (handoff_ != nullptr) {
    if (auto refused = take_handed_off_values(*handoff_, args))
      return reply(CommandReply::invalid_args(std::move(*refused)));
  }
  // A service may keep large texts of its result apart too (sql.select's keepApart, which replies
  // from its own thread: publishing may wait for the page's reads).
  HandOffFn hand_off;
  if (handoff_ != nullptr) {
    const Handoff::Call call = handoff_->open_call();
    hand_off = keeper(Handoff::kPlainText, call);
    reply = [handoff = handoff_, call, reply = std::move(reply)](CommandReply r) {
      handoff->publish(call);
      reply(std::move(r));
    };
  }
  if (!on_services_) return (*service)(Call{window, args, std::move(hand_off)}, std::move(reply));
  on_services_([service, window, args = std::move(args), reply = std::move(reply),
                hand_off = std::move(hand_off)]() mutable {
    (*service)(Call{window, args, std::move(hand_off)}, std::move(reply));
  });
}

}  // namespace corvane::desktop::services
