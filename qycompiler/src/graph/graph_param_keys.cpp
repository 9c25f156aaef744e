// The layer parameter dump of the DOT tooltips: the value forms, the
// fused-operation keys every table starts with, and one key table per layer
// type. Most tables are data: a key, the field's place in the union and how
// it is printed, checked against the field's declared type at compile time;
// the keys of the records listed in QY_TABLE_RECORDS and their binding to
// the layer kinds are made from that list (graph/layer_kind_fields.h).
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
  // No table holds a plain or list unsigned field yet; the forms stand ready.
  [[maybe_unused]] static constexpr Form plain = Form::kUnsigned, list = Form::kUnsignedList;
  static constexpr Form bits = Form::kUnsignedBits;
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
#define QK_FORM_pad_rows(k, m) PAD_ROWS(k, m),
#define QK_FORM_none(k, m)
// A row of the table as a key of the union member `m` (none: no key).
#define QK_ROW(m, type, name, key, form) QK_FORM_##form(key, m.name)
#define QK_ARRAY_ROW(m, type, name, count, key, form) QK_FORM_##form(key, m.name)
#define QK_TABLE(table, m) table(QK_ROW, QK_ARRAY_ROW, m)

// The key tables of the listed records (QY_TABLE_RECORDS) whose keys are
// their rows alone.
#define QK_RM_KEYS(record, member, fields, keys, kind) \
  const FieldKey keys[] = {QK_TABLE(fields, member)};
#define QK_H_KEYS(record, member, fields)
QY_TABLE_RECORDS(QK_RM_KEYS, QK_RM_KEYS, QK_H_KEYS)
#undef QK_H_KEYS
#undef QK_RM_KEYS

// ---- key tables written by hand

// The convolution's record is written by hand (its geometry is an array too).
const FieldKey kConvKeys[] = {QK_TABLE(QY_CONV_GEOMETRY_FIELDS, conv_param)
                                  QK_TABLE(QY_CONV_FIELDS, conv_param)};

// Keys the rows cannot say (counted lists, a parameter block) come before
// the rows' own.

const FieldKey kReshapeKeys[] = {
    COUNTED("new_shape", reshape_param.new_shape, reshape_param.new_shape_size, 0),
    QK_TABLE(QY_RESHAPE_FIELDS, reshape_param)};

// STRIDESLICE and SHAPE_SLICE keep one record.
const FieldKey kStrideSliceKeys[] = {
    COUNTED("begin_index", stride_slice_param.begin_index, stride_slice_param.shape_size, 0),
    COUNTED("end_index", stride_slice_param.end_index, stride_slice_param.shape_size, 0),
    COUNTED("stride", stride_slice_param.stride, stride_slice_param.shape_size, 0),
    QK_TABLE(QY_STRIDE_SLICE_FIELDS, stride_slice_param)};

const FieldKey kInterpKeys[] = {COUNTED("shape", interp_param.shape, interp_param.shape_dims, 0),
                                QK_TABLE(QY_INTERP_FIELDS, interp_param)};

// SPLIT_TF and SHAPE_SPLIT keep one record.
const FieldKey kSplitKeys[] = {
    COUNTED("split_size", split_tf_layer_param.split_size, split_tf_layer_param.split_num, 0),
    QK_TABLE(QY_SPLIT_TF_FIELDS, split_tf_layer_param)};

const FieldKey kShapeReorderKeys[] = {
    COUNTED("order", shape_reorder_param.order, shape_reorder_param.order_num, 0),
    QK_TABLE(QY_SHAPE_REORDER_FIELDS, shape_reorder_param)};

// SQUEEZE_DIM and SHAPE_SQUEEZE keep one record.
const FieldKey kSqueezeDimKeys[] = {
    COUNTED("axis_list", squeeze_dim_param.axis_list, squeeze_dim_param.axis_num, 0),
    QK_TABLE(QY_SQUEEZE_DIM_FIELDS, squeeze_dim_param)};

const FieldKey kReduceFullKeys[] = {
    COUNTED("axis_list", reduce_full_param.axis_list, reduce_full_param.axis_num, 0),
    QK_TABLE(QY_REDUCE_FULL_FIELDS, reduce_full_param)};

const FieldKey kExpandKeys[] = {
    COUNTED("output_shape", expand_param.output_shape, expand_param.output_dim, 0),
    QK_TABLE(QY_EXPAND_FIELDS, expand_param)};

const FieldKey kSliceLikeKeys[] = {
    COUNTED("axis", slicelike_param.axis, slicelike_param.axis_num, 0),
    QK_TABLE(QY_SLICELIKE_FIELDS, slicelike_param)};

const FieldKey kCpuKeys[] = {BLOCK("user_param", cpu_param.param, cpu_param.param_size),
                             QK_TABLE(QY_CPU_FIELDS, cpu_param)};

// A plug-in TPU layer keeps its block in the CPU layer's record.
const FieldKey kTpuKeys[] = {
    KEY("op_type", cpu_param.op_type),
    KEY("param_size", cpu_param.param_size),
    BLOCK("user_param", cpu_param.param, cpu_param.param_size),
};

