// The details text of a failed call's status, made safe for every gRPC
// client: some drop a status whose text is long (about 64 KB), and a NUL
// ends the text early in others.
#ifndef RADEDEVOR_PIPELINE_STATUS_DETAILS_H_
#define RADEDEVOR_PIPELINE_STATUS_DETAILS_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace radedevor {

// The most bytes of status details a call sends.
inline constexpr std::size_t MAX_STATUS_DETAILS = 4096;

// `details` with every byte that is not part of well-formed UTF-8, and every
// control character but tab, line feed and carriage return, replaced by
// U+FFFD; when that is longer than MAX_STATUS_DETAILS bytes, it is cut
// between two characters and ends with "…" within that size.
std::string client_safe_details(std::string_view details);

}  // namespace radedevor

#endif  // RADEDEVOR_PIPELINE_STATUS_DETAILS_H_
