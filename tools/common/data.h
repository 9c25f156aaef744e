// Tensor values and modes exchanged between the command-line programs and the
// front-end libraries. Plain records: nothing here owns or frees memory.
#ifndef QY_TOOLS_COMMON_DATA_H_
#define QY_TOOLS_COMMON_DATA_H_

#include <cstdint>
#include <vector>

namespace qy {

// Element type of a qy::Data; the numbers cross library boundaries.
enum Dtype : int32_t {
  kFP32 = 0,
  kINT32 = 1,
  kUINT8 = 2,
  kINT64 = 3,
  kFP64 = 4,
  kBOOL = 5,
};

// What a front end is asked to do with a model.
enum Mode : int32_t {
  kCompile = 0,
  kSaveJmodel = 1,
  kDump = 2,
  kCheck = 3,
  kOpList = 4,
  kVerify = 5,
  kSaveSubgraph = 6,
};

// One tensor value. The bytes are borrowed: copies share the pointer, and
// whoever allocated them with new[] releases them with delete[].
struct Data {
  std::vector<int> shape;  // empty: a scalar
  char* data = nullptr;
  uint64_t size = 0;  // bytes
  Dtype dtype = kFP32;
};

static_assert(sizeof(Dtype) == 4, "qy::Dtype crosses library boundaries as 32 bits");
static_assert(sizeof(Mode) == 4, "qy::Mode crosses library boundaries as 32 bits");

}  // namespace qy

#endif  // QY_TOOLS_COMMON_DATA_H_
