// Per-kind parameter records of a layer (`layer_param_u`), plain value
// types the network-building interface fills and the layer kernels read by
// offset, and the layer description that carries them. Included by the
// graph header.
#ifndef QYCOMPILER_LAYER_PARAMS_H_
#define QYCOMPILER_LAYER_PARAMS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "graph/layer_kind_fields.h"
#include "layers/qycompiler_cpu_layer_type.h"
#include "layers/qycompiler_layer_type.h"

namespace qycompiler {

struct const_tensor_t;

// Per-kind parameter records of `layer_param_u`. Each layer kind's work adds
// the fields of its record; the records here hold what the graph itself reads.
// The records made from field tables are declared from the list
// QY_TABLE_RECORDS (graph/layer_kind_fields.h), which gives their union
// members and dump keys as well; the convolution's and the few records
// without a table are written here.

struct conv_layer_param {
  // The geometry is also walked as an array by the tensor classes.
  union {
    int32_t geometry[QY_COUNT_FIELDS(QY_CONV_GEOMETRY_FIELDS)];
    struct {
      QY_DECLARE_FIELDS(QY_CONV_GEOMETRY_FIELDS)
    };
  };
  QY_DECLARE_FIELDS(QY_CONV_FIELDS)
};

// UPSAMPLEMASK: output height and width over input 0's.
struct upsamplemask_layer_param {
  int32_t size_h;
  int32_t size_w;
};

// PYTORCH_LSTM (the GRU shares the layout).
struct pytorch_lstm_layer_param {
  uint8_t bias;  // a bias input follows the weights
  uint8_t bidirection;
  uint8_t batch_first;
  int32_t num_layers;
};

struct glu_layer_param {
  int32_t split_dim;  // negative: counted from the end
};

// CROP: elements removed at the front and at the back of n, c, h, w.
struct crop_layer_param {
  int32_t crop_offsets[4];
  int32_t reserved;  // carried with the record, not read by the crop classes
  int32_t crop_after[4];
};

// TA_WRITE, TA_SCATTER and TA_SPLIT: the word marks a writing operation.
struct ta_write_layer_param {
  int32_t writes;
};

// ENTER: the frame's constant flag, 0 or 1.
struct enter_layer_param {
  int32_t is_constant;
};

// REF_PAD: the paddings come from the second input.
struct ref_pad_layer_param {
  float pad_val;
  int32_t pad_mode;
};

// Layer type 151 (IM2SEQUENCE): the sliding window of a sequence model.
struct im2sequence_layer_param_t {
  int32_t kernel_h;
  int32_t kernel_w;
  int32_t pad_up;
  int32_t pad_left;
  int32_t pad_down;
  int32_t pad_right;
  int32_t stride_h;
  int32_t stride_w;
  int32_t trailing[2];  // output strides: the builder's last argument pair
};

struct embedding_bag_layer_param {
  int32_t values[3];  // the three fields of the CPU record, in order
};

// PAD and PAD3D: one dimension's padding, before and after.
using qy_pad_row = int32_t[2];

#define QY_RECORD_STRUCT(record, fields) \
  struct record {                        \
    QY_DECLARE_FIELDS(fields)            \
  };
#define QY_R_STRUCT(record, member, fields, keys, kind) QY_RECORD_STRUCT(record, fields)
#define QY_M_STRUCT(record, member, fields, keys, kind)
#define QY_H_STRUCT(record, member, fields) QY_RECORD_STRUCT(record, fields)
QY_TABLE_RECORDS(QY_R_STRUCT, QY_M_STRUCT, QY_H_STRUCT)
#undef QY_H_STRUCT
#undef QY_M_STRUCT
#undef QY_R_STRUCT
#undef QY_RECORD_STRUCT

constexpr size_t kLayerParamUnionSize = 200;

#define QY_RM_MEMBER(record, member, fields, keys, kind) record member;
#define QY_H_MEMBER(record, member, fields) record member;
union layer_param_u_t {
  conv_layer_param conv_param;  // first: a braced initialiser fills it
  QY_TABLE_RECORDS(QY_RM_MEMBER, QY_RM_MEMBER, QY_H_MEMBER)
  upsamplemask_layer_param upsamplemask_param;
  pytorch_lstm_layer_param pytorch_lstm_param;
  glu_layer_param glu_param;
  crop_layer_param crop_param;
  ta_write_layer_param ta_write_param;
  enter_layer_param enter_param;
  ref_pad_layer_param ref_pad_param;
  im2sequence_layer_param_t im2sequence_param;
  embedding_bag_layer_param embedding_bag_param;
  // Keeps the union's size fixed as the per-kind records are added.
  uint8_t raw[kLayerParamUnionSize];
};
#undef QY_H_MEMBER
#undef QY_RM_MEMBER
static_assert(sizeof(layer_param_u_t) == kLayerParamUnionSize, "no record exceeds 200 bytes");
// Offsets the layer kernels and the record dump rely on.
static_assert(offsetof(pytorch_lstm_layer_param, num_layers) == 4,
              "pytorch_lstm_layer_param layout");
// The records made from field tables have their offsets locked in a test
// (layer_record_layout_test.cpp), so that a field added at a table's end
// touches that row alone.
static_assert(offsetof(shape_reduce_layer_param, axis_list) ==
                  offsetof(reduce_full_layer_param, axis_list),
              "reduce records share their leading fields");
static_assert(offsetof(crop_layer_param, crop_after) == 20, "crop_layer_param layout");
static_assert(offsetof(im2sequence_layer_param_t, stride_h) == 24 &&
                  sizeof(im2sequence_layer_param_t) == 40,
              "im2sequence_layer_param_t layout");

// The description of one layer. Copying copies every byte.
struct layer_param {
  layer_param() { init(); }
  explicit layer_param(qycompiler::layer_type t) {
    init();
    layer_type = t;
  }

