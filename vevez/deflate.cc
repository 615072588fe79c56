#include "vevez/deflate.h"

#include <zlib.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vevez {
namespace {

constexpr int RAW_WINDOW_BITS = -15;  // negative: no zlib header or trailer

// Worded as the codec's other library failures, whose part this is.
[[noreturn]] void zlib_failure(const char* what) {
  throw std::runtime_error(std::string("command channel codec: library call failed: ") + what);
}

// Streams kept per direction: enough for the agent's concurrent calls, each
// holding a connection or two, while a stream costs up to a quarter MiB.
constexpr std::size_t KEPT_STREAMS = 16;

// Set-up streams of one direction that no owner holds; the next owner resets
// the one it takes before its first message, as before every later one.
class KeptStreams {
 public:
  explicit KeptStreams(int (*end)(z_streamp)) : end_(end) {}

  // A kept stream, or null when none is kept.
  z_stream_s* take() {
    std::lock_guard<std::mutex> lock(lock_);
    if (streams_.empty()) return nullptr;
    z_stream_s* stream = streams_.back();
    streams_.pop_back();
    return stream;
  }

  void keep(z_stream_s* stream) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (streams_.size() < KEPT_STREAMS) {
        streams_.push_back(stream);
        return;
      }
    }
    end_(stream);
    delete stream;
  }

 private:
  int (*const end_)(z_streamp);
  std::mutex lock_;
  std::vector<z_stream_s*> streams_;
};

// Never destroyed, so that owners may still end while the process exits.
KeptStreams& kept_deflaters() {
  static KeptStreams* const kept = new KeptStreams(&deflateEnd);
  return *kept;
}

KeptStreams& kept_inflaters() {
  static KeptStreams* const kept = new KeptStreams(&inflateEnd);
  return *kept;
}

}  // namespace

namespace deflate_internal {

void KeepDeflate::operator()(z_stream_s* stream) const { kept_deflaters().keep(stream); }

void KeepInflate::operator()(z_stream_s* stream) const { kept_inflaters().keep(stream); }

char* Buffer::at_least(std::size_t size) {
  if (size > size_) {
    bytes_ = std::make_unique_for_overwrite<char[]>(size);
    size_ = size;
  }
  return bytes_.get();
}

}  // namespace deflate_internal

std::string_view Deflater::compress(std::string_view input) {
  if (!stream_) stream_.reset(kept_deflaters().take());
  if (!stream_) {
    auto fresh = std::make_unique<z_stream>();
    if (deflateInit2(fresh.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, RAW_WINDOW_BITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      zlib_failure("deflateInit2");
    }
    stream_.reset(fresh.release());
  } else if (deflateReset(stream_.get()) != Z_OK) {
    zlib_failure("deflateReset");
  }
  z_stream& zs = *stream_;
  // Room for the worst case, so that one call finishes the stream.
  const std::size_t room = deflateBound(&zs, input.size());
  char* out = out_.at_least(room);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  zs.avail_in = static_cast<uInt>(input.size());
  zs.next_out = reinterpret_cast<Bytef*>(out);
  zs.avail_out = static_cast<uInt>(room);
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) zlib_failure("deflate");
  return std::string_view(out, room - zs.avail_out);
}

std::string_view Inflater::inflate(std::string_view input, std::size_t limit) {
  if (limit == 0) return {};
  if (!stream_) stream_.reset(kept_inflaters().take());
  if (!stream_) {
    auto fresh = std::make_unique<z_stream>();
    if (inflateInit2(fresh.get(), RAW_WINDOW_BITS) != Z_OK) zlib_failure("inflateInit2");
    stream_.reset(fresh.release());
  } else if (inflateReset(stream_.get()) != Z_OK) {
    zlib_failure("inflateReset");
  }
  z_stream& zs = *stream_;
  char* out = out_.at_least(limit);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  zs.avail_in = static_cast<uInt>(input.size());
  zs.next_out = reinterpret_cast<Bytef*>(out);
  zs.avail_out = static_cast<uInt>(limit);
  // One call runs until the stream ends, the input runs out or `limit` bytes
  // are out; Z_BUF_ERROR says the input ran out before anything more came.
  const int rc = ::inflate(&zs, Z_NO_FLUSH);
  if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
    throw std::invalid_argument("command channel data is not valid DEFLATE");
  }
  return std::string_view(out, limit - zs.avail_out);
}

}  // namespace vevez
