// Builders whose tensors are DataInfo records of any element type. Most
// turn their records into the shape lists, names and data types of one
// record builder; sort and non-maximum suppression choose between a chip
// layer and a host CPU layer.
#include "qycompiler_if_unified_datatype.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "layers/qycompiler_cpu_layer_type.h"
#include "qycompiler_builder_args.h"
#include "qycompiler_if_fix8b.h"
#include "qycompiler_if_guard.h"
#include "qycompiler_if_shape.h"
#include "qycompiler_log.h"
#include "qycompiler_net.h"
#include "qycompiler_net_interface.h"
#include "qycompiler_net_interface_layers.h"
#include "qycompiler_net_interface_shape.h"
#include "qycompiler_unified_records.h"

namespace qycompiler {

namespace {

// Scores above this element count are suppressed on the host.
constexpr int64_t kChipNmsMaxScores = 65535;

// Parameter block of the host sort: 8 bytes, the last one not used.
struct cpu_sort_param {
  int32_t dim;
  uint8_t is_argsort;
  uint8_t stable;
  uint8_t descending;
  uint8_t unused;
};
// The block is handed over as raw bytes with its size, so the offsets are part of the contract:
// dim at 0, is_argsort at 4, stable at 5, descending at 6. A field added or moved stops the build
// here instead of being read as another one.
static_assert(sizeof(cpu_sort_param) == 8 && offsetof(cpu_sort_param, descending) == 6,
              "host sort block layout");

// Parameter block of the host non-maximum suppression: 12 bytes.
struct cpu_nms_param {
  float iou_threshold;
  // Both suppression paths pass -1.0f for this; the builder has no parameter for it.
  float score_threshold;
  int32_t box_num;
};
static_assert(sizeof(cpu_nms_param) == 12 && offsetof(cpu_nms_param, box_num) == 8,
              "host NMS block layout");

// The C arrays of a CPU layer's tensors, from DataInfo records.
struct cpu_tensors {
  // Entry i of the four vectors describes tensor i, so add() pushes to all of them together. The
  // names and shapes are borrowed pointers: their owners must stay alive until the layer call that
  // reads them has returned.
  std::vector<const char*> names;
  std::vector<const int*> shapes;
  std::vector<int> dims;
  std::vector<int> dtypes;

  void add(const char* name, const int* shape, int dim, DATA_TYPE_T dtype) {
    names.push_back(name);
    shapes.push_back(shape);
    dims.push_back(dim);
    dtypes.push_back(dtype);
  }
  void add(const DataInfo& d) { add(d.name, d.shape, d.dim, d.data_type); }
  int count() const { return static_cast<int>(names.size()); }
};

}  // namespace

}  // namespace qycompiler

using namespace qycompiler;

