// Reading manifests with toml++. This is the only file that compiles it.
#define TOML_EXCEPTIONS 0
// The library reads these settings while its header is compiled, so they have to stand above the
// include. With exceptions off, toml::parse returns a parse_result that holds either a table or an
// error, and Parse below depends on that.
#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include <cctype>

#include "base/format.h"
#include "files/files.h"
#include "internal/manifest/manifest.h"

namespace quorvel::manifest {
namespace {

// The largest manifest that is read.
constexpr size_t kMaxManifestSize = 4 << 20;

// The words that TypeError puts after "got". They are literals, so the views stay valid after the
// call.
std::string_view TypeName(toml::node_type type) {
  switch (type) {
    case toml::node_type::table:
      return "table";
    case toml::node_type::array:
      return "array";
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "float";
    case toml::node_type::boolean:
      return "boolean";
    case toml::node_type::date:
      return "date";
    case toml::node_type::time:
      return "time";
    case toml::node_type::date_time:
      return "date-time";
    default:
      return "nothing";
  }
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  // Equal lengths let the loop index both views with one counter.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values other than EOF, and char may be signed, so the
    // bytes of non-ASCII keys need the cast.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Decodes the values of one TOML table into record fields. A field takes the
// key of its exact name, else a key equal to it without regard to case;
// other keys are ignored.
class TableReader {
 public:
  TableReader(const toml::table& table, std::string prefix)
      : table_(table), prefix_(std::move(prefix)) {}

  const toml::node* Find(std::string_view key) const {
    // The exact name wins over the scan below, so with both "Port" and "port" present, "port" is
    // taken wherever it stands.
    if (const toml::node* n = table_.get(key)) return n;
    for (auto&& [k, v] : table_) {
      // v refers to the node inside the table, so the returned pointer stays valid as long as the
      // table does.
      if (EqualFoldASCII(k.str(), key)) return &v;
    }
    return nullptr;
  }

  base::Error TypeError(const toml::node& node, std::string_view key, std::string_view want) const {
    return Error(node, key, base::Format("expected %s, got %s", want, TypeName(node.type())));
  }

  // The position is that of the value, while the key is the name asked for, with the path of its
  // table before it. For "version = 3.11" in the [python] table, the text names column 11 and key
  // "python.version", and TypeError adds "expected string, got float".
  base::Error Error(const toml::node& node, std::string_view key, std::string_view problem) const {
    const auto& pos = node.source().begin;
    return base::Error::New(
        base::Format("toml: line %d, column %d: key %q: %s", static_cast<int64_t>(pos.line),
                     static_cast<int64_t>(pos.column), prefix_ + std::string(key), problem));
  }

  base::Expected<void> Text(std::string_view key, std::string& out) const {
    const toml::node* n = Find(key);
    // An absent key is a success that leaves out untouched, so the field keeps its default.
    // Unsigned, TextList and Lib follow the same rule.
    if (!n) return {};
    const auto* s = n->as_string();
    if (!s) return base::Fail(TypeError(*n, key, "string"));
    out = s->get();
    return {};
  }

  base::Expected<void> Unsigned(std::string_view key, uint64_t& out) const {
    const toml::node* n = Find(key);
    if (!n) return {};
    const auto* i = n->as_integer();
    if (!i) return base::Fail(TypeError(*n, key, "integer"));
    // TOML integers are signed, so this test has to come before the cast, which would turn -1 into
    // 18446744073709551615.
    if (i->get() < 0) {
      return base::Fail(Error(*n, key, base::Format("%d is not an unsigned integer", i->get())));
    }
    out = static_cast<uint64_t>(i->get());
    return {};
  }

  base::Expected<void> TextList(std::string_view key,
                                std::optional<std::vector<std::string>>& out) const {
    const toml::node* n = Find(key);
    if (!n) return {};
    const auto* a = n->as_array();
    if (!a) return base::Fail(TypeError(*n, key, "array"));
    // Collected apart from out, so that a bad element leaves out as it was. An empty array still
    // sets out to an empty list, which differs from an absent key.
    std::vector<std::string> list;
    for (const toml::node& e : *a) {
      const auto* s = e.as_string();
      // Reports the position of the element, not of the array.
      if (!s) return base::Fail(TypeError(e, key, "array of strings"));
      list.push_back(s->get());
    }
    out = std::move(list);
    return {};
  }

  base::Expected<void> Lib(std::string_view key, Library& out) const {
    std::string text;
    // Without this test an absent key would hand an empty text to UnmarshalText instead of keeping
    // the default.
    if (!Find(key)) return {};
    BASE_TRY(Text(key, text));
    return out.UnmarshalText(text);
  }

  // The nested table of key, or nullopt when the key is absent.
  base::Expected<std::optional<TableReader>> Table(std::string_view key) const {
    const toml::node* n = Find(key);
    if (!n) return std::optional<TableReader>();
    const auto* t = n->as_table();
    if (!t) return base::Fail(TypeError(*n, key, "table"));
    // The prefix grows with each level: "python" read from the top gives "python.", which Error
    // puts before the keys of that table.
    return std::optional<TableReader>(TableReader(*t, prefix_ + std::string(key) + "."));
  }

 private:
  // Held by reference, so the parsed table must outlive this reader and the readers that Table
  // makes from it.
  const toml::table& table_;
  std::string prefix_;
};

base::Expected<toml::table> Parse(std::string_view document) {
  toml::parse_result result = toml::parse(document);
  // The result has to be tested before table() is called, since it holds a table only when parsing
  // succeeded.
  if (!result) {
    const toml::parse_error& err = result.error();
    return base::Fail(
        base::Format("toml: line %d, column %d: %s", static_cast<int64_t>(err.source().begin.line),
                     static_cast<int64_t>(err.source().begin.column), err.description()));
  }
  return std::move(result).table();
}

base::Expected<std::optional<Deployment>> DecodeDeployment(const TableReader& top) {
  auto table = top.Table("deploy");
  if (!table) return base::Fail(table.error());
  // The outer test was for a failure, this one is for absence. A [deploy] table without keys
  // passes both and gives a Deployment with empty texts.
  if (!*table) return std::optional<Deployment>();
  Deployment d;
  BASE_TRY((*table)->Text("organization", d.OrganizationSlug));
  BASE_TRY((*table)->Text("app", d.AppSlug));
  return std::optional<Deployment>(std::move(d));
}

// The keys that both flat forms share, all but "port" and "deploy".
template <typename Flat>
base::Expected<void> DecodeFlat(const TableReader& top, Flat& m) {
  BASE_TRY(top.Text("name", m.Name));
  BASE_TRY(top.Text("description", m.Description));
  BASE_TRY(top.Lib("library", m.Library));
  // In the flat forms "python" is the version text, where the current form has a table.
  BASE_TRY(top.Text("python", m.Python));
  BASE_TRY(top.Text("app_file", m.AppFile));
  BASE_TRY(top.Text("requirements_file", m.RequirementsFile));
  return {};
}

base::Expected<Manifest> DecodeManifest(const toml::table& table) {
  TableReader top(table, "");
  Manifest m;
  BASE_TRY(top.Text("name", m.App.Name));
  BASE_TRY(top.Text("description", m.App.Description));
  BASE_TRY(top.Text("cover_image", m.App.CoverImage));
  BASE_TRY(top.TextList("exclude", m.App.Exclude));
  BASE_TRY(top.Unsigned("port", m.App.Port));

  // A flat document with python = "3.11" fails here with a type error, which is what sends Load on
  // to the flat forms.
  auto python = top.Table("python");
  if (!python) return base::Fail(python.error());
  if (*python) {
    Python p;
    BASE_TRY((*python)->Lib("library", p.Library));
    BASE_TRY((*python)->Text("version", p.Version));
    BASE_TRY((*python)->Text("app_file", p.AppFile));
    BASE_TRY((*python)->Text("requirements_file", p.RequirementsFile));
    m.Python = std::move(p);
  }

  auto docker = top.Table("docker");
  if (!docker) return base::Fail(docker.error());
  if (*docker) {
    Docker d;
    BASE_TRY((*docker)->Text("dockerfile", d.Dockerfile));
    BASE_TRY((*docker)->Text("context", d.Context));
    m.Docker = std::move(d);
  }

  auto deployment = DecodeDeployment(top);
  if (!deployment) return base::Fail(deployment.error());
  m.Deployment = std::move(*deployment);
  return m;
}

base::Expected<ManifestV1> DecodeV1(const toml::table& table) {
  TableReader top(table, "");
  ManifestV1 m;
  BASE_TRY(DecodeFlat(top, m));
  BASE_TRY(top.Unsigned("port", m.Port));
  BASE_TRY(top.Text("cover_image", m.CoverImage));
  BASE_TRY(top.TextList("exclude", m.Exclude));
  auto deployment = DecodeDeployment(top);
  if (!deployment) return base::Fail(deployment.error());
  m.Deployment = std::move(*deployment);
  return m;
}

base::Expected<ManifestV0> DecodeV0(const toml::table& table) {
  TableReader top(table, "");
  ManifestV0 m;
  BASE_TRY(DecodeFlat(top, m));
  // The port is text here, so port = "8501" is read by this form and port = 8501 is refused.
  // ToManifest parses the digits later.
  BASE_TRY(top.Text("port", m.Port));
  BASE_TRY(top.Text("cover_image", m.CoverImage));
  BASE_TRY(top.TextList("exclude", m.Exclude));
  return m;
}

// T follows from the decoder that is passed. The parsed table ends with this call, which is why
// the readers copy texts out of it.
template <typename T>
base::Expected<T> DecodeAs(std::string_view document,
                           base::Expected<T> (*decode)(const toml::table&)) {
  auto table = Parse(document);
  if (!table) return base::Fail(table.error());
  return decode(*table);
}

}  // namespace

base::Expected<Manifest> load(std::string_view document) {
  return DecodeAs(document, DecodeManifest);
}

base::Expected<ManifestV1> loadV1(std::string_view document) {
  return DecodeAs(document, DecodeV1);
}

base::Expected<ManifestV0> loadV0(std::string_view document) {
  return DecodeAs(document, DecodeV0);
}

base::Expected<Manifest> Load(const std::string& path) {
  auto document = files::ReadFile(path, kMaxManifestSize);
  if (!document) return base::Fail(document.error());
  // A syntax error fails every form alike, so the document is parsed once.
  auto table = Parse(*document);
  if (!table) return base::Fail(table.error());
  // Unknown keys are ignored, so the forms are told apart by the types of their values. With
  // python = "3.11" and port = 8501 the current form fails and V1 reads the document; with port =
  // "8501" V1 fails too and V0 reads it. The first result is kept because its error is the one
  // returned at the end.
  auto current = DecodeManifest(*table);
  if (current) return current;
  if (auto v1 = DecodeV1(*table)) return v1->ToManifest();
  if (auto v0 = DecodeV0(*table)) return v0->ToManifest();
  return current;
}

}  // namespace quorvel::manifest
