/*
 * Pins the YAML form of a Collection to exact bytes and its reading errors to exact messages.
 * Collections built in code are written, compared with literal documents and read back for
 * equality, while tables of documents cover rewriting, the style chosen for each text, and
 * rejected input. The helpers read and write report a failure and hand back an empty value, so
 * tests can chain them; tests that expect a failure call from_yaml or to_yaml directly. Tests
 * share no mutable state, only constant tables, and can run in any order.
 */
#include <gtest/gtest.h>

#include "corvane/schema/collection.hpp"
#include "corvane/schema/json.hpp"

namespace corvane::schema {
namespace {

// Uses EXPECT because ASSERT needs a function that returns void. After a failed read the caller
// goes on with an empty Collection, so a test must assert a list's size before it indexes into it.
Collection read(std::string_view text) {
  auto c = from_yaml(text);
  EXPECT_TRUE(c.ok()) << c.error() << "\n" << text;
  return c.ok() ? *c : Collection{};
}

// A failed write is reported here and then shows up a second time where the caller compares the
// empty string with its expected text.
std::string write(const Collection& c) {
  auto text = to_yaml(c);
  EXPECT_TRUE(text.ok()) << text.error();
  return text.ok() ? *text : std::string();
}

TEST(CollectionYaml, MinimalDocumentReadsEmptyAndWritesTheSameTwoLines) {
  const std::string text = "formatVersion: 1\nname: x\n";
  Collection c = read(text);
  EXPECT_EQ(c.formatVersion, 1u);
  EXPECT_EQ(c.name, "x");
  // A list missing from the text reads as empty, and an empty list is written as nothing at all,
  // not as a key with []. Both halves are needed for the same two lines to come back.
  EXPECT_TRUE(c.requests.empty());
  EXPECT_TRUE(c.environments.empty());
  EXPECT_TRUE(c.pipelines.empty());
  EXPECT_TRUE(c.specSources.empty());
  EXPECT_TRUE(c.authProviders.empty());
  EXPECT_EQ(write(c), text);
}

TEST(CollectionYaml, WritesTheDocumentedLayout) {
  Collection c;
  c.formatVersion = 1;
  c.name = "requests";
  Request r;
  r.name = "List users";
  // The protocol is left unset on purpose: the expected text still has "protocol: http", because
  // the default is written out.
  r.method = HttpMethod::GET;
  r.url = "{{base}}/users";
  r.headers = {{"Accept", "application/json"}};
  c.requests.push_back(r);
  c.environments.push_back(Environment{"dev", {{"userId", "42"}}});
  // Fixes the layout details that a reader of diffs would notice: list items stand in the same
  // column as their key, and map entries are indented by two more. The value 42 is quoted because
  // it would otherwise look like a number, and the url because a plain { opens a flow mapping.
  // Absent parts such as query, body and auth leave no line.
  EXPECT_EQ(write(c),
            "formatVersion: 1\n"
            "name: requests\n"
            "requests:\n"
            "- name: List users\n"
            "  protocol: http\n"
            "  method: GET\n"
            "  url: '{{base}}/users'\n"
            "  headers:\n"
            "    Accept: application/json\n"
            "environments:\n"
            "- name: dev\n"
            "  variables:\n"
            "    userId: '42'\n");
}

TEST(CollectionYaml, WritesEveryRecordInTableOrder) {
  Collection c;
  // The largest value a u32 holds. One more, 4294967296, is among the rejected inputs in kErrors.
  c.formatVersion = 4294967295u;
  c.name = "all";
  Request r;
  r.name = "create";
  r.protocol = Protocol::grpc;
  r.method = HttpMethod::POST;
  r.url = "http://h/x";
  r.query = {{"q", "1"}};
  // The content has no final line break, which is why the expected block header is |- and not |.
  r.body = Body{"application/json", "{\n  \"a\": 1\n}"};
  r.auth = AuthRef{"main"};
  c.requests.push_back(r);
  // Covers the optional parts of a pipeline: an extraction with a path and one without, and a step
  // without extractions. The absent ones must leave no path or extract line behind.
  c.pipelines.push_back(Pipeline{"flow",
                                 {PipelineStep{"create",
                                               {Extraction{"id", ExtractSource::body, "$.id"},
                                                Extraction{"s", ExtractSource::status, {}}}},
                                  PipelineStep{"create", {}}}});
  // A pipeline with no steps is written as its name alone and must read back with an empty list.
  c.pipelines.push_back(Pipeline{"empty", {}});
  c.specSources.push_back(SpecSource{"api", "https://h/openapi.yaml"});
  c.authProviders.push_back(AuthProvider{"main", AuthProviderKind::integration});
  // No environment was added, so the pipelines follow the requests directly, with no empty section
  // between them.
  const std::string expected =
      "formatVersion: 4294967295\n"
      "name: all\n"
      "requests:\n"
      "- name: create\n"
      "  protocol: grpc\n"
      "  method: POST\n"
      "  url: http://h/x\n"
      "  query:\n"
      "    q: '1'\n"
      "  body:\n"
      "    contentType: application/json\n"
      "    content: |-\n"
      "      {\n"
      "        \"a\": 1\n"
      "      }\n"
      "  auth:\n"
      "    provider: main\n"
      "pipelines:\n"
      "- name: flow\n"
      "  steps:\n"
      "  - request: create\n"
      "    extract:\n"
      "    - var: id\n"
      "      from: body\n"
      "      path: $.id\n"
      "    - var: s\n"
      "      from: status\n"
      "  - request: create\n"
      "- name: empty\n"
      "specSources:\n"
      "- name: api\n"
      "  location: https://h/openapi.yaml\n"
      "authProviders:\n"
      "- name: main\n"
      "  kind: integration\n";
  EXPECT_EQ(write(c), expected);
  // Reads the literal, not the written text, so the reader is checked against the documented form
  // even when the writer's output differs from it.
  EXPECT_EQ(read(expected), c);
}

TEST(CollectionYaml, ProviderFieldsAreWrittenOnlyWhenPresentAndReadBack) {
  Collection c;
  c.formatVersion = 1;
  c.name = "auth";
  AuthProvider basic{"login", AuthProviderKind::basic};
  basic.username = "{{user}}";
  // Present but empty. It has to be written as password: '' so that it does not turn into an
  // absent field on the next read.
  basic.password = "";
  AuthProvider key{"key", AuthProviderKind::apiKey};
  key.key = "X-Api-Key";
  key.value = "{{apiKey}}";
  key.in = ApiKeyLocation::header;
  AuthProvider oauth{"sso", AuthProviderKind::oauth2};
  oauth.grant = OAuthGrant::authorizationCode;
  oauth.tokenUrl = "https://id.example/token";
  oauth.authUrl = "https://id.example/authorize";
  oauth.clientId = "corvane";
  oauth.scope = "read write";
  // The port is held as a text, so it is quoted in the output like any other text that looks like
  // a number.
  oauth.redirectPort = "8765";
  AuthProvider aws{"s3", AuthProviderKind::awsSigV4};
  aws.accessKey = "AKID";
  aws.secretKey = "{{awsSecret}}";
  aws.region = "eu-west-1";
  aws.service = "s3";
  // The last provider has no fields beyond name and kind, and its expected entry is just those two
  // lines.
  c.authProviders = {basic, key, oauth, aws, AuthProvider{"bare", AuthProviderKind::bearer}};
  const std::string expected =
      "formatVersion: 1\n"
      "name: auth\n"
      "authProviders:\n"
      "- name: login\n"
      "  kind: basic\n"
      "  username: '{{user}}'\n"
      "  password: ''\n"
      "- name: key\n"
      "  kind: apiKey\n"
      "  key: X-Api-Key\n"
      "  value: '{{apiKey}}'\n"
      "  in: header\n"
      "- name: sso\n"
      "  kind: oauth2\n"
      "  grant: authorizationCode\n"
      "  tokenUrl: https://id.example/token\n"
      "  authUrl: https://id.example/authorize\n"
      "  clientId: corvane\n"
      "  scope: read write\n"
      "  redirectPort: '8765'\n"
      "- name: s3\n"
      "  kind: awsSigV4\n"
      "  accessKey: AKID\n"
      "  secretKey: '{{awsSecret}}'\n"
      "  region: eu-west-1\n"
      "  service: s3\n"
      "- name: bare\n"
      "  kind: bearer\n";
  EXPECT_EQ(write(c), expected);
  EXPECT_EQ(read(expected), c);
  // An unquoted null is an absent field, a quoted empty text a present one.
  Collection nulls = read(
      "formatVersion: 1\nname: x\nauthProviders:\n- {name: a, kind: digest, username: ~, password: "
      "''}\n");
  ASSERT_EQ(nulls.authProviders.size(), 1u);
  EXPECT_FALSE(nulls.authProviders[0].username);
  // Comparing with a filled optional tells an empty password from an absent one; an absent one
  // would fail here.
  EXPECT_EQ(nulls.authProviders[0].password, std::optional<std::string>(""));
}

// Documents written before providers had fields read and write back byte for byte.
TEST(CollectionYaml, EarlierDocumentsRewriteByteIdentically) {
  // Provider kinds without fields must not gain new keys when saved. The JSON body is on one line,
  // so it becomes a quoted scalar and not a block; single quotes are enough, since the double
  // quotes inside need no escape there.
  const std::string earlier =
      "formatVersion: 1\n"
      "name: shop\n"
      "requests:\n"
      "- name: Login\n"
      "  protocol: http\n"
      "  method: POST\n"
      "  url: '{{base}}/login'\n"
      "  headers:\n"
      "    Accept: application/json\n"
      "  body:\n"
      "    contentType: application/json\n"
      "    content: '{\"user\": \"{{user}}\"}'\n"
      "  auth:\n"
      "    provider: main\n"
      "environments:\n"
      "- name: dev\n"
      "  variables:\n"
      "    base: http://localhost:8080\n"
      "pipelines:\n"
      "- name: flow\n"
      "  steps:\n"
      "  - request: Login\n"
      "    extract:\n"
      "    - var: token\n"
      "      from: body\n"
      "      path: token\n"
      "specSources:\n"
      "- name: api\n"
      "  location: https://h/openapi.yaml\n"
      "authProviders:\n"
      "- name: main\n"
      "  kind: script\n"
      "- name: other\n"
      "  kind: integration\n";
  EXPECT_EQ(write(read(earlier)), earlier);
}

TEST(CollectionYaml, SecretsAreNamesOnlyWrittenWhenPresentAndReadBackInBothForms) {
  // The three environments cover secrets beside variables, secrets alone, and neither. Two of the
  // names need quotes to stay texts: one holds a colon followed by a blank, the other is all
  // digits. The name apiToken occurs in two environments, which is allowed because names must
  // differ only within one list.
  const std::string text =
      "formatVersion: 1\n"
      "name: shop\n"
      "environments:\n"
      "- name: dev\n"
      "  variables:\n"
      "    base: http://localhost:8080\n"
      "  secrets:\n"
      "  - apiToken\n"
      "  - 'client secret: main'\n"
      "  - '123'\n"
      "- name: ci\n"
      "  secrets:\n"
      "  - apiToken\n"
      "- name: bare\n";
  Collection c = read(text);
  ASSERT_EQ(c.environments.size(), 3u);
  EXPECT_EQ(c.environments[0].secrets,
            (std::vector<std::string>{"apiToken", "client secret: main", "123"}));
  // Counts the variables to show that the names under secrets are not added to them.
  EXPECT_EQ(c.environments[0].variables.size(), 1u);
  EXPECT_EQ(c.environments[1].secrets, std::vector<std::string>{"apiToken"});
  EXPECT_TRUE(c.environments[2].secrets.empty());
  EXPECT_EQ(write(c), text);

  const std::string json = to_json_text(c);
  EXPECT_NE(json.find(R"("secrets":["apiToken","client secret: main","123"])"), std::string::npos)
      << json;
  // An empty list is left out of the JSON form too, so no secrets key may come right after the
  // name of the environment that has none.
  EXPECT_EQ(json.find(R"("name":"bare","secrets")"), std::string::npos) << json;
  auto value = parse_json(json);
  ASSERT_TRUE(value.ok());
  // Goes through the JSON form as well, so a change to how secrets are stored has to keep both
  // readers and both writers in step.
  auto back = collection_from_json(*value);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, c);
}

// Documents that read, and what writing them back gives.
struct RewriteCase {
  // Goes into the failure trace, so that a failing row can be told from the others.
  const char* what;
  // A plain C string ends at its first NUL, so a row cannot hold a document with a NUL byte in it.
  const char* input;
  // The complete expected text, compared byte for byte.
  const char* output;
};

// Rules that are easy to break: a null for a required text is kept as the text that was typed, so
// name: ~ comes back as '~', while a null for an optional field makes it absent. A repeated key in
// a map keeps the last value, so b: 1, a: 2, b: 3 gives a '2' and b '3'; a repeated field of a
// record is an error instead. Aliases are written out in full, and an anchor under an unknown key
// such as common still serves them although the key itself is dropped.
const RewriteCase kRewrites[] = {
    {"protocol defaults to http and is written",
     "formatVersion: 1\nname: x\nrequests:\n- name: a\n  method: GET\n  url: u\n",
     "formatVersion: 1\nname: x\nrequests:\n- name: a\n  protocol: http\n  method: GET\n  url: "
     "u\n"},
    {"map keys are written sorted, repeated key keeps its last value",
     "formatVersion: 1\nname: x\nrequests:\n- name: a\n  method: GET\n  url: u\n  headers:\n    b: "
     "1\n    a: 2\n"
     "    b: 3\n",
     "formatVersion: 1\nname: x\nrequests:\n- name: a\n  protocol: http\n  method: GET\n  url: u\n "
     " headers:\n"
     "    a: '2'\n    b: '3'\n"},
    {"empty flow mapping and empty values are left out",
     "formatVersion: 1\nname: x\nrequests:\n- name: a\n  method: GET\n  url: u\n  query: {}\n  "
     "headers:\n"
     "environments:\n",
     "formatVersion: 1\nname: x\nrequests:\n- name: a\n  protocol: http\n  method: GET\n  url: "
     "u\n"},
    {"unknown keys anywhere are dropped",
     "notes: top\nformatVersion: 1\nname: x\nrequests:\n- name: a\n  notes: [1, {b: 2}]\n  method: "
     "GET\n  url: u\n"
     "  body:\n    notes: x\n    contentType: t\n    content: c\nenvironments:\n- name: e\n  "
     "extra: 1\n",
     "formatVersion: 1\nname: x\nrequests:\n- name: a\n  protocol: http\n  method: GET\n  url: u\n "
     " body:\n"
     "    contentType: t\n    content: c\nenvironments:\n- name: e\n"},
    {"unquoted numbers, booleans and nulls are texts and come back quoted",
     "formatVersion: 1\nname: ~\nenvironments:\n- name: true\n  variables:\n    port: 8080\n    "
     "empty:\n"
     "    n: null\n    f: 1.5\n    h: 0x1F\n",
     "formatVersion: 1\nname: '~'\nenvironments:\n- name: 'true'\n  variables:\n    empty: ''\n    "
     "f: '1.5'\n"
     "    h: '0x1F'\n    n: 'null'\n    port: '8080'\n"},
    {"unquoted nulls make optional fields absent, quoted ones are present",
     "formatVersion: 1\nname: x\nrequests:\n- {name: a, method: GET, url: u, body: ~, auth: }\n"
     "- {name: b, method: GET, url: u, body: null, auth: NULL}\npipelines:\n- name: p\n  steps:\n  "
     "- request: a\n"
     "    extract:\n    - {var: a, from: body, path: Null}\n    - {var: b, from: body, path: ''}\n"
     "    - {var: c, from: body, path: 'null'}\n    - {var: d, from: body, path: \"\"}\n"
     "    - {var: e, from: body, path:}\n",
     "formatVersion: 1\nname: x\nrequests:\n- name: a\n  protocol: http\n  method: GET\n  url: u\n"
     "- name: b\n  protocol: http\n  method: GET\n  url: u\npipelines:\n- name: p\n  steps:\n  - "
     "request: a\n"
     "    extract:\n    - var: a\n      from: body\n    - var: b\n      from: body\n      path: "
     "''\n"
     "    - var: c\n      from: body\n      path: 'null'\n    - var: d\n      from: body\n      "
     "path: ''\n"
     "    - var: e\n      from: body\n"},
    {"aliases are followed",
     "formatVersion: 1\nname: &n x\ncommon: &h {Accept: text/plain}\nrequests:\n- &r {name: *n, "
     "method: GET, url: u, "
     "headers: *h}\n- *r\n",
     "formatVersion: 1\nname: x\nrequests:\n- name: x\n  protocol: http\n  method: GET\n  url: u\n "
     " headers:\n"
     "    Accept: text/plain\n- name: x\n  protocol: http\n  method: GET\n  url: u\n  headers:\n"
     "    Accept: text/plain\n"},
    {"formatVersion in other integer forms", "formatVersion: 0x10\nname: x\n",
     "formatVersion: 16\nname: x\n"},
    {"a leading document marker, a byte-order mark and comments are fine",
     "\xEF\xBB\xBF# saved\n---\nformatVersion: 1 # v\nname: x\n...\n",
     "formatVersion: 1\nname: x\n"},
    {"Windows line ends",
     "formatVersion: 1\r\nname: x\r\nrequests:\r\n- name: a\r\n  method: GET\r\n  url: u\r\n"
     "  body:\r\n    contentType: t\r\n    content: |\r\n      a\r\n      b\r\n",
     "formatVersion: 1\nname: x\nrequests:\n- name: a\n  protocol: http\n  method: GET\n  url: u\n "
     " body:\n"
     "    contentType: t\n    content: |\n      a\n      b\n"},
    {"quoted keys name fields", "\"formatVersion\": 1\n'name': x\n", "formatVersion: 1\nname: x\n"},
    {"adjacent escaped apostrophes in single quotes", "formatVersion: 1\nname: 'a''''b'\n",
     "formatVersion: 1\nname: a''b\n"},
    {"multi-line quoted scalars fold", "formatVersion: 1\nname: 'a  \n\n  b'' \n c'\n",
     "formatVersion: 1\nname: |-\n  a\n  b' c\n"},
};

TEST(CollectionYaml, ReadsAndWritesBack) {
  // The last row shows the folding of a quoted scalar. Blanks before a break are dropped, an empty
  // line becomes one line break, a doubled apostrophe becomes one, and a single break becomes a
  // blank. The value is therefore a, a break, then b' c, which is written as a |- block because it
  // has two lines and no final break.
  for (const auto& c : kRewrites) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(write(read(c.input)), c.output);
  }
}

