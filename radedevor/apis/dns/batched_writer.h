// Writes the messages of a server stream so that gRPC sends them in
// batches rather than one system call each.
#ifndef RADEDEVOR_APIS_DNS_BATCHED_WRITER_H_
#define RADEDEVOR_APIS_DNS_BATCHED_WRITER_H_

#include <cstddef>

#include <grpcpp/support/sync_stream.h>

namespace radedevor::apis::dns {

template <typename Message>
class BatchedWriter {
 public:
  explicit BatchedWriter(grpc::ServerWriterInterface<Message>* writer) : writer_(writer) {}

  // Writes `message`, or holds it in gRPC to go with later ones. False once
  // the client has gone. What is held when the call ends goes with its
  // status.
  bool write(const Message& message) {
    // The first write carries the response headers, which gRPC would hold
    // with a hinted message and wait for: it goes without the hint. Later a
    // hinted write returns at once only while gRPC holds less than its own
    // write buffer (64 KiB), so every HELD_BYTES one goes without the hint
    // again: it sends the batch and waits until it is written, which is
    // also where a client that reads slowly holds the writer back.
    held_ += message.ByteSizeLong() + FRAME_HEADER_BYTES;
    if (!first_ && held_ < HELD_BYTES)
      return writer_->Write(message, grpc::WriteOptions().set_buffer_hint());
    first_ = false;
    held_ = 0;
    return writer_->Write(message);
  }

 private:
  static constexpr std::size_t HELD_BYTES = 32 * 1024;
  static constexpr std::size_t FRAME_HEADER_BYTES = 5;

  grpc::ServerWriterInterface<Message>* writer_;
  bool first_ = true;
  std::size_t held_ = 0;
};

}  // namespace radedevor::apis::dns

#endif  // RADEDEVOR_APIS_DNS_BATCHED_WRITER_H_
