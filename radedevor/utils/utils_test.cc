/*
 * Tests the record-data text conversions only through their public functions. read_record_data
 * turns a data text into RecordData fields and an optional comment, get_record_data writes fields
 * back as text, and the round-trip test chains the two. The join and fields helpers turn a
 * RecordData into one flat string and back, so each table row states its whole expectation on one
 * line. SCOPED_TRACE or streamed messages name the input of a failing row. The smaller helpers
 * (should_quote_field, unquote, split_and_remove_quotes, the chunkers) are checked directly
 * against literal inputs.
 */
#include "radedevor/utils/utils.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "dnstext/error.h"

namespace radedevor {
namespace {

// Every read uses this zone as the origin, so names under it come back relative
// ("mail.zone.example." gives "mail", "zone.example." gives "@") while names outside it stay
// absolute.
constexpr std::string_view ZONE = "zone.example";

// Fields joined by '|', a character no expected field in these tests holds; a separator is added
// only once some text is already in `out`.
std::string join(const RecordData& data) {
  std::string out;
  for (const auto& field : data.fields()) {
    if (!out.empty()) out += '|';
    out += field;
  }
  return out;
}

// Builds the input side of the get_record_data tests, one field per text, in the order given.
RecordData fields(std::initializer_list<std::string> texts) {
  RecordData data;
  for (const auto& t : texts) data.add_fields(t);
  return data;
}

// One row per type or notation. SOA durations come back in seconds (1h is 3600, 15m is 900, 1w is
// 604800). TXT escapes are decoded to bytes, while HINFO keeps its escapes as written. SVCB values
// gain quotes, generic hex is lowercased, and TYPE15 reads as MX.
TEST(ReadRecordDataTest, FieldsOfEachType) {
  // 344 base64 characters; the expected fields cut them into ten pieces of 32 and one of 24 (10 ×
  // 32 + 24 = 344).
  const std::string key344(344, 'A');
  const std::string dnskey_fields =
      "257|3|8|" + std::string(32, 'A') + "|" + std::string(32, 'A') + "|" + std::string(32, 'A') +
      "|" + std::string(32, 'A') + "|" + std::string(32, 'A') + "|" + std::string(32, 'A') + "|" +
      std::string(32, 'A') + "|" + std::string(32, 'A') + "|" + std::string(32, 'A') + "|" +
      std::string(32, 'A') + "|" + std::string(24, 'A');
  struct {
    std::string type;
    std::string data;
    std::string fields;
  } cases[] = {
      {"MX", "10 mail.zone.example.", "10|mail"},
      {"MX", "10 mail", "10|mail"},
      {"MX", "10 zone.example.", "10|@"},
      {"MX", "10 mail.other.example.", "10|mail.other.example."},
      {"MX", "0 .", "0|."},
      {"SOA", "ns1 hostmaster 2024010101 1h 15m 1w 300",
       "ns1|hostmaster|2024010101|3600|900|604800|300"},
      {"TXT", "\"multi\" \"line\"", "multi|line"},
      {"TXT", "\"say \\\"hi\\\"\"", "say \"hi\""},
      {"TXT", "\"back\\\\slash\" \"caf\\195\\169\"", "back\\slash|caf\xc3\xa9"},
      {"txt", "plain", "plain"},
      {"HINFO", "\"Intel Xeon\" \"Linux\"", "Intel Xeon|Linux"},
      {"HINFO", "\"a\\\"b\" c", "a\\\"b|c"},
      {"SPF", "\"v=spf1 -all\"", "v=spf1 -all"},
      {"DNSKEY", "257 3 8 " + key344, dnskey_fields},
      {"SVCB", "1 svc.zone.example. alpn=h2,h3 port=443", "1|svc|alpn=\"h2,h3\"|port=\"443\""},
      {"NAPTR", "100 10 \"U\" \"E2U+sip\" \"!^.*$!sip:info@example.com!\" .",
       "100|10|U|E2U+sip|!^.*$!sip:info@example.com!|."},
      {"CAA", "0 issue \"ca.example.net; account=1\"", "0|issue|ca.example.net; account=1"},
      {"AAAA", "2001:DB8::1", "2001:DB8::1"},
      {"MB", "\\# 3 0a0B0c", "\\#|3|0a0b0c"},
      {"TYPE15", "10 mail", "10|mail"},
      {"NSAP_PTR", "host", "host"},
      {"CNAME", "it\\'s", "it's"},
      {"RP", "a'b c'd", "a'b|c'd"},
      {"HINFO", "\"\\\"quoted\\\"\" \"it's\"", "\\\"quoted\\\"|it's"},
      {"APL", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.data);
    RecordData data = read_record_data("IN", c.type, c.data, ZONE);
    EXPECT_EQ(join(data), c.fields);
    // No row has text after ";", so no row may set quarvel_properties.
    EXPECT_FALSE(data.has_quarvel_properties());
  }
}

// 300 letters in one quoted string give one string of 255 and one of 45. A trailing comment
// survives the re-cut.
TEST(ReadRecordDataTest, LongTxtIsCutIntoStrings) {
  std::string letters(300, 'x');
  RecordData data = read_record_data("IN", "TXT", "\"" + letters + "\"", ZONE);
  ASSERT_EQ(data.fields_size(), 2);
  EXPECT_EQ(data.fields(0), std::string(255, 'x'));
  EXPECT_EQ(data.fields(1), std::string(45, 'x'));

  data = read_record_data("IN", "TXT", "\"" + letters + "\" ; note", ZONE);
  EXPECT_EQ(data.fields_size(), 2);
  EXPECT_EQ(data.quarvel_properties().comment(), "note");

  // Escapes and multi-byte characters are never cut apart.
  std::string escaped;
  // Each repeat is an escaped quote plus the two bytes of é: three bytes once read, 600 in all, so
  // at least three strings result. Their concatenation must equal the decoded text exactly.
  for (int i = 0; i < 200; ++i) escaped += "\\\"\xc3\xa9";
  data = read_record_data("IN", "TXT", "\"" + escaped + "\"", ZONE);
  std::string joined;
  for (const auto& f : data.fields()) {
    EXPECT_LE(f.size(), 255u);
    joined += f;
  }
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += "\"\xc3\xa9";
  EXPECT_EQ(joined, expected);

  // Escaped quotes and blanks stay inside their own string when long data is
  // cut, wherever they stand in it.
  const std::string a255(255, 'a');
  const std::string a45(45, 'a');
  // Rows place an escaped quote, an escaped blank, an escaped backslash and an empty string at the
  // cut point or next to it. The last row shows that an empty string disappears from long data.
  struct {
    std::string data;
    std::vector<std::string> fields;
  } cases[] = {
      {"\"" + a255 + a45 + "\\\"\"", {a255, a45 + "\""}},
      {"\"" + a255 + a45 + "\" \"ends \\\"\"", {a255, a45, "ends \""}},
      {"\"" + a45 + "\" b\\ c \"" + a255 + "\"", {a45, "b c", a255}},
      {"\"" + a255 + "\\\\\" ; note", {a255, "\\"}},
      {"\"" + a255 + "\" \"\" \"x\\\\y\"", {a255, "x\\y"}},
  };
  for (const auto& c : cases) {
    data = read_record_data("IN", "TXT", c.data, ZONE);
    EXPECT_EQ(std::vector<std::string>(data.fields().begin(), data.fields().end()), c.fields)
        << c.data;
  }
}

// Blanks and other ASCII whitespace after ";" are stripped, trailing ones kept. A bare ";" sets
// nothing, while "; " sets an empty comment: its text " " is non-empty before stripping.
TEST(ReadRecordDataTest, Comments) {
  struct {
    const char* data;
    const char* comment;  // nullptr: no quarvel_properties
  } cases[] = {
      {"10 mail ; primary", "primary"},
      {"10 mail ;primary", "primary"},
      {"10 mail ;  \tspaced out ", "spaced out "},
      {"10 mail ;\v\f\r\tnote", "note"},
      {"10 mail ;", nullptr},
      {"10 mail ; ", ""},
      {"10 mail", nullptr},
  };
  for (const auto& c : cases) {
    RecordData data = read_record_data("IN", "MX", c.data, ZONE);
    EXPECT_EQ(join(data), "10|mail") << c.data;
    EXPECT_EQ(data.has_quarvel_properties(), c.comment != nullptr) << c.data;
    if (c.comment) {
      EXPECT_EQ(data.quarvel_properties().comment(), c.comment) << c.data;
    }
  }
  // A ";" inside a quoted string is data; only the one after the string starts the comment.
  RecordData txt = read_record_data("IN", "TXT", "\"a;b\" ; c", ZONE);
  EXPECT_EQ(join(txt), "a;b");
  EXPECT_EQ(txt.quarvel_properties().comment(), "c");
}

// Each row must throw dnstext::ParseError specifically. The rows cover an unknown type or class, a
// type code past 16 bits, too few or too many fields, an address octet over 255, empty TXT, a
// quoted name, bad base64 and a generic length that does not fit the type.
TEST(ReadRecordDataTest, Rejections) {
  struct {
    const char* rclass;
    const char* type;
    std::string data;
  } cases[] = {
      {"IN", "BOGUS", "x"},
      {"IN", "TYPE65536", "\\# 0"},
      {"IN", "MB", "mail.zone.example."},
      {"IN", "MX", "10"},
      {"IN", "MX", "10 mail extra"},
      {"IN", "A", "300.0.0.1"},
      {"IN", "TXT", ""},
      {"IN", "TXT", "; just a comment"},
      {"IN", "NS", "\"quoted\""},
      {"IN", "DNSKEY", "257 3 8 !!!!"},
      {"IN", "A", "\\# 5 c000020101"},
      {"XX", "A", "192.0.2.1"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(read_record_data(c.rclass, c.type, c.data, ZONE), dnstext::ParseError)
        << c.type << " " << c.data;
  }
  // The class text is only checked for being a class: CH data is read exactly as IN data.
  RecordData other_class = read_record_data("CH", "A", "192.0.2.1", ZONE);
  EXPECT_EQ(join(other_class), "192.0.2.1");
}

// The rows are a lone high byte, a truncated two-byte sequence in the second string, and an
// encoded surrogate. ParseError is caught first, so being rejected as bad input counts as a
// failure even if ParseError derives from runtime_error.
TEST(ReadRecordDataTest, InvalidUtf8InTxtIsAnInternalFailure) {
  for (const char* data : {"\"\\255\"", "\"ok\" \"\\195\"", "\"\\237\\160\\128\""}) {
    try {
      read_record_data("IN", "TXT", data, ZONE);
      ADD_FAILURE() << "accepted " << data;
    } catch (const dnstext::ParseError&) {
      ADD_FAILURE() << "rejected as bad data instead of failing: " << data;
    } catch (const std::runtime_error&) {
    }
  }
}

// The fields, not the texts, are compared, because writing normalizes, for example by quoting SVCB
// values. The last row has control bytes that must be written back as \DDD escapes to survive.
TEST(RecordDataTest, ReadWriteRoundTrip) {
  struct {
    const char* type;
    const char* data;
  } cases[] = {
      {"A", "192.0.2.1"},
      {"MX", "10 mail.other.example."},
      {"SOA", "ns1 hostmaster 1 2 3 4 5"},
      {"TXT", "\"multi\" \"line\""},
      {"TXT", "\"quote \\\" and back\\\\slash\" \"\""},
      {"SPF", "\"v=spf1 include:x.example -all\""},
      {"HINFO", "\"Intel Xeon\" \"Linux\""},
      {"HINFO", "\"\\\"quoted\\\"\" \"it's\""},
      {"RP", "a'b c'd"},
      {"X25", "\"311 061\""},
      {"ISDN", "\"150 862\" \"004\""},
      {"CAA", "0 issue \"ca.example.net; account=1\""},
      {"AVC", "\"app-name:Web Ex\""},
      {"NAPTR", "100 10 \"U\" \"E2U+sip\" \"!^.*$!sip:info@example.com!\" ."},
      {"SVCB", "1 svc alpn=h2,h3 port=443"},
      {"LOC", "52 22 23 N 4 53 32 E -2m 3m"},
      {"RRSIG", "A 8 3 86400 20300101000000 20200101000000 12345 zone.example. AQIDBA=="},
      {"MB", "\\# 2 0000"},
      {"TXT", "\"line\\010break\" \"nul\\000\\127\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.data);
    RecordData first = read_record_data("IN", c.type, c.data, ZONE);
    std::string written = get_record_data(c.type, first);
    RecordData second = read_record_data("IN", c.type, written, ZONE);
    EXPECT_EQ(join(second), join(first)) << written;
  }
}

// A field that already carries its quotes is unquoted and quoted again, not doubled. \n, \r and
// DEL become \010, \013 and \127, while tab and UTF-8 bytes stay bare. An unknown type with no
// fields gives "", because should_quote_field is never reached.
TEST(GetRecordDataTest, QuotesCharacterStrings) {
  struct {
    const char* type;
    RecordData data;
    const char* text;
  } cases[] = {
      {"TXT", fields({"multi", "line"}), "\"multi\" \"line\""},
      {"TXT", fields({"\"already\""}), "\"already\""},
      {"TXT", fields({"say \"hi\"", "a\\b"}), "\"say \\\"hi\\\"\" \"a\\\\b\""},
      // A line break would end the record line: control characters are
      // written as escapes, a tab and bytes beyond ASCII as they are.
      {"TXT", fields({"a\nwww 300 A 192.0.2.66", "\r\x7f\tcaf\xc3\xa9"}),
       "\"a\\010www 300 A 192.0.2.66\" \"\\013\\127\tcaf\xc3\xa9\""},
      {"NAPTR", fields({"100", "10", "U", "\"E2U+sip\"", "!^.*$!x!", "."}),
       "100 10 \"U\" \"E2U+sip\" \"!^.*$!x!\" ."},
      {"MX", fields({"10", "mail"}), "10 mail"},
      {"SPF", fields({"v=spf1 -all"}), "\"v=spf1 -all\""},
      {"HINFO", fields({"Intel Xeon", "Linux"}), "\"Intel Xeon\" \"Linux\""},
      {"CAA", fields({"0", "issue", "ca.example.net"}), "0 issue \"ca.example.net\""},
      {"SVCB", fields({"1", "svc", "alpn=\"h2,h3\""}), "1 svc alpn=\"h2,h3\""},
      {"BOGUS", fields({}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(get_record_data(c.type, c.data), c.text) << c.type;
  EXPECT_THROW(get_record_data("BOGUS", fields({"x"})), std::invalid_argument);
}

// Type texts match in any case and in TYPEnn form; NAPTR quotes only fields 2 to 4, and
// is_txt_type is false for SPF.
TEST(UtilsTest, ShouldQuoteField) {
  struct {
    const char* type;
    std::size_t fieldno;
    bool quoted;
  } cases[] = {
      {"TXT", 0, true},   {"txt", 7, true},   {"TYPE16", 1, true}, {"NAPTR", 1, false},
      {"NAPTR", 2, true}, {"naptr", 4, true}, {"NAPTR", 5, false}, {"MX", 0, false},
      {"MX", 1, false},   {"SPF", 0, true},   {"AVC", 1, true},    {"HINFO", 1, true},
      {"CAA", 1, false},  {"CAA", 2, true},   {"SVCB", 2, false},  {"X25", 0, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(should_quote_field(c.type, c.fieldno), c.quoted) << c.type << c.fieldno;
  EXPECT_THROW(should_quote_field("BOGUS", 0), std::invalid_argument);
  EXPECT_TRUE(is_txt_type("TXT"));
  EXPECT_TRUE(is_txt_type("type16"));
  EXPECT_FALSE(is_txt_type("SPF"));
  EXPECT_FALSE(is_txt_type("BOGUS"));
}

// Every quote at both ends is removed, so doubled quotes go too, and a lone quote gives "".
// Mismatched ends are left untouched. In "'\"a\"'" only the outer apostrophes go.
TEST(UtilsTest, Unquote) {
  struct {
    const char* text;
    const char* result;
  } cases[] = {
      {"\"abc\"", "abc"},
      {"'abc'", "abc"},
      {"\"\"abc\"\"", "abc"},
      {"\"", ""},
      {"'", ""},
      {"abc", "abc"},
      {"\"abc", "\"abc"},
      {"\"abc'", "\"abc'"},
      {"'\"a\"'", "\"a\""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(unquote(c.text), c.result) << c.text;
}

// A second blank yields an empty item and a tab does not separate. An unclosed quote leaves the
// rest split on blanks, and a quote inside an item keeps its blank and its quotes.
TEST(UtilsTest, SplitAndRemoveQuotes) {
  struct {
    const char* text;
    std::vector<std::string> items;
  } cases[] = {
      {"a b c", {"a", "b", "c"}},
      {"  a b  ", {"a", "b"}},
      {"a  b", {"a", "", "b"}},
      {"\"a b\" c", {"a b", "c"}},
      {"'a b' \"c d\"", {"a b", "c d"}},
      {"\"it's\" x", {"it's", "x"}},
      {"alpn=\"h2 h3\" port=1", {"alpn=\"h2 h3\"", "port=1"}},
      {"\"open b c", {"\"open", "b", "c"}},
      {"a \"open b", {"a \"open", "b"}},
      {"a\tb", {"a\tb"}},
      {"", {}},
      {"   ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_and_remove_quotes(c.text), c.items) << c.text;
}

TEST(UtilsTest, ChunksAndEscapes) {
  // Seven bytes in pieces of three leave a last piece of one; six leave none short.
  EXPECT_EQ(chunk_data("abcdefg", 3), (std::vector<std::string>{"abc", "def", "g"}));
  EXPECT_EQ(chunk_data("abcdef", 3), (std::vector<std::string>{"abc", "def"}));
  EXPECT_TRUE(chunk_data("", 3).empty());
  EXPECT_EQ(escape_quotes("a\"b\"\""), "a\\\"b\\\"\\\"");
  EXPECT_EQ(escape_quotes("none"), "none");
}

// The re-cut collapses the blanks before a comment to one, turns apostrophes into double quotes
// and drops an empty string. In unquoted data, the blank after 255 letters becomes the first byte
// of the second piece.
TEST(UtilsTest, ChunkTxtRdata) {
  const std::string a255(255, 'a');
  const std::string b45(45, 'b');
  struct {
    std::string data;
    std::string result;
  } cases[] = {
      {"\"short\" \"strings\"", "\"short\" \"strings\""},
      {"\"short\"   ; note", "\"short\" ; note"},
      {"\"" + a255 + b45 + "\"", "\"" + a255 + "\" \"" + b45 + "\""},
      {"\"" + a255 + "\" \"" + b45 + "\"", "\"" + a255 + "\" \"" + b45 + "\""},
      {"'" + a255 + "'", "\"" + a255 + "\""},
      {a255 + " " + b45, "\"" + a255 + "\" \" " + b45 + "\""},
      {"\"" + a255 + b45 + "\" ; keep", "\"" + a255 + "\" \"" + b45 + "\" ; keep"},
      {"\"" + a255 + "\" \"\"", "\"" + a255 + "\""},
      {a255 + "\"q", "\"" + a255 + "\" \"\\\"q\""},
  };
  for (const auto& c : cases) EXPECT_EQ(chunk_txt_rdata(c.data), c.result) << c.data;

  // Long TXT data in the generic form is read as it stands.
  std::string hex = "c8";
  for (int i = 0; i < 200; ++i) hex += "61";
  RecordData data = read_record_data("IN", "TXT", "\\# 201 " + hex, ZONE);
  ASSERT_EQ(data.fields_size(), 1);
  EXPECT_EQ(data.fields(0), std::string(200, 'a'));
}

}  // namespace
}  // namespace radedevor
