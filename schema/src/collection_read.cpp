// Reading a Collection from the node tree of its YAML text or of its JSON form. One set of record
// rules serves both; the JSON form is stricter about scalar types.

#include <array>
#include <limits>
#include <new>
#include <set>
#include <span>

#include "corvane/schema/collection.hpp"
#include "method_texts.hpp"
#include "node_tree.hpp"
#include "yaml_scalar.hpp"

namespace corvane::schema {

namespace {

using detail::CoreType;
using detail::Node;
using detail::NodeKind;
using detail::NodeTree;
using detail::ScalarStyle;

// Thrown by Decoder::fail with the finished message, path and position included, and caught in
// decode(), which turns it into the error side of a Result. The nested readers can therefore
// return plain values.
struct DecodeError {
  std::string message;
};

template <class E>
using Variant = detail::EnumText<E>;

constexpr const auto& kMethods = detail::kHttpMethods;
// In this table and the ones below, the order of the entries is the order in which variant() lists
// the accepted names when a text matches none of them.
constexpr std::array<Variant<Protocol>, 2> kProtocols{
    {{"http", Protocol::http}, {"grpc", Protocol::grpc}}};
constexpr std::array<Variant<ExtractSource>, 3> kSources{{{"body", ExtractSource::body},
                                                          {"header", ExtractSource::header},
                                                          {"status", ExtractSource::status}}};
constexpr std::array<Variant<AssertSource>, 4> kAssertSources{
    {{"status", AssertSource::status},
     {"header", AssertSource::header},
     {"body", AssertSource::body},
     {"duration", AssertSource::duration}}};
constexpr std::array<Variant<AuthProviderKind>, 8> kKinds{
    {{"script", AuthProviderKind::script},
     {"integration", AuthProviderKind::integration},
     {"basic", AuthProviderKind::basic},
     {"bearer", AuthProviderKind::bearer},
     {"apiKey", AuthProviderKind::apiKey},
     {"digest", AuthProviderKind::digest},
     {"oauth2", AuthProviderKind::oauth2},
     {"awsSigV4", AuthProviderKind::awsSigV4}}};
constexpr std::array<Variant<ApiKeyLocation>, 2> kKeyLocations{
    {{"header", ApiKeyLocation::header}, {"query", ApiKeyLocation::query}}};
constexpr std::array<Variant<OAuthGrant>, 4> kGrants{
    {{"clientCredentials", OAuthGrant::clientCredentials},
     {"authorizationCode", OAuthGrant::authorizationCode},
     {"refreshToken", OAuthGrant::refreshToken},
     {"deviceCode", OAuthGrant::deviceCode}}};

// `name` and `kind` take indexes 0 and 1, so entry i of kAuthProviderFields is key i + 2, and
// auth_provider() subtracts the 2 again. record() keeps one bit per key in 32 bits, which leaves
// room for at most 30 entries in that table.
constexpr std::size_t kProviderKeys = 2 + std::size(kAuthProviderFields);
constexpr std::array<std::string_view, kProviderKeys> provider_keys() {
  std::array<std::string_view, kProviderKeys> out{"name", "kind"};
  for (std::size_t i = 0; i < std::size(kAuthProviderFields); ++i)
    out[i + 2] = kAuthProviderFields[i].key;
  return out;
}

// Cuts long texts in messages at a character boundary.
std::string shorten(std::string_view s) {
  // The limit counts bytes, not characters, and the dots come on top of it.
  constexpr std::size_t kMax = 80;
  if (s.size() <= kMax) return std::string(s);
  // s[cut] is the first byte dropped. While it is a UTF-8 continuation byte the cut moves back:
  // for a three-byte character at bytes 79 to 81, s[80] is a continuation byte and s[79] is not,
  // so 79 bytes are kept and the whole character goes.
  std::size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return std::string(s.substr(0, cut)) + "...";
}

// Turns the flat node tree into a Collection, top down. Each record method gives record() its key
// names and a callback that stores one field, gets back a bit mask of the keys met, and passes it
// to require() for the mandatory ones. Node indexes come in pairs: the one where a value is
// written, used for positions in messages, and the one visit() resolves it to, used for the
// content. Any failure throws and leaves path_ as it was, so a Decoder reads one collection and is
// then dropped.
class Decoder {
 public:
  // Without aliases every node is visited at most once; keys that a collection does not use are
  // never walked, so aliases under them are never expanded.
  Decoder(const NodeTree& tree, bool json) : t_(tree), json_(json), budget_(tree) {}

