// Writing a Collection as YAML text and in its JSON form. Keys follow the record tables; empty
// lists, empty maps and absent optional records are left out in both forms.

#include "corvane/schema/collection.hpp"
#include "yaml_text.hpp"

namespace corvane::schema {

namespace {

// Carries a failure out of the nested list callbacks of YamlWriter; to_yaml catches it and hands
// the message back as an error result.
struct WriteError {
  std::string message;
};

// Appends to out while it walks the records and never takes text back, so after a throw out holds
// half a document. Indents are columns passed downwards: a list at column n puts its dashes at n
// and the keys of its items at n + 2. The steps of a pipeline thus have their dashes at column 2
// and their keys at column 4.
class YamlWriter {
 public:
  std::string out;

  void collection(const Collection& c) {
    out += "formatVersion: " + std::to_string(c.formatVersion) + "\n";
    text(0, "name", c.name);
    list(0, "requests", c.requests, [&](std::size_t n, const Request& r) { request(n, r); });
    list(0, "environments", c.environments, [&](std::size_t n, const Environment& e) {
      text(n, "name", e.name);
      map(n, "variables", e.variables);
      texts(n, "secrets", e.secrets);
    });
    list(0, "pipelines", c.pipelines, [&](std::size_t n, const Pipeline& p) {
      text(n, "name", p.name);
      list(n, "steps", p.steps, [&](std::size_t m, const PipelineStep& s) { step(m, s); });
    });
    list(0, "specSources", c.specSources, [&](std::size_t n, const SpecSource& s) {
      text(n, "name", s.name);
      text(n, "location", s.location);
    });
    list(0, "authProviders", c.authProviders, [&](std::size_t n, const AuthProvider& a) {
      text(n, "name", a.name);
      plain(n, "kind", to_text(a.kind));
      for (const auto& field : kAuthProviderFields) {
        auto value = auth_field_text(a, field);
        // An absent field has to be skipped here, before key() puts its name into out.
        if (!value) continue;
        if (field.text != nullptr) {
          // auth_field_text returned a value, so the optional behind field.text is set and may be
          // dereferenced.
          text(n, field.key, *(a.*field.text));
        } else {
          // Fields without a text member hold enum words, which are written without quoting.
          plain(n, field.key, *value);
        }
      }
    });
  }

 private:
  void request(std::size_t n, const Request& r) {
    text(n, "name", r.name);
    plain(n, "protocol", to_text(r.protocol));
    plain(n, "method", to_text(r.method));
    text(n, "url", r.url);
    map(n, "query", r.query);
    map(n, "headers", r.headers);
    if (r.body) {
      // The body is a nested map, not a list item: its key ends the line and its own keys sit two
      // columns deeper. For a request whose keys start at column 2 they start at column 4.
      key(n, "body");
      out.push_back('\n');
      text(n + 2, "contentType", r.body->contentType);
      text(n + 2, "content", r.body->content);
    }
    if (r.auth) {
      key(n, "auth");
      out.push_back('\n');
      text(n + 2, "provider", r.auth->provider);
    }
  }

  void step(std::size_t n, const PipelineStep& s) {
    text(n, "request", s.request);
    list(n, "assert", s.assertions, [&](std::size_t m, const Assertion& a) {
      plain(m, "from", to_text(a.from));
      if (a.path) text(m, "path", *a.path);
      if (a.test == AssertTest::exists) {
        // The test is written as a bare boolean; a stored value other than "true" comes out as
        // false.
        plain(m, "exists", a.value == "true" ? "true" : "false");
      } else {
        // The test's word is itself the key, as in "equals: 200" for a status check.
        text(m, to_text(a.test), a.value);
      }
    });
    list(n, "extract", s.extract, [&](std::size_t m, const Extraction& x) {
      text(m, "var", x.var);
      plain(m, "from", to_text(x.from));
      if (x.path) text(m, "path", *x.path);
    });
  }

