/*
 * Checks the strict reply decoders against tables of bodies. Accepted bodies must decode into the
 * right alternative with the expected members. Refused bodies must throw Failure with a message
 * that contains the given text. Because the match is by substring, each case pins only the part of
 * the message it names.
 */
#include "enlister/reply.h"

#include <gtest/gtest.h>

#include "enlister/failure.h"

namespace enlister {
namespace {

// Covers surrounding whitespace, member order, unknown members holding nested containers, escaped
// strings, and the u32 bounds 0 and 4294967295.
TEST(BootstrapReply, AcceptedShapes) {
  struct Case {
    std::string body;
    bool is_result;
    std::string first;   // server certificate, or the refusal's message
    std::string second;  // root certificate, or the refusal's code
  };
  const Case cases[] = {
      {R"({"result":{"serverCertificate":"S","clientRootCertificate":"C"}})", true, "S", "C"},
      {" \n{\"result\" : {\"clientRootCertificate\":\"C\",\"serverCertificate\":\"S\"}}\r\n\t",
       true, "S", "C"},
      {R"({"result":{"serverCertificate":"S","clientRootCertificate":"C","x":[1,{"y":null}],"z":{}}})",
       true, "S", "C"},
      {R"({"result":{"serverCertificate":"S\nT","clientRootCertificate":"\u00e9"}})", true, "S\nT",
       "\xc3\xa9"},
      {R"({"error":{"code":12,"message":"no"}})", false, "no", "12"},
      {R"({"error":{"message":"","code":4294967295,"extra":true}})", false, "", "4294967295"},
      {R"({"error":{"code":0,"message":"m"}})", false, "m", "0"},
  };
  for (const Case& c : cases) {
    QuarvelResponse<BootstrapAgentResponse> r = decode_bootstrap_reply(c.body);
    if (c.is_result) {
      ASSERT_TRUE(std::holds_alternative<BootstrapAgentResponse>(r)) << c.body;
      EXPECT_EQ(std::get<0>(r).server_certificate, c.first);
      EXPECT_EQ(std::get<0>(r).client_root_certificate, c.second);
    } else {
      ASSERT_TRUE(std::holds_alternative<QuarvelError>(r)) << c.body;
      EXPECT_EQ(std::get<1>(r).message, c.first);
      // The code is compared through to_string, so one string column serves both variants.
      EXPECT_EQ(std::to_string(std::get<1>(r).code), c.second);
    }
  }
}

// Exercises each fault path: lexer errors, top-level shapes, variant keys, trailing input, and
// missing, duplicate and mistyped fields, along with the u32 upper bound.
TEST(BootstrapReply, InvalidShapesNameTheFault) {
  // The byte-order-mark case is refused by read_reply before parsing, hence "expected value". The
  // cases "result", [] and null fail at the top with the "map with one variant identifier" text.
  // The cases -1, 1.5 and 1.0 are matched only by struct name. The \xff byte is invalid UTF-8
  // inside a string, so the lexer stops there.
  const std::pair<std::string, std::string> cases[] = {
      {"", "parse error"},
      {"\xef\xbb\xbf{\"error\":{\"code\":1,\"message\":\"m\"}}", "expected value"},
      {R"("result")", "variant identifier"},
      {R"("error")", "variant identifier"},
      {"{}", "variant identifier"},
      {"[]", "variant identifier"},
      {"null", "variant identifier"},
      {R"({"Result":{}})", "unknown variant identifier `Result`"},
      {R"({"result":{"serverCertificate":"S","clientRootCertificate":"C"},"error":{"code":1,"message":"m"}})",
       "second member `error`"},
      {R"({"result":{"serverCertificate":"S","clientRootCertificate":"C"}} x)", "parse error"},
      {R"({"result":{"serverCertificate":"S","clientRootCertificate":"C"}}{})", "parse error"},
      {R"({"result":{"serverCertificate":"S"}})",
       "missing field `clientRootCertificate` in struct BootstrapAgentResponse"},
      {R"({"result":{"servercertificate":"S","clientRootCertificate":"C"}})",
       "missing field `serverCertificate`"},
      {R"({"result":{"serverCertificate":"S","serverCertificate":"T","clientRootCertificate":"C"}})",
       "duplicate field `serverCertificate`"},
      {R"({"result":{"serverCertificate":null,"clientRootCertificate":"C"}})",
       "invalid type: null, expected a string for field `serverCertificate` of struct "
       "BootstrapAgentResponse"},
      {R"({"result":{"serverCertificate":1,"clientRootCertificate":"C"}})",
       "invalid type: integer"},
      {R"({"result":"S"})", "expected struct BootstrapAgentResponse"},
      {R"({"result":null})", "expected struct BootstrapAgentResponse"},
      {R"({"error":{"code":-1,"message":"m"}})", "struct QuarvelError"},
      {R"({"error":{"code":1.5,"message":"m"}})", "struct QuarvelError"},
      {R"({"error":{"code":1.0,"message":"m"}})", "struct QuarvelError"},
      {R"({"error":{"code":4294967296,"message":"m"}})", "expected u32"},
      {R"({"error":{"code":"1","message":"m"}})", "struct QuarvelError"},
      {R"({"error":{"code":1}})", "missing field `message` in struct QuarvelError"},
      {R"({"error":{"code":1,"message":"m","code":2}})", "duplicate field `code`"},
      {R"({"error":null})", "expected struct QuarvelError"},
      {"{\"result\":{\"serverCertificate\":\"\xff\",\"clientRootCertificate\":\"C\"}}",
       "parse error"},
  };
  // A decode that returns instead of throwing is itself a test failure.
  for (const auto& [body, fault] : cases) {
    try {
      decode_bootstrap_reply(body);
      ADD_FAILURE() << "accepted: " << body;
    } catch (const Failure& e) {
      EXPECT_NE(e.message().find(fault), std::string::npos) << body << " -> " << e.message();
    }
  }
}

// VerifyAgentHostResponse binds no fields, so its members are skipped however deeply they nest,
// while the error variant still fills both of its fields.
TEST(VerifyReply, ResultIgnoresItsMembers) {
  const std::pair<std::string, bool> cases[] = {
      {R"({"result":{}})", true},
      {R"({"result":{"anything":[1,2,{"deep":{"er":null}}],"k":"v"}})", true},
      {R"({"error":{"code":3,"message":"unreachable"}})", false},
  };
  for (const auto& [body, is_result] : cases) {
    QuarvelResponse<VerifyAgentHostResponse> r = decode_verify_reply(body);
    EXPECT_EQ(std::holds_alternative<VerifyAgentHostResponse>(r), is_result) << body;
  }
  // std::get would throw if this refusal decoded as a result.
  auto refusal =
      std::get<QuarvelError>(decode_verify_reply(R"({"error":{"code":3,"message":"u"}})"));
  EXPECT_EQ(refusal.code, 3u);
  EXPECT_EQ(refusal.message, "u");
}

// The last case lacks the outer closing brace, so its fault comes from the lexer rather than from
// the reader.
TEST(VerifyReply, InvalidShapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"<html>bad</html>", "parse error"},
      {R"({"result":[]})", "expected struct VerifyAgentHostResponse"},
      {R"({"result":{},"result":{}})", "second member"},
      {R"({"result":{"a":1})", "parse error"},
  };
  for (const auto& [body, fault] : cases) {
    try {
      decode_verify_reply(body);
      ADD_FAILURE() << "accepted: " << body;
    } catch (const Failure& e) {
      EXPECT_NE(e.message().find(fault), std::string::npos) << body << " -> " << e.message();
    }
  }
}

}  // namespace
}  // namespace enlister
