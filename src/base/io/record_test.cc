/*
 * Checks how TOML text becomes plain structs, and which exact message comes back when it does not.
 * `Spot` gives a tuple for arrays read by position, the other record structs a `describe` that
 * binds keys to members, and `Origin` a table of words. The tests pass text to `read_text`, or to
 * `parse` for the syntax step alone, then look at the filled struct or the error string. `Doc` is
 * read with the default options, `Strict` also with tighter ones.
 */
#include "base/io/record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace base::record {
namespace {

using Names = std::vector<std::string>;

struct Spot {
  double x = 0.0;
  double y = 0.0;
};
// The tie holds references, so filling the tuple fills the Spot. Position decides the member: `at
// = [134.5, 146, 7]` puts 134.5 in x and 146 in y.
auto record_tuple(Spot& s) { return std::tie(s.x, s.y); }

struct Item {
  std::string name;
  Spot at;
  std::optional<bool> lit;
  Names unknown;
};
// The string is the key in the text, so a member can be renamed without changing the format.
void describe(Fields& f, Item& r) { f("name", r.name)("at", r.at)("lit", r.lit).unknown(r.unknown); }

struct Doc {
  std::uint32_t format = 0;
  std::optional<std::uint32_t> revision;
  Item main;
  std::vector<Item> item;
  std::array<double, 3> triple{};
  Names unknown;
};
void describe(Fields& f, Doc& r) {
  f("format", r.format)("revision", r.revision)("main", r.main)("item", r.item)("triple", r.triple)
      .unknown(r.unknown);
}

TEST(RecordTest, ReadsEveryFormTheLenientReaderAllows) {
  // Sections and inline tables, integers for numbers, longer arrays, keys
  // that are no field.
  const auto doc = read_text<Doc>(R"(
format = 1
zeta = 1
alpha = "x"
triple = [1, 2.5, 3, 4]
main = { name = "m", at = [1, 2], colour = "red" }
[[item]]
name = "a"
at = [134.5, 146, 7]
lit = true
[[item]]
name = "b"
at = [0.0, -0.0]
beta = 2
alpha = 3
)");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ(doc->format, 1u);
  EXPECT_EQ(doc->revision, std::nullopt);
  // `zeta` comes first in the text, yet the list is in alphabetical order.
  EXPECT_EQ(doc->unknown, (Names{"alpha", "zeta"}));
  // The fourth number is dropped, and the integers 1 and 3 arrive as doubles.
  EXPECT_EQ(doc->triple, (std::array<double, 3>{1, 2.5, 3}));
  EXPECT_EQ(doc->main.name, "m");
  // A key no field claims stays with the record it was written in, so `colour` is not in
  // `doc->unknown`.
  EXPECT_EQ(doc->main.unknown, (Names{"colour"}));
  ASSERT_EQ(doc->item.size(), 2u);
  EXPECT_EQ(doc->item[0].at.x, 134.5);
  EXPECT_EQ(doc->item[0].at.y, 146.0);
  EXPECT_EQ(doc->item[0].lit, true);
  EXPECT_EQ(doc->item[1].lit, std::nullopt);
  EXPECT_EQ(doc->item[1].unknown, (Names{"alpha", "beta"}));

  // An array of inline tables reads like [[item]] sections.
  const auto inline_items = read_text<Doc>(
      "format = 1\ntriple = [0, 0, 0]\nmain = {name = 'm', at = [0, 0]}\n"
      "item = [{name = 'a', at = [1, 2]}]\n");
  ASSERT_TRUE(inline_items.has_value()) << inline_items.error();
  ASSERT_EQ(inline_items->item.size(), 1u);
  EXPECT_EQ(inline_items->item[0].at.y, 2.0);
}

TEST(RecordTest, ErrorsNameTheKeyTheTypesAndThePlace) {
  const std::string head = "format = 1\ntriple = [0, 0, 0]\n";
  const std::string main = "main = {name = 'm', at = [0, 0]}\n";
  struct Case {
    std::string text;
    std::string message;
  };
  // For a bad value the column is where the value starts: `format = ` takes nine characters, so -1
  // stands at column 10. A missing field has no place of its own and is reported at the start of
  // its table. The text `format = -1` also lacks `main`, but the bad `format` is what gets
  // reported. The last case fails while parsing, so its wording is the parser's.
  const std::vector<Case> cases = {
      {"format = 1.0\ntriple = [0, 0, 0]\n" + main,
       "`format` is a float, expected an integer from 0 to 4294967295 (line 1, column 10: format = 1.0)"},
      {"format = -1\n", "`format` is -1, expected an integer from 0 to 4294967295 (line 1, column 10: format = -1)"},
      {"format = 4294967296\n",
       "`format` is 4294967296, expected an integer from 0 to 4294967295 (line 1, column 10: format = 4294967296)"},
      {head, "missing field `main` (line 1, column 1: format = 1)"},
      {"triple = [0, 0, 0]\n" + main, "missing field `format` (line 1, column 1: triple = [0, 0, 0])"},
      {head + "[main]\nname = 'm'\nat = [1]\n",
       "`main.at` holds 1 value, expected an array of at least 2 numbers (line 5, column 6: at = [1])"},
      {head + "[main]\nname = 'm'\nat = 'here'\n",
       "`main.at` is a string, expected an array of at least 2 numbers (line 5, column 6: at = 'here')"},
      {head + "[main]\nname = 'm'\nat = [1, true]\n",
       "`main.at[1]` is a boolean, expected a number (line 5, column 10: at = [1, true])"},
      {head + "[main]\nat = [1, 2]\n", "missing field `main.name` (line 3, column 1: [main])"},
      {head + main + "[item]\nname = 'a'\nat = [1, 2]\n",
       "`item` is a table, expected an array of tables (line 4, column 1: [item])"},
      {head + main + "[[item]]\nname = 'a'\nat = [1, 2]\nlit = 'yes'\n",
       "`item[0].lit` is a string, expected a boolean (line 7, column 7: lit = 'yes')"},
      {head + main + "main = 2\n", "Error while parsing key-value pair: cannot redefine existing table 'main' "
                                   "(line 4, column 8: main = 2)"},
  };
  for (const Case& c : cases) {
    const auto doc = read_text<Doc>(c.text);
    ASSERT_FALSE(doc.has_value()) << c.text;
    EXPECT_EQ(doc.error(), c.message) << c.text;
  }
}

enum class Origin { Original, Generated, ThirdParty };
// The parameter carries only the type, so the table for an enum is found without a value of it.
// The messages list the words in this order.
constexpr auto words(std::type_identity<Origin>) {
  return std::array{std::pair{std::string_view("original"), Origin::Original},
                    std::pair{std::string_view("generated"), Origin::Generated},
                    std::pair{std::string_view("third-party"), Origin::ThirdParty}};
}

struct Asset {
  std::string path;
  Origin origin = Origin::Original;
  std::optional<std::string> note;
};
void describe(Fields& f, Asset& r) { f("path", r.path)("origin", r.origin)("note", r.note); }

struct Strict {
  std::vector<Asset> assets;
  // The keys are free here and only the values have a fixed type: `knob = 3` fails because 3 is no
  // string.
  std::map<std::string, std::string, std::less<>> pictures;
  std::optional<std::array<float, 3>> tint;
  std::optional<Raw> look;
  std::map<std::string, Raw, std::less<>> rest;
};
void describe(Fields& f, Strict& r) {
  f("assets", r.assets)("pictures", r.pictures)("tint", r.tint)("look", r.look).unknown(r.rest);
}

TEST(RecordTest, StricterOptionsRefuseWhatTheLenientOnesPassOver) {
  Options strict;
  // These two settings turn what `Doc` was allowed, extra keys and extra elements, into errors.
  // The array message then loses its "at least".
  strict.refuse_unknown = true;
  strict.longer_arrays = false;
  struct Case {
    std::string text;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"[[assets]]\npath = 'a.png'\norigin = 'original'\nprice = 3\n",
            "unknown field `assets[0].price`, expected one of `path`, `origin`, `note` (line 4, column 9: price = 3)"},
           {"[[assets]]\npath = 'a.png'\norigin = 'borrowed'\n",
            "unknown variant `borrowed` of `assets[0].origin`, expected one of `original`, `generated`, "
            "`third-party` (line 3, column 10: origin = 'borrowed')"},
           {"[[assets]]\npath = 'a.png'\norigin = 1\n",
            "`assets[0].origin` is an integer, expected one of `original`, `generated`, `third-party` "
            "(line 3, column 10: origin = 1)"},
           {"tint = [1, 1, 1, 1]\n",
            "`tint` holds 4 values, expected an array of 3 numbers (line 1, column 8: tint = [1, 1, 1, 1])"},
           {"tint = [1, 1]\n", "`tint` holds 2 values, expected an array of 3 numbers (line 1, column 8: tint = [1, 1])"},
           {"pictures = { knob = 3 }\n",
            "`pictures.knob` is an integer, expected a string (line 1, column 21: pictures = { knob = 3 })"},
       }) {
    const auto doc = read_text<Strict>(c.text, strict);
    ASSERT_FALSE(doc.has_value()) << c.text;
    EXPECT_EQ(doc.error(), c.message) << c.text;
  }

  // A fresh set of options, so only the rule on integers differs from the defaults. 1.0 passes and
  // the 2 at index 1 is refused.
  Options floats_only;
  floats_only.integers_as_numbers = false;
  const auto integer_tint = read_text<Strict>("tint = [1.0, 2, 1.0]\n", floats_only);
  ASSERT_FALSE(integer_tint.has_value());
  EXPECT_EQ(integer_tint.error(), "`tint[1]` is an integer, expected a float (line 1, column 14: tint = [1.0, 2, 1.0])");
}

