/*
 * Implements the URL state-machine parser and the Url accessors, serializer and setters.
 * parse_or_throw decodes the input to code points, strips it, drops tabs and newlines, and hands
 * it to a Parser, which feeds one code point at a time, then an end marker, to step(). Each state
 * writes straight into the Url it was given and may move pointer_ back to re-read input or forward
 * to skip it. buffer_ gathers the current scheme, credentials, host, port, path segment or query
 * until a delimiter ends it. The setters run the same Parser on an existing Url, starting in the
 * path-start or query state with no base.
 */
#include "weburl/url.h"

#include "weburl/host.h"
#include "weburl/percent_encode.h"

namespace weburl {

namespace {

// Marks end of input; it lies above U+10FFFF, so no decoded code point can equal it.
constexpr char32_t kEof = 0xFFFFFFFF;

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

bool is_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
char32_t to_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// "file" has no default port but still counts as special.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "file" || default_port(scheme).has_value();
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// Checks bytes of a stored path segment and accepts only ":" as the second character, unlike
// is_windows_drive_letter.
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// True for "C:", "C|/x" or "c:#f"; false for "C:x", where the letter pair is followed by something
// other than a path, query or fragment delimiter.
bool starts_with_windows_drive_letter(std::u32string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char32_t c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Only `a` is lower-cased, so `b` must be written in lower case, as every caller's literal is;
// "%2E" thus matches "%2e".
bool ascii_iequals(std::u32string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != static_cast<unsigned char>(b[i])) return false;
  }
  return true;
}

bool is_single_dot(std::u32string_view s) { return s == U"." || ascii_iequals(s, "%2e"); }

// Parent-directory segments in any mix of "." and its percent-encoded form.
bool is_double_dot(std::u32string_view s) {
  return s == U".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

// The input with ill-formed UTF-8 replaced, optionally stripped of leading
// and trailing C0 controls and spaces, and without tabs and newlines.
std::u32string prepare_input(std::string_view input, bool strip) {
  // Ill-formed bytes become U+FFFD here, so later states see only scalar values.
  std::u32string text = utf8_to_code_points(input);
  // Only parse_or_throw strips; the setters keep leading and trailing spaces and controls.
  if (strip) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && text[begin] <= 0x20) ++begin;
    while (end > begin && text[end - 1] <= 0x20) --end;
    text = text.substr(begin, end - begin);
  }
  std::u32string out;
  out.reserve(text.size());
  // Tabs, LF and CR are dropped anywhere, even inside a component, so "ht\ntp:" reads as "http:".
  for (char32_t c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

}  // namespace

// The basic URL parser, run over one input. A state override starts it in
// the path-start or query state for the setters.
class Parser {
 public:
  // With state_override set, several states treat "?" and "#" as ordinary content, so a setter
  // stays within its own component.
  Parser(std::u32string input, const Url* base, Url& url, std::optional<State> state_override)
      : input_(std::move(input)),
        base_(base),
        url_(url),
        override_(state_override),
        state_(state_override.value_or(State::kSchemeStart)) {}

  // Throws ParseError on failure.
  void run();

 private:
  // The code points after the current one.
  std::u32string_view remaining() const {
    // With pointer_ at -1 this yields the whole input.
    const auto next = static_cast<size_t>(pointer_ + 1);
    return next < input_.size() ? std::u32string_view(input_).substr(next) : std::u32string_view();
  }
  // The code points from the current one on.
  std::u32string_view rest() const {
    // A negative pointer_ converts to a huge size_t and yields an empty view.
    const auto here = static_cast<size_t>(pointer_);
    return here < input_.size() ? std::u32string_view(input_).substr(here) : std::u32string_view();
  }
  bool special() const { return is_special_scheme(url_.scheme_); }
  // Whether `c` ends an authority, host or port.
  bool ends_authority(char32_t c) const {
    return c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\');
  }
  void shorten_path();
  void copy_authority_from_base();
  // Starts the query on "?" or the fragment on "#"; false for any other c.
  bool enter_query_or_fragment(char32_t c);
  void step(char32_t c);

  [[noreturn]] static void fail(const std::string& why) { throw ParseError(why); }

