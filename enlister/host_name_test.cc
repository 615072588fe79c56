#include "enlister/host_name.h"

#include <gtest/gtest.h>

namespace enlister {
namespace {

TEST(OfferedHostName, OnlyAValidUtf8NameIsOffered) {
  struct Case {
    const char* label;
    std::string raw;
    std::optional<std::string> offered;
  };
  const Case cases[] = {
      {"ASCII", "agent.example", "agent.example"},
      {"UTF-8", "h\xc3\xb4te.example", "h\xc3\xb4te.example"},
      {"a byte that starts no character", "agent\xff.example", std::nullopt},
      {"a character cut short", "agent\xc3", std::nullopt},
      {"Latin-1", "h\xf4te.example", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(offered_host_name(c.raw), c.offered) << c.label;
  }
}

}  // namespace
}  // namespace enlister