TEST(RecordTest, KeepsRawValuesMapsAndWords) {
  const auto doc = read_text<Strict>(R"(
tint = [1, 0.5, 1e300]
pictures = { knob-big = "k.png", actuator = "a.svg" }
other = [1, { a = 2 }]
[look]
base = "worn"
[[assets]]
path = "a.png"
origin = "third-party"
)");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  ASSERT_TRUE(doc->tint.has_value());
  EXPECT_EQ((*doc->tint)[1], 0.5f);
  // 1e300 is beyond the range of float, so it becomes infinity and not an error.
  EXPECT_TRUE(std::isinf((*doc->tint)[2]));
  EXPECT_EQ(doc->pictures.at("knob-big"), "k.png");
  EXPECT_EQ(doc->pictures.size(), 2u);
  ASSERT_EQ(doc->assets.size(), 1u);
  EXPECT_EQ(doc->assets[0].origin, Origin::ThirdParty);
  EXPECT_EQ(doc->assets[0].note, std::nullopt);
  ASSERT_TRUE(doc->look.has_value());
  const toml::table* look = doc->look->node()->as_table();
  ASSERT_NE(look, nullptr);
  EXPECT_EQ((*look)["base"].value_or(std::string()), "worn");
  ASSERT_EQ(doc->rest.size(), 1u);

  // Raw values compare by content, so a node from another document can be equal. A nested 3 in
  // place of 2 breaks equality, and so does 1.0 in place of 1.
  const toml::table other = toml::parse("other = [1, { a = 2 }]");
  EXPECT_EQ(doc->rest.at("other"), Raw(*other.get("other")));
  const toml::table changed = toml::parse("other = [1, { a = 3 }]");
  EXPECT_FALSE(doc->rest.at("other") == Raw(*changed.get("other")));
  const toml::table floats = toml::parse("other = [1.0, { a = 2 }]");
  EXPECT_FALSE(doc->rest.at("other") == Raw(*floats.get("other")));
  EXPECT_EQ(Raw(), Raw());
  EXPECT_FALSE(Raw() == doc->rest.at("other"));
}

TEST(RecordTest, ParseErrorsSayWhereAndQuoteTheLine) {
  const auto table = parse("a = 1\nb = [1,\n");
  ASSERT_FALSE(table.has_value());
  EXPECT_NE(table.error().find("encountered end-of-file (line 2, column 9: b = [1,)"), std::string::npos) << table.error();
  const auto twice = parse("a = 1\na = 2\n");
  ASSERT_FALSE(twice.has_value());
  EXPECT_NE(twice.error().find("'a' (line 2, column 5: a = 2)"), std::string::npos) << twice.error();
}

TEST(RecordTest, BytesTheParserMishandlesAreRefusedWithTheUsualPlace) {
  const auto table = parse("a = \"\xC3\xA9\"\nk\xC3\xA9 = 1\n");
  ASSERT_FALSE(table.has_value());
  EXPECT_EQ(table.error(),
            "A non-ASCII character may appear only inside a string or a comment (line 2, column 2: k\xC3\xA9 = 1)");
  EXPECT_TRUE(parse("a = \"\xC3\xA9\" # \xC3\xA9\n").has_value());
}

}  // namespace
}  // namespace base::record
