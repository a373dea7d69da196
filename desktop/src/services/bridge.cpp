#include "services/bridge.hpp"

#include "corvane/schema/json_unique.hpp"

namespace corvane::desktop::services {

bool is_core_command(std::string_view name) {
  static constexpr std::string_view kCore[] = {
      "list_collections",      "read_collection",   "write_collection",
      "resolve_spec_document", "send_request",      "run_pipeline",
      "resolve_spec",          "create_collection", "cancel_call",
  };
  for (auto c : kCore) {
    if (c == name) return true;
  }
  return false;
}

void Bridge::handle(const std::string& window, std::string_view message, ReplyFn reply) const {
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

  if (is_core_command(name)) {
    // The dispatcher takes the reply only when it handles the name.
    ReplyFn keep = reply;
    if (!dispatch(name, std::move(args), std::move(reply), window))
      keep(CommandReply::error(ErrorKind::UnknownCommand, command_not_found(name)));
    return;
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
  (*service)(Call{window, args}, std::move(reply));
}

}  // namespace corvane::desktop::services
