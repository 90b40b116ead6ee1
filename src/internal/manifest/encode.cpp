// The TOML and JSON forms of manifests. Their bytes are fixed (key order,
// quoting, indentation), so they are written here rather than by a library.
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/format.h"
#include "base/utf8.h"
#include "internal/manifest/manifest.h"

namespace quorvel::manifest {
namespace {

void AppendHex4(std::string& out, uint32_t value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", value);
  out += buf;
}

// The short escapes that TOML and JSON strings share; false for others.
bool AppendShortEscape(std::string& out, uint32_t c) {
  const char* esc = nullptr;
  switch (c) {
    case '"':
      esc = "\\\"";
      break;
    case '\\':
      esc = "\\\\";
      break;
    case '\b':
      esc = "\\b";
      break;
    case '\t':
      esc = "\\t";
      break;
    case '\n':
      esc = "\\n";
      break;
    case '\f':
      esc = "\\f";
      break;
    case '\r':
      esc = "\\r";
      break;
    default:
      return false;
  }
  out += esc;
  return true;
}

// A TOML basic string.
std::string TomlString(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // Where char is signed, a UTF-8 byte such as 0xe9 would be negative and pass for a control
    // character below.
    auto c = static_cast<unsigned char>(ch);
    if (AppendShortEscape(out, c)) continue;
    // TOML forbids a bare 0x7f as well as the lower control characters. Bytes from 0x80 up are
    // copied as they are, so UTF-8 text stays readable.
    if (c < 0x20 || c == 0x7f) {
      AppendHex4(out, c);
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

// A JSON string, safe to embed in HTML: <, > and & are escaped, as are the
// line and paragraph separators; invalid UTF-8 becomes U+FFFD.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    uint32_t rune = 0;
    size_t len = base::DecodeRune(text, &rune);
    // A length of 0 marks bytes that do not decode. Only one byte is dropped before decoding
    // resumes, so the valid text after it is kept and the loop still moves forward.
    if (len == 0) {
      out += "\\ufffd";
      text.remove_prefix(1);
      continue;
    }
    if (!AppendShortEscape(out, rune)) {
      if (rune < 0x20 || rune == '<' || rune == '>' || rune == '&' || rune == 0x2028 ||
          rune == 0x2029) {
        AppendHex4(out, rune);
      } else {
        out.append(text.substr(0, len));
      }
    }
    text.remove_prefix(len);
  }
  out += '"';
  return out;
}

// Writes "key = value" lines and [table] headers.
class TomlWriter {
 public:
  void Text(std::string_view key, std::string_view value) { Line(key, TomlString(value)); }
  // TOML integers are signed 64-bit; a larger number cannot be written.
  void Number(std::string_view key, uint64_t value) {
    // Numbers up to 9223372036854775807 pass. Only the first error is kept; writing goes on, and
    // Take then returns the error in place of the text.
    if (value > static_cast<uint64_t>(INT64_MAX) && !error_) {
      error_ = base::Error::New(base::Format("encoding %s %s: out of the range of TOML integers",
                                             key, std::to_string(value)));
    }
    Line(key, std::to_string(value));
  }
  void TextList(std::string_view key, const std::optional<std::vector<std::string>>& list) {
    // TOML has no null, so an absent list gets no line, while an empty one is written as [].
    // JsonWriter writes null for the absent list.
    if (!list) return;
    std::string value = "[";
    for (size_t i = 0; i < list->size(); ++i) {
      if (i > 0) value += ", ";
      value += TomlString((*list)[i]);
    }
    value += "]";
    Line(key, value);
  }
  // TOML has no outer brackets. Begin and End exist so that Encode can drive both writers with the
  // same calls.
  void Begin() {}
  void End() {}
  // A TOML table runs to the next header; its keys are indented.
  void BeginTable(std::string_view name) {
    out_ += "\n[";
    out_.append(name);
    out_ += "]\n";
    indent_ = "  ";
  }
  // Ends only the indentation. A key written after this would still belong to the last table in
  // TOML, so top-level keys have to be written before the first BeginTable.
  void EndTable() { indent_.clear(); }
  base::Expected<std::string> Take() {
    // The text is moved out, so Take is the last call on a writer.
    if (error_) return base::Fail(error_);
    return std::move(out_);
  }

 private:
  void Line(std::string_view key, std::string_view value) {
    out_ += indent_;
    out_.append(key);
    out_ += " = ";
    out_.append(value);
    out_ += '\n';
  }

