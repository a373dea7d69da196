#pragma once

// What a core command is: a name, one JSON object of arguments, and a reply that is a JSON result
// or an error of a kind with a text.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/engine/cancel.hpp"
#include "corvane/schema/failure.hpp"
#include "corvane/schema/json.hpp"

namespace corvane::desktop {

using schema::ErrorKind;
using schema::Failure;
using schema::Json;

class CallRegistry;

struct CommandReply {
  enum class Kind {
    Ok,     // text is the result as compact JSON
    Error,  // text is the command's error, shown to the user as is
  };
  Kind kind = Kind::Ok;
  std::string text;
  // What went wrong, for callers that act on a failure; the text is for the user.
  ErrorKind error_kind = ErrorKind::Other;

  static CommandReply ok(std::string json_text) { return {Kind::Ok, std::move(json_text)}; }
  static CommandReply ok(const Json& value) { return {Kind::Ok, schema::to_json(value)}; }
  static CommandReply error(ErrorKind error_kind, std::string message) {
    return {Kind::Error, std::move(message), error_kind};
  }
  static CommandReply error(Failure failure) {
    return error(failure.kind, std::move(failure.text));
  }
  static CommandReply invalid_args(std::string message) {
    return error(ErrorKind::InvalidArgs, std::move(message));
  }

  // A failed reply as it crosses to the page: {"kind":"not_found","message":"cannot read …"}.
  std::string error_json() const { return error_json(error_kind, text); }
  static std::string error_json(ErrorKind error_kind, std::string_view message);
};

// Called exactly once per call: synchronously for synchronous commands, later and from another
// thread for asynchronous ones. The one reply type from a command to the page.
using ReplyFn = std::function<void(CommandReply)>;

enum class CommandMode { Sync, Async };

// Puts a large text of a result in a channel and returns its address, or nullopt, with the text
// left in place.
using ChannelFn = std::function<std::optional<std::string>(std::string& text)>;

// A channel that a command writes its result to as the result arrives. write waits while the page
// has yet to read what came before, and says false once no one will read (the page went away or
// gave it up); close ends it.
struct StreamChannel {
  std::string url;
  std::function<bool(std::string_view part)> write;
  std::function<void()> close;
};
using OpenStreamFn = std::function<std::optional<StreamChannel>()>;

// Events a command sends to the pages while it runs, before its reply. May be called from any
// thread.
using EventSink = std::function<void(const std::string& event, const Json& payload)>;

// Who made a call and how it is stopped.
struct CallContext {
  std::string caller;  // the window whose page made the call; empty for the command line
  // Cancelled by cancel_call, or when the caller's page goes away, for an async call that carried
  // a callId; a call without one cannot be cancelled.
  engine::CancelToken cancel;
  // Set when the caller asked for large parts of a result to come through channels.
  ChannelFn to_channel;
  // Where the command's events go; unset where no page listens (the command line).
  EventSink events;
  // The program's calls in flight, which cancel_call reaches.
  CallRegistry* calls = nullptr;
  // Set with to_channel for an async call: opens a channel to write a result to as it comes, or
  // nullopt when none can be made.
  OpenStreamFn open_stream;
  // Set for an async call: replies before the command returns (a stream's head), once; what the
  // command returns afterwards is dropped.
  ReplyFn reply_now;

  void emit(const std::string& event, const Json& payload) const {
    if (events) events(event, payload);
  }
};

struct CommandInfo {
  std::string_view name;
  CommandMode mode;
  // Decodes the arguments and runs the command to completion on the calling thread.
  CommandReply (*handler)(const Json& args, const CallContext& call);
  // A synchronous command that touches no file, so needs no place in the order of file work.
  bool pure = false;
};

// The text for a call that no handler takes (kind UnknownCommand).
std::string command_not_found(std::string_view name);

}  // namespace corvane::desktop
