/*
 * Encodes message tables into command-channel frames and decodes them back. to_wire writes a
 * 4-byte length, a 4-byte version, an optional fixed auth prefix with an HMAC-MD5 signature, and
 * then the table's entries, each a length-prefixed key and a typed, length-prefixed value. When
 * _ctrl holds _enc, the entries are instead encrypted with AES-256-CBC, optionally deflated first,
 * under a SHA-256 key derived from the secret, and carried as a single _aes256 or _aes256z binary
 * entry. from_wire takes a body starting at the version, decodes it with a Decoder that bounds
 * nesting depth and total value count, checks the required form, verifies the signature, then
 * decrypts when needed.
 */
#include "vevez/wire.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "vevez/crypto_free.h"
#include "vevez/exceptions.h"

namespace vevez {
namespace {

// Four bytes of frame length followed by four bytes of version.
constexpr std::size_t FRAME_HEADER = 8;  // length and version
// The auth slot holds the fixed prefix followed directly by the signature text.
constexpr std::size_t AUTH_SIZE = CC_AUTH_FIXED.size() + CC_SIGNATURE_SIZE;
// 32 bytes is both the SHA-256 output size and the AES-256 key size, so the digest is the key.
constexpr std::size_t KEY_SIZE = 32;
using Key = std::array<unsigned char, KEY_SIZE>;

// ---- OpenSSL helpers -------------------------------------------------------

[[noreturn]] void library_failure(const char* what) {
  throw std::runtime_error(std::string("command channel codec: library call failed: ") + what);
}

// Algorithms are fetched once; fetched objects are safe to share between
// threads, contexts are made per call.
const EVP_CIPHER* aes256cbc() {
  // Function-local statics are initialized once, even under concurrent first calls. A failed fetch
  // stays null, so every later call throws again.
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  if (cipher == nullptr) library_failure("AES-256-CBC unavailable");
  return cipher;
}

EVP_MAC* hmac() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac == nullptr) library_failure("HMAC unavailable");
  return mac;
}

// Hashes the secret with SHA-256 to get a fixed 32-byte key from a secret of any length, including
// an empty one.
Key derive_key(std::string_view secret) {
  static EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  Key key;
  unsigned int len = 0;
  if (sha256 == nullptr ||
      EVP_Digest(secret.data(), secret.size(), key.data(), &len, sha256, nullptr) != 1) {
    library_failure("SHA-256");
  }
  return key;
}

// The 22-character signature: Base64 of HMAC-MD5(secret, data) without "==".
std::array<char, CC_SIGNATURE_SIZE> sign(std::string_view secret, std::string_view data) {
  // The context is freed by CryptoFree on every path, including the throw below.
  std::unique_ptr<EVP_MAC_CTX, CryptoFree<EVP_MAC_CTX, EVP_MAC_CTX_free>> ctx(
      EVP_MAC_CTX_new(hmac()));
  char digest_name[] = "MD5";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                         OSSL_PARAM_construct_end()};
  // A zero-length key needs a non-null pointer.
  static const unsigned char empty_key = 0;
  const auto* key =
      secret.empty() ? &empty_key : reinterpret_cast<const unsigned char*>(secret.data());
  unsigned char digest[EVP_MAX_MD_SIZE];
  std::size_t digest_len = 0;
  // An MD5 digest is 16 bytes, so any other length is treated as a library failure.
  if (!ctx || EVP_MAC_init(ctx.get(), key, secret.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size()) !=
          1 ||
      EVP_MAC_final(ctx.get(), digest, &digest_len, sizeof digest) != 1 || digest_len != 16) {
    library_failure("HMAC-MD5");
  }
  // Base64 of 16 bytes is 24 characters ending in "==", plus the NUL EVP_EncodeBlock writes; the
  // first 22 characters are copied out.
  unsigned char b64[25];
  EVP_EncodeBlock(b64, digest, 16);
  std::array<char, CC_SIGNATURE_SIZE> out;
  std::memcpy(out.data(), b64, CC_SIGNATURE_SIZE);
  return out;
}

