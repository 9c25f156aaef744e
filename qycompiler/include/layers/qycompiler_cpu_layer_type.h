// Operation kinds of QYNET_CPU layers, shared with the host CPU-operator
// library. The values travel in layer records and model files, so a value
// never changes; 55 is an adaptive pooling kind without a display name.
#ifndef QYCOMPILER_CPU_LAYER_TYPE_H_
#define QYCOMPILER_CPU_LAYER_TYPE_H_

// X(display name, value), in value order.
#define QYNET_CPU_LAYER_TYPE_LIST(X)               \
  X(SSD_DETECT_OUT, 0)                             \
  X(ANAKIN_DETECT_OUT, 1)                          \
  X(RPN, 2)                                        \
  X(USER, 3)                                       \
  X(ROIPOOLING, 4)                                 \
  X(ROIALIGN, 5)                                   \
  X(BOXNMS, 6)                                     \
  X(YOLO, 7)                                       \
  X(CROP_RESIZE, 8)                                \
  X(GATHER, 9)                                     \
  X(NMS, 10)                                       \
  X(ARGSORT, 11)                                   \
  X(GATHERND, 12)                                  \
  X(YOLOV3_DETECT_OUT, 13)                         \
  X(WHERE, 14)                                     \
  X(ADAPTIVE_AVGPOOL, 15)                          \
  X(ADAPTIVE_MAXPOOL, 16)                          \
  X(TOPK, 17)                                      \
  X(RESIZE_INTERPOLATION, 18)                      \
  X(TENSORFLOW_GATHERND, 19)                       \
  X(SORT_PER_DIM, 20)                              \
  X(WHERE_SQUEEZE_GATHER, 21)                      \
  X(MASKED_SELECT, 22)                             \
  X(UNARY, 23)                                     \
  X(EMBEDDING, 24)                                 \
  X(TOPK_MX, 25)                                   \
  X(INDEX_PUT, 26)                                 \
  X(SCATTER_ND, 27)                                \
  X(RANDOM_UNIFORM, 28)                            \
  X(GATHER_PT, 29)                                 \
  X(BINARY, 30)                                    \
  X(TENSORFLOW_NMS_V5, 31)                         \
  X(GENERATE_PROPOSALS, 32)                        \
  X(BBOX_TRANSFORM, 33)                            \
  X(BOX_WITH_NMS_LIMIT, 34)                        \
  X(COLLECT_RPN_PROPOSALS, 35)                     \
  X(DISTRIBUTE_FPN_PROPOSALS, 36)                  \
  X(DISTRIBUTE_FPN_PROPOSALS_ROI_ALIGN_CONCAT, 37) \
  X(PYTORCH_ROI_ALIGN, 38)                         \
  X(AFFINE_GRID_GENERATOR, 39)                     \
  X(GRID_SAMPLER, 40)                              \
  X(AFFINE_GRID_SAMPLER, 41)                       \
  X(RANDOM_UNIFORM_INT, 42)                        \
  X(TOPK_ASCENDING, 43)                            \
  X(PYTORCH_INDEX, 44)                             \
  X(EMBEDDING_BAG, 45)                             \
  X(ONNX_NMS, 46)                                  \
  X(DEFORM_GATHER, 47)                             \
  X(DEFORM_PSROIPOOLING, 48)                       \
  X(PADDLE_YOLO_BOX, 49)                           \
  X(PADDLE_MULTICLASS_NMS, 50)                     \
  X(PADDLE_DEFORM_CONV, 51)                        \
  X(PADDLE_MATRIX_NMS, 52)                         \
  X(REVERSE_SEQUENCE, 53)                          \
  X(INDEX, 54)                                     \
  X(TENSOR_SCATTER_OP, 56)                         \
  X(REPEAT_INTERLEAVE, 57)                         \
  X(PADDLE_DENSITY_PRIOR_BOX, 58)                  \
  X(PADDLE_BOX_CODER, 59)                          \
  X(CUMSUM, 60)                                    \
  X(DEBUG, 88888)

// Gives each host CPU operation a C enumerator with a fixed number, generated from the X-macro
// list above, so that a new kind needs one new row there and no edit here. The type sits outside
// any namespace and uses plain C syntax, which lets C and C++ code share it. Values run from 0 to
// 60 without 55, then jump to 88888 for CPU_DEBUG, so neither the number of rows nor the last
// value can size an array indexed by kind. Zero is a real kind: a zero-filled field reads as
// CPU_SSD_DETECT_OUT, not as unset.
typedef enum {
// Pasting CPU_ onto the name turns the row X(TOPK, 17) into "CPU_TOPK = 17,". The prefix keeps
// common words such as USER, WHERE, INDEX and DEBUG out of the global scope. Because ## takes its
// operand unexpanded, a build that defines DEBUG as a macro still gets CPU_DEBUG.
#define QYNET_CPU_LAYER_TYPE_ENUMERATOR(name, value) CPU_##name = value,
  // Each row brings its own number, so the step from CPU_INDEX = 54 to CPU_TENSOR_SCATTER_OP = 56
  // survives; implicit counting would give 55 to the latter and shift the rows after it. The comma
  // left behind the last row is legal in C99 and C++11.
  QYNET_CPU_LAYER_TYPE_LIST(QYNET_CPU_LAYER_TYPE_ENUMERATOR)
#undef QYNET_CPU_LAYER_TYPE_ENUMERATOR
} CPU_LAYER_TYPE_T;

#endif  // QYCOMPILER_CPU_LAYER_TYPE_H_
