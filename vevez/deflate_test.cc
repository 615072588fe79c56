#include "vevez/deflate.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace vevez {
namespace {

// Bytes that do not compress, so that the output needs the worst-case room.
std::string noise(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

std::string records(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out += "host-" + std::to_string(i * 7919 % 100003) + ".example.com. 3600 IN A 10.0.0." +
           std::to_string(i % 251) + "\n";
  }
  return out;
}

std::string compressed(std::string_view input) { return std::string(Deflater().compress(input)); }

TEST(DeflaterTest, ReusedStreamsGiveTheBytesOfNewOnes) {
  // Sizes that go up and down, so that the kept buffers are reused, grown
  // and larger than needed in turn.
  const std::vector<std::string> inputs = {records(2000), "",           "a",
                                           noise(70000),  records(3),   std::string(100000, 'z'),
                                           noise(10),     records(2000)};
  Deflater deflater;
  Inflater inflater;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string& input = inputs[i];
    const std::string packed(deflater.compress(input));
    EXPECT_EQ(packed, compressed(input)) << i;
    EXPECT_EQ(inflater.inflate(packed, input.size()), input) << i;
  }
}

TEST(InflaterTest, LimitsTrailingBytesAndShortStreams) {
  const std::string text = records(50);
  const std::string packed = compressed(text);
  struct Case {
    const char* label;
    std::string input;
    std::size_t limit;
    std::string want;
  };
  const Case cases[] = {
      {"whole", packed, text.size(), text},
      {"limit below the output", packed, 100, text.substr(0, 100)},
      {"limit above the output", packed, text.size() + 1000, text},
      {"bytes after the end of the stream", packed + "trailing", text.size() + 8, text},
      {"limit 0 reads nothing", "not deflate at all", 0, ""},
  };
  Inflater inflater;
  for (const Case& c : cases) EXPECT_EQ(inflater.inflate(c.input, c.limit), c.want) << c.label;
  // A stream cut short gives the text's start, not all of it, and no failure.
  const std::string cut(inflater.inflate(packed.substr(0, packed.size() / 2), text.size()));
  EXPECT_LT(cut.size(), text.size());
  EXPECT_EQ(cut, text.substr(0, cut.size()));
}

TEST(InflaterTest, InvalidDataFailsAndTheStreamStaysUsable) {
  const std::string text = records(20);
  Inflater inflater;
  EXPECT_THROW(inflater.inflate(std::string(12, '\xff'), 100), std::invalid_argument);
  EXPECT_EQ(inflater.inflate(compressed(text), text.size()), text);
}

}  // namespace
}  // namespace vevez
