// Runs every case of the official JSON Schema Test Suite for draft 2020-12
// (the required tests, not optional/). The suite's remote documents are
// served from disk under http://localhost:1234/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "jsonschema/validator.h"

namespace jsonschema {
namespace {

namespace fs = std::filesystem;

// "<file>: <case description>" of cases that cannot pass, with the reason.
// Every case passes today, so the list is empty.
const std::map<std::string, std::string> kSkippedCases = {};

fs::path suite_root() {
  const char* shared = std::getenv("ZW_SHARED_DIR");
  return fs::path(shared == nullptr ? "../shared" : shared) / "jsonschema" / "test-suite";
}

Json read_json(const fs::path& path) {
  std::ifstream in(path);
  return Json::parse(in);
}

std::optional<Json> load_remote(const std::string& uri) {
  constexpr std::string_view kPrefix = "http://localhost:1234/";
  if (!uri.starts_with(kPrefix)) {
    return std::nullopt;
  }
  fs::path path = suite_root() / "remotes" / uri.substr(kPrefix.size());
  if (!fs::is_regular_file(path)) {
    return std::nullopt;
  }
  return read_json(path);
}

TEST(OfficialSuite, EveryRequiredCasePasses) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(suite_root() / "tests" / "draft2020-12")) {
    if (entry.is_regular_file() && entry.path().extension() == ".json")
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << "test suite not found under " << suite_root();

  for (const fs::path& file : files) {
    for (const Json& group : read_json(file)) {
      std::string name =
          file.filename().string() + ": " + group.at("description").get<std::string>();
      if (kSkippedCases.contains(name)) continue;
      std::optional<Validator> validator;
      try {
        validator.emplace(group.at("schema"), load_remote);
      } catch (const SchemaError& e) {
        ADD_FAILURE() << name << ": schema does not compile: " << e.what();
        continue;
      }
      for (const Json& test : group.at("tests")) {
        const bool expected = test.at("valid").get<bool>();
        const std::string description = name + " / " + test.at("description").get<std::string>();
        EXPECT_EQ(validator->is_valid(test.at("data")), expected) << description;
        std::optional<Violation> violation = validator->validate(test.at("data"));
        EXPECT_EQ(!violation.has_value(), expected) << description;
      }
    }
  }
}

}  // namespace
}  // namespace jsonschema
