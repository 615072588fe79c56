/*
 * Tests the command-channel frame codec. Expected bytes are built by hand here or with OpenSSL and
 * zlib called directly; bodies for the decoder are either hand-built or made by to_wire with its
 * 4-byte length dropped. The helpers spell out the format: big-endian lengths, a type byte before
 * each value, one-byte key lengths, an HMAC-MD5 signature cut to 22 base64 characters, AES-256-CBC
 * under the SHA-256 of the secret with no padding, and raw DEFLATE. Encoding tests compare whole
 * frames or split encrypted frames at fixed offsets; decoding tests check results, or exception
 * kind and text.
 */
#include "vevez/wire.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <array>
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "vevez/exceptions.h"

namespace vevez {
namespace {

// ---- independent encoders for expected bytes ----

std::string be32(std::uint32_t v) {
  // Most significant byte first: 0x00000105 becomes "\0\0\x01\x05"; each shift is truncated to one
  // byte by the char cast.
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
// Reads the big-endian length at offset `at`; the caller must leave 4 bytes there.
std::uint32_t read_be32(std::string_view s, std::size_t at) {
  const auto* u = reinterpret_cast<const unsigned char*>(s.data() + at);
  return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) |
         u[3];
}
// One encoded value: type byte, 4-byte content length, content; bin("ab") is "\x01\0\0\0\x02ab", 7
// bytes.
std::string val(char type, const std::string& content) {
  return std::string(1, type) + be32(static_cast<std::uint32_t>(content.size())) + content;
}
std::string bin(const std::string& s) { return val('\x01', s); }
std::string tab(const std::string& entries) { return val('\x02', entries); }
std::string lst(const std::string& values) { return val('\x03', values); }
// An entry is a one-byte key length, the key, then an encoded value; keys of 256 bytes or more do
// not fit this byte.
std::string ent(const std::string& key, const std::string& value) {
  return std::string(1, static_cast<char>(key.size())) + key + value;
}
const std::string VERSION = be32(1);
// The same 21 bytes as CC_AUTH_FIXED, written out so the test does not lean on the header's
// constant; 0x20 (32) is the `hmd5` entry's size, 1 + 4 + 5 + 22, and 0x16 is the 22-byte
// signature.
const std::string AUTH_PREFIX(
    "\x05\x5f\x61\x75\x74\x68\x02\x00\x00\x00\x20\x04\x68\x6d\x64\x35\x01\x00\x00\x00\x16", 21);

// HMAC-MD5 of `data` under `secret`, in base64: 16 bytes give 24 characters ending "==", and only
// the first 22 travel.
std::string signature(std::string_view secret, std::string_view data) {
  unsigned char digest[16];
  unsigned int len = 0;
  HMAC(EVP_md5(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &len);
  // 24 characters plus the terminating NUL EVP_EncodeBlock writes.
  unsigned char b64[25];
  EVP_EncodeBlock(b64, digest, 16);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b64) + 22, 2), "==");
  return std::string(reinterpret_cast<char*>(b64), 22);
}

// The AES key is the SHA-256 digest of the secret, so a secret of any length, the empty one
// included, yields 32 bytes.
std::array<unsigned char, 32> key_of(std::string_view secret) {
  std::array<unsigned char, 32> key;
  EVP_Digest(secret.data(), secret.size(), key.data(), nullptr, EVP_sha256(), nullptr);
  return key;
}

