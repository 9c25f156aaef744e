// ConstBinary layers: the single bottom combined with the scalar B of the
// layer parameter (x + B, x - B or B - x, x * B, B / x, maximum, minimum,
// comparisons). In 8 bits the bottom is rescaled by its multiplier and
// combined with B before the right shift; version 10 add and subtract with a
// top zero point sum in 32 bits and requantise around it.
#include <glog/logging.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "binary_lowering.h"
#include "four_axis_view.h"
#include "jfw/common.hpp"
#include "ops_elementwise.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/utils.h"
#include "stop_sites.h"
#include "test_layer_names.h"

namespace qynetu {

namespace {

// Lowers an element-wise operation between one bottom and a scalar to qylang calls. The two float
// entry points share add_layer_float, while the 8-bit entry point picks add_layer_fix8b_v1 or
// add_layer_fix8b_v0 by layer version, and v1 hands back to v0 whatever it does not treat
// specially. Both 8-bit paths run check_8bit before they build a tensor, because the later steps
// index the first multiplier and shift and narrow B to 16 bits. The test half draws random layer
// parameters and prints them; its generated names are numbered through s_count.
int s_count = 0;

using ScalarFunc = void (*)(const qylang::Tensor&, const qylang::Scalar&, qylang::Tensor&);
using ScalarShiftFunc = void (*)(const qylang::Tensor&, const qylang::Scalar&, int,
                                 qylang::Tensor&, qylang::RoundingMode, bool);

// Keyed by the layer's operation number. Key 3, division, has no entry: its inversed form goes to
// rdivs before the lookup, and the plain form fails the count check in add_layer_float.
const std::map<int, ScalarFunc> binary_func_map = {
    {0, qylang::adds},      {1, qylang::subs},      {2, qylang::muls},      {4, qylang::maxs},
    {5, qylang::mins},      {10001, qylang::gts},   {10002, qylang::ges},   {10003, qylang::lts},
    {10004, qylang::les},   {10005, qylang::eqs},   {10006, qylang::nes}};
// Operations that combine and shift right in one call. Maximum, minimum and comparisons are
// absent, so add_layer_fix8b_v0 must branch them off before it calls at(), which throws on a
// missing key.
const std::map<int, ScalarShiftFunc> binary_shift_func_map = {
    {0, qylang::adds_shift}, {1, qylang::subs_shift}, {2, qylang::muls_shift}};

// The operations of the generator, in the order of the layer's enum.
const int kOps[12] = {0, 1, 2, 3, 4, 5, 10001, 10002, 10003, 10004, 10005, 10006};

bool isCmpOp(int op) { return op >= 10001 && op <= 10006; }
bool is_minmax_shift_Op(int op) { return op == 4 || op == 5; }

// Operations 0 to 4 and the comparisons are cast by number, so both enumerations must keep the
// same values there. Minimum is mapped by name, and any other number is fatal.
qycompiler::QyBinaryType opcode_jfw2qycompiler(int op) {
  if (op >= 0 && op <= 4) return static_cast<qycompiler::QyBinaryType>(op);
  if (op == 5) return qycompiler::MIN;
  if (isCmpOp(op)) return static_cast<qycompiler::QyBinaryType>(op);
  QYNETU_FATAL(Stop::const_binary_fatal_op_code) << "op code " << op << "not recognized!\n";
}

}  // namespace

// Holds no data members of its own: everything is read from the layer parameter when the layer is
// lowered, so an instance carries nothing over between calls.
class ConstBinary : public BaseOp {
 public:
  explicit ConstBinary(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::const_binary_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: ConstBinary::add_layer_fix8b(): layer-name=" << name();
    // Called for its checks alone; the returned pointer is dropped. A layer of the wrong class or
    // without a B stops here, before either version reads its parameters.
    cast_layer();
    QYNETU_LOG(INFO, Stop::const_binary_log_vesrion) << "vesrion:" << param().version();
    if (param().version() == jfw::LayerParameter_LAYER_VERSION_VERSION_10) {
      return add_layer_fix8b_v1(bottoms, tops);
    }
    return add_layer_fix8b_v0(bottoms, tops);
  }
  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::const_binary_log_qynetu_add_layer_fp32_layer)
        << "qynetu: ConstBinary::add_layer_fp32(): layer-name=" << name();
    return add_layer_float(bottoms, tops, false);
  }
  int add_layer_fp16(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::const_binary_log_qynetu_add_layer_fp16_layer)
        << "qynetu: ConstBinary::add_layer_fp16(): layer-name=" << name();
    return add_layer_float(bottoms, tops, true);
  }
  void gen_test_layer_param(jfw::LayerParameter& layer_param,
                            std::vector<std::vector<int>>& bottom_shapes,
                            std::vector<jfw::blob_data_type>& bottom_dtypes,
                            std::vector<jfw::blob_type>& bottom_types,
                            std::vector<std::shared_ptr<float>>& bottom_data,
                            const std::string* layer_name,
                            const std::vector<std::string>* bottom_names,
                            const std::vector<std::string>* top_names, bool fast) override;
  std::string layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                     const std::vector<std::vector<int>>& bottom_shapes,
                                     const std::vector<jfw::blob_data_type>& bottom_dtypes,
                                     const std::vector<jfw::blob_type>& bottom_types) override;

  int add_layer_fix8b_v0(const Blobs& bottoms, const Blobs& tops);
  int add_layer_fix8b_v1(const Blobs& bottoms, const Blobs& tops);

 private:
  // The layer, with its B, one bottom and one top.
  jfw::ConstBinaryLayer<float>* cast_layer() {
    // On a pointer, dynamic_cast yields null for a mismatched class instead of throwing, so the
    // check below must come before the first use of p.
    auto* p = dynamic_cast<jfw::ConstBinaryLayer<float>*>(layer().get());
    QYNETU_CHECK(Stop::const_binary_p, p) << "dynamic_cast fail\n";
    QYNETU_CHECK(Stop::const_binary_p_layer_param_const_binary,
                 p->layer_param().const_binary_param().has_b_value());
    return p;
  }
  std::string where() { return "layer '" + name() + "' (ConstBinary): "; }
  // The bottom's multiplier and right shift, and B as a 16-bit scalar.
  void check_8bit(const Blobs& bottoms, const Blobs& tops);
  // The type follows from the value alone: -5 and 32767 become INT16, 40000 becomes UINT16. Call
  // it only after check_8bit, which has refused values outside -32768..65535 that would fit
  // neither type.
  qylang::Scalar b_scalar() const {
    const int b = layer()->layer_param().const_binary_param().b_value_fix8b();
    return qylang::Scalar(b, b < 32768 ? qylang::INT16 : qylang::UINT16);
  }
  int add_layer_float(const Blobs& bottoms, const Blobs& tops, bool fp16);
};

