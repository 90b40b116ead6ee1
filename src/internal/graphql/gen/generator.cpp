/*
 * Turns a schema and the text of a mapping into generated C++ files held in memory. ParseMapping
 * reads the text line by line and stops at the first line it refuses. Its result goes with the
 * schema to Generate, which builds one Names from both and passes it to the emitters in kOutputs.
 * Outputs reads the paths from the same table, so both follow one order.
 */
#include "internal/graphql/gen/generator.h"

#include <cctype>
#include <sstream>

#include "base/strings.h"
#include "internal/graphql/gen/names.h"
#include "internal/graphql/gen/outputs.h"

namespace quorvel::graphql::gen {

namespace {

// The words are views into `line`, valid only while its text stays unchanged.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    // Trailing blanks leave i equal to start, and no empty word is added.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace

base::Expected<Mapping> ParseMapping(std::string_view text) {
  Mapping m;
  std::istringstream in{std::string(text)};
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    // The comment is cut before the split, so it is also absent from the error text.
    if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::vector<std::string_view> w = Words(line);
    if (w.empty()) continue;
    auto bad = [&] { return base::Fail("line " + std::to_string(n) + ": cannot read " + line); };
    if (w[0] == "scalar" && w.size() == 3) {
      if (StandardScalar(w[1])) {
        return base::Fail("line " + std::to_string(n) + ": " + std::string(w[1]) +
                          " is a standard scalar, which the GraphQL library holds as " +
                          std::string(*StandardScalar(w[1])));
      }
      // Copied, because the next getline overwrites what w points into. A later line for the same
      // scalar replaces this one.
      m.scalars[std::string(w[1])] = std::string(w[2]);
    } else if (w[0] == "initialisms" && w.size() > 1) {
      // Stored in lower case because MemberName looks words up that way.
      for (size_t i = 1; i < w.size(); ++i) m.initialisms.insert(base::Lower(w[i]));
    } else if (w[0] == "rename" && w.size() == 3) {
      m.renames[std::string(w[1])] = std::string(w[2]);
    } else if (w[0] == "shared" && w.size() == 2 && w[1].find('.') != std::string_view::npos) {
      m.shared.insert(std::string(w[1]));
    } else {
      return bad();
    }
  }
  return m;
}

std::vector<std::string_view> Outputs() {
  std::vector<std::string_view> out;
  for (const Output& o : kOutputs) out.push_back(o.path);
  return out;
}

base::Expected<std::vector<File>> Generate(const gqlserver::Schema& schema,
                                           const Mapping& mapping) {
  const Names names(schema, mapping);
  std::vector<File> out;
  for (const Output& o : kOutputs) {
    // The first emitter to fail ends the run, and the texts already made are dropped.
    BASE_ASSIGN_OR_RETURN(std::string text, o.emit(names));
    out.push_back({std::string(o.path), std::move(text)});
  }
  return out;
}

}  // namespace quorvel::graphql::gen
