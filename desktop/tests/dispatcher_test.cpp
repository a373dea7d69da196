/*
 * Sends commands to the test application's dispatcher and checks which names it takes and how it
 * refuses bad arguments. A helper parses JSON text, dispatches it and waits for the reply, handing
 * back whether the name was taken along with the reply. One test gives it names that must not
 * match, the other gives it arguments that must fail decoding with both command and key in the
 * text.
 */
#include "corvane/desktop/dispatcher.hpp"

#include <gtest/gtest.h>

#include <future>

#include "test_app.hpp"

namespace corvane::desktop {
namespace {

struct Outcome {
  bool handled = false;
  CommandReply reply;
};

Outcome call(std::string_view name, std::string_view args_json) {
  auto args = schema::parse_json(args_json);
  EXPECT_TRUE(args.ok()) << args_json;
  std::promise<CommandReply> p;
  auto f = p.get_future();
  Outcome o;
  o.handled = test_app().dispatch(name, *args, [&p](CommandReply r) { p.set_value(std::move(r)); });
  // Waits only after the name was taken; otherwise the outcome keeps its default reply, which the
  // name test does not look at.
  if (o.handled) o.reply = f.get();
  return o;
}

TEST(Dispatcher, NamesAreMatchedExactly) {
  for (auto name : {"List_Collections", "list_collections ", "", "nope", "window.set_title"}) {
    EXPECT_FALSE(call(name, "{}").handled) << name;
  }
}

TEST(Dispatcher, DecodingErrorsNameCommandAndKey) {
  struct Case {
    const char* command;
    const char* args;
    const char* key;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"list_collections", "{}", "`dir`"},
           {"list_collections", R"({"dir":5})", "`dir`"},
           {"read_collection", R"({"path":null})", "`path`"},
           // path is decoded first, so its failure is the one reported
           {"write_collection", R"({"collection":{}})", "`path`"},
           {"write_collection", R"({"path":"/tmp/x.yaml"})", "`collection`"},
           {"write_collection", R"({"path":"/tmp/x.yaml","collection":{"formatVersion":1}})",
            "`collection`"},
       }) {
    auto o = call(c.command, c.args);
    ASSERT_TRUE(o.handled) << c.command;
    EXPECT_EQ(o.reply.error_kind, ErrorKind::InvalidArgs) << c.args;
    EXPECT_NE(o.reply.text.find(c.command), std::string::npos) << o.reply.text;
    EXPECT_NE(o.reply.text.find(c.key), std::string::npos) << o.reply.text;
  }
}

}  // namespace
}  // namespace corvane::desktop
