// Reads YAML into the JSON value model from libfyaml's event stream. Building from events keeps
// memory near the size of the result (the library's document tree costs far more), and lets us
// bound alias expansion, which the library does not.

#include <libfyaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>

#include "corvane/engine/spec.hpp"
#include "corvane/schema/json.hpp"
#include "corvane/schema/text.hpp"

namespace corvane::engine {

namespace {

using schema::JsonMember;

// Empty text is refused, so a lone "-", with nothing left after its sign, does not count as a
// number.
bool is_digits(std::string_view s, bool (*ok)(char)) {
  return !s.empty() && std::all_of(s.begin(), s.end(), ok);
}
bool dec(char c) { return c >= '0' && c <= '9'; }
bool oct(char c) { return c >= '0' && c <= '7'; }
bool hex(char c) { return dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_core_float(std::string_view s) {
  std::size_t i = 0, n = s.size();
  if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t int_start = i;
  while (i < n && dec(s[i])) ++i;
  bool int_digits = i > int_start;
  if (i < n && s[i] == '.') {
    ++i;
    std::size_t frac_start = i;
    while (i < n && dec(s[i])) ++i;
    // Digits may be missing on one side of the point but not on both: "1." and ".5" pass, "." does
    // not.
    if (!int_digits && i == frac_start) return false;
  } else if (!int_digits) {
    return false;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exp_start = i;
    while (i < n && dec(s[i])) ++i;
    // An exponent needs a digit, so "1e" and "1e+" stay strings.
    if (i == exp_start) return false;
  }
  // The scan must have used up the text: "1.2.3" stops at its second point, with i at 3 of 5, and
  // is refused.
  return i == n;
}

// Expects text whose form the caller has already checked. The sign is taken off first because
// from_chars refuses a leading plus, and a minus is put back at the end.
Json double_from(std::string_view s) {
  bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  // from_chars reports too large and too small with the same code and leaves d untouched, so the
  // sign of a written exponent decides: 1e-400 becomes 0 and 1e400 becomes infinity.
  if (r.ec == std::errc::result_out_of_range) {
    auto e = s.find_first_of("eE");
    bool small = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    d = small ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return Json(negative ? -d : d);
}

// The YAML 1.2 core schema for an untagged plain scalar. Decimal integers become 64-bit integers
// when they fit and doubles otherwise, as the JSON reader does, so JSON texts read alike.
Json resolve_plain(std::string_view s) {
  // The empty case is a key with nothing after its colon. Only the listed spellings count here and
  // below; "nULL" stays a string.
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Json();
  if (s == "true" || s == "True" || s == "TRUE") return Json(true);
  if (s == "false" || s == "False" || s == "FALSE") return Json(false);
  char c = s[0];
  // Numbers, infinities and NaN start with a digit, a sign or a point, so other text can leave
  // early as a string.
  if (!(dec(c) || c == '-' || c == '+' || c == '.')) return Json(std::string(s));
  std::string_view digits = s;
  bool negative = false;
  if (c == '-' || c == '+') {
    negative = c == '-';
    digits.remove_prefix(1);
  }
  // A leading zero does not mean octal: 010 is ten.
  if (is_digits(digits, dec)) {
    if (negative) {
      std::int64_t i = 0;
      // Parses with the minus still in place, so that the lowest 64-bit value,
      // -9223372036854775808, fits. Anything lower falls through to a double.
      auto r = std::from_chars(s.data(), s.data() + s.size(), i);
      if (r.ec == std::errc() && r.ptr == s.data() + s.size())
        return Json(static_cast<long long>(i));
    } else {
      std::uint64_t u = 0;
      // Uses the text without its plus, which from_chars would refuse. 18446744073709551615 still
      // fits; one more becomes a double.
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u);
      if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
        return Json(static_cast<unsigned long long>(u));
      }
    }
    return double_from(s);
  }
  // Looks at the unstripped text, so a signed "-0x1F" stays a string, while 0x1F gives 31 and 0o17
  // gives 15.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x')) {
    std::string_view body = s.substr(2);
    int base = s[1] == 'o' ? 8 : 16;
    if (is_digits(body, base == 8 ? oct : hex)) {
      std::uint64_t u = 0;
      auto r = std::from_chars(body.data(), body.data() + body.size(), u, base);
      if (r.ec == std::errc() && r.ptr == body.data() + body.size()) {
        return Json(static_cast<unsigned long long>(u));
      }
      // Unlike a decimal, a hex or octal number beyond 64 bits keeps its text instead of becoming
      // a double.
      return Json(std::string(s));
    }
  }
  if (is_core_float(s)) return double_from(s);
  // The infinities may carry a sign and are compared without it; NaN below is compared with the
  // full text, so "-.nan" stays a string.
  std::string_view special = digits;
  if (special == ".inf" || special == ".Inf" || special == ".INF") {
    double inf = std::numeric_limits<double>::infinity();
    return Json(negative ? -inf : inf);
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN")
    return Json(std::numeric_limits<double>::quiet_NaN());
  return Json(std::string(s));
}

// The view points at text held by the token, so whatever must outlive the event has to be copied.
// A null text gives an empty view.
std::string_view token_text(fy_token* t) {
  std::size_t len = 0;
  const char* p = fy_token_get_text(t, &len);
  return p == nullptr ? std::string_view() : std::string_view(p, len);
}

// What an alias needs: the finished value and what it costs to repeat it. The node count includes
// the value itself, and height counts the levels below it, so [a, b] has 3 nodes and height 1.
struct Anchor {
  Json value;
  std::string key_text;  // the scalar's text, for an aliased mapping key
  bool scalar = false;
  bool complete = false;
  std::size_t nodes = 1;
  std::size_t height = 0;
};

// A collection still open on the stack. A mapping fills members and a sequence fills items;
// has_key tells whether a mapping's next node is a value, with its key waiting in key.
struct Frame {
  bool mapping = false;
  std::vector<JsonMember> members;
  Json::Array items;
  std::string key;
  bool has_key = false;
  std::string anchor;
  std::size_t nodes_at_start = 0;
  std::size_t height = 0;  // of the deepest child so far, plus one
};

struct ParserDeleter {
  void operator()(fy_parser* p) const { fy_parser_destroy(p); }
};
struct DiagDeleter {
  void operator()(fy_diag* d) const { fy_diag_destroy(d); }
};
// An event goes back to the parser that made it, so it must be released before that parser is
// destroyed.
struct EventFree {
  fy_parser* parser;
  void operator()(fy_event* e) const { fy_parser_event_free(parser, e); }
};

// The text may arrive in several pieces, hence the append; user is the string named in the
// diagnostics configuration.
void collect_diag(fy_diag*, void* user, const char* buf, std::size_t len) {
  static_cast<std::string*>(user)->append(buf, len);
}

// "<input>:3:7: error: message\n<source excerpt>" -> "message at line 3 column 7".
std::string diag_message(const std::string& raw) {
  std::string_view first(raw);
  first = first.substr(0, first.find('\n'));
  auto at = first.find(": error: ");
  if (at == std::string_view::npos)
    return first.empty() ? std::string("invalid YAML") : std::string(first);
  // 9 is the length of ": error: ".
  std::string message(first.substr(at + 9));
  std::string_view where = first.substr(0, at);
  // Searching from the right keeps colons in the input's name out of the way: in "<input>:3:7" the
  // last colon precedes the column and the one before it the line.
  auto c = where.rfind(':');
  if (c != std::string_view::npos && c > 0) {
    auto l = where.rfind(':', c - 1);
    if (l != std::string_view::npos) {
      std::string_view line = where.substr(l + 1, c - l - 1), column = where.substr(c + 1);
      if (is_digits(line, dec) && is_digits(column, dec)) {
        message += " at line " + std::string(line) + " column " + std::string(column);
      }
    }
  }
  return message;
}

// Builds one JSON value bottom-up from the events: a collection waits on the stack until its end
// event, then goes into its parent through add(). Stack, anchors and counters are not reset, so an
// object serves one run(), and stream_end() has meaning only after it.
class EventBuilder {
 public:
  // A text of 400,000 bytes may have 1,200,000 nodes added by aliases.
  explicit EventBuilder(std::size_t text_size)
      // Aliases may add about as many nodes as the text could hold by itself, plus a margin for
      // small documents; an alias bomb runs into this long before memory does.
      : alias_budget_(1'000'000 + text_size / 2) {}