// AES-256-CBC without padding; `len` is a multiple of the block size.
void aes_cbc(bool encrypt, const Key& key, const unsigned char* iv, const unsigned char* in,
             std::size_t len, unsigned char* out) {
  std::unique_ptr<EVP_CIPHER_CTX, CryptoFree<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>> ctx(
      EVP_CIPHER_CTX_new());
  // Padding is switched off, so the length must already be a block multiple and output length
  // equals input length.
  if (!ctx ||
      EVP_CipherInit_ex2(ctx.get(), aes256cbc(), key.data(), iv, encrypt ? 1 : 0, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    library_failure("AES-256-CBC init");
  }
  // 2^30 fits in int and is a multiple of the AES block size, so CBC chaining continues unbroken
  // across chunks of the same context.
  constexpr std::size_t CHUNK = 1 << 30;  // the API counts in int
  while (len > 0) {
    const std::size_t n = std::min(len, CHUNK);
    int outl = 0;
    if (EVP_CipherUpdate(ctx.get(), out, &outl, in, static_cast<int>(n)) != 1 ||
        static_cast<std::size_t>(outl) != n) {
      library_failure("AES-256-CBC");
    }
    in += n;
    out += n;
    len -= n;
  }
  int final_len = 0;
  // With padding off nothing can be left over, so any final output is treated as a failure.
  if (EVP_CipherFinal_ex(ctx.get(), out, &final_len) != 1 || final_len != 0) {
    library_failure("AES-256-CBC final");
  }
}

// ---- encoding --------------------------------------------------------------

void put_u32(std::string& out, std::size_t at, std::uint64_t v) {
  // Writes big-endian at a fixed offset, e.g. 300 becomes 00 00 01 2C. Lengths above 2^32-1 throw
  // std::length_error instead of being truncated.
  if (v > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("command channel value longer than 4 GiB");
  }
  out[at] = static_cast<char>(v >> 24);
  out[at + 1] = static_cast<char>(v >> 16);
  out[at + 2] = static_cast<char>(v >> 8);
  out[at + 3] = static_cast<char>(v);
}

std::uint32_t get_u32(const char* p) {
  // Reads four bytes big-endian; callers check that four bytes remain first.
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) |
         std::uint32_t{u[3]};
}

void write_value(std::string& out, const Value& value);

void write_key(std::string& out, std::string_view key) {
  // The key length is a single byte, so 255 is the limit; the message shows at most the first 32
  // bytes.
  if (key.size() > 255) {
    throw std::length_error(
        "command channel key longer than 255 bytes: " + std::string(key.substr(0, 32)) + "...");
  }
  out.push_back(static_cast<char>(key.size()));
  out.append(key);
}

// The 5 counts the type byte and the 4-byte length. These sizes must match what write_value emits,
// since encoded_size uses them to predict the encoded length exactly.
std::size_t value_size(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kBinary:
      return 5 + value.bytes().size();
    case Value::Kind::kTable:
      return 5 + encoded_size(value.table());
    case Value::Kind::kList: {
      std::size_t n = 5;
      for (const Value& v : value.list()) n += value_size(v);
      return n;
    }
  }
  return 0;
}

void write_entries(std::string& out, const Table& table) {
  for (const auto& [key, value] : table) {
    write_key(out, key);
    write_value(out, value);
  }
}

// Writes a value header with its length patched after the content.
template <typename Content>
void write_container(std::string& out, std::uint8_t type, Content&& content) {
  out.push_back(static_cast<char>(type));
  // The length is not yet known, so four placeholder bytes are written and patched after the
  // content. A list holding only the binary value "ab" has 7 bytes of content, so 7 is patched in.
  const std::size_t at = out.size();
  out.append(4, '\0');
  content();
  put_u32(out, at, out.size() - at - 4);
}

void write_value(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kBinary: {
      const std::string& b = value.bytes();
      out.push_back(static_cast<char>(CC_VTYPE_BINARYDATA));
      out.append(4, '\0');
      // A binary length is known up front and is written at once; an oversized value throws before
      // its bytes are appended.
      put_u32(out, out.size() - 4, b.size());
      out.append(b);
      return;
    }
    case Value::Kind::kTable:
      write_container(out, CC_VTYPE_TABLE, [&] { write_entries(out, value.table()); });
      return;
    case Value::Kind::kList:
      write_container(out, CC_VTYPE_LIST, [&] {
        for (const Value& v : value.list()) write_value(out, v);
      });
      return;
  }
}

