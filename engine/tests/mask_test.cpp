// What the secret mask hides in a text, an assertion and a map of values.

#include "corvane/engine/mask.hpp"

#include <gtest/gtest.h>

namespace corvane::engine {
namespace {

// Runs a SecretMask over text, assertion results and value maps, and compares the outcome with
// `***` in place of what is hidden. The first test builds the mask from an environment alone and
// covers its secret values and the credential header lines. The second also hands the mask a
// request, so that credentials which stand only in its headers are hidden as well.
TEST(SecretMask, HidesSecretValuesAndCredentialHeaderLines) {
  // The value of `long` starts with the value of `key`: replacing the shorter one first would
  // leave `***-and-more`. `empty` has no characters to look for and `absent` has no variable, and
  // neither may change a text.
  const schema::Environment env{
      "ci",
      {{"key", "k3y"}, {"long", "k3y-and-more"}, {"open", "visible"}, {"empty", ""}},
      {"key", "long", "empty", "absent"}};
  struct Case {
    const char* what;
    std::string text;
    std::string shown;
  } cases[] = {
      {"a secret in a URL", "GET http://h/k3y?x=k3y failed", "GET http://h/***?x=*** failed"},
      {"the longer secret goes whole", "k3y-and-more", "***"},
      {"a variable not marked secret stays", "visible k3y", "visible ***"},
      {"credential header lines, any case",
       "authorization: Basic dXNlcg==\nCookie: a=1; b=2\r\nProxy-Authorization:x\nAccept: */*",
       "authorization: ***\nCookie: ***\r\nProxy-Authorization:***\nAccept: */*"},
      {"a name inside another word is no header", "X-Authorization: abc; set-cookie: s=1",
       "X-Authorization: abc; set-cookie: s=1"},
      {"a header name without a value", "Authorization:\nnext", "Authorization:\nnext"},
      {"nothing to hide", "plain text", "plain text"},
  };
  const SecretMask mask(env);
  for (const auto& c : cases) EXPECT_EQ(mask.apply(c.text), c.shown) << c.what;
}

TEST(SecretMask, AssertionsAndValuesAndSentCredentials) {
  SecretMask mask(schema::Environment{"e", {{"pw", "hunter2"}}, {"pw"}});
  schema::Request sent;
  sent.headers = {{"Authorization", "Bearer tok.en"}, {"X-Other", "free"}};
  // After this call the bare `tok.en` is hidden as well as `Bearer tok.en`, while `free` from
  // X-Other stays readable.
  mask.add_credentials(sent);

  struct Case {
    AssertionResult in;
    std::string expected, actual;
  } cases[] = {
      {{"body pw", "equals", "hunter2!", "was hunter2", false}, "***!", "was ***"},
      {{"header Authorization", "equals", "Basic x", "Basic y", false}, "***", "***"},
      {{"header cookie", "contains", "s=", "s=1", true}, "***", "***"},
      {{"header Authorization", "exists", "true", "present", true}, "true", "present"},
      {{"body note", "equals", "sent tok.en", "free", false}, "sent ***", "free"},
  };
  for (auto& c : cases) {
    mask.apply(c.in);
    EXPECT_EQ(c.in.expected, c.expected) << c.in.source;
    EXPECT_EQ(c.in.actual, c.actual) << c.in.source;
  }

  schema::TextMap values{{"hunter2", "x hunter2"}, {"token", "Bearer tok.en"}};
  // Only the values of the map change: the key `hunter2` equals a secret and still stays as it is.
  mask.apply(values);
  EXPECT_EQ(values, (schema::TextMap{{"hunter2", "x ***"}, {"token", "***"}}));
}

}  // namespace
}  // namespace corvane::engine
