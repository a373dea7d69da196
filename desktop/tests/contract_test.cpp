// The dispatcher's table and the commands' argument readers against contract/bridge.json.

#include <future>

#include "contract_check.hpp"
#include "test_app.hpp"

namespace corvane::desktop {
namespace {

using contract::contract;
using contract::text_of;

// Waits on the future only when the dispatcher took the name, since an untaken name would leave
// nothing to wait for. It then answers UnknownCommand, which fails the InvalidArgs check in
// check_arguments.
CommandReply dispatched(const std::string& name, const Json& args) {
  std::promise<CommandReply> done;
  auto reply = done.get_future();
  bool handled =
      test_app().dispatch(name, args, [&done](CommandReply r) { done.set_value(std::move(r)); });
  EXPECT_TRUE(handled) << name;
  return handled ? reply.get() : CommandReply::error(ErrorKind::UnknownCommand, name);
}

TEST(Contract, DispatcherTableIsTheContractsCommandList) {
  std::vector<std::string> expected;
  for (const Json& c : contract().find("commands")->as_array()) {
    if (contract::pending(c)) {
      EXPECT_EQ(find_command(text_of(c, "name")), nullptr)
          << text_of(c, "name") << " is taken now: remove its pending mark in the contract";
      continue;
    }
    // A missing pure key counts as false, so the contract marks only the commands that are pure.
    const Json* pure = c.find("pure");
    expected.push_back(text_of(c, "name") + (text_of(c, "mode") == "sync" ? " sync" : " async") +
                       (pure != nullptr && pure->is_bool() && pure->as_bool() ? " pure" : ""));
  }
  std::vector<std::string> table;
  for (const auto& c : command_table()) {
    table.push_back(std::string(c.name) + (c.mode == CommandMode::Sync ? " sync" : " async") +
                    (c.pure ? " pure" : ""));
  }
  // Vectors compare element by element, so the table must keep the contract's order as well as its
  // names, modes and pure marks.
  EXPECT_EQ(table, expected);
}

TEST(Contract, ErrorKindsCrossTheBridgeByTheirContractNames) {
  std::vector<std::string> expected;
  for (const Json& k : contract().find("errorKinds")->as_array())
    expected.push_back(text_of(k, "kind"));
  std::vector<std::string> names;
  // Walks the enumeration by number, so this relies on its values running from 0 without gaps and
  // on Other being the last one. The contract must list the kinds in the same order.
  for (int k = 0; k <= static_cast<int>(ErrorKind::Other); ++k) {
    names.emplace_back(schema::to_text(static_cast<ErrorKind>(k)));
  }
  EXPECT_EQ(names, expected);
  EXPECT_EQ(CommandReply::error_json(ErrorKind::NotFound, "a \"b\""),
            R"({"kind":"not_found","message":"a \"b\""})");
}

TEST(Contract, CommandsDecodeTheContractsArguments) {
  for (const Json& c : contract().find("commands")->as_array()) {
    if (contract::pending(c)) continue;
    std::string name = text_of(c, "name");
    auto kinds = contract::error_kinds(c);
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "invalid_args"), kinds.end()) << name;
    // The lambda may hold name by reference because check_arguments calls it before returning.
    contract::check_arguments(c, [&](const Json& args) { return dispatched(name, args); });
  }
}

}  // namespace
}  // namespace corvane::desktop