TEST(CollectionYaml, MultiLineBodyIsALiteralBlockAndReadsBackExactly) {
  struct Case {
    // Placed in a request body, whose key stands four columns in, so the lines of the block are
    // indented by six.
    std::string content;
    std::string block;  // what follows "content:" in the output
  };
  // The header depends on both ends of the content. One final break gives |, none gives |- and
  // more than one gives |+, which keeps them all. A content that starts with a blank or a break
  // also needs the digit 2, because a reader could not tell its indentation from the first line: "
  // indented" is written with six blanks of block indentation plus its own two. Lines such as ---
  // or # are plain content once indented.
  const Case cases[] = {
      {"line 1\nline 2\n", " |\n      line 1\n      line 2\n"},
      {"line 1\nline 2", " |-\n      line 1\n      line 2\n"},
      {"a\n\nb\n\n\n", " |+\n      a\n\n      b\n\n\n"},
      {"  indented\nnext\n", " |2\n        indented\n      next\n"},
      {"\nafter a break", " |2-\n\n      after a break\n"},
      {"# not a comment\n---\n...\n- x: y\n",
       " |\n      # not a comment\n      ---\n      ...\n      - x: y\n"},
      // A literal block cannot carry these exactly: trailing blanks, carriage returns, only breaks.
      {"trailing \nspace", " \"trailing \\nspace\"\n"},
      {"a\r\nb", " \"a\\r\\nb\"\n"},
      {"\n\n", " \"\\n\\n\"\n"},
  };
  for (const auto& c : cases) {
    Collection col;
    col.formatVersion = 1;
    col.name = "x";
    Request r;
    r.name = "r";
    r.url = "u";
    r.body = Body{"text/plain", c.content};
    col.requests.push_back(r);
    std::string text = write(col);
    // Stops right after the colon, so each expected block begins with the blank that separates it
    // from the key.
    const std::string head =
        "formatVersion: 1\nname: x\nrequests:\n- name: r\n  protocol: http\n  method: GET\n  url: "
        "u\n  body:\n"
        "    contentType: text/plain\n    content:";
    EXPECT_EQ(text, head + c.block) << c.content;
    // The whole collection is compared, so a block that ran on into neighbouring fields or lost a
    // trailing break would be noticed.
    EXPECT_EQ(read(text), col) << text;
  }
}

