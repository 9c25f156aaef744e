// SHA-256 (FIPS 180-4) of coefficient and constant blobs, through OpenSSL's
// libcrypto (its SHA extensions or vector code on this CPU).
#include <openssl/evp.h>

#include "qymodel_fatal.h"
#include "qymodel_format.h"

namespace qymodel {

void CalcSha256(const uint8_t* data, uint64_t len, uint8_t* out) {
  static const uint8_t kNone = 0;  // libcrypto wants a pointer even for no bytes
  unsigned int written = 0;
  const int ok = EVP_Digest(len > 0 ? data : &kNone, static_cast<size_t>(len), out, &written,
                            EVP_sha256(), nullptr);
  QYMODEL_CHECK(ok == 1 && written == SHA256_LEN, "libcrypto could not compute a SHA-256 digest");
}

}  // namespace qymodel
