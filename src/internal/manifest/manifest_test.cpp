/*
 * Checks reading and writing of the app manifest through temporary files and exact expected texts.
 * The load tests write a text, read it with Load and compare the whole Manifest, or the start of
 * the error text, so a change in the accepted forms or in reported positions shows up there. The
 * encoding tests compare ToTOML and ToJSON with exact text, and some pass the TOML back through
 * LoadText to show that it gives an equal manifest. The remaining tests cover library lookup, the
 * search for the app definition, the existence check and the defaults of a new app.
 */
#include "internal/manifest/manifest.h"

#include <gtest/gtest.h>

#include "files/files.h"
#include "testutil/testutil.h"

namespace quorvel::manifest {
namespace {

// Goes through a file rather than parsing the text directly, so that opening and reading are
// tested too. The file stays in the caller's folder, and a second call with the same folder writes
// to the same path.
base::Expected<Manifest> LoadText(const testutil::TempDir& dir, std::string_view text) {
  testutil::WriteFile(dir / "quorvel.toml", text);
  return Load(dir / "quorvel.toml");
}

// The Python part expected by several cases below. The flat form spells these values as top-level
// keys and the current form as a [python] table, yet both must give this same value.
Python PlotlyPython() { return Python{LibraryPlotlyDash, "3.11", "app.py", "requirements.txt"}; }

// Each case gives a file text and the full manifest it must produce. The two flat cases differ in
// the type of port: the number 8050 keeps the [deploy] table, while the text "8050" gives the same
// port but no deployment. Without the python key the flat library key is ignored like an unknown
// one, so no Python part results.
TEST(LoadTest, ReadsEachFormInTurn) {
  struct Case {
    const char* name;
    const char* text;
    Manifest want;
  } cases[] = {
      {"current form",
       "name = \"My App\"\ndescription = \"d\"\ncover_image = \"c.png\"\nexclude = [\"a\", \"b\"]\n"
       "port = 8050\n\n[python]\nlibrary = \"plotly\"\nversion = \"3.11\"\napp_file = \"app.py\"\n"
       "requirements_file = \"requirements.txt\"\n\n[docker]\ndockerfile = \"Dockerfile\"\n\n"
       "[deploy]\norganization = \"acme\"\napp = \"my-app\"\n",
       Manifest{App{"My App", "d", "c.png", std::vector<std::string>{"a", "b"}, 8050},
                PlotlyPython(), Docker{"Dockerfile", ""}, Deployment{"acme", "my-app"}}},
      {"flat form with a numeric port",
       "name = \"x\"\nlibrary = \"plotly\"\npython = \"3.11\"\napp_file = \"app.py\"\n"
       "requirements_file = \"requirements.txt\"\nport = 8050\n[deploy]\norganization = \"acme\"\n",
       Manifest{App{"x", "", "", std::nullopt, 8050}, PlotlyPython(), std::nullopt,
                Deployment{"acme", ""}}},
      {"flat form with a text port loses its deploy table",
       "name = \"x\"\nlibrary = \"plotly\"\npython = \"3.11\"\napp_file = \"app.py\"\n"
       "requirements_file = \"requirements.txt\"\nport = \"8050\"\n[deploy]\norganization = "
       "\"acme\"\n",
       Manifest{App{"x", "", "", std::nullopt, 8050}, PlotlyPython(), std::nullopt, std::nullopt}},
      {"flat form without python key reads as current form",
       "name = \"x\"\nlibrary = \"plotly\"\nport = 1\n",
       Manifest{App{"x", "", "", std::nullopt, 1}, std::nullopt, std::nullopt, std::nullopt}},
      {"empty file", "", Manifest{}},
      {"keys matched without regard to case, unknown keys ignored",
       "NAME = \"x\"\nPort = 3\nextra = true\nexclude = []\n[Python]\nLibrary = \"quorvel\"\n",
       Manifest{App{"x", "", "", std::vector<std::string>{}, 3}, Python{LibraryQuorvel, "", "", ""},
                std::nullopt, std::nullopt}},
      {"exact key wins over other cases", "Name = \"b\"\nname = \"a\"\n",
       Manifest{App{"a", "", "", std::nullopt, 0}}},
  };
  // ASSERT leaves the whole test at the first text that fails to load, because reading *got would
  // be invalid then. A mere difference in value is reported by EXPECT and the loop goes on.
  for (const auto& c : cases) {
    testutil::TempDir dir;
    auto got = LoadText(dir, c.text);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// The file holds the library key alone, so the name, port and requirements checked here must come
// from the built-in library that the key selects.
TEST(LoadTest, LibraryIsReadBackWhole) {
  testutil::TempDir dir;
  auto m = LoadText(dir, "[python]\nlibrary = \"streamlit\"\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Python->Library.Name, "Streamlit");
  EXPECT_EQ(m->Python->Library.Port, 80u);
  ASSERT_EQ(m->Python->Library.Requirements.size(), 1u);
  EXPECT_EQ(m->Python->Library.Requirements[0], "streamlit");
}

// The expected texts are prefixes, so wording after them may change freely, but line and column
// may not. Both count from 1: in "port = -1" the value starts at column 8, and in the exclude case
// the offending 1 stands at column 17, which points at the entry and not at the array.
TEST(LoadTest, Errors) {
  struct Case {
    const char* name;
    const char* text;
    std::string_view want_prefix;
  } cases[] = {
      {"library key of the wrong case", "[python]\nlibrary = \"Streamlit\"\n",
       "unsupported library"},
      {"flat port that is no number", "python = \"3.11\"\nport = \"abc\"\n",
       "parsing \"abc\": invalid syntax"},
      {"flat port that is empty", "python = \"3.11\"\nport = \"\"\n",
       "parsing \"\": invalid syntax"},
      {"syntax error reports the current form", "name = \"x\nport = 1\n", "toml: line 1, column"},
      {"table header with no key", "a = 1\n[= \"8050\"\n", "toml: line 2, column 2"},
      {"non-ASCII letter where a key starts", "a = 1\n\u00e9 = 2\n", "toml: line 2, column 1"},
      {"non-ASCII mark after a value", "a = 1 \u3001\n", "toml: line 1, column 7"},
      {"negative port", "port = -1\n", "toml: line 1, column 8: key \"port\": -1 is not"},
      {"wrong type in a table", "[python]\nversion = 3.11\n",
       "toml: line 2, column 11: key \"python.version\": expected string, got float"},
      {"exclude entry of the wrong type", "exclude = [\"a\", 1]\n",
       "toml: line 1, column 17: key \"exclude\": expected array of strings, got integer"},
  };
  for (const auto& c : cases) {
    testutil::TempDir dir;
    auto got = LoadText(dir, c.text);
    ASSERT_FALSE(got) << c.name;
    // Comparing the cut text instead of testing starts_with makes a failure print what was really
    // there. A text shorter than the prefix simply compares unequal.
    EXPECT_EQ(got.error().text().substr(0, c.want_prefix.size()), c.want_prefix)
        << c.name << ": " << got.error().text();
  }
  // The loop above checks only the text of this error. Callers tell errors apart by identity, so
  // the same input is loaded again to check that the result is ErrUnsupportedLibrary itself.
  testutil::TempDir dir;
  auto wrong_case = LoadText(dir, "[python]\nlibrary = \"Streamlit\"\n");
  EXPECT_TRUE(wrong_case.error().same_as(ErrUnsupportedLibrary));

  // Past the size bound: an error of the file that names the bound.
  testutil::WriteFile(dir / "large.toml", "# " + std::string(4 << 20, 'x') + "\n");
  // The file is 2 + 4194304 + 1 = 4194307 bytes, three over the bound. It is a valid comment in
  // TOML, so only its size can make the load fail.
  auto large = Load(dir / "large.toml");
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().text(),
            "toml: read " + (dir / "large.toml") + ": file larger than 4194304 bytes");
  // The text carries a "toml: read" prefix and the path, yet the cause must still be found by
  // base::Is.
  EXPECT_TRUE(base::Is(large.error(), files::ErrTooLarge));

  // A missing file must stay recognisable as ErrNotExist. Its text begins with "open ", which
  // rfind with position 0 tests as a prefix, and not with "toml:", so PrintManifestTOMLError
  // prints nothing for it.
  auto missing = Load(dir / "none.toml");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), files::ErrNotExist));
  EXPECT_NE(missing.error().text().rfind("open ", 0), std::string::npos);
}

TEST(EncodeTest, CurrentFormTOMLAndJSON) {
  Manifest m{NewApp("My \"App\"", "<b> & c\\d\n", 8501), PlotlyPython(), Docker{"", "ctx"},
             Deployment{"acme", "my-app"}};
  EXPECT_EQ(m.ToTOML().value(),
            "name = \"My \\\"App\\\"\"\n"
            "description = \"<b> & c\\\\d\\n\"\n"
            "cover_image = \"app_cover.jpg\"\n"
            "exclude = [\"*venv\", \"venv*\", \".git\", \".env\"]\n"
            "port = 8501\n"
            "\n[python]\n"
            "  library = \"plotly\"\n"
            "  version = \"3.11\"\n"
            "  app_file = \"app.py\"\n"
            "  requirements_file = \"requirements.txt\"\n"
            "\n[docker]\n"
            "  context = \"ctx\"\n"
            "\n[deploy]\n"
            "  organization = \"acme\"\n"
            "  app = \"my-app\"\n");
  EXPECT_EQ(m.ToJSON().value(),
            R"({"name":"My \"App\"","description":"\u003cb\u003e \u0026 c\\d\n",)"
            R"("cover_image":"app_cover.jpg","exclude":["*venv","venv*",".git",".env"],)"
            R"("port":8501,"python":{"library":"plotly","version":"3.11","app_file":"app.py",)"
            R"("requirements_file":"requirements.txt"},"docker":{"context":"ctx"},)"
            R"("deploy":{"organization":"acme","app":"my-app"}})");

