#pragma once

// Routes a message of the page ({"cmd", "args"} as JSON text) to the core's dispatcher or to a
// platform service, and its answer back. The core's commands are always allowed; a service command
// must be on the allow-list of the calling window.

#include <string>
#include <string_view>

#include "services/allow_list.hpp"
#include "services/service.hpp"

namespace corvane::desktop::services {

class Bridge {
 public:
  Bridge(AllowList allow, const ServiceRegistry& services)
      : allow_(std::move(allow)), services_(services) {}

  // reply is called exactly once, possibly later and from another thread.
  void handle(const std::string& window, std::string_view message, ReplyFn reply) const;

 private:
  AllowList allow_;
  const ServiceRegistry& services_;
};

// The command names of the core, whether or not this build handles them yet.
bool is_core_command(std::string_view name);

}  // namespace corvane::desktop::services
