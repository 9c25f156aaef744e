// The layer parameter dump of the DOT tooltips: the value forms, the
// fused-operation keys every table starts with, and one key table per layer
// type. Most tables are data: a key, the field's place in the union and how
// it is printed, checked against the field's declared type at compile time;
// the common kinds' keys are made from their records' field tables
// (graph/layer_kind_fields.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "graph/graph_visualize.h"
#include "qycompiler_utils.h"

namespace qycompiler {

namespace {

// The value forms of the parameter dump. Insertion never overwrites, so a
// key written first (the fused-operation keys) shadows a later one.
class Keys {
 public:
  explicit Keys(std::map<std::string, std::string>& m) : m_(m) {}

  void put(const char* key, std::string value) { m_.emplace(key, std::move(value)); }
  void i(const char* key, int32_t v) { put(key, std::to_string(v)); }
  // 8-bit fields are unsigned: a stored 0xFF reads 255.
  void i(const char* key, uint8_t v) { put(key, std::to_string(static_cast<int32_t>(v))); }
  void u(const char* key, uint32_t v) { put(key, std::to_string(v)); }
  void f(const char* key, float v) { put(key, std::to_string(v)); }
  void flag(const char* key, bool on) {
    if (on) put(key, "1");
  }
  template <typename T>
  void list(const char* key, const T* data, int n) {
    put(key, list_text(data, n));
  }
  template <typename T>
  static std::string list_text(const T* data, int n) {
    return array_to_string<T>(data, n, " ", "[", "]", 64);
  }
  void i_bits(const char* key, int32_t v) {
    put(key, std::to_string(v) + bits(static_cast<uint32_t>(v)));
  }
  void u_bits(const char* key, uint32_t v) { put(key, std::to_string(v) + bits(v)); }
  void f_bits(const char* key, float v) {
    uint32_t raw = 0;
    std::memcpy(&raw, &v, sizeof(raw));
    put(key, std::to_string(v) + bits(raw));
  }

 private:
  static std::string bits(uint32_t raw) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), " [0x%08x]", raw);
    return buf;
  }
  std::map<std::string, std::string>& m_;
};

void fused_keys(const GraphNode* layer, Keys& k) {
  const layer_param& p = layer->param;
  k.flag("if_relu", p.if_relu != 0);
  if (p.if_relu != 0) k.f("relu_upper_limit", p.relu_upper_limit);
  k.flag("if_batchnorm", p.if_batchnorm != 0);
  k.flag("if_scale", p.if_scale != 0);
  k.flag("if_scale_bias", p.if_scale_bias != 0);
  k.flag("result_add", p.result_add != 0);
  if (p.if_mulshift != 0 || layer->is(QYNET_MULSHIFT)) {
    k.put("if_mulshift", "1");
    k.i("mul_val", p.mul_val);
    k.i("rshift_num", p.rshift_num);
  }
}

void priorbox_keys(const layer_param_u_t& u, Keys& k) {
  const priorbox_layer_param& p = u.priorbox_param;
  // A count outside the list's capacity would read past it: show 0..8.
  auto in_use = [](int32_t n) { return std::min(std::max(n, 0), 8); };
  k.list<float>("min_sizes", p.min_sizes, in_use(p.min_num));
  k.list<float>("max_sizes", p.max_sizes, in_use(p.max_num));
  k.list<float>("aspect_ratios", p.aspect_ratios, in_use(p.ar_num));
  k.list<float>("variance", p.variance, in_use(p.var_num));
  k.i("num_priors", p.num_priors);
  k.i("img_w", p.img_w);
  k.i("img_h", p.img_h);
  k.f("step_w", p.step_w);
  k.f("step_h", p.step_h);
  k.f("offset", p.offset);
  k.f("thTop", p.thTop);
  k.i("bottom_0_width", p.bottom_0_width);
  k.i("bottom_0_height", p.bottom_0_height);
  k.i("bottom_1_width", p.bottom_1_width);
  k.i("bottom_1_height", p.bottom_1_height);
  k.i("dim", p.dim);
  k.i("has_dim", p.has_dim);
  k.i("flip", p.flip);
  k.i("clip", p.clip);
}

// ---- data-driven key tables

// How one field is printed (the value forms of the dump).
enum class Form : uint8_t {
  kInt,           // int32, int form
  kByte,          // uint8, zero-extended int form
  kUnsigned,      // 32 bits, unsigned form
  kFloat,         // float form
  kIntBits,       // int form with bits
  kUnsignedBits,  // unsigned form with bits
  kFloatBits,     // float form with bits
  kIntList,       // list form over all entries of the array
  kUnsignedList,
  kFloatList,
  kCountedList,  // int32 list whose count is an int32 field (plus a bias)
  kPadRows,      // "[[b a],[b a],...,]" over rows of two int32
  kBlock,        // the bytes of a parameter block, as signed 8-bit numbers
};

struct FieldKey {
  const char* key;
  uint16_t off;  // of the field inside the union
  Form form;
  uint8_t n;           // entries of a list, rows of a padding table
  uint16_t count_off;  // of the count field (counted lists, blocks)
  int8_t count_bias;   // added to the count, in 64 bits
};

template <typename T>
struct scalar_forms;
template <>
struct scalar_forms<int32_t> {
  static constexpr Form plain = Form::kInt, bits = Form::kIntBits, list = Form::kIntList;
};
template <>
struct scalar_forms<uint8_t> {
  static constexpr Form plain = Form::kByte;
};
template <>
struct scalar_forms<uint32_t> {
  static constexpr Form plain = Form::kUnsigned, bits = Form::kUnsignedBits,
                        list = Form::kUnsignedList;
};
template <>
struct scalar_forms<float> {
  static constexpr Form plain = Form::kFloat, bits = Form::kFloatBits, list = Form::kFloatList;
};

constexpr size_t kMaxFixedList = 64;

