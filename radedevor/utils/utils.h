// Record data text: the conversions between RadeDevor's record data (DNS
// presentation format) and the field texts of an API RecordData.
#ifndef RADEDEVOR_UTILS_UTILS_H_
#define RADEDEVOR_UTILS_UTILS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "dnstext/name.h"
#include "tollvane/agent/dns/v1alpha1/common.pb.h"

namespace radedevor {

using RecordData = tollvane::agent::dns::v1alpha1::RecordData;

// Whether the type text names TXT.
bool is_txt_type(std::string_view rtype);

// TXT data re-cut so that no character-string is longer than 255 bytes: data
// of 255 characters or more becomes quoted pieces of at most 255; a comment at
// the end is kept after one blank. Data in the generic form is left as it is.
std::string chunk_txt_rdata(std::string_view rdata);

// `text` cut into consecutive pieces of `chunksize` bytes, the last shorter;
// an empty text gives no piece.
std::vector<std::string> chunk_data(std::string_view text, std::size_t chunksize);

// `text` with every double-quote character preceded by a backslash.
std::string escape_quotes(std::string_view text);

// The blank-separated items of a data text, blanks inside quoted segments
// kept, each item passed through unquote(). An empty text gives no item.
std::vector<std::string> split_and_remove_quotes(std::string_view text);

// `text` without the double quotes (or else apostrophes) that surround it:
// every such character at either end is removed.
std::string unquote(std::string_view text);

// Whether field `fieldno` (from 0) of a record of type `rtype` is written
// between double quotes: the fields that are character-strings (TXT, SPF,
// AVC, HINFO, X25, ISDN, the flags, services and regexp of NAPTR, the value of
// CAA). Throws std::invalid_argument when the type text names no type.
bool should_quote_field(std::string_view rtype, std::size_t fieldno);

// The data text of a record line for RadeDevor: the fields joined by blanks,
// quoted where should_quote_field() says. A TXT field is text, so its double
// quotes and backslashes are escaped and its control characters written as
// \DDD (tab excepted); other fields are written as given.
std::string get_record_data(std::string_view rtype, const RecordData& data);

// The fields and comment of one record's data text, names relative to `zone`.
// The comment is set only when the data has a non-empty text after ";".
// Throws dnstext::ParseError with the reason when the data is rejected, and
// std::runtime_error when a TXT string is not UTF-8 text.
RecordData read_record_data(std::string_view rclass, std::string_view rtype, std::string_view data,
                            std::string_view zone);

// Checks of the texts that make one record line, so that a line names exactly
// the record its parts say. Each throws dnstext::ParseError with the reason.
//
// An owner name: empty (the apex), or one name in presentation form, escapes
// allowed, relative to `origin`; not beginning with "$" (a directive).
void check_owner_name(std::string_view name, const dnstext::Name& origin);
// A zone name: one name as an owner name is, absolute whether or not it
// ends with a dot (labels of at most 63 bytes, at most 255 bytes in wire
// form, no empty label but the root's); "", "." and "@" are the root. Gives
// the name as the origin of the zone's names.
dnstext::Name check_zone_name(std::string_view zone);
// A data text: exactly one record of the type `rtype` names, as
// read_record_data() reads it, with neither a comment nor a control character.
void check_record_data(std::string_view rtype, std::string_view data, const dnstext::Name& origin);
// A comment: it runs to the end of the line, so only a control character
// could end it early or start another line.
void check_comment(std::string_view comment);

}  // namespace radedevor

#endif  // RADEDEVOR_UTILS_UTILS_H_
