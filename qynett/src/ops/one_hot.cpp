/*
 * Builds a one-hot tensor from four chained layers, each reading the name the one before it wrote.
 * Depth and the on and off values must be constants, because they are read while the layers are
 * being added.
 */
#include "framework/op.h"
#include "interface/qycompiler_if.h"

namespace qy {

// OneHot along a trailing axis: cast the indices to float32, add a trailing
// dimension, compare with the table 0..depth-1 and select on/off values.
class OneHot : public QYOp {
 public:
  explicit OneHot(const tensorflow::NodeDef& node) : QYOp(node), ti_(getDataType("TI")) {
    getAttr("axis", &axis_);
  }
  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(IS_CONST(1));
    QYTF_CHECK(IS_CONST(2));
    QYTF_CHECK(IS_CONST(3));
    // The new dimension is appended at position rank below, so no other axis is accepted.
    QYTF_CHECK(axis_ == -1);
    const int depth = SCALAR_INT32(1);
    // A negative depth has no index table.
    QYTF_REFUSE_UNLESS(depth >= 0) << "a negative depth " << depth;
    std::vector<float> table(depth);
    for (int i = 0; i < depth; ++i) table[i] = static_cast<float>(i);
    const std::vector<int> in_shape = IN_SHAPE(0), out_shape = OUT_SHAPE(0);
    const int rank = IN_DIMS(0);
    const std::string cast = desc("cast"), expand = desc("expand"), tab = desc("tab"),
                      lookup = desc("lookup"), out = getOutputName(0);
    add_dtype_convert_layer(handle, in_shape.data(), rank, getInputName(0).c_str(), cast.c_str(),
                            static_cast<DATA_TYPE_T>(convertDataType(ti_)), DTYPE_FP32);
    add_expand_dims_layer(handle, cast.c_str(), in_shape.data(), rank, rank, expand.c_str());
    std::vector<int> a_shape = in_shape;
    a_shape.push_back(1);
    // Shapes are set up to broadcast: indices [2,3] with depth 4 compare [2,3,1] with [1,1,4] and
    // give [2,3,4]. Index 2 matches only table entry 2, so its row is off, off, on, off; an index
    // outside 0..depth-1 matches nothing and yields a row of off values.
    std::vector<int> b_shape(rank, 1);
    b_shape.push_back(depth);
    add_binary_layer_v2(handle, expand.c_str(), a_shape.data(), OUT_DIMS(0), 0, nullptr,
                        tab.c_str(), b_shape.data(), OUT_DIMS(0), 1, table.data(), lookup.c_str(),
                        10005);
    const float on = scalarValue<float>(2);
    const float off = scalarValue<float>(3);
    add_select_layer(handle, lookup.c_str(), out_shape.data(), getInputName(2).c_str(), 1, on,
                     getInputName(3).c_str(), 1, off, out.c_str(), out_shape.data(), OUT_DIMS(0));
    return {kValueFlag};
  }

 private:
  tensorflow::DataType ti_;
  int32_t axis_ = -1;
};

QYTF_REGISTER(OneHot, OneHot);

}  // namespace qy