template <typename T>
constexpr FieldKey plain_key(const char* key, size_t off) {
  return {key, static_cast<uint16_t>(off), scalar_forms<T>::plain, 0, 0, 0};
}
template <typename T>
constexpr FieldKey bits_key(const char* key, size_t off) {
  return {key, static_cast<uint16_t>(off), scalar_forms<T>::bits, 0, 0, 0};
}
template <typename A>
constexpr FieldKey list_key(const char* key, size_t off) {
  static_assert(std::is_array<A>::value, "the list form is for array fields");
  static_assert(std::extent<A>::value <= kMaxFixedList, "fixed lists stay within the limit");
  return {key,
          static_cast<uint16_t>(off),
          scalar_forms<std::remove_extent_t<A>>::list,
          static_cast<uint8_t>(std::extent<A>::value),
          0,
          0};
}
// A 32-bit integer field or array shown unsigned, whatever its declared sign.
template <typename T>
constexpr FieldKey unsigned_key(const char* key, size_t off) {
  using E = std::remove_extent_t<T>;
  static_assert(std::is_integral<E>::value && sizeof(E) == 4, "32-bit integer field");
  return {key,
          static_cast<uint16_t>(off),
          std::is_array<T>::value ? Form::kUnsignedList : Form::kUnsigned,
          static_cast<uint8_t>(std::is_array<T>::value ? std::extent<T>::value : 0),
          0,
          0};
}
template <typename A, typename C>
constexpr FieldKey counted_key(const char* key, size_t off, size_t count_off, int bias) {
  static_assert(std::is_same<std::remove_extent_t<A>, int32_t>::value && std::extent<A>::value == 8,
                "counted lists are int32[8]");
  static_assert(std::is_same<C, int32_t>::value, "counts are int32 fields");
  return {key, static_cast<uint16_t>(off),       Form::kCountedList,
          8,   static_cast<uint16_t>(count_off), static_cast<int8_t>(bias)};
}
template <typename A>
constexpr FieldKey pad_rows_key(const char* key, size_t off) {
  static_assert(
      std::is_same<std::remove_all_extents_t<A>, int32_t>::value && std::extent<A, 1>::value == 2,
      "rows of two int32");
  return {key,
          static_cast<uint16_t>(off),
          Form::kPadRows,
          static_cast<uint8_t>(std::extent<A>::value),
          0,
          0};
}
template <typename P, typename S>
constexpr FieldKey block_key(const char* key, size_t off, size_t size_off) {
  static_assert(std::is_pointer<P>::value && std::is_same<S, int32_t>::value,
                "a block pointer and its int32 byte size");
  return {key, static_cast<uint16_t>(off), Form::kBlock, 0, static_cast<uint16_t>(size_off), 0};
}

#define QK_TYPE(m) \
  std::remove_cv_t<std::remove_reference_t<decltype(std::declval<layer_param_u_t&>().m)>>
#define QK_OFF(m) offsetof(layer_param_u_t, m)
#define KEY(k, m) plain_key<QK_TYPE(m)>(k, QK_OFF(m))
#define BITS(k, m) bits_key<QK_TYPE(m)>(k, QK_OFF(m))
#define LIST(k, m) list_key<QK_TYPE(m)>(k, QK_OFF(m))
#define UNSIGNED(k, m) unsigned_key<QK_TYPE(m)>(k, QK_OFF(m))
#define COUNTED(k, m, c, bias) counted_key<QK_TYPE(m), QK_TYPE(c)>(k, QK_OFF(m), QK_OFF(c), bias)
#define PAD_ROWS(k, m) pad_rows_key<QK_TYPE(m)>(k, QK_OFF(m))
#define BLOCK(k, m, size) block_key<QK_TYPE(m), QK_TYPE(size)>(k, QK_OFF(m), QK_OFF(size))

template <typename T>
T load(const layer_param_u_t& u, size_t off) {
  T v;
  std::memcpy(&v, reinterpret_cast<const unsigned char*>(&u) + off, sizeof(v));
  return v;
}

template <typename T>
std::string fixed_list(const layer_param_u_t& u, size_t off, int n) {
  T buf[kMaxFixedList];
  std::memcpy(buf, reinterpret_cast<const unsigned char*>(&u) + off, sizeof(T) * n);
  return Keys::list_text(buf, n);
}

// Shown bytes: at most the first 64 of a block that exists, converted
// through int8_t so that the text does not depend on the sign of char.
std::string block_text(const void* data, int32_t size) {
  if (data == nullptr || size <= 0) return "[]";
  const int shown = std::min<int32_t>(size, 64);
  std::vector<int> bytes(shown);
  const auto* p = static_cast<const unsigned char*>(data);
  for (int i = 0; i < shown; ++i) bytes[i] = static_cast<int8_t>(p[i]);
  return Keys::list_text(bytes.data(), size);
}

void field_key(const layer_param_u_t& u, const FieldKey& f, Keys& k) {
  switch (f.form) {
    case Form::kInt:
      k.i(f.key, load<int32_t>(u, f.off));
      break;
    case Form::kByte:
      k.i(f.key, load<uint8_t>(u, f.off));
      break;
    case Form::kUnsigned:
      k.u(f.key, load<uint32_t>(u, f.off));
      break;
    case Form::kFloat:
      k.f(f.key, load<float>(u, f.off));
      break;
    case Form::kIntBits:
      k.i_bits(f.key, load<int32_t>(u, f.off));
      break;
    case Form::kUnsignedBits:
      k.u_bits(f.key, load<uint32_t>(u, f.off));
      break;
    case Form::kFloatBits:
      k.f_bits(f.key, load<float>(u, f.off));
      break;
    case Form::kIntList:
      k.put(f.key, fixed_list<int32_t>(u, f.off, f.n));
      break;
    case Form::kUnsignedList:
      k.put(f.key, fixed_list<uint32_t>(u, f.off, f.n));
      break;
    case Form::kFloatList:
      k.put(f.key, fixed_list<float>(u, f.off, f.n));
      break;
    case Form::kCountedList: {
      // A count outside the array would read past it: show 0..n entries.
      const int64_t want = int64_t{load<int32_t>(u, f.count_off)} + f.count_bias;
      const int n = static_cast<int>(std::min<int64_t>(std::max<int64_t>(want, 0), f.n));
      k.put(f.key, fixed_list<int32_t>(u, f.off, n));
      break;
    }
    case Form::kPadRows: {
      std::string s = "[";
      for (int r = 0; r < f.n; ++r) s += fixed_list<int32_t>(u, f.off + 8 * r, 2) + ",";
      k.put(f.key, s + "]");
      break;
    }
    case Form::kBlock:
      k.put(f.key, block_text(load<const void*>(u, f.off), load<int32_t>(u, f.count_off)));
      break;
  }
}

// ---- the kinds whose fields are tables (graph/layer_kind_fields.h)

// The forms of a table's rows: each checks the field's declared type.
template <typename T>
constexpr FieldKey int_key(const char* key, size_t off) {
  static_assert(std::is_same<T, int32_t>::value || std::is_same<T, uint8_t>::value,
                "the int form is for int32 and 8-bit fields");
  return plain_key<T>(key, off);
}
template <typename T>
constexpr FieldKey float_key(const char* key, size_t off) {
  static_assert(std::is_same<T, float>::value, "the float form is for float fields");
  return plain_key<T>(key, off);
}
template <typename Want, typename T>
constexpr FieldKey bits_form_key(const char* key, size_t off) {
  static_assert(std::is_same<T, Want>::value, "the bits form names the field's type");
  return bits_key<T>(key, off);
}