// Any kind counts as true when non-empty, so an empty _comp value disables compression.
bool truthy(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kBinary:
      return !v.bytes().empty();
    case Value::Kind::kTable:
      return !v.table().empty();
    case Value::Kind::kList:
      return !v.list().empty();
  }
  return false;
}

}  // namespace

std::size_t encoded_size(const Table& table) {
  std::size_t n = 0;
  // Each entry costs its one-byte key length, the key bytes and the value's header plus content.
  for (const auto& [key, value] : table) n += 1 + key.size() + value_size(value);
  return n;
}

std::string to_wire(Table& message, std::optional<std::string_view> secret, Deflater* deflater) {
  // Any caller-supplied _auth is dropped because the signature is computed here over the encoded
  // entries.
  message.erase("_auth");
  bool compress = false;
  bool encrypt = false;
  if (Table* ctrl = message.table("_ctrl")) {
    if (const Value* comp = ctrl->find("_comp")) {
      compress = truthy(*comp);
      // _comp is removed, so it is never sent; it only decides whether to compress, which takes
      // effect only on the encrypted path below.
      ctrl->erase("_comp");
    }
    // Only the presence of _enc matters, not its value.
    encrypt = ctrl->contains("_enc");
  }

  // T goes where it ends up in the frame, except for an encrypted message,
  // whose T is the plaintext behind a 4-byte length.
  const std::size_t t_at = FRAME_HEADER + (secret ? AUTH_SIZE : 0);
  const std::size_t t_size = encoded_size(message);
  // The header and auth slot start zeroed and are filled once the rest of the frame exists.
  std::string frame(t_at, '\0');
  if (!encrypt) {
    frame.reserve(t_at + t_size);
    write_entries(frame, message);
  } else {
    // The first four bytes are room for the uncompressed length, which the receiver uses both to
    // size inflation and to ignore padding.
    std::string plain(4, '\0');
    // The extra block leaves room for the zero padding added below, so the later resize need not
    // reallocate.
    plain.reserve(4 + t_size + CC_AES256_BLOCKSIZE);
    write_entries(plain, message);
    // Only a message that encodes can fail for want of a secret.
    if (!secret) throw NeedSecret();
    // The length recorded is that of the uncompressed entries, even when they are compressed.
    const std::size_t t_len = plain.size() - 4;
    if (compress) {
      Deflater own;
      const std::string_view packed =
          (deflater ? *deflater : own).compress(std::string_view(plain).substr(4));
      plain.resize(4);
      plain.append(packed);
    }
    put_u32(plain, 0, t_len);
    // Zero-pads up to the next block multiple: 4 bytes of length plus 37 of entries make 41,
    // padded to 48.
    plain.resize(
        (plain.size() + CC_AES256_BLOCKSIZE - 1) / CC_AES256_BLOCKSIZE * CC_AES256_BLOCKSIZE, '\0');

    // The entry name alone tells the receiver whether to inflate.
    const std::string_view name = compress ? "_aes256z" : "_aes256";
    write_key(frame, name);
    frame.push_back(static_cast<char>(CC_VTYPE_BINARYDATA));
    frame.append(4, '\0');
    // The binary value holds the IV followed by the ciphertext.
    put_u32(frame, frame.size() - 4, CC_AES256_BLOCKSIZE + plain.size());
    const std::size_t iv_at = frame.size();
    frame.resize(iv_at + CC_AES256_BLOCKSIZE + plain.size());
    auto* iv = reinterpret_cast<unsigned char*>(frame.data() + iv_at);
    // A fresh random IV is drawn for each message and written straight into the frame.
    if (RAND_bytes(iv, CC_AES256_BLOCKSIZE) != 1) library_failure("RAND_bytes");
    // Encrypts straight into the frame, right after the IV.
    aes_cbc(true, derive_key(*secret), iv, reinterpret_cast<const unsigned char*>(plain.data()),
            plain.size(), iv + CC_AES256_BLOCKSIZE);
  }
  if (secret) {
    // The signature covers everything after the auth slot, whether plain entries or the single
    // encrypted entry; the slot itself is excluded.
    const auto signature = sign(*secret, std::string_view(frame).substr(t_at));
    std::memcpy(frame.data() + FRAME_HEADER, CC_AUTH_FIXED.data(), CC_AUTH_FIXED.size());
    std::memcpy(frame.data() + FRAME_HEADER + CC_AUTH_FIXED.size(), signature.data(),
                signature.size());
  }
  // The frame length excludes its own four bytes.
  put_u32(frame, 0, frame.size() - 4);
  put_u32(frame, 4, CC_VERSION);
  return frame;
}