  Collection collection(std::size_t i) {
    std::size_t r = visit(i);
    // record() takes an empty YAML value for a record without keys. Checking the kind here first
    // makes a document that is just `~` fail with a type error instead of a missing
    // `formatVersion`.
    if (t_.nodes[r].kind != NodeKind::Mapping) type_error(i, r, "struct Collection");
    Collection c;
    static constexpr std::array<std::string_view, 7> names{
        "formatVersion", "name",        "requests",     "environments",
        "pipelines",     "specSources", "authProviders"};
    // f is the position of the key in `names`, so the case numbers have to follow that array
    // whenever a key is added or moved.
    auto seen = record(i, names, "struct Collection", [&](int f, std::size_t v) {
      switch (f) {
        case 0:
          c.formatVersion = u32(v);
          break;
        case 1:
          c.name = text(v);
          break;
        case 2:
          list(v, c.requests, [&](std::size_t k) { return request(k); });
          break;
        case 3:
          list(v, c.environments, [&](std::size_t k) { return environment(k); });
          break;
        case 4:
          list(v, c.pipelines, [&](std::size_t k) { return pipeline(k); });
          break;
        case 5:
          list(v, c.specSources, [&](std::size_t k) { return spec_source(k); });
          break;
        case 6:
          list(v, c.authProviders, [&](std::size_t k) { return auth_provider(k); });
          break;
      }
    });
    // Only `formatVersion` and `name` are mandatory; a list whose key is missing stays as
    // Collection initialises it.
    require(seen, i, names, {0, 1});
    return c;
  }

 private:
  Request request(std::size_t i) {
    Request r;
    static constexpr std::array<std::string_view, 8> names{"name",  "protocol", "method", "url",
                                                           "query", "headers",  "body",   "auth"};
    auto seen = record(i, names, "struct Request", [&](int f, std::size_t v) {
      switch (f) {
        case 0:
          r.name = text(v);
          break;
        case 1:
          r.protocol = variant(v, kProtocols);
          break;
        case 2:
          r.method = variant(v, kMethods);
          break;
        case 3:
          r.url = text(v);
          break;
        case 4:
          r.query = map(v);
          break;
        case 5:
          r.headers = map(v);
          break;
        case 6:
          // A null body means no body. Without this test an empty YAML value would reach record()
          // as a record without keys and fail for its missing `contentType`.
          if (!absent(v)) r.body = body(v);
          break;
        case 7:
          if (!absent(v)) r.auth = auth_ref(v);
          break;
      }
    });
    // Name, method and url are mandatory. A missing `protocol` leaves the value Request starts
    // with.
    require(seen, i, names, {0, 2, 3});
    return r;
  }

  Body body(std::size_t i) {
    Body b;
    static constexpr std::array<std::string_view, 2> names{"contentType", "content"};
    auto seen = record(i, names, "struct Body", [&](int f, std::size_t v) {
      (f == 0 ? b.contentType : b.content) = text(v);
    });
    require(seen, i, names, {0, 1});
    return b;
  }

  AuthRef auth_ref(std::size_t i) {
    AuthRef a;
    static constexpr std::array<std::string_view, 1> names{"provider"};
    auto seen =
        record(i, names, "struct AuthRef", [&](int, std::size_t v) { a.provider = text(v); });
    require(seen, i, names, {0});
    return a;
  }

