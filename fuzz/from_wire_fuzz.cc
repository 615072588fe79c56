// Feeds frame bodies to from_wire. The first byte picks the mode:
//   bit 0: read with the secret "fuzz-secret" (else without one);
//   bit 1: the rest is the plaintext of an encrypted entry (4-byte inner
//          length, then the inner table or its DEFLATE stream), which the
//          harness encrypts and signs so the decryption path is reached;
//   bit 2: with bit 1, name the entry "_aes256z" (else "_aes256").
// Every message that decodes must survive an encode/decode round trip.
#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "vevez/exceptions.h"
#include "vevez/wire.h"

namespace {

constexpr std::string_view SECRET = "fuzz-secret";

std::string encrypt(std::string plain) {
  plain.resize((plain.size() + 15) / 16 * 16, '\0');
  if (plain.empty()) plain.assign(16, '\0');
  unsigned char key[32];
  EVP_Digest(SECRET.data(), SECRET.size(), key, nullptr, EVP_sha256(), nullptr);
  const unsigned char iv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::string out(reinterpret_cast<const char*>(iv), 16);
  out.resize(16 + plain.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n = 0;
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data() + 16), &n,
                    reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

void round_trip(vevez::Table message, std::optional<std::string_view> secret) {
  message.erase("_auth");
  if (vevez::Table* ctrl = message.table("_ctrl")) ctrl->erase("_comp");
  vevez::Table copy = message;
  const std::string frame = vevez::to_wire(copy, secret);
  vevez::Table again = vevez::from_wire(std::string_view(frame).substr(4), secret);
  again.erase("_auth");
  if (!(again == message)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::optional<std::string_view> secret;
  if ((mode & 1) != 0) secret = SECRET;
  std::string body;
  if ((mode & 2) != 0) {
    vevez::Table outer{{(mode & 4) != 0 ? "_aes256z" : "_aes256",
                        vevez::Value::from_bytes(encrypt(std::string(rest)))}};
    body = vevez::to_wire(outer, SECRET).substr(4);
    secret = SECRET;
  } else {
    body.assign(rest);
  }
  vevez::Table message;
  try {
    message = vevez::from_wire(body, secret);
  } catch (const vevez::CCException&) {
    return 0;
  } catch (const std::invalid_argument&) {
    return 0;
  }
  round_trip(std::move(message), secret);
  return 0;
}
