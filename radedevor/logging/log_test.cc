/*
 * Tests the log module end to end: which LOGLEVEL names parse_log_level accepts, the record layout
 * and UTC stamp written after configure_logging, which levels each threshold keeps, and that
 * records and failure traces written from many threads reach standard error whole. Each test first
 * calls configure_logging, because its threshold is shared by every logger and earlier tests
 * change it. It then captures standard error with StderrCapture, splits the text with lines_of and
 * checks each record line with parse_record, which yields the level, component and message.
 */
#include "radedevor/logging/log.h"

#include <cctype>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "radedevor/logging/failure_trace.h"
#include "testing/stderr_capture.h"

namespace radedevor {
namespace {

using spdlog::level::level_enum;
using ::testing::HasSubstr;
using ::testing::Not;

// The parts of one parsed record line; the stamp and thread number are checked by parse_record but
// not kept.
struct Record {
  std::string level;
  std::string component;
  std::string message;
};

// Empty text is false, so a record whose thread field is missing fails; the cast to unsigned char
// keeps std::isdigit defined for bytes above 127.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Splits "[YYYY-MM-DDTHH:MM:SSZ LEVEL component thread]: message", checking
// each part's form; nullopt when the line is not in that layout.
std::optional<Record> parse_record(const std::string& line) {
  // 22 covers the '[', the 20-character stamp and the space after it, so the reads of stamp[i] and
  // line[21] below stay in range.
  if (line.size() < 22 || line[0] != '[') return std::nullopt;
  std::string stamp = line.substr(1, 20);
  // 'd' matches any digit and every other character must match as it stands; for example the
  // stamp's fifth character must be '-' and its last 'Z'.
  const std::string form = "dddd-dd-ddTdd:dd:ddZ";
  for (size_t i = 0; i < form.size(); ++i) {
    bool ok = form[i] == 'd' ? std::isdigit(static_cast<unsigned char>(stamp[i])) != 0
                             : stamp[i] == form[i];
    if (!ok) return std::nullopt;
  }
  size_t end = line.find("]: ");
  if (line[21] != ' ' || end == std::string::npos) return std::nullopt;
  // Only the text between the stamp's trailing space and the first "]: " is split into words.
  std::istringstream fields(line.substr(22, end - 22));
  Record record;
  std::string thread, extra;
  fields >> record.level >> record.component >> thread;
  // A fourth word, or a thread that is not all digits, rejects the line; "INFO app 12 x" and "INFO
  // app t1" both fail.
  if (fields >> extra || !all_digits(thread)) return std::nullopt;
  // Rebuilding the fields with single spaces rejects doubled or leading spaces that >> would skip,
  // such as "INFO  app 12".
  if (line.substr(22, end - 22) != record.level + " " + record.component + " " + thread) {
    return std::nullopt;
  }
  record.message = line.substr(end + 3);
  return record;
}

// getline drops each '\n', and a final newline adds no empty last line, so two one-line records
// give exactly two lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ParseLogLevel, AcceptsExactlyTheTableNames) {
  struct Case {
    const char* name;
    std::optional<level_enum> level;
  } cases[] = {
      {"NOTSET", level_enum::trace},
      {"DEBUG", level_enum::debug},
      {"INFO", level_enum::info},
      {"WARNING", level_enum::warn},
      {"WARN", level_enum::warn},
      {"ERROR", level_enum::err},
      {"CRITICAL", level_enum::critical},
      {"FATAL", level_enum::critical},
      {"info", std::nullopt},
      {"", std::nullopt},
      {"INFO ", std::nullopt},
      {"TRACE", std::nullopt},
  };
  for (const Case& c : cases) {
    // The name is printed in quotes so that the empty and the space-ended names are told apart in
    // a failure.
    EXPECT_EQ(parse_log_level(c.name), c.level) << '"' << c.name << '"';
  }
}

TEST(Log, RecordLayout) {
  configure_logging(level_enum::info);
  testutil::StderrCapture capture;
  // Only the first line of a multi-line message gets the header; the second follows bare, so two
  // records make three lines.
  get_logger("app")->info("first line\nsecond line");
  get_logger("cc")->error("trace id: {}", "x");
  std::vector<std::string> lines = lines_of(capture.text());
  ASSERT_EQ(lines.size(), 3u) << capture.text();
  std::optional<Record> first = parse_record(lines[0]);
  ASSERT_TRUE(first.has_value()) << lines[0];
  EXPECT_EQ(first->level, "INFO");
  EXPECT_EQ(first->component, "app");
  EXPECT_EQ(first->message, "first line");
  EXPECT_EQ(lines[1], "second line");
  std::optional<Record> second = parse_record(lines[2]);
  ASSERT_TRUE(second.has_value()) << lines[2];
  EXPECT_EQ(second->level, "ERROR");
  EXPECT_EQ(second->component, "cc");
  EXPECT_EQ(second->message, "trace id: x");
}

TEST(Log, TimeIsUtc) {
  configure_logging(level_enum::info);
  testutil::StderrCapture capture;
  // The stamp has whole seconds, so it must fall between the two readings taken around the write,
  // equality included.
  std::time_t before = std::time(nullptr);
  get_logger("app")->info("now");
  std::time_t after = std::time(nullptr);
  std::string text = capture.text();
  std::tm utc{};
  // +1 skips the '['; timegm reads the fields as UTC, so a stamp in local time would miss the
  // window by the zone's offset.
  ASSERT_NE(strptime(text.c_str() + 1, "%Y-%m-%dT%H:%M:%SZ", &utc), nullptr) << text;
  std::time_t stamped = timegm(&utc);
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, after);
}