  Environment environment(std::size_t i) {
    Environment e;
    static constexpr std::array<std::string_view, 3> names{"name", "variables", "secrets"};
    // Moves to the value of `secrets` once that key is read. The checks after the record report
    // there, because the positions of the single names are not kept.
    std::size_t secrets_at = i;
    auto seen = record(i, names, "struct Environment", [&](int f, std::size_t v) {
      if (f == 0) {
        e.name = text(v);
      } else if (f == 1) {
        e.variables = map(v);
      } else {
        secrets_at = v;
        list(v, e.secrets, [&](std::size_t k) {
          std::string name = text(k);
          // Checked while the list is being read, so the message carries the index of the item,
          // such as `secrets[1]`.
          if (name.empty()) fail(k, "a secret's name is empty");
          return name;
        });
      }
    });
    require(seen, i, names, {0});
    // Checked once both keys are read, whichever order they came in.
    std::set<std::string_view> names_seen;
    // The set holds views into the strings of e.secrets, so that vector must not change during the
    // loop. By now record() has dropped `secrets` from the path: the message names the
    // environment, and its position is that of the list.
    for (const auto& name : e.secrets) {
      if (!names_seen.insert(name).second)
        fail(secrets_at, "the secret `" + name + "` is named twice");
      if (e.variables.contains(name)) {
        fail(secrets_at, "`" + name +
                             "` is both a secret and a variable with a value in the file; a "
                             "secret's value is kept in the secret store only");
      }
    }
    return e;
  }

  Pipeline pipeline(std::size_t i) {
    Pipeline p;
    static constexpr std::array<std::string_view, 2> names{"name", "steps"};
    auto seen = record(i, names, "struct Pipeline", [&](int f, std::size_t v) {
      if (f == 0) {
        p.name = text(v);
      } else {
        list(v, p.steps, [&](std::size_t k) { return step(k); });
      }
    });
    require(seen, i, names, {0});
    return p;
  }

  PipelineStep step(std::size_t i) {
    PipelineStep s;
    static constexpr std::array<std::string_view, 3> names{"request", "assert", "extract"};
    auto seen = record(i, names, "struct PipelineStep", [&](int f, std::size_t v) {
      if (f == 0) {
        s.request = text(v);
      } else if (f == 1) {
        list(v, s.assertions, [&](std::size_t k) { return assertion(k); });
      } else {
        list(v, s.extract, [&](std::size_t k) { return extraction(k); });
      }
    });
    require(seen, i, names, {0});
    return s;
  }

  Extraction extraction(std::size_t i) {
    Extraction x;
    static constexpr std::array<std::string_view, 3> names{"var", "from", "path"};
    auto seen = record(i, names, "struct Extraction", [&](int f, std::size_t v) {
      switch (f) {
        case 0:
          x.var = text(v);
          break;
        case 1:
          x.from = variant(v, kSources);
          break;
        case 2:
          if (!absent(v)) x.path = text(v);
          break;
      }
    });
    require(seen, i, names, {0, 1});
    return x;
  }

  // Exactly one test key; its value is the expected text, or a boolean for `exists`. A pattern
  // that cannot be compiled is refused here rather than failing every run.
  Assertion assertion(std::size_t i) {
    Assertion a;
    static constexpr std::array<std::string_view, 9> names{"from",      "path",        "equals",
                                                           "notEquals", "contains",    "matches",
                                                           "lessThan",  "greaterThan", "exists"};
    // Keeps the node of the test value so that a bad pattern, found only after the whole record is
    // read, is reported where it is written.
    std::size_t test_node = i;
    auto seen = record(i, names, "struct Assertion", [&](int f, std::size_t v) {
      if (f == 0) {
        a.from = variant(v, kAssertSources);
      } else if (f == 1) {
        if (!absent(v)) a.path = text(v);
      } else {
        // Relies on AssertTest numbering its values from 0 in the order of the test keys, which
        // start at index 2 of `names`: `equals` gives 0 and `exists` gives 6. With several tests
        // the last one stays here, but the count check below fails before it is used.
        a.test = static_cast<AssertTest>(f - 2);
        a.value = f == 8 ? boolean(v) : text(v);
        test_node = v;
      }
    });
    require(seen, i, names, {0});
    // Drops the bits of `from` and `path`, leaving one bit per test key.
    std::uint32_t tests = seen >> 2;
    if (tests == 0) {
      fail(i,
           "missing test: one of `equals`, `notEquals`, `contains`, `matches`, `lessThan`, "
           "`greaterThan`, `exists`");
    }
    // Clearing the lowest set bit leaves something only when two or more were set. With `from`,
    // `equals` and `exists`, seen is 1 + 4 + 256 = 261, tests is 65, and 65 & 64 is 64, so the
    // record is refused.
    if ((tests & (tests - 1)) != 0) {
      std::string msg = "more than one test:";
      for (std::size_t f = 2; f < names.size(); ++f) {
        if (seen & (1u << f)) msg += " `" + std::string(names[f]) + "`";
      }
      fail(i, msg);
    }
    if (a.test == AssertTest::matches) {
      if (auto why = pattern_error(a.value)) {
        // record() has already removed this key from the path, so it is put back for the message.
        // Nothing pops it, since fail() does not return.
        path_.push_back(Segment{"matches", 0});
        fail(test_node, "invalid regular expression: " + shorten(*why));
      }
    }
    return a;
  }

