// lookup_table_v2: the host CPU operation EMBEDDING over int32 ids and the
// table, a model-parameter table becoming a constant of its own name.
#include <string>
#include <vector>

#include "framework/register.h"
#include "layers/qycompiler_cpu_layer_type.h"
#include "ops/op_util.h"
#include "qycompiler_if.h"
#include "qycompiler_if_lite.h"
#include "qycompiler_if_shape.h"
#include "qycpu_params.h"

namespace qy {

class lookup_table_op : public QYOp {
 public:
  lookup_table_op(const std::unique_ptr<pd::OperatorBase>& op, std::string op_name)
      : QYOp(op), op_name_(std::move(op_name)) {}

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    runReference();
    const std::string& ids_name = inputName("Ids");
    const pd::LoDTensor& ids = findInput(ids_name);
    std::vector<int> ids_shape = shapeOf(ids);
    const int ids_rank = static_cast<int>(ids_shape.size());
    const int ids_dtype = coreDtype(ids.type(), "CvtDtype(ids->type(), &ids_in_dtype) == true",
                                    Stop::lookup_table_ids_type);
    std::string ids_operand = ids_name;
    if (ids_dtype != DTYPE_INT32) {
      ids_operand = ids_name + "_cast_int32";
      add_dtype_convert_layer(handle, ids_shape.data(), ids_rank, ids_name.c_str(),
                              ids_operand.c_str(), static_cast<DATA_TYPE_T>(ids_dtype),
                              DTYPE_INT32);
    }
    const std::string& w_name = inputName("W");
    bool w_const = false;
    const pd::LoDTensor& w = findInput(w_name, &w_const);
    std::vector<int> w_shape = shapeOf(w);
    const int w_rank = static_cast<int>(w_shape.size());
    const int w_dtype =
        coreDtype(w.type(), "CvtDtype(w->type(), &w_dtype) == true", Stop::lookup_table_w_type);
    if (w_rank != 2) ops::refuse(op, "\"W\" has " + std::to_string(w_rank) + " dimensions, not 2");
    std::string table = w_name;
    if (w_const) {
      table = w_name + "_const_cast";
      qy_add_const_tensor(handle, table.c_str(), w_shape.data(), w_rank,
                          static_cast<DATA_TYPE_T>(w_dtype), w.data<float>());
    }
    const std::string& out_name = outputName("Out");
    const pd::LoDTensor& out = findOutput(out_name);
    std::vector<int> out_shape = ids_shape;
    out_shape.push_back(w_shape[1]);
    const int out_dtype = coreDtype(out.type(), "CvtDtype(out->type(), &out_dtype) == true",
                                    Stop::lookup_table_out_type);
    cpu_embedding_param_t param{};
    param.padding_idx = static_cast<int32_t>(op.Attr<int64_t>("padding_idx"));

    const char* in_names[2] = {ids_operand.c_str(), table.c_str()};
    const int* in_shapes[2] = {ids_shape.data(), w_shape.data()};
    const int in_dims[2] = {ids_rank, w_rank};
    const int in_dtypes[2] = {DTYPE_INT32, w_dtype};
    const char* out_names[1] = {out_name.c_str()};
    const int* out_shapes[1] = {out_shape.data()};
    const int out_dims[1] = {ids_rank + 1};
    const int out_dtypes[1] = {out_dtype};
    add_cpu_layer_v2(handle, 2, in_names, in_shapes, in_dims, in_dtypes, 1, out_names, out_shapes,
                     out_dims, out_dtypes, CPU_EMBEDDING, &param, sizeof(param));
    return done();
  }

 private:
  std::string op_name_;
};

class lookup_table_v2 : public lookup_table_op {
 public:
  explicit lookup_table_v2(const std::unique_ptr<pd::OperatorBase>& op)
      : lookup_table_op(op, "lookup_table_v2") {}
};

namespace {
OpReg qy_register_lookup_table_v2("lookup_table_v2", make_op<qy::lookup_table_v2>);
}  // namespace

}  // namespace qy
