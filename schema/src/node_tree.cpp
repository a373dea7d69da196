#include "node_tree.hpp"

#include <libfyaml.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <unordered_map>

#include "corvane/schema/text.hpp"

namespace corvane::schema::detail {

std::string position_suffix(std::uint32_t line, std::uint32_t column) {
  if (line == 0) return {};
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string AliasBudget::message() const {
  return "the document expands to too much data through aliases (more than " +
         std::to_string(max_nodes_) + " nodes or " + std::to_string(max_bytes_) + " bytes)";
}

namespace {

struct DiagDeleter {
  // libfyaml frees the errors it collected only when collecting is switched off; its destroy path
  // skips that, which leaked every failed read's messages, tokens and input.
  void operator()(fy_diag* d) const {
    fy_diag_set_collect_errors(d, false);
    fy_diag_unref(d);
  }
};
struct ParserDeleter {
  void operator()(fy_parser* p) const { fy_parser_destroy(p); }
};

class EventGuard {
 public:
  EventGuard(fy_parser* p, fy_event* e) : p_(p), e_(e) {}
  ~EventGuard() { fy_parser_event_free(p_, e_); }
  EventGuard(const EventGuard&) = delete;
  EventGuard& operator=(const EventGuard&) = delete;

 private:
  fy_parser* p_;
  fy_event* e_;
};

std::string parser_message(fy_diag* diag) {
  void* iter = nullptr;
  while (fy_diag_error* e = fy_diag_errors_iterate(diag, &iter)) {
    if (e->type != FYET_ERROR || e->msg == nullptr) continue;
    std::string msg = e->msg;
    if (e->line > 0) {
      msg += position_suffix(static_cast<std::uint32_t>(e->line),
                             static_cast<std::uint32_t>(e->column > 0 ? e->column : 1));
    }
    return msg;
  }
  return "malformed YAML";
}

std::string_view token_text(fy_token* t) {
  if (t == nullptr) return {};
  std::size_t len = 0;
  const char* s = fy_token_get_text(t, &len);
  if (s == nullptr) return {};
  return std::string_view(s, len);
}

bool tagged_as_text(fy_token* tag) {
  std::string_view t = token_text(tag);
  return t == "tag:yaml.org,2002:str" || t == "!";
}

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_left(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trim_right(std::string_view s) {
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

void append_unescaped(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    out.push_back(s[i]);
    if (s[i] == '\'' && i + 1 < s.size() && s[i + 1] == '\'') ++i;
  }
}

// The value of a single-quoted scalar from its source between the quotes: '' is one apostrophe
// and line breaks fold as YAML says. libfyaml 0.7.12 gets adjacent '' escapes wrong, so scalars
// holding an escape are decoded here.
std::string decode_single_quoted(std::string_view src) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    std::size_t end = src.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(src.substr(start));
      break;
    }
    lines.push_back(src.substr(start, end - start));
    start = end + ((src[end] == '\r' && end + 1 < src.size() && src[end + 1] == '\n') ? 2 : 1);
  }
  std::string out;
  if (lines.size() == 1) {
    append_unescaped(out, lines[0]);
    return out;
  }
  append_unescaped(out, trim_right(lines[0]));
  std::size_t empty_lines = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    bool last = i + 1 == lines.size();
    std::string_view line = last ? trim_left(lines[i]) : trim_right(trim_left(lines[i]));
    if (line.empty() && !last) {
      ++empty_lines;
      continue;
    }
    if (empty_lines > 0) {
      out.append(empty_lines, '\n');
    } else {
      out.push_back(' ');
    }
    empty_lines = 0;
    append_unescaped(out, line);
  }
  return out;
}

class TreeBuilder {
 public:
  explicit TreeBuilder(std::string_view input) : input_(input) {}

  NodeTree tree;
  std::string error;