  SpecSource spec_source(std::size_t i) {
    SpecSource s;
    static constexpr std::array<std::string_view, 2> names{"name", "location"};
    auto seen = record(i, names, "struct SpecSource",
                       [&](int f, std::size_t v) { (f == 0 ? s.name : s.location) = text(v); });
    require(seen, i, names, {0, 1});
    return s;
  }

  AuthProvider auth_provider(std::size_t i) {
    AuthProvider a;
    static constexpr auto names = provider_keys();
    auto seen = record(i, names, "struct AuthProvider", [&](int f, std::size_t v) {
      if (f == 0) {
        a.name = text(v);
      } else if (f == 1) {
        a.kind = variant(v, kKinds);
      } else if (!absent(v)) {
        // The first two keys are handled above, so f is at least 2 here.
        const AuthProviderField& field = kAuthProviderFields[static_cast<std::size_t>(f - 2)];
        // A field that points to a text member is copied through that pointer. The others are
        // enumerations: `in` is told by its key and whatever remains is read as the grant, so a
        // further enumerated field needs its own branch before the last one.
        if (field.text != nullptr) {
          a.*field.text = text(v);
        } else if (field.key == "in") {
          a.in = variant(v, kKeyLocations);
        } else {
          a.grant = variant(v, kGrants);
        }
      }
    });
    require(seen, i, names, {0, 1});
    return a;
  }

  // ---- building blocks ----

  // Follows an alias; every step counts against the expansion bound.
  std::size_t visit(std::size_t i) {
    // The bound is tested before the node is looked at, and the error is placed at the node that
    // asked for the visit, which for an alias is the alias itself.
    if (!budget_.visit()) fail(i, budget_.message());
    const Node& n = t_.nodes[i];
    // For an alias, `a` is the index of its target. One hop is made, and callers use the result as
    // the content without checking for another alias.
    return n.kind == NodeKind::Alias ? static_cast<std::size_t>(n.a) : i;
  }

  // Called before the text is copied, so a read that exceeds the bound stops without building the
  // string. Text reached again through an alias is charged again.
  void charge_bytes(std::size_t i, std::uint64_t bytes) {
    if (!budget_.take(bytes)) fail(i, budget_.message());
  }

  // An empty YAML value (nothing, ~ or null unquoted) stands for an empty list, map or record.
  bool empty_value(const Node& n) const {
    // The style matters: a quoted "" or "~" is a string, not an empty value. In the JSON form this
    // is false throughout, so a null where a list or map belongs is a type error.
    return !json_ && n.kind == NodeKind::Scalar && n.style == ScalarStyle::Plain &&
           detail::core_type(t_.scalar(n)) == CoreType::Null;
  }

  // An optional field reads as absent from an unquoted YAML null or a JSON null.
  bool absent(std::size_t i) {
    // This lookup counts as a visit of its own; the reader that follows for a present value visits
    // the node again.
    const Node& n = t_.nodes[visit(i)];
    if (n.kind != NodeKind::Scalar) return false;
    if (json_) return n.style == ScalarStyle::JsonNull;
    return empty_value(n);
  }

