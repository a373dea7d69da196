#include "commands/spec.hpp"

#include "corvane/desktop/args.hpp"

namespace corvane::desktop::commands {

namespace {

schema::Result<Json, engine::EngineError> fetch_and_read(const std::string& location,
                                                         std::size_t* text_size = nullptr) {
  auto text = engine::fetch(location);
  if (!text) return schema::err(std::move(text.error()));
  if (text_size != nullptr) *text_size = text->size();
  return engine::parse_spec_text(text.value());
}

}  // namespace

std::string to_json_text(const ResolvedSpecWithDocument& value) {
  std::string out = "{\"spec\":";
  engine::append_json(out, value.spec);
  out += ",\"document\":";
  schema::append_json(out, value.document);
  out.push_back('}');
  return out;
}

schema::Result<ResolvedSpecWithDocument, engine::EngineError> resolve_spec(const std::string& location) {
  auto document = fetch_and_read(location);
  if (!document) return schema::err(std::move(document.error()));
  auto spec = engine::resolve_spec_document(document.value());
  if (!spec) return schema::err(std::move(spec.error()));
  return ResolvedSpecWithDocument{std::move(spec).value(), std::move(document).value()};
}

CommandReply resolve_spec_command(const Json& args) {
  Args a("resolve_spec", args);
  auto location = a.string("location");
  if (!location) return CommandReply::invalid_args(location.error());
  // Written as it is resolved, with the text and each endpoint's records dropped as soon as they
  // are written: the largest descriptions would otherwise hold several copies at once.
  std::size_t text_size = 0;
  auto document = fetch_and_read(*location, &text_size);
  if (!document) return CommandReply::error(document.error().text());
  std::string out = "{\"spec\":";
  auto spec = engine::append_resolved_spec_json(out, document.value());
  if (!spec) return CommandReply::error(spec.error().text());
  // The compact document is rarely longer than its source text: one allocation, no regrowth.
  out.reserve(out.size() + text_size + 64);
  out += ",\"document\":";
  schema::append_json(out, document.value());
  out.push_back('}');
  return CommandReply::ok(std::move(out));
}

CommandReply resolve_spec_document_command(const Json& args) {
  Args a("resolve_spec_document", args);
  auto document = a.any("document");
  if (!document) return CommandReply::invalid_args(document.error());
  std::string out;
  auto spec = engine::append_resolved_spec_json(out, **document);
  if (!spec) return CommandReply::error(spec.error().text());
  return CommandReply::ok(std::move(out));
}

}  // namespace corvane::desktop::commands
