// Checks of a blob given as pieces of memory kept elsewhere.
#ifndef QYMODEL_BLOB_RUNS_H_
#define QYMODEL_BLOB_RUNS_H_

#include <cstdint>
#include <vector>

#include "qymodel_format.h"

namespace qymodel {

// Ends the process unless every piece lies inside the blob of `size` bytes,
// after the one before it, and has bytes to read.
void check_pieces(uint64_t size, const std::vector<BinaryPiece>& pieces);

}  // namespace qymodel

#endif  // QYMODEL_BLOB_RUNS_H_