  // Reads a mapping and calls on_field(index, value node) for each key found in `names`, in the
  // order of the text. Bit f of the result is set when names[f] was met, so `names` may hold at
  // most 32 entries. Mandatory keys are left to require().
  template <class F>
  std::uint32_t record(std::size_t i, std::span<const std::string_view> names,
                       std::string_view expected, F&& on_field) {
    std::size_t r = visit(i);
    const Node& n = t_.nodes[r];
    // No bits set: the record passes if it has no mandatory field, otherwise require() reports the
    // first one.
    if (empty_value(n)) return 0;
    if (n.kind != NodeKind::Mapping) type_error(i, r, expected);
    std::uint32_t seen = 0;
    // Keys and values alternate from the node after the mapping up to index n.a. next() steps over
    // a whole subtree, so k is already at the following key before this value is read.
    for (std::size_t k = r + 1; k < n.a;) {
      std::size_t key = k;
      std::size_t value = t_.next(key);
      k = t_.next(value);
      std::size_t kr = visit(key);
      const Node& kn = t_.nodes[kr];
      if (kn.kind != NodeKind::Scalar) type_error(key, kr, "field identifier");
      std::string_view name = t_.scalar(kn);
      int f = -1;
      for (std::size_t j = 0; j < names.size(); ++j) {
        if (names[j] == name) {
          f = static_cast<int>(j);
          break;
        }
      }
      // An unknown key is skipped before its value is visited, so it costs no expansion there, and
      // repeating it is not an error.
      if (f < 0) continue;
      if (seen & (1u << f)) fail(key, "duplicate field `" + std::string(name) + "`");
      seen |= 1u << f;
      // The path grows just for the call, so errors inside the value name this field. The view
      // comes from the static `names` array and stays valid.
      path_.push_back(Segment{names[static_cast<std::size_t>(f)], 0});
      on_field(f, value);
      path_.pop_back();
    }
    return seen;
  }

  // `order` holds indexes into `names` and decides which field is reported when several are
  // missing. The position given is that of the record.
  void require(std::uint32_t seen, std::size_t i, std::span<const std::string_view> names,
               std::initializer_list<int> order) {
    for (int f : order) {
      if (!(seen & (1u << f))) {
        fail(i, "missing field `" + std::string(names[static_cast<std::size_t>(f)]) + "`");
      }
    }
  }

  // Replaces the contents of `out` with the items of a sequence; an empty YAML value gives an
  // empty list.
  template <class T, class F>
  void list(std::size_t i, std::vector<T>& out, F&& item) {
    std::size_t r = visit(i);
    const Node& n = t_.nodes[r];
    out.clear();
    if (empty_value(n)) return;
    if (n.kind != NodeKind::Sequence) type_error(i, r, "a sequence");
    // For a sequence `b` is the number of items; for a scalar, as in text(), it is the length in
    // bytes.
    out.reserve(static_cast<std::size_t>(n.b));
    std::size_t index = 0;
    for (std::size_t k = r + 1; k < n.a; k = t_.next(k)) {
      // A key with null data marks this segment as an index, printed as `[0]`, `[1]` and so on.
      path_.push_back(Segment{{}, index++});
      out.push_back(item(k));
      path_.pop_back();
    }
  }

  // Reads free-form keys with text values. Unlike in record(), a repeated key is accepted and the
  // last value wins.
  TextMap map(std::size_t i) {
    std::size_t r = visit(i);
    const Node& n = t_.nodes[r];
    TextMap out;
    if (empty_value(n)) return out;
    if (n.kind != NodeKind::Mapping) type_error(i, r, "a map");
    for (std::size_t k = r + 1; k < n.a;) {
      std::size_t key = k;
      std::size_t value = t_.next(key);
      k = t_.next(value);
      std::size_t kr = visit(key);
      const Node& kn = t_.nodes[kr];
      // YAML keys are taken as written whatever their type, so `8080: x` gives the key "8080". In
      // the JSON form a key has to be a string.
      if (kn.kind != NodeKind::Scalar || (json_ && kn.style != ScalarStyle::Quoted)) {
        type_error(key, kr, "a string");
      }
      std::string_view name = t_.scalar(kn);
      charge_bytes(key, name.size());
      path_.push_back(Segment{name, 0});
      std::string v = text(value);
      path_.pop_back();
      // Keys that arrive in ascending order are appended at the end without a search. For a, c, b,
      // c the first two are appended, b is less than c and is inserted by lookup, and the second c
      // is not greater than the last key, so it replaces the first one's value.
      if (out.empty() || out.rbegin()->first < name) {
        out.emplace_hint(out.end(), std::string(name), std::move(v));
      } else {
        out.insert_or_assign(std::string(name), std::move(v));
      }
    }
    return out;
  }