// Gathers the preconditions shared by both 8-bit paths, so that the code after it can read entry 0
// of the multipliers and shifts and convert B without testing again.
void ConstBinary::check_8bit(const Blobs& bottoms, const Blobs& tops) {
  const jfw::LayerParameter& lp = param();
  QYNETU_REFUSE_UNLESS(bottoms.size() == 1 && tops.size() == 1)
      << where() << bottoms.size() << " bottoms and " << tops.size() << " tops; one of each";
  QYNETU_REFUSE_UNLESS(lp.mul_branch_size() >= 1 && lp.rshift_branch_size() >= 1)
      << where() << "a multiplier and a right shift are needed";
  QYNETU_REFUSE_UNLESS(lp.rshift_branch(0) <= 31)
      << where() << "right shift " << lp.rshift_branch(0) << " outside 0..31";
  // The accepted range is the union of INT16 and UINT16. Whether B also fits the type of the
  // scaled bottom is a separate matter, settled by scalar_in_type for the operations that need it.
  const int b = lp.const_binary_param().b_value_fix8b();
  QYNETU_REFUSE_UNLESS(b >= -32768 && b <= 65535)
      << where() << "B " << b << " fits no 16-bit scalar";
  const int op = lp.const_binary_param().operation();
  QYNETU_REFUSE_UNLESS(op != jfw::ConstBinaryParameter_ConstBinaryOp_BINARY_DIV)
      << where() << "division has no 8-bit form; compute the layer in float";
}