TEST(CollectionYaml, ChoosesTheQuotingOfEachText) {
  struct Case {
    // Used as the collection's name, which stands at the left margin, where --- and ... would be
    // document markers if left plain.
    std::string text;
    // What follows "name: " on its line, quotes and escapes included.
    std::string written;
  };
  // Plain style is used when the text would read back as itself. Single quotes cover texts that
  // look like a number, boolean or null, or that contain syntax, with inner apostrophes doubled,
  // so 'q' becomes '''q'''. Double quotes are for characters that need an escape, such as tabs,
  // controls and Unicode line breaks. The word yes stays plain because YAML 1.2 does not count it
  // as a boolean, and a#b because a # starts a comment only after a blank.
  const Case cases[] = {
      {"plain words", "plain words"},
      {"", "''"},
      {"8080", "'8080'"},
      {"-1.5e3", "'-1.5e3'"},
      {".inf", "'.inf'"},
      {".NaN", "'.NaN'"},
      {"0o17", "'0o17'"},
      {"True", "'True'"},
      {"NULL", "'NULL'"},
      {"~", "'~'"},
      {"yes", "yes"},
      {"{{base}}/x", "'{{base}}/x'"},
      {"- item", "'- item'"},
      {"a: b", "'a: b'"},
      {"a #b", "'a #b'"},
      {"a#b", "a#b"},
      {"ends:", "'ends:'"},
      {" lead", "' lead'"},
      {"trail ", "'trail '"},
      {"---", "'---'"},
      {"...", "'...'"},
      {"it's", "it's"},
      {"'q'", "'''q'''"},
      {"tab\there", "\"tab\\there\""},
      {"bell\x07", "\"bell\\a\""},
      {"nel\xC2\x85", "\"nel\\N\""},
      {"ls\xE2\x80\xA8", "\"ls\\L\""},
      {"\xEF\xBB\xBF"
       "bom",
       "\"\\uFEFFbom\""},
      {"del\x7F", "\"del\\x7F\""},
      {"back\\slash \"q\"", "back\\slash \"q\""},
      {"\"q\" \t", "\"\\\"q\\\" \\t\""},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    Collection col;
    col.formatVersion = 1;
    col.name = c.text;
    std::string text = write(col);
    EXPECT_EQ(text, "formatVersion: 1\nname: " + c.written + "\n") << c.text;
    // Checks the value as well as the style, since a quoting that looks right could still decode
    // to another text.
    EXPECT_EQ(read(text).name, c.text) << text;
  }
}

