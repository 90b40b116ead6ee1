// The files the generator writes, relative to its output folder, each with
// its emitter. CMake reads the paths from this table at configure time
// (src/internal/graphql/CMakeLists.txt: one entry a line, as here), and
// `qv-gqlgen --outputs` prints them; a test checks that the two agree.
#pragma once

#include <string_view>

#include "internal/graphql/gen/emitters.h"

namespace quorvel::graphql::gen {

struct Output {
  std::string_view path;
  base::Expected<std::string> (*emit)(const Names& n);
};

inline constexpr Output kOutputs[] = {
    {"internal/graphql/model/models.h", &EmitModels},
    {"internal/graphql/resolvers.h", &EmitResolvers},
    {"internal/graphql/tables.cpp", &EmitTables},
    {"internal/graphql/decoders.h", &EmitDecodersHeader},
    {"internal/graphql/decoders.cpp", &EmitDecoders},
    {"internal/graphql/directives.h", &EmitDirectivesHeader},
    {"internal/graphql/directives.cpp", &EmitDirectives},
    {"internal/graphql/stub_resolvers.h", &EmitStubs},
    {"internal/graphql/recording_resolvers.h", &EmitRecording},
};

}  // namespace quorvel::graphql::gen
