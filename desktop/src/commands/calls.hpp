#pragma once

// The cancel_call command: ends an async call that the same window started with that callId.

#include "corvane/desktop/dispatcher.hpp"

namespace corvane::desktop::commands {

// {"callId"}: an unknown or finished id is no error; the reply is null either way.
CommandReply cancel_call_command(const Json& args, const CallContext& call);

}  // namespace corvane::desktop::commands