const FieldKey kShapeReduceKeys[] = {
    COUNTED("axis_list", shape_reduce_param.axis_list, shape_reduce_param.axis_num, 0),
    QK_TABLE(QY_SHAPE_REDUCE_FIELDS, shape_reduce_param)};

const FieldKey kTensorArrayKeys[] = {
    COUNTED("elem_shape", tensor_array_param.elem_shape, tensor_array_param.elem_dims, 0),
    QK_TABLE(QY_TENSOR_ARRAY_FIELDS, tensor_array_param)};

// One entry per input: the data inputs and the mask.
const FieldKey kMultiMaskedSelectKeys[] = {
    COUNTED("input_dtype_bytes", multi_masked_select_param.input_dtype_bytes,
            multi_masked_select_param.multi_num, 1),
    COUNTED("input_store_mode", multi_masked_select_param.input_store_mode,
            multi_masked_select_param.multi_num, 1),
    QK_TABLE(QY_MULTI_MASKED_SELECT_FIELDS, multi_masked_select_param)};

// A shape select keeps the select layer's record.
const FieldKey kShapeSelectKeys[] = {
    BITS("s0_value", select_param.s0_value),
    BITS("s1_value", select_param.s1_value),
    KEY("s0_is_const", select_param.s0_is_const),
    KEY("s1_is_const", select_param.s1_is_const),
};

const FieldKey kWhereSqueezeGatherKeys[] = {
    COUNTED("input_dtype_bytes", where_squeeze_gather_param.input_dtype_bytes,
            where_squeeze_gather_param.input_num, 0),
    COUNTED("input_store_mode", where_squeeze_gather_param.input_store_mode,
            where_squeeze_gather_param.input_num, 0),
    QK_TABLE(QY_WHERE_SQUEEZE_GATHER_FIELDS, where_squeeze_gather_param)};

const FieldKey kBroadcastLikeKeys[] = {
    COUNTED("lhs_axes", broadcast_like_param.lhs_axes, broadcast_like_param.axes_count, 0),
    COUNTED("rhs_axes", broadcast_like_param.rhs_axes, broadcast_like_param.axes_count, 0),
    QK_TABLE(QY_BROADCAST_LIKE_FIELDS, broadcast_like_param)};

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

#define QK_RM_BINDING(record, member, fields, keys, kind) {kind, field_row(keys)},
#define QK_H_BINDING(record, member, fields)

// Layer type -> its key table; a type without a row has an empty dump.
const std::map<int, TableRow>& key_tables() {
  static const std::map<int, TableRow> tables = {
      // The listed records' kinds (QY_TABLE_RECORDS' R and M rows).
      QY_TABLE_RECORDS(QK_RM_BINDING, QK_RM_BINDING, QK_H_BINDING)
      // By hand: the kinds whose keys are written by hand above.
      {QYNET_CONV, field_row(kConvKeys)},
      {QYNET_PRIORBOX, fn_row(priorbox_keys)},
      // Only the fused-operation keys, which a multiply-shift always has.
      {QYNET_MULSHIFT, empty_row()},
      {QYNET_RESHAPE, field_row(kReshapeKeys)},
      {QYNET_STRIDESLICE, field_row(kStrideSliceKeys)},
      {QYNET_INTERP, field_row(kInterpKeys)},
      {QYNET_SPLIT_TF, field_row(kSplitKeys)},
      {QYNET_SHAPE_REORDER, field_row(kShapeReorderKeys)},
      {QYNET_SQUEEZE_DIM, field_row(kSqueezeDimKeys)},
      {QYNET_REDUCE_FULL, field_row(kReduceFullKeys)},
      {QYNET_EXPAND, field_row(kExpandKeys)},
      {QYNET_SLICELIKE, field_row(kSliceLikeKeys)},
      {QYNET_CPU, field_row(kCpuKeys)},
      {QYNET_SHAPE_REDUCE, field_row(kShapeReduceKeys)},
      {QYNET_TENSOR_ARRAY, field_row(kTensorArrayKeys)},
      {QYNET_MULTI_MASKED_SELECT, field_row(kMultiMaskedSelectKeys)},
      {QYNET_WHERE_SQUEEZE_GATHER, field_row(kWhereSqueezeGatherKeys)},
      {QYNET_BROADCAST_LIKE, field_row(kBroadcastLikeKeys)},
      {QYNET_TPU, field_row(kTpuKeys)},
      {QYNET_SHAPE_SELECT, field_row(kShapeSelectKeys)},
      // Second kinds keeping the record and keys of another kind.
      {QYNET_SHAPE_SLICE, field_row(kStrideSliceKeys)},
      {QYNET_SHAPE_SPLIT, field_row(kSplitKeys)},
      {QYNET_SHAPE_SQUEEZE, field_row(kSqueezeDimKeys)},
      {QYNET_SHAPE_SIZESLICE, field_row(kSliceKeys)},
      {QYNET_SHAPE_REVERSE, field_row(kReverseKeys)},
      {QYNET_SHAPE_EXPAND_NDIMS, field_row(kExpandDimKeys)},
      {QYNET_CONV3D_ADD, field_row(kConv3dKeys)},
  };
  return tables;
}

#undef QK_H_BINDING
#undef QK_RM_BINDING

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
