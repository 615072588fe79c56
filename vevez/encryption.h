// The encryption policies a connection can follow; the values are fixed.
#ifndef VEVEZ_ENCRYPTION_H_
#define VEVEZ_ENCRYPTION_H_

#include <string_view>

namespace vevez {

enum class EncryptionPolicy : int {
  UNENCRYPTED = 0,  // never offer encryption
  DESIRED = 1,      // offer it and go on unencrypted when it is not granted
  REQUIRED = 2,     // offer it and fail when it is not granted
};

// The algorithms offered in the first exchange, in preference order, and
// the names of the encrypted entries they produce.
inline constexpr std::string_view ENCALG_AES256Z = "aes256z";
inline constexpr std::string_view ENCALG_AES256 = "aes256";

}  // namespace vevez

#endif  // VEVEZ_ENCRYPTION_H_
