#pragma once

// Platform services as the page calls them: commands named "service.operation" that take one JSON
// object of arguments and answer like the core's commands.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/desktop/command.hpp"

namespace corvane::desktop::bridge {

// The window that sent the call and its arguments. reply may be called from any thread, once.
struct Call {
  std::string window;
  const Json& args;
  // Set in the window: puts a large text of the result in a channel (see CallContext::to_channel).
  ChannelFn to_channel = {};
};
using ServiceHandler = std::function<void(const Call& call, ReplyFn reply)>;

class ServiceRegistry {
 public:
  void add(std::string name, ServiceHandler handler) {
    handlers_[std::move(name)] = std::move(handler);
  }
  const ServiceHandler* find(std::string_view name) const {
    auto it = handlers_.find(name);
    return it == handlers_.end() ? nullptr : &it->second;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, handler] : handlers_) out.push_back(name);
    return out;
  }

 private:
  std::map<std::string, ServiceHandler, std::less<>> handlers_;
};

}  // namespace corvane::desktop::bridge