#define QK_FORM_i(k, m) int_key<QK_TYPE(m)>(k, QK_OFF(m)),
#define QK_FORM_u(k, m) UNSIGNED(k, m),
#define QK_FORM_f(k, m) float_key<QK_TYPE(m)>(k, QK_OFF(m)),
#define QK_FORM_list(k, m) LIST(k, m),
#define QK_FORM_i_bits(k, m) bits_form_key<int32_t, QK_TYPE(m)>(k, QK_OFF(m)),
#define QK_FORM_u_bits(k, m) bits_form_key<uint32_t, QK_TYPE(m)>(k, QK_OFF(m)),
#define QK_FORM_f_bits(k, m) bits_form_key<float, QK_TYPE(m)>(k, QK_OFF(m)),
#define QK_FORM_none(k, m)
// A row of the table as a key of the union member `m` (none: no key).
#define QK_ROW(m, type, name, key, form) QK_FORM_##form(key, m.name)
#define QK_ARRAY_ROW(m, type, name, count, key, form) QK_FORM_##form(key, m.name)
#define QK_TABLE(table, m) table(QK_ROW, QK_ARRAY_ROW, m)

const FieldKey kConvKeys[] = {QK_TABLE(QY_CONV_GEOMETRY_FIELDS, conv_param)
                                  QK_TABLE(QY_CONV_FIELDS, conv_param)};
const FieldKey kDeconvKeys[] = {QK_TABLE(QY_DECONV_FIELDS, deconv_param)};
const FieldKey kPoolKeys[] = {QK_TABLE(QY_POOL_FIELDS, pool_param)};
const FieldKey kPool3dKeys[] = {QK_TABLE(QY_POOL3D_FIELDS, pool3d_param)};
const FieldKey kConcatKeys[] = {QK_TABLE(QY_CONCAT_FIELDS, concat_param)};
const FieldKey kActiveKeys[] = {QK_TABLE(QY_ACTIVE_FIELDS, active_param)};

const FieldKey kReshapeKeys[] = {
    QK_TABLE(QY_RESHAPE_FIELDS, reshape_param)
    // A list of as many entries as another field says: beyond the rows.
    COUNTED("new_shape", reshape_param.new_shape, reshape_param.new_shape_size, 0),
};

// CONV3D and CONV3D_ADD keep one record.
const FieldKey kConv3dKeys[] = {QK_TABLE(QY_CONV3D_FIELDS, conv3d_param)};
const FieldKey kDeconv3dKeys[] = {QK_TABLE(QY_DECONV3D_FIELDS, deconv3d_param)};
const FieldKey kFcKeys[] = {QK_TABLE(QY_FC_FIELDS, fc_param)};
const FieldKey kReorgKeys[] = {QK_TABLE(QY_REORG_FIELDS, reorg_param)};
const FieldKey kReductionKeys[] = {QK_TABLE(QY_REDUCTION_FIELDS, reduction_param)};
const FieldKey kScaleKeys[] = {QK_TABLE(QY_SCALE_FIELDS, scale_param)};
const FieldKey kLstmKeys[] = {QK_TABLE(QY_LSTM_FIELDS, lstm_param)};
const FieldKey kEltwiseKeys[] = {QK_TABLE(QY_ELTWISE_FIELDS, eltwise_param)};
const FieldKey kBatchnormKeys[] = {QK_TABLE(QY_BATCHNORM_FIELDS, batchnorm_param)};
const FieldKey kLrnKeys[] = {QK_TABLE(QY_LRN_FIELDS, lrn_param)};
const FieldKey kNormalizeKeys[] = {QK_TABLE(QY_NORMALIZE_FIELDS, normalize_param)};
const FieldKey kSoftmaxKeys[] = {QK_TABLE(QY_SOFTMAX_FIELDS, softmax_param)};
const FieldKey kPreluKeys[] = {QK_TABLE(QY_PRELU_FIELDS, prelu_param)};
const FieldKey kUpsampleKeys[] = {QK_TABLE(QY_UPSAMPLE_FIELDS, upsample_param)};
const FieldKey kPermuteKeys[] = {QK_TABLE(QY_PERMUTE_FIELDS, permute_param)};
const FieldKey kMultiregionKeys[] = {QK_TABLE(QY_MULTIREGION_FIELDS, multiregion_param)};

// ---- binary, tile, slice, sequence and deformable convolution layers

#define QK_BINARY_KEYS(m)                                                                          \
  KEY("binary_op", m.binary_op), KEY("a_is_coeff", m.a_is_coeff), KEY("b_is_coeff", m.b_is_coeff), \
      LIST("bottom_scale", m.bottom_scale), LIST("rshift_num", m.rshift_num)

const FieldKey kBroadcastBinaryKeys[] = {QK_BINARY_KEYS(broadcast_binary_param)};
const FieldKey kEltwiseBinaryKeys[] = {QK_BINARY_KEYS(eltwise_binary_param)};

const FieldKey kConstBinaryKeys[] = {
    KEY("b_value", const_binary_param.b_value),
    KEY("binary_op", const_binary_param.binary_op),
    KEY("inversed", const_binary_param.inversed),
    LIST("bottom_scale", const_binary_param.bottom_scale),
    LIST("rshift_num", const_binary_param.rshift_num),
};

const FieldKey kTileKeys[] = {
    KEY("type", tile_param.type),
    KEY("coeff_is_fixed", tile_param.coeff_is_fixed),
    LIST("tile_coeff", tile_param.tile_coeff),
};

// SLICE and SHAPE_SIZESLICE share the record.
const FieldKey kSliceKeys[] = {BITS("slice_mask", slice_param.slice_mask)};

const FieldKey kSequenceGenKeys[] = {KEY("output_is_float", sequence_gen_param.output_is_float)};

const FieldKey kDeformConvKeys[] = {
    KEY("modulated", deform_conv_param.modulated),
    KEY("groups", deform_conv_param.groups),
    KEY("deform_groups", deform_conv_param.deform_groups),
    KEY("kh", deform_conv_param.kh),
    KEY("kw", deform_conv_param.kw),
    KEY("pad_t", deform_conv_param.pad_t),
    KEY("pad_b", deform_conv_param.pad_b),
    KEY("pad_l", deform_conv_param.pad_l),
    KEY("pad_r", deform_conv_param.pad_r),
    KEY("stride_h", deform_conv_param.stride_h),
    KEY("stride_w", deform_conv_param.stride_w),
    KEY("dh", deform_conv_param.dh),
    KEY("dw", deform_conv_param.dw),
};

// ---- ROI, padding, slicing and selection layers

const FieldKey kRoiPoolingKeys[] = {
    KEY("pooled_h", roipooling_param.pooled_h),
    KEY("pooled_w", roipooling_param.pooled_w),
    KEY("spatial_scale", roipooling_param.spatial_scale),
};

const FieldKey kPsRoiPoolingKeys[] = {
    KEY("pooled_h", psroipooling_param.pooled_h),
    KEY("pooled_w", psroipooling_param.pooled_w),
    KEY("spatial_scale", psroipooling_param.spatial_scale),
};

const FieldKey kPadKeys[] = {
    PAD_ROWS("paddings", pad_param.paddings),
    KEY("pad_val", pad_param.pad_val),
    KEY("pad_mode", pad_param.pad_mode),
};

const FieldKey kPad3dKeys[] = {
    PAD_ROWS("paddings", pad3d_param.paddings),
    KEY("pad_val", pad3d_param.pad_val),
    KEY("pad_mode", pad3d_param.pad_mode),
};

