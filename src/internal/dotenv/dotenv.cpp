#include "internal/dotenv/dotenv.h"

#include "base/strings.h"
#include "files/files.h"

namespace quorvel::dotenv {
namespace {

// The value part without its comment. A "#" starts a comment unless it
// stands inside a quoted value (one that opens with a quote which closes
// later on the line): secrets such as passwords may hold "#".
std::string_view CutComment(std::string_view value) {
  size_t from = 0;
  std::string_view v = base::TrimSpace(value);
  if (!v.empty() && (v[0] == '"' || v[0] == '\'')) {
    size_t open = static_cast<size_t>(v.data() - value.data());
    size_t close = value.find(v[0], open + 1);
    if (close != std::string_view::npos) from = close + 1;
  }
  size_t hash = value.find('#', from);
  return hash == std::string_view::npos ? value : value.substr(0, hash);
}

}  // namespace

std::string_view trimQuotes(std::string_view text) {
  while (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
         text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  return text;
}

Table parse(std::string_view text) {
  Table table;
  for (;;) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    size_t eq = line.find('=');
    // A "#" before the first "=" comments the whole pair out.
    if (eq != std::string_view::npos && line.substr(0, eq).find('#') == std::string_view::npos) {
      std::string_view name = base::TrimSpace(line.substr(0, eq));
      std::string_view value = trimQuotes(base::TrimSpace(CutComment(line.substr(eq + 1))));
      table.insert_or_assign(std::string(name), std::string(value));
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return table;
}

base::Expected<Table> Load(const std::string& path) {
  BASE_ASSIGN_OR_RETURN(auto text, files::ReadFile(path, kMaxEnvFileSize));
  return parse(text);
}

}  // namespace quorvel::dotenv
