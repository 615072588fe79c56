/*
 * Rewrites ECMA-262 patterns into RE2 syntax and compiles them. ecma_to_re2 copies the pattern in
 * one pass and changes only three kinds of escape: property escapes, \s and \S, and \c control
 * escapes. property_name maps long Unicode property names to short ones. compile_pattern
 * translates, compiles, and turns any RE2 error into a SchemaError.
 */
#include "jsonschema/regex.h"

#include <cctype>
#include <cstdio>
#include <utility>

#include "jsonschema/json.h"

namespace jsonschema {
namespace {

// Long General_Category names and a few POSIX-style names are mapped to short codes; any name not
// listed, such as a script name, passes through unchanged.
constexpr std::pair<std::string_view, std::string_view> kCategoryAliases[] = {
    {"Letter", "L"},
    {"Uppercase_Letter", "Lu"},
    {"Lowercase_Letter", "Ll"},
    {"Titlecase_Letter", "Lt"},
    {"Modifier_Letter", "Lm"},
    {"Other_Letter", "Lo"},
    {"Mark", "M"},
    {"Combining_Mark", "M"},
    {"Nonspacing_Mark", "Mn"},
    {"Spacing_Mark", "Mc"},
    {"Enclosing_Mark", "Me"},
    {"Number", "N"},
    {"Decimal_Number", "Nd"},
    {"digit", "Nd"},
    {"Letter_Number", "Nl"},
    {"Other_Number", "No"},
    {"Punctuation", "P"},
    {"punct", "P"},
    {"Connector_Punctuation", "Pc"},
    {"Dash_Punctuation", "Pd"},
    {"Open_Punctuation", "Ps"},
    {"Close_Punctuation", "Pe"},
    {"Initial_Punctuation", "Pi"},
    {"Final_Punctuation", "Pf"},
    {"Other_Punctuation", "Po"},
    {"Symbol", "S"},
    {"Math_Symbol", "Sm"},
    {"Currency_Symbol", "Sc"},
    {"Modifier_Symbol", "Sk"},
    {"Other_Symbol", "So"},
    {"Separator", "Z"},
    {"Space_Separator", "Zs"},
    {"Line_Separator", "Zl"},
    {"Paragraph_Separator", "Zp"},
    {"Other", "C"},
    {"Control", "Cc"},
    {"cntrl", "Cc"},
    {"Format", "Cf"},
    {"Surrogate", "Cs"},
    {"Private_Use", "Co"},
};

// ECMA-262 white space and line terminators; RE2's \s is ASCII only.
constexpr std::string_view kEcmaSpaces =
    "\\t\\n\\v\\f\\r \\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}\\x{feff}";

std::string_view property_name(std::string_view name) {
  // Only the first matching prefix is stripped, so "Script=Greek" becomes "Greek" and "gc=Letter"
  // goes on to map to "L".
  for (std::string_view prefix :
       {"General_Category=", "gc=", "Script=", "sc=", "Script_Extensions=", "scx="}) {
    if (name.starts_with(prefix)) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  for (const auto& [alias, short_name] : kCategoryAliases) {
    if (alias == name) return short_name;
  }
  return name;
}

}  // namespace

std::string ecma_to_re2(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  // This flag lets \s expand to bare members inside brackets; a "[" inside a class does not nest.
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // A trailing lone backslash and every ordinary character are copied unchanged; escaped
    // brackets never reach this branch, so they do not toggle in_class.
    if (c != '\\' || i + 1 >= pattern.size()) {
      if (c == '[' && !in_class) {
        in_class = true;
      } else if (c == ']' && in_class) {
        in_class = false;
      }
      out.push_back(c);
      continue;
    }
    const char next = pattern[i + 1];
    const std::size_t close = pattern.find('}', i + 2);
    // Example: in "\p{Letter}" the name between "{" and "}" is "Letter", the output is "\p{L}",
    // and i jumps to the closing brace.
    if ((next == 'p' || next == 'P') && i + 2 < pattern.size() && pattern[i + 2] == '{' &&
        close != std::string_view::npos) {
      out += '\\';
      out += next;
      out += '{';
      out += property_name(pattern.substr(i + 3, close - i - 3));
      out += '}';
      i = close;
      continue;
    }
    // Inside a class the members are inserted without brackets so "[\s]" stays a single class;
    // outside it, \s becomes a class and \S a negated class.
    if (next == 's' && in_class) {
      out += kEcmaSpaces;
    } else if (next == 's' || next == 'S') {
      out += next == 's' ? "[" : "[^";
      out += kEcmaSpaces;
      out += ']';
    } else if (next == 'c' && i + 2 < pattern.size() &&
               std::isalpha(static_cast<unsigned char>(pattern[i + 2]))) {
      // A control escape: the letter's code modulo 32.
      char buf[16];
      // Example: for "\cJ", 'J' is 74 and 74 % 32 = 10, written "\x{a}", a line feed; "\cj" (106)
      // gives the same.
      std::snprintf(buf, sizeof buf, "\\x{%x}", static_cast<unsigned>(pattern[i + 2]) % 32);
      out += buf;
      ++i;
    } else {
      // Other escapes are copied as both characters, so in "a\\s" the escaped backslash is
      // consumed and "s" stays literal.
      out += pattern.substr(i, 2);
    }
    ++i;
  }
  return out;
}

std::shared_ptr<const re2::RE2> compile_pattern(const std::string& pattern) {
  re2::RE2::Options options;
  // Compile errors are not logged by RE2 here; their text goes into the thrown SchemaError
  // together with the original pattern.
  options.set_log_errors(false);
  auto regex = std::make_shared<const re2::RE2>(ecma_to_re2(pattern), options);
  if (!regex->ok()) {
    throw SchemaError("unsupported regular expression \"" + pattern + "\": " + regex->error());
  }
  return regex;
}

}  // namespace jsonschema