// AES-256-CBC in either direction with padding off, so `in` must already be a whole number of
// 16-byte blocks; the byte-count check fails otherwise.
std::string aes(bool encrypt, std::string_view secret, std::string_view iv, std::string_view in) {
  const auto key = key_of(secret);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(),
                    reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::string out(in.size(), '\0');
  int n = 0;
  EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                   reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  EXPECT_EQ(static_cast<std::size_t>(n), in.size());
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// Raw DEFLATE (negative window bits, no zlib header) in one call; output above 1 MiB would not
// reach Z_STREAM_END.
std::string inflate_all(std::string_view in) {
  z_stream zs{};
  inflateInit2(&zs, -15);
  std::string out(1 << 20, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

// Raw DEFLATE at the default level in one Z_FINISH call, giving the bytes a fresh stream would
// give; deflateBound sizes the buffer so one call suffices.
std::string deflate_all(std::string_view in) {
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, in.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The body of a signed message whose encrypted entry `name` holds `plain`
// (zero-padded to a block multiple) under a random IV.
std::string encrypted_body(std::string_view secret, const std::string& name, std::string plain) {
  // Rounds up to a block multiple: 37 bytes become 48, 48 stay 48, 0 stay 0.
  plain.resize((plain.size() + 15) / 16 * 16, '\0');
  std::string iv(16, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), 16);
  // The encrypted entry holds the IV followed by the ciphertext; the outer table has nothing else,
  // so to_wire signs it unchanged.
  Table outer{{name, Value::from_bytes(iv + aes(true, secret, iv, plain))}};
  return to_wire(outer, secret).substr(4);
}

// A frame body as from_wire takes it: version onwards, without the 4-byte length.
std::string body_of(Table message, std::optional<std::string_view> secret) {
  return to_wire(message, secret).substr(4);
}

Table version_request() {
  return Table{{"_ctrl", Table{{"_snon", "42"}, {"_sseq", "1"}}},
               {"_data", Table{{"type", "version"}}}};
}

// The expected entries of version_request(), in insertion order; every scalar travels as a binary
// value.
const std::string CTRL_DATA_T =
    ent("_ctrl", tab(ent("_snon", bin("42")) + ent("_sseq", bin("1")))) +
    ent("_data", tab(ent("type", bin("version"))));

// ---- encoding ----

TEST(ToWireTest, UnsignedMessageIsLengthVersionAndTable) {
  Table msg = version_request();
  const std::string frame = to_wire(msg, std::nullopt);
  EXPECT_EQ(frame,
            be32(static_cast<std::uint32_t>(4 + CTRL_DATA_T.size())) + VERSION + CTRL_DATA_T);
}

// The empty secret still produces a signature, as the header promises for any given secret.
TEST(ToWireTest, SignedMessageStartsWithFixedPrefixAndSignature) {
  for (std::string secret : {"s3cret", ""}) {
    Table msg = version_request();
    // The stale `_auth` must not appear in the output; to_wire also removes it from `msg` itself.
    msg.set("_auth", Table{{"hmd5", "stale"}});  // replaced by a fresh signature
    const std::string frame = to_wire(msg, secret);
    // The signature covers only the entries after the 21-byte prefix and the 22 characters, not
    // the version.
    const std::string expected_body =
        VERSION + AUTH_PREFIX + signature(secret, CTRL_DATA_T) + CTRL_DATA_T;
    EXPECT_EQ(frame, be32(static_cast<std::uint32_t>(expected_body.size())) + expected_body);
    EXPECT_FALSE(msg.contains("_auth"));
  }
}

// Scalars travel as text: 20 as "20", true as "True", null as "None", 0.5 as "0.5"; the two-byte
// UTF-8 key goes out with length byte 2.
TEST(ToWireTest, ScalarsAndKeysAsTheyTravel) {
  Table msg{{"_ctrl", Table{{"_num", 20}, {"_more", true}}},
            {"_data", Table{{"type", "t"}, {"\xc3\xa9", nullptr}, {"d", 0.5}}}};
  const std::string frame = to_wire(msg, std::nullopt);
  const std::string t = ent("_ctrl", tab(ent("_num", bin("20")) + ent("_more", bin("True")))) +
                        ent("_data", tab(ent("type", bin("t")) + ent("\xc3\xa9", bin("None")) +
                                         ent("d", bin("0.5"))));
  // Skips the length field and version of this unsigned frame.
  EXPECT_EQ(frame.substr(8), t);
}

TEST(ToWireTest, KeyLengthLimit) {
  // The 255-byte key sits at the top level, outside `_ctrl` and `_data`, which to_wire accepts.
  Table ok{{"_ctrl", Table{}}, {std::string(255, 'k'), "v"}};
  // 8 for length and version, 11 for `_ctrl` with an empty table (1 + 5 + 5), then 1 + 255 key
  // bytes and 6 for bin("v").
  EXPECT_EQ(to_wire(ok, std::nullopt).size(), 8 + 11 + 1 + 255 + 6u);
  Table bad{{"_ctrl", Table{}}, {"_data", Table{{std::string(256, 'k'), "v"}}}};
  EXPECT_THROW(to_wire(bad, std::nullopt), std::length_error);
}

// The error carries its fixed text and no detail.
TEST(ToWireTest, EncryptionNeedsASecret) {
  Table msg = version_request();
  msg.table("_ctrl")->set("_enc", "1");
  try {
    to_wire(msg, std::nullopt);
    FAIL() << "no failure";
  } catch (const NeedSecret& e) {
    EXPECT_STREQ(e.what(), "cannot encrypt without a secret");
    EXPECT_FALSE(e.detail().has_value());
  }
  // The message is encoded before the secret is asked for, so a key that
  // cannot be encoded is what fails.
  Table long_key = version_request();
  long_key.table("_ctrl")->set("_enc", "1");
  long_key.table("_data")->set(std::string(256, 'k'), "v");
  EXPECT_THROW(to_wire(long_key, std::nullopt), std::length_error);
}

// Parts of an encrypted frame: `k` is the entry name's length (7 for `_aes256`, 8 for `_aes256z`)
// and `plaintext` is the decrypted block data, with the 4-byte inner length and any zero padding
// still in it.
struct EncryptedFrame {
  std::size_t k;
  std::string name;
  std::string plaintext;
};

// Checks the layout of a signed and encrypted frame and returns its parts.
EncryptedFrame split_encrypted(const std::string& frame, std::string_view secret) {
  EncryptedFrame out;
  // Offset 51 is right after length (4), version (4), auth prefix (21) and signature (22): the
  // encrypted entry's key length.
  out.k = static_cast<unsigned char>(frame[51]);
  EXPECT_TRUE(out.k == 7 || out.k == 8);
  out.name = frame.substr(52, out.k);
  // The value length counts the 16-byte IV, so `c` is the ciphertext alone.
  const std::size_t c = read_be32(frame, 53 + out.k) - 16;
  EXPECT_EQ(c % 16, 0u);
  EXPECT_GE(c, 16u);
  // The length field counts version 4 + prefix 21 + signature 22 = 47, plus the entry: key byte,
  // name, 5-byte header, IV, ciphertext.
  EXPECT_EQ(read_be32(frame, 0), 47 + (1 + out.k + 5 + 16 + c));
  EXPECT_EQ(frame.size(), 73 + out.k + c);
  EXPECT_EQ(frame.substr(4, 4), VERSION);
  EXPECT_EQ(frame.substr(8, 21), AUTH_PREFIX);
  // The signature covers everything from the encrypted entry's key byte to the end.
  EXPECT_EQ(frame.substr(29, 22), signature(secret, std::string_view(frame).substr(51)));
  EXPECT_EQ(frame[52 + out.k], '\x01');
  // IV at 57 + k, ciphertext from 73 + k; with k = 7 these are offsets 64 and 80.
  out.plaintext = aes(false, secret, frame.substr(57 + out.k, 16), frame.substr(73 + out.k));
  return out;
}

TEST(ToWireTest, EncryptedLayoutAndPadding) {
  const std::string secret = "s3cret";
  auto frame_with = [&](std::size_t payload) {
    Table msg{{"_ctrl", Table{{"_enc", "1"}}},
              {"_data", Table{{"type", "t"}, {"p", std::string(payload, 'x')}}}};
    return to_wire(msg, secret);
  };
  const EncryptedFrame base = split_encrypted(frame_with(0), secret);
  EXPECT_EQ(base.name, "_aes256");
  // The plaintext starts with M, the inner table's length; the inner table keeps `_enc` and gets
  // no `_auth`.
  const std::size_t m0 = read_be32(base.plaintext, 0);
  const std::string t0 = ent("_ctrl", tab(ent("_enc", bin("1")))) +
                         ent("_data", tab(ent("type", bin("t")) + ent("p", bin(""))));
  EXPECT_EQ(base.plaintext.substr(4, m0), t0);

  // Sized so that 4 + M is an exact block multiple: no padding; one byte
  // more: 15 zero bytes.
  const std::size_t exact = (16 - (4 + m0) % 16) % 16;
  const EncryptedFrame no_pad = split_encrypted(frame_with(exact), secret);
  EXPECT_EQ(no_pad.plaintext.size(), 4 + read_be32(no_pad.plaintext, 0));
  const EncryptedFrame full_pad = split_encrypted(frame_with(exact + 1), secret);
  const std::size_t m = read_be32(full_pad.plaintext, 0);
  EXPECT_EQ(full_pad.plaintext.size(), 4 + m + 15);
  EXPECT_EQ(full_pad.plaintext.substr(4 + m), std::string(15, '\0'));
}

TEST(ToWireTest, CompressedEncryptionDeflatesTheInnerTable) {
  const std::string secret = "k";
  Table msg{{"_ctrl", Table{{"_comp", "1"}, {"_enc", "1"}}},
            {"_data", Table{{"type", "t"}, {"p", std::string(5000, 'a')}}}};
  const std::string frame = to_wire(msg, secret);
  // `_comp` is taken out of the caller's table, and does not reach the inner table either.
  EXPECT_FALSE(msg.table("_ctrl")->contains("_comp"));
  const EncryptedFrame parts = split_encrypted(frame, secret);
  EXPECT_EQ(parts.name, "_aes256z");
  const std::string t =
      ent("_ctrl", tab(ent("_enc", bin("1")))) +
      ent("_data", tab(ent("type", bin("t")) + ent("p", bin(std::string(5000, 'a')))));
  // M is the length before compression.
  EXPECT_EQ(read_be32(parts.plaintext, 0), t.size());
  EXPECT_EQ(inflate_all(std::string_view(parts.plaintext).substr(4)), t);
  // 5000 repeated bytes deflate to a few dozen, so the whole frame stays small.
  EXPECT_LT(frame.size(), 200u);
}

// One Deflater and one Inflater serve all four messages; each message must still deflate to
// exactly what a fresh stream gives, so no state carries over between messages.
TEST(ToWireTest, ConnectionStreamsGiveTheBytesOfNewStreams) {
  const std::string secret = "k";
  Deflater deflater;
  Inflater inflater;
  for (const std::size_t size : {5000, 0, 300000, 17}) {
    SCOPED_TRACE(size);
    Table msg{{"_ctrl", Table{{"_comp", "1"}, {"_enc", "1"}}},
              {"_data", Table{{"type", "t"}, {"p", std::string(size, 'a')}}}};
    const std::string frame = to_wire(msg, secret, &deflater);
    const std::string t =
        ent("_ctrl", tab(ent("_enc", bin("1")))) +
        ent("_data", tab(ent("type", bin("t")) + ent("p", bin(std::string(size, 'a')))));
    const EncryptedFrame parts = split_encrypted(frame, secret);
    const std::string packed = deflate_all(t);
    // Only the deflate output is compared; bytes after it in the plaintext are zero padding.
    EXPECT_EQ(parts.plaintext.substr(4, packed.size()), packed);
    const Table got = from_wire(std::string_view(frame).substr(4), secret, &inflater);
    EXPECT_EQ(got.table("_data")->binary("p")->size(), size);
  }
}

// `_comp` present but empty does not ask for compression.
TEST(ToWireTest, EmptyCompFlagMeansNoCompression) {
  Table msg{{"_ctrl", Table{{"_comp", ""}, {"_enc", "1"}}}, {"_data", Table{{"type", "t"}}}};
  EXPECT_EQ(split_encrypted(to_wire(msg, "k"), "k").name, "_aes256");
}

TEST(ToWireTest, EveryMessageGetsAFreshIv) {
  Table a{{"_ctrl", Table{{"_enc", "1"}}}, {"_data", Table{{"type", "t"}}}};
  Table b = a;
  // The two frames hold identical messages, so any difference comes from the IV; this 16-byte
  // window from offset 58 reaches into the IV, which starts at offset 64 for `_aes256`.
  EXPECT_NE(to_wire(a, "k").substr(58, 16), to_wire(b, "k").substr(58, 16));
}

// ---- round trips ----

Table sample_message() {
  // Covers nested lists and tables, an empty list and table, a non-UTF-8 byte, a binary with a
  // NUL, a number, and an entry outside `_ctrl` and `_data`.
  return Table{
      {"_data", Table{{"type", "zone.get"},
                      {"zone", "example.com."},
                      {"records", List{"a", Table{{"x", "y"}}, List{}, Value::from_bytes("\xff")}},
                      {"empty", Table{}},
                      {"n", 7}}},
      {"_ctrl", Table{{"_sseq", "2"}, {"_raw", Value::from_bytes(std::string("\0\x01", 2))}}},
      {"extra", "kept"},
  };
}

TEST(FromWireTest, RoundTripsInEveryMode) {
  struct Mode {
    const char* name;
    std::optional<std::string> secret;
    bool encrypt, compress;
  };
  // Unsigned, signed under a non-empty and an empty key, encrypted, and encrypted with
  // compression.
  const Mode modes[] = {{"unsigned", std::nullopt, false, false},
                        {"signed", "s", false, false},
                        {"signed-empty-key", "", false, false},
                        {"aes256", "s", true, false},
                        {"aes256z", "s", true, true}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    Table msg = sample_message();
    if (m.encrypt) msg.table("_ctrl")->set("_enc", "1");
    if (m.compress) msg.table("_ctrl")->set("_comp", "1");
    const std::string frame = to_wire(msg, m.secret);
    // The expected message never gains `_comp`, since to_wire drops it before encoding; encrypted
    // results report `_enc` as "1".
    Table expected = sample_message();
    if (m.encrypt) expected.table("_ctrl")->set("_enc", "1");
    Table got = from_wire(std::string_view(frame).substr(4), m.secret);
    // A signed plain message keeps its signature entry, first.
    if (m.secret && !m.encrypt) {
      ASSERT_EQ(got.begin()->first, "_auth");
      // The `hmd5` value is the 22 signature characters at frame offsets 29 to 50.
      EXPECT_EQ(got.begin()->second.table().at("hmd5").bytes(), frame.substr(29, 22));
      got.erase("_auth");
    }
    EXPECT_EQ(got, expected);
  }
}

// Only binaries inside `_data`, nested ones included, come back as text, and only when valid
// UTF-8; `_ctrl` and top-level values do not.
TEST(FromWireTest, TextFlagOnlyInsideData) {
  const Table got = from_wire(body_of(sample_message(), std::nullopt), std::nullopt);
  const Table& data = *got.table("_data");
  EXPECT_TRUE(data.at("zone").is_text());
  const List& records = *data.list("records");
  EXPECT_TRUE(records[0].is_text());
  EXPECT_TRUE(records[1].table().at("x").is_text());
  EXPECT_FALSE(records[3].is_text());
  EXPECT_FALSE(got.table("_ctrl")->at("_sseq").is_text());
  EXPECT_FALSE(got.at("extra").is_text());
}

// An empty `err` is valid UTF-8, so it passes the text check on `err`.
TEST(FromWireTest, EmptyErrPassesFormChecks) {
  const std::string body = VERSION +
                           ent("_data", tab(ent("type", bin("t")) + ent("err", bin("")))) +
                           ent("_ctrl", tab(ent("_rpl", bin("1"))));
  const Table got = from_wire(body, std::nullopt);
  EXPECT_EQ(got.begin()->first, "_data");  // either section order is read
  EXPECT_EQ(got.table("_data")->at("err").bytes(), "");
  EXPECT_TRUE(got.table("_data")->at("err").is_text());
}

// `_enc` is removed from a plain message's `_ctrl`; other `_ctrl` entries stay.
TEST(FromWireTest, PlainMessageLosesEncFlag) {
  const std::string body = VERSION + ent("_ctrl", tab(ent("_enc", bin("1")) + ent("a", bin("b")))) +
                           ent("_data", tab(ent("type", bin("t"))));
  const Table got = from_wire(body, std::nullopt);
  EXPECT_EQ(*got.table("_ctrl"), (Table{{"a", "b"}}));
}

TEST(FromWireTest, RepeatedKeysReplaceInPlace) {
  // A repeated key keeps the first occurrence's position and takes the last value: `type` stays
  // first with "u", and `k1` stays third (after `type` and `k0`) with "last".
  for (int n : {3, 40}) {  // both below and above the decoder's indexing threshold
    std::string entries;
    for (int i = 0; i < n; ++i) entries += ent("k" + std::to_string(i), bin("v"));
    entries += ent("k1", bin("last"));
    const std::string body =
        VERSION + ent("_ctrl", tab("")) +
        ent("_data", tab(ent("type", bin("t")) + entries + ent("type", bin("u"))));
    const Table got = from_wire(body, std::nullopt);
    const Table& data = *got.table("_data");
    // `type` plus k0 to k(n-1); the repeats add no entries.
    EXPECT_EQ(data.size(), static_cast<std::size_t>(n + 1));
    EXPECT_EQ(data.at("type").bytes(), "u");
    EXPECT_EQ(data.begin()->first, "type");
    EXPECT_EQ((data.begin() + 2)->first, "k1");
    EXPECT_EQ((data.begin() + 2)->second.bytes(), "last");
  }
}

TEST(FromWireTest, CompressedStreamFollowedByPaddingAndEarlyStop) {
  // Encrypted bodies are zero-padded to a block, so the decoder must stop at the end of the
  // DEFLATE stream and not read the padding as more input.
  const std::string t = ent("_ctrl", tab("")) + ent("_data", tab(ent("type", bin("t"))));
  // A valid stream followed by zero padding decodes.
  const Table got = from_wire(
      encrypted_body("k", "_aes256z", be32(static_cast<std::uint32_t>(t.size())) + deflate_all(t)),
      "k");
  EXPECT_EQ(got.table("_data")->at("type").bytes(), "t");
  // Trailing bytes of the inner table beyond M are ignored.
  const Table trimmed = from_wire(
      encrypted_body("k", "_aes256", be32(static_cast<std::uint32_t>(t.size())) + t + "garbage"),
      "k");
  // With no `_data` in the expected form, only `_ctrl` is checked here; it holds just the `_enc`
  // flag set for an encrypted message.
  EXPECT_EQ(*trimmed.table("_ctrl"), (Table{{"_enc", "1"}}));
}

TEST(FromWireTest, NestingDepthLimit) {
  auto nested_body = [](int depth) {
    // `depth` containers below the top level: `_data` and depth-1 lists.
    Value v("leaf");
    // `_data` counts as one level, so `depth` containers are `_data` plus depth - 1 nested lists.
    for (int i = 1; i < depth; ++i) v = Value(List{v});
    return body_of(Table{{"_ctrl", Table{}}, {"_data", Table{{"type", "t"}, {"deep", v}}}},
                   std::nullopt);
  };
  EXPECT_NO_THROW(from_wire(nested_body(MAX_NESTING_DEPTH), std::nullopt));
  EXPECT_THROW(from_wire(nested_body(MAX_NESTING_DEPTH + 1), std::nullopt), BadForm);

  // Far deeper than any stack would take: one list header per level.
  const int levels = 500000;
  // Key "k" holding a list whose only content is the next list's header: each length is five times
  // the levels left below it, and the innermost list is empty. The depth limit must fail this
  // before `_ctrl` is looked for, and without recursing 500000 levels.
  std::string body = VERSION + "\x01k" + "\x03" + be32(5 * (levels - 1));
  for (int i = 1; i < levels; ++i) body += "\x03" + be32(5 * (levels - 1 - i));
  try {
    from_wire(body, std::nullopt);
    FAIL() << "no failure";
  } catch (const BadForm& e) {
    EXPECT_STREQ(e.what(), "message format error: nesting too deep");
  }
}

TEST(FromWireTest, ValueCountLimit) {
  // A compressed inner table of `_ctrl`, `_data`, `type`, a list and
  // `elements` items in it: few bytes on the wire, many values. Binary
  // items are decoded apart from the others, so both are counted here.
  auto body_with = [](std::size_t elements, const std::string& item) {
    // Each item is 5 bytes, so a million items are about 5 MB before compression, under
    // MAX_INFLATED_SIZE.
    std::string list;
    for (std::size_t i = 0; i < elements; ++i) list += item;
    const std::string t =
        ent("_ctrl", tab("")) + ent("_data", tab(ent("type", bin("t")) + ent("l", lst(list))));
    return encrypted_body("k", "_aes256z",
                          be32(static_cast<std::uint32_t>(t.size())) + deflate_all(t));
  };
  for (const std::string& item : {lst(""), bin("")}) {
    SCOPED_TRACE(item == bin("") ? "binary items" : "list items");
    // The 4 values `_ctrl`, `_data`, `type` and `l` plus MAX_DECODED_VALUES - 4 items reach the
    // limit exactly; one more item goes past it.
    const Table at_limit = from_wire(body_with(MAX_DECODED_VALUES - 4, item), "k");
    EXPECT_EQ(at_limit.table("_data")->list("l")->size(), MAX_DECODED_VALUES - 4);
    try {
      from_wire(body_with(MAX_DECODED_VALUES - 3, item), "k");
      ADD_FAILURE() << "no failure";
    } catch (const BadForm& e) {
      EXPECT_STREQ(e.what(), "message format error: too many values");
    }
  }
}

// ---- failures ----

struct FailureCase {
  // `kind` and `text` are compared with the exception's kind() and what(), so the message prefix
  // of each kind is part of what is checked.
  const char* name;
  std::function<std::string()> body;
  std::optional<std::string> secret;
  const char* kind;
  const char* text;
};

// A body with the current version and `entries`; no signature.
std::string plain_body(const std::string& entries) { return VERSION + entries; }
const std::string CTRL = ent("_ctrl", tab(""));
const std::string DATA = ent("_data", tab(ent("type", bin("t"))));

TEST(FromWireTest, FailuresInTheOrderTheyAreTested) {
  const std::string inner_ok = ent("_ctrl", tab("")) + ent("_data", tab(ent("type", bin("t"))));
  // Each body passes the checks listed before it and fails the one it names, so the list also
  // fixes the order in which from_wire applies its checks.
  const FailureCase cases[] = {
      {"short version", [] { return std::string("\0\0\x01", 3); }, std::nullopt, "UnexpectedEnd",
       "unexpected end: message version too short"},
      {"bad version", [] { return be32(2) + CTRL + DATA; }, std::nullopt, "BadVersion",
       "unknown CC version: unknown version 2"},
      {"key past end", [] { return plain_body("\x05_ct"); }, std::nullopt, "UnexpectedEnd",
       "unexpected end: table too short"},
      {"short header", [] { return plain_body(std::string("\x01k\x01\x00", 4)); }, std::nullopt,
       "UnexpectedEnd", "unexpected end: value header too short"},
      {"short data",
       [] {
         // The header announces 5 data bytes but only "ab" follows.
         return plain_body(
             std::string("\x01k\x01\x00\x00\x00\x05"
                         "ab",
                         9));
       },
       std::nullopt, "UnexpectedEnd", "unexpected end: value data too short"},
      {"nested short data",
       [] {
         // The inner value is short within its table even though the outer table's length, which
         // includes "z", is complete.
         return plain_body(ent("k", tab(std::string("\x01j\x01\x00\x00\x00\x02"
                                                    "a",
                                                    8)) +
                                        "z"));
       },
       std::nullopt, "UnexpectedEnd", "unexpected end: value data too short"},
      {"unknown type", [] { return plain_body(std::string("\x01k\x04\x00\x00\x00\x00", 7)); },
       std::nullopt, "BadForm", "message format error: unknown value type"},
      {"no ctrl", [] { return plain_body(DATA); }, std::nullopt, "BadForm",
       "message format error: _ctrl must be present"},
      {"ctrl not table", [] { return plain_body(ent("_ctrl", bin("x")) + DATA); }, std::nullopt,
       "BadForm", "message format error: _ctrl must be a table"},
      {"no data", [] { return plain_body(CTRL); }, std::nullopt, "BadForm",
       "message format error: _data must be present"},
      {"data not table", [] { return plain_body(CTRL + ent("_data", lst(""))); }, std::nullopt,
       "BadForm", "message format error: _data must be a table"},
      {"no type", [] { return plain_body(CTRL + ent("_data", tab(""))); }, std::nullopt, "BadForm",
       "message format error: type must be present in _data"},
      {"type not text",
       [] { return plain_body(CTRL + ent("_data", tab(ent("type", bin("\xff"))))); }, std::nullopt,
       "BadForm", "message format error: type must be a string"},
      {"type a table", [] { return plain_body(CTRL + ent("_data", tab(ent("type", tab(""))))); },
       std::nullopt, "BadForm", "message format error: type must be a string"},
      {"err not text",
       [] {
         return plain_body(CTRL +
                           ent("_data", tab(ent("type", bin("t")) + ent("err", bin("\xc0")))));
       },
       std::nullopt, "BadForm", "message format error: err must be a string"},
      {"auth not table", [] { return plain_body(ent("_auth", bin("x")) + CTRL + DATA); },
       std::nullopt, "BadForm", "message format error: _auth must be a table"},
      {"secret, unsigned", [] { return plain_body(CTRL + DATA); }, "s", "BadAuth",
       "bad CC auth: signature mismatch"},
      {"signed, no secret", [] { return body_of(version_request(), "s"); }, std::nullopt, "BadAuth",
       "bad CC auth: signature mismatch"},
      {"signed, too short",
       [] { return plain_body(ent("_auth", tab("")) + ent("_aes256", bin("x"))); }, "s",
       "UnexpectedEnd", "unexpected end: encrypted message too short"},
      {"auth not first",
       [] {
         // A valid-looking `_auth` after other entries is rejected: the signature entry is only
         // recognised first.
         return plain_body(CTRL + DATA + ent("_auth", tab(ent("hmd5", bin(std::string(22, 'A'))))));
       },
       "s", "BadAuth", "bad CC auth: unknown auth mechanism"},
      {"wrong secret", [] { return body_of(version_request(), "s"); }, "t", "BadAuth",
       "bad CC auth: signature mismatch"},
      {"tampered",
       [] {
         std::string b = body_of(version_request(), "s");
         b.back() ^= 1;
         return b;
       },
       "s", "BadAuth", "bad CC auth: signature mismatch"},
      {"signature's last character",
       [] {
         std::string b = body_of(version_request(), "s");
         // Offset 46 is the 22nd signature character (4 version + 21 prefix + 21); it carries only
         // the digest's last 2 bits (128 = 21 × 6 + 2), yet changing it must still fail.
         b[4 + 21 + 21] ^= 1;
         return b;
       },
       "s", "BadAuth", "bad CC auth: signature mismatch"},
      {"encrypted entry a table",
       [] {
         // A table in the encrypted entry is rejected as form before any key is derived.
         return body_of(Table{{"_aes256", Table{{"a", "b"}}}}, "s");
       },
       "s", "BadForm", "message format error: encrypted input is not a string"},
      {"encrypted entry a table, no secret",
       [] {
         // Form is checked before the missing secret: a list here gives BadForm, not NeedSecret.
         return body_of(Table{{"_aes256z", List{"a"}}}, std::nullopt);
       },
       std::nullopt, "BadForm", "message format error: encrypted input is not a string"},
      {"encrypted, no secret",
       [] {
         return body_of(Table{{"_aes256", std::string(32, 'x')}}, std::nullopt);
       },
       std::nullopt, "NeedSecret", "cannot encrypt without a secret"},
      {"not block multiple",
       [] {
         // 33 bytes: the 16-byte IV plus 17, not a whole block.
         return body_of(Table{{"_aes256", std::string(33, 'x')}}, "s");
       },
       "s", "BadForm", "message format error: encrypted input is not a multiple of AES block size"},
      {"M beyond plaintext",
       [&] {
         // inner_ok is 33 bytes; 4 + 33 pads to 48, but M = 53 would need 57.
         return encrypted_body("s", "_aes256",
                               be32(static_cast<std::uint32_t>(inner_ok.size() + 20)) + inner_ok);
       },
       "s", "UnexpectedEnd", "unexpected end: inner message too short"},
      {"M beyond inflated",
       [&] {
         // The stream inflates to 33 bytes, one short of M.
         return encrypted_body(
             "s", "_aes256z",
             be32(static_cast<std::uint32_t>(inner_ok.size() + 1)) + deflate_all(inner_ok));
       },
       "s", "UnexpectedEnd", "unexpected end: inner message too short"},
      {"M above inflate limit",
       [&] {
         // M alone decides: the limit is checked before any inflating.
         return encrypted_body("s", "_aes256z",
                               be32(MAX_INFLATED_SIZE + 1) + deflate_all(inner_ok));
       },
       "s", "BadForm", "message format error: inner message too big"},
      {"inner without data",
       [] {
         // Decrypted inner tables pass the same `_ctrl` and `_data` checks as plain ones.
         return encrypted_body("s", "_aes256",
                               be32(static_cast<std::uint32_t>(CTRL.size())) + CTRL);
       },
       "s", "BadForm", "message format error: _data must be present"},
      {"inner truncated", [] { return encrypted_body("s", "_aes256", be32(3) + CTRL); }, "s",
       "UnexpectedEnd", "unexpected end: table too short"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      from_wire(c.body(), c.secret);
      ADD_FAILURE() << "no failure";
    } catch (const CCException& e) {
      EXPECT_STREQ(e.kind(), c.kind);
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

TEST(FromWireTest, MalformedInputOutsideTheFamily) {
  const std::string inner = ent("_ctrl", tab("")) + ent("_data", tab(ent("type", bin("t"))));
  struct Case {
    const char* name;
    std::string body;
  };
  // These malformed bodies throw std::invalid_argument, not a CCException kind.
  const Case cases[] = {
      {"key not UTF-8", plain_body(CTRL + DATA + ent("\xff", bin("")))},
      {"encrypted entry of 0 bytes",
       body_of(Table{{"_ctrl", Table{}}, {"_data", Table{{"type", "t"}}}, {"_aes256", ""}}, "s")},
      {"encrypted entry of 16 bytes", body_of(Table{{"_aes256", std::string(16, 'x')}}, "s")},
      {"not DEFLATE", encrypted_body("s", "_aes256z", be32(10) + std::string(12, '\xff'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      from_wire(c.body, "s");
      ADD_FAILURE() << "no failure";
    } catch (const CCException& e) {
      ADD_FAILURE() << "a CCException: " << e.what();
    } catch (const std::invalid_argument&) {
    }
  }
}

}  // namespace
}  // namespace vevez
