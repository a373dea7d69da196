#pragma once

// The collection-folder commands: find, open and save collection documents in a folder.

#include <optional>
#include <string>
#include <vector>

#include "corvane/desktop/command.hpp"
#include "corvane/schema/collection.hpp"
#include "corvane/schema/result.hpp"

namespace corvane::desktop::commands {

struct CollectionEntry {
  std::string path;
  std::string name;
};

// Failures carry the user's text and its kind (from the failing call's errno for files).
schema::Result<std::vector<CollectionEntry>, Failure> list_collections(const std::string& dir);
schema::Result<schema::Collection, Failure> read_collection(const std::string& path);
schema::Result<schema::Unit, Failure> write_collection(const std::string& path,
                                                       const schema::Collection& collection);

// Writes a new document into dir as stem.yaml, or stem-2.yaml, stem-3.yaml, … when the name is
// taken; an existing file is never replaced. Returns the path written.
schema::Result<std::string, Failure> create_collection(const std::string& dir,
                                                       const std::string& stem,
                                                       const schema::Collection& collection);

// Where a tab's request came from: the entry's name and position when the tab read it, and the
// request as it read it then. The name identifies the entry; the position only decides between
// entries of the same name.
struct RequestOrigin {
  std::string name;
  std::size_t index = 0;
  schema::Request seen;
};

// Returns the entry of that name nearest to the hint (the earlier one on a tie), or nullopt.
std::optional<std::size_t> locate_request(const std::vector<schema::Request>& requests,
                                          const std::string& name, std::size_t hint);

enum class SavePlacement {
  Merge,      // over its entry, unless that entry was changed since the tab read it
  Overwrite,  // over its entry, whatever it holds now
  Append,     // as a new entry at the end
  Insert,     // as a new entry at the origin's position (or the end when the list is shorter)
};

struct SaveOutcome {
  enum class Status { Saved, Changed, Missing };
  Status status = Status::Saved;
  std::size_t index = 0;                  // Saved: where it went; Changed: the entry in the way
  std::optional<schema::Request> theirs;  // Changed: that entry as it is now
};

// Stores one request into the document as it is on disk at this moment: the file is read, the
// request placed, and the document written back, read again if the file changed in between. Every
// other entry is kept as the file holds it. Without an origin the request is added at the end.
schema::Result<SaveOutcome, Failure> save_request(const std::string& path,
                                                  const schema::Request& request,
                                                  const std::optional<RequestOrigin>& origin,
                                                  SavePlacement placement);

CommandReply list_collections_command(const Json& args, const CallContext& call = {});
CommandReply read_collection_command(const Json& args, const CallContext& call = {});
CommandReply write_collection_command(const Json& args, const CallContext& call = {});
CommandReply create_collection_command(const Json& args, const CallContext& call = {});
CommandReply save_collection_request_command(const Json& args, const CallContext& call = {});

}  // namespace corvane::desktop::commands