const FieldKey kArgKeys[] = {
    KEY("method", arg_param.method),
    KEY("axis", arg_param.axis),
    KEY("is_index_int32", arg_param.is_index_int32),
};

const FieldKey kPoolTfKeys[] = {
    KEY("kh", pooltf_param.kh),
    KEY("kw", pooltf_param.kw),
    KEY("stride_h", pooltf_param.stride_h),
    KEY("stride_w", pooltf_param.stride_w),
    KEY("is_avg_pool", pooltf_param.is_avg_pool),
    KEY("is_global_pool", pooltf_param.is_global_pool),
    KEY("up_pad_h", pooltf_param.up_pad_h),
    KEY("down_pad_h", pooltf_param.down_pad_h),
    KEY("left_pad_w", pooltf_param.left_pad_w),
    KEY("right_pad_w", pooltf_param.right_pad_w),
};

// STRIDESLICE and SHAPE_SLICE keep one record.
const FieldKey kStrideSliceKeys[] = {
    COUNTED("begin_index", stride_slice_param.begin_index, stride_slice_param.shape_size, 0),
    COUNTED("end_index", stride_slice_param.end_index, stride_slice_param.shape_size, 0),
    COUNTED("stride", stride_slice_param.stride, stride_slice_param.shape_size, 0),
    BITS("begin_mask", stride_slice_param.begin_mask),
    BITS("end_mask", stride_slice_param.end_mask),
    BITS("shrink_axis_mask", stride_slice_param.shrink_axis_mask),
    BITS("new_axis_mask", stride_slice_param.new_axis_mask),
    BITS("ellipsis_mask", stride_slice_param.ellipsis_mask),
};

const FieldKey kInterpKeys[] = {
    KEY("shape_is_fixed", interp_param.shape_is_fixed),
    COUNTED("shape", interp_param.shape, interp_param.shape_dims, 0),
    KEY("pad_bag", interp_param.pad_bag),
    KEY("pad_end", interp_param.pad_end),
    KEY("align_corners", interp_param.align_corners),
    KEY("half_pixel_centers", interp_param.half_pixel_centers),
    KEY("platform_sp", interp_param.platform_sp),
};

const FieldKey kTopkKeys[] = {
    KEY("k", topk_param.k),
    KEY("dim", topk_param.dim),
    KEY("descending", topk_param.descending),
};

// SPLIT_TF and SHAPE_SPLIT keep one record.
const FieldKey kSplitKeys[] = {
    KEY("shape_dim", split_tf_layer_param.shape_dim),
    KEY("axis", split_tf_layer_param.axis),
    COUNTED("split_size", split_tf_layer_param.split_size, split_tf_layer_param.split_num, 0),
};

const FieldKey kRpnKeys[] = {
    KEY("feat_stride_", rpn_param.feat_stride_),
    KEY("base_size_", rpn_param.base_size_),
    KEY("min_size_", rpn_param.min_size_),
    KEY("pre_nms_topN_", rpn_param.pre_nms_topN_),
    KEY("post_nms_topN_", rpn_param.post_nms_topN_),
    KEY("nms_thresh_", rpn_param.nms_thresh_),
    KEY("score_thresh_", rpn_param.score_thresh_),
    KEY("scale_val_", rpn_param.scale_val_),
    KEY("scales_num_", rpn_param.scales_num_),
    KEY("ratios_num_", rpn_param.ratios_num_),
    KEY("distribute_fpn_proposals_flag_", rpn_param.distribute_fpn_proposals_flag_),
    KEY("score_out_flag_", rpn_param.score_out_flag_),
    LIST("anchor_scales_", rpn_param.anchor_scales_),
    LIST("ratios_", rpn_param.ratios_),
};

const FieldKey kShuffleChannelKeys[] = {KEY("group", shufflechannel_param.group)};

const FieldKey kSelectKeys[] = {
    KEY("s0_is_const", select_param.s0_is_const), KEY("s0_value", select_param.s0_value),
    KEY("s1_is_const", select_param.s1_is_const), KEY("s1_value", select_param.s1_value),
    KEY("scalea", select_param.scalea),           KEY("nshifta", select_param.nshifta),
    KEY("scaleb", select_param.scaleb),           KEY("nshiftb", select_param.nshiftb),
};

const FieldKey kReduceKeys[] = {
    KEY("reduce_method", reduce_param.reduce_method),
    KEY("reduce_w", reduce_param.reduce_w),
};

// ---- shape-operation, layout and axis layers

const FieldKey kBiasAddKeys[] = {
    KEY("in_rshift_num", biasadd_param.in_rshift_num),
    KEY("bottom_coeff", biasadd_param.bottom_coeff),
};

// REVERSE and SHAPE_REVERSE keep one record.
const FieldKey kReverseKeys[] = {KEY("axis", reverse_param.axis)};

const FieldKey kAdaptivePoolingKeys[] = {
    KEY("pooled_h", adaptivepooling_param.pooled_h),
    KEY("pooled_w", adaptivepooling_param.pooled_w),
};

const FieldKey kShapeOpKeys[] = {KEY("binary_op", shape_op_param.binary_op)};

const FieldKey kShapePackKeys[] = {KEY("axis", shape_pack_param.axis)};

const FieldKey kShapeReorderKeys[] = {
    COUNTED("order", shape_reorder_param.order, shape_reorder_param.order_num, 0),
};

// EXPAND_DIM and SHAPE_EXPAND_NDIMS keep one record.
const FieldKey kExpandDimKeys[] = {
    KEY("axis", expand_dim_param.axis),
    KEY("ndims", expand_dim_param.ndims),
};

// SQUEEZE_DIM and SHAPE_SQUEEZE keep one record.
const FieldKey kSqueezeDimKeys[] = {
    COUNTED("axis_list", squeeze_dim_param.axis_list, squeeze_dim_param.axis_num, 0),
};

const FieldKey kTransposeKeys[] = {LIST("order", transpose_param.order)};

const FieldKey kReduceFullKeys[] = {
    KEY("keep_dims", reduce_full_param.keep_dims),
    KEY("reduce_method", reduce_full_param.reduce_method),
    KEY("out_dtype", reduce_full_param.out_dtype),
    COUNTED("axis_list", reduce_full_param.axis_list, reduce_full_param.axis_num, 0),
    KEY("bottom_scale", reduce_full_param.bottom_scale),
    KEY("top_scale", reduce_full_param.top_scale),
};

const FieldKey kBatch2SpaceKeys[] = {
    KEY("block_is_dynamic", batch2space_param.block_is_dynamic),
    LIST("block_sizes", batch2space_param.block_sizes),
    KEY("crop_is_dynamic", batch2space_param.crop_is_dynamic),
    LIST("crop_sizes", batch2space_param.crop_sizes),
};

