/*
 * Hides secrets in text that is about to be shown or stored. A SecretMask collects values from the
 * environment's secrets and from a resolved request's credential headers, then apply() replaces
 * each occurrence. A last pass blanks credential header lines whose value was not collected.
 * Values must be added before apply() is called, since it works from the list as it stands.
 */
#include "corvane/engine/mask.hpp"

#include <algorithm>
#include <array>

namespace corvane::engine {

namespace {

constexpr std::array<std::string_view, 3> kCredentialHeaders = {"authorization",
                                                                "proxy-authorization", "cookie"};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// "Authorization: Basic ..." anywhere in a text keeps its name and loses the rest of its line.
std::string mask_header_lines(std::string text) {
  // The lowered copy has the same length, so positions found in it are valid in `text`, from which
  // the output is cut with its case intact.
  std::string low(text.size(), '\0');
  std::transform(text.begin(), text.end(), low.begin(), lower);
  std::string out;
  std::size_t from = 0;
  std::size_t i = 0;
  while (i < low.size()) {
    bool matched = false;
    // A match must start a name: in `x-cookie: a` the `cookie` follows a name character and is
    // passed over.
    if (i == 0 || !name_char(low[i - 1])) {
      for (auto name : kCredentialHeaders) {
        if (low.compare(i, name.size(), name) != 0) continue;
        std::size_t colon = i + name.size();
        if (colon >= low.size() || low[colon] != ':') continue;
        std::size_t value = colon + 1;
        while (value < low.size() && low[value] == ' ') ++value;
        std::size_t end = low.find_first_of("\r\n", value);
        if (end == std::string::npos) end = low.size();
        if (end == value) continue;  // nothing to hide
        // For `Cookie: a=b` the colon is at 6, the value starts at 8 and ends at 11: the first 8
        // characters are kept, then the mask follows. The line break, if there is one, stays in
        // the text still to be copied.
        out.append(text, from, value - from).append(kMasked);
        from = i = end;
        matched = true;
        break;
      }
    }
    if (!matched) ++i;
  }
  // Each match moves `from` past 0, so 0 means nothing was masked.
  if (from == 0) return text;
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace

bool is_credential_header(std::string_view name) {
  for (auto known : kCredentialHeaders)
    if (equals_ignoring_case(name, known)) return true;
  return false;
}

SecretMask::SecretMask(const schema::Environment& env) {
  // A secret that is named but has no variable is skipped.
  for (const auto& name : env.secrets) {
    auto value = env.variables.find(name);
    if (value != env.variables.end()) add(value->second);
  }
}

void SecretMask::add(std::string_view value) {
  // An empty value would be found at each position without moving on, and apply() would not end.
  if (value.empty() || value == kMasked) return;
  if (std::find(values_.begin(), values_.end(), value) != values_.end()) return;
  // Keeps the list longest first. With `abc` and `abc123` both secret, replacing `abc` first would
  // leave `123` readable.
  auto at = std::find_if(values_.begin(), values_.end(),
                         [&](const std::string& v) { return v.size() < value.size(); });
  values_.emplace(at, value);
}

void SecretMask::add_credentials(const schema::Request& resolved) {
  for (const auto& [name, value] : resolved.headers) {
    if (!is_credential_header(name)) continue;
    add(value);
    // "Bearer abc": the credential without its scheme is as secret, wherever it shows up alone.
    auto space = value.find(' ');
    if (space != std::string::npos) add(std::string_view(value).substr(space + 1));
  }
}

std::string SecretMask::apply(std::string_view text) const {
  std::string out(text);
  std::string next;
  for (const auto& value : values_) {
    std::size_t at = out.find(value);
    if (at == std::string::npos) continue;
    next.clear();
    std::size_t from = 0;
    for (; at != std::string::npos; at = out.find(value, from)) {
      next.append(out, from, at - from).append(kMasked);
      from = at + value.size();
    }
    next.append(out, from, std::string::npos);
    out.swap(next);
  }
  return mask_header_lines(std::move(out));
}

void SecretMask::apply(AssertionResult& result) const {
  constexpr std::string_view header = "header ";
  // The check on a credential header hides both sides whole, because the expected text may hold
  // just a part of the value and would not match the list. Empty fields stay empty, so a missing
  // value still shows as missing.
  if (result.source.rfind(header, 0) == 0 &&
      is_credential_header(std::string_view(result.source).substr(header.size()))) {
    if (result.test == "exists") return;  // "true" and "present" say nothing of the value
    if (!result.expected.empty()) result.expected = kMasked;
    if (!result.actual.empty()) result.actual = kMasked;
    return;
  }
  result.expected = apply(result.expected);
  result.actual = apply(result.actual);
}

void SecretMask::apply(schema::TextMap& values) const {
  for (auto& [name, value] : values) value = apply(value);
}

}  // namespace corvane::engine
