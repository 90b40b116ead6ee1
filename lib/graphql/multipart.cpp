/*
 * Turns a multipart form body into GraphQL request parameters whose null variables have been
 * filled with uploaded files. The boundary comes from the content type, the body is split into
 * named parts, the operations part becomes the parameters, and the map part says which file part
 * goes to which variable paths. The steps depend on that order, since paths are looked up in the
 * variables already decoded. The first failure ends the request with an error, and no partly
 * filled parameters are returned.
 */
#include "graphql/multipart.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/format.h"
#include "base/strings.h"

namespace gqlserver {

namespace {

// The value of parameter `name` in a header value such as
// `form-data; name="x"; filename="y"`, unquoted; empty when absent.
std::string HeaderParam(std::string_view value, std::string_view name) {
  // What precedes the first semicolon, such as form-data, is not a parameter and is skipped.
  size_t pos = value.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = value.substr(pos + 1);
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return "";
    // The key is lowered before it is compared, so callers must pass name in lower case; the value
    // keeps its case.
    std::string key = base::Lower(base::TrimBlanks(rest.substr(0, eq)));
    rest = base::TrimBlanks(rest.substr(eq + 1));
    std::string v;
    size_t end;
    if (!rest.empty() && rest.front() == '"') {
      size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        // A backslash makes the next byte literal, so "a\"b" yields a"b and the inner quote does
        // not end the value.
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        v.push_back(rest[i]);
      }
      // The search starts at the closing quote, so a semicolon inside a quoted file name does not
      // end the parameter.
      end = rest.find(';', i);
    } else {
      end = rest.find(';');
      v = std::string(base::TrimBlanks(rest.substr(0, end)));
    }
    if (key == name) return v;
    if (end == std::string_view::npos) return "";
    pos = value.size() - rest.size() + end;
  }
  return "";
}

}  // namespace

std::string MultipartBoundary(std::string_view content_type) {
  size_t semi = content_type.find(';');
  // Without a semicolon semi is npos, and substr then takes the whole value. The media type is
  // compared without regard to case.
  if (base::Lower(base::TrimBlanks(content_type.substr(0, semi))) != "multipart/form-data")
    return "";
  return HeaderParam(content_type, "boundary");
}

base::Expected<std::vector<MultipartPart>> ParseMultipart(std::string_view boundary,
                                                          std::string_view body) {
  // MultipartBoundary gives an empty string for another media type as well as for an absent
  // parameter, so both are refused here.
  if (boundary.empty()) return base::Fail("multipart: boundary missing");
  const std::string delim = "--" + std::string(boundary);
  std::vector<MultipartPart> parts;
  // Bytes ahead of the first delimiter are ignored.
  size_t pos = body.find(delim);
  if (pos == std::string_view::npos) return base::Fail("multipart: NextPart: EOF");
  for (;;) {
    pos += delim.size();
    // Two dashes right after the delimiter mark the end of the form; anything behind them is not
    // looked at.
    if (body.substr(pos, 2) == "--") return parts;
    // Rest of the delimiter line.
    size_t eol = body.find("\r\n", pos);
    if (eol == std::string_view::npos) return base::Fail("multipart: NextPart: EOF");
    pos = eol + 2;
    MultipartPart part;
    std::string disposition;
    // Reads header lines up to the empty one. Headers other than the two kept are dropped, and if
    // one of those is repeated the last wins.
    for (;;) {
      eol = body.find("\r\n", pos);
      if (eol == std::string_view::npos) return base::Fail("multipart: malformed part header");
      std::string_view line = body.substr(pos, eol - pos);
      // Moving on before the test for an empty line leaves pos at the first byte of the part's
      // body when the loop ends.
      pos = eol + 2;
      if (line.empty()) break;
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) return base::Fail("multipart: malformed part header");
      std::string key = base::Lower(base::TrimBlanks(line.substr(0, colon)));
      std::string_view value = base::TrimBlanks(line.substr(colon + 1));
      if (key == "content-disposition") disposition = std::string(value);
      if (key == "content-type") part.content_type = std::string(value);
    }
    part.name = HeaderParam(disposition, "name");
    part.filename = HeaderParam(disposition, "filename");
    // The line break before a delimiter belongs to the delimiter, so it is searched for together
    // with it and stays out of the body.
    size_t next = body.find("\r\n" + delim, pos);
    if (next == std::string_view::npos) return base::Fail("multipart: NextPart: EOF");
    part.body = body.substr(pos, next - pos);
    parts.push_back(std::move(part));
    // Skips only the line break, because the top of the loop expects pos at the leading dashes and
    // steps over the delimiter itself.
    pos = next + 2;
  }
}