  // In YAML any scalar will do and its characters are kept: `name: 42` gives "42" and `name: ~`
  // gives "~". The JSON form accepts strings only.
  std::string text(std::size_t i) {
    std::size_t r = visit(i);
    const Node& n = t_.nodes[r];
    if (n.kind != NodeKind::Scalar || (json_ && n.style != ScalarStyle::Quoted))
      type_error(i, r, "a string");
    charge_bytes(i, n.b);
    return std::string(t_.scalar(n));
  }

  // Gives the boolean as text, because Assertion keeps the values of all tests as strings. Quoted
  // "true" is refused in both forms.
  std::string boolean(std::size_t i) {
    std::size_t r = visit(i);
    const Node& n = t_.nodes[r];
    bool ok = n.kind == NodeKind::Scalar &&
              (json_ ? n.style == ScalarStyle::JsonBool
                     : n.style == ScalarStyle::Plain &&
                           detail::core_type(t_.scalar(n)) == CoreType::Bool);
    if (!ok) type_error(i, r, "a boolean");
    // The type is settled by now, so the first letter is enough: `TRUE` becomes "true". An empty
    // text counts as false.
    char first = t_.scalar(n).empty() ? 'f' : t_.scalar(n)[0];
    return first == 't' || first == 'T' ? "true" : "false";
  }

  // The match is exact and case-sensitive: `HTTP` does not match `http`.
  template <class E, std::size_t N>
  E variant(std::size_t i, const std::array<Variant<E>, N>& table) {
    std::size_t r = visit(i);
    const Node& n = t_.nodes[r];
    if (n.kind != NodeKind::Scalar || (json_ && n.style != ScalarStyle::Quoted)) {
      type_error(i, r, "variant identifier");
    }
    std::string_view s = t_.scalar(n);
    for (const auto& v : table) {
      if (v.text == s) return v.value;
    }
    std::string msg = "unknown variant `" + shorten(s) + "`, expected one of ";
    for (std::size_t j = 0; j < N; ++j) {
      if (j > 0) msg += ", ";
      msg += "`" + std::string(table[j].text) + "`";
    }
    fail(i, msg);
  }

  // Separates two failures: a value that is not written as an integer is a type error, and an
  // integer outside 0 to 4294967295 is an invalid value.
  std::uint32_t u32(std::size_t i) {
    std::size_t r = visit(i);
    const Node& n = t_.nodes[r];
    std::string_view s = t_.scalar(n);
    bool integer = false;
    if (n.kind == NodeKind::Scalar) {
      if (json_) {
        // A JSON number with a fraction or an exponent is no integer here, even when its value is
        // whole, as in 1.0 or 1e0.
        integer =
            n.style == ScalarStyle::JsonNumber && s.find_first_of(".eE") == std::string_view::npos;
      } else {
        integer = n.style == ScalarStyle::Plain && detail::core_type(s) == CoreType::Int;
      }
    }
    if (!integer) type_error(i, r, "u32");
    // An empty result is reported like an integer out of range. A negative sign is accepted on
    // zero, so -0 reads as 0, while -1 and 4294967296 fail.
    auto v = detail::core_int(s);
    if (!v || (v->negative && v->magnitude != 0) ||
        v->magnitude > std::numeric_limits<std::uint32_t>::max()) {
      fail(i, "invalid value: integer `" + shorten(s) + "`, expected u32");
    }
    return static_cast<std::uint32_t>(v->magnitude);
  }

  // ---- messages ----

