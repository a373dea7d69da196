/*
 * Checks that callId is text, passes it on with the calling window's name, and answers null
 * whatever the cancel finds.
 */
#include "commands/calls.hpp"

#include "call_registry.hpp"
#include "corvane/desktop/args.hpp"

namespace corvane::desktop::commands {

CommandReply cancel_call_command(const Json& args, const CallContext& call) {
  Args a("cancel_call", args);
  auto id = a.string("callId");
  if (!id) return CommandReply::invalid_args(id.error());
  calls().cancel(call.caller, *id);
  return CommandReply::ok(std::string("null"));
}

}  // namespace corvane::desktop::commands
