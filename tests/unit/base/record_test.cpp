/*
 * Reads JSON into plain structs and writes it back by way of a spec that lists each struct's
 * fields, then compares values and exact error texts. Inner sits inside Outer, so one document
 * exercises nested objects, lists, enum names and defaults. Text is first parsed into a document
 * that still knows about repeated keys, and the record reader then judges only the fields it was
 * told of.
 */
#include "base/record.h"

#include <gtest/gtest.h>

namespace kit {

struct Inner {
  int64_t n = 0;
  std::optional<std::string> note;
  bool operator==(const Inner&) const = default;
};

enum class Shade { Light, Dark };

// The initial values are what a missing optional field leaves behind, so `on` stays true and
// `shade` stays Dark unless the text says otherwise.
struct Outer {
  std::string name;
  bool on = true;
  Shade shade = Shade::Dark;
  std::vector<Inner> items;
  bool operator==(const Outer&) const = default;
};

// Declared in kit so that argument-dependent lookup can find it through Tag<Inner>. Being
// positional, Inner may also be an array in declared order: [7,"x"] gives n = 7 and note = "x".
const record::Spec<Inner>& record_spec(record::Tag<Inner>) {
  static const record::Spec<Inner> spec{
      "Inner", {record::required("n", &Inner::n), record::optional("note", &Inner::note)}, /*positional=*/true};
  return spec;
}

const record::Spec<Outer>& record_spec(record::Tag<Outer>) {
  static const record::Spec<Outer> spec{
      "Outer",
      {record::required("name", &Outer::name), record::optional("on", &Outer::on),
       record::optional("shade", &Outer::shade, record::Names<Shade>{{{Shade::Light, "light"}, {Shade::Dark, "dark"}}}),
       record::optional("items", &Outer::items)}};
  return spec;
}

}  // namespace kit

namespace {

// Gives the fault from whichever step fails first, parsing or reading, and an empty string when
// both succeed.
std::string error_of(std::string_view text) {
  auto doc = json_util::parse_document(text);
  if (!doc) return doc.error();
  auto r = record::read<kit::Outer>(*doc);
  return r ? "" : r.error();
}

}  // namespace

TEST(RecordKit, ReadsAndWritesByTheDeclaredFields) {
  auto doc = json_util::parse_document(
      R"({"items":[{"n":-9223372036854775808},[7,"x"]],"name":"a","shade":"light","x":{"k":1,"k":2},"y":1,"y":2})");
  ASSERT_TRUE(doc) << doc.error();
  auto r = record::read<kit::Outer>(*doc);
  ASSERT_TRUE(r) << r.error();  // repeats outside the fields it reads are no fault of the record
  EXPECT_EQ(*r, (kit::Outer{"a", true, kit::Shade::Light, {{INT64_MIN, std::nullopt}, {7, "x"}}}));
  // Fields come out in declared order, not in the order read. The missing note is written as null,
  // the positional item becomes an object, and the unknown x and y are gone.
  EXPECT_EQ(record::write(*r).dump(),
            R"({"name":"a","on":true,"shade":"light","items":[{"n":-9223372036854775808,"note":null},)"
            R"({"n":7,"note":"x"}]})");
}

TEST(RecordKit, OneTextForEachFault) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"name":"a","name":"b"})", "duplicate field `name`"},
      {R"({"name":"a","items":[{"n":1,"n":1}]})", "duplicate field `n`"},
      // A repeated key dropped an object whose own repeats must not haunt a later one.
      {R"({"name":"a","z":{"q":{"n":1,"n":2}},"z":1,"items":[{"n":3}]})", ""},
      {R"({"on":true})", "missing field `name`"},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"name":"a","on":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"name":"a","shade":"blue"})", "unknown variant `blue`, expected `light` or `dark`"},
      {R"({"name":"a","items":{}})", "invalid type: map, expected a sequence"},
      {R"({"name":"a","items":[5]})", "invalid type: integer `5`, expected struct Inner"},
      {R"({"name":"a","items":[{"n":5.0}]})", "invalid type: floating point `5.0`, expected i64"},
      {R"({"name":"a","items":[{"n":"5"}]})", "invalid type: string \"5\", expected i64"},
      {R"({"name":"a","items":[{"n":9223372036854775808}]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"name":"a","items":[[]]})", "invalid length 0, expected struct Inner with 2 elements"},
      {R"({"name":"a","items":[[1,null,3]]})", "invalid length 3, expected struct Inner with 2 elements"},
      {R"(["a"])", "invalid type: sequence, expected struct Outer"},  // not declared positional
  };
  // The texts must match exactly. 9223372036854775808 is an integer but one above the int64_t
  // maximum, so it is an invalid value, while 5.0 and "5" are invalid types and are not converted.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
  // One nesting limit for every text, whatever reads it.
  std::string deep = std::string(300, '[') + std::string(300, ']');
  // The deep part sits in a field that Outer does not declare, yet it is still refused.
  EXPECT_EQ(error_of(R"({"name":"a","x":)" + deep + "}"), json_util::too_deep_text());
  // A long value is echoed cut.
  auto long_text = record::invalid_type(json(std::string(300, 'w')), "x");
  EXPECT_LT(long_text.size(), 140u) << long_text;
}

TEST(RecordKit, LenientFieldsTakeAWrongTypeAsMissing) {
  struct Served {
    std::optional<std::string> version;
    std::string notes;
  };
  // The spec is passed to read directly, so this local struct needs no record_spec function.
  const record::Spec<Served> spec{
      "Served", {record::lenient("version", &Served::version), record::lenient("notes", &Served::notes)}};
  auto r = record::read(ojson::parse(R"({"version":5,"notes":"n"})"), spec);
  ASSERT_TRUE(r) << r.error();
  // The number 5 is no string, so version stays empty and the read still succeeds; a field
  // declared with record::optional would have reported an invalid type.
  EXPECT_FALSE(r->version);
  EXPECT_EQ(r->notes, "n");
}