  // A record inside a list starts on the "- " line; its other keys are indented past the dash.
  void key(std::size_t indent, std::string_view name) {
    // The dash and its space already fill the two columns up to indent, so the first key of an
    // item adds no spaces. Clearing the flag makes the following keys indent themselves.
    if (item_start_) {
      item_start_ = false;
    } else {
      out.append(indent, ' ');
    }
    out += name;
    out.push_back(':');
  }

  // Nothing here adds a space or a line end after the colon; both are left to append_yaml_value,
  // which also gets the indent of the key. A false result means the value is not valid UTF-8.
  void text(std::size_t indent, std::string_view name, const std::string& value) {
    key(indent, name);
    if (!detail::append_yaml_value(out, value, indent)) invalid(name);
  }

  // The value is neither quoted nor checked, so callers pass just enum words and true or false.
  // User text belongs in text().
  void plain(std::size_t indent, std::string_view name, std::string_view value) {
    key(indent, name);
    out.push_back(' ');
    out += value;
    out.push_back('\n');
  }

  void map(std::size_t indent, std::string_view name, const TextMap& m) {
    // Return before key(): a key with nothing after it would read as null, not as an empty map.
    if (m.empty()) return;
    key(indent, name);
    out.push_back('\n');
    for (const auto& [k, v] : m) {
      if (!detail::append_yaml_entry(out, k, v, indent + 2)) invalid(name);
    }
  }

  void texts(std::size_t indent, std::string_view name, const std::vector<std::string>& items) {
    if (items.empty()) return;
    key(indent, name);
    out.push_back('\n');
    for (const auto& x : items) {
      out.append(indent, ' ');
      out += "- ";
      // The items are scalars without keys, so item_start_ stays untouched, and the line end is
      // added separately below.
      if (!detail::append_yaml_flow_scalar(out, x)) invalid(name);
      out.push_back('\n');
    }
  }

  // Each callback must write at least one key, and its first must be unconditional and not itself
  // a list or map that may be empty. Otherwise item_start_ would still be set when a later key is
  // written, and that key would lose its indent.
  template <class T, class F>
  void list(std::size_t indent, std::string_view name, const std::vector<T>& items, F&& item) {
    if (items.empty()) return;
    key(indent, name);
    out.push_back('\n');
    for (const auto& x : items) {
      out.append(indent, ' ');
      out += "- ";
      item_start_ = true;
      item(indent + 2, x);
    }
  }

  // Takes the name of the key, not the offending value, so that the message itself stays valid
  // text.
  [[noreturn]] void invalid(std::string_view name) {
    throw WriteError{"invalid UTF-8 in a text of `" + std::string(name) + "`"};
  }

  // True between writing "- " and the first key of that item.
  bool item_start_ = false;
};

// ---- JSON form ----

class JsonWriter {
 public:
  // The append_json overload for a request lends its caller's text to this member, so it may hold
  // earlier output when writing starts.
  std::string out;

  // The first member of each object is written by hand without a comma; text(), map() and list()
  // all begin with one. Something must therefore stand before the first call to them, or the
  // object would start with a comma.
  void collection(const Collection& c) {
    out += "{\"formatVersion\":" + std::to_string(c.formatVersion);
    text("name", c.name);
    list("requests", c.requests, [&](const Request& r) { request(r); });
    list("environments", c.environments, [&](const Environment& e) {
      out += "{\"name\":";
      append_json_string(out, e.name);
      map("variables", e.variables);
      list("secrets", e.secrets, [&](const std::string& name) { append_json_string(out, name); });
      out.push_back('}');
    });
    list("pipelines", c.pipelines, [&](const Pipeline& p) {
      out += "{\"name\":";
      append_json_string(out, p.name);
      list("steps", p.steps, [&](const PipelineStep& s) { step(s); });
      out.push_back('}');
    });
    list("specSources", c.specSources, [&](const SpecSource& s) {
      out += "{\"name\":";
      append_json_string(out, s.name);
      text("location", s.location);
      out.push_back('}');
    });
    list("authProviders", c.authProviders, [&](const AuthProvider& a) {
      out += "{\"name\":";
      append_json_string(out, a.name);
      text("kind", to_text(a.kind));
      for (const auto& field : kAuthProviderFields) {
        // Enum words need no separate branch as in the YAML form: here they are quoted strings
        // like the rest.
        if (auto value = auth_field_text(a, field)) text(field.key, *value);
      }
      out.push_back('}');
    });
    out.push_back('}');
  }

