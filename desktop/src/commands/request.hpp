#pragma once

// The send_request command: sends one request composed by the interface.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/desktop/command.hpp"
#include "corvane/engine/http_client.hpp"
#include "corvane/schema/collection.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::desktop::commands {

// Any letter case; anything but the seven methods gives "unsupported method: " + the upper-cased
// text.
schema::Result<schema::HttpMethod> parse_method(std::string_view text);

// A body that went to a file rather than into the response.
struct SavedBody {
  std::string path;
  std::uint64_t bytes = 0;
};

// {"status","headers","body","duration_ms","httpVersion"}, in that order.
// With body_url the body is the reference of the channel at that address, carrying body_bytes of
// raw text (null: not known yet, a stream). With cookie_jar, "cookieJar" follows: the call's cookie
// store after the send. With saved, the body is empty and "saved": {"path","bytes"} says where it
// went.

std::string send_response_json(const engine::EngineResponse& response,
                               std::optional<std::string_view> body_url = std::nullopt,
                               std::optional<std::size_t> body_bytes = std::nullopt,
                               std::optional<std::string_view> cookie_jar = std::nullopt,
                               const SavedBody* saved = nullptr);

// Sent while a send with a callId goes on, to the pages: its progress, at most ten times a second;
// for a send to a file, received is what is on disk.
inline constexpr std::string_view kRequestProgressEvent = "request://progress";
Json progress_json(const std::string& call_id, const engine::TransferProgress& p);

CommandReply send_request_command(const Json& args, const CallContext& call = {});

}  // namespace corvane::desktop::commands