namespace {

// ---- decoding --------------------------------------------------------------

class Decoder {
 public:
  // Decodes `input` as the entries of a top-level table; binary values under
  // its `_data` entry are flagged as text when they are valid UTF-8.
  static Table top_level(std::string_view input) {
    // A fresh Decoder per call gives each message its own value budget.
    Decoder decoder;
    Table t;
    decoder.decode_entries(input, t, 0, false, true);
    return t;
  }

 private:
  // `text` is true inside the `_data` subtree and `top` only for the outermost table. `index` maps
  // keys to entry positions and is built only once the table reaches LINEAR_LIMIT entries;
  // `input_keys` records the first entries' keys so that index can be filled from them. Both hold
  // views into `in`, which outlives this call.
  void decode_entries(std::string_view in, Table& table, int depth, bool text, bool top) {
    // Duplicate keys replace earlier values; large tables index their keys
    // (views into the input) so decoding stays linear.
    constexpr std::size_t LINEAR_LIMIT = 16;
    std::unordered_map<std::string_view, std::size_t> index;
    std::vector<std::string_view> input_keys;
    std::size_t pos = 0;
    while (pos < in.size()) {
      const std::size_t k = static_cast<unsigned char>(in[pos]);
      // Written as a subtraction so it cannot overflow; pos is always below in.size() here.
      if (in.size() - pos < 1 + k) throw UnexpectedEnd("table too short");
      const std::string_view key = in.substr(pos + 1, k);
      pos += 1 + k;
      // Keys must be valid UTF-8 at every depth.
      if (!is_valid_utf8(key)) {
        throw std::invalid_argument("command channel key is not valid UTF-8");
      }
      // A top-level `_data` entry starts the text subtree; deeper tables inherit the flag.
      Value value = decode_value(in, pos, depth, text || (top && key == "_data"));
      Value* existing = nullptr;
      if (table.size() < LINEAR_LIMIT) {
        existing = table.find(key);
      } else {
        if (index.empty()) {
          // Built once, on the first lookup past the limit, from the keys recorded while the table
          // was small; entry positions match because entries are only ever appended.
          for (std::size_t i = 0; i < input_keys.size(); ++i) index.emplace(input_keys[i], i);
        }
        auto it = index.find(key);
        // A hit gives the entry's position, so a duplicate key replaces the earlier value in
        // place.
        if (it != index.end())
          existing = &(table.begin() + it->second)->second;
        else
          index.emplace(key, table.size());
      }
      if (existing != nullptr) {
        *existing = std::move(value);
      } else {
        // Only keys added while the table was small are recorded; later ones were already put in
        // the index.
        if (table.size() < LINEAR_LIMIT) input_keys.push_back(key);
        table.append_unchecked(std::string(key), std::move(value));
      }
    }
  }