namespace {

// The chip's maximum, minimum and comparisons with a scalar take the scalar
// in the tensor's own 16-bit type. B outside that type's range is moved to
// its edge: a maximum or minimum in place saturates there anyway, and a
// comparison whose answer is then the same for every element is rewritten
// as one at the edge with that answer (x > B for B above the range is
// x > hi, false everywhere; x != B is x <= hi, true everywhere).
std::pair<int, qylang::Scalar> scalar_in_type(int op, int b, qylang::DataType t) {
  const int lo = t == qylang::INT16 ? -32768 : 0, hi = t == qylang::INT16 ? 32767 : 65535;
  // The common case: B is representable, so neither the operation nor the value changes.
  if (b >= lo && b <= hi) return {op, qylang::Scalar(b, t)};
  // For maximum and minimum this move is enough. With UINT16 and B = -3 the edge is 0, and max(x,
  // 0) equals max(x, -3) for every x the type can hold.
  const int edge = b > hi ? hi : lo;
  if (isCmpOp(op)) {
    const bool below = b < lo;  // every element lies above B, else below it
    // Equality cannot hold for a B outside the range and inequality must. The greater forms hold
    // exactly when all elements lie above B, the less forms when all lie below. For INT16 and x <=
    // 40000, below is false and the answer true, giving x <= 32767; for UINT16 and x < -3 the
    // answer is false, giving x < 0.
    const bool answer = op == 10005   ? false
                        : op == 10006 ? true
                        : (op == 10001 || op == 10002) == below;
    // At the upper edge: x > hi is false, x <= hi true; at the lower edge
    // x < lo is false, x >= lo true.
    op = b > hi ? (answer ? 10004 : 10001) : (answer ? 10002 : 10003);
  }
  return {op, qylang::Scalar(edge, t)};
}

}  // namespace

// Common body of the 32-bit and 16-bit float paths; fp16 selects the type of both tensors and of
// the scalar, which have to agree. No multiplier or shift is involved, and B comes from b_value
// instead of b_value_fix8b.
int ConstBinary::add_layer_float(const Blobs& bottoms, const Blobs& tops, bool fp16) {
  cast_layer();
  const jfw::ConstBinaryParameter& cp = param().const_binary_param();
  QYNETU_REFUSE_UNLESS(!bottoms.empty() && !tops.empty())
      << where() << "one bottom and one top are needed";
  const qylang::Tensor x = ToQylangTensor(bottoms[0], true, !fp16, fp16);
  qylang::Tensor top = ToQylangTensor(tops[0], false, !fp16, fp16);
  const qylang::Scalar b(cp.b_value(), fp16 ? qylang::FLOAT16 : qylang::FLOAT32);
  const int binary_op = cp.operation();
  // The inversed flag is consulted only for subtraction and division, where it puts B on the left.
  // For the remaining operations it has no effect.
  if (binary_op == 1 && cp.inversed()) {
    qylang::rsubs(b, x, top);
  } else if (binary_op == 3 && cp.inversed()) {
    qylang::rdivs(b, x, top);
  } else {
    // Tested before the lookup so that an unsupported operation is reported through the check and
    // not as an exception from at().
    QYNETU_CHECK(Stop::const_binary_binary_func_map_count_binary,
                 binary_func_map.count(binary_op) != 0);
    binary_func_map.at(binary_op)(x, b, top);
  }
  return 0;
}

// Computes round((x * m op B) / 2^r) with B on the scale of the product, not of the top. With x =
// 10, m = 12, B = 16 and r = 4, an addition gives 120 + 16 = 136, then 136 / 16 = 8.5, which
// rounds half up to 9.
int ConstBinary::add_layer_fix8b_v0(const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::const_binary_log_qynetu_add_layer_fix8b_v0)
      << "qynetu: ConstBinary::add_layer_fix8b_v0()";
  cast_layer();
  check_8bit(bottoms, tops);
  const jfw::LayerParameter& lp = param();
  const jfw::ConstBinaryParameter& cp = lp.const_binary_param();
  const int op = cp.operation();
  const int b_value_fix8b = cp.b_value_fix8b();
  if (op == 2) {
    QYNETU_CHECK(Stop::const_binary_b_value_fix8b_eq_1, b_value_fix8b == 1)
        << "b value should be 1, and it has been merged to input scale";
  }
  const qylang::Tensor bottom = ToQylangTensor(bottoms[0], true, false, false);
  qylang::Tensor top_tensor = ToQylangTensor(tops[0], false, false, false);
  // The operations below work on the view's input and output, not on the tensors it was built
  // from. Each return path calls view.finish() after the last write to top, and a new path has to
  // do the same.
  FourAxisView view(bottom, top_tensor);
  const qylang::Tensor& x = view.input();
  qylang::Tensor& top = view.output();
  // The cast through int32_t recovers the sign of the stored multiplier: a stored 4294967295 is
  // used as -1.
  const int64_t m = static_cast<int32_t>(lp.mul_branch(0));
  const int r = static_cast<int>(lp.rshift_branch(0));
  // A small multiplier takes the bottom's own type.
  qylang::Scalar sm = multiplier_scalar(name(), "ConstBinary", m, 0);
  // 0..127 is the range that INT8 and UINT8 have in common, so the value fits whichever of the two
  // the bottom has.
  if (m >= 0 && m < 128) sm = qylang::Scalar(static_cast<int>(m), x.get_dtype());
  // A negative multiplier turns an unsigned bottom into negative products, so the sign of the
  // bottom alone does not decide the type of q.
  const bool is_signed = bottoms[0]->fixed_sign_type() == 1 || m < 0;
  const qylang::RoundingMode half_up = qylang::ROUNDING_HALF_UP;
  // B is 1 here, so the product with the multiplier is already the result, and scaling and
  // shifting fit in one call without the 16-bit intermediate.
  if (op == 2) {
    qylang::muls_shift(x, sm, r, top, half_up, true);
    view.finish();
    return 0;
  }
  // Holds the product before the shift. Shifting first would lose the low bits that B is still to
  // be combined with.
  qylang::Tensor q(is_signed ? qylang::INT16 : qylang::UINT16);
  qylang::muls(x, sm, q);
  if (is_minmax_shift_Op(op) || isCmpOp(op)) {
    // The returned operation may differ from op when B lies outside the type of q, so the code
    // below must use cop with sb and not the original pair. A comparison stays a comparison, and a
    // maximum or minimum keeps its number.
    const auto [cop, sb] = scalar_in_type(op, b_value_fix8b, q.get_dtype());
    if (isCmpOp(cop)) {
      // A comparison writes its 0 or 1 into the top without a shift.
      binary_func_map.at(cop)(q, sb, top);
    } else {
      // Works in place: q is both source and destination, still on the scale of the product.
      binary_func_map.at(cop)(q, sb, q);
      // Adding zero leaves the value alone; the call is there for its rounding right shift, which
      // brings q down to the scale of the top.
      qylang::adds_shift(q, qylang::Scalar(0, q.get_dtype()), r, top, half_up, true);
    }
    view.finish();
    return 0;
  }
  const qylang::Scalar sb = b_scalar();
  if (op == 1 && cp.inversed()) {
    qylang::rsubs_shift(sb, q, r, top, half_up, true);
  } else {
    // Only addition and plain subtraction get this far: multiplication, maximum, minimum and
    // comparisons have returned, and check_8bit refused division.
    binary_shift_func_map.at(op)(q, sb, r, top, half_up, true);
  }
  view.finish();
  return 0;
}