  bool event(fy_event* e) {
    // An empty value has no mark of its own: it sits where the previous token ended.
    const fy_mark* m = fy_event_start_mark(e);
    if (m != nullptr) {
      line_ = static_cast<std::uint32_t>(m->line + 1);
      column_ = static_cast<std::uint32_t>(m->column + 1);
    } else {
      line_ = end_line_;
      column_ = end_column_;
    }
    if (const fy_mark* end = fy_event_end_mark(e)) {
      end_line_ = static_cast<std::uint32_t>(end->line + 1);
      end_column_ = static_cast<std::uint32_t>(end->column + 1);
    }
    switch (e->type) {
      case FYET_DOCUMENT_START:
        if (++documents_ > 1) return fail("more than one YAML document in the text");
        return true;
      case FYET_SCALAR: {
        std::size_t i = add(NodeKind::Scalar);
        fy_token* value = e->scalar.value;
        fy_scalar_style style = fy_scalar_token_get_style(value);
        std::string decoded;
        bool decoded_here = false;
        if (style == FYSS_SINGLE_QUOTED) {
          // libfyaml gets '' escapes wrong and leaks memory formatting them: such texts are
          // decoded from the document, and libfyaml's text is never asked for.
          const fy_mark* from = fy_token_start_mark(value);
          const fy_mark* to = fy_token_end_mark(value);
          if (from && to && from->input_pos <= to->input_pos && to->input_pos <= input_.size()) {
            std::string_view src = input_.substr(from->input_pos, to->input_pos - from->input_pos);
            if (src.find("''") != std::string_view::npos) {
              decoded = decode_single_quoted(src);
              decoded_here = true;
            }
          }
        }
        std::string_view text = decoded_here ? std::string_view(decoded) : token_text(value);
        if (style == FYSS_LITERAL || style == FYSS_FOLDED) {
          if (!block_lines_indented(value)) return false;
        }
        Node& n = tree.nodes[i];
        // libfyaml gives an empty value no style; it is an empty plain scalar. A plain scalar
        // tagged as text (!!str, or the non-specific !) is text whatever it looks like.
        n.style = (style == FYSS_PLAIN || style == FYSS_ANY) && !tagged_as_text(e->scalar.tag)
                      ? ScalarStyle::Plain
                      : ScalarStyle::Quoted;
        // Quoted scalars are marked at their first character; point at the opening quote.
        if ((style == FYSS_SINGLE_QUOTED || style == FYSS_DOUBLE_QUOTED) && n.column > 1)
          --n.column;
        n.a = tree.text.size();
        n.b = text.size();
        tree.text.append(text);
        anchor(e->scalar.anchor, i);
        return true;
      }
      case FYET_SEQUENCE_START:
      case FYET_MAPPING_START: {
        if (open_.size() >= kMaxYamlDepth) {
          return fail("nesting deeper than " + std::to_string(kMaxYamlDepth) + " levels");
        }
        bool seq = e->type == FYET_SEQUENCE_START;
        std::size_t i = add(seq ? NodeKind::Sequence : NodeKind::Mapping);
        open_.push_back(i);
        anchor(seq ? e->sequence_start.anchor : e->mapping_start.anchor, i);
        return true;
      }
      case FYET_SEQUENCE_END:
      case FYET_MAPPING_END:
        if (open_.empty()) return fail("unbalanced YAML events");
        tree.nodes[open_.back()].a = tree.nodes.size();
        open_.pop_back();
        return true;
      case FYET_ALIAS: {
        std::string_view name = token_text(e->alias.anchor);
        auto it = anchors_.find(std::string(name));
        if (column_ > 1) --column_;  // marked after the '*'
        if (it == anchors_.end()) return fail("unknown alias `" + std::string(name) + "`");
        const Node& target = tree.nodes[it->second];
        if ((target.kind == NodeKind::Sequence || target.kind == NodeKind::Mapping) &&
            target.a == 0) {
          return fail("recursive alias `" + std::string(name) + "`");
        }
        std::size_t i = add(NodeKind::Alias);
        tree.nodes[i].a = it->second;

        ++tree.alias_count;
        return true;
      }
      default:
        return true;
    }
  }

 private:
  std::size_t add(NodeKind kind) {
    if (!open_.empty()) ++tree.nodes[open_.back()].b;
    Node n;
    n.kind = kind;
    n.line = line_;
    n.column = column_;
    tree.nodes.push_back(n);
    return tree.nodes.size() - 1;
  }

  void anchor(fy_token* t, std::size_t i) {
    if (t == nullptr) return;
    anchors_[std::string(token_text(t))] = i;
  }

  // YAML wants the lines of a block text (| or >) indented more than the collection that holds
  // it. libfyaml lets some such lines through and then hands back a text with bytes that are not
  // in the document (zeros, or whatever its memory held), which a save would write out: refuse.
  bool block_lines_indented(fy_token* value) {
    if (open_.empty()) return true;
    const fy_mark* from = fy_token_start_mark(value);
    const fy_mark* to = fy_token_end_mark(value);
    if (from == nullptr || to == nullptr) return true;
    const std::size_t end = std::min<std::size_t>(to->input_pos, input_.size());
    const std::uint32_t parent_column = tree.nodes[open_.back()].column;
    // The text's mark is at the start of its first line, or else on the | or > line before it.
    std::size_t line = from->input_pos;
    if (from->column != 0) {
      line = input_.find('\n', line);
      line = line == std::string_view::npos ? input_.size() : line + 1;
    }
    while (line < end) {
      // The mark's end may lie past the indentation of the next line; that line is not the text's.
      std::size_t stop = std::min(input_.find('\n', line), end);
      std::size_t first = line;
      while (first < stop && input_[first] == ' ') ++first;
      const bool blank_line = input_.find_first_not_of(" \t\r", first) >= stop;
      if (!blank_line && first - line + 1 <= parent_column) {
        error = "a line of a block text must be indented more than the text's key" +
                text_position(input_, first);
        return false;
      }
      line = stop + 1;
    }
    return true;
  }

  bool fail(std::string msg) {
    error = std::move(msg) + position_suffix(line_, column_);
    return false;
  }