  void request(const Request& r) {
    out += "{\"name\":";
    append_json_string(out, r.name);
    text("protocol", to_text(r.protocol));
    text("method", to_text(r.method));
    text("url", r.url);
    map("query", r.query);
    map("headers", r.headers);
    if (r.body) {
      out += ",\"body\":{\"contentType\":";
      append_json_string(out, r.body->contentType);
      text("content", r.body->content);
      out.push_back('}');
    }
    if (r.auth) {
      out += ",\"auth\":{\"provider\":";
      append_json_string(out, r.auth->provider);
      out.push_back('}');
    }
    out.push_back('}');
  }

 private:
  void step(const PipelineStep& s) {
    out += "{\"request\":";
    append_json_string(out, s.request);
    list("assert", s.assertions, [&](const Assertion& a) {
      out += "{\"from\":";
      append_json_string(out, to_text(a.from));
      if (a.path) text("path", *a.path);
      if (a.test == AssertTest::exists) {
        // Written as a JSON boolean, not as a string, to match the bare true or false of the YAML
        // form.
        out += a.value == "true" ? ",\"exists\":true" : ",\"exists\":false";
      } else {
        text(to_text(a.test), a.value);
      }
      out.push_back('}');
    });
    list("extract", s.extract, [&](const Extraction& x) {
      out += "{\"var\":";
      append_json_string(out, x.var);
      text("from", to_text(x.from));
      if (x.path) text("path", *x.path);
      out.push_back('}');
    });
    out.push_back('}');
  }

  // A member after the first: ,"name":"value"
  void text(std::string_view name, std::string_view value) {
    // The name goes out unescaped, so it must be a fixed key or an enum word; the value is escaped
    // by append_json_string.
    out += ",\"";
    out += name;
    out += "\":";
    append_json_string(out, value);
  }

  void map(std::string_view name, const TextMap& m) {
    if (m.empty()) return;
    out += ",\"";
    out += name;
    out += "\":";
    append_json(out, m);
  }

  // The callback writes one complete value without a comma; the separators come from this loop. An
  // empty list leaves out the key as well.
  template <class T, class F>
  void list(std::string_view name, const std::vector<T>& items, F&& item) {
    if (items.empty()) return;
    out += ",\"";
    out += name;
    out += "\":[";
    bool first = true;
    for (const auto& x : items) {
      if (!first) out.push_back(',');
      first = false;
      item(x);
    }
    out.push_back(']');
  }
};

}  // namespace

// Both exceptions caught here become error results, and the half-written text is dropped with the
// writer.
Result<std::string> to_yaml(const Collection& collection) {
  try {
    YamlWriter w;
    w.collection(collection);
    // out is a member, so without the move the whole text would be copied into the result.
    return std::move(w.out);
  } catch (WriteError& e) {
    return err(std::move(e.message));
  } catch (const std::bad_alloc&) {
    return err(std::string("out of memory while writing the collection"));
  }
}

// Writes an empty map as {}; leaving it out together with its key is up to JsonWriter::map.
void append_json(std::string& out, const TextMap& map) {
  out.push_back('{');
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, k);
    out.push_back(':');
    append_json_string(out, v);
  }
  out.push_back('}');
}

void append_json(std::string& out, const Request& request) {
  JsonWriter w;
  // The caller's text moves into the writer and back, so the request is appended without copying
  // what was there before.
  w.out = std::move(out);
  w.request(request);
  out = std::move(w.out);
}

// Has no error result, unlike to_yaml: running out of memory reaches the caller as an exception.
std::string to_json_text(const Collection& collection) {
  JsonWriter w;
  w.collection(collection);
  return std::move(w.out);
}

}  // namespace corvane::schema
