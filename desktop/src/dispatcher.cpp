/*
 * Finds a command by name in a fixed table and runs it, and passes events to one process-wide
 * sink. A Sync command runs and replies on the calling thread before dispatch returns; an Async
 * one runs and replies on a thread of its own.
 */
#include "corvane/desktop/dispatcher.hpp"

#include <mutex>

#include "commands/collections.hpp"
#include "commands/pipeline.hpp"
#include "commands/request.hpp"
#include "commands/spec.hpp"
#include "corvane/desktop/runtime.hpp"

namespace corvane::desktop {

const std::vector<CommandInfo>& command_table() {
  // The protocol's table; commands of modules not built yet are simply absent, so their names are
  // not handled, like any unknown name.
  static const std::vector<CommandInfo> table = {
      {"list_collections", CommandMode::Sync, commands::list_collections_command},
      {"read_collection", CommandMode::Sync, commands::read_collection_command},
      {"write_collection", CommandMode::Sync, commands::write_collection_command},
      {"create_collection", CommandMode::Sync, commands::create_collection_command},
      {"resolve_spec_document", CommandMode::Sync, commands::resolve_spec_document_command},
      {"send_request", CommandMode::Async, commands::send_request_command},
      {"run_pipeline", CommandMode::Async, commands::run_pipeline_command},
      {"resolve_spec", CommandMode::Async, commands::resolve_spec_command},
  };
  return table;
}

// The pointer stays valid for the rest of the run, because the table is a constant static. Names
// are compared exactly, case included.
const CommandInfo* find_command(std::string_view name) {
  for (const auto& c : command_table()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Both strings go through the JSON escaper, so quotes or line breaks in a message cannot break the
// reply.
std::string CommandReply::error_json(ErrorKind error_kind, std::string_view message) {
  std::string out = "{\"kind\":";
  schema::append_json_string(out, schema::to_text(error_kind));
  out += ",\"message\":";
  schema::append_json_string(out, message);
  out.push_back('}');
  return out;
}

namespace {
std::mutex sink_mutex;
EventSink event_sink;
}  // namespace

void set_event_sink(EventSink sink) {
  std::lock_guard lock(sink_mutex);
  event_sink = std::move(sink);
}

void emit_event(const std::string& event, const Json& payload) {
  EventSink sink;
  {
    // The sink is copied under the lock and called after it is released, so a sink may itself emit
    // an event or replace the sink without a deadlock.
    std::lock_guard lock(sink_mutex);
    sink = event_sink;
  }
  if (sink) sink(event, payload);
}

std::string command_not_found(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

// False means that no command has this name, and then reply has not been called.
bool dispatch(std::string_view name, Json args, ReplyFn reply) {
  const CommandInfo* info = find_command(name);
  if (info == nullptr) return false;
  if (info->mode == CommandMode::Sync) {
    reply(info->handler(args));
    return true;
  }
  // The task owns its arguments and the reply function, because the caller's are gone once
  // dispatch returns.
  spawn([handler = info->handler, args = std::move(args), reply = std::move(reply)]() mutable {
    reply(handler(args));
  });
  return true;
}

}  // namespace corvane::desktop