// Adds or subtracts in 32 bits and applies shift and zero point in one requantisation. With x =
// 50, m = 20, B = 120, r = 4 and a zero point of 3, an addition gives 1000 + 120 = 1120, then 1120
// / 16 = 70, and the top holds 73.
int ConstBinary::add_layer_fix8b_v1(const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::const_binary_log_qynetu_add_layer_fix8b_v1)
      << "qynetu: ConstBinary::add_layer_fix8b_v1()";
  cast_layer();
  const jfw::LayerParameter& lp = param();
  const jfw::ConstBinaryParameter& cp = lp.const_binary_param();
  const int op = cp.operation();
  // Decided before check_8bit because v0 runs that check itself. With a zero point of 0 there is
  // no offset to add, so the shorter path serves version 10 layers too.
  if (!((op == 0 || op == 1) && lp.zero_point() != 0)) return add_layer_fix8b_v0(bottoms, tops);
  check_8bit(bottoms, tops);
  const qylang::Tensor x = ToQylangTensor(bottoms[0], true, false, false);
  qylang::Tensor top = ToQylangTensor(tops[0], false, false, false);
  const int64_t m = static_cast<int32_t>(lp.mul_branch(0));
  const qylang::Scalar sm = multiplier_scalar(name(), "ConstBinary", m, 0);
  qylang::Tensor q(bottoms[0]->fixed_sign_type() == 1 || m < 0 ? qylang::INT16 : qylang::UINT16);
  qylang::muls(x, sm, q);
  // 32 bits because the sum can leave the 16-bit range: 65535 + 65535 is 131070.
  qylang::Tensor a(qylang::INT32);
  const qylang::Scalar sb = b_scalar();
  if (op == 0) {
    qylang::adds(q, sb, a);
  } else if (cp.inversed()) {
    qylang::rsubs(sb, q, a);
  } else {
    qylang::subs(q, sb, a);
  }
  qylang::RequantInt32Param rq;
  rq.is_mul_shift_pc = false;
  // The multiplier was already applied by muls above, so requantisation must not scale again; only
  // the shift and the offset remain.
  rq.multiplier_val = 1;
  // The record takes a right shift as a negative number, so a layer shift of 6 is stored as -6.
  rq.shift_val = static_cast<decltype(rq.shift_val)>(-static_cast<int>(lp.rshift_branch(0)));
  rq.is_offset_pc = false;
  rq.offset_val = lp.zero_point();
  rq.lshift = 0;
  qylang::requant_int32(a, top, rq, 2);
  return 0;
}