TEST(CollectionYaml, MapKeysAreQuotedNeverBlocks) {
  Collection c;
  c.formatVersion = 1;
  c.name = "x";
  // YAML limits a key written as "key: value" to 1024 characters. A key of 1500 needs the explicit
  // form, with ? before the key and : before the value on the next line.
  std::string long_key(1500, 'k');
  // The entries are given out of order; the output has them sorted: the empty key, then 1, the
  // long key and "two\nlines".
  c.environments.push_back(
      Environment{"e", {{"two\nlines", "v"}, {"", "empty"}, {"1", "one"}, {long_key, "long"}}});
  std::string text = write(c);
  // The key with a line break is double-quoted with \n, because a key in front of a colon has to
  // stay on one line. A text like that would be a literal block if it were a value.
  EXPECT_EQ(text,
            "formatVersion: 1\nname: x\nenvironments:\n- name: e\n  variables:\n    '': empty\n    "
            "'1': one\n"
            "    ? " +
                long_key + "\n    : long\n    \"two\\nlines\": v\n");
  EXPECT_EQ(read(text), c);
}

TEST(CollectionYaml, WritingRejectsInvalidUtf8) {
  Collection c;
  c.formatVersion = 1;
  // The byte 0xFF cannot occur anywhere in UTF-8.
  c.name = "bad \xFF";
  auto text = to_yaml(c);
  ASSERT_FALSE(text.ok());
  // The message names the field and gives no line or column, because the problem lies in the
  // collection and not in a text that was read.
  EXPECT_EQ(text.error(), "invalid UTF-8 in a text of `name`");
}