  // What is written reads back as the same manifest.
  testutil::TempDir dir;
  // The nested keys are written with an indent and the strings with escapes, so equality here
  // shows that the reader undoes both.
  EXPECT_EQ(LoadText(dir, m.ToTOML().value()).value(), m);
}

// Absent and empty are different states and must stay so in the output. An absent exclude list has
// no TOML line and is null in JSON, while an empty one is [] in both. An absent docker part is
// left out, while an empty one leaves a bare [docker] header or {}. Empty strings and port 0 of
// the app are still written.
TEST(EncodeTest, AbsentAndEmptyParts) {
  Manifest bare;
  EXPECT_EQ(bare.ToTOML().value(),
            "name = \"\"\ndescription = \"\"\ncover_image = \"\"\nport = 0\n");
  EXPECT_EQ(bare.ToJSON().value(),
            R"({"name":"","description":"","cover_image":"","exclude":null,"port":0})");

  Manifest empty_parts{App{"", "", "", std::vector<std::string>{}, 0}, std::nullopt, Docker{},
                       std::nullopt};
  EXPECT_EQ(empty_parts.ToTOML().value(),
            "name = \"\"\ndescription = \"\"\ncover_image = \"\"\nexclude = []\nport = 0\n"
            "\n[docker]\n");
  EXPECT_EQ(empty_parts.ToJSON().value(),
            R"({"name":"","description":"","cover_image":"","exclude":[],"port":0,"docker":{}})");
}