  std::string out_;
  std::string indent_;
  base::Error error_;
};

// Writes the members of JSON objects, with no blanks between tokens.
class JsonWriter {
 public:
  void Begin() {
    out_ += '{';
    // The first member of an object takes no comma, and this holds anew for a nested object.
    first_ = true;
  }
  void End() {
    out_ += '}';
    // A closed nested object is itself a member of the outer one, so whatever follows it needs a
    // comma. Without this line, "deploy" would follow the brace of "python" directly.
    first_ = false;
  }
  void Text(std::string_view key, std::string_view value) { Member(key, JsonString(value)); }
  void Number(std::string_view key, uint64_t value) { Member(key, std::to_string(value)); }
  void TextList(std::string_view key, const std::optional<std::vector<std::string>>& list) {
    if (!list) {
      Member(key, "null");
      return;
    }
    std::string value = "[";
    for (size_t i = 0; i < list->size(); ++i) {
      if (i > 0) value += ',';
      value += JsonString((*list)[i]);
    }
    value += ']';
    Member(key, value);
  }
  // An object as the value of key, up to EndTable.
  void BeginTable(std::string_view key) {
    // The empty value leaves just the key and its colon, with a comma before them if needed; Begin
    // then adds the brace.
    Member(key, "");
    Begin();
  }
  void EndTable() { End(); }
  std::string Take() { return std::move(out_); }

 private:
  void Member(std::string_view key, std::string_view value) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += JsonString(key);
    out_ += ':';
    out_.append(value);
  }

  std::string out_;
  bool first_ = true;
};

// The manifest's keys in their fixed order, for either writer.
template <typename Writer>
void WriteApp(Writer& w, const Manifest& m) {
  w.Text("name", m.App.Name);
  w.Text("description", m.App.Description);
  w.Text("cover_image", m.App.CoverImage);
  w.TextList("exclude", m.App.Exclude);
  w.Number("port", m.App.Port);
}

template <typename Writer>
void WriteDeployment(Writer& w, const Deployment& d) {
  w.Text("organization", d.OrganizationSlug);
  w.Text("app", d.AppSlug);
}

template <typename Writer>
void WritePython(Writer& w, const Python& p) {
  // Only the key of the library is written; its name, port and requirements are not part of the
  // manifest.
  w.Text("library", p.Library.MarshalText());
  w.Text("version", p.Version);
  w.Text("app_file", p.AppFile);
  w.Text("requirements_file", p.RequirementsFile);
}

template <typename Writer>
void WriteDocker(Writer& w, const Docker& d) {
  // Each key is left out on its own, so a Docker with two empty texts still writes its table,
  // without keys.
  if (!d.Dockerfile.empty()) w.Text("dockerfile", d.Dockerfile);
  if (!d.Context.empty()) w.Text("context", d.Context);
}

template <typename Writer>
void WriteFlat(Writer& w, const ManifestV1& m) {
  w.Text("name", m.Name);
  w.Text("description", m.Description);
  w.Text("library", m.Library.MarshalText());
  w.Text("python", m.Python);
  w.Text("app_file", m.AppFile);
  w.Text("requirements_file", m.RequirementsFile);
  // The port comes before the cover image and the exclusions here, but after them in WriteApp. The
  // bytes are fixed, so the two orders must not be merged.
  w.Number("port", m.Port);
  w.Text("cover_image", m.CoverImage);
  w.TextList("exclude", m.Exclude);
}

template <typename Writer, typename Table, typename WriteFn>
void WriteTable(Writer& w, std::string_view name, const std::optional<Table>& table,
                WriteFn write) {
  // An absent table leaves no trace in either format, not even a null in JSON.
  if (!table) return;
  w.BeginTable(name);
  write(w, *table);
  w.EndTable();
}

template <typename Writer>
base::Expected<std::string> Encode(const Manifest& m) {
  Writer w;
  w.Begin();
  // The top-level keys go first because in TOML any key after a header belongs to that table.
  WriteApp(w, m);
  WriteTable(w, "python", m.Python, WritePython<Writer>);
  WriteTable(w, "docker", m.Docker, WriteDocker<Writer>);
  WriteTable(w, "deploy", m.Deployment, WriteDeployment<Writer>);
  w.End();
  return w.Take();
}

template <typename Writer>
base::Expected<std::string> Encode(const ManifestV1& m) {
  Writer w;
  w.Begin();
  WriteFlat(w, m);
  WriteTable(w, "deploy", m.Deployment, WriteDeployment<Writer>);
  w.End();
  return w.Take();
}

}  // namespace

base::Expected<std::string> Manifest::ToTOML() const { return Encode<TomlWriter>(*this); }
base::Expected<std::string> Manifest::ToJSON() const { return Encode<JsonWriter>(*this); }
base::Expected<std::string> ManifestV1::ToTOML() const { return Encode<TomlWriter>(*this); }
base::Expected<std::string> ManifestV1::ToJSON() const { return Encode<JsonWriter>(*this); }

}  // namespace quorvel::manifest