  schema::Result<Json, std::string> run(fy_parser* parser, std::string& diag_text) {
    bool seen_document = false;
    bool have_root = false;
    Json root;
    while (true) {
      std::unique_ptr<fy_event, EventFree> ev(fy_parser_parse(parser), EventFree{parser});
      // A null event means either the end or a failure, which is why the stream error is checked
      // after the loop.
      if (!ev) break;
      const fy_mark* mark = fy_event_start_mark(ev.get());
      // Marks count from 0 and messages from 1. Set before the event is handled, so that errors
      // raised in add() carry the position too.
      position_ = mark != nullptr ? " at line " + std::to_string(mark->line + 1) + " column " +
                                        std::to_string(mark->column + 1)
                                  : std::string();
      switch (ev->type) {
        case FYET_STREAM_END:
          if (const fy_mark* end = fy_event_end_mark(ev.get())) stream_end_ = end->input_pos;
          break;
        case FYET_DOCUMENT_START:
          if (seen_document)
            return schema::err("the text holds more than one YAML document" + position_);
          seen_document = true;
          break;
        case FYET_SCALAR: {
          auto& d = ev->scalar;
          std::string_view text = token_text(d.value);
          Json value = scalar_value(d, text);
          // Done before the key test, so an anchor on a mapping key is remembered as well.
          if (d.anchor != nullptr) remember_scalar(token_text(d.anchor), value, text);
          if (is_key_position()) {
            // A key is its text as written: an unquoted 200 or true is the key "200" or "true".
            set_key(std::string(text));
            break;
          }
          if (!add(std::move(value), 0, have_root, root)) return fail();
          break;
        }
        case FYET_ALIAS: {
          std::string name(token_text(ev->alias.anchor));
          auto it = anchors_.find(name);
          if (it == anchors_.end()) return schema::err("unknown alias *" + name + position_);
          // A collection is registered when it opens, so an alias inside it, as in &a [*a], finds
          // the entry incomplete.
          if (!it->second.complete)
            return schema::err("alias *" + name + " refers to itself" + position_);
          const Anchor& a = it->second;
          if (is_key_position()) {
            if (!a.scalar) return schema::err("a mapping key must be a scalar" + position_);
            set_key(a.key_text);
            break;
          }
          // Charged before the value is placed. Ten scalars in a list make 11 nodes, a list of ten
          // aliases to it 111, and ten aliases to that 1,111, so the charge grows as fast as the
          // expansion.
          alias_nodes_ += a.nodes;
          if (alias_nodes_ > alias_budget_) {
            return schema::err("aliases expand to more than " + std::to_string(alias_budget_) +
                               " nodes" + position_);
          }
          // An anchored collection around this alias must count the expanded size, not a single
          // node.
          nodes_ += a.nodes;
          if (!add(a.value, a.height, have_root, root)) return fail();
          break;
        }
        case FYET_MAPPING_START:
        case FYET_SEQUENCE_START: {
          bool mapping = ev->type == FYET_MAPPING_START;
          if (is_key_position()) return schema::err("a mapping key must be a scalar" + position_);
          // Checked on opening, so the stack itself stays within the limit; add() repeats the test
          // with the height of the finished value.
          if (stack_.size() + 1 > schema::kMaxJsonDepth)
            return schema::err("nesting too deep" + position_);
          fy_token* anchor = mapping ? ev->mapping_start.anchor : ev->sequence_start.anchor;
          Frame f;
          f.mapping = mapping;
          // Taken before the collection counts itself below, so the difference at its end includes
          // it.
          f.nodes_at_start = nodes_;
          if (anchor != nullptr) {
            f.anchor = std::string(token_text(anchor));
            anchors_[f.anchor] = Anchor{};  // incomplete until the collection ends
          }
          ++nodes_;
          stack_.push_back(std::move(f));
          break;
        }
        case FYET_MAPPING_END:
        case FYET_SEQUENCE_END: {
          Frame f = std::move(stack_.back());
          stack_.pop_back();
          Json value = f.mapping ? Json::object(std::move(f.members)) : Json(std::move(f.items));
          if (!f.anchor.empty()) {
            Anchor& a = anchors_[f.anchor];
            // The anchor takes its value before the original is moved into the parent below; the
            // other order would store a moved-from value.
            a.value = value;
            a.complete = true;
            a.nodes = nodes_ - f.nodes_at_start;
            a.height = f.height;
          }
          if (!add(std::move(value), f.height, have_root, root)) return fail();
          break;
        }
        default:
          break;
      }
    }
    if (fy_parser_get_stream_error(parser)) {
      return schema::err(diag_text.empty() ? std::string("invalid YAML") : diag_message(diag_text));
    }
    // With no document in the text, root is still the default null.
    return root;
  }

