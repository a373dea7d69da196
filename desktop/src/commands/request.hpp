#pragma once

// The send_request command: sends one request composed by the interface.

#include <string>
#include <string_view>

#include "corvane/desktop/dispatcher.hpp"
#include "corvane/engine/http_client.hpp"
#include "corvane/schema/collection.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::desktop::commands {

// Any letter case; anything but the seven methods gives "unsupported method: " + the upper-cased
// text.
schema::Result<schema::HttpMethod> parse_method(std::string_view text);

// {"status","headers","body","duration_ms"}, in that order.
std::string send_response_json(const engine::EngineResponse& response);

CommandReply send_request_command(const Json& args, const CallContext& call = {});

}  // namespace corvane::desktop::commands
