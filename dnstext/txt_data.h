// TXT data text as people and the name server's listings write it, which may
// hold character-strings longer than presentation format allows: re-cutting
// it into strings the record reader accepts, and the text rules that
// re-cutting is built from, which record fields follow too.
#ifndef DNSTEXT_TXT_DATA_H_
#define DNSTEXT_TXT_DATA_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dnstext {

// TXT data re-cut so that no character-string is longer than 255 bytes. Data
// of 255 characters or more becomes quoted pieces of at most 255 bytes once
// read, never splitting an escape or a UTF-8 character; a comment at the end
// is kept after one blank. Shorter data and data in the generic form are left
// as they are.
std::string recut_txt_data(std::string_view data);

// `text` cut into consecutive pieces of `chunksize` bytes, the last shorter;
// an empty text gives no piece.
std::vector<std::string> chunk_data(std::string_view text, std::size_t chunksize);

// `text` with every double-quote character preceded by a backslash.
std::string escape_quotes(std::string_view text);

// The blank-separated items of a data text, blanks inside quoted segments
// (double quotes or apostrophes, no escapes) kept, each item passed through
// unquote(). An empty text gives no item.
std::vector<std::string> split_and_remove_quotes(std::string_view text);

// `text` without the double quotes (or else apostrophes) that surround it:
// every such character at either end is removed.
std::string unquote(std::string_view text);

}  // namespace dnstext

#endif  // DNSTEXT_TXT_DATA_H_