  // Where the reader said the text ended.
  std::size_t stream_end() const { return stream_end_; }

 private:
  // Asked before a scalar, alias or collection is placed, since in a mapping the same event can be
  // a key or a value.
  bool is_key_position() const {
    return !stack_.empty() && stack_.back().mapping && !stack_.back().has_key;
  }

  void set_key(std::string key) {
    Frame& f = stack_.back();
    f.key = std::move(key);
    f.has_key = true;
  }

  // A tag for strings wins over the look of the text, so !!str 12 gives "12"; other tags have no
  // effect. Quoted and block scalars are strings too, and only plain ones are resolved.
  Json scalar_value(const fy_event_scalar_data& d, std::string_view text) {
    ++nodes_;
    if (d.tag != nullptr) {
      std::string_view tag = token_text(d.tag);
      if (tag == "tag:yaml.org,2002:str" || tag == "!") return Json(std::string(text));
    }
    if (fy_token_scalar_style(d.value) != FYSS_PLAIN) return Json(std::string(text));
    return resolve_plain(text);
  }

  void remember_scalar(std::string_view name, Json value, std::string_view text) {
    Anchor a;
    a.value = std::move(value);
    a.key_text = std::string(text);
    a.scalar = true;
    a.complete = true;
    // A reused anchor name replaces the earlier one, so an alias gets the latest definition above
    // it.
    anchors_[std::string(name)] = std::move(a);
  }

