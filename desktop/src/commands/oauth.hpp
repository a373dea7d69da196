#pragma once

// OAuth 2 in the core: the tokens of the process's providers, kept between commands, and the
// commands behind the Auth tab (token state, get a new token, clear it).

#include <string>

#include "corvane/desktop/command.hpp"
#include "corvane/engine/oauth.hpp"

namespace corvane::desktop::commands {

// The payload of the event oauth://device: the code the user types and where.
inline constexpr std::string_view kOAuthDeviceEvent = "oauth://device";

// How flows reach the user in this program: a browser for the authorization code, a place to
// show the device code (the event above is sent in any case). Set once at start-up.
void set_oauth_hooks(engine::OAuthHooks hooks);

// The session of a send or run whose providers belong to `scope` (the collection's path); the
// device code goes out as an event to events.
engine::OAuthSession oauth_session(const std::string& scope, const EventSink& events);

CommandReply oauth_token_state_command(const Json& args, const CallContext& call = {});
CommandReply oauth_get_token_command(const Json& args, const CallContext& call = {});
CommandReply oauth_clear_token_command(const Json& args, const CallContext& call = {});

}  // namespace corvane::desktop::commands