TEST(EncodeTest, EscapesControlAndSpecialCharacters) {
  Manifest m;
  // These are seven bytes: a control character, a tab, DEL, the three bytes of U+2028 and a lone
  // 0xff that is not valid UTF-8.
  m.App.Name = std::string("\x01\t\x7f\xe2\x80\xa8\xff", 7);
  std::string toml = m.ToTOML().value();
  EXPECT_EQ(toml.substr(0, toml.find('\n')), "name = \"\\u0001\\t\\u007f\xe2\x80\xa8\xff\"");
  std::string json = m.ToJSON().value();
  EXPECT_EQ(json.substr(0, json.find(',')), "{\"name\":\"\\u0001\\t\x7f\\u2028\\ufffd\"");
}

TEST(EncodeTest, PortBeyondTOMLIntegersIsAnError) {
  // TOML integers are signed 64-bit: a larger port would give a manifest that
  // no reader accepts.
  Manifest m{NewApp("x", "", uint64_t{1} << 63), PlotlyPython()};
  // The port is 2^63, one more than INT64_MAX. ToTOML must fail instead of writing it, while
  // ToJSON still writes the full unsigned value.
  auto toml = m.ToTOML();
  ASSERT_FALSE(toml);
  EXPECT_EQ(toml.error().text(),
            "encoding port 9223372036854775808: out of the range of TOML integers");
  EXPECT_NE(m.ToJSON().value().find("\"port\":9223372036854775808,"), std::string::npos);

  ManifestV1 v1;
  v1.Port = UINT64_MAX;
  EXPECT_FALSE(v1.ToTOML());

  // INT64_MAX is the largest port that TOML can hold, so it must be written and read back
  // unchanged, which pins the limit from the other side.
  m.App.Port = INT64_MAX;
  testutil::TempDir dir;
  EXPECT_EQ(LoadText(dir, m.ToTOML().value()).value(), m);
}