const FieldKey kSpace2BatchKeys[] = {
    KEY("block_is_dynamic", space2batch_param.block_is_dynamic),
    LIST("block_sizes", space2batch_param.block_sizes),
    KEY("pad_is_dynamic", space2batch_param.pad_is_dynamic),
    LIST("pad_sizes", space2batch_param.pad_sizes),
};

const FieldKey kExpandKeys[] = {
    KEY("output_shape_is_fixed", expand_param.output_shape_is_fixed),
    COUNTED("output_shape", expand_param.output_shape, expand_param.output_dim, 0),
};

const FieldKey kEmbeddingKeys[] = {KEY("padding_idx", embedding_param.padding_idx)};

const FieldKey kCumsumKeys[] = {KEY("dim", cumsum_param.dim)};

const FieldKey kSliceLikeKeys[] = {
    COUNTED("axis", slicelike_param.axis, slicelike_param.axis_num, 0),
};

const FieldKey kStrideCalcKeys[] = {
    KEY("op_code", stridecalc_param.op_code),
    UNSIGNED("offset", stridecalc_param.offset),
    UNSIGNED("a_stride", stridecalc_param.a_stride),
    UNSIGNED("b_stride", stridecalc_param.b_stride),
    KEY("a_is_const", stridecalc_param.a_is_const),
    KEY("b_is_const", stridecalc_param.b_is_const),
    BITS("const_val", stridecalc_param.const_val),
};

const FieldKey kChShiftKeys[] = {
    UNSIGNED("shift_dir", chshift_param.shift_dir),
    UNSIGNED("shift_num", chshift_param.shift_num),
};

// ---- CPU, plug-in, conversion, shape-tensor and detection layers

const FieldKey kCpuKeys[] = {
    KEY("op_type", cpu_param.op_type),
    KEY("param_size", cpu_param.param_size),
    KEY("cpu_const_num", cpu_param.cpu_const_num),
    BLOCK("user_param", cpu_param.param, cpu_param.param_size),
};

// A plug-in TPU layer keeps its block in the CPU layer's record.
const FieldKey kTpuKeys[] = {
    KEY("op_type", cpu_param.op_type),
    KEY("param_size", cpu_param.param_size),
    BLOCK("user_param", cpu_param.param, cpu_param.param_size),
};

const FieldKey kConstantFillKeys[] = {
    BITS("value", constant_fill_param.value),
    KEY("type_len", constant_fill_param.type_len),
    KEY("dtype", constant_fill_param.dtype),
};

const FieldKey kSimpleCropKeys[] = {LIST("crop_sizes", simple_crop_param.crop_sizes)};

const FieldKey kDtypeConvertKeys[] = {
    KEY("dtype_i", dtype_convert_param.dtype_i),
    KEY("dtype_o", dtype_convert_param.dtype_o),
    KEY("round_mode", dtype_convert_param.round_mode),
};

const FieldKey kInterleaveKeys[] = {
    KEY("axis", interleave_param.axis),
    KEY("step", interleave_param.step),
};

const FieldKey kShapeTileKeys[] = {LIST("tile_coeff", shape_tile_param.tile_coeff)};

const FieldKey kShapeCastKeys[] = {
    KEY("dtype_i", shape_cast_param.dtype_i),
    KEY("dtype_o", shape_cast_param.dtype_o),
};

const FieldKey kShapeReduceKeys[] = {
    KEY("keep_dims", shape_reduce_param.keep_dims),
    KEY("reduce_method", shape_reduce_param.reduce_method),
    KEY("scale", shape_reduce_param.scale),
    COUNTED("axis_list", shape_reduce_param.axis_list, shape_reduce_param.axis_num, 0),
};

const FieldKey kTensorArrayKeys[] = {
    KEY("dtype", tensor_array_param.dtype),
    COUNTED("elem_shape", tensor_array_param.elem_shape, tensor_array_param.elem_dims, 0),
    KEY("clear_after_read", tensor_array_param.clear_after_read),
    KEY("dynamic_size", tensor_array_param.dynamic_size),
    KEY("elem_identical", tensor_array_param.elem_identical),
};

const FieldKey kYoloKeys[] = {
    KEY("n", yolo_param.n),
    KEY("classes", yolo_param.classes),
    KEY("coords", yolo_param.coords),
    KEY("background", yolo_param.background),
    KEY("softmax", yolo_param.softmax),
};

// The method of a shape unary is the activation code it keeps.
const FieldKey kShapeUnaryKeys[] = {KEY("method", shape_unary_param.active_type)};

const FieldKey kSsdDetectOutKeys[] = {
    KEY("num_classes", ssd_detect_out_param.num_classes),
    KEY("share_location", ssd_detect_out_param.share_location),
    KEY("background_label_id", ssd_detect_out_param.background_label_id),
    KEY("code_type", ssd_detect_out_param.code_type),
    KEY("variance_encoded_in_target", ssd_detect_out_param.variance_encoded_in_target),
    KEY("keep_top_k", ssd_detect_out_param.keep_top_k),
    KEY("confidence_threshold", ssd_detect_out_param.confidence_threshold),
    KEY("nms_threshold", ssd_detect_out_param.nms_threshold),
    KEY("eta", ssd_detect_out_param.eta),
    KEY("top_k", ssd_detect_out_param.top_k),
};

const FieldKey kBitwiseKeys[] = {
    KEY("bitwise_op", bitwise_param.bitwise_op),
    KEY("b_value", bitwise_param.b_value),
    KEY("if_const", bitwise_param.if_const),
};

const FieldKey kArithShiftKeys[] = {
    KEY("input_sign", arith_shift_param.input_sign),
    KEY("shift_type", arith_shift_param.shift_type),
    KEY("shift_num", arith_shift_param.shift_num),
    KEY("shift_mode", arith_shift_param.shift_mode),
    KEY("shift_is_const", arith_shift_param.shift_is_const),
    KEY("is_num_neuron", arith_shift_param.is_num_neuron),
    KEY("ROUND_RSHIFT_OUTDTYPE", arith_shift_param.ROUND_RSHIFT_OUTDTYPE),
};

const FieldKey kWhereKeys[] = {KEY("dims", where_param.dims)};

// ---- detection, selection, sorting and layout layers

const FieldKey kYolov3DetectOutKeys[] = {
    KEY("input_num", yolov3_detect_out_param.input_num),
    KEY("num_classes", yolov3_detect_out_param.num_classes),
    KEY("num_boxes", yolov3_detect_out_param.num_boxes),
    KEY("mask_group_size", yolov3_detect_out_param.mask_group_size),
    KEY("keep_top_k", yolov3_detect_out_param.keep_top_k),
    KEY("confidence_threshold", yolov3_detect_out_param.confidence_threshold),
    KEY("nms_threshold", yolov3_detect_out_param.nms_threshold),
    LIST("bias", yolov3_detect_out_param.bias),
    LIST("anchor_scale", yolov3_detect_out_param.anchor_scale),
    LIST("mask", yolov3_detect_out_param.mask),
};

