// The emitters of the generator: one per generated file, each writing its
// file's whole text from the names of the schema (names.h).
#pragma once

#include <string>

#include "base/error.h"
#include "internal/graphql/gen/names.h"

namespace quorvel::graphql::gen {

base::Expected<std::string> EmitModels(const Names& n);
base::Expected<std::string> EmitResolvers(const Names& n);
base::Expected<std::string> EmitStubs(const Names& n);
base::Expected<std::string> EmitTables(const Names& n);
base::Expected<std::string> EmitDecodersHeader(const Names& n);
base::Expected<std::string> EmitDecoders(const Names& n);
base::Expected<std::string> EmitDirectivesHeader(const Names& n);
base::Expected<std::string> EmitDirectives(const Names& n);
base::Expected<std::string> EmitRecording(const Names& n);

}  // namespace quorvel::graphql::gen
