/*
 * Decodes a management-server reply body in one strict SAX pass, without building a JSON tree.
 * Each decode function binds a Record's Fields to members of its own result and QuarvelError
 * locals. read_reply then runs ReplyReader over the body. The reader walks a state machine, writes
 * each accepted string or u32 straight through its Field pointer, and stops at the first fault,
 * which read_reply throws as Failure. The variant key decides which of the two locals the caller
 * returns.
 */
#include "enlister/reply.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "enlister/failure.h"

namespace enlister {
namespace {

using json = nlohmann::json;

// A known member of a record and where its value goes.
struct Field {
  std::string_view name;
  std::string* text = nullptr;      // a string member, or
  std::uint32_t* number = nullptr;  // an unsigned 32-bit integer member
  // Set by the first value of this name. A second key of the same name is refused as a duplicate,
  // and end_object refuses the record while any field is still unset.
  bool seen = false;
};

// The shape of one record: its name for messages and its known members.
struct Record {
  std::string_view name;
  std::vector<Field> fields;
};

// SAX reader of {"result": R} or {"error": QuarvelError}. It accepts exactly
// that shape and records the first fault it meets.
class ReplyReader final : public nlohmann::json_sax<json> {
 public:
  ReplyReader(Record* result, Record* error) : result_(result), error_(error) {}

  // Meaningful only after a successful parse, when the variant key has set record_.
  bool is_error_variant() const { return record_ == error_; }
  const std::string& fault() const { return fault_; }