  // Places a finished node (whose subtree is `height` levels deep) into its parent or as the root.
  bool add(Json value, std::size_t height, bool& have_root, Json& root) {
    // A node sits at depth stack_.size() + 1; the JSON reader refuses the same depths.
    if (stack_.size() + 1 + height > schema::kMaxJsonDepth) {
      // The height matters for aliases: with two collections open, a value of height 3 reaches
      // level 6, though no such nesting is written at that place.
      error_ = "nesting too deep" + position_;
      return false;
    }
    if (stack_.empty()) {
      root = std::move(value);
      have_root = true;
      return true;
    }
    Frame& parent = stack_.back();
    // The height travels up one level at a time, each end event handing its frame's height to
    // add().
    parent.height = std::max(parent.height, height + 1);
    if (parent.mapping) {
      parent.members.push_back(JsonMember{std::move(parent.key), std::move(value)});
      parent.key.clear();
      // The mapping now expects a key again; without this the next key would be taken for a value.
      parent.has_key = false;
    } else {
      parent.items.push_back(std::move(value));
    }
    return true;
  }

  // Valid only right after add() returned false, which is where error_ is set.
  schema::Err<std::string> fail() { return schema::err(error_); }

  std::vector<Frame> stack_;
  std::unordered_map<std::string, Anchor> anchors_;
  std::size_t nodes_ = 0;
  std::size_t alias_nodes_ = 0;
  std::size_t alias_budget_;
  std::string position_;
  std::string error_;
  std::size_t stream_end_ = static_cast<std::size_t>(-1);  // unknown until the stream ends
};

}  // namespace

// The raw text is checked first, then diagnostics, parser and builder are set up in that order.
// Failures come back as messages, with a position where one is known.
schema::Result<Json, std::string> parse_yaml_text(std::string_view text) {
  // libfyaml takes a NUL for the end of the text and quietly drops what follows.
  if (const void* nul = std::memchr(text.data(), '\0', text.size())) {
    auto at = static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
    return schema::err("character U+0000 is not allowed in YAML" + schema::text_position(text, at));
  }
  // libfyaml loops for ever on a directive holding invalid UTF-8; readers of files and of HTTP
  // bodies check it earlier, this keeps every other caller safe too.
  if (!schema::is_valid_utf8(text)) {
    return schema::err("invalid UTF-8" +
                       schema::text_position(text, schema::first_invalid_utf8(text)));
  }
  // Declared before the diagnostics object and the parser, so it is destroyed after them and the
  // collector never writes to a dead string.
  std::string diag_text;
  fy_diag_cfg dcfg;
  fy_diag_cfg_default(&dcfg);
  dcfg.fp = nullptr;
  dcfg.output_fn = collect_diag;
  dcfg.user = &diag_text;
  dcfg.level = FYET_ERROR;
  // Colour codes would end up in the text that diag_message() takes apart.
  dcfg.colorize = false;
  std::unique_ptr<fy_diag, DiagDeleter> diag(fy_diag_create(&dcfg));
  if (!diag) return schema::err(std::string("cannot start the YAML reader"));

  fy_parse_cfg cfg{};
  // With duplicate keys allowed, the parser does not refuse them, and both members reach
  // Json::object().
  cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 |
                                              FYPCF_JSON_NONE | FYPCF_ALLOW_DUPLICATE_KEYS);
  cfg.diag = diag.get();
  std::unique_ptr<fy_parser, ParserDeleter> parser(fy_parser_create(&cfg));
  if (!parser) return schema::err(std::string("cannot start the YAML reader"));
  if (fy_parser_set_string(parser.get(), text.data(), text.size()) != 0) {
    return schema::err(std::string("cannot start the YAML reader"));
  }
  EventBuilder builder(text.size());
  auto document = builder.run(parser.get(), diag_text);
  // A reader that stops early must never pass for one that read everything.
  if (document && builder.stream_end() < text.size()) {
    return schema::err("the YAML reader stopped before the end of the text" +
                       schema::text_position(text, builder.stream_end()));
  }
  return document;
}

}  // namespace corvane::engine
