/*
 * Checks the multipart request parser on bodies built by hand. Body() joins header and content
 * pairs into a form with the delimiter that kType announces, so the tests list just the parts. The
 * first test follows two files into the variables they are mapped to; the second goes through
 * refused bodies with their exact error texts, then the size limit and the reading of the
 * boundary.
 */
#include "graphql/multipart.h"

#include <gtest/gtest.h>

#include <iterator>

namespace gqlserver {
namespace {

// Each pair is the part's header lines (joined by CRLF when there are several) and its content.
// The CRLF after the content belongs to the next delimiter, not to the content.
std::string Body(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string b;
  for (const auto& [headers, content] : parts) {
    b += "--XB\r\n" + headers + "\r\n\r\n" + content + "\r\n";
  }
  return b + "--XB--\r\n";
}

// The boundary here must stay the same as the "XB" that Body() writes.
const char kType[] = "multipart/form-data; boundary=XB";

TEST(MultipartTest, MapsFilesIntoVariables) {
  // File 0 goes to two places and file 1 to the first list item, so the order in the list differs
  // from the order of the parts. The content of file 0 has a line starting with "--" that must not
  // end the part.
  std::string body = Body({
      {"Content-Disposition: form-data; name=\"operations\"",
       R"({"query":"mutation($f:Upload!,$l:[Upload!]!){a(f:$f,l:$l)}","variables":{"f":null,"l":[null,null]}})"},
      {"Content-Disposition: form-data; name=\"map\"",
       R"({"0":["variables.f","variables.l.1"],"1":["variables.l.0"]})"},
      {"Content-Disposition: form-data; name=\"0\"; filename=\"a.txt\"\r\nContent-Type: text/plain",
       "line one\r\n--not a boundary"},
      {"Content-Disposition: form-data; name=\"1\"; filename=\"b.bin\"", ""},
  });
  auto params = ParseMultipartRequest(kType, body);
  ASSERT_TRUE(params) << params.error().text();
  EXPECT_EQ(params->query, "mutation($f:Upload!,$l:[Upload!]!){a(f:$f,l:$l)}");
  // Returns a reference to the upload itself, so that addresses can be compared below.
  auto upload_at = [&](const RawValue* v) -> const Upload& {
    EXPECT_TRUE(v && v->kind == RawValue::Kind::kUpload);
    return *v->upload;
  };
  const Upload& a = upload_at(params->variables.Get("f"));
  std::string content(std::istreambuf_iterator<char>(*a.content), {});
  EXPECT_EQ(content, "line one\r\n--not a boundary");
  EXPECT_EQ(a.file_name, "a.txt");
  // 8 bytes of "line one", 2 of CRLF and 16 of "--not a boundary".
  EXPECT_EQ(a.size, 26);
  EXPECT_EQ(a.content_type, "text/plain");
  const RawValue* list = params->variables.Get("l");
  ASSERT_TRUE(list && list->list.size() == 2);
  EXPECT_EQ(&upload_at(&list->list[1]), &a);  // one file mapped to two places
  EXPECT_EQ(upload_at(&list->list[0]).file_name, "b.bin");
  EXPECT_EQ(upload_at(&list->list[0]).size, 0);
}

TEST(MultipartTest, RefusesMalformedAndOversized) {
  const std::string ops = "Content-Disposition: form-data; name=\"operations\"";
  const std::string map = "Content-Disposition: form-data; name=\"map\"";
  const std::string op = R"({"query":"q","variables":{"f":null}})";
  struct Case {
    std::string body;
    // The whole error text, compared for equality. The last two cases map key 0 to a variable that
    // the request lacks and to a path outside the variables.
    std::string error;
  } cases[] = {
      {"no parts at all", "failed to parse multipart form"},
      {Body({{map, "{}"}}), "operations form field could not be decoded"},
      {Body({{ops, "[1"}}), "operations form field could not be decoded"},
      {Body({{ops, op}}), "map form field could not be decoded"},
      {Body({{ops, op}, {map, R"({"0":["variables.f"]})"}}), "failed to get key 0 from form"},
      {Body({{ops, op}, {map, R"({"0":[]})"}, {"Content-Disposition: form-data; name=\"0\"", "x"}}),
       "invalid empty operations paths list for key 0"},
      {Body({{ops, op},
             {map, R"({"0":["variables.g"]})"},
             {"Content-Disposition: form-data; name=\"0\"", "x"}}),
       "invalid operations paths for key 0"},
      {Body({{ops, op},
             {map, R"({"0":["query"]})"},
             {"Content-Disposition: form-data; name=\"0\"", "x"}}),
       "invalid operations paths for key 0"},
  };
  for (const auto& c : cases) {
    auto params = ParseMultipartRequest(kType, c.body);
    ASSERT_FALSE(params) << c.body;
    EXPECT_EQ(params.error().text(), c.error) << c.body;
  }
  // The file alone has 2,097,152 bytes, twice the default max_upload_size of 1,048,576.
  std::string big =
      Body({{ops, op},
            {map, "{}"},
            {"Content-Disposition: form-data; name=\"0\"", std::string(2 << 20, 'x')}});
  auto params = ParseMultipartRequest(kType, big);
  ASSERT_FALSE(params);
  EXPECT_EQ(params.error().text(), "failed to parse multipart form, request body too large");
  // With a limit of 4,194,304 bytes the same body parses, although its file part is not named in
  // the map.
  EXPECT_TRUE(ParseMultipartRequest(kType, big, {.max_upload_size = 4 << 20}));
  // The type is matched without regard to case, the charset parameter is passed over, and the
  // quotes are removed while the space inside them stays.
  EXPECT_EQ(MultipartBoundary("Multipart/Form-Data; charset=x; boundary=\"a b\""), "a b");
  EXPECT_EQ(MultipartBoundary("application/json"), "");
}

}  // namespace
}  // namespace gqlserver
