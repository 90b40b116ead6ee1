// Exec of the web page's GET_TOOL_SESSION query over a session of ELEMENTS
// elements (1,000 unless given), by our executor and, in the same run, by the
// reference implementation (npm graphql, through reference.mjs) over the same
// data with equivalent resolvers. Both responses must be the same bytes.
//
// Goals: at least 10 times the reference's rate; the time per element about
// the same from 1,000 to 100,000 elements (printed, to compare runs). Rates
// are given per second of wall time and per second of CPU time of all the
// process's threads: on a shared machine the second neither counts the time
// others take from us nor flatters work spread over threads.
//
// Usage: ninja -C build bench_executor && build/bench/bench_executor [ELEMENTS [SECONDS]]
// (the reference needs `npm ci` in tests/, which scripts/install-deps runs).

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "graphql/document.h"
#include "graphql/operation.h"
#include "graphql/validate.h"
#include "internal/graphql/executor.h"
#include "internal/graphql/marshal.h"
#include "internal/graphql/schema.h"
#include "internal/graphql/test_resolvers.h"

namespace {

namespace qg = quorvel::graphql;
namespace m = quorvel::graphql::model;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fragment and the query of the web page's operations.
std::string GetToolSession(const std::string& ops) {
  size_t q = ops.find("query GET_TOOL_SESSION");
  size_t end = ops.find("\n}\n", q);
  return ops.substr(0, ops.find("query ")) + ops.substr(q, end + 3 - q);
}

struct Session {
  std::shared_ptr<m::ToolSession> session;
  std::string json;  // the same session for the reference
};

template <typename T>
std::shared_ptr<T> Element(int i) {
  auto e = std::make_shared<T>();
  e->ID = std::to_string(i);
  e->Name = "element" + std::to_string(i);
  e->Label = "Element " + std::to_string(i);
  e->GraphContext = std::make_shared<m::ElementGraphContext>();
  return e;
}

// Groups of ten: a container followed by nine elements inside it, each but
// the first affected by the one before it.
Session MakeSession(int n) {
  Session s;
  s.session = std::make_shared<m::ToolSession>();
  s.session->ID = "0";
  s.session->Name = "bench";
  s.session->ClientID = "client";
  s.session->Title = "Bench";
  s.session->IsActive = true;
  std::string elements;
  std::shared_ptr<m::Container> box;
  for (int i = 0; i < n; ++i) {
    std::shared_ptr<m::Element> e;
    std::string typed, extra;
    const std::string v = std::to_string(i % 100) + ".5";
    switch (i % 10 == 0 ? 0 : 1 + i % 5) {
      case 0:
        box = Element<m::Container>(i);
        e = box;
        typed = "Container";
        break;
      case 1: {
        auto x = Element<m::SliderElement>(i);
        x->Value = i % 100 + 0.5;
        x->MinValue = 0;
        x->MaxValue = 100;
        e = x;
        typed = "SliderElement";
        extra = ",\"value\":" + v + ",\"minValue\":0,\"maxValue\":100";
        break;
      }
      case 2: {
        auto x = Element<m::Button>(i);
        x->Value = "Run " + std::to_string(i);
        e = x;
        typed = "Button";
        extra = ",\"value\":\"" + x->Value + "\"";
        break;
      }
      case 3: {
        auto x = Element<m::TextField>(i);
        x->Value = "text \"" + std::to_string(i) + "\"";
        e = x;
        typed = "TextField";
        extra = ",\"value\":\"text \\\"" + std::to_string(i) + "\\\"\"";
        break;
      }
      case 4: {
        auto x = Element<m::NumberField>(i);
        x->Value = i % 100 + 0.5;
        e = x;
        typed = "NumberField";
        extra = ",\"value\":" + v;
        break;
      }
      default: {
        auto x = Element<m::HTMLElement>(i);
        x->HTML = "<p>" + std::to_string(i) + "</p>";
        e = x;
        typed = "HTMLElement";
        extra = ",\"html\":\"" + x->HTML + "\"";
      }
    }
    std::string parent = "null", affected_by;
    if (e != box) {
      e->GetGraphContext()->Parent = box;
      parent = "\"" + box->ID + "\"";
      if (i % 10 > 1) {
        e->GetGraphContext()->AffectedBy = {s.session->AllElements.back()};
        affected_by = "\"" + std::to_string(i - 1) + "\"";
      }
    }
    s.session->AllElements.push_back(e);
    elements += std::string(i ? "," : "") + "{\"__typename\":\"" + typed + "\",\"id\":\"" +
                e->GetID() + "\",\"name\":\"" + e->GetName() + "\",\"label\":\"" + e->GetLabel() +
                "\"" + extra + ",\"parent\":" + parent + ",\"affectedBy\":[" + affected_by +
                "],\"affects\":[]}";
  }
  s.json =
      R"({"session":{"id":"0","name":"bench","clientID":"client","title":"Bench","isActive":true},"elements":[)" +
      elements + "]}";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int elements = argc > 1 ? std::atoi(argv[1]) : 1000;
  double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
  if (elements < 1 || seconds <= 0) {
    std::fprintf(stderr, "usage: bench_executor [ELEMENTS [SECONDS]]\n");
    return 1;
  }
  const std::string root = QV_SOURCE_DIR;
  const std::string query =
      GetToolSession(ReadFile(root + "/tests/fixtures/graphql/webpage-operations.graphql"));
  if (!qg::Init()) return 1;
  auto doc = gqlserver::Document::Parse(qg::ParsedSchema(), query);
  if (!doc) {
    std::fprintf(stderr, "%s\n", gqlserver::ErrorListText(doc.error()).c_str());
    return 1;
  }
  const gqlserver::OperationDefinition* op = (*doc)->GetOperation("");
  auto vars = gqlserver::CoerceVariableValues(*qg::ParsedSchema(), *op,
                                              *gqlserver::RawValueFromJSON(R"({"id":"0"})"));
  if (!vars) return 1;

  Session data = MakeSession(elements);
  auto resolvers = std::make_shared<qg::testing::TestRoot>();
  resolvers->session = data.session;
  // As the development server does before it serves.
  qg::RetainFreedMemory();
  auto schema = qg::NewExecutableSchema(qg::SchemaConfig{nullptr, resolvers, {}});
  gqlserver::OperationContext opctx;
  opctx.document = *doc;
  opctx.operation = op;
  opctx.variables = *vars;

  // As the server runs it: start, one call of the handler, the response as JSON.
  auto exec = [&] {
    gqlserver::ResponseContext errors;
    gqlserver::Context ctx = gqlserver::Context::Of({}, &opctx, &errors);
    gqlserver::ResponseHandler handler = schema->Exec(ctx);
    gqlserver::Response r = *handler(ctx);
    for (auto& e : errors.Take()) r.errors.push_back(std::move(e));
    return gqlserver::WriteResponse(r);
  };
  const std::string ours_response = exec();

  auto usage = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u;
  };
  auto cpu_seconds = [&] {
    rusage u = usage();
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
  };
  auto t0 = std::chrono::steady_clock::now();
  double cpu0 = cpu_seconds();
  const long faults0 = usage().ru_minflt;
  long rounds = 0;
  double elapsed = 0;
  while (elapsed < seconds) {
    if (exec().size() != ours_response.size()) return 1;
    ++rounds;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  double ours = rounds / elapsed;
  double ours_cpu = rounds / (cpu_seconds() - cpu0);
  // Page faults cost microseconds each here: fresh memory shows in them.
  const double faults = static_cast<double>(usage().ru_minflt - faults0) / rounds;

  std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  std::string base = dir + "/bench-executor-" + std::to_string(getpid());
  std::ofstream(base + ".graphql") << query;
  std::ofstream(base + ".json") << data.json;
  std::string command = "node " + root + "/bench/executor/reference.mjs " + base + ".graphql " +
                        base + ".json " + base + ".out " + std::to_string(seconds);
  FILE* pipe = popen(command.c_str(), "r");
  double reference = 0, reference_cpu = 0;
  if (!pipe || std::fscanf(pipe, "%lf %lf", &reference, &reference_cpu) != 2) reference = 0;
  if (pipe) pclose(pipe);
  const std::string reference_response = ReadFile(base + ".out");
  for (const char* ext : {".graphql", ".json", ".out"}) std::remove((base + ext).c_str());

  std::printf(
      "ours:      %10.1f executions/s, %.3f us per element; per CPU second %.1f, %.3f us "
      "(%zu bytes, %.0f page faults)\n",
      ours, 1e6 / ours / elements, ours_cpu, 1e6 / ours_cpu / elements, ours_response.size(),
      faults);
  std::printf("reference: %10.1f executions/s, %.3f us per element; per CPU second %.1f, %.3f us\n",
              reference, reference > 0 ? 1e6 / reference / elements : 0.0, reference_cpu,
              reference_cpu > 0 ? 1e6 / reference_cpu / elements : 0.0);
  if (reference_response != ours_response) {
    std::printf("responses differ\nours:      %.300s\nreference: %.300s\n", ours_response.c_str(),
                reference_response.c_str());
    return 1;
  }
  if (reference <= 0) return 1;
  double ratio = ours / reference;
  double cpu_ratio = ours_cpu / reference_cpu;
  std::printf("ratio:     %10.1f, per CPU second %.1f (goal: at least 10) %s\n", ratio, cpu_ratio,
              ratio >= 10 ? "met" : "NOT MET");
  return ratio >= 10 ? 0 : 2;
}
