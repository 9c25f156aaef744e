// Fixed layout of a compiled model file: a 64-byte header, the FlatBuffer
// whose root is Model, then the binary area that every Binary points into.
#ifndef QYMODEL_FORMAT_H_
#define QYMODEL_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qymodel_export.h"
#include "qymodel_generated.h"

namespace qymodel {

constexpr uint32_t QYMODEL_MAGIC = 0xFF55AAEE;
constexpr const char* QYMODEL_TYPE = "B";
constexpr const char* QYMODEL_VERSION = "2.2";
constexpr int SHA256_LEN = 32;

// Zero-filled before the fields are set; all integers little-endian.
struct MODEL_HEADER_T {
  uint32_t magic;
  uint32_t header_size;
  uint32_t flatbuffers_size;
  uint32_t binary_size;
  uint8_t reserved[48];
};
static_assert(sizeof(MODEL_HEADER_T) == 64, "model header is 64 bytes");
static_assert(offsetof(MODEL_HEADER_T, flatbuffers_size) == 8, "header layout");
static_assert(offsetof(MODEL_HEADER_T, binary_size) == 12, "header layout");
static_assert(offsetof(MODEL_HEADER_T, reserved) == 16, "header layout");
static_assert(sizeof(Binary) == 16, "Binary is stored inline as two u64");

// Writes the 32-byte SHA-256 digest of the len bytes at data into out.
QYMODEL_API void CalcSha256(const uint8_t* data, uint64_t len, uint8_t* out);

// One run of a blob's bytes that lives elsewhere: `size` bytes at `data`,
// `offset` bytes into the blob. A blob of pieces is zero where none lies.
struct BinaryPiece {
  uint64_t offset;
  const uint8_t* data;
  uint64_t size;
};

// The digest of a blob of `size` bytes made of pieces (in increasing offset
// order, not overlapping), read in one pass without assembling it.
QYMODEL_API void CalcSha256(uint64_t size, const std::vector<BinaryPiece>& pieces, uint8_t* out);

}  // namespace qymodel

#endif  // QYMODEL_FORMAT_H_