  bool null() override { return scalar("null"); }
  bool boolean(bool) override { return scalar("boolean"); }
  bool number_integer(number_integer_t v) override {
    // Non-negative integers arrive through number_unsigned, so a u32 field accepts only zero here.
    // Any other value fails as a wrong type; for example, -1 gives "invalid type: integer -1,
    // expected u32 for field `code` of struct QuarvelError".
    if (state_ == State::kValue && field_->number != nullptr && v == 0) {
      return set_number(0);
    }
    return scalar("integer " + std::to_string(v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (state_ == State::kValue && field_->number != nullptr) {
      // Values above 4294967295 are refused rather than truncated by the cast below, so 4294967296
      // fails with "expected u32".
      if (v > std::numeric_limits<std::uint32_t>::max()) {
        return fail("invalid value: integer " + std::to_string(v) + ", expected u32 for field `" +
                    std::string(field_->name) + "` of struct " + std::string(record_->name));
      }
      return set_number(static_cast<std::uint32_t>(v));
    }
    return scalar("integer " + std::to_string(v));
  }
  bool number_float(number_float_t, const string_t& text) override {
    // Every float fails, even 1.0, and the message names it by its raw text, as in "floating point
    // 1.0".
    return scalar("floating point " + text);
  }
  bool string(string_t& v) override {
    // The value is moved out of the parser's buffer into the bound member, and the reader goes
    // back to expecting a key.
    if (state_ == State::kValue && field_->text != nullptr) {
      *field_->text = std::move(v);
      field_->seen = true;
      state_ = State::kKey;
      return true;
    }
    return scalar("string");
  }
  bool binary(binary_t&) override { return scalar("binary"); }

  // Objects are allowed only as the whole reply, as the variant's record, or inside a skipped
  // value. Anywhere else, such as a field value, the object is a wrong type named "map".
  bool start_object(std::size_t) override {
    switch (state_) {
      case State::kTop:
        state_ = State::kVariant;
        return true;
      case State::kRecord:
        state_ = State::kKey;
        return true;
      case State::kSkip:
        ++skip_depth_;
        return true;
      default:
        return wrong_type("map");
    }
  }
  bool start_array(std::size_t) override {
    if (state_ == State::kSkip) {
      ++skip_depth_;
      return true;
    }
    return wrong_type("sequence");
  }
  // Arrays only open inside skipped values, so any other close is a fault.
  bool end_array() override { return end_skipped(); }
  bool end_object() override {
    switch (state_) {
      case State::kVariant:
        return fail("expected variant identifier `result` or `error`, found an empty map");
      // The record closes here. An empty field list, as for VerifyAgentHostResponse, always passes
      // this check.
      case State::kKey:
        for (const Field& f : record_->fields) {
          if (!f.seen) {
            return fail("missing field `" + std::string(f.name) + "` in struct " +
                        std::string(record_->name));
          }
        }
        state_ = State::kEnd;
        return true;
      // The outer object closes after its single variant.
      case State::kEnd:
        state_ = State::kDone;
        return true;
      default:
        return end_skipped();
    }
  }
  // Names are compared case-sensitively, so "servercertificate" is an unknown member and is
  // skipped.
  bool key(string_t& name) override {
    switch (state_) {
      case State::kVariant:
        if (name == "result") {
          record_ = result_;
        } else if (name == "error") {
          record_ = error_;
        } else {
          return fail("unknown variant identifier `" + name + "`, expected `result` or `error`");
        }
        state_ = State::kRecord;
        return true;
      case State::kKey:
        for (Field& f : record_->fields) {
          if (f.name == name) {
            if (f.seen) {
              return fail("duplicate field `" + name + "` in struct " + std::string(record_->name));
            }
            field_ = &f;
            state_ = State::kValue;
            return true;
          }
        }
        // The value of an unknown member is skipped whatever its shape. Depth 0 means none of its
        // containers is open yet.
        state_ = State::kSkip;
        skip_depth_ = 0;
        return true;
      case State::kEnd:
        return fail("expected the map to end after its variant, found a second member `" + name +
                    "`");
      default:
        return true;  // a key inside a skipped value
    }
  }
  // Lexer faults, invalid UTF-8 and, under strict parsing, any trailing input reach the caller
  // through here.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    std::string text = e.what();
    // Drop the library's "[json.exception...] " tag; the rest says what and where.
    if (!text.empty() && text.front() == '[') {
      std::size_t close = text.find("] ");
      if (close != std::string::npos) text.erase(0, close + 2);
    }
    return fail(text);
  }

 private:
  enum class State { kTop, kVariant, kRecord, kKey, kValue, kSkip, kEnd, kDone };

  bool set_number(std::uint32_t v) {
    *field_->number = v;
    field_->seen = true;
    state_ = State::kKey;
    return true;
  }

  // A scalar value, `described` as a fault message names it.
  bool scalar(const std::string& described) {
    // In a skipped value, a scalar at depth 0 is the whole value, so the next key follows. At
    // greater depth it is only a member of an open container.
    if (state_ == State::kSkip) {
      if (skip_depth_ == 0) state_ = State::kKey;
      return true;
    }
    return wrong_type(described);
  }

  // For example, with "x":[1,{"y":null}] the array raises the depth to 1 and the object to 2. The
  // object's close drops it to 1 and the array's close to 0, which returns the reader to keys.
  bool end_skipped() {
    if (state_ != State::kSkip) return fail("unexpected end of container");
    if (--skip_depth_ == 0) state_ = State::kKey;
    return true;
  }

  // The expectation in the message comes from where the value stood.
  bool wrong_type(const std::string& found) {
    switch (state_) {
      case State::kTop:
      case State::kVariant:
        return fail("invalid type: " + found + ", expected a map with one variant identifier");
      case State::kRecord:
        return fail("invalid type: " + found + ", expected struct " + std::string(record_->name));
      case State::kValue:
        return fail("invalid type: " + found + ", expected " +
                    (field_->text != nullptr ? "a string" : "u32") + " for field `" +
                    std::string(field_->name) + "` of struct " + std::string(record_->name));
      default:
        return fail("invalid type: " + found + ", expected the end of the reply");
    }
  }

  // Returning false stops the parse. Only the earliest message is kept, so a later fault cannot
  // hide the cause.
  bool fail(std::string text) {
    if (fault_.empty()) fault_ = std::move(text);
    return false;
  }

  Record* result_;
  Record* error_;
  Record* record_ = nullptr;
  Field* field_ = nullptr;
  State state_ = State::kTop;
  int skip_depth_ = 0;
  std::string fault_;
};

// Runs the reader over `body`; returns true for the "result" variant.
bool read_reply(std::string_view body, Record& result, Record& error) {
  // The JSON library skips a leading byte order mark; a reply may not have one.
  if (body.starts_with("\xef\xbb\xbf")) throw Failure("expected value at line 1 column 1");
  ReplyReader reader(&result, &error);
  // With strict set to true, anything but whitespace after the value is a parse error.
  bool ok =
      json::sax_parse(body.begin(), body.end(), &reader, nlohmann::detail::input_format_t::json,
                      /*strict=*/true);
  if (!ok) {
    // "invalid reply" covers a stop that recorded no message.
    throw Failure(reader.fault().empty() ? "invalid reply" : reader.fault());
  }
  return !reader.is_error_variant();
}

// The returned Fields point into e, so e must outlive both the record and the parse.
Record error_record(QuarvelError& e) {
  return Record{"QuarvelError",
                {Field{"code", nullptr, &e.code}, Field{"message", &e.message, nullptr}}};
}

}  // namespace

// Only one of r and e is filled, as the variant key chooses. The other stays default-constructed
// and is dropped.
QuarvelResponse<BootstrapAgentResponse> decode_bootstrap_reply(std::string_view body) {
  BootstrapAgentResponse r;
  QuarvelError e;
  Record result{"BootstrapAgentResponse",
                {Field{"serverCertificate", &r.server_certificate, nullptr},
                 Field{"clientRootCertificate", &r.client_root_certificate, nullptr}}};
  Record error = error_record(e);
  if (read_reply(body, result, error)) return r;
  return e;
}

QuarvelResponse<VerifyAgentHostResponse> decode_verify_reply(std::string_view body) {
  QuarvelError e;
  // With no fields, every member of the result is skipped and none can be missing.
  Record result{"VerifyAgentHostResponse", {}};
  Record error = error_record(e);
  if (read_reply(body, result, error)) return VerifyAgentHostResponse{};
  return e;
}

}  // namespace enlister
