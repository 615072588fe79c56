// e2e_stream_floor: a bare gRPC server that streams, to every ListRecordSets
// call, the record sets of a file the driver wrote (each a 4-byte big-endian
// length and a serialized ListRecordSetsResponse), all parsed before it
// listens. It prints its address as one line on standard output and serves
// until standard input ends, so it never outlives the driver.
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "bench/e2e/stream_floor.h"

int main(int argc, char** argv) {
  CLI::App app{"Streams prepared record sets to every ListRecordSets call."};
  std::string path;
  app.add_option("--sets", path, "the file of record sets")->required()->check(CLI::ExistingFile);
  CLI11_PARSE(app, argc, argv);

  std::ifstream in(path, std::ios::binary);
  e2e::StreamFloor::Sets sets;
  unsigned char prefix[4];
  while (in.read(reinterpret_cast<char*>(prefix), sizeof prefix)) {
    const std::uint32_t size = (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
                               (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
    std::string bytes(size, '\0');
    if (!in.read(bytes.data(), size) || !sets.emplace_back().ParseFromString(bytes)) {
      std::cerr << "e2e_stream_floor: " << path << " holds a broken record set\n";
      return 1;
    }
  }
  const e2e::StreamFloor floor(std::move(sets));
  std::cout << floor.address() << std::endl;

  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}