  std::u32string input_;
  const Url* base_;
  Url& url_;
  std::optional<State> override_;
  State state_;
  // Text of the component being read; in the path state it holds already percent-encoded ASCII
  // bytes, one per element.
  std::u32string buffer_;
  // Scratch space for one percent-encoded code point of a path.
  std::string path_encoded_;
  // Set by the first "@"; each later "@" is kept as "%40" in the credentials.
  bool at_sign_seen_ = false;
  // True between "[" and "]", so an IPv6 address's colons are not taken as the port separator.
  bool inside_brackets_ = false;
  // Set by the first ":" in the credentials; everything after it, even across later "@", goes to
  // the password.
  bool password_token_seen_ = false;
  // Signed so that "go back one" before the first code point works.
  std::ptrdiff_t pointer_ = 0;
};

void Parser::run() {
  const auto end = static_cast<std::ptrdiff_t>(input_.size());
  // A step that moves pointer_ back re-reads input, so kEof can arrive more than once: on empty
  // input the scheme-start state rewinds and the no-scheme state then receives kEof.
  for (;; ++pointer_) {
    step(pointer_ < end ? input_[static_cast<size_t>(pointer_)] : kEof);
    if (pointer_ >= end) break;
  }
}

void Parser::shorten_path() {
  std::vector<std::string>& path = url_.path_;
  if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
    return;
  }
  if (!path.empty()) path.pop_back();
}

void Parser::copy_authority_from_base() {
  url_.username_ = base_->username_;
  url_.password_ = base_->password_;
  url_.host_ = base_->host_;
  url_.port_ = base_->port_;
}

bool Parser::enter_query_or_fragment(char32_t c) {
  if (c == '?') {
    url_.query_ = std::string();
    state_ = State::kQuery;
    return true;
  }
  if (c == '#') {
    url_.fragment_ = std::string();
    state_ = State::kFragment;
    return true;
  }
  return false;
}

