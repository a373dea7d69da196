#pragma once

// The collection-folder commands: find, open and save collection documents in a folder.

#include <string>
#include <vector>

#include "corvane/desktop/dispatcher.hpp"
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

CommandReply list_collections_command(const Json& args, const CallContext& call = {});
CommandReply read_collection_command(const Json& args, const CallContext& call = {});
CommandReply write_collection_command(const Json& args, const CallContext& call = {});
CommandReply create_collection_command(const Json& args, const CallContext& call = {});

}  // namespace corvane::desktop::commands