// The flat form has library and python as top-level keys. Unlike the empty docker fields of the
// current form, an empty app in the deploy table is kept, as app = "".
TEST(EncodeTest, FlatForm) {
  ManifestV1 v1{"x",
                "d",
                LibraryStreamlit,
                "3.11",
                "app.py",
                "req.txt",
                80,
                "c.jpg",
                std::vector<std::string>{".env"},
                Deployment{"acme", ""}};
  EXPECT_EQ(v1.ToTOML().value(),
            "name = \"x\"\ndescription = \"d\"\nlibrary = \"streamlit\"\npython = \"3.11\"\n"
            "app_file = \"app.py\"\nrequirements_file = \"req.txt\"\nport = 80\n"
            "cover_image = \"c.jpg\"\nexclude = [\".env\"]\n"
            "\n[deploy]\n  organization = \"acme\"\n  app = \"\"\n");
  EXPECT_EQ(
      v1.ToJSON().value(),
      R"({"name":"x","description":"d","library":"streamlit","python":"3.11",)"
      R"("app_file":"app.py","requirements_file":"req.txt","port":80,)"
      R"("cover_image":"c.jpg","exclude":[".env"],"deploy":{"organization":"acme","app":""}})");
  // Without a deployment the key disappears altogether instead of becoming null. The search is
  // sound because none of the other values contains "deploy".
  v1.Deployment.reset();
  EXPECT_EQ(v1.ToJSON().value().find("deploy"), std::string::npos);
}