TEST(Log, ThresholdKeepsLevelsAtOrAbove) {
  struct Case {
    const char* name;
    const char* written;  // one letter per level: D I W E C
  } cases[] = {
      {"NOTSET", "DIWEC"}, {"DEBUG", "DIWEC"}, {"INFO", "IWEC"},  {"WARNING", "WEC"},
      {"WARN", "WEC"},     {"ERROR", "EC"},    {"CRITICAL", "C"}, {"FATAL", "C"},
  };
  for (const Case& c : cases) {
    // Every name in the table is known, so the optional always holds a value here.
    configure_logging(*parse_log_level(c.name));
    testutil::StderrCapture capture;
    auto log = get_logger("app");
    log->debug("D");
    log->info("I");
    log->warn("W");
    log->error("E");
    log->critical("C");
    std::string written;
    // Each message is one letter and ends its line; at INFO the D record is dropped and the
    // letters read "IWEC".
    for (const std::string& line : lines_of(capture.text())) written += line.back();
    EXPECT_EQ(written, c.written) << c.name;
  }
}

TEST(Log, LevelNamesAreTheFiveUpperCaseNames) {
  configure_logging(level_enum::trace);
  testutil::StderrCapture capture;
  auto log = get_logger("app");
  log->debug("m");
  log->warn("m");
  log->critical("m");
  std::string text = capture.text();
  // The spaces around each name make a shorter name such as "WARN" or a lower-case one fail the
  // check.
  EXPECT_THAT(text, HasSubstr(" DEBUG app "));
  EXPECT_THAT(text, HasSubstr(" WARNING app "));
  EXPECT_THAT(text, HasSubstr(" CRITICAL app "));
}

TEST(Log, FailureTraceIsWrittenWhateverTheThreshold) {
  configure_logging(level_enum::critical);
  testutil::StderrCapture capture;
  // The threshold is CRITICAL, yet the trace must appear, its last line being "<kind>: <message>".
  write_failure_trace("call /a.B/C", "trace id: 1", "vevez.Timeout", "timeout");
  std::vector<std::string> lines = lines_of(capture.text());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "vevez.Timeout: timeout");
  EXPECT_THAT(capture.text(), HasSubstr("call /a.B/C"));
}

TEST(Log, RecordsFromManyThreadsStayWhole) {
  configure_logging(level_enum::info);
  testutil::StderrCapture capture;
  const std::string payload(300, 'x');
  std::vector<std::thread> threads;
  // 8 threads each write 50 times; every tenth write (i = 0, 10, ... 40) is a failure trace,
  // leaving 45 records per thread.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (i % 10 == 0) {
          write_failure_trace("t", payload, "Kind", std::to_string(t));
        } else {
          get_logger("app")->info("{}", payload);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  int records = 0;
  for (const std::string& line : lines_of(capture.text())) {
    // Lines starting with '[' are records and must parse whole with the full payload; any other
    // line must be a trace header, a payload line or a trace's last line, so a torn write fails
    // one of these checks.
    if (line.starts_with("[")) {
      std::optional<Record> parsed = parse_record(line);
      ASSERT_TRUE(parsed.has_value()) << line;
      EXPECT_EQ(parsed->message, payload);
      ++records;
    } else {
      EXPECT_TRUE(line.starts_with("Traceback (t):") || line == payload ||
                  line.starts_with("Kind: "))
          << line;
    }
  }
  // 8 threads × 45 records = 360 records; a lost or merged record changes the count.
  EXPECT_EQ(records, 8 * 45);
}

}  // namespace
}  // namespace radedevor
