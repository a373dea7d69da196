#include "commands/spec.hpp"

#include <optional>
#include <thread>

#include "commands/network.hpp"
#include "corvane/desktop/args.hpp"
#include "corvane/desktop/json_writer.hpp"
#include "corvane/engine/spec.hpp"
#include "corvane/schema/memory.hpp"

namespace corvane::desktop::commands {

namespace {

CommandReply engine_error(const engine::EngineError& e) {
  return CommandReply::error(e.error_kind(), e.text());
}

// Below this a second thread costs more than it saves.
constexpr std::size_t kParallelWriteSize = 1 << 20;

struct Validators {
  std::optional<std::string> hash;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;

  // The hash and validators that a caller keeps for its next call: the last members of a reply.
  void write(JsonWriter& w) const {
    w.key("hash").string_or_null(hash).key("etag").string_or_null(etag);
    w.key("lastModified").string_or_null(last_modified);
  }
};

std::string unchanged_reply(const Validators& validators) {
  std::string out;
  JsonWriter w(out);
  w.begin_object().key("unchanged").boolean(true);
  validators.write(w);
  w.end_object();
  return out;
}

// The reply to a description's text: {"spec", "document" (or its channel), validators}.
// Written as it is resolved, with the text and each endpoint's records dropped as soon as they are
// written: the largest descriptions would otherwise hold several copies at once. keep_copy, when
// set, keeps the document's compact text apart, and the reply names it instead of holding it;
// without with_document (the caller gave the text) the reply has neither.
CommandReply resolved_reply(std::string text, const Validators& validators, std::uint16_t status,
                            const ChannelFn& keep_copy, bool with_document = true) {
  const std::size_t text_size = text.size();
  auto parsed = engine::parse_spec_tree(text);
  text = std::string();
  if (!parsed) return engine_error(engine::with_answer_status(parsed.error(), status));
  std::optional<schema::JsonTree> document(std::move(parsed).value());
  const schema::JsonView root = document->root();

  // The document's text is written on a second thread while the endpoints are resolved: on a
  // large description the two take about as long. Its buffer leaves room for the spec in front,
  // so the reply is put together without copying the larger part.
  std::string reply;
  std::jthread writer;  // joined however this returns
  const bool in_parallel =
      with_document && text_size >= kParallelWriteSize && root.find("paths").is_object();
  auto write_document = [&] {
    std::optional<std::string> url;
    std::size_t bytes = 0;
    if (keep_copy && with_document) {
      // Kept apart: the caller stores it by naming it, and reads it back from there if ever needed.
      std::string kept;
      kept.reserve(text_size + text_size / 2 + 64);
      schema::prefer_huge_pages(kept.data(), kept.capacity());
      JsonWriter(kept).value(root);
      bytes = kept.size();
      url = keep_copy(kept);
    }
    if (with_document && !url) {
      reply.reserve(text_size + text_size / 2 + 64);
      schema::prefer_huge_pages(reply.data(), reply.capacity());
    }
    // The members after "spec", which the head below opens.
    JsonWriter w = JsonWriter::inside_object(reply);
    if (url) {
      w.key("document").channel(*url, bytes);
    } else if (with_document) {
      w.key("document").value(root);
    }
    validators.write(w);
    w.end_object();
  };
  if (in_parallel) writer = std::jthread(write_document);
  std::string head;
  // The spec is about a fifth of the document's text; room for it without regrowth.
  head.reserve(text_size / 3 + 64);
  JsonWriter(head).begin_object().key("spec");
  auto spec = engine::append_resolved_spec_json(head, root);
  if (in_parallel) {
    writer.join();
  } else if (spec) {
    write_document();
  }
  // Both texts are written: the tree goes before they are joined, which may need a new buffer.
  document.reset();
  if (!spec) return engine_error(engine::with_answer_status(spec.error(), status));
  reply.insert(0, head);
  return CommandReply::ok(std::move(reply));
}

}  // namespace

CommandReply resolve_spec_command(const Json& args, const CallContext& call) {
  Args a("resolve_spec", args);
  auto location = a.string("location");
  if (!location) return CommandReply::invalid_args(location.error());
  engine::FetchOptions options;
  auto etag = a.optional_string("etag");
  if (!etag) return CommandReply::invalid_args(etag.error());
  options.etag = std::move(*etag);
  auto last_modified = a.optional_string("lastModified");
  if (!last_modified) return CommandReply::invalid_args(last_modified.error());
  options.last_modified = std::move(*last_modified);
  auto known_hash = a.optional_string("knownHash");
  if (!known_hash) return CommandReply::invalid_args(known_hash.error());
  auto max_bytes = a.optional_count("maxBodyBytes", engine::kDefaultMaxBodyBytes);
  if (!max_bytes) return CommandReply::invalid_args(max_bytes.error());
  options.max_bytes = *max_bytes;
  auto call_id = a.optional_string("callId");
  if (!call_id) return CommandReply::invalid_args(call_id.error());
  options.cancel = call.cancel;
  auto network = decode_network(a);
  if (!network) return CommandReply::invalid_args(network.error());
  options.network = std::move(*network);

  auto fetched = engine::fetch(*location, options);
  if (!fetched) return engine_error(fetched.error());
  // The server's validators, or the caller's own when a 304 did not repeat them.
  auto kept = [](std::optional<std::string>& answered, std::optional<std::string>& sent) {
    return answered ? std::move(answered) : std::move(sent);
  };
  if (fetched->not_modified) {
    return CommandReply::ok(unchanged_reply({*known_hash, kept(fetched->etag, options.etag),
                                             kept(fetched->last_modified, options.last_modified)}));
  }
  const Validators validators{engine::text_hash(fetched->text), fetched->etag,
                              fetched->last_modified};
  if (known_hash && *known_hash == validators.hash) {
    return CommandReply::ok(unchanged_reply(validators));
  }

  const std::uint16_t status = fetched->status;
  return resolved_reply(std::move(fetched->text), validators, status, call.to_channel);
}

CommandReply resolve_spec_document_command(const Json& args, const CallContext&) {
  Args a("resolve_spec_document", args);
  auto document = a.any("document");
  if (!document) return CommandReply::invalid_args(document.error());
  std::string out;
  auto spec = engine::append_resolved_spec_json(out, **document);
  if (!spec) return engine_error(spec.error());
  return CommandReply::ok(std::move(out));
}

CommandReply resolve_spec_text_command(const Json& args, const CallContext&) {
  Args a("resolve_spec_text", args);
  auto text = a.string("text");
  if (!text) return CommandReply::invalid_args(text.error());
  // Given, not fetched: no validators, and the caller has the document already.
  return resolved_reply(std::move(*text), {}, 0, {}, false);
}

}  // namespace corvane::desktop::commands
