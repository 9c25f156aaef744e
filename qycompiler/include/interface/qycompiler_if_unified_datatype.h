// Builders that describe each tensor by a DataInfo record of any element type.
#ifndef QYCOMPILER_IF_UNIFIED_DATATYPE_H_
#define QYCOMPILER_IF_UNIFIED_DATATYPE_H_

#include <cstddef>

#include "qycompiler_if.h"

namespace qycompiler {

// One tensor of a unified builder; the caller owns every pointer.
struct DataInfo {
  char* name;
  int* shape;
  int dim;
  int is_coeff;
  void* data;
  int scale;       // 1: none
  int rshift_num;  // 0: none
  DATA_TYPE_T data_type;
};
static_assert(sizeof(DataInfo) == 48, "DataInfo layout");
static_assert(offsetof(DataInfo, shape) == 8 && offsetof(DataInfo, dim) == 16 &&
                  offsetof(DataInfo, is_coeff) == 20 && offsetof(DataInfo, data) == 24 &&
                  offsetof(DataInfo, scale) == 32 && offsetof(DataInfo, rshift_num) == 36 &&
                  offsetof(DataInfo, data_type) == 40,
              "DataInfo layout");

}  // namespace qycompiler

extern "C" {

// Declared for their callers; until they are built each call ends the process.
QYCOMPILER_API void add_nms_layer_unified(void* handle, bool force_cpu, float iou_threshold,
                                          qycompiler::DataInfo boxes, qycompiler::DataInfo output,
                                          qycompiler::DataInfo scores);
QYCOMPILER_API void add_index_select_layer_unified(void* handle, int dim,
                                                   qycompiler::DataInfo input,
                                                   qycompiler::DataInfo output,
                                                   qycompiler::DataInfo index);
QYCOMPILER_API void add_masked_select_layer_unified(void* handle, qycompiler::DataInfo* input,
                                                    qycompiler::DataInfo* mask,
                                                    qycompiler::DataInfo* output, bool flag);

}  // extern "C"

#endif  // QYCOMPILER_IF_UNIFIED_DATATYPE_H_