  std::string found(const Node& n) const {
    // Containers are named by kind alone, before the scalar text is read. A scalar is described
    // with its text, for example integer `42`.
    if (n.kind == NodeKind::Sequence) return "sequence";
    if (n.kind == NodeKind::Mapping) return "map";
    std::string_view s = t_.scalar(n);
    CoreType type = CoreType::Str;
    switch (n.style) {
      case ScalarStyle::Quoted:
        type = CoreType::Str;
        break;
      case ScalarStyle::JsonNull:
        type = CoreType::Null;
        break;
      case ScalarStyle::JsonBool:
        type = CoreType::Bool;
        break;
      case ScalarStyle::JsonNumber:
        // The same test as in u32(), so a number refused there as a non-integer is described as
        // floating point.
        type = s.find_first_of(".eE") == std::string_view::npos ? CoreType::Int : CoreType::Float;
        break;
      case ScalarStyle::Plain:
        type = detail::core_type(s);
        break;
    }
    switch (type) {
      case CoreType::Null:
        return "null";
      case CoreType::Bool:
        return "boolean `" + std::string(s) + "`";
      case CoreType::Int:
        return "integer `" + shorten(s) + "`";
      case CoreType::Float:
        return "floating point `" + shorten(s) + "`";
      case CoreType::Str:
        break;
    }
    return "string \"" + shorten(s) + "\"";
  }

  // `at` is where the value is written and gives the position; `resolved` is the node behind a
  // possible alias and gives the description.
  [[noreturn]] void type_error(std::size_t at, std::size_t resolved, std::string_view expected) {
    fail(at, "invalid type: " + found(t_.nodes[resolved]) + ", expected " + std::string(expected));
  }

  // Builds "path: message position" and throws. Segments requests, 2, headers and X-Id give
  // `requests[2].headers.X-Id: `; an index takes no dot before it, and an empty path adds no
  // prefix. Functions such as variant() end in this call without a return value, so it must never
  // return.
  [[noreturn]] void fail(std::size_t at, const std::string& msg) {
    std::string out;
    for (const auto& seg : path_) {
      // Tests the pointer, not the length: an empty key with non-null data is still a key and not
      // an index.
      if (seg.key.data() != nullptr) {
        if (!out.empty()) out.push_back('.');
        out += shorten(seg.key);
      } else {
        out += "[" + std::to_string(seg.index) + "]";
      }
    }
    if (!out.empty()) out += ": ";
    out += msg;
    const Node& n = t_.nodes[at];
    out += detail::position_suffix(n.line, n.column);
    throw DecodeError{std::move(out)};
  }

  // One step from the root to the value being read. The key is a view into a static name table, a
  // literal or the tree's text, all of which outlast the path.
  struct Segment {
    std::string_view key;  // null data for a list index
    std::size_t index;
  };

  // Held by reference: the tree must outlive the decoder, and map keys in path_ are views into its
  // text.
  const NodeTree& t_;
  bool json_;
  // Pushed and popped around the reading of each field, item and map value. An exception skips the
  // pop, which does no harm because the decoder is not used afterwards.
  std::vector<Segment> path_;
  // One budget for the whole read, so the bound covers the sum of all visits and bytes and not
  // each field separately.
  detail::AliasBudget budget_;
};

// Reads the collection at node 0, so the tree must have at least one node. The Result owns its
// strings and does not depend on the tree.
Result<Collection> decode(const NodeTree& tree, bool json) {
  try {
    Decoder d(tree, json);
    return d.collection(0);
  } catch (DecodeError& e) {
    return err(std::move(e.message));
  } catch (const std::bad_alloc&) {
    return err(std::string("out of memory while reading the collection"));
  }
}

}  // namespace

Result<Collection> from_yaml(std::string_view text) {
  // The parse has its own handler so that running out of memory here is told apart from running
  // out while decoding.
  Result<detail::NodeTree> tree = [&]() -> Result<detail::NodeTree> {
    try {
      return detail::parse_yaml_tree(text);
    } catch (const std::bad_alloc&) {
      return err(std::string("out of memory while reading the YAML text"));
    }
  }();
  if (!tree) return err(std::move(tree.error()));
  // Must come before decode(), which reads node 0 without checking that there is one.
  if (tree->nodes.empty()) return err(std::string("the text holds no YAML document"));
  return decode(*tree, false);
}

// The value is first laid out as the node tree the YAML path uses, then decoded with the strict
// scalar rules. The handler here covers building that tree; decode() has its own.
Result<Collection> collection_from_json(const Json& value) {
  try {
    detail::NodeTree tree = detail::tree_from_json(value);
    return decode(tree, true);
  } catch (const std::bad_alloc&) {
    return err(std::string("out of memory while reading the collection"));
  }
}

}  // namespace corvane::schema
