#ifndef DNSTEXT_INTERNAL_CHARS_H_
#define DNSTEXT_INTERNAL_CHARS_H_

namespace dnstext {

// Whether `c` is an ASCII decimal digit, whatever the locale.
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace dnstext

#endif  // DNSTEXT_INTERNAL_CHARS_H_
