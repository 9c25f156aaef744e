#include "binary_builder.h"

#include <string>
#include <vector>

#include "data_cast.h"
#include "data_info.h"
#include "fatal.h"
#include "quantize.h"
#include "qycompiler_if.h"
#include "qycompiler_if_unified_datatype.h"

namespace qylang {

bool is_interger(DataType& dtype) {
  return dtype == INT8 || dtype == INT16 || dtype == INT32 || dtype == UINT8 || dtype == UINT16 ||
         dtype == UINT32;
}

bool BinaryBuilder::is_fp_type(const DataType& dtype) {
  return dtype == FLOAT32 || dtype == FLOAT16 || dtype == BF16 || dtype == DOUBLE;
}

bool BinaryBuilder::is_uint_type(const DataType& dtype) {
  return dtype == UINT8 || dtype == UINT16 || dtype == UINT32;
}

void BinaryBuilder::Idx2List(int idx, const std::vector<int>& dim, std::vector<int>& idx_res) {
  idx_res.resize(dim.size());
  for (int k = static_cast<int>(dim.size()) - 1; k >= 0; --k) {
    idx_res[k] = idx % dim[k];
    idx /= dim[k];
  }
}

int BinaryBuilder::List2Idx(const std::vector<int>& lis, const std::vector<int>& strides) {
  QYLANG_CHECK(lis.size() == strides.size());
  int idx = 0;
  for (size_t k = 0; k < lis.size(); ++k) idx += lis[k] * strides[k];
  return idx;
}

BinaryBuilder::BinaryBuilder(const std::vector<const Tensor*>& inputs,
                             std::vector<Tensor*>& outputs, BinaryOpType binary_op_type)
    : IRBuilder(inputs, outputs), binary_op_type_(binary_op_type) {}

void BinaryBuilder::pre_build() {
  QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 2);
  QYLANG_CHECK_EQ(static_cast<int>(outputs_.size()), 1);
  check_input_dtype();
  check_operand_sizes();
}

void BinaryBuilder::check_operand_sizes() {
  const DataType out = outputs_[0]->get_dtype();
  // The host reference reads floating operands as the output's type, so
  // with a floating operand or output all three types agree; integer
  // operands are read by their own width and may differ from the output's
  // (the residual sum adds 16-bit terms into an 8-bit top).
  for (int i = 0; i < 2; ++i) {
    const DataType t = inputs_[i]->get_dtype();
    if ((is_fp_type(out) || is_fp_type(t)) && t != out) {
      QYLANG_FATAL(
          "binary: operand %d is %s and the output %s; a floating operand or output needs one "
          "type for all three\n",
          i, dtype_name(t), dtype_name(out));
    }
  }
}

#define BINARY_REFUSE(cond, text)            \
  do {                                       \
    if (!(cond)) QYLANG_FATAL("%s\n", text); \
  } while (0)

void BinaryBuilder::check_input_dtype() {
  DataType in0 = inputs_[0]->get_dtype();
  DataType in1 = inputs_[1]->get_dtype();
  DataType out = outputs_[0]->get_dtype();
  const bool is_mul = binary_op_type_ == BINARY_MUL;
  const bool is_add_sub = binary_op_type_ == BINARY_ADD || binary_op_type_ == BINARY_SUB;
  if (qycompiler_target_exact_int_elementwise(chip_name_.c_str())) {
    if (binary_op_type_ == BINARY_DIV) {
      BINARY_REFUSE(in0 == FLOAT32, "just support float32 for div");
    }
    if (in0 == FLOAT32) {
      BINARY_REFUSE(in1 == FLOAT32 && out == FLOAT32,
                    "input1_dtype == FLOAT32 && output_dtype == FLOAT32");
    } else if (in0 == FLOAT16) {
      BINARY_REFUSE(in1 == FLOAT16 && out == FLOAT16,
                    "input1_dtype == FLOAT16 && output_dtype == FLOAT16");
    } else if (is_interger(in0)) {
      // A signed operand may go into an unsigned output: the chip's kernel
      // saturates the exact result into the output's range. A floating
      // operand or output beside an integer one stops in get_dtype_sign.
      (void)get_dtype_sign(in1);
      (void)get_dtype_sign(out);
    } else {
      BINARY_REFUSE(false, "data type do not support");
    }
    return;
  }
  // Every other chip follows the QY7104's rules.
  if (binary_op_type_ == BINARY_DIV && is_compile_en()) {
    BINARY_REFUSE(in0 == FLOAT32 || in0 == INT32, "just support float32/int32 for div");
    BINARY_REFUSE(in1 == FLOAT32 || in1 == INT32, "just support float32/int32 for div");
  }
  if (is_mul) {
    BINARY_REFUSE(in0 != INT16 && in0 != UINT16, "can't support fix16b for mul");
    BINARY_REFUSE(in1 != INT16 && in1 != UINT16, "can't support fix16b for mul");
  }
  const auto fix16 = [](DataType t) { return t == INT16 || t == UINT16; };
  if (is_add_sub && out == UINT16 && fix16(in0) && fix16(in1)) {
    BINARY_REFUSE(in0 == UINT16 && in1 == UINT16,
                  "input0_dtype == UINT16 && input1_dtype == UINT16");
  }
  if (is_fp_type(out) && (is_add_sub || is_mul || binary_op_type_ == BINARY_DIV)) {
    BINARY_REFUSE(in0 == out && in1 == out,
                  "In float add/sub/div/mul calculation, output and input should have same data "
                  "type.");
  }
}

