// Domain to ASCII: UTS #46 non-transitional processing with the URL
// Standard's flags, then the checks the URL Standard adds on the result.
#ifndef WEBURL_IDNA_H_
#define WEBURL_IDNA_H_

#include <string>
#include <string_view>

namespace weburl {

// Converts the UTF-8 domain `domain` to its lower-case ASCII form (labels
// with non-ASCII code points become "xn--" labels). Throws ParseError when
// the domain is not valid or the result is empty or holds a forbidden
// domain code point.
//
// The processing runs with CheckHyphens, UseSTD3ASCIIRules and
// VerifyDnsLength off and CheckBidi, CheckJoiners on. Plain ASCII labels are
// only lower-cased, as the URL Standard allows; the other labels go through
// libidn2 (IDN2_NONTRANSITIONAL), which cannot express all of these flags:
// it keeps its hyphen checks and its 63-byte label limit on those labels,
// refuses code points that IDNA2008 disallows even where UTS #46 keeps them
// (symbols such as U+2603), and checks the Bidi rule per label rather than
// across the labels of a domain.
std::string domain_to_ascii(std::string_view domain);

}  // namespace weburl

#endif  // WEBURL_IDNA_H_
