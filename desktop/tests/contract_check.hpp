#pragma once

// Reads contract/bridge.json and checks a call's argument decoding against its entry: each required
// key refused when missing, each key refused when it holds the wrong JSON type, and every refusal
// of kind invalid_args naming the key.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "corvane/desktop/dispatcher.hpp"
#include "corvane/schema/json.hpp"

#ifndef CORVANE_CONTRACT_PATH
#error "CORVANE_CONTRACT_PATH names contract/bridge.json"
#endif

namespace corvane::desktop::contract {

using schema::Json;

inline const Json& contract() {
  static const Json value = [] {
    std::ifstream in(CORVANE_CONTRACT_PATH, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = schema::parse_json(text.str());
    if (!parsed) ADD_FAILURE() << "cannot read the contract: " << parsed.error();
    return parsed ? std::move(parsed).value() : Json::object();
  }();
  return value;
}

inline std::string text_of(const Json& v, std::string_view key) {
  const Json* m = v.find(key);
  return m != nullptr && m->is_string() ? m->as_string() : std::string();
}

inline bool flag(const Json& v, std::string_view key) {
  const Json* m = v.find(key);
  return m != nullptr && m->is_bool() && m->as_bool();
}

// Used by the interface and not taken by the core yet: left out of the checks while so marked.
inline bool pending(const Json& v) { return v.find("pending") != nullptr; }

inline const Json* record(std::string_view name) {
  for (const Json& r : contract().find("records")->as_array()) {
    if (text_of(r, "name") == name) return &r;
  }
  return nullptr;
}

// The contract's type with a trailing "| null" taken off.
inline std::string base_type(std::string type) {
  if (auto bar = type.find(" | null"); bar != std::string::npos) type.erase(bar);
  return type;
}

// A value of the type that its reader accepts: the smallest one, or the key's example.
inline Json sample(const Json& field) {
  if (const Json* example = field.find("example")) return *example;
  std::string type = base_type(text_of(field, "type"));
  if (type == "string") return Json(std::string());
  if (type == "number") return Json(1);
  if (type == "boolean") return Json(true);
  if (type.ends_with("[]")) return Json::array();
  Json out = Json::object();
  if (const Json* r = record(type); r != nullptr && r->find("fields") != nullptr) {
    for (const Json& f : r->find("fields")->as_array()) {
      if (!flag(f, "optional")) out.set(text_of(f, "key"), sample(f));
    }
  }
  return out;
}

// A value of another JSON type, or null when the key takes any value.
inline std::optional<Json> wrong(const Json& field) {
  std::string type = base_type(text_of(field, "type"));
  if (type == "JsonValue") return std::nullopt;
  if (type == "string") return Json(5);
  if (type == "number" || type == "boolean" || type == "boolean | number") return Json("x");
  if (type == "Record<string, string>") return Json::object({{"k", Json(5)}});
  if (type.ends_with("[]")) return Json("x");
  return Json(5);  // a record
}

using Runner = std::function<CommandReply(const Json& args)>;

// Every refusal the arguments of one call must give, checked through run.
inline void check_arguments(const Json& call, const Runner& run) {
  const std::string name = text_of(call, "name");
  const auto& args = call.find("args")->as_array();
  auto expect_refusal = [&](const Json& sent, const std::string& key, const char* what) {
    CommandReply reply = run(sent);
    EXPECT_EQ(reply.error_kind, ErrorKind::InvalidArgs)
        << name << " " << what << " " << key << ": " << schema::to_json(sent) << " -> "
        << reply.text;
    EXPECT_NE(reply.text.find("`" + key + "`"), std::string::npos)
        << name << " " << what << " " << key << ": " << reply.text;
  };
  Json before = Json::object();
  for (const Json& a : args) {
    std::string key = text_of(a, "key");
    if (!flag(a, "optional") && !pending(a)) {
      expect_refusal(before, key, "without");
      before.set(key, sample(a));
    }
  }
  for (const Json& a : args) {
    auto bad = wrong(a);
    if (!bad || pending(a)) continue;
    Json sent = before;
    sent.set(text_of(a, "key"), *bad);
    expect_refusal(sent, text_of(a, "key"), "with a wrong");
  }
}

// The kinds a call may fail with, groups spelled out.
inline std::vector<std::string> error_kinds(const Json& call) {
  std::vector<std::string> out;
  const Json& groups = *contract().find("errorGroups");
  for (const Json& e : call.find("errors")->as_array()) {
    if (const Json* g = groups.find(e.as_string())) {
      for (const Json& k : g->as_array()) out.push_back(k.as_string());
    } else {
      out.push_back(e.as_string());
    }
  }
  return out;
}

}  // namespace corvane::desktop::contract
