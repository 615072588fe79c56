// to_wire/from_wire on messages of 1 KiB, 64 KiB and 1 MiB in each mode,
// beside the bare library work on the same bytes: HMAC-MD5 for signing,
// plus AES-256-CBC for encryption, plus raw DEFLATE for compression (a
// memcpy stands in for the unsigned mode). Bytes processed are the encoded
// inner table's, so codec and bare figures compare directly. Two shapes:
// "records", a list of record lines of about 45 bytes as a zone read returns
// them, where decoding pays one allocation per value, and "bulk", values of
// 4 KiB, where it does not.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "vevez/wire.h"

namespace {

constexpr std::string_view SECRET = "bench-secret";

enum class Mode { kUnsigned, kSigned, kAes256, kAes256z };
constexpr const char* MODE_NAMES[] = {"unsigned", "signed", "aes256", "aes256z"};

enum class Shape { kRecords, kBulk };
constexpr const char* SHAPE_NAMES[] = {"records", "bulk"};

std::string record_line(unsigned i) {
  return "host-" + std::to_string(i * 7919 % 100003) + ".example.com. 3600 IN A 10." +
         std::to_string(i % 251) + "." + std::to_string(i * 31 % 253) + "." +
         std::to_string(i * 17 % 239);
}

// A reply of about `size` bytes.
vevez::Table make_message(std::size_t size, Mode mode, Shape shape) {
  vevez::List records;
  std::size_t total = 0;
  for (unsigned i = 0; total < size; ++i) {
    std::string value = record_line(i);
    if (shape == Shape::kBulk) {
      while (value.size() < 4096 && total + value.size() < size) {
        value.push_back('\n');
        value.append(record_line(++i));
      }
    }
    total += value.size() + 5;
    records.emplace_back(std::move(value));
  }
  vevez::Table ctrl{{"_rpl", "1"}, {"_rseq", "2"}, {"_snon", "12345"}, {"_sseq", "2"}};
  if (mode == Mode::kAes256 || mode == Mode::kAes256z) ctrl.set("_enc", "1");
  if (mode == Mode::kAes256z) ctrl.set("_comp", "1");
  return vevez::Table{{"_ctrl", ctrl},
                      {"_data", vevez::Table{{"type", "node.mget"}, {"records", records}}}};
}

std::optional<std::string_view> secret_for(Mode mode) {
  if (mode == Mode::kUnsigned) return std::nullopt;
  return SECRET;
}

// The encoded table of a message, without the codec's own instructions:
// the bytes both the codec and the bare work are measured against.
std::string encoded_table(std::size_t size, Mode mode, Shape shape) {
  vevez::Table message = make_message(size, mode, shape);
  message.table("_ctrl")->erase("_comp");
  message.table("_ctrl")->erase("_enc");
  return vevez::to_wire(message, std::nullopt).substr(8);
}

void codec_encode(benchmark::State& state, std::size_t size, Mode mode, Shape shape) {
  vevez::Table message = make_message(size, mode, shape);
  vevez::Deflater deflater;  // kept across messages, as a connection keeps it
  for (auto _ : state) {
    // to_wire takes `_comp` out; putting it back costs next to nothing,
    // unlike copying the whole message.
    if (mode == Mode::kAes256z) message.table("_ctrl")->set("_comp", "1");
    benchmark::DoNotOptimize(vevez::to_wire(message, secret_for(mode), &deflater));
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * encoded_table(size, mode, shape).size()));
}

void codec_decode(benchmark::State& state, std::size_t size, Mode mode, Shape shape) {
  const vevez::Table message = make_message(size, mode, shape);
  vevez::Table copy = message;
  const std::string frame = vevez::to_wire(copy, secret_for(mode));
  const std::string_view body = std::string_view(frame).substr(4);
  vevez::Inflater inflater;  // kept across messages, as a connection keeps it
  for (auto _ : state) {
    benchmark::DoNotOptimize(vevez::from_wire(body, secret_for(mode), &inflater));
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * encoded_table(size, mode, shape).size()));
}

// ---- the bare library work ----

