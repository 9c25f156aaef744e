// SHA-256 (FIPS 180-4) of coefficient and constant blobs, through OpenSSL's
// libcrypto (its SHA extensions or vector code on this CPU).
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <string>

#include "qymodel_fatal.h"
#include "qymodel_format.h"
#include "qymodel_blob_runs.h"

namespace qymodel {

// `out` must have room for SHA256_LEN bytes; `data` may be null when `len` is 0.
void CalcSha256(const uint8_t* data, uint64_t len, uint8_t* out) {
  static const uint8_t kNone = 0;  // libcrypto wants a pointer even for no bytes
  unsigned int written = 0;
  const int ok = EVP_Digest(len > 0 ? data : &kNone, static_cast<size_t>(len), out, &written,
                            EVP_sha256(), nullptr);
  QYMODEL_CHECK(ok == 1 && written == SHA256_LEN, "libcrypto could not compute a SHA-256 digest");
}

void check_pieces(uint64_t size, const std::vector<BinaryPiece>& pieces) {
  uint64_t at = 0;
  for (const BinaryPiece& p : pieces) {
    // An empty piece is ignored completely, so its pointer may be null and its offset anything.
    if (p.size == 0) continue;
    QYMODEL_CHECK(p.data != nullptr, "data != NULL");
    // Testing offset <= size first keeps size - offset from wrapping. In a blob of 100 bytes,
    // pieces [0, +40) and [60, +40) pass and leave a gap; a second piece at 30 would fail, since
    // `at` is 40.
    QYMODEL_CHECK(p.offset >= at && p.offset <= size && p.size <= size - p.offset,
                  "piece [" + std::to_string(p.offset) + ", +" + std::to_string(p.size) +
                      ") overlaps the one before it or lies outside the blob of " +
                      std::to_string(size) + " bytes");
    at = p.offset + p.size;
  }
}

// Gives the digest of the blob as if it were one block, with zero bytes wherever no piece covers
// it. Without pieces the whole blob is zeros.
void CalcSha256(uint64_t size, const std::vector<BinaryPiece>& pieces, uint8_t* out) {
  check_pieces(size, pieces);
  static const uint8_t kZeros[4096] = {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  // Feeds a gap in blocks: 10,000 bytes go in as 4096, 4096 and 1808. After a failure it does
  // nothing.
  auto zeros = [&](uint64_t n) {
    for (uint64_t done = 0; ok && done < n; done += sizeof(kZeros)) {
      ok = EVP_DigestUpdate(ctx.get(), kZeros, std::min<uint64_t>(sizeof(kZeros), n - done)) == 1;
    }
  };
  uint64_t at = 0;
  for (const BinaryPiece& p : pieces) {
    if (!ok) break;
    if (p.size == 0) continue;
    // check_pieces has ensured that offsets do not fall below `at`, so this difference cannot
    // wrap.
    zeros(p.offset - at);
    ok = ok && EVP_DigestUpdate(ctx.get(), p.data, static_cast<size_t>(p.size)) == 1;
    at = p.offset + p.size;
  }
  zeros(size - at);
  unsigned int written = 0;
  ok = ok && EVP_DigestFinal_ex(ctx.get(), out, &written) == 1;
  QYMODEL_CHECK(ok && written == SHA256_LEN, "libcrypto could not compute a SHA-256 digest");
}

}  // namespace qymodel