  // Every byte zero, then the three device addresses all bits one (none).
  // Inline: code outside the core that makes a record (a view's copy) needs
  // no symbol of the core for it.
  void init() {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    global_buffer_addr = ~0ULL;
    global_buffer_addr2 = ~0ULL;
    arm_reserved_addr = ~0ULL;
  }

  uint8_t result_add;
  uint8_t if_relu;
  float relu_upper_limit;  // 0 or below: no clamp
  int32_t if_scale;
  int32_t if_scale_bias;
  int32_t if_batchnorm;
  qycompiler::layer_type layer_type;
  uint8_t inplace_flag;
  uint8_t imm_buffer_flag;
  uint8_t if_mulshift;
  int32_t mul_val;
  int32_t rshift_num;
  int16_t reserved_i16;  // carried with the record, not interpreted here
  uint8_t reserved_u8;   // likewise
  uint64_t global_buffer_size;
  uint64_t global_buffer_addr;  // all bits one: none
  uint64_t global_buffer_size2;
  uint64_t global_buffer_addr2;  // all bits one: none
  uint64_t arm_reserved_addr;    // all bits one: none
  uint8_t qylang_flag;           // added while the graph-language flag was set
  layer_param_u_t layer_param_u;
};

static_assert(std::is_trivially_copyable<layer_param>::value, "layer_param is copied bytewise");
static_assert(std::is_standard_layout<layer_param>::value, "layer_param is read by offset");
static_assert(offsetof(layer_param, relu_upper_limit) == 4 &&
                  offsetof(layer_param, layer_type) == 20 &&
                  offsetof(layer_param, inplace_flag) == 24 &&
                  offsetof(layer_param, mul_val) == 28 && offsetof(layer_param, rshift_num) == 32 &&
                  offsetof(layer_param, reserved_i16) == 36 &&
                  offsetof(layer_param, reserved_u8) == 38 &&
                  offsetof(layer_param, global_buffer_size) == 40 &&
                  offsetof(layer_param, arm_reserved_addr) == 72 &&
                  offsetof(layer_param, qylang_flag) == 80 &&
                  offsetof(layer_param, layer_param_u) == 88 && sizeof(layer_param) == 288,
              "layer_param layout");

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYER_PARAMS_H_