  // Reads the 5-byte header, then moves pos past the whole value before dispatching, so the caller
  // resumes at the next entry. Every value, including containers, takes from the budget.
  Value decode_value(std::string_view in, std::size_t& pos, int depth, bool text) {
    if (in.size() - pos < 5) throw UnexpectedEnd("value header too short");
    const std::uint8_t type = static_cast<std::uint8_t>(in[pos]);
    const std::size_t n = get_u32(in.data() + pos + 1);
    pos += 5;
    if (in.size() - pos < n) throw UnexpectedEnd("value data too short");
    take_value();
    const std::string_view content = in.substr(pos, n);
    pos += n;
    switch (type) {
      case CC_VTYPE_BINARYDATA:
        // Binary values get the text flag only inside the text subtree and only when their bytes
        // are valid UTF-8.
        return Value(content, text && is_valid_utf8(content));
      case CC_VTYPE_TABLE: {
        // Depth is checked before recursing: top-level entries are at depth 0 and the first nested
        // table at depth 1.
        check_depth(depth + 1);
        Table t;
        decode_entries(content, t, depth + 1, text, false);
        return Value(std::move(t));
      }
      case CC_VTYPE_LIST: {
        check_depth(depth + 1);
        List l;
        // Never more room than the value budget lets the list fill.
        l.reserve(std::min(count_values(content), values_left_));
        std::size_t p = 0;
        while (p < content.size()) {
          // Binary elements, the common case, are built in place.
          if (content.size() - p >= 5 && content[p] == CC_VTYPE_BINARYDATA) {
            const std::size_t len = get_u32(content.data() + p + 1);
            // When the declared length overruns the content, the fast path is skipped and
            // decode_value reports the truncation.
            if (content.size() - p - 5 >= len) {
              take_value();
              const std::string_view bytes = content.substr(p + 5, len);
              l.emplace_back(bytes, text && is_valid_utf8(bytes));
              p += 5 + len;
              continue;
            }
          }
          l.push_back(decode_value(content, p, depth + 1, text));
        }
        return Value(std::move(l));
      }
      default:
        // Type bytes other than binary, table and list reject the whole message.
        throw BadForm("unknown value type");
    }
  }

  // The number of whole value headers in a list's content, to size it once.
  static std::size_t count_values(std::string_view in) {
    // Walks only the headers. A header whose length runs past the end still counts as one and ends
    // the walk. Binary elements "a" and "bc" take 6 and 7 bytes, so 13 bytes of content give 2.
    std::size_t n = 0;
    for (std::size_t pos = 0; in.size() - pos >= 5; ++n) {
      const std::size_t len = get_u32(in.data() + pos + 1);
      if (in.size() - pos - 5 < len) return n + 1;
      pos += 5 + len;
    }
    return n;
  }

  static void check_depth(int depth) {
    if (depth > MAX_NESTING_DEPTH) throw BadForm("nesting too deep");
  }

  void take_value() {
    // The budget spans the whole decode, nested values included, so the total count is bounded,
    // not just the count per list.
    if (values_left_ == 0) throw BadForm("too many values");
    --values_left_;
  }

