// A server stream written in batches. Each gRPC write with default options is
// one send to the socket, so a long stream written message by message costs a
// system call per message; letting gRPC hold messages back and send them with
// the ones after them costs one per batch. Every BATCH-th message is written
// without the hint, so what waits is bounded, and the call's end flushes the
// rest.
#ifndef RADEDEVOR_APIS_DNS_BATCHED_WRITER_H_
#define RADEDEVOR_APIS_DNS_BATCHED_WRITER_H_

#include <cstddef>

#include <grpcpp/support/sync_stream.h>

namespace radedevor::apis::dns {

template <typename Message>
class BatchedWriter {
 public:
  // Messages per send at most.
  static constexpr std::size_t BATCH = 64;

  // `writer` is not owned and must outlive this object.
  explicit BatchedWriter(grpc::ServerWriterInterface<Message>* writer) : writer_(writer) {}

  // Writes `message` after those written before; false once the client has
  // gone (nothing more can reach it).
  bool write(const Message& message) {
    grpc::WriteOptions options;
    if (++written_ % BATCH != 0) options.set_buffer_hint();
    return writer_->Write(message, options);
  }

 private:
  grpc::ServerWriterInterface<Message>* writer_;
  std::size_t written_ = 0;
};

}  // namespace radedevor::apis::dns

#endif  // RADEDEVOR_APIS_DNS_BATCHED_WRITER_H_
