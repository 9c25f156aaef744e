// Helpers of the compile driver over layer groups (lists of layer ids).
#ifndef QYCOMPILER_NET_FUNC_H_
#define QYCOMPILER_NET_FUNC_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qycompiler_core.h"

namespace qycompiler {

class Graph;
class GraphEdge;
class GraphNode;
class NetGraph;
class TPUInfo;
class NetTimeStep;
struct conv_layer_param;
struct qycompiler_mem_info;

// Rows and columns to skip at each end of every flagged input slice of a
// layer (h front, h back, w front, w back per input, n entries each). In
// index mode (code generation) the trims come from the slices' positions; in
// size mode (cycle estimate) the surplus is split with the odd row at the back.
void backslice_optimize_relate_cal(const GraphNode* layer, int n, int* h_front, int* h_back,
                                   int* w_front, int* w_back, bool index_mode,
                                   group_type_t group_type);

// Kernel extents as the slicing sees them: a Winograd convolution always
// covers a 3x3 window; otherwise the dilated extent (kh - 1) * dh + 1.
int get_conv_kh_consider_dh(const conv_layer_param* param);
int get_conv_kw_consider_dw(const conv_layer_param* param);
// The plain kernel size, 3 for Winograd.
int get_conv_kh(const conv_layer_param* param);
int get_conv_kw(const conv_layer_param* param);
// A Winograd weight holds its groups along dim 0: dims[0] *= groups,
// dims[1] /= groups. Other convolutions keep their dims.
void chang_winograd_coeff_dims(const conv_layer_param* param, int* dims);

// The layer class's output height for an input height (0: no output row).
int get_forward_output_height(NetGraph* graph, int layer_id, int height);
// Smallest input window height (plus the two paddings) for which every layer
// of the group that the input reaches still yields at least one row.
int get_group_global_pooling_kh(NetGraph* graph, const std::vector<int>& group, int tensor_id,
                                int height, int pad_a, int pad_b);
// The next section count that makes sections smaller; -1 once every section
// is one element.
int increase_nsecs(int size, int secs);
// Bytes one channel of an h x w slice takes in one lane of local memory.
int get_neuron_csize_local(const TPUInfo& chip, int h, int w, DATA_TYPE_T dtype);
// Elements between two channel rows one lane holds for an h x w slice
// (EU-aligned; the QY7104 aligns every type to its 32-bit EU count).
int get_cstride_local(const TPUInfo& chip, int h, int w, DATA_TYPE_T dtype);
// Channel offset inside the local concatenation that stores the first output
// of the tensor's first consumer; 0 when that output is stored by itself.
int get_st_localconcatway_cidx(NetGraph* graph, NetTimeStep* ts, int tensor_id);
// Data-size code of the dynamic IR: 1 16-bit, 2 8-bit, 3 32-bit integers, 0 else.
int get_dynamic_compiler_tensor_datasize(NetGraph* graph, int tensor_id);

// The tensor has no producer or its producer is not in the group.
bool is_tensor_from_out_of_group(const GraphEdge* tensor, const std::vector<int>& group);
// The tensor has no consumer or some consumer is not in the group.
bool is_tensor_point_out_of_group(const GraphEdge* tensor, const std::vector<int>& group);
// Neuron and shape inputs of the group's layers that come from outside it,
// each once, in order of first appearance.
std::vector<int> get_group_in_neuron_tensor(const Graph* graph, const std::vector<int>& group);
// Outputs of the group's layers used outside it or by no layer, each once.
std::vector<int> get_group_out_tensor(const Graph* graph, const std::vector<int>& group);

// ---- Tensor data dumps of a compilation with result check. They only read
// the modelled memory and never stop the compilation.

// Whether QYCOMPILER_DUMP_STATIC_DATA selects the layer: "a..." every layer,
// "e..." layers whose global check failed (`failed`), and any listed ids.
bool should_dump_data(int layer_id, bool failed);
// QYCOMPILER_DUMP_STATIC_DATA_FORMAT starting with 'h' or 'H': raw ".bin" dumps.
bool is_dump_data_in_hex_form();
// The value of QYCOMPILER_SHOW_LOCAL_DATA.
int should_show_local_data();
// Whether a consumer layer of the tensor, or its producer, is selected.
bool should_dump_tensor(NetGraph* graph, int tensor_id);
// Prints (QYCOMPILER_SHOW_LOCAL_DATA) and dumps (selected tensors) the
// tensor's current slice in local memory at a time step; `ref` is the dense
// reference of the whole tensor, or null.
void print_local_neuron_data(NetGraph* graph, const void* ref, int tensor_id, NetTimeStep* ts,
                             int ts_idx);
// print_local_neuron_data with the tensor's reference looked up by name.
void _print_local_neuron_tensor(NetGraph* graph, const std::map<std::string, const void*>& refs,
                                int tensor_id, NetTimeStep* ts, int ts_idx);
// Every input, then every output of a local layer.
void print_local_layer(NetGraph* graph, const std::map<std::string, const void*>& refs,
                       int layer_id, NetTimeStep* ts, int ts_idx);
// Writes a typed array as raw bytes or as text rows, one per index of the
// leading dims. A file that cannot be opened is logged and skipped.
void dump_tensor_data_to_file(const void* data, const int* shape, int dims, DATA_TYPE_T dtype,
                              const std::string& path, bool raw);

// Lays a dense host array of the tensor (its data type, N, C, H, W order) out
// in the block as the chip stores it (1N, or the 4N/2N batch interleave of
// 8- and 16-bit data), zero-fills the rest and copies the whole block to the
// modelled device memory. A "rois" tensor is copied as plain data; when its
// block holds 32-bit floats it is converted to them.
void transfer_data_to_global_mem(int tensor_id, const void* data, qycompiler_mem_info* mem,
                                 NetGraph* graph);

// ---- Result comparison against reference data (compilations with result
// check only). A real mismatch ends the process.

// Positions (the index of an arg, the indices of a top-k or a sort) are
// exact, except that a position pointing at a value equal to the one at the
// reference's position (a tie; for float inputs equal within the input's
// own bound) is as right as the reference's. The producer of such a tensor
// (through reshapes and an integer conversion), null for other tensors.
const GraphNode* index_output_producer(NetGraph* graph, int tensor_id);
// The element rule of a tensor: its type, its producer's kind and reduction
// length, widened by a user's fixed-point margin.
struct result_cmp_bound;
result_cmp_bound tensor_result_cmp_bound(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype);
// Makes the net's input data visible to the check of one checked compile:
// the positions of a layer reading a net input are judged on that data.
struct check_inputs_scope {
  explicit check_inputs_scope(const std::map<std::string, const void*>& inputs);
  ~check_inputs_scope();
  check_inputs_scope(const check_inputs_scope&) = delete;
  check_inputs_scope& operator=(const check_inputs_scope&) = delete;
};
// Makes a dynamic run's reference table (indexed by tensor id, `count`
// entries) visible to the inherited term of its layer hooks; forgets what
// earlier runs measured, but for what the static check measured of `graph`.
// `own_table` (same size), where given, holds the framework's references
// where `table` holds a test spoil.
struct dynamic_refs_scope {
  dynamic_refs_scope(const NetGraph* graph, void* const* table, size_t count,
                     void* const* own_table = nullptr);
  ~dynamic_refs_scope();
  dynamic_refs_scope(const dynamic_refs_scope&) = delete;
  dynamic_refs_scope& operator=(const dynamic_refs_scope&) = delete;
};
// For the dynamic run's hooks: the inherited term of a tensor's bound, and
// the deviation a hook measured on it (a running maximum) with its range.
double dynamic_inherited_term(NetGraph* graph, int tensor_id);
void dynamic_record_deviation(NetGraph* graph, int tensor_id, double deviation, double range);
// The units an integer result of a dynamic run may be off by: those of a
// float-to-integer conversion whose codes reach it through moves, copies
// and unit-gain layers (0 for none).
int dynamic_integer_units(NetGraph* graph, int tensor_id);
// In the layer data-type modes a float result of a kind with an
// expectation on the chip's own input (expect.h) is judged on it, as the
// static check judges it: its hooks keep the chip's values of such results
// and of their inputs (element `first` on of the whole tensor of `all`),
// and the result is judged once every element is in.
bool dynamic_judges_on_chip_input(NetGraph* graph, int tensor_id);
void dynamic_keep_chip_rows(NetGraph* graph, int tensor_id, int64_t first, const void* got,
                            int64_t n, DATA_TYPE_T dtype, int64_t all);
// The kept values of a whole tensor of `count` elements; null unless all are in.
const std::vector<double>* dynamic_chip_values(const NetGraph* graph, int tensor_id,
                                               DATA_TYPE_T dtype, int64_t count);
// The element count of a tensor's kept values in the run (the rows a
// selection picked); -1 unless every element is in.
int64_t dynamic_chip_count(const NetGraph* graph, int tensor_id);
// -1: not judged here; 0: passed, or not every element in yet; 1: failed
// (after the failure lines).
int dynamic_judge_kept(NetGraph* graph, int tensor_id);
// A net output of the run (`count` elements at `got`) judged as above;
// false after the failure lines.
bool dynamic_judge_output(NetGraph* graph, int tensor_id, const void* got, int64_t count,
                          DATA_TYPE_T dtype);
// After the run: judges what never had every element in by the rule of its
// kind on the elements kept; the first failed tensor's id, else -1.
int dynamic_judge_pending(NetGraph* graph);
// Judges a result kept whole (`values`, `raw` its bytes, `seen` per
// element) on the chip's input where every element is in and its kind has
// the expectation, else its seen elements by the rule of its kind; false
// after the failure lines.
bool dynamic_narrow_result_cmp(NetGraph* graph, int tensor_id, const std::vector<double>& values,
                               const std::vector<uint8_t>& raw, DATA_TYPE_T dtype,
                               const std::vector<uint8_t>& seen);
// For a dynamic run's softmax: the per-element error of its output
// (`expected` the reference, `got` the chip's, of the run's `shape`) that
// its kept input's deviation from its reference explains. Empty when that
// input was not kept.
std::vector<double> dynamic_softmax_input_error(NetGraph* graph, int tensor_id,
                                                const void* expected, const void* got,
                                                DATA_TYPE_T dtype, const int* shape, int dims);
// What a tie is judged on: the producer's input `values_ref` (its dense
// reference; null: no ties, every position exact) seen along its axis.
struct index_values {
  const GraphNode* layer = nullptr;
  const void* values = nullptr;
  DATA_TYPE_T dtype = DTYPE_FP32;
  int64_t axis_len = 0, k = 0, inner = 1, count = 0;
  double abs_tol = 0, rtol = 0;
  int units = 0;
  // The values are a 16-bit result's reference, the framework's rounded to
  // that type: values equal there may differ in the framework's.
  bool rounded = false;
};
index_values index_values_of(NetGraph* graph, int tensor_id, const void* values_ref);
// 0 when every compared position agrees or is a tie, else -1 after one
// failure line; `flat` maps compared element i to its place in the whole
// index tensor.
int index_result_cmp(const index_values& v, const void* exp, const void* got, DATA_TYPE_T dtype,
                     int len, const char* info, const std::function<int64_t(int64_t)>& flat);

// Compares one tensor in the C model's global memory when `refs` holds its
// name; dumps its producer when selected; a mismatch is fatal. `alone`: the
// producer ran as a layer group of its own, so its inputs are in global
// memory as the chip read them (a softmax's bound takes its input's error
// from there).
void global_memory_result_cmp_check(NetGraph* graph, const std::map<std::string, const void*>& refs,
                                    int tensor_id, bool alone = false);
// 1 when the tensor in global memory agrees with the dense reference, else 0.
int global_memory_result_cmp(NetGraph* graph, const void* ref, int tensor_id, bool alone = false);
// Compares the tensor's current slice in local memory at a time step; a
// mismatch logs the "KO" lines and ends the process with status -1.
// `computed`: its producer has just computed it in that step, so the
// producer's inputs are still where it read them (a softmax's bound then
// follows the error of the input the chip read).
void local_memory_result_cmp(NetGraph* graph, const void* ref, int tensor_id, NetTimeStep* ts,
                             int ts_idx, group_type_t group_type, bool computed = false);
// A neuron just loaded into local memory.
void gdma_load_neuron_check(NetGraph* graph, const std::map<std::string, const void*>& refs,
                            int tensor_id, NetTimeStep* ts, int ts_idx, group_type_t group_type);
// The outputs of a local layer just computed.
void local_layer_result_check(NetGraph* graph, const std::map<std::string, const void*>& refs,
                              int layer_id, NetTimeStep* ts, int ts_idx, group_type_t group_type);

}  // namespace qycompiler

#endif  // QYCOMPILER_NET_FUNC_H_
