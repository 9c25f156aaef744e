// Advanced indexing on the host: one int64 index tensor is a gather along
// axis 0, one constant mask a gather of the rows it picks, one mask computed
// from the net's inputs a masked select whose count the run sets, any other
// list one INDEX layer. A net that returns the rows a computed mask picks
// (its output's shape would be the run's), a mask picking none of the given
// input and a dynamic compile are refused.
#include <torch/script.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "binary_op_codes.h"
#include "layers/qycompiler_cpu_layer_type.h"
#include "qycpu_params.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/refused_forms.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"
#include "qynn/ops/shape_op_util.h"

namespace qy {

// Whether a node takes the picked rows' count out of its result's shape: a
// selection along an axis or a reduction (the two-tensor max and min are
// element-wise).
bool takesCountOut(const torch::jit::Node* n) {
  static const std::unordered_set<std::string> kinds = {
      "aten::select", "aten::sum", "aten::mean",     "aten::amax",   "aten::amin",
      "aten::prod",   "aten::any", "aten::all",      "aten::argmax", "aten::argmin",
      "aten::max",    "aten::min", "aten::logsumexp"};
  if (kinds.count(n->kind().toQualString()) == 0) return false;
  if (n->kind() != c10::aten::max && n->kind() != c10::aten::min) return true;
  return n->inputs().size() < 2 || n->input(1)->type()->kind() != c10::TypeKind::TensorType;
}

// Each node is visited once: a value read twice per step would double the
// paths.
bool returnedWithCount(const torch::jit::Value* start) {
  std::unordered_set<const torch::jit::Node*> seen;
  std::vector<const torch::jit::Value*> todo = {start};
  while (!todo.empty()) {
    const torch::jit::Value* v = todo.back();
    todo.pop_back();
    for (const torch::jit::Use& u : v->uses()) {
      if (u.user->kind() == c10::prim::Return) return true;
      if (takesCountOut(u.user) || !seen.insert(u.user).second) continue;
      for (const torch::jit::Value* o : u.user->outputs()) todo.push_back(o);
    }
  }
  return false;
}

class index : public QYOp {
 public:
  using QYOp::QYOp;

  // The reference run sees the mask's own value, never a stand-in, so every
  // reference after the pick is PyTorch's on the given input. A computed
  // mask is refused before the node runs where its result cannot be carried.
  const c10::IValue* adjustInput(const c10::IValue* value, int i) const override {
    if (i != 1) return value;
    const std::vector<std::string> ns = getTensorNames(getInputTaggedName(1));
    if (ns.size() != 1) return value;
    const ValueInfo& v = getValue(ns[0]);
    if (v.val == nullptr || !v.val->isTensor() || v.val->toTensor().scalar_type() != at::kBool)
      return value;
    if (isConstant(v.flags)) return value;
    // The compiled net's outputs have fixed shapes: picked rows returned
    // with their count have none.
    if (returnedWithCount(getNode().output(0))) {
      QY_NODE_FATAL("index") << kIndexMaskEndsTheNet;
    }
    // No layer holds an empty pick: the chip's element-wise kernels stop on
    // a tensor of no element.
    if (!v.val->toTensor().any().item<bool>()) {
      QY_NODE_FATAL("index") << "aten::index with a boolean mask computed from the net's inputs "
                                "picks no row of the given input: the result is empty; not "
                                "converted";
    }
    // A pick of every row has the largest count, which is also the static
    // shape the compiled net's outputs take after it: the check of the
    // output sizes could not tell a result that keeps the count from one
    // that does not, so such an input shows nothing of the run's count.
    if (v.val->toTensor().all().item<bool>()) {
      QY_NODE_FATAL("index") << "aten::index with a boolean mask computed from the net's inputs "
                                "picks every row of the given input: the check cannot show that "
                                "the compiled net follows the count the mask takes; give an "
                                "input whose mask leaves a row out; not converted";
    }
    // A dynamic compile's run sums no empty pick right (a sum of no rows
    // gave the stale values of the buffer), so a later input picking none
    // would get wrong values.
    if (isDynamic()) {
      QY_NODE_FATAL("index") << "aten::index with a boolean mask computed from the net's inputs "
                                "in a dynamic compile: the dynamic run's layers after it are not "
                                "right for an input whose mask picks no row; not converted";
    }
    return value;
  }

  std::vector<int> addLayerInternal() override {
    tryAddConstant(0);
    const std::vector<std::string> ns = getTensorNames(getInputTaggedName(1));
    const c10::IValue* single = ns.size() == 1 ? getValue(ns[0]).val : nullptr;
    if (single != nullptr && single->isTensor()) {
      addSingle(ns[0], *single);
    } else {
      addGeneral(ns);
    }
    return {kValueArgument};
  }

