// A document as an earlier release wrote it, holding every record and every field: today's reader
// and writer must give it back byte for byte, so that opening and saving it never rewrites a
// user's file.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "corvane/schema/collection.hpp"
#include "corvane/schema/json.hpp"

namespace corvane::schema {
namespace {

std::string golden(const std::string& name) {
  std::ifstream in(std::string(CORVANE_SCHEMA_GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CollectionGolden, AnEarlierDocumentReadsBackUnchangedInBothForms) {
  const std::string text = golden("every_field.yaml");
  ASSERT_FALSE(text.empty());
  auto read = from_yaml(text);
  ASSERT_TRUE(read.ok()) << read.error();
  auto written = to_yaml(*read);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written, text);

  auto json = parse_json(to_json_text(*read));
  ASSERT_TRUE(json.ok());
  auto from_json = collection_from_json(*json);
  ASSERT_TRUE(from_json.ok()) << from_json.error();
  EXPECT_EQ(*from_json, *read);

  // The reader saw what the document holds, not an empty shell that writes back the same.
  EXPECT_EQ(read->requests.size(), 3u);
  ASSERT_EQ(read->environments.size(), 2u);
  EXPECT_EQ(read->environments[0].secrets, (std::vector<std::string>{"apiKey", "awsSecret"}));
  ASSERT_EQ(read->authProviders.size(), 12u);
  std::string kinds;
  for (const auto& p : read->authProviders) kinds += std::string(to_text(p.kind)) + " ";
  EXPECT_EQ(kinds,
            "basic bearer apiKey apiKey digest oauth2 oauth2 oauth2 oauth2 awsSigV4 script "
            "integration ");
  ASSERT_EQ(read->pipelines.size(), 1u);
  EXPECT_EQ(read->pipelines[0].steps[0].assertions.size(), 6u);
  EXPECT_EQ(read->pipelines[0].steps[0].extract.size(), 3u);
}

}  // namespace
}  // namespace corvane::schema