  std::string_view input_;
  std::vector<std::size_t> open_;
  std::unordered_map<std::string, std::size_t> anchors_;
  int documents_ = 0;
  std::uint32_t line_ = 0, column_ = 0;
  std::uint32_t end_line_ = 0, end_column_ = 0;
};

}  // namespace

Result<NodeTree> parse_yaml_tree(std::string_view text) {
  if (!is_valid_utf8(text))
    return err("invalid UTF-8" + text_position(text, first_invalid_utf8(text)));
  // libfyaml takes a NUL for the end of the text and quietly drops what follows; the other
  // characters YAML forbids would slip into keys and values unseen.
  if (std::size_t bad = first_non_printable(text); bad < text.size()) {
    return err("character " + code_point_name(text, bad) +
               " is not allowed in YAML (write it escaped in a "
               "double-quoted text)" +
               text_position(text, bad));
  }

  fy_diag_cfg dcfg;
  fy_diag_cfg_default(&dcfg);
  dcfg.fp = nullptr;
  dcfg.output_fn = [](fy_diag*, void*, const char*, std::size_t) {};
  dcfg.colorize = false;
  std::unique_ptr<fy_diag, DiagDeleter> diag(fy_diag_create(&dcfg));
  if (!diag) return err(std::string("cannot create the YAML reader"));
  fy_diag_set_collect_errors(diag.get(), true);

  fy_parse_cfg cfg{};
  cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_COLLECT_DIAG |
                                              FYPCF_ALLOW_DUPLICATE_KEYS |
                                              FYPCF_DEFAULT_VERSION_1_2 | FYPCF_JSON_NONE);
  cfg.diag = diag.get();
  std::unique_ptr<fy_parser, ParserDeleter> parser(fy_parser_create(&cfg));
  if (!parser) return err(std::string("cannot create the YAML reader"));
  if (fy_parser_set_string(parser.get(), text.data(), text.size()) != 0) {
    return err(std::string("cannot read the YAML text"));
  }

  TreeBuilder builder(text);
  // Scalar texts never add up to more than the document itself.
  builder.tree.text.reserve(text.size());
  for (;;) {
    fy_event* e = fy_parser_parse(parser.get());
    if (e == nullptr) {
      if (fy_parser_get_stream_error(parser.get())) return err(parser_message(diag.get()));
      break;
    }
    EventGuard guard(parser.get(), e);
    if (!builder.event(e)) return err(std::move(builder.error));
    if (e->type == FYET_STREAM_END) {
      // A reader that stops early must never pass for one that read everything.
      const fy_mark* end = fy_event_end_mark(e);
      if (end != nullptr && end->input_pos < text.size()) {
        return err("the YAML reader stopped before the end of the text" +
                   text_position(text, end->input_pos));
      }
      break;
    }
  }
  return std::move(builder.tree);
}

// ---------------------------------------------------------------------------------------------

namespace {

void add_json_scalar(NodeTree& t, const Json& v) {
  Node n;
  std::string text;
  switch (v.kind()) {
    case Json::Kind::Null:
      n.style = ScalarStyle::JsonNull;
      text = "null";
      break;
    case Json::Kind::Bool:
      n.style = ScalarStyle::JsonBool;
      text = v.as_bool() ? "true" : "false";
      break;
    case Json::Kind::String:
      n.style = ScalarStyle::Quoted;
      break;
    default:
      n.style = ScalarStyle::JsonNumber;
      text = to_json(v);
      break;
  }
  std::string_view s = v.is_string() ? std::string_view(v.as_string()) : std::string_view(text);
  n.a = t.text.size();
  n.b = s.size();
  t.text.append(s);
  t.nodes.push_back(n);
}

void add_key(NodeTree& t, std::string_view key) {
  Node n;
  n.style = ScalarStyle::Quoted;
  n.a = t.text.size();
  n.b = key.size();
  t.text.append(key);
  t.nodes.push_back(n);
}

}  // namespace

NodeTree tree_from_json(const Json& root) {
  NodeTree t;
  struct Frame {
    const Json* value;
    std::size_t node;
    std::size_t next_child;
  };
  std::vector<Frame> stack;
  auto add = [&](const Json& v) {
    if (v.is_array() || v.is_object()) {
      Node n;
      n.kind = v.is_array() ? NodeKind::Sequence : NodeKind::Mapping;
      n.b = v.is_array() ? v.size() : 2 * v.size();
      t.nodes.push_back(n);
      stack.push_back(Frame{&v, t.nodes.size() - 1, 0});
    } else {
      add_json_scalar(t, v);
    }
  };
  add(root);
  while (!stack.empty()) {
    Frame f = stack.back();
    if (f.next_child >= f.value->size()) {
      t.nodes[f.node].a = t.nodes.size();
      stack.pop_back();
      continue;
    }
    stack.back().next_child++;
    if (f.value->is_array()) {
      add(f.value->as_array()[f.next_child]);
    } else {
      const JsonMember& m = f.value->as_object()[f.next_child];
      add_key(t, m.key);
      add(m.value);
    }
  }
  return t;
}

}  // namespace corvane::schema::detail