void BinaryBuilder::broadcast_check_and_calc_shape() {
  const Tensor& a = *inputs_[0];
  const Tensor& b = *inputs_[1];
  const int r0 = a.num_axes(), r1 = b.num_axes();
  const int r = r0 > r1 ? r0 : r1;
  const int common = r0 < r1 ? r0 : r1;
  out_shape.assign(static_cast<size_t>(r), 0);
  for (int i = 0; i < common; ++i) {
    const int d0 = a.legacy_shape(r0 - 1 - i), d1 = b.legacy_shape(r1 - 1 - i);
    if (d0 != d1 && d0 != 1 && d1 != 1) {
      QYLANG_FATAL("Invalid broadcast while dim0[%d]=%d and dim1[%d]=%d.\n", r0 - 1 - i, d0,
                   r1 - 1 - i, d1);
    }
    out_shape[r - 1 - i] = d0 > d1 ? d0 : d1;
  }
  for (int j = 0; j < r - common; ++j) {
    out_shape[j] = r0 < r1 ? b.legacy_shape(j) : a.legacy_shape(j);
  }
}

void BinaryBuilder::reshape() {
  broadcast_check_and_calc_shape();
  outputs_[0]->reshape(out_shape);
}

namespace {

template <typename T>
void float_element(const void* a, int a_off, const void* b, int b_off, void* o, int j,
                   BinaryOpType op) {
  compute_one_element<T>(static_cast<const T*>(a)[a_off], static_cast<const T*>(b)[b_off],
                         static_cast<T*>(o)[j], op);
}

}  // namespace

void BinaryBuilder::compute() {
  std::vector<int> sa = inputs_[0]->shape(), sb = inputs_[1]->shape();
  const std::vector<int>& so = outputs_[0]->shape();
  const size_t n = so.size();
  sa.insert(sa.begin(), n - sa.size(), 1);
  sb.insert(sb.begin(), n - sb.size(), 1);
  std::vector<int> stride_a(n, 1), stride_b(n, 1);
  for (int k = static_cast<int>(n) - 2; k >= 0; --k) {
    stride_a[k] = stride_a[k + 1] * sa[k + 1];
    stride_b[k] = stride_b[k + 1] * sb[k + 1];
  }
  const DataType ta = inputs_[0]->get_dtype(), tb = inputs_[1]->get_dtype();
  const DataType to = outputs_[0]->get_dtype();
  if (to == DOUBLE) QYLANG_FATAL_LOG("wrong dtype");
  const void* a = inputs_[0]->get_memdata()->data();
  const void* b = inputs_[1]->get_memdata()->data();
  void* o = outputs_[0]->get_memdata()->data();
  const int count = static_cast<int>(outputs_[0]->count());
  std::vector<int> pos, pa(n), pb(n);
  for (int j = 0; j < count; ++j) {
    Idx2List(j, so, pos);
    for (size_t k = 0; k < n; ++k) {
      pa[k] = pos[k] % sa[k];
      pb[k] = pos[k] % sb[k];
    }
    const int a_off = List2Idx(pa, stride_a), b_off = List2Idx(pb, stride_b);
    switch (to) {
      case FLOAT32:
        float_element<float>(a, a_off, b, b_off, o, j, binary_op_type_);
        break;
      case FLOAT16:
        float_element<fp16>(a, a_off, b, b_off, o, j, binary_op_type_);
        break;
      case BF16:
        float_element<bf16>(a, a_off, b, b_off, o, j, binary_op_type_);
        break;
      default: {
        long long r = 0;
        compute_one_element<long long>(read_integer_element(ta, a, a_off),
                                       read_integer_element(tb, b, b_off), r, binary_op_type_);
        write_integer_element(to, o, j, saturate<long long>(r, to));
        break;
      }
    }
  }
}

