/*
 * Checks resolve_uri against RFC 3986 examples and URIs of the kind schemas use, then checks
 * fragment splitting and percent decoding.
 */
#include "jsonschema/uri.h"

#include <gtest/gtest.h>

namespace jsonschema {
namespace {

TEST(UriTest, ResolvesReferencesAgainstABase) {
  struct Case {
    const char* base;
    const char* reference;
    const char* expected;
  };
  // "?y" replaces only the query and "#s" only adds a fragment. "tree" plus "node" gives
  // ".../node" because the base's last segment is replaced. The urn and file bases keep their
  // whole text under a fragment-only reference, and the final case keeps its empty "#".
  const Case cases[] = {
      {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
      {"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "/./g", "http://a/g"},
      {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
      {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
      {"http://a/b/c/d;p?q", "//g", "http://g"},
      {"http://a", "x.json", "http://a/x.json"},
      {"http://localhost:1234/tree", "node", "http://localhost:1234/node"},
      {"urn:uuid:deadbeef-1234-ffff-ffff-4321feebdaed", "#/$defs/bar",
       "urn:uuid:deadbeef-1234-ffff-ffff-4321feebdaed#/$defs/bar"},
      {"file:///folder/file.json", "#foo", "file:///folder/file.json#foo"},
      {"http://x/y", "https://other/z#", "https://other/z#"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_uri(c.base, c.reference), c.expected) << c.base << " + " << c.reference;
  }
}

TEST(UriTest, SplitsAndDecodesFragments) {
  EXPECT_EQ(split_fragment("http://a/b#/c/d"),
            std::make_pair(std::string("http://a/b"), std::string("/c/d")));
  // An empty fragment and no fragment both give an empty second part, so the pair does not tell
  // them apart.
  EXPECT_EQ(split_fragment("http://a/b#"),
            std::make_pair(std::string("http://a/b"), std::string()));
  EXPECT_EQ(split_fragment("http://a/b"), std::make_pair(std::string("http://a/b"), std::string()));
  // "%25" decodes to "%" and that "%" is not decoded again.
  EXPECT_EQ(percent_decode("/percent%25field/a%22b"), "/percent%field/a\"b");
  EXPECT_EQ(percent_decode("bad%2"), "bad%2");
  EXPECT_EQ(percent_decode("bad%zz"), "bad%zz");
}

}  // namespace
}  // namespace jsonschema
