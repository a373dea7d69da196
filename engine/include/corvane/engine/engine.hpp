#pragma once

// The request engine: fills {{name}} placeholders and sends requests through the handler of
// their protocol.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/engine/assertions.hpp"
#include "corvane/engine/auth.hpp"
#include "corvane/engine/error.hpp"
#include "corvane/engine/http_client.hpp"
#include "corvane/engine/oauth.hpp"
#include "corvane/schema/collection.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::engine {

// Replaces every {{name}} of each variable, one variable after the other in name order; the text
// one variable produced is the input for the next. Unknown placeholders stay as written.
std::string substitute(std::string_view template_text, const schema::Environment& env);

// A copy of the request with its url, query values, header values and body content substituted.
schema::Request resolve(const schema::Request& request, const schema::Environment& env);

class ProtocolHandler {
 public:
  virtual ~ProtocolHandler() = default;
  // Sends a resolved request on the calling thread; the request is not modified.
  virtual SendResult send(const schema::Request& resolved) = 0;
};

class HttpProtocol final : public ProtocolHandler {
 public:
  SendResult send(const schema::Request& resolved) override;
  HttpClient client;
};

// gRPC is not supported: every send fails at once without touching the network.
class GrpcProtocol final : public ProtocolHandler {
 public:
  SendResult send(const schema::Request& resolved) override;
};

// The body of a step goes here once its extractions have read it (the response keeps the rest).
struct StepOutcome {
  EngineResponse response;
  std::string request_name;
  schema::TextMap extracted;
  std::uint64_t body_bytes = 0;
  std::vector<AssertionResult> assertions = {};  // in the step's order
  bool operator==(const StepOutcome&) const = default;
};

// What a run keeps of its steps' bodies: the newest ones whose sizes add up to at most the bound,
// so that a long run or large bodies cannot hold memory without end. A body that does not fit
// pushes out the oldest kept ones; one larger than the bound is not kept at all. Read from other
// threads while the run goes on.
class StepBodies {
 public:
  static constexpr std::uint64_t kDefaultMaxBytes = 64ull << 20;
  explicit StepBodies(std::uint64_t max_bytes = kDefaultMaxBytes) : max_bytes_(max_bytes) {}

  void keep(std::size_t step, std::string body);
  // The body of a step, or nullptr when it was never kept or has been pushed out.
  std::shared_ptr<const std::string> find(std::size_t step) const;
  bool kept(std::size_t step) const { return find(step) != nullptr; }
  // The oldest step whose body is kept: bodies go oldest first, so every kept body is from it on.
  std::optional<std::size_t> first_kept() const;
  std::uint64_t bytes() const;
  std::uint64_t max_bytes() const { return max_bytes_; }

 private:
  const std::uint64_t max_bytes_;
  mutable std::mutex mutex_;
  std::uint64_t bytes_ = 0;
  std::map<std::size_t, std::shared_ptr<const std::string>> kept_;  // by step, oldest first
};

struct PipelineRun {
  std::vector<StepOutcome> steps;
  schema::TextMap variables;  // the variables after the last step
  std::shared_ptr<StepBodies> bodies;
};

using RequestsByName = std::map<std::string, schema::Request>;
using PipelineResult = schema::Result<PipelineRun, EngineError>;
// Told of each step as soon as it has completed (its index in the pipeline, from 0), on the run's
// thread.
using StepObserver = std::function<void(std::size_t index, const StepOutcome& step)>;

// One engine per command call; all its sends share one HTTP client and so its kept-alive
// connections. Not copyable: its client must not outlive or cross the call.
class Engine {
 public:
  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Resolves the request with the environment, applies its auth provider, then sends it through the
  // handler of its protocol on the calling thread. An error's text shows the environment's secrets
  // and the credential headers sent as "***".
  SendResult send(const schema::Request& request, const schema::Environment& env);
  // The largest response body its sends take (kDefaultMaxBodyBytes unless set).
  void set_max_body_bytes(std::uint64_t bytes) { http_.client.set_max_body_bytes(bytes); }
  // Its sends hand the response to the sink as it arrives (see HttpClient::set_body_sink).
  void set_body_sink(BodySink sink) { http_.client.set_body_sink(std::move(sink)); }
  void set_progress(ProgressWatch watch) { http_.client.set_progress(std::move(watch)); }
  void set_network(NetworkSettings settings) { http_.client.set_network(std::move(settings)); }
  // Cancelling the token ends the send in flight and a pipeline before its next step.
  void set_cancel(CancelToken cancel) {
    cancel_ = cancel;
    http_.client.set_cancel(std::move(cancel));
  }

  // The providers that requests name in their `auth`; a request naming none of them is not sent.
  void set_auth_providers(std::vector<schema::AuthProvider> providers) {
    auth_providers_ = std::move(providers);
  }
  // Where OAuth 2 tokens are kept and how a flow reaches the user. Without a store the engine
  // keeps its tokens for its own sends only.
  void set_oauth(OAuthSession session) { oauth_ = std::move(session); }
  // The token of an oauth2 provider, obtained as a send would (fresh: a new one in any case).
  schema::Result<OAuthToken, EngineError> oauth_token(const std::string& provider,
                                                      const schema::Environment& env,
                                                      TokenNeed need);

  // The cookie store of its client (see HttpClient::use_cookies): shared by all its sends, and so
  // by the steps of a pipeline.
  schema::Result<schema::Unit, EngineError> use_cookies(std::string_view netscape_text = {}) {
    return http_.client.use_cookies(netscape_text);
  }
  std::string cookies() const { return http_.client.cookies(); }

  // With bail set, a run ends after the first step with a failed assertion (not as an error).
  void set_bail(bool bail) { bail_ = bail; }

  // Runs the steps in order, each awaited before the next; the first failure (or a cancel) ends the
  // run and is its only result. Nothing is sent unless every step names a request. The bodies go to
  // `bodies` (a fresh store of the default bound when null), which the result shares.
  PipelineResult run_pipeline(const schema::Pipeline& pipeline, const RequestsByName& requests,
                              const schema::Environment& env, const StepObserver& on_step = {},
                              std::shared_ptr<StepBodies> bodies = nullptr);

 private:
  // send() without masking its error; resolved ends as the request last sent.
  SendResult send_resolved(const schema::Request& request, schema::Request& resolved,
                           const schema::Environment& env);
  ProtocolHandler& handler_for(schema::Protocol protocol);
  OAuthSession session();
  HttpProtocol http_;
  GrpcProtocol grpc_;
  CancelToken cancel_;
  std::vector<schema::AuthProvider> auth_providers_;
  OAuthSession oauth_;
  MemoryTokenStore own_tokens_;
  bool bail_ = false;
};

// Checks the step's assertions into the outcome, the environment's secrets masked in their
// expected and actual values; false when any of them failed.
bool check_step(const schema::PipelineStep& step, StepOutcome& outcome,
                const schema::Environment& env);

// Reads one value out of a response: the status, a header, or a value in the JSON body found by a
// dotted path. Failures carry the messages the user sees after "extraction failed: ".
schema::Result<std::string, EngineError> extract_value(const schema::Extraction& extraction,
                                                       const EngineResponse& response);

}  // namespace corvane::engine
