/*
 * Tests the JSON and Struct conversions: a round trip that turns every number into a double, and
 * the null and non-object inputs of dict_to_pb_struct. It also checks a message with a Struct
 * field printed under its declared names, and Struct content that the JSON printer alone would
 * change.
 */
#include "radedevor/utils/struct_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tollvane/agent/credential/v1alpha1/credentials.pb.h"

namespace radedevor {
namespace {

using Json = nlohmann::ordered_json;

TEST(StructJsonTest, RoundTripTurnsNumbersIntoDoubles) {
  // 18446744073709551615 is the largest unsigned 64-bit value. It comes back as a double, and the
  // final comparison holds because nlohmann compares an unsigned with a float by value.
  const Json original = Json::parse(R"({
    "text": "a", "int": 1, "big": 18446744073709551615, "float": 2.5, "yes": true, "none": null,
    "list": [1, "x", null, [false], {"n": -3}, []], "nested": {"deeper": {"empty": {}}},
    "empty": []
  })");
  google::protobuf::Struct s = dict_to_pb_struct(original);
  EXPECT_EQ(s.fields().at("int").number_value(), 1.0);
  EXPECT_EQ(s.fields().at("none").kind_case(), google::protobuf::Value::kNullValue);
  EXPECT_EQ(
      s.fields().at("list").list_value().values(4).struct_value().fields().at("n").number_value(),
      -3.0);

  Json back = pb_struct_to_dict(s);
  EXPECT_TRUE(back["int"].is_number_float());
  EXPECT_TRUE(back["list"][4]["n"].is_number_float());
  EXPECT_TRUE(back["none"].is_null());
  EXPECT_TRUE(back["empty"].is_array());
  EXPECT_TRUE(back["list"][5].is_array());
  // Member order does not travel, values do.
  EXPECT_EQ(nlohmann::json(back), nlohmann::json(original));
}

TEST(StructJsonTest, EmptyOrAbsentGivesAnEmptyStruct) {
  EXPECT_EQ(dict_to_pb_struct(Json()).fields_size(), 0);
  EXPECT_EQ(dict_to_pb_struct(Json::object()).fields_size(), 0);
  EXPECT_THROW(dict_to_pb_struct(Json::array({1})), std::invalid_argument);
  EXPECT_THROW(dict_to_pb_struct(Json("text")), std::invalid_argument);
  EXPECT_EQ(pb_struct_to_dict(google::protobuf::Struct()), Json::object());
}

TEST(StructJsonTest, MessagesUseTheirDeclaredFieldNames) {
  tollvane::agent::credential::v1alpha1::ValidateCredentialsRequest request;
  // An unset Struct field is not printed, so the message gives an empty object.
  EXPECT_EQ(pb_struct_to_dict(request), Json::object());

  *request.mutable_credentials() =
      dict_to_pb_struct(Json::parse(R"({"channel": "vuzo", "port": 953, "x": null})"));
  Json dict = pb_struct_to_dict(request);
  EXPECT_EQ(
      nlohmann::json(dict),
      nlohmann::json::parse(R"({"credentials": {"channel": "vuzo", "port": 953.0, "x": null}})"));
  // 953 went through the print, and the parse callback made it a double.
  EXPECT_TRUE(dict["credentials"]["port"].is_number_float());
}

TEST(StructJsonTest, StructFieldsKeepNonFiniteNumbersAndKindlessValues) {
  google::protobuf::Struct credentials;
  auto& fields = *credentials.mutable_fields();
  // NaN, minus infinity, a key whose Value has no kind, and a kindless list element: content that
  // the printer writes as texts or leaves out.
  fields["channel"].set_number_value(std::numeric_limits<double>::quiet_NaN());
  fields["port"].set_number_value(-std::numeric_limits<double>::infinity());
  fields["unset"];
  auto* list = fields["list"].mutable_list_value();
  list->add_values();
  list->add_values()->set_string_value("x");
  tollvane::agent::credential::v1alpha1::ValidateCredentialsRequest request;
  *request.mutable_credentials() = credentials;

  // The same checks cover the direct conversion of a Struct and the printed message corrected by
  // reflection.
  for (const Json& content :
       {pb_struct_to_dict(credentials), pb_struct_to_dict(request)["credentials"]}) {
    ASSERT_TRUE(content["channel"].is_number_float()) << content.dump();
    EXPECT_TRUE(std::isnan(content["channel"].get<double>()));
    ASSERT_TRUE(content["port"].is_number_float()) << content.dump();
    EXPECT_EQ(content["port"].get<double>(), -std::numeric_limits<double>::infinity());
    ASSERT_TRUE(content.contains("unset")) << content.dump();
    EXPECT_TRUE(content["unset"].is_null());
    EXPECT_EQ(content["list"], Json::parse(R"([null, "x"])"));
  }
}

}  // namespace
}  // namespace radedevor
