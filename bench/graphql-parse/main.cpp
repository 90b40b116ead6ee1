// Parse plus validate of the web page's four operations against the
// development API's schema, by our library and, in the same run, by the
// reference implementation (npm graphql, through reference.mjs).
//
// Goal: at least 20 times the reference's rate.
//
// Usage: ninja -C build bench_graphql_parse && build/bench/bench_graphql_parse [SECONDS]
// (the reference needs `npm ci` in tests/, which scripts/install-deps runs).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "graphql/document.h"
#include "internal/graphql/schema.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fixture's definitions start at the beginning of a line; each operation
// becomes a document of its own, with the fragment when it spreads it.
std::vector<std::string> Operations(const std::string& text) {
  std::vector<std::string> defs;
  size_t start = 0;
  for (size_t i = 1; i <= text.size(); ++i) {
    if (i == text.size() ||
        (text[i - 1] == '\n' && text[i] != ' ' && text[i] != '}' && text[i] != '\n')) {
      defs.push_back(text.substr(start, i - start));
      start = i;
    }
  }
  std::string fragment;
  std::vector<std::string> ops;
  for (const std::string& d : defs) {
    if (d.starts_with("fragment")) {
      fragment = d;
    } else if (d.find('{') != std::string::npos) {
      ops.push_back(d);
    }
  }
  for (std::string& op : ops) {
    if (op.find("...ElementFragment") != std::string::npos) op += "\n" + fragment;
  }
  return ops;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  const std::string root = QV_SOURCE_DIR;
  auto ops = Operations(ReadFile(root + "/tests/fixtures/graphql/webpage-operations.graphql"));
  if (ops.size() != 4) {
    std::fprintf(stderr, "expected 4 operations, found %zu\n", ops.size());
    return 1;
  }
  if (!quorvel::graphql::Init()) return 1;
  auto schema = quorvel::graphql::ParsedSchema();
  for (const std::string& op : ops) {
    auto doc = gqlserver::Document::Parse(schema, op);
    if (!doc) {
      std::fprintf(stderr, "%s\n", gqlserver::ErrorListText(doc.error()).c_str());
      return 1;
    }
  }

  auto start = std::chrono::steady_clock::now();
  long rounds = 0;
  double elapsed = 0;
  while (elapsed < seconds) {
    for (int i = 0; i < 100; ++i) {
      for (const std::string& op : ops) {
        auto doc = gqlserver::Document::Parse(schema, op);
        if (!doc) return 1;
      }
    }
    rounds += 100;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  double ours = rounds / elapsed;

  // The documents go to the reference by file, so that both parse the same text.
  std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  std::string ops_file = dir + "/bench-graphql-parse-" + std::to_string(getpid()) + ".json";
  {
    std::ofstream out(ops_file);
    out << "[";
    for (size_t i = 0; i < ops.size(); ++i) {
      out << (i ? "," : "") << "\"";
      for (char c : ops[i]) {
        if (c == '"' || c == '\\') out << '\\';
        if (c == '\n') {
          out << "\\n";
          continue;
        }
        out << c;
      }
      out << "\"";
    }
    out << "]";
  }
  std::string command = "node " + root + "/bench/graphql-parse/reference.mjs " + ops_file + " " +
                        std::to_string(seconds);
  FILE* pipe = popen(command.c_str(), "r");
  double reference = 0;
  if (!pipe || std::fscanf(pipe, "%lf", &reference) != 1) reference = 0;
  if (pipe) pclose(pipe);
  std::remove(ops_file.c_str());

  std::printf("ours:      %10.0f rounds/s (4 operations each, parse + validate)\n", ours);
  if (reference <= 0) {
    std::printf("reference: not measured (run npm ci in tests/)\n");
    return 1;
  }
  std::printf("reference: %10.0f rounds/s\n", reference);
  std::printf("ratio:     %10.1f (goal: at least 20)\n", ours / reference);
  return 0;
}
