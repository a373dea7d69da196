#include "corvane/desktop/dispatcher.hpp"

#include <atomic>
#include <memory>
#include <mutex>

#include "bridge/call_registry.hpp"
#include "commands/collections.hpp"
#include "commands/oauth.hpp"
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
      {"save_collection_request", CommandMode::Sync, commands::save_collection_request_command},
      {"resolve_spec_document", CommandMode::Sync, commands::resolve_spec_document_command, true},
      {"resolve_spec_text", CommandMode::Sync, commands::resolve_spec_text_command, true},
      {"send_request", CommandMode::Async, commands::send_request_command},
      {"run_pipeline", CommandMode::Async, commands::run_pipeline_command},
      {"pipeline_step_body", CommandMode::Sync, commands::pipeline_step_body_command, true},
      {"resolve_spec", CommandMode::Async, commands::resolve_spec_command},
      {"cancel_call", CommandMode::Sync, cancel_call_command, true},
      // The token commands reach the secret store, which may block: never on the window's thread.
      {"oauth_token_state", CommandMode::Async, commands::oauth_token_state_command},
      {"oauth_get_token", CommandMode::Async, commands::oauth_get_token_command},
      {"oauth_clear_token", CommandMode::Async, commands::oauth_clear_token_command},
  };
  return table;
}

const CommandInfo* find_command(std::string_view name) {
  for (const auto& c : command_table()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::string CommandReply::error_json(ErrorKind error_kind, std::string_view message) {
  std::string out = "{\"kind\":";
  schema::append_json_string(out, schema::to_text(error_kind));
  out += ",\"message\":";
  schema::append_json_string(out, message);
  out.push_back('}');
  return out;
}

std::string command_not_found(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

struct App::State {
  CallRegistry calls;
  std::mutex sink_mutex;
  EventSink sink;

  void emit(const std::string& event, const Json& payload) {
    EventSink to;
    {
      std::lock_guard lock(sink_mutex);
      to = sink;
    }
    if (to) to(event, payload);
  }
};

App::App(EventSink events) : state_(std::make_shared<State>()) { state_->sink = std::move(events); }

App::~App() {
  {
    std::lock_guard lock(state_->sink_mutex);
    state_->sink = {};
  }
  state_->calls.cancel_all();
}

CallRegistry& App::calls() { return state_->calls; }

bool App::dispatch(std::string_view name, Json args, ReplyFn reply, const std::string& caller,
                   ChannelFn to_channel, OpenStreamFn open_stream) {
  const CommandInfo* info = find_command(name);
  if (info == nullptr) return false;
  CallContext call{caller, {}, std::move(to_channel), {}, &state_->calls, {}, {}};
  if (state_->sink) {
    call.events = [state = state_](const std::string& event, const Json& payload) {
      state->emit(event, payload);
    };
  }
  if (info->mode == CommandMode::Sync) {
    reply(info->handler(args, call));
    return true;
  }
  // Shared so that the task stays copyable; the entry goes when the handler has returned. The task
  // holds the state, so that a call still running when the App goes may drop its entry.
  std::shared_ptr<CallRegistry::Lease> lease;
  if (const Json* id = args.find("callId"); id != nullptr && id->is_string()) {
    lease.reset(new CallRegistry::Lease(state_->calls.start(caller, id->as_string())));
    call.cancel = lease->token();
  }
  // The reply is shared with the refusal below: a task the system gave no thread never ran. It
  // goes once, early (reply_now) or with the command's result.
  auto replied = std::make_shared<std::atomic<bool>>(false);
  auto shared_reply =
      std::make_shared<ReplyFn>([replied, reply = std::move(reply)](CommandReply r) {
        if (!replied->exchange(true)) reply(std::move(r));
      });
  call.open_stream = std::move(open_stream);
  call.reply_now = [shared_reply](CommandReply r) { (*shared_reply)(std::move(r)); };
  bool started =
      spawn([handler = info->handler, args = std::move(args), reply = shared_reply,
             call = std::move(call), lease = std::move(lease), state = state_]() mutable {
        CommandReply result = handler(args, call);
        lease.reset();
        (*reply)(std::move(result));
      });
  if (!started) {
    (*shared_reply)(CommandReply::error(ErrorKind::Io, "cannot start a thread for the call"));
  }
  return true;
}

}  // namespace corvane::desktop