const FieldKey kMaskedSelectKeys[] = {
    KEY("input_dtype_bytes", masked_select_param.input_dtype_bytes),
    KEY("input_store_mode", masked_select_param.input_store_mode),
    KEY("mask_dtype_bytes", masked_select_param.mask_dtype_bytes),
    KEY("mask_store_mode", masked_select_param.mask_store_mode),
    KEY("bcast_from_begin", masked_select_param.bcast_from_begin),
};

// One entry per input: the data inputs and the mask.
const FieldKey kMultiMaskedSelectKeys[] = {
    COUNTED("input_dtype_bytes", multi_masked_select_param.input_dtype_bytes,
            multi_masked_select_param.multi_num, 1),
    COUNTED("input_store_mode", multi_masked_select_param.input_store_mode,
            multi_masked_select_param.multi_num, 1),
    KEY("mask_dtype_bytes", multi_masked_select_param.mask_dtype_bytes),
    KEY("mask_store_mode", multi_masked_select_param.mask_store_mode),
    KEY("bcast_from_begin", multi_masked_select_param.bcast_from_begin),
    KEY("multi_num", multi_masked_select_param.multi_num),
};

const FieldKey kSortPerDimKeys[] = {
    KEY("dim", sort_per_dim_param.dim),
    KEY("stable", sort_per_dim_param.stable),
    KEY("descending", sort_per_dim_param.descending),
    KEY("is_argsort", sort_per_dim_param.is_argsort),
};

const FieldKey kIndexSelectKeys[] = {
    KEY("dim", index_select_param.dim),
    KEY("index_is_coeff", index_select_param.index_is_coeff),
    KEY("index_num", index_select_param.index_num),
};

const FieldKey kNmsKeys[] = {
    KEY("iou_threshold", nms_param.iou_threshold),
    KEY("score_threshold", nms_param.score_threshold),
    KEY("input_num", nms_param.input_num),
};

// A shape select keeps the select layer's record.
const FieldKey kShapeSelectKeys[] = {
    BITS("s0_value", select_param.s0_value),
    BITS("s1_value", select_param.s1_value),
    KEY("s0_is_const", select_param.s0_is_const),
    KEY("s1_is_const", select_param.s1_is_const),
};

const FieldKey kDepth2SpaceKeys[] = {
    LIST("block_sizes", depth2space_param.block_sizes),
    KEY("in_is_nchw", depth2space_param.in_is_nchw),
    KEY("is_inversed", depth2space_param.is_inversed),
    KEY("out_is_nchw", depth2space_param.out_is_nchw),
    KEY("is_crd", depth2space_param.is_crd),
};

const FieldKey kWhereSqueezeGatherKeys[] = {
    COUNTED("input_dtype_bytes", where_squeeze_gather_param.input_dtype_bytes,
            where_squeeze_gather_param.input_num, 0),
    COUNTED("input_store_mode", where_squeeze_gather_param.input_store_mode,
            where_squeeze_gather_param.input_num, 0),
    KEY("mask_dtype_bytes", where_squeeze_gather_param.mask_dtype_bytes),
    KEY("mask_store_mode", where_squeeze_gather_param.mask_store_mode),
    KEY("bcast_from_begin", where_squeeze_gather_param.bcast_from_begin),
    KEY("input_num", where_squeeze_gather_param.input_num),
    LIST("axes", where_squeeze_gather_param.axes),
};

const FieldKey kUnfoldKeys[] = {
    KEY("axis", unfold_param.axis),
    KEY("size", unfold_param.size),
    KEY("step", unfold_param.step),
};

const FieldKey kBroadcastLikeKeys[] = {
    COUNTED("lhs_axes", broadcast_like_param.lhs_axes, broadcast_like_param.axes_count, 0),
    COUNTED("rhs_axes", broadcast_like_param.rhs_axes, broadcast_like_param.axes_count, 0),
};

const FieldKey kMatrixBandPartKeys[] = {
    KEY("lower", matrix_band_part_param.lower),
    KEY("upper", matrix_band_part_param.upper),
};

const FieldKey kEltwiseBinaryExKeys[] = {QK_BINARY_KEYS(eltwise_binary_ex_param)};

// ---- quantization, batch matmul and late operator layers

const FieldKey kQuantDivKeys[] = {
    KEY("quant_mode", quant_div_param.quant_mode),
    KEY("out_dtype", quant_div_param.out_dtype),
};

const FieldKey kInt32RequantKeys[] = {
    KEY("is_perchannel", int32_requant_param.is_perchannel),
    KEY("shift_value", int32_requant_param.shift_value),
    KEY("mul_value", int32_requant_param.mul_value),
    KEY("offset_value", int32_requant_param.offset_value),
    KEY("in_dtype", int32_requant_param.in_dtype),
    KEY("out_dtype", int32_requant_param.out_dtype),
    KEY("mode", int32_requant_param.mode),
};

const FieldKey kFp32RequantKeys[] = {
    KEY("is_perchannel", fp32_requant_param.is_perchannel),
    KEY("scale_value", fp32_requant_param.scale_value),
    KEY("offset_value", fp32_requant_param.offset_value),
    KEY("in_dtype", fp32_requant_param.in_dtype),
    KEY("out_dtype", fp32_requant_param.out_dtype),
    KEY("mode", fp32_requant_param.mode),
};

// The right operand's constant comes first, against the record order.
const FieldKey kBatchMatmulKeys[] = {
    KEY("L_trans", batch_matmul_param.L_trans),
    KEY("R_trans", batch_matmul_param.R_trans),
    KEY("has_bias", batch_matmul_param.has_bias),
    KEY("L_zp_is_const", batch_matmul_param.L_zp_is_const),
    KEY("R_zp_is_const", batch_matmul_param.R_zp_is_const),
    KEY("R_zp_const_val", batch_matmul_param.R_zp_const_val),
    KEY("L_zp_const_val", batch_matmul_param.L_zp_const_val),
    KEY("requant_mode", batch_matmul_param.requant_mode),
    KEY("shift_val", batch_matmul_param.shift_val),
    KEY("offset_val", batch_matmul_param.offset_val),
};

const FieldKey kShiftKeys[] = {
    KEY("is_shift_pc", shift_param.is_shift_pc),
    KEY("shift_value", shift_param.shift_value),
    KEY("round_mode", shift_param.round_mode),
    KEY("out_dtype", shift_param.out_dtype),
};

const FieldKey kRoundKeys[] = {KEY("round_mode", round_param.round_mode)};

const FieldKey kDequantIntKeys[] = {
    KEY("lshift", dequant_int_param.lshift),
    KEY("is_perchannel", dequant_int_param.is_perchannel),
    KEY("shift_value", dequant_int_param.shift_value),
    KEY("mul_value", dequant_int_param.mul_value),
    KEY("offset_value", dequant_int_param.offset_value),
    KEY("in_dtype", dequant_int_param.in_dtype),
    KEY("out_dtype", dequant_int_param.out_dtype),
    KEY("mode", dequant_int_param.mode),
};

