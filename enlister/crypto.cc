#include "enlister/crypto.h"

#include <openssl/err.h>

#include "enlister/failure.h"

namespace enlister {

std::string take_crypto_error(const char* fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

void throw_crypto(const char* what) { throw Failure(take_crypto_error(what)); }

}  // namespace enlister
