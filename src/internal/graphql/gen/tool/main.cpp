// qv-gqlgen SCHEMA... MAPPING OUTDIR: writes the development API's generated
// code under OUTDIR. A file whose text is unchanged is left alone, so that
// what includes it is not rebuilt. qv-gqlgen --outputs: prints the paths of
// the files it writes, one a line, relative to OUTDIR.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"
#include "graphql/schema.h"
#include "internal/graphql/gen/generator.h"

namespace {

// Leaves out untouched when the file cannot be read, so the result alone tells an unread file from
// an empty one.
bool Read(const std::string& path, std::string* out) {
  auto text = files::ReadFile(path);
  if (!text) return false;
  *out = std::move(*text);
  return true;
}

// Returns the exit status 1, so that main can print and leave in one statement.
int Fail(const std::string& text) {
  std::fprintf(stderr, "qv-gqlgen: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--outputs") {
    for (std::string_view path : quorvel::graphql::gen::Outputs()) {
      std::fwrite(path.data(), 1, path.size(), stdout);
      std::fputc('\n', stdout);
    }
    // Output is buffered, so a failed write may show only here; it then becomes exit status 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc < 4) return Fail("usage: qv-gqlgen SCHEMA... MAPPING OUTDIR, or qv-gqlgen --outputs");
  const std::string mapping_path = argv[argc - 2], out_dir = argv[argc - 1];
  std::vector<gqlserver::Source> sources;
  // The last two arguments are the mapping and the folder: with four arguments argc is 5, and i
  // takes 1 and 2.
  for (int i = 1; i < argc - 2; ++i) {
    gqlserver::Source& source = sources.emplace_back(argv[i], "", false);
    if (!Read(argv[i], &source.body)) return Fail(std::string("cannot read ") + argv[i]);
  }
  std::string mapping_text;
  if (!Read(mapping_path, &mapping_text)) return Fail("cannot read " + mapping_path);
  auto schema = gqlserver::LoadSchema(sources);
  if (!schema) return Fail(schema.error().ToError().text());
  auto mapping = quorvel::graphql::gen::ParseMapping(mapping_text);
  if (!mapping) return Fail(mapping_path + ": " + mapping.error().text());
  // Every text is made in memory before the first write, so a schema or mapping error leaves
  // OUTDIR as it was.
  auto files = quorvel::graphql::gen::Generate(**schema, *mapping);
  if (!files) return Fail(files.error().text());
  for (const auto& f : *files) {
    const std::filesystem::path path = std::filesystem::path(out_dir) / f.path;
    std::string old;
    // A file that cannot be read, such as one not there yet, falls through and is written.
    if (Read(path.string(), &old) && old == f.text) continue;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // The temporary file stands beside its target, so the rename stays within one folder and
    // readers never see a half-written file.
    const std::filesystem::path tmp = path.string() + ".tmp";
    {
      // The inner scope closes the stream before the rename.
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << f.text;
      if (!out.flush()) return Fail("cannot write " + tmp.string());
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) return Fail("cannot write " + path.string() + ": " + ec.message());
  }
  return 0;
}
