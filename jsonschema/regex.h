// Regular expressions of "pattern" and "patternProperties". Schemas write
// them in ECMA-262 syntax; they run on RE2, which matches in linear time and
// without recursion, so no pattern or text can exhaust time or stack.
#ifndef JSONSCHEMA_REGEX_H_
#define JSONSCHEMA_REGEX_H_

#include <re2/re2.h>

#include <memory>
#include <string>
#include <string_view>

namespace jsonschema {

// The RE2 form of an ECMA-262 pattern: Unicode property escapes with long
// names ("\p{Letter}", "\p{Script=Greek}") become the short names RE2 knows,
// \s and \S take ECMA-262's Unicode white space, "\cX" becomes the control
// character it names.
std::string ecma_to_re2(std::string_view pattern);

// Compiles an ECMA-262 pattern; throws SchemaError when RE2 cannot run it
// (look-around and back-references are not supported).
std::shared_ptr<const re2::RE2> compile_pattern(const std::string& pattern);

}  // namespace jsonschema

#endif  // JSONSCHEMA_REGEX_H_
