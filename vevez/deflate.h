// Raw DEFLATE streams (no zlib header or trailer) for the command channel's
// compressed form, each kept for the life of its owner and reset between
// messages: setting a stream up costs more than compressing or inflating a
// small message, and a reset stream treats every message as a whole of its
// own, exactly as a new one would. For the same reason a few streams outlive
// their owners for the next owner to take up: a connection that
// carries one small request and its reply would otherwise set up both
// directions' streams for it. Each object is for one thread at a time.
#ifndef VEVEZ_DEFLATE_H_
#define VEVEZ_DEFLATE_H_

#include <cstddef>
#include <memory>
#include <string_view>

struct z_stream_s;

namespace vevez {

namespace deflate_internal {

// Keep a stream for a later owner, or end it when enough are kept.
struct KeepDeflate {
  void operator()(z_stream_s* stream) const;
};
struct KeepInflate {
  void operator()(z_stream_s* stream) const;
};

// An output buffer kept between messages; it grows, never zero-filled, since
// the stream overwrites what it hands out.
class Buffer {
 public:
  char* at_least(std::size_t size);

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
};

}  // namespace deflate_internal

class Deflater {
 public:
  // Compresses `input` at the default level with a 32 KiB window, the bytes
  // a new stream would give. Returns them, valid until the next call. Fails
  // with std::runtime_error when zlib cannot set the stream up.
  std::string_view compress(std::string_view input);

 private:
  std::unique_ptr<z_stream_s, deflate_internal::KeepDeflate> stream_;  // taken on first use
  deflate_internal::Buffer out_;
};

class Inflater {
 public:
  // Inflates `input` until `limit` bytes are produced or the stream ends;
  // bytes after the end of the stream are ignored, and so is all of `input`
  // when `limit` is 0. Returns what came out, valid until the next call.
  // `limit` is the size of the buffer set aside, so the caller bounds it.
  // Fails with std::invalid_argument when `input` is not valid DEFLATE, and
  // with std::runtime_error when zlib cannot set the stream up.
  std::string_view inflate(std::string_view input, std::size_t limit);

 private:
  std::unique_ptr<z_stream_s, deflate_internal::KeepInflate> stream_;  // taken on first use
  deflate_internal::Buffer out_;
};

}  // namespace vevez

#endif  // VEVEZ_DEFLATE_H_
