#pragma once

// The command protocol between the interface and the core: the table of the core's commands, and
// the App that runs them, synchronously or on a thread of their own.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/desktop/command.hpp"

namespace corvane::desktop {

// Commands handled by this build, in the protocol table's order.
const std::vector<CommandInfo>& command_table();
const CommandInfo* find_command(std::string_view name);

// What the commands share while the program runs: the calls in flight, which a page may cancel or
// leave behind, and where the commands' events go. One is built where the program starts (the
// window's run, the command line) and handed to whoever dispatches.
class App {
 public:
  explicit App(EventSink events = {});
  // Cancels the calls still running.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Returns false, and never calls reply, for a name that is not a command (compared exactly). An
  // async call whose "callId" is a string is registered under caller and that id while it runs.
  bool dispatch(std::string_view name, Json args, ReplyFn reply, const std::string& caller = {},
                ChannelFn to_channel = {}, OpenStreamFn open_stream = {});

  CallRegistry& calls();

 private:
  // Shared with the calls still running, which may outlive the App: their events then go nowhere.
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace corvane::desktop