const FieldKey kDequantFp32Keys[] = {
    KEY("is_perchannel", dequant_fp32_param.is_perchannel),
    KEY("scale_value", dequant_fp32_param.scale_value),
    KEY("offset_value", dequant_fp32_param.offset_value),
};

const FieldKey kRoiAlignKeys[] = {
    KEY("pooled_height", roialign_param.pooled_height),
    KEY("pooled_width", roialign_param.pooled_width),
    KEY("spatial_scale", roialign_param.spatial_scale),
    KEY("sampling_ratio", roialign_param.sampling_ratio),
    KEY("position_sensitive", roialign_param.position_sensitive),
    KEY("align_corners", roialign_param.align_corners),
    KEY("plat_sp", roialign_param.plat_sp),
};

const FieldKey kTemporalShiftKeys[] = {
    KEY("seg_num", temporal_shift_param.seg_num),
    KEY("shift_ratio", temporal_shift_param.shift_ratio),
};

const FieldKey kBinaryShiftKeys[] = {
    KEY("binary_op", binary_shift_param.binary_op),
    KEY("rshift_num", binary_shift_param.rshift_num),
    KEY("b_is_const", binary_shift_param.b_is_const),
    KEY("b_const_val", binary_shift_param.b_const_val),
    KEY("a_is_coeff", binary_shift_param.a_is_coeff),
    KEY("b_is_coeff", binary_shift_param.b_is_coeff),
    KEY("inversed", binary_shift_param.inversed),
    KEY("b_dtype", binary_shift_param.b_dtype),
};

const FieldKey kMaskedFillKeys[] = {KEY("value", masked_fill_param.value)};

const FieldKey kGridSampleKeys[] = {
    KEY("align_corners", grid_sample_param.align_corners),
    KEY("interp_mode", grid_sample_param.interp_mode),
    KEY("padding_mode", grid_sample_param.padding_mode),
};

// All eight axes, whatever the count says.
const FieldKey kAxesSliceKeys[] = {
    LIST("axis_list", axes_slice_param.axes),
    KEY("axis_num", axes_slice_param.axis_num),
};

const FieldKey kGroupNormKeys[] = {
    KEY("group_num", group_norm_param.group_num),
    KEY("affine", group_norm_param.affine),
    KEY("eps", group_norm_param.eps),
};

const FieldKey kTriangularizeKeys[] = {
    KEY("diagonal", triangularize_param.diagonal),
    KEY("is_upper", triangularize_param.is_upper),
};

const FieldKey kIndexPutKeys[] = {
    KEY("mode", index_put_param.mode),
    KEY("accumulate", index_put_param.accumulate),
};

#undef QK_BINARY_KEYS
#undef QK_TABLE
#undef QK_ARRAY_ROW
#undef QK_ROW
#undef QK_FORM_none
#undef QK_FORM_f_bits
#undef QK_FORM_u_bits
#undef QK_FORM_i_bits
#undef QK_FORM_list
#undef QK_FORM_f
#undef QK_FORM_u
#undef QK_FORM_i
#undef BLOCK
#undef PAD_ROWS
#undef COUNTED
#undef UNSIGNED
#undef LIST
#undef BITS
#undef KEY
#undef QK_OFF
#undef QK_TYPE

using KeyTable = void (*)(const layer_param_u_t&, Keys&);

// One row: a hand-written table, or a list of field keys (possibly empty).
struct TableRow {
  KeyTable fn = nullptr;
  const FieldKey* fields = nullptr;
  size_t n = 0;
};

TableRow fn_row(KeyTable fn) { return {fn, nullptr, 0}; }
template <size_t N>
TableRow field_row(const FieldKey (&fields)[N]) {
  return {nullptr, fields, N};
}
TableRow empty_row() { return {}; }

