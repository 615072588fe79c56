/*
 * Resolves URI references as RFC 3986 describes. parse splits text into optional scheme,
 * authority, query and fragment plus a path, and resolve_uri combines the base and reference
 * parts. Relative paths go through merge_paths and remove_dot_segments, and recompose joins the
 * parts again. split_fragment and percent_decode work on raw text without parsing.
 */
#include "jsonschema/uri.h"

#include <cctype>
#include <optional>

namespace jsonschema {
namespace {

// Optional fields keep absent apart from present-but-empty: "z#" has an empty fragment, and
// recompose writes the "#" back.
struct UriParts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

UriParts parse(std::string_view s) {
  UriParts p;
  if (auto hash = s.find('#'); hash != std::string_view::npos) {
    p.fragment = std::string(s.substr(hash + 1));
    s = s.substr(0, hash);
  }
  if (auto q = s.find('?'); q != std::string_view::npos) {
    p.query = std::string(s.substr(q + 1));
    s = s.substr(0, q);
  }
  // A scheme is letters, digits, "+", "-", "." before the first ":",
  // starting with a letter and not preceded by "/".
  if (auto colon = s.find(':'); colon != std::string_view::npos && colon > 0 &&
                                std::isalpha(static_cast<unsigned char>(s[0]))) {
    bool is_scheme = true;
    for (std::size_t i = 0; i < colon; ++i) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
        is_scheme = false;
        break;
      }
    }
    if (is_scheme) {
      p.scheme = std::string(s.substr(0, colon));
      s = s.substr(colon + 1);
    }
  }
  if (s.starts_with("//")) {
    s = s.substr(2);
    // The authority runs to the next "/" or to the end, so "//g" gives authority "g" and an empty
    // path.
    std::size_t end = s.find('/');
    p.authority = std::string(s.substr(0, end));
    s = end == std::string_view::npos ? std::string_view() : s.substr(end);
  }
  p.path = std::string(s);
  return p;
}

// Example: "/b/c/../g" appends "/b" and "/c"; then "/../g" drops "/c" and continues as "/g",
// giving "/b/g".
std::string remove_dot_segments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      auto slash = out.rfind('/');
      // When nothing is left to drop, out is emptied, so extra ".." segments stop at the root:
      // "/b/c/../../../g" ends as "/g".
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // A plain segment is copied with its leading "/" up to the next "/"; that slash stays in the
      // input for the next step.
      std::size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      out.append(in.substr(0, next));
      in = next == std::string_view::npos ? std::string_view() : in.substr(next);
    }
  }
  return out;
}

std::string merge_paths(const UriParts& base, std::string_view ref_path) {
  if (base.authority && base.path.empty()) {
    std::string path = "/";
    path += ref_path;
    return path;
  }
  auto slash = base.path.rfind('/');
  if (slash == std::string::npos) {
    return std::string(ref_path);
  }
  // Otherwise the base's last segment is replaced: "/b/c/d;p" with "g" gives "/b/c/g".
  return base.path.substr(0, slash + 1) + std::string(ref_path);
}

std::string recompose(const UriParts& p) {
  std::string out;
  if (p.scheme) out.append(*p.scheme).append(":");
  if (p.authority) out.append("//").append(*p.authority);
  out += p.path;
  if (p.query) out.append("?").append(*p.query);
  if (p.fragment) out.append("#").append(*p.fragment);
  return out;
}

}  // namespace

std::string resolve_uri(std::string_view base_text, std::string_view reference) {
  UriParts ref = parse(reference);
  UriParts base = parse(base_text);
  UriParts t;
  // A reference with a scheme keeps all its own parts; only its dot segments are removed.
  if (ref.scheme) {
    t = ref;
    t.path = remove_dot_segments(ref.path);
  } else {
    if (ref.authority) {
      t.authority = ref.authority;
      t.path = remove_dot_segments(ref.path);
      t.query = ref.query;
    } else {
      // An empty reference path, as in "?y" or "#s", keeps the base path, and keeps the base query
      // unless the reference has its own.
      if (ref.path.empty()) {
        t.path = base.path;
        t.query = ref.query ? ref.query : base.query;
      } else {
        t.path = remove_dot_segments(ref.path[0] == '/' ? ref.path : merge_paths(base, ref.path));
        t.query = ref.query;
      }
      t.authority = base.authority;
    }
    t.scheme = base.scheme;
  }
  // The fragment always comes from the reference and never from the base.
  t.fragment = ref.fragment;
  return recompose(t);
}

std::pair<std::string, std::string> split_fragment(std::string_view uri) {
  auto hash = uri.find('#');
  if (hash == std::string_view::npos) {
    return {std::string(uri), {}};
  }
  return {std::string(uri.substr(0, hash)), std::string(uri.substr(hash + 1))};
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only "%" followed by two hex digits is decoded, so "bad%2" and "bad%zz" stay as they are.
    // The two digits are skipped afterwards, so a decoded "%" is never read again.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace jsonschema