// Key and name are separate, case-sensitive lookups: "plotly" is a key and "Plotly-dash" a name,
// and neither "Plotly" as a key nor "plotly" as a name is found.
TEST(LibraryTest, LookupsAndValueList) {
  EXPECT_EQ(GetLibraryByKey("plotly").value(), LibraryPlotlyDash);
  EXPECT_EQ(GetLibraryByName("Plotly-dash").value(), LibraryPlotlyDash);
  EXPECT_TRUE(GetLibraryByKey("Plotly").error().same_as(ErrUnsupportedLibrary));
  EXPECT_TRUE(GetLibraryByName("plotly").error().same_as(ErrUnsupportedLibrary));

  // A failed UnmarshalText must leave the library as it was, so the value is checked after the
  // failure and before the successful call.
  Library lib = LibraryPanel;
  EXPECT_FALSE(lib.UnmarshalText("dash"));
  EXPECT_EQ(lib, LibraryPanel);
  ASSERT_TRUE(lib.UnmarshalText("marimo"));
  EXPECT_EQ(lib, LibraryMarimo);

  // The list puts a comma before "and" even for two entries, and a single entry stands alone
  // without either.
  EXPECT_EQ(SupportedLibraryValuesList(), "streamlit, plotly, marimo, panel, and quorvel");
  Library two[] = {LibraryPanel, LibraryQuorvel};
  EXPECT_EQ(LibraryValuesList(std::span(two, 1)), "panel");
  EXPECT_EQ(LibraryValuesList(two), "panel, and quorvel");
}

// The want field points at the error that must be found in the result, and null means success. The
// definition may stand on a later line, as in the first case, but "appdef=MyApp" without blanks
// does not count.
TEST(ValidateAppTest, LooksForTheAppDefinitionInTheAppFolder) {
  struct Case {
    const char* name;
    Library library;
    const char* app_text;  // null: no app file
    const base::Error* want;
  } cases[] = {
      {"assignment", LibraryQuorvel, "x = 1\nappdef = MyApp\n", nullptr},
      {"class", LibraryQuorvel, "class appdef:\n  pass\n", nullptr},
      {"assignment without blank", LibraryQuorvel, "appdef=MyApp\n", &ErrValidateQuorvelApp},
      {"other library is not read", LibraryStreamlit, nullptr, nullptr},
      {"missing app file", LibraryQuorvel, nullptr, &files::ErrNotExist},
  };
  for (const auto& c : cases) {
    testutil::TempDir dir;
    // With no app text the file is not created. The Streamlit case still succeeds, which shows
    // that the app file is not needed for that library, while the quorvel library reports
    // ErrNotExist.
    if (c.app_text) testutil::WriteFile(dir / "main.py", c.app_text);
    Manifest m{App{}, Python{c.library, "3.11", "main.py", "r.txt"}};
    auto got = m.ValidateApp(dir.path());
    if (!c.want) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().text();
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(base::Is(got.error(), *c.want)) << c.name << ": " << got.error().text();
    }
  }
  // Without a Python part there is no app file to look for, so the call fails with its own error
  // whatever the folder holds.
  EXPECT_TRUE(Manifest{}.ValidateApp(".").error().same_as(ErrNoPythonAppConfig));
}

// The flag is false only for a manifest known to be missing, and even then the error is set.
TEST(ManifestExistsTest, FalseOnlyWhenMissing) {
  testutil::TempDir dir;
  auto [missing, missing_err] = ManifestExists(dir.path());
  EXPECT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing_err, files::ErrNotExist));

  testutil::WriteFile(dir / "quorvel.toml", "");
  auto [present, present_err] = ManifestExists(dir.path());
  EXPECT_TRUE(present);
  EXPECT_FALSE(present_err);

  // A file in place of the folder: examining fails, but not with "does not exist".
  auto [odd, odd_err] = ManifestExists(dir / "quorvel.toml");
  // True together with an error means that the presence could not be determined, so a caller must
  // look at the error before relying on the flag.
  EXPECT_TRUE(odd);
  EXPECT_TRUE(odd_err);
}

TEST(NewAppTest, DefaultCoverAndExclusions) {
  App app = NewApp("n", "d", 7001);
  // The extra parentheses are needed because the preprocessor would otherwise split the braced
  // list at its commas into several macro arguments.
  EXPECT_EQ(app, (App{"n", "d", "app_cover.jpg",
                      std::vector<std::string>{"*venv", "venv*", ".git", ".env"}, 7001}));
}

}  // namespace
}  // namespace quorvel::manifest