namespace {

// The variable slot named by "variables.a.0.b", which must exist and hold null.
RawValue* Slot(RawValue& vars, std::string_view text) {
  constexpr std::string_view kPrefix = "variables.";
  if (text.substr(0, kPrefix.size()) != kPrefix) return nullptr;
  text.remove_prefix(kPrefix.size());
  // Walks one path element at a time and never creates anything. With {"files":[null]}, the path
  // variables.files.0 goes to the list under files, then to its entry 0, and returns a pointer
  // into vars.
  RawValue* cur = &vars;
  for (;;) {
    size_t dot = text.find('.');
    std::string_view el = text.substr(0, dot);
    RawValue* next = nullptr;
    if (cur->kind == RawValue::Kind::kObject) {
      for (auto& m : cur->object) {
        // The loop runs on after a match, so of members with equal keys the last is taken.
        if (m.key == el) next = &m.value;
      }
    } else if (cur->kind == RawValue::Kind::kList) {
      size_t index;
      auto [ptr, ec] = std::from_chars(el.data(), el.data() + el.size(), index);
      // The whole element must be a number within the list: 1x leaves ptr short of the end, while
      // an empty element or -1 sets an error.
      if (ec == std::errc() && ptr == el.data() + el.size() && index < cur->list.size()) {
        next = &cur->list[index];
      }
    }
    // Also reached when the path tries to go below a scalar or a null, since neither has children.
    if (!next) return nullptr;
    cur = next;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return cur->IsNull() ? cur : nullptr;
}

}  // namespace

base::Expected<RawParams> ParseMultipartRequest(std::string_view content_type,
                                                std::string_view body,
                                                const MultipartLimits& limits) {
  // The limit covers the whole body, delimiters and headers included, and is tested before any
  // parsing work.
  if (body.size() > limits.max_upload_size) {
    return base::Fail("failed to parse multipart form, request body too large");
  }
  std::string boundary = MultipartBoundary(content_type);
  auto parts = ParseMultipart(boundary, body);
  if (!parts) return base::Fail("failed to parse multipart form");
  // Among parts with the same name, the first is used.
  auto find = [&](std::string_view name) -> const MultipartPart* {
    for (const auto& p : *parts) {
      if (p.name == name) return &p;
    }
    return nullptr;
  };
  // An absent part is made into a failed result, so it shares the error of a part that does not
  // decode.
  const MultipartPart* ops_part = find("operations");
  auto ops = ops_part ? RawValueFromJSON(ops_part->body)
                      : std::expected<RawValue, std::string>(std::unexpected(""));
  if (!ops) return base::Fail("operations form field could not be decoded");
  auto params = ParamsFromJson(std::move(*ops));
  if (!params) return base::Fail("operations form field could not be decoded");
  const MultipartPart* map_part = find("map");
  if (!map_part) return base::Fail("map form field could not be decoded");
  // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
  // test catches. The ordered type keeps the keys as the client wrote them, so the first bad key
  // in that order is the one reported.
  auto map = nlohmann::ordered_json::parse(map_part->body, nullptr, false);
  if (map.is_discarded() || !map.is_object()) {
    return base::Fail("map form field could not be decoded");
  }

  size_t in_memory = 0;
  for (const auto& [key, paths] : map.items()) {
    const MultipartPart* file = find(key);
    if (!file) return base::Fail(base::Format("failed to get key %s from form", key));
    if (!paths.is_array() || paths.empty()) {
      return base::Fail(base::Format("invalid empty operations paths list for key %s", key));
    }
    // Counts a file once per map key, however many paths the key lists, and before its bytes are
    // copied below. Parts that no key names are not counted.
    in_memory += file->body.size();
    if (in_memory > limits.max_memory) {
      return base::Fail("failed to parse multipart form, request body too large");
    }
    // Made once per key, outside the loop over paths, so each slot listed for the key is given the
    // same upload. The stream holds its own copy of the file's bytes.
    auto upload = std::make_shared<Upload>();
    upload->content = std::make_shared<std::istringstream>(std::string(file->body));
    upload->file_name = file->filename;
    upload->size = static_cast<int64_t>(file->body.size());
    upload->content_type = file->content_type;
    for (const auto& p : paths) {
      // A path that is not a string is treated like one that leads to no null slot.
      RawValue* slot = p.is_string() ? Slot(params->variables, p.get<std::string>()) : nullptr;
      if (!slot) return base::Fail(base::Format("invalid operations paths for key %s", key));
      *slot = RawValue::FromUpload(upload);
    }
  }
  return params;
}

}  // namespace gqlserver
