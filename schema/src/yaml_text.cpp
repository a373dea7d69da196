/*
 * Chooses for each text a YAML style that gives the same text back. scan decodes the text once and
 * records what it holds; plain_allowed and literal_allowed judge by those facts, and the append
 * helpers write the chosen style. Values with line breaks go to a literal block when one can carry
 * them; other values, and keys, go through append_flow on one line. The public functions return
 * false for malformed UTF-8, and append_yaml_entry may by then have written the key, so a caller
 * must discard the output after a false result.
 */
#include "yaml_text.hpp"

#include <cstring>

#include "yaml_scalar.hpp"

namespace corvane::schema::detail {

namespace {

// Once valid is false the scan has stopped, and the other flags describe just the text before the
// malformed byte.
struct Scan {
  bool valid = true;
  bool line_feed = false;
  bool tab = false;
  // Characters that only double quotes can carry exactly: control characters, carriage return,
  // DEL, C1 controls, the Unicode line and paragraph separators, the byte-order mark and the
  // non-characters U+FFFE and U+FFFF.
  bool needs_escape = false;
};

// Decodes one UTF-8 character at s[i]; returns its length, or 0 when malformed.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  // Bytes are compared as unsigned, since plain char may be signed and 0xC2 would then be
  // negative. The cont helper also checks the end of the text, so a sequence cut short counts as
  // malformed.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size();
  unsigned char c = p[i];
  auto cont = [&](std::size_t k) { return k < n && (p[k] & 0xC0) == 0x80; };
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) {
    cp = (char32_t(c & 0x1F) << 6) | (p[i + 1] & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF && cont(i + 1) && cont(i + 2)) {
    cp = (char32_t(c & 0x0F) << 12) | (char32_t(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
    // Refuses overlong forms and surrogates: E0 80 80 decodes to 0, and ED A0 80 to U+D800.
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
    cp = (char32_t(c & 0x07) << 18) | (char32_t(p[i + 1] & 0x3F) << 12) |
         (char32_t(p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
    // Refuses overlong forms and values past the Unicode range: F4 90 80 80 decodes to 0x110000.
    if (cp < 0x10000 || cp > 0x10FFFF) return 0;
    return 4;
  }
  return 0;
}

bool needs_escape(char32_t cp) {
  // Line feed and tab have flags of their own in Scan, because a literal block can carry both.
  if (cp < 0x20) return cp != '\n' && cp != '\t';
  if (cp == 0x7F) return true;
  if (cp >= 0x80 && cp <= 0x9F) return true;
  return cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF;
}

Scan scan(std::string_view s) {
  Scan r;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    std::size_t len = decode(s, i, cp);
    if (len == 0) {
      r.valid = false;
      return r;
    }
    if (cp == '\n') r.line_feed = true;
    if (cp == '\t') r.tab = true;
    if (needs_escape(cp)) r.needs_escape = true;
    i += len;
  }
  return r;
}

bool plain_allowed(std::string_view s, const Scan& sc) {
  if (s.empty() || sc.line_feed || sc.tab || sc.needs_escape) return false;
  // Text such as "true", "12" or "~" would read back as another type if left plain.
  if (core_type(s) != CoreType::Str) return false;
  // Stricter than YAML needs: "-a" could stand plain but is quoted too. strchr also matches a
  // terminating NUL, but a text starting with NUL was already turned away by needs_escape.
  if (std::strchr("-?:,[]{}#&*!|>'\"%@`", s.front()) != nullptr) return false;
  // A reader strips blanks at either end of a plain scalar, and a final colon would make the text
  // look like a key.
  if (s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  // "..." can mark the end of a document; "---" is already covered by the leading dash.
  if (s.substr(0, 3) == "...") return false;
  // ": " would start a mapping value and " #" a comment, while "a:b" and "a#b" may stay plain.
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos)
    return false;
  return true;
}

// A literal block carries the text exactly when every line is plain printable text without
// trailing blanks and the text holds more than line breaks.
bool literal_allowed(std::string_view s, const Scan& sc) {
  if (!sc.line_feed || sc.needs_escape) return false;
  if (s.find_first_not_of('\n') == std::string_view::npos) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' && i > 0 && (s[i - 1] == ' ' || s[i - 1] == '\t')) return false;
  }
  // The loop looks at blanks before a line break, so the last line, which may have none after it,
  // is checked here. The text is not empty, since it holds a line feed.
  return s.back() != ' ' && s.back() != '\t';
}

void append_single_quoted(std::string& out, std::string_view s) {
  out.push_back('\'');
  for (char c : s) {
    // An apostrophe is written twice inside single quotes: it's becomes 'it''s'.
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
}

void append_double_quoted(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    char32_t cp = 0;
    std::size_t len = decode(s, i, cp);
    if (len == 0) len = 1;  // callers check validity first
    switch (cp) {
      case 0x00:
        out += "\\0";
        break;
      case 0x07:
        out += "\\a";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0B:
        out += "\\v";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      case 0x1B:
        out += "\\e";
        break;
      case 0x85:
        out += "\\N";
        break;
      case 0x2028:
        out += "\\L";
        break;
      case 0x2029:
        out += "\\P";
        break;
      default:
        if (cp < 0x100 && needs_escape(cp)) {
          out += "\\x";
          out.push_back(hex[cp >> 4]);
          out.push_back(hex[cp & 0xF]);
        } else if (needs_escape(cp)) {
          out += "\\u";
          for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(cp >> shift) & 0xF]);
        } else {
          out.append(s.data() + i, len);
        }
    }
    i += len;
  }
  out.push_back('"');
}

void append_flow(std::string& out, std::string_view s, const Scan& sc) {
  // libfyaml 0.7.12 misreads adjacent quote escapes ('a''''b' reads as a'''), so texts with two
  // apostrophes in a row go double-quoted.
  bool single =
      !sc.line_feed && !sc.tab && !sc.needs_escape && s.find("''") == std::string_view::npos;
  // Text that would resolve to another type is quoted first. This includes the empty text, which
  // counts as Null and is written as ''.
  if (core_type(s) != CoreType::Str && single) {
    append_single_quoted(out, s);
  } else if (plain_allowed(s, sc)) {
    out.append(s);
  } else if (single) {
    append_single_quoted(out, s);
  } else {
    append_double_quoted(out, s);
  }
}

// Writes the header, then the lines indented, then the remaining line breaks. The text must have
// passed literal_allowed: it is not empty and holds more than line breaks, so body has at least
// one line.
void append_literal(std::string& out, std::string_view s, std::size_t key_column) {
  std::size_t trailing = 0;
  while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
  out += " |";
  // Content that starts with a blank or an empty line would mislead indentation detection.
  if (s.front() == ' ' || s.front() == '\t' || s.front() == '\n') out.push_back('2');
  // The sign tells the reader how many final line breaks to keep: "-" for none, no sign for
  // exactly one, "+" for two or more.
  if (trailing == 0) out.push_back('-');
  if (trailing >= 2) out.push_back('+');
  out.push_back('\n');
  std::string_view body = s.substr(0, s.size() - trailing);
  // This must agree with the "2" in the header, which counts from the parent's indentation.
  std::size_t indent = key_column + 2;
  for (std::size_t start = 0;;) {
    std::size_t end = body.find('\n', start);
    std::string_view line =
        body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Empty lines get no indentation, so the output has no lines made of blanks alone.
    if (!line.empty()) {
      out.append(indent, ' ');
      out.append(line);
    }
    out.push_back('\n');
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // The loop has already written one break after the last body line. For "a\n\n" the header is
  // "|+", the loop writes "a" and its break, and one more break is added here.
  if (trailing >= 2) out.append(trailing - 1, '\n');
}

}  // namespace

bool append_yaml_flow_scalar(std::string& out, std::string_view text) {
  Scan sc = scan(text);
  if (!sc.valid) return false;
  append_flow(out, text, sc);
  return true;
}

bool append_yaml_value(std::string& out, std::string_view text, std::size_t key_column) {
  Scan sc = scan(text);
  if (!sc.valid) return false;
  if (literal_allowed(text, sc)) {
    append_literal(out, text, key_column);
    return true;
  }
  out.push_back(' ');
  append_flow(out, text, sc);
  out.push_back('\n');
  return true;
}

bool append_yaml_entry(std::string& out, std::string_view key, std::string_view value,
                       std::size_t indent) {
  Scan sc = scan(key);
  if (!sc.valid) return false;
  // The key is rendered apart so that its length is measured with quotes and escapes included.
  std::string rendered;
  append_flow(rendered, key, sc);
  out.append(indent, ' ');
  // Implicit keys are limited to 1024 characters; longer ones take the explicit form.
  if (rendered.size() > 1000) {
    out += "? ";
    out += rendered;
    out.push_back('\n');
    out.append(indent, ' ');
  } else {
    out += rendered;
  }
  out.push_back(':');
  // In both key forms the colon belongs to an entry starting at indent, so a block value is
  // indented from there.
  return append_yaml_value(out, value, indent);
}

}  // namespace corvane::schema::detail