namespace {

// An operand in the widened type: a run-time tensor through a convert layer
// into `name`, a coefficient widened here on the host.
qycompiler::DataInfo widen_operand(void* handle, const Tensor& t, DataType wide,
                                   const std::string& name, std::vector<int32>& host_copy) {
  qycompiler::DataInfo d = describe_tensor(t);
  if (t.get_dtype() == wide) return d;
  d.name = const_cast<char*>(name.c_str());
  d.data_type = static_cast<DATA_TYPE_T>(wide);
  if (d.is_coeff) {
    // int32 slots hold either width; saturating keeps a UINT32 beyond
    // int32 selecting as it would into the (int32-bounded) output.
    host_copy.assign(static_cast<size_t>(t.count()), 0);
    for (int64 i = 0; i < t.count(); ++i) {
      const long long v = read_integer_element(t.get_dtype(), t.get_memdata()->data(), i);
      write_integer_element(wide, host_copy.data(), i, saturate<long long>(v, wide));
    }
    d.data = host_copy.data();
    return d;
  }
  add_dtype_convert_layer(handle, t.shape().data(), t.num_axes(), t.name().c_str(), name.c_str(),
                          static_cast<DATA_TYPE_T>(t.get_dtype()), static_cast<DATA_TYPE_T>(wide));
  return d;
}

}  // namespace

void BinaryBuilder::build_for_npu() {
  const Tensor& a = *inputs_[0];
  const Tensor& b = *inputs_[1];
  const Tensor& o = *outputs_[0];
  DataType ta = a.get_dtype(), tb = b.get_dtype(), to = o.get_dtype();
  const bool min_max = binary_op_type_ == BINARY_MIN || binary_op_type_ == BINARY_MAX;
  if (!min_max || !is_interger(ta) || (ta == tb && tb == to)) {
    add_binary_layer_unified(p_qycompiler, binary_op_type_, describe_tensor(a), describe_tensor(b),
                             describe_tensor(o));
    return;
  }
  // The chip's min/max takes one type for all three. A selection commutes
  // with saturation, so both operands go into a signed type that holds
  // them, the selection runs there, and the result saturates into the
  // output.
  const DataType wide =
      Tensor::get_dtype_size(ta) == 1 && Tensor::get_dtype_size(tb) == 1 ? INT16 : INT32;
  const std::string a_name = o.name() + "@min_max_a", b_name = o.name() + "@min_max_b";
  const std::string sel_name = to == wide ? o.name() : o.name() + "@min_max";
  std::vector<int32> a_host, b_host;
  const qycompiler::DataInfo wa = widen_operand(p_qycompiler, a, wide, a_name, a_host);
  const qycompiler::DataInfo wb = widen_operand(p_qycompiler, b, wide, b_name, b_host);
  qycompiler::DataInfo sel = describe_output(o);
  sel.name = const_cast<char*>(sel_name.c_str());
  sel.data_type = static_cast<DATA_TYPE_T>(wide);
  add_binary_layer_unified(p_qycompiler, binary_op_type_, wa, wb, sel);
  if (to != wide) {
    add_dtype_convert_layer(p_qycompiler, o.shape().data(), o.num_axes(), sel_name.c_str(),
                            o.name().c_str(), static_cast<DATA_TYPE_T>(wide),
                            static_cast<DATA_TYPE_T>(to));
  }
}

}  // namespace qylang
