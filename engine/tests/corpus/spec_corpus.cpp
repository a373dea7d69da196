// Resolves every description found under the given folders and checks what must hold for real
// descriptions: each one resolves or has no `paths`; the JSON reader and the YAML reader give
// the same value for a JSON text; the YAML form written by js-yaml (name.js-yaml.yaml beside
// name.json) gives the same spec and document as the JSON. Packages' own YAML files (name.yaml,
// or yaml/name.yaml beside json/name.json) are edited apart from their JSON and may differ in
// details (trailing spaces, 1.5e12 for 1500000000000); those differences are listed, not failed.
//
// Usage: corvane_spec_corpus [--with-deref] [--quiet] PATH...

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "corvane/engine/spec.hpp"
#include "corvane/schema/yaml_value.hpp"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

bool with_deref = false;
bool quiet = false;
int passed = 0, failed = 0;

void fail(const std::string& file, const std::string& why) {
  ++failed;
  std::printf("FAIL %s: %s\n", file.c_str(), why.c_str());
}

bool is_description_file(const fs::path& p) {
  std::string name = p.filename().string();
  std::string ext = p.extension().string();
  if (ext != ".json" && ext != ".yaml" && ext != ".yml") return false;
  if (name == "package.json" || name == "package-lock.json" || name == "tsconfig.json")
    return false;
  if (!with_deref && name.find(".deref.") != std::string::npos) return false;
  for (const auto& part : p) {
    if (part == "node_modules" || part == "tools" || part == ".licenses") return false;
  }
  return true;
}

struct Outcome {
  bool ok = false;
  schema::Json document;
  std::string spec_json;
};

// Returns the outcome; records a failure for anything but success or "no paths".
Outcome check(const std::string& file) {
  Outcome out;
  auto started = std::chrono::steady_clock::now();
  auto text = engine::fetch(file);
  if (!text) {
    fail(file, text.error().text());
    return out;
  }
  auto document = engine::parse_spec_text(text.value());
  if (!document) {
    fail(file, document.error().text());
    return out;
  }
  if (fs::path(file).extension() == ".json") {
    auto json = schema::parse_json(text.value());
    auto yaml = schema::json_from_yaml(text.value());
    if (!json) {
      fail(file, "the JSON reader refused it: " + json.error());
    } else if (!yaml) {
      fail(file, "the YAML reader refused a JSON text: " + yaml.error());
    } else if (!(json.value() == yaml.value())) {
      fail(file, "the JSON and YAML readers disagree");
    }
  }
  // The flat tree the resolve command reads holds the same value, and gives the same spec.
  std::string tree_text = text.value();
  auto tree = engine::parse_spec_tree(tree_text);
  if (!tree) {
    fail(file, "the tree reader refused it: " + tree.error().text());
    return out;
  }
  if (!(tree->root().to_json() == document.value())) {
    fail(file, "the tree and the JSON value differ");
    return out;
  }
  std::string spec;
  auto resolved = engine::append_resolved_spec_json(spec, document.value());
  std::string tree_spec;
  auto tree_resolved = engine::append_resolved_spec_json(tree_spec, tree->root());
  if (resolved.ok() != tree_resolved.ok() || spec != tree_spec) {
    fail(file, "the spec resolved from the tree differs");
    return out;
  }
  if (!resolved) {
    if (resolved.error().text() != "spec resolution failed: document has no `paths` object") {
      fail(file, resolved.error().text());
      return out;
    }
    spec = resolved.error().text();
  } else if (!schema::parse_json(spec)) {
    fail(file, "the resolved spec is not JSON");
    return out;
  }
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (!quiet) std::printf("ok   %s (%.0f ms)%s\n", file.c_str(), ms, resolved ? "" : " no paths");
  ++passed;
  out.ok = true;
  out.document = std::move(document).value();
  out.spec_json = std::move(spec);
  return out;
}

// The YAML counterparts of a JSON description: its js-yaml form, then the package's own.
std::pair<std::string, std::string> yaml_twins(const fs::path& json) {
  std::string converted = fs::path(json).replace_extension(".js-yaml.yaml").string();
  if (!fs::exists(converted)) converted.clear();
  std::vector<fs::path> candidates;
  for (const char* ext : {".yaml", ".yml"}) {
    candidates.push_back(fs::path(json).replace_extension(ext));
    if (json.parent_path().filename() == "json") {
      candidates.push_back(json.parent_path().parent_path() / "yaml" /
                           json.filename().replace_extension(ext));
    }
  }
  for (const auto& c : candidates) {
    if (fs::exists(c)) return {converted, c.string()};
  }
  return {converted, {}};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> roots;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--with-deref") {
      with_deref = true;
    } else if (a == "--quiet") {
      quiet = true;
    } else {
      roots.push_back(a);
    }
  }
  std::vector<std::string> files;
  for (const auto& root : roots) {
    if (fs::is_regular_file(root)) {
      files.push_back(root);
      continue;
    }
    if (!fs::is_directory(root)) {
      fail(root, "no such file or folder");
      continue;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file() && is_description_file(entry.path()))
        files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  std::map<std::string, bool> done;
  std::map<std::string, Outcome> json_outcomes;
  int pairs = 0, own_pairs = 0, own_differ = 0;
  for (const auto& file : files) {
    if (fs::path(file).extension() != ".json") continue;
    done[file] = true;
    Outcome a = check(file);
    auto [converted, own] = yaml_twins(file);
    for (const std::string& twin : {converted, own}) {
      if (twin.empty()) continue;
      done[twin] = true;
      Outcome b = check(twin);
      if (!a.ok || !b.ok) continue;
      bool same = a.document == b.document && a.spec_json == b.spec_json;
      if (twin == converted) {
        ++pairs;
        if (!(a.document == b.document)) fail(twin, "its document differs from " + file);
        if (a.spec_json != b.spec_json) fail(twin, "its spec differs from " + file);
      } else {
        ++own_pairs;
        if (!same) {
          ++own_differ;
          std::printf("note %s is not the same description as %s\n", twin.c_str(), file.c_str());
        }
      }
    }
  }
  for (const auto& file : files) {
    if (!done.count(file)) check(file);
  }
  std::printf(
      "%d JSON/js-yaml pairs compared; %d packaged JSON/YAML pairs, %d of them differing at the "
      "source\n",
      pairs, own_pairs, own_differ);
  std::printf("%zu files\n", files.size());
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 && passed > 0 ? 0 : 1;
}
