/*
 * Checks CalcSha256 against fixed digests, then against the sha256sum program, comparing hex text
 * from digest_hex.
 */
#include <gtest/gtest.h>

#include "qymodel_format.h"
#include "qymodel_test_util.h"

namespace qymodel_test {
namespace {

std::string digest_hex(const Bytes& bytes) {
  uint8_t out[qymodel::SHA256_LEN];
  qymodel::CalcSha256(bytes.data(), bytes.size(), out);
  return hex(out, sizeof(out));
}

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(digest_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest_hex(bytes_of("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes plus the 0x80 marker and 8-byte length need 65, so padding spills into a second
  // block.
  EXPECT_EQ(digest_hex(bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// Lengths around the padding boundaries (55/56 bytes leave room for the
// length or not) and a buffer of several blocks, against sha256sum.
TEST(Sha256Test, MatchesSha256sumAcrossBlockBoundaries) {
  if (run("command -v sha256sum").empty()) GTEST_SKIP() << "sha256sum is not installed";
  // 119 and 120 repeat the 55/56 edge one block later (64 + 55 = 119); the last length leaves a
  // 3-byte tail after 16384 full blocks.
  for (size_t len : {size_t(1), size_t(55), size_t(56), size_t(63), size_t(64), size_t(65),
                     size_t(119), size_t(120), size_t(128), size_t(1000), size_t(1 << 20) + 3}) {
    // The cast keeps len modulo 256, so 1000 passes 232.
    Bytes data = pattern(len, uint8_t(len));
    EXPECT_EQ(digest_hex(data), sha256sum_of(data)) << "length " << len;
  }
}

}  // namespace
}  // namespace qymodel_test
