/*
 * Runs the built rdata-convert on JSON lines fed from a temporary file and checks its output: read
 * mode turns record text into fields, a comment or a reject, write mode turns fields back into
 * record text, and a line that is not JSON yields an error object.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Runs the tool on `input` and gives its standard output.
std::string run(const std::string& args, const std::string& input) {
  // One input file per test: CTest may run the tests of this binary at once.
  std::string path = ::testing::TempDir() + "rdata_convert_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".jsonl";
  // The temporary stream is flushed and closed at the end of this statement, before the tool reads
  // the file.
  std::ofstream(path) << input;
  std::string command = std::string(RDATA_CONVERT_PATH) + " " + args + " < " + path;
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // pclose gives the tool's wait status, so 0 also means it exited with status 0.
  EXPECT_EQ(pclose(pipe), 0);
  return out;
}

TEST(RdataConvertTest, ReadsRecordData) {
  std::string out =
      run("", R"({"origin": "zone.example.", "type": "MX", "data": "10 mail.zone.example."})"
              "\n"
              R"({"origin": "zone.example", "type": "TXT", "data": "\"a b\" c ; note"})"
              "\n"
              R"({"origin": "zone.example", "type": "A", "data": "1.2.3 ; "})"
              "\n"
              R"({"origin": "zone.example", "type": "A", "data": "192.0.2.1 ; "})"
              "\n"
              "not json\n");
  // The text for "not json" comes from the JSON library, so only its key and that it is the single
  // last line are checked.
  std::string last = "{\"error\":";
  size_t cut = out.rfind(last);
  ASSERT_NE(cut, std::string::npos) << out;
  EXPECT_EQ(out.substr(0, cut),
            "{\"fields\":[\"10\",\"mail\"]}\n"
            "{\"fields\":[\"a b\",\"c\"],\"comment\":\"note\"}\n"
            "{\"reject\":\"invalid IPv4 address '1.2.3'\"}\n"
            "{\"fields\":[\"192.0.2.1\"],\"comment\":\"\"}\n");
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(out.find('\n', cut), out.size() - 1);
}

TEST(RdataConvertTest, WritesRecordData) {
  std::string out = run("--write", R"({"type": "TXT", "fields": ["multi", "line"]})"
                                   "\n"
                                   R"({"type": "MX", "fields": ["10", "mail"]})"
                                   "\n");
  EXPECT_EQ(out, "{\"data\":\"\\\"multi\\\" \\\"line\\\"\"}\n{\"data\":\"10 mail\"}\n");
}

}  // namespace
