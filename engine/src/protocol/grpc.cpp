/*
 * Answers each gRPC send at once with a not-implemented error, through an already fulfilled
 * future.
 */
#include "corvane/engine/engine.hpp"

namespace corvane::engine {

SendOperation GrpcProtocol::send(const schema::Request&) {
  std::promise<SendResult> done;
  done.set_value(schema::err(EngineError::not_implemented("gRPC protocol not yet implemented")));
  return done.get_future();
}

}  // namespace corvane::engine