void Parser::step(char32_t c) {
  switch (state_) {
    case State::kSchemeStart:
      // Only a letter can start a scheme; otherwise the same code point is re-read in the
      // no-scheme state.
      if (is_alpha(c)) {
        buffer_ += to_lower(c);
        state_ = State::kScheme;
      } else {
        state_ = State::kNoScheme;
        --pointer_;
      }
      return;

    case State::kScheme:
      if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer_ += to_lower(c);
      } else if (c == ':') {
        // The buffer is already lower-cased, so "HTTP:" gives the scheme "http".
        url_.scheme_ = to_utf8(buffer_);
        buffer_.clear();
        if (url_.scheme_ == "file") {
          state_ = State::kFile;
        } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
          state_ = State::kSpecialRelativeOrAuthority;
        } else if (special()) {
          state_ = State::kSpecialAuthoritySlashes;
        } else if (remaining().substr(0, 1) == U"/") {
          state_ = State::kPathOrAuthority;
          // Consumes the "/" so the path-or-authority state sees the next code point; a second "/"
          // opens an authority.
          ++pointer_;
        } else {
          // A non-special scheme with no "/" after ":" gets one opaque segment, as in "mailto:x".
          url_.path_.assign(1, std::string());
          url_.opaque_path_ = true;
          state_ = State::kOpaquePath;
        }
      } else {
        buffer_.clear();
        state_ = State::kNoScheme;
        // Not a scheme after all, as in "a/b": run() increments pointer_ to 0, so the no-scheme
        // state restarts at the first code point.
        pointer_ = -1;
      }
      return;

    case State::kNoScheme:
      // A relative reference needs a base; a base with an opaque path accepts only fragment-only
      // input such as "#x".
      if (base_ == nullptr) fail("relative URL without a base");
      if (base_->opaque_path_) {
        if (c != '#') fail("relative URL against a base with an opaque path");
        url_.scheme_ = base_->scheme_;
        url_.path_ = base_->path_;
        url_.opaque_path_ = true;
        url_.query_ = base_->query_;
        url_.fragment_ = std::string();
        state_ = State::kFragment;
      } else {
        state_ = base_->scheme_ == "file" ? State::kFile : State::kRelative;
        --pointer_;
      }
      return;

    case State::kSpecialRelativeOrAuthority:
      // Only "//" opens an authority; "http:/x" or "http:x" against an http base resolves as
      // relative.
      if (c == '/' && remaining().substr(0, 1) == U"/") {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        ++pointer_;
      } else {
        state_ = State::kRelative;
        --pointer_;
      }
      return;

    case State::kPathOrAuthority:
      if (c == '/') {
        state_ = State::kAuthority;
      } else {
        state_ = State::kPath;
        --pointer_;
      }
      return;

    case State::kRelative:
      url_.scheme_ = base_->scheme_;
      if (c == '/' || (special() && c == '\\')) {
        state_ = State::kRelativeSlash;
      } else {
        copy_authority_from_base();
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (!enter_query_or_fragment(c) && c != kEof) {
          url_.query_.reset();
          shorten_path();
          state_ = State::kPath;
          --pointer_;
        }
      }
      return;

    case State::kRelativeSlash:
      // After one slash, a second (or a backslash for special schemes) starts an authority;
      // anything else is an absolute path on the base's authority.
      if (special() && (c == '/' || c == '\\')) {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
      } else if (c == '/') {
        state_ = State::kAuthority;
      } else {
        copy_authority_from_base();
        state_ = State::kPath;
        --pointer_;
      }
      return;

    case State::kSpecialAuthoritySlashes:
      // Skips the second of two slashes; any other code point is re-read, so "http:h" still reads
      // "h" as the host.
      if (c == '/' && remaining().substr(0, 1) == U"/") {
        ++pointer_;
      } else {
        --pointer_;
      }
      state_ = State::kSpecialAuthorityIgnoreSlashes;
      return;

    case State::kSpecialAuthorityIgnoreSlashes:
      // Any run of slashes and backslashes is skipped before the authority.
      if (c != '/' && c != '\\') {
        state_ = State::kAuthority;
        --pointer_;
      }
      return;

    case State::kAuthority:
      if (c == '@') {
        if (at_sign_seen_) buffer_.insert(0, U"%40");
        at_sign_seen_ = true;
        for (char32_t cp : buffer_) {
          if (cp == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          append_percent_encoded(password_token_seen_ ? url_.password_ : url_.username_, cp,
                                 EncodeSet::kUserinfo);
        }
        buffer_.clear();
      } else if (ends_authority(c)) {
        if (at_sign_seen_ && buffer_.empty()) fail("credentials without a host");
        pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::kHost;
      } else {
        buffer_ += c;
      }
      return;

    case State::kHost:
      if (c == ':' && !inside_brackets_) {
        if (buffer_.empty()) fail("missing host");
        url_.host_ = host_parse(to_utf8(buffer_), !special());
        buffer_.clear();
        state_ = State::kPort;
      } else if (ends_authority(c)) {
        --pointer_;
        // Only special schemes reject an empty host here.
        if (special() && buffer_.empty()) fail("missing host");
        url_.host_ = host_parse(to_utf8(buffer_), !special());
        buffer_.clear();
        state_ = State::kPathStart;
      } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_ += c;
      }
      return;

    case State::kPort:
      if (is_digit(c)) {
        buffer_ += c;
      } else if (ends_authority(c)) {
        if (!buffer_.empty()) {
          std::uint32_t port = 0;
          for (char32_t d : buffer_) {
            port = port * 10 + (d - '0');
            // Checked after each digit: "99999" fails at its fifth digit, while leading zeros as
            // in "0080" are accepted.
            if (port > 65535) fail("port out of range");
          }
          // A nullopt default never equals a number, so schemes without a default keep any port
          // given.
          if (default_port(url_.scheme_) == port) {
            url_.port_.reset();
          } else {
            url_.port_ = static_cast<std::uint16_t>(port);
          }
          buffer_.clear();
        }
        state_ = State::kPathStart;
        --pointer_;
      } else {
        // Any other character, as the "a" in "h:8a", makes the URL invalid.
        fail("invalid port");
      }
      return;

    case State::kFile:
      url_.scheme_ = "file";
      url_.host_ = std::string();
      if (c == '/' || c == '\\') {
        state_ = State::kFileSlash;
      } else if (base_ != nullptr && base_->scheme_ == "file") {
        url_.host_ = base_->host_;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (!enter_query_or_fragment(c) && c != kEof) {
          url_.query_.reset();
          // Input that starts with a drive letter, as "C:/x", discards the base path instead of
          // resolving against it.
          if (!starts_with_windows_drive_letter(rest())) {
            shorten_path();
          } else {
            url_.path_.clear();
          }
          state_ = State::kPath;
          --pointer_;
        }
      } else {
        state_ = State::kPath;
        --pointer_;
      }
      return;

    case State::kFileSlash:
      if (c == '/' || c == '\\') {
        state_ = State::kFileHost;
      } else {
        if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          if (!starts_with_windows_drive_letter(rest()) && !base_->path_.empty() &&
              is_normalized_windows_drive_letter(base_->path_[0])) {
            url_.path_.push_back(base_->path_[0]);
          }
        }
        state_ = State::kPath;
        --pointer_;
      }
      return;

    case State::kFileHost:
      if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --pointer_;
        if (is_windows_drive_letter(buffer_)) {
          state_ = State::kPath;
        } else if (buffer_.empty()) {
          url_.host_ = std::string();
          state_ = State::kPathStart;
        } else {
          std::string host = host_parse(to_utf8(buffer_), !special());
          // "localhost" is stored as the empty host.
          if (host == "localhost") host.clear();
          url_.host_ = std::move(host);
          buffer_.clear();
          state_ = State::kPathStart;
        }
      } else {
        buffer_ += c;
      }
      return;

    case State::kPathStart:
      if (special()) {
        state_ = State::kPath;
        // A special path always begins with a segment: a leading slash or backslash is consumed,
        // anything else re-read.
        if (c != '/' && c != '\\') --pointer_;
      } else if (override_ || !enter_query_or_fragment(c)) {
        if (c != kEof) {
          state_ = State::kPath;
          if (c != '/') --pointer_;
        } else if (override_ && !url_.host_) {
          url_.path_.emplace_back();
        }
      }
      return;

    case State::kPath:
      if (c == kEof || c == '/' || (special() && c == '\\') ||
          (!override_ && (c == '?' || c == '#'))) {
        const bool slash = c == '/' || (special() && c == '\\');
        // "/a/b/.." at end of input drops "b" and adds an empty segment, serializing as "/a/";
        // when a slash follows, nothing is added.
        if (is_double_dot(buffer_)) {
          shorten_path();
          if (!slash) url_.path_.emplace_back();
        } else if (is_single_dot(buffer_)) {
          if (!slash) url_.path_.emplace_back();
        } else {
          std::string segment;
          for (char32_t cp : buffer_) append_utf8(segment, cp);
          // "C|" as the first segment of a file path is stored as "C:".
          if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) {
            segment[1] = ':';
          }
          url_.path_.push_back(std::move(segment));
        }
        buffer_.clear();
        // Enters the query or fragment only if the delimiter was "?" or "#"; after "/" or kEof the
        // state stays.
        enter_query_or_fragment(c);
      } else {
        path_encoded_.clear();
        // Every byte above 0x7E is in the path set, so buffer_ receives only ASCII and append_utf8
        // returns those bytes unchanged.
        append_percent_encoded(path_encoded_, c, EncodeSet::kPath);
        for (char b : path_encoded_) buffer_ += static_cast<unsigned char>(b);
      }
      return;

    case State::kOpaquePath:
      if (enter_query_or_fragment(c)) return;
      if (c == ' ') {
        // A space directly before "?" or "#" is written "%20"; other spaces stay literal.
        const char32_t next = remaining().empty() ? kEof : remaining()[0];
        url_.path_[0] += (next == '?' || next == '#') ? "%20" : " ";
      } else if (c != kEof) {
        // Only C0 controls and non-ASCII are encoded in an opaque path.
        append_percent_encoded(url_.path_[0], c, EncodeSet::kC0Control);
      }
      return;

    case State::kQuery:
      // The query is buffered and encoded in one call at its end, special schemes also encoding
      // the apostrophe; under a setter, "#" is query content.
      if ((!override_ && c == '#') || c == kEof) {
        append_percent_encoded(*url_.query_, to_utf8(buffer_),
                               special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
        buffer_.clear();
        if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::kFragment;
        }
      } else {
        buffer_ += c;
      }
      return;

    case State::kFragment:
      if (c != kEof) append_percent_encoded(*url_.fragment_, c, EncodeSet::kFragment);
      return;
  }
}