void hmac_md5(std::string_view data, unsigned char* out) {
  unsigned int len = 0;
  HMAC(EVP_md5(), SECRET.data(), static_cast<int>(SECRET.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
}

void aes(bool encrypt, const unsigned char* key, const unsigned char* iv, const std::string& in,
         std::string& out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  out.resize(in.size());
  int n = 0;
  EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                   reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  EVP_CIPHER_CTX_free(ctx);
}

std::string deflate_raw(const std::string& in) {
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, in.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string inflate_raw(const std::string& in, std::size_t size) {
  z_stream zs{};
  inflateInit2(&zs, -15);
  std::string out(size, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  inflate(&zs, Z_FINISH);
  inflateEnd(&zs);
  return out;
}

std::string padded(std::string s) {
  s.resize((s.size() + 15) / 16 * 16, '\0');
  return s;
}

// What the unsigned mode amounts to without the codec: one copy.
void copy_bytes(const std::string& t) {
  std::string out(t.size(), '\0');
  std::memcpy(out.data(), t.data(), t.size());
  benchmark::DoNotOptimize(out);
}

void bare_encode(benchmark::State& state, std::size_t size, Mode mode, Shape shape) {
  const std::string t = encoded_table(size, mode, shape);
  unsigned char key[32], iv[16], mac[16];
  EVP_Digest(SECRET.data(), SECRET.size(), key, nullptr, EVP_sha256(), nullptr);
  std::string cipher;
  for (auto _ : state) {
    if (mode == Mode::kUnsigned) {
      copy_bytes(t);
    } else if (mode == Mode::kSigned) {
      hmac_md5(t, mac);
    } else {
      RAND_bytes(iv, sizeof iv);
      aes(true, key, iv, padded(mode == Mode::kAes256z ? deflate_raw(t) : t), cipher);
      hmac_md5(cipher, mac);
    }
    benchmark::DoNotOptimize(mac);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}

void bare_decode(benchmark::State& state, std::size_t size, Mode mode, Shape shape) {
  const std::string t = encoded_table(size, mode, shape);
  unsigned char key[32], iv[16] = {}, mac[16];
  EVP_Digest(SECRET.data(), SECRET.size(), key, nullptr, EVP_sha256(), nullptr);
  std::string cipher;
  aes(true, key, iv, padded(mode == Mode::kAes256z ? deflate_raw(t) : t), cipher);
  std::string plain;
  for (auto _ : state) {
    if (mode == Mode::kUnsigned) {
      copy_bytes(t);
    } else if (mode == Mode::kSigned) {
      hmac_md5(t, mac);
    } else {
      hmac_md5(cipher, mac);
      aes(false, key, iv, cipher, plain);
      if (mode == Mode::kAes256z) benchmark::DoNotOptimize(inflate_raw(plain, t.size()));
    }
    benchmark::DoNotOptimize(mac);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}

const int registered = [] {
  const std::pair<const char*, std::size_t> sizes[] = {
      {"1KiB", 1024}, {"64KiB", 64 * 1024}, {"1MiB", 1024 * 1024}};
  for (Shape shape : {Shape::kRecords, Shape::kBulk}) {
    for (Mode mode : {Mode::kUnsigned, Mode::kSigned, Mode::kAes256, Mode::kAes256z}) {
      for (const auto& [label, size] : sizes) {
        const std::string suffix = std::string("/") + SHAPE_NAMES[static_cast<int>(shape)] + "/" +
                                   MODE_NAMES[static_cast<int>(mode)] + "/" + label;
        benchmark::RegisterBenchmark(("to_wire" + suffix).c_str(), codec_encode, size, mode, shape);
        benchmark::RegisterBenchmark(("bare_encode" + suffix).c_str(), bare_encode, size, mode,
                                     shape);
        benchmark::RegisterBenchmark(("from_wire" + suffix).c_str(), codec_decode, size, mode,
                                     shape);
        benchmark::RegisterBenchmark(("bare_decode" + suffix).c_str(), bare_decode, size, mode,
                                     shape);
      }
    }
  }
  return 0;
}();

}  // namespace
