// The generator of the development API's C++ code: from the schema and a
// short mapping (scalars, member names, type renames) it writes the model
// records, the resolver interfaces and their stubs, and the binding tables,
// so that a change of the schema is an edit of the schema plus its resolver.
// One emitter a file (emit_*.cpp) writes over the shared names (names.h).
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "graphql/schema.h"

namespace quorvel::graphql::gen {

struct Mapping {
  std::map<std::string, std::string, std::less<>> scalars;  // schema scalar: C++ type
  std::set<std::string, std::less<>> initialisms;           // lower-case words
  std::map<std::string, std::string, std::less<>> renames;  // schema type: C++ name
  std::set<std::string, std::less<>> shared;                // "Type.field": a SharedList
};

// Reads the lines "scalar NAME TYPE", "initialisms WORD...", "rename NAME
// NEW", "shared TYPE.FIELD"; "#" starts a comment.
base::Expected<Mapping> ParseMapping(std::string_view text);

struct File {
  std::string path;  // relative to the output folder
  std::string text;
};

// The paths of the files Generate writes, in its order (outputs.h).
std::vector<std::string_view> Outputs();

// The files generated from `schema`; an error names a type the mapping
// cannot write.
base::Expected<std::vector<File>> Generate(const gqlserver::Schema& schema, const Mapping& mapping);

}  // namespace quorvel::graphql::gen
