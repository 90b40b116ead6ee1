// qv-gqlgen SCHEMA MAPPING OUTDIR: writes the development API's generated
// code under OUTDIR. A file whose text is unchanged is left alone, so that
// what includes it is not rebuilt.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "graphql/schema.h"
#include "internal/graphql/gen/generator.h"

namespace {

bool Read(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

int Fail(const std::string& text) {
  std::fprintf(stderr, "qv-gqlgen: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Fail("usage: qv-gqlgen SCHEMA MAPPING OUTDIR");
  ::graphql::Source source{argv[1], "", false};
  std::string mapping_text;
  if (!Read(argv[1], &source.body)) return Fail(std::string("cannot read ") + argv[1]);
  if (!Read(argv[2], &mapping_text)) return Fail(std::string("cannot read ") + argv[2]);
  auto schema = ::graphql::LoadSchema(std::span(&source, 1));
  if (!schema) return Fail(schema.error().ToError().text());
  auto mapping = quorvel::graphql::gen::ParseMapping(mapping_text);
  if (!mapping) return Fail(std::string(argv[2]) + ": " + mapping.error().text());
  auto files = quorvel::graphql::gen::Generate(**schema, *mapping);
  if (!files) return Fail(files.error().text());
  for (const auto& f : *files) {
    const std::filesystem::path path = std::filesystem::path(argv[3]) / f.path;
    std::string old;
    if (Read(path.string(), &old) && old == f.text) continue;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    const std::filesystem::path tmp = path.string() + ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << f.text;
      if (!out.flush()) return Fail("cannot write " + tmp.string());
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) return Fail("cannot write " + path.string() + ": " + ec.message());
  }
  return 0;
}