// Shapes passed in are kept, and a random one is made only when the list is empty. The rand()
// calls run in a fixed order, so inserting or moving one changes the layers that a given seed
// produces.
void ConstBinary::gen_test_layer_param(jfw::LayerParameter& layer_param,
                                       std::vector<std::vector<int>>& bottom_shapes,
                                       std::vector<jfw::blob_data_type>& bottom_dtypes,
                                       std::vector<jfw::blob_type>& bottom_types,
                                       std::vector<std::shared_ptr<float>>& bottom_data,
                                       const std::string* layer_name,
                                       const std::vector<std::string>* bottom_names,
                                       const std::vector<std::string>* top_names, bool fast) {
  const size_t num_bottoms = 1;
  begin_test_layer_names(
      layer_param, "ConstBinary", s_count, layer_name, bottom_names, top_names,
      {Stop::const_binary_bottom_names_size_eq_num, "bottom_names->size() == num_bottoms",
       Stop::const_binary_top_names_size_eq_1});
  if (!bottom_shapes.empty()) {
    QYNETU_CHECK_TEXT(Stop::const_binary_bottom_shapes_size_eq_num,
                      bottom_shapes.size() == num_bottoms, "bottom_shapes.size() == num_bottoms");
  } else {
    bottom_shapes.push_back(
        gen_random_shape(1, 4, fast ? 8 : 32, fast ? 8 : 256, fast ? 8 : 4096, 2147483647u));
  }
  bottom_dtypes.push_back(rand() % 2 == 1 ? jfw::DTYPE_INT8 : jfw::DTYPE_UINT8);
  bottom_types.push_back(jfw::BLOB_NEURON);
  QYNETU_CHECK_TEXT(Stop::const_binary_bottom_data_empty, bottom_data.empty(),
                    "bottom_data.empty()");
  // A null pointer as the entry for bottom 0: no values are prescribed for it.
  bottom_data.emplace_back();
  // Draws a multiplier of 1..64 and, below, a right shift of 0..7, both inside what check_8bit
  // accepts.
  layer_param.add_mul_branch(static_cast<uint32_t>(rand() % 64 + 1));
  layer_param.add_rshift_branch(static_cast<uint32_t>(rand() % 8));
  jfw::ConstBinaryParameter* cp = layer_param.mutable_const_binary_param();
  cp->set_b_value(static_cast<float>(rand() % 100) / 100);
  cp->set_b_value_fix8b(rand() % 128);
  const int index = rand() % 12;
  // Goes through kOps because the operation numbers have a gap: index 6 stands for 10001, not for
  // 6.
  cp->set_operation(static_cast<jfw::ConstBinaryParameter_ConstBinaryOp>(kOps[index]));
  if (index == 1) cp->set_inversed(rand() & 1);
  // Replaces the B drawn earlier, since add_layer_fix8b_v0 insists on 1 for a multiplication. It
  // has to stay after the first set_b_value_fix8b.
  if (index == 2) cp->set_b_value_fix8b(1);
}

// Reports only the first multiplier and shift, hence the size checks before entry 0 is read. The
// bottom's data and blob types are not printed.
std::string ConstBinary::layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                                const std::vector<std::vector<int>>& bottom_shapes,
                                                const std::vector<jfw::blob_data_type>&,
                                                const std::vector<jfw::blob_type>&) {
  QYNETU_CHECK(Stop::const_binary_not_bottom_shapes_empty, !bottom_shapes.empty())
      << "ConstBinary: no bottom shape";
  QYNETU_CHECK(Stop::const_binary_layer_param_mul_branch_size,
               layer_param.mul_branch_size() >= 1 && layer_param.rshift_branch_size() >= 1)
      << "ConstBinary: no multiplier or right shift";
  const jfw::ConstBinaryParameter& cp = layer_param.const_binary_param();
  return "A shape=" + get_shape_string(bottom_shapes[0], "[", "]") +
         "A scale=" + std::to_string(layer_param.mul_branch(0)) +
         "A rshift=" + std::to_string(layer_param.rshift_branch(0)) +
         ", B value_fix8b=" + std::to_string(cp.b_value_fix8b()) +
         ", op=" + get_binary_op_string(opcode_jfw2qycompiler(cp.operation())) +
         ", inversed=" + (cp.inversed() ? "1" : "0");
}

// A static object, so its constructor registers the factory during static initialisation, with no
// explicit call. The string is the layer type that gen_test_layer_param also passes on.
static OpReg qy_register_ConstBinary("ConstBinary",
                                     [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                       return std::unique_ptr<BaseOp>(new ConstBinary(layer));
                                     });

}  // namespace qynetu