// One rejected document with its full message. Rows are matched exactly, so a change in wording,
// in the order of listed variants or in a position has to be made here as well.
struct ErrorCase {
  const char* input;
  // Made of the path to the value, the problem and the position. The path is left out when the
  // problem concerns the document as a whole or its top-level fields as a set.
  const char* message;
};

// Lines and columns count from 1. A wrong value is reported where the value starts: in "- {name:
// a, protocol: HTTP" that is column 23, under the path requests[0].protocol. A missing field is
// reported where its record starts, and a duplicate one at the second key. A secret that is also a
// variable, or is named twice, is reported at the start of the secrets list, whichever section
// comes first; an empty name is reported at the item itself.
const ErrorCase kErrors[] = {
    {"name: x\n", "missing field `formatVersion` at line 1 column 1"},
    {"other: 1\n", "missing field `formatVersion` at line 1 column 1"},
    {"formatVersion: 1\n", "missing field `name` at line 1 column 1"},
    {"formatVersion: 1\nname: x\nname: y\n", "duplicate field `name` at line 3 column 1"},
    // The reader would otherwise hand back zeros in place of the last line.
    {"formatVersion: 1\nname: x\nrequests:\n  - name: a\n    url: |\n    0\n     \n     t:",
     "a line of a block text must be indented more than the text's key at line 6 column 5"},
    {"- a\n", "invalid type: sequence, expected struct Collection at line 1 column 1"},
    {"hello\n", "invalid type: string \"hello\", expected struct Collection at line 1 column 1"},
    {"---\n", "invalid type: null, expected struct Collection at line 1 column 4"},
    {"formatVersion: 1\nname: x\nrequests:\n- name: a\n  method: get\n  url: u\n",
     "requests[0].method: unknown variant `get`, expected one of `GET`, `HEAD`, `POST`, `PUT`, "
     "`PATCH`, `DELETE`, "
     "`OPTIONS` at line 5 column 11"},
    {"formatVersion: 1\nname: x\nrequests:\n- {name: a, protocol: HTTP, method: GET, url: u}\n",
     "requests[0].protocol: unknown variant `HTTP`, expected one of `http`, `grpc` at line 4 "
     "column 23"},
    {"formatVersion: 1\nname: x\nrequests:\n- {name: a, method: [GET], url: u}\n",
     "requests[0].method: invalid type: sequence, expected variant identifier at line 4 column 21"},
    {"formatVersion: 1\nname: x\nrequests:\n- name: a\n",
     "requests[0]: missing field `method` at line 4 column 3"},
    {"formatVersion: 1\nname: x\nrequests:\n- url: u\n",
     "requests[0]: missing field `name` at line 4 column 3"},
    {"formatVersion: 1\nname: x\nrequests:\n  -\n",
     "requests[0]: missing field `name` at line 4 column 3"},
    {"formatVersion: 1\nname: x\nrequests: [~]\n",
     "requests[0]: missing field `name` at line 3 column 12"},
    {"formatVersion: 1\nname: x\nrequests: {}\n",
     "requests: invalid type: map, expected a sequence at line 3 column 11"},
    {"formatVersion: 1\nname: [x]\n",
     "name: invalid type: sequence, expected a string at line 2 column 7"},
    {"formatVersion: 1\nname: x\n[a]: 1\n",
     "invalid type: sequence, expected field identifier at line 3 column 1"},
    {"formatVersion: '1'\nname: x\n",
     "formatVersion: invalid type: string \"1\", expected u32 at line 1 column 16"},
    {"formatVersion: !!str 1\nname: x\n",
     "formatVersion: invalid type: string \"1\", expected u32 at line 1 column 22"},
    {"formatVersion: 1.5\nname: x\n",
     "formatVersion: invalid type: floating point `1.5`, expected u32 at line 1 column 16"},
    {"formatVersion: true\nname: x\n",
     "formatVersion: invalid type: boolean `true`, expected u32 at line 1 column 16"},
    {"formatVersion:\nname: x\n",
     "formatVersion: invalid type: null, expected u32 at line 1 column 14"},
    {"formatVersion: -1\nname: x\n",
     "formatVersion: invalid value: integer `-1`, expected u32 at line 1 column 16"},
    {"formatVersion: 4294967296\nname: x\n",
     "formatVersion: invalid value: integer `4294967296`, expected u32 at line 1 column 16"},
    {"formatVersion: 1\nname: x\nenvironments:\n- name: e\n  variables: [a]\n",
     "environments[0].variables: invalid type: sequence, expected a map at line 5 column 14"},
    {"formatVersion: 1\nname: x\nenvironments:\n- name: e\n  variables:\n    a: {b: c}\n",
     "environments[0].variables.a: invalid type: map, expected a string at line 6 column 8"},
    {"formatVersion: 1\nname: x\nenvironments:\n- name: e\n  variables:\n    [k]: v\n",
     "environments[0].variables: invalid type: sequence, expected a string at line 6 column 5"},
    {"formatVersion: 1\nname: x\nrequests:\n- {name: a, method: GET, url: u, body: 'text'}\n",
     "requests[0].body: invalid type: string \"text\", expected struct Body at line 4 column 40"},
    {"formatVersion: 1\nname: x\nrequests:\n- {name: a, method: GET, url: u, body: {content: c}}\n",
     "requests[0].body: missing field `contentType` at line 4 column 40"},
    {"formatVersion: 1\nname: x\nrequests:\n- {name: a, method: GET, url: u, auth: {}}\n",
     "requests[0].auth: missing field `provider` at line 4 column 40"},
    {"formatVersion: 1\nname: x\npipelines:\n- name: p\n  steps:\n  - request: r\n    extract:\n   "
     " - var: v\n"
     "      from: Body\n",
     "pipelines[0].steps[0].extract[0].from: unknown variant `Body`, expected one of `body`, "
     "`header`, `status` at "
     "line 9 column 13"},
    {"formatVersion: 1\nname: x\npipelines:\n- name: p\n  steps:\n  - {extract: []}\n",
     "pipelines[0].steps[0]: missing field `request` at line 6 column 5"},
    {"formatVersion: 1\nname: x\npipelines:\n- name: p\n  steps:\n  - request: r\n    extract: "
     "[{from: body}]\n",
     "pipelines[0].steps[0].extract[0]: missing field `var` at line 7 column 15"},
    {"formatVersion: 1\nname: x\nspecSources: [{name: a}]\n",
     "specSources[0]: missing field `location` at line 3 column 15"},
    {"formatVersion: 1\nname: x\nauthProviders: [{name: a, kind: shell}]\n",
     "authProviders[0].kind: unknown variant `shell`, expected one of `script`, `integration`, "
     "`basic`, `bearer`, `apiKey`, `digest`, `oauth2`, `awsSigV4` at line 3 column 33"},
    {"formatVersion: 1\nname: x\nauthProviders:\n- name: k\n  kind: apiKey\n  in: cookie\n",
     "authProviders[0].in: unknown variant `cookie`, expected one of `header`, `query` at line 6 "
     "column 7"},
    {"formatVersion: 1\nname: x\nauthProviders:\n- name: o\n  kind: oauth2\n  grant: implicit\n",
     "authProviders[0].grant: unknown variant `implicit`, expected one of `clientCredentials`, "
     "`authorizationCode`, `refreshToken`, `deviceCode` at line 6 column 10"},
    {"formatVersion: 1\nname: x\nauthProviders:\n- name: b\n  kind: bearer\n  token: [a]\n",
     "authProviders[0].token: invalid type: sequence, expected a string at line 6 column 10"},
    {"formatVersion: 1\nname: x\nauthProviders:\n- name: b\n  kind: basic\n  username: a\n  "
     "username: b\n",
     "authProviders[0]: duplicate field `username` at line 7 column 3"},
    {"formatVersion: 1\nname: x\nauthProviders: [{kind: script}]\n",
     "authProviders[0]: missing field `name` at line 3 column 17"},
    {"formatVersion: 1\nname: *nowhere\n", "unknown alias `nowhere` at line 2 column 7"},
    {"formatVersion: 1\nname: x\nrequests: &a [*a]\n", "recursive alias `a` at line 3 column 15"},
    {"", "the text holds no YAML document"},
    {"# only a comment\n", "the text holds no YAML document"},
    {"formatVersion: 1\nname: x\n---\nformatVersion: 2\nname: y\n",
     "more than one YAML document in the text at line 3 column 1"},
    {"formatVersion: 1\nname: [x\n", "flow sequence without a closing bracket at line 3 column 1"},
    {"formatVersion: 1\n name: x\n", "invalid multiline plain key at line 1 column 16"},
    {"formatVersion: 1\nname: caf\xC3\nx: 1\n", "invalid UTF-8 at line 2 column 10"},
    // A secret's value never sits in the file, and each name is one secret.
    {"formatVersion: 1\nname: x\nenvironments:\n- name: e\n  variables:\n    t: v\n  secrets: "
     "[t]\n",
     "environments[0]: `t` is both a secret and a variable with a value in the file; a secret's "
     "value is kept in the secret store only at line 7 column 12"},
    {"formatVersion: 1\nname: x\nenvironments:\n- name: e\n  secrets: [t]\n  variables: {t: v}\n",
     "environments[0]: `t` is both a secret and a variable with a value in the file; a secret's "
     "value is kept in the secret store only at line 5 column 12"},
    {"formatVersion: 1\nname: x\nenvironments:\n- name: e\n  secrets:\n  - a\n  - a\n",
     "environments[0]: the secret `a` is named twice at line 6 column 3"},
    {"formatVersion: 1\nname: x\nenvironments:\n- name: e\n  secrets: ['']\n",
     "environments[0].secrets[0]: a secret's name is empty at line 5 column 13"},
    {"formatVersion: 1\nname: x\nenvironments:\n- name: e\n  secrets: token\n",
     "environments[0].secrets: invalid type: string \"token\", expected a sequence at line 5 "
     "column 12"},
    {"formatVersion: 1\nname: x\nenvironments:\n- name: e\n  secrets: [{a: b}]\n",
     "environments[0].secrets[0]: invalid type: map, expected a string at line 5 column 13"},
};

TEST(CollectionYaml, ReadingErrorsNameTheProblemAndItsPosition) {
  for (const auto& c : kErrors) {
    auto result = from_yaml(c.input);
    // Stops the test when a document is accepted, because there is no error to compare then. A
    // wrong message below does not stop it, so one run lists every message that differs.
    ASSERT_FALSE(result.ok()) << c.input;
    EXPECT_EQ(result.error(), c.message) << c.input;
  }
}

}  // namespace
}  // namespace corvane::schema