extern "C" {

// Stability picks the path: an unstable sort becomes a chip layer, a stable one a host CPU layer.
// On both, the outputs are the indices first and then, unless argsort is set, the values.
void add_sort_layer_unified(void* handle, int dim, bool stable, bool descending, bool argsort,
                            DataInfo in_data, DataInfo indices, DataInfo values) {
  const char* e = "add_sort_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_unified_record(in_data, "input", e);
    check_unified_record(indices, "indices", e);
    if (!argsort) check_unified_record(values, "values", e);
    if (!stable) {
      const unified_tensor in = unified_info(in_data);
      shape_list_t shapes = {unified_info(indices).shape};
      name_list_t names = {indices.name};
      if (!argsort) {
        shapes.push_back(unified_info(values).shape);
        names.push_back(values.name);
      }
      qycompiler_net_inf_sort(in.shape, shapes, in.name, names, dim, stable, descending, argsort,
                              net, in_data.data_type, values.data_type);
      return;
    }
    cpu_tensors outs;
    outs.add(indices);
    if (!argsort) outs.add(values);
    // Only the host path is limited to these types, as the chip path has returned by now.
    QY_ASSERT(in_data.data_type == DTYPE_INT8 || in_data.data_type == DTYPE_FP32 ||
                  in_data.data_type == DTYPE_UINT8,
              "in_data data_type:%d should be DTYPE_FP32: 0 or DTYPE_INT8: 2 or DTYPE_UINT8: 3",
              in_data.data_type);
    // The zero initialisation also clears the byte that no line below sets, so equal settings give
    // equal block bytes.
    cpu_sort_param block = {};
    block.dim = dim;
    block.is_argsort = argsort ? 1 : 0;
    block.stable = stable ? 1 : 0;
    block.descending = descending ? 1 : 0;
    cpu_tensors ins;
    ins.add(in_data);
    // A float sort goes through the call without scales. The 8-bit types take the call that wants
    // a scale per tensor, and get the neutral 1.0 because sorting only reorders values.
    if (in_data.data_type == DTYPE_FP32) {
      add_cpu_layer_v2(handle, 1, ins.names.data(), ins.shapes.data(), ins.dims.data(),
                       ins.dtypes.data(), outs.count(), outs.names.data(), outs.shapes.data(),
                       outs.dims.data(), outs.dtypes.data(), CPU_SORT_PER_DIM, &block,
                       sizeof(block));
      return;
    }
    const float in_scales[1] = {1.0f};
    // Two entries cover the case with values; an argsort has one output and needs just the first.
    const float out_scales[2] = {1.0f, 1.0f};
    add_cpu_layer_fix8b(handle, 1, ins.shapes.data(), ins.dims.data(), ins.names.data(),
                        outs.count(), outs.shapes.data(), outs.dims.data(), outs.names.data(),
                        ins.dtypes.data(), outs.dtypes.data(), in_scales, out_scales,
                        CPU_SORT_PER_DIM, &block, sizeof(block));
  });
}

void add_argsort_layer_unified(void* handle, int dim, bool stable, bool descending, DataInfo input,
                               DataInfo output) {
  // The values record is not read on the argsort path.
  add_sort_layer_unified(handle, dim, stable, descending, true, input, output, DataInfo{});
}

// The suppression itself yields INT32 on either path; a FP32 output is made by a conversion layer
// after it. Both paths write the tensor called `result`, which is what the conversion reads.
void add_nms_layer_unified(void* handle, bool force_cpu, float iou_threshold, DataInfo boxes,
                           DataInfo out_data, DataInfo scores) {
  const char* e = "add_nms_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_unified_record(out_data, "output", e);
    QY_ASSERT(out_data.data_type == DTYPE_INT32 || out_data.data_type == DTYPE_FP32,
              "out_data data_type:%d should be DTYPE_INT32: 6 or DTYPE_FP32: 0",
              out_data.data_type);
    check_unified_record(boxes, "boxes", e);
    check_unified_record(scores, "scores", e);
    // Dimension 0 is read below as the box count of the host block, so a record without dimensions
    // is refused first.
    QY_ASSERT(boxes.dim >= 1, "%s: the boxes '%s' have no dimension 0", e, boxes.name);
    // The limit itself still belongs to the chip: 65535 scores stay there, 65536 go to the host.
    const bool on_host = force_cpu || unified_count(scores) > kChipNmsMaxScores;
    // An INT32 output is written directly. For a FP32 output named "keep" the suppression writes
    // "keep_INT32" and the conversion at the end writes "keep". The string lives outside the
    // branches because the host path hands out its c_str() and the conversion reads it afterwards.
    const std::string result = out_data.data_type == DTYPE_INT32
                                   ? std::string(out_data.name)
                                   : std::string(out_data.name) + "_INT32";
    if (on_host) {
      cpu_tensors ins;
      ins.add(boxes);
      ins.add(scores);
      cpu_tensors outs;
      outs.add(result.c_str(), out_data.shape, out_data.dim, DTYPE_INT32);
      const cpu_nms_param block = {iou_threshold, -1.0f, boxes.shape[0]};
      add_cpu_layer_v2(handle, 2, ins.names.data(), ins.shapes.data(), ins.dims.data(),
                       ins.dtypes.data(), 1, outs.names.data(), outs.shapes.data(),
                       outs.dims.data(), outs.dtypes.data(), CPU_NMS, &block, sizeof(block));
    } else {
      const unified_tensor b = unified_info(boxes);
      const unified_tensor s = unified_info(scores);
      qycompiler_net_inf_nms({b.shape, s.shape}, unified_info(out_data).shape, {b.name, s.name},
                             result, iou_threshold, net, boxes.data_type, DTYPE_INT32, -1.0f);
    }
    if (out_data.data_type == DTYPE_FP32) {
      const unified_tensor out = unified_info(out_data);
      qycompiler_net_inf_dtype_convert(out.shape, out.shape, result, out.name, net, DTYPE_INT32,
                                       DTYPE_FP32, ROUND_INF);
    }
  });
}