  std::size_t values_left_ = MAX_DECODED_VALUES;
};

// `outer` is true for the received table. A non-empty _aes256 or _aes256z entry there skips the
// _ctrl/_data checks, since those entries are inside the ciphertext; the decrypted table is
// checked with `outer` false, so it is always checked fully.
void form_checks(const Table& t, bool outer) {
  bool encrypted = false;
  if (outer) {
    for (const char* name : {"_aes256", "_aes256z"}) {
      const Value* v = t.find(name);
      if (v != nullptr && truthy(*v)) encrypted = true;
    }
  }
  if (!encrypted) {
    const Value* ctrl = t.find("_ctrl");
    if (ctrl == nullptr) throw BadForm("_ctrl must be present");
    if (!ctrl->is_table()) throw BadForm("_ctrl must be a table");
    const Value* data = t.find("_data");
    if (data == nullptr) throw BadForm("_data must be present");
    if (!data->is_table()) throw BadForm("_data must be a table");
    const Value* type = data->table().find("type");
    if (type == nullptr) throw BadForm("type must be present in _data");
    // A value is text only when it came under `_data` as valid UTF-8, so a type with other bytes
    // is rejected here.
    if (!type->is_text()) throw BadForm("type must be a string");
    const Value* err = data->table().find("err");
    if (err != nullptr && !err->is_text()) throw BadForm("err must be a string");
  }
  // This check runs for both plain and encrypted tables.
  const Value* auth = t.find("_auth");
  if (auth != nullptr && !auth->is_table()) throw BadForm("_auth must be a table");
}

// table_bytes starts with the auth entry as to_wire lays it out: the fixed prefix, the
// 22-character signature, then the signed bytes.
void verify_signature(std::string_view table_bytes, std::string_view secret) {
  if (table_bytes.size() < AUTH_SIZE) throw UnexpectedEnd("encrypted message too short");
  if (table_bytes.substr(0, CC_AUTH_FIXED.size()) != CC_AUTH_FIXED) {
    throw BadAuth("unknown auth mechanism");
  }
  const auto expected = sign(secret, table_bytes.substr(AUTH_SIZE));
  // CRYPTO_memcmp compares in time independent of where the bytes differ.
  if (CRYPTO_memcmp(expected.data(), table_bytes.data() + CC_AUTH_FIXED.size(),
                    CC_SIGNATURE_SIZE) != 0) {
    throw BadAuth("signature mismatch");
  }
}

Table decrypt(const Table& outer, std::optional<std::string_view> secret, Inflater* inflater) {
  // _aes256z takes precedence when both entries are present.
  const Value* entry = outer.find("_aes256z");
  const bool compressed = entry != nullptr;
  if (!compressed) entry = outer.find("_aes256");
  if (!entry->is_binary()) throw BadForm("encrypted input is not a string");
  // The secret is required only once an encrypted entry is known to be present.
  if (!secret) throw NeedSecret();
  const std::string& blob = entry->bytes();
  if (blob.size() % CC_AES256_BLOCKSIZE != 0) {
    throw BadForm("encrypted input is not a multiple of AES block size");
  }
  // The first block is the IV, so at least one more block of ciphertext is required; that also
  // guarantees four bytes for the length read below.
  if (blob.size() <= CC_AES256_BLOCKSIZE) {
    throw std::invalid_argument("command channel encrypted entry holds no cipher block");
  }
  const std::size_t c_len = blob.size() - CC_AES256_BLOCKSIZE;
  std::string plain(c_len, '\0');
  const auto* iv = reinterpret_cast<const unsigned char*>(blob.data());
  aes_cbc(false, derive_key(*secret), iv, iv + CC_AES256_BLOCKSIZE, c_len,
          reinterpret_cast<unsigned char*>(plain.data()));
  // The first four plaintext bytes give the length of the uncompressed entries.
  const std::uint32_t m = get_u32(plain.data());
  const std::string_view after(plain.data() + 4, plain.size() - 4);
  Table inner;
  if (compressed) {
    // The declared size is bounded before inflating, so a small input cannot demand an unbounded
    // output.
    if (m > MAX_INFLATED_SIZE) throw BadForm("inner message too big");
    Inflater own;
    const std::string_view inflated = (inflater ? *inflater : own).inflate(after, m);
    if (inflated.size() < m) throw UnexpectedEnd("inner message too short");
    inner = Decoder::top_level(inflated);
  } else {
    if (after.size() < m) throw UnexpectedEnd("inner message too short");
    // Zero padding past the recorded length is ignored.
    inner = Decoder::top_level(after.substr(0, m));
  }
  form_checks(inner, false);
  // Marks the inner table as having arrived encrypted, so passing it back to to_wire encrypts it
  // again.
  inner.table("_ctrl")->set("_enc", "1");
  return inner;
}

}  // namespace

Table from_wire(std::string_view body, std::optional<std::string_view> secret, Inflater* inflater) {
  // The body starts at the version; the 4-byte frame length is not part of it.
  if (body.size() < 4) throw UnexpectedEnd("message version too short");
  const std::uint32_t version = get_u32(body.data());
  if (version != CC_VERSION) throw BadVersion("unknown version " + std::to_string(version));
  const std::string_view table_bytes = body.substr(4);
  Table outer = Decoder::top_level(table_bytes);
  form_checks(outer, true);
  const bool has_auth = outer.contains("_auth");
  // A secret without _auth, or _auth without a secret, both fail as a mismatch.
  if (secret || has_auth) {
    if (!secret || !has_auth) throw BadAuth("signature mismatch");
    verify_signature(table_bytes, *secret);
  }
  if (!outer.contains("_aes256z") && !outer.contains("_aes256")) {
    // _enc is stripped from plain messages, so only a table that was actually decrypted carries
    // it; form_checks has already ensured that _ctrl is a table here.
    outer.table("_ctrl")->erase("_enc");
    return outer;
  }
  return decrypt(outer, secret, inflater);
}

}  // namespace vevez
