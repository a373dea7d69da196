#include "commands/spec.hpp"

#include <optional>
#include <thread>

#include "corvane/desktop/args.hpp"
#include "corvane/schema/memory.hpp"

namespace corvane::desktop::commands {

namespace {

// Below this a second thread costs more than it saves.
constexpr std::size_t kParallelWriteSize = 1 << 20;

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

schema::Result<ResolvedSpecWithDocument, engine::EngineError> resolve_spec(
    const std::string& location) {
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
  auto parsed = [&]() -> schema::Result<schema::JsonTree, engine::EngineError> {
    auto text = engine::fetch(*location);
    if (!text) return schema::err(std::move(text.error()));
    text_size = text->size();
    return engine::parse_spec_tree(text.value());
  }();
  if (!parsed) return CommandReply::error(parsed.error().error_kind(), parsed.error().text());
  std::optional<schema::JsonTree> document(std::move(parsed).value());
  const schema::JsonView root = document->root();

  // The document's text is written on a second thread while the endpoints are resolved: on a
  // large description the two take about as long. Its buffer leaves room for the spec in front,
  // so the reply is put together without copying the larger part.
  std::string reply;
  std::jthread writer;  // joined however this returns
  const bool in_parallel = text_size >= kParallelWriteSize && root.find("paths").is_object();
  auto write_document = [&] {
    reply.reserve(text_size + text_size / 2 + 64);
    schema::prefer_huge_pages(reply.data(), reply.capacity());
    reply += ",\"document\":";
    schema::append_json(reply, root);
    reply.push_back('}');
  };
  if (in_parallel) writer = std::jthread(write_document);
  std::string head = "{\"spec\":";
  // The spec is about a fifth of the document's text; room for it without regrowth.
  head.reserve(text_size / 3 + 64);
  auto spec = engine::append_resolved_spec_json(head, root);
  if (in_parallel) {
    writer.join();
  } else if (spec) {
    write_document();
  }
  // Both texts are written: the tree goes before they are joined, which may need a new buffer.
  document.reset();
  if (!spec) return CommandReply::error(spec.error().error_kind(), spec.error().text());
  reply.insert(0, head);
  return CommandReply::ok(std::move(reply));
}

CommandReply resolve_spec_document_command(const Json& args) {
  Args a("resolve_spec_document", args);
  auto document = a.any("document");
  if (!document) return CommandReply::invalid_args(document.error());
  std::string out;
  auto spec = engine::append_resolved_spec_json(out, **document);
  if (!spec) return CommandReply::error(spec.error().error_kind(), spec.error().text());
  return CommandReply::ok(std::move(out));
}

}  // namespace corvane::desktop::commands
