// The protocol handlers behind Engine::send.

#include "corvane/engine/engine.hpp"

namespace corvane::engine {

SendResult GrpcProtocol::send(const schema::Request&) {
  return schema::err(EngineError::not_implemented("gRPC protocol not yet implemented"));
}

SendResult HttpProtocol::send(const schema::Request& resolved) { return client.send(resolved); }

}  // namespace corvane::engine