// Layer type -> its key table; a type without a row has an empty dump.
const std::map<int, TableRow>& key_tables() {
  static const std::map<int, TableRow> tables = {
      {QYNET_CONV, field_row(kConvKeys)},
      {QYNET_POOL, field_row(kPoolKeys)},
      {QYNET_POOL3D, field_row(kPool3dKeys)},
      {QYNET_LRN, field_row(kLrnKeys)},
      {QYNET_PRELU, field_row(kPreluKeys)},
      {QYNET_CONCAT, field_row(kConcatKeys)},
      {QYNET_BATCHNORM, field_row(kBatchnormKeys)},
      {QYNET_SCALE, field_row(kScaleKeys)},
      {QYNET_ELTWISE, field_row(kEltwiseKeys)},
      {QYNET_LSTM, field_row(kLstmKeys)},
      {QYNET_PERMUTE, field_row(kPermuteKeys)},
      {QYNET_REORG, field_row(kReorgKeys)},
      {QYNET_REDUCTION, field_row(kReductionKeys)},
      {QYNET_NORMALIZE, field_row(kNormalizeKeys)},
      {QYNET_PRIORBOX, fn_row(priorbox_keys)},
      {QYNET_SOFTMAX, field_row(kSoftmaxKeys)},
      {QYNET_ACTIVE, field_row(kActiveKeys)},
      {QYNET_UPSAMPLE, field_row(kUpsampleKeys)},
      {QYNET_MULTIREGION, field_row(kMultiregionKeys)},
      {QYNET_FC, field_row(kFcKeys)},
      {QYNET_BROADCAST_BINARY, field_row(kBroadcastBinaryKeys)},
      {QYNET_ELTWISE_BINARY, field_row(kEltwiseBinaryKeys)},
      {QYNET_CONST_BINARY, field_row(kConstBinaryKeys)},
      {QYNET_TILE, field_row(kTileKeys)},
      {QYNET_RESHAPE, field_row(kReshapeKeys)},
      {QYNET_SLICE, field_row(kSliceKeys)},
      {QYNET_SHAPE_SIZESLICE, field_row(kSliceKeys)},
      {QYNET_SEQUENCE_GEN, field_row(kSequenceGenKeys)},
      {QYNET_DECONV3D, field_row(kDeconv3dKeys)},
      {QYNET_DEFORM_CONV, field_row(kDeformConvKeys)},
      {QYNET_DECONV, field_row(kDeconvKeys)},
      {QYNET_ROIPOOLING, field_row(kRoiPoolingKeys)},
      {QYNET_PSROIPOOLING, field_row(kPsRoiPoolingKeys)},
      // Only the fused-operation keys, which a multiply-shift always has.
      {QYNET_MULSHIFT, empty_row()},
      {QYNET_PAD, field_row(kPadKeys)},
      {QYNET_PAD3D, field_row(kPad3dKeys)},
      {QYNET_ARG, field_row(kArgKeys)},
      {QYNET_POOLTF, field_row(kPoolTfKeys)},
      {QYNET_STRIDESLICE, field_row(kStrideSliceKeys)},
      {QYNET_INTERP, field_row(kInterpKeys)},
      {QYNET_TOPK, field_row(kTopkKeys)},
      {QYNET_SPLIT_TF, field_row(kSplitKeys)},
      {QYNET_RPN, field_row(kRpnKeys)},
      {QYNET_SHUFFLECHANNEL, field_row(kShuffleChannelKeys)},
      {QYNET_SELECT, field_row(kSelectKeys)},
      {QYNET_REDUCE, field_row(kReduceKeys)},
      {QYNET_BIASADD, field_row(kBiasAddKeys)},
      {QYNET_REVERSE, field_row(kReverseKeys)},
      {QYNET_ADAPTIVEPOOLING, field_row(kAdaptivePoolingKeys)},
      {QYNET_SHAPE_OP, field_row(kShapeOpKeys)},
      {QYNET_SHAPE_SLICE, field_row(kStrideSliceKeys)},
      {QYNET_SHAPE_PACK, field_row(kShapePackKeys)},
      {QYNET_SHAPE_REORDER, field_row(kShapeReorderKeys)},
      {QYNET_EXPAND_DIM, field_row(kExpandDimKeys)},
      {QYNET_SQUEEZE_DIM, field_row(kSqueezeDimKeys)},
      {QYNET_TRANSPOSE, field_row(kTransposeKeys)},
      {QYNET_REDUCE_FULL, field_row(kReduceFullKeys)},
      {QYNET_BATCH2SPACE, field_row(kBatch2SpaceKeys)},
      {QYNET_SPACE2BATCH, field_row(kSpace2BatchKeys)},
      {QYNET_EXPAND, field_row(kExpandKeys)},
      {QYNET_EMBEDDING, field_row(kEmbeddingKeys)},
      {QYNET_CUMSUM, field_row(kCumsumKeys)},
      {QYNET_SLICELIKE, field_row(kSliceLikeKeys)},
      {QYNET_STRIDECALC, field_row(kStrideCalcKeys)},
      {QYNET_CHSHIFT, field_row(kChShiftKeys)},
      {QYNET_CPU, field_row(kCpuKeys)},
      {QYNET_TPU, field_row(kTpuKeys)},
      {QYNET_CONSTANT_FILL, field_row(kConstantFillKeys)},
      {QYNET_SIMPLE_CROP, field_row(kSimpleCropKeys)},
      {QYNET_DTYPE_CONVERT, field_row(kDtypeConvertKeys)},
      {QYNET_INTERLEAVE, field_row(kInterleaveKeys)},
      {QYNET_SHAPE_TILE, field_row(kShapeTileKeys)},
      {QYNET_SHAPE_REVERSE, field_row(kReverseKeys)},
      {QYNET_SHAPE_EXPAND_NDIMS, field_row(kExpandDimKeys)},
      {QYNET_SHAPE_CAST, field_row(kShapeCastKeys)},
      {QYNET_SHAPE_REDUCE, field_row(kShapeReduceKeys)},
      {QYNET_TENSOR_ARRAY, field_row(kTensorArrayKeys)},
      {QYNET_YOLO, field_row(kYoloKeys)},
      {QYNET_SHAPE_UNARY, field_row(kShapeUnaryKeys)},
      {QYNET_SSD_DETECT_OUT, field_row(kSsdDetectOutKeys)},
      {QYNET_SHAPE_SPLIT, field_row(kSplitKeys)},
      {QYNET_SHAPE_SQUEEZE, field_row(kSqueezeDimKeys)},
      {QYNET_BITWISE, field_row(kBitwiseKeys)},
      {QYNET_ARITH_SHIFT, field_row(kArithShiftKeys)},
      {QYNET_WHERE, field_row(kWhereKeys)},
      {QYNET_YOLOV3_DETECT_OUT, field_row(kYolov3DetectOutKeys)},
      {QYNET_MASKED_SELECT, field_row(kMaskedSelectKeys)},
      {QYNET_MULTI_MASKED_SELECT, field_row(kMultiMaskedSelectKeys)},
      {QYNET_SORT_PER_DIM, field_row(kSortPerDimKeys)},
      {QYNET_INDEX_SELECT, field_row(kIndexSelectKeys)},
      {QYNET_NMS, field_row(kNmsKeys)},
      {QYNET_CONV3D, field_row(kConv3dKeys)},
      {QYNET_CONV3D_ADD, field_row(kConv3dKeys)},
      {QYNET_SHAPE_SELECT, field_row(kShapeSelectKeys)},
      {QYNET_DEPTH2SPACE, field_row(kDepth2SpaceKeys)},
      {QYNET_WHERE_SQUEEZE_GATHER, field_row(kWhereSqueezeGatherKeys)},
      {QYNET_UNFOLD, field_row(kUnfoldKeys)},
      {QYNET_BROADCAST_LIKE, field_row(kBroadcastLikeKeys)},
      {QYNET_MATRIX_BAND_PART, field_row(kMatrixBandPartKeys)},
      {QYNET_ELTWISE_BINARY_EX, field_row(kEltwiseBinaryExKeys)},
      {QYNET_QUANT_DIV, field_row(kQuantDivKeys)},
      {QYNET_INT32_REQUANT, field_row(kInt32RequantKeys)},
      {QYNET_FP32_REQUANT, field_row(kFp32RequantKeys)},
      {QYNET_BATCH_MATMUL, field_row(kBatchMatmulKeys)},
      {QYNET_SHIFT, field_row(kShiftKeys)},
      {QYNET_ROUND, field_row(kRoundKeys)},
      {QYNET_DEQUANT_INT, field_row(kDequantIntKeys)},
      {QYNET_DEQUANT_FP32, field_row(kDequantFp32Keys)},
      {QYNET_ROIALIGN, field_row(kRoiAlignKeys)},
      {QYNET_TEMPORAL_SHIFT, field_row(kTemporalShiftKeys)},
      {QYNET_BINARY_SHIFT, field_row(kBinaryShiftKeys)},
      {QYNET_MASKED_FILL, field_row(kMaskedFillKeys)},
      {QYNET_GRID_SAMPLE, field_row(kGridSampleKeys)},
      {QYNET_AXES_SLICE, field_row(kAxesSliceKeys)},
      {QYNET_GROUP_NORM, field_row(kGroupNormKeys)},
      {QYNET_TRIANGULARIZE, field_row(kTriangularizeKeys)},
      {QYNET_INDEX_PUT, field_row(kIndexPutKeys)},
  };
  return tables;
}

}  // namespace

std::map<std::string, std::string> get_layer_param_key_value(const GraphNode* layer) {
  std::map<std::string, std::string> m;
  const auto& tables = key_tables();
  const auto it = tables.find(static_cast<int>(layer->param.layer_type));
  if (it == tables.end()) return m;
  Keys k(m);
  fused_keys(layer, k);
  const TableRow& row = it->second;
  if (row.fn != nullptr) row.fn(layer->param.layer_param_u, k);
  for (size_t i = 0; i < row.n; ++i) field_key(layer->param.layer_param_u, row.fields[i], k);
  return m;
}

}  // namespace qycompiler