// The values come before the indices in the shapes, the names and the data types; swapping the
// order in one of the lists would pair a tensor with the other's shape or type.
void add_topk_layer_unified(void* handle, int k, int axis, bool descending, DataInfo input,
                            DataInfo values, DataInfo indices) {
  const char* e = "add_topk_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    const unified_tensor in = unified_info(input);
    shape_list_t shapes = {unified_info(values).shape, unified_info(indices).shape};
    qycompiler_net_inf_topk(in.shape, shapes, in.name,
                            {unified_info(values).name, unified_info(indices).name}, k, axis, net,
                            descending, input.data_type, values.data_type, indices.data_type);
  });
}

void add_arg_layer_unified(void* handle, int axis, int method, DataInfo input, DataInfo output) {
  const char* e = "add_arg_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    std::vector<int> in_shape, out_shape;
    std::string in_name, out_name;
    common_proc_io_info(in_shape, out_shape, in_name, out_name, input.shape, input.dim, input.name,
                        output.shape, output.dim, output.name);
    qycompiler_net_inf_arg(in_shape, out_shape, in_name, out_name, axis, method, net,
                           input.data_type, output.data_type);
  });
}

void add_index_select_layer_unified(void* handle, int dim, DataInfo input, DataInfo output,
                                    DataInfo index) {
  const char* e = "add_index_select_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    const unified_tensor in = unified_info(input);
    const unified_tensor idx = unified_info(index);
    const unified_tensor out = unified_info(output);
    // The index may be a constant: is_coeff becomes a flag and the data pointer goes along with
    // it. Input and index form one list in that order, while only the data types of the input and
    // the output are passed on.
    qycompiler_net_inf_index_select({in.shape, idx.shape}, out.shape, {in.name, idx.name},
                                    index.is_coeff != 0, index.data, out.name, dim, net,
                                    input.data_type, output.data_type);
  });
}

void add_masked_select_layer_unified(void* handle, DataInfo* input, DataInfo* mask,
                                     DataInfo* output, bool flag) {
  const char* e = "add_masked_select_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    // These records arrive by pointer, unlike those of the other builders here, and the call below
    // reads fields of all three, so null is refused first.
    QY_ASSERT(input != nullptr && mask != nullptr && output != nullptr,
              "%s: a tensor record is null", e);
    qycompiler_net_inf_masked_select(
        input->name, input->data_type, input->shape, input->dim, input->is_coeff != 0, input->data,
        mask->name, mask->data_type, mask->shape, mask->dim, mask->is_coeff != 0, mask->data,
        output->name, output->data_type, output->shape, output->dim, net, flag);
  });
}

void add_where_layer_unified(void* handle, DataInfo input, DataInfo output) {
  const char* e = "add_where_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    // Names and shapes go on as the records' own pointers with separate dimension counts, so input
    // and output may differ in rank.
    qycompiler_net_inf_where(input.name, output.name, input.shape, output.shape, input.dim,
                             output.dim, input.data_type, output.data_type, net);
  });
}

}  // extern "C"