 private:
  void addSingle(const std::string& xn, const c10::IValue& value) {
    const at::Tensor t = value.toTensor();
    const std::vector<int> s = convertShapeType(t.sizes());
    const std::vector<int> data = operandShape(IVALUE(0));
    const std::vector<int> out = convertShapeType(getOutputShape(0));
    const cpu_gather axis0{0};
    if (t.scalar_type() == at::kLong) {
      if (isConstant(getValue(xn).flags)) addConst(xn, s, dtype(&value), copyData(&value).get());
      addCpu({getInputTaggedName(0), xn}, {data, s}, {DTYPE_FP32, DTYPE_INT32},
             {getOutputTaggedName(0)}, {out}, {DTYPE_FP32}, CPU_GATHER, &axis0, sizeof(axis0));
      return;
    }
    if (t.scalar_type() != at::kBool) {
      QY_FATAL_AT("index", __LINE__) << "an index of type " << t.scalar_type()
                                     << " (only long and bool indices are converted)";
    }
    const int k = static_cast<int>(s.size());
    // The flattened lengths are declared as int32.
    QY_SHAPE_OP_CHECK(t.numel() <= INT32_MAX, "index", __LINE__, "t.numel() <= INT32_MAX");
    std::vector<int> flat = {static_cast<int>(t.numel())};
    if (static_cast<int>(data.size()) > k) flat.insert(flat.end(), data.begin() + k, data.end());
    if (!isConstant(getValue(xn).flags)) {
      addComputedMask(xn, s, data);
      return;
    }
    addFlatten(getInputTaggedName(0), desc("fdata"), data, 0, k);
    // A constant mask's rows are known now: one gather of the flattened
    // leading axes.
    const at::Tensor rows = at::nonzero(t.reshape({-1})).reshape({-1});
    if (rows.numel() == 0) {
      QY_NODE_FATAL("index") << "aten::index with a constant boolean mask that picks no element: "
                                "the result is empty; not converted";
    }
    const at::Tensor positions = rows.to(at::kInt).contiguous();
    const int n = static_cast<int>(positions.numel());
    addConst(desc("rows"), {n}, DTYPE_INT32, positions.data_ptr<int32_t>());
    addCpu({desc("fdata"), desc("rows")}, {flat, {n}}, {DTYPE_FP32, DTYPE_INT32},
           {getOutputTaggedName(0)}, {out}, {DTYPE_FP32}, CPU_GATHER, &axis0, sizeof(axis0));
  }

  // A mask computed from the inputs picks its rows at run time: spread over
  // the rows' elements, it selects them from the flattened data, and the
  // result is viewed as [-1, rest...]. The select's count is the run's own,
  // so every later layer sees as many rows as the input's mask picks.
  void addComputedMask(const std::string& xn, const std::vector<int>& s,
                       const std::vector<int>& data) {
    const int k = static_cast<int>(s.size());
    const int r = static_cast<int>(data.size());
    const std::vector<int> rest(data.begin() + k, data.end());
    int64_t total = 1;
    for (int d : data) total *= d;
    QY_SHAPE_OP_CHECK(total <= INT32_MAX, "index", __LINE__, "total <= INT32_MAX");
    const int n = static_cast<int>(total);
    const DATA_TYPE_T mt = dtype(getValue(xn).val);
    std::string mask = xn;
    if (!rest.empty()) {
      // The mask read along the rows: [s..., 1, ...] times ones of the
      // data's shape, taken from the data so that it follows a dynamic
      // shape too (an expand has no dynamic form).
      std::vector<int> col = s;
      col.resize(data.size(), 1);
      addExpandDim(xn, desc("mcol"), s, k, r - k);
      addShapeRef(getInputTaggedName(0), desc("shape"), data);
      const float one = 1.0f;
      addConstFill(desc("shape"), desc("ones"), &one, DTYPE_FP32);
      addBinary(desc("mcol"), col, desc("ones"), data, desc("mrows"), BINARY_MUL);
      mask = desc("mrows");
    }
    std::string values = getInputTaggedName(0);
    if (r > 1) {
      addFlatten(mask, desc("mflat"), data, 0, r);
      mask = desc("mflat");
      values = desc("dflat");
      addFlatten(getInputTaggedName(0), values, data, 0, r);
    }
    const DATA_TYPE_T dt = dtype(IVALUE(0));
    const std::string picked = rest.empty() ? getOutputTaggedName(0) : desc("picked");
    addMaskedSelect({values, mask}, {{n}, {n}}, {dt, mt}, false, false, picked, {n}, dt);
    if (rest.empty()) return;
    std::vector<int> view = {-1};
    view.insert(view.end(), rest.begin(), rest.end());
    addConst(desc("view"), {static_cast<int>(view.size())}, DTYPE_INT32, view.data());
    addShapeAssign(picked, desc("view"), getOutputTaggedName(0), {n});
  }

  void addGeneral(const std::vector<std::string>& ns) {
    Names names = {getInputTaggedName(0)};
    Shapes shapes = {operandShape(IVALUE(0))};
    Types ds = {dtype(IVALUE(0))};
    QY_SHAPE_OP_CHECK(ns.size() <= CPU_MAX_SHAPE_DIMS, "index", __LINE__,
                      "ns.size()<=CPU_MAX_SHAPE_DIMS");
    cpu_index_param p = {};
    p.count = static_cast<int32_t>(ns.size());
    p.dtype = dtype(getValue(getInputTaggedName(0)).val);
    for (size_t i = 0; i < ns.size(); ++i) {
      const ValueInfo& v = getValue(ns[i]);
      if (v.val != nullptr && v.val->isNone()) {
        p.entries[i].kind = CPU_INDEX_SLICE;
      } else if (v.val != nullptr && v.val->isTensor()) {
        p.entries[i].input_pos = static_cast<int32_t>(names.size());
        p.entries[i].kind = CPU_INDEX_TENSOR;
        names.push_back(ns[i]);
        ds.push_back(dtype(v.val));
        shapes.push_back(convertShapeType(v.val->toTensor().sizes()));
        QY_SHAPE_OP_CHECK(ds.back() == DTYPE_INT32, "index", __LINE__, "ds.back() == DTYPE_INT32");
        if (isConstant(v.flags)) {
          addConst(ns[i], shapes.back(), DTYPE_INT32, copyData(v.val).get());
        }
      } else {
        QY_SHAPE_OP_CHECK(false, "index", __LINE__, "0");
      }
    }
    addCpu(names, shapes, ds, {getOutputTaggedName(0)}, {convertShapeType(getOutputShape(0))},
           {dtype(getOutputValue(0).val)}, CPU_INDEX, &p, sizeof(p));
  }
};

QY_REGISTER_OP(register_aten_index, "aten::index", index)

}  // namespace qy