// Only ParseError becomes nullopt; any other exception propagates.
std::optional<Url> parse(std::string_view input, const Url* base) {
  try {
    return parse_or_throw(input, base);
  } catch (const ParseError&) {
    return std::nullopt;
  }
}

Url parse_or_throw(std::string_view input, const Url* base) {
  Url url;
  Parser(prepare_input(input, true), base, url, std::nullopt).run();
  return url;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::pathname() const {
  // An opaque path is its single stored segment; otherwise each segment follows a "/", so ["a",
  // ""] gives "/a/".
  if (opaque_path_) return path_.empty() ? std::string() : path_[0];
  std::string out;
  for (const std::string& segment : path_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::search() const {
  // An empty query yields "" here, though href() still writes its "?".
  return query_ && !query_->empty() ? "?" + *query_ : std::string();
}

std::string Url::hash() const {
  return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string();
}

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += '@';
    }
    out += *host_;
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    out += "/.";
  }
  out += pathname();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

void Url::set_pathname(std::string_view input) {
  // The path is cleared first, so the setter replaces it; no base is needed because parsing starts
  // past every state that reads one.
  if (opaque_path_) return;
  path_.clear();
  Parser(prepare_input(input, false), nullptr, *this, State::kPathStart).run();
}

void Url::set_search(std::string_view input) {
  if (input.empty()) {
    query_.reset();
    return;
  }
  if (input.front() == '?') input.remove_prefix(1);
  // The query state appends to *query_, so it must hold a string before the parser runs.
  query_ = std::string();
  Parser(prepare_input(input, false), nullptr, *this, State::kQuery).run();
}

}  // namespace weburl
