#include "vevez/deflate.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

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

// What a stream set up for this one input gives, straight from zlib.
std::string fresh_stream_bytes(std::string_view input) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, input.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  zs.avail_in = static_cast<uInt>(input.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  return out;
}

// Streams outlive their owners for later ones: whatever state an owner left
// its streams in, the next owners' output is that of new streams.
TEST(DeflateStreamsTest, LaterOwnersTakeUpStreamsAsNew) {
  const std::string text = records(300);
  const std::string packed = fresh_stream_bytes(text);
  struct Case {
    const char* label;
    std::string input;
    std::size_t limit;
  };
  const Case leftovers[] = {
      {"after a whole message", packed, text.size()},
      {"after output cut at the limit", packed, 10},
      {"after a stream cut short", packed.substr(0, packed.size() / 3), text.size()},
      {"after data that is not DEFLATE", std::string(12, '\xff'), 100},
  };
  for (const Case& c : leftovers) {
    // More owners at once than streams are kept, so that some are set up anew.
    {
      std::vector<Deflater> deflaters(40);
      std::vector<Inflater> inflaters(40);
      for (Deflater& d : deflaters) d.compress(noise(5000));
      for (Inflater& i : inflaters) {
        try {
          i.inflate(c.input, c.limit);
        } catch (const std::invalid_argument&) {
        }
      }
    }
    std::vector<Deflater> deflaters(40);
    std::vector<Inflater> inflaters(40);
    for (std::size_t k = 0; k < deflaters.size(); ++k) {
      EXPECT_EQ(deflaters[k].compress(text), packed) << c.label << " " << k;
      EXPECT_EQ(inflaters[k].inflate(packed, text.size()), text) << c.label << " " << k;
    }
  }
}

}  // namespace
}  // namespace vevez
