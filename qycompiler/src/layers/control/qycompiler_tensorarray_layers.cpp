// The eight tensor-array layers: creation, write, read, size, scatter,
// split, gather and concat. Inference records which tensor holds which
// element; generation aliases the elements' device memory.
#include "layers/control/qycompiler_tensorarray_layers.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/older_chips/older_chip_hooks.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

// Each (type, op) pair gives one layer its name, creator and registration. The op is pasted into
// the class name, so tensorarray means qycompiler_tensorarraylayer, and a class added to the list
// must follow that pattern. The type serves both as the printed name and as the registration key.
#define QY_TENSOR_ARRAY_LAYER_DEFINE(type, op)                                    \
  std::string qycompiler_##op##layer::get_layer_name(int) const { return #type; } \
  static std::shared_ptr<qycompiler_layer> Creator_qycompiler_##op##Layer() {     \
    return std::make_shared<qycompiler_##op##layer>();                            \
  }                                                                               \
  REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, type, Creator_qycompiler_##op##Layer);
QY_TENSOR_ARRAY_LAYER_CLASSES(QY_TENSOR_ARRAY_LAYER_DEFINE)
#undef QY_TENSOR_ARRAY_LAYER_DEFINE

// Conditions logged in the original spelling (spacing, signed indices
// against unsigned sizes, names of the original loops); the test is done here.
#define TA_CHECK(ok, cond_text, ...)                                                     \
  do {                                                                                   \
    if (!(ok)) ::qycompiler::assert_fail(cond_text, __FILE__, __LINE__, "" __VA_ARGS__); \
  } while (0)

namespace {

std::string ta_label(const NetGraph* net, int layer_id) {
  return layer_label(net, net->get_basic_graph()->must_get_layer_by_id(layer_id));
}

// The host int32 values of an index, size or length tensor. The values are
// read at once, so a tensor whose values are not on the host stops here.
int32_t* get_int_ptr(const NetGraph* net, GraphEdge* t, int expect_len, int layer_id) {
  // An expect_len of -1 accepts a list of unknown length. The result points into the tensor's own
  // host memory, so it must not be used after that memory is reassigned.
  QY_ASSERT(t->is(QYNET_NEURON_SHAPE), "input_edges is not QYNET_NEURON_SHAPE:7");
  TA_CHECK(expect_len == -1 || t->get_elem_num() == expect_len, "t->get_elem_num()==expect_len",
           "input_edges elem_num:%d should be expect_len:%d", t->get_elem_num(), expect_len);
  QY_ASSERT(t->param.data_type == DTYPE_INT32, "input_edges data_type:%d should be DTYPE_INT32: 6",
            t->param.data_type);
  // Three int32 values need 12 bytes; a negative element count is treated as needing none. A null
  // pointer is refused even when no bytes are needed.
  const uint64_t need = static_cast<uint64_t>(t->get_elem_num() > 0 ? t->get_elem_num() : 0) * 4;
  if (t->param.host_mem.int_data() == nullptr || t->param.host_mem.mem_size() < need) {
    QY_FATAL_NO_TRACE("%s: tensor %s holds no host values (%llu of %llu bytes)",
                      ta_label(net, layer_id).c_str(), t->name.c_str(),
                      static_cast<unsigned long long>(t->param.host_mem.mem_size()),
                      static_cast<unsigned long long>(need));
  }
  return t->param.host_mem.int_data();
}

// The first-extent count of values of an index or length list.
int list_count(const GraphEdge* t) { return t->param.dims > 0 ? t->param.shape[0] : 1; }

// The values of an index or length list, checked to be on the host.
std::vector<int32_t> int_list(const NetGraph* net, GraphEdge* t, int layer_id) {
  // The values are copied out, so the list stays valid if the tensor's memory changes later.
  const int32_t* v = get_int_ptr(net, t, -1, layer_id);
  const int n = list_count(t);
  // The count comes from the first extent alone. A list of shape [2, 3] yields its first 2 values,
  // while a shape of [3, 0] counts 3 but holds none and would be read past its end, so it stops
  // here.
  if (n < 0 || n > t->get_elem_num()) {
    QY_FATAL_NO_TRACE("%s: list %s counts %d values but holds %d", ta_label(net, layer_id).c_str(),
                      t->name.c_str(), n, t->get_elem_num());
  }
  return std::vector<int32_t>(v, v + n);
}

// The state belongs to the array tensor and the pointer is just borrowed. Every operation on one
// array edits this same state, which is how an element recorded by a write reaches a later read.
tensor_array_param_t* array_state(const NetGraph* net, const GraphEdge* array, int layer_id) {
  tensor_array_param_t* s = array->param.tensor_array_param.get();
  if (s == nullptr) {
    QY_FATAL_NO_TRACE("%s: array %s was not created by a QYNET_TENSOR_ARRAY layer",
                      ta_label(net, layer_id).c_str(), array->name.c_str());
  }
  return s;
}

// The slot of an index that must lie in [0, slots).
tensor_and_state& slot_at(const NetGraph* net, tensor_array_param_t* s, int64_t index,
                          int layer_id) {
  // The index is compared as a signed 64-bit value, so a negative one is caught before the cast to
  // size_t turns it into a huge number. The returned reference dies when the slot vector is
  // resized.
  if (index < 0 || index >= static_cast<int64_t>(s->tensors.size())) {
    QY_FATAL_NO_TRACE("%s: index %lld is outside the array's %zu slots",
                      ta_label(net, layer_id).c_str(), static_cast<long long>(index),
                      s->tensors.size());
  }
  return s->tensors[static_cast<size_t>(index)];
}

// The element tensor of a slot that must be recorded.
GraphEdge* recorded(const NetGraph* net, tensor_array_param_t* s, int64_t index, int layer_id) {
  // Slots are filled during inference by write, scatter or split, so generation can ask for an
  // element here just after one of those has recorded it.
  GraphEdge* t = slot_at(net, s, index, layer_id).tensor;
  if (t == nullptr) {
    QY_FATAL_NO_TRACE("%s: slot %lld of the array holds no element",
                      ta_label(net, layer_id).c_str(), static_cast<long long>(index));
  }
  return t;
}

// A concatenated element has the array's dims and, after the first axis,
// its extents.
void check_concat_element(int dims, const int* shapes, const GraphEdge* tensor, int slot) {
  // The first axis is exempt because concatenation sums it. With an array of [4, 8], an element of
  // [2, 8] passes and one of [2, 6] stops.
  TA_CHECK(dims == tensor->param.dims, "dims==tensor->param.dims",
           "ins[0] dims:%d, tensor[%d] dims:%d", dims, slot, tensor->param.dims);
  for (int i = 1; i < dims; ++i) {
    QY_ASSERT(shapes[i] == tensor->param.shape[i],
              "index:%d, shapes[i]:%d, tensor->param.shape[i]:%d ", i, shapes[i],
              tensor->param.shape[i]);
  }
}

// Both the plain and the dynamic extents are written, so the two descriptions of the tensor agree.
// At most eight extents are copied.
void set_static_shape(GraphEdge* t, const int* shape, int dims) {
  t->param.dims = dims;
  for (int i = 0; i < dims && i < 8; ++i) {
    t->param.shape[i] = shape[i];
    t->param.shape_dyn[i] = shape[i];
  }
}

// A flow tensor carries no data. Operations that take one test its type and never read a value
// from it, and no global memory is requested for it.
void become_flow(GraphEdge* t) {
  t->set_type(QYNET_NEURON_FLOW);
  t->param.dims = 0;
}

// Repeated inference finds the element it made last time by name instead
// of leaving an orphan tensor behind per run.
GraphEdge* element_tensor(NetGraph* net, const std::string& name, tensor_param& param) {
  GraphEdge* old = net->get_basic_graph()->get_tensor_by_name(name);
  // A tensor is reused just when no layer produces it and none reads it. A graph tensor that
  // happens to have the same name is therefore not overwritten.
  if (old != nullptr && old->in == nullptr && old->outs.empty()) {
    old->param = param;
    return old;
  }
  return net->add_tensorarray_tensor(name, param);
}

// Bytes of the elements of a tensor, in 64 bits.
int64_t element_bytes(const GraphEdge* t) {
  return static_cast<int64_t>(t->get_elem_num()) * TPUInfo::get_data_byte_size(t->get_data_type());
}

// An element aliases the bytes [offset, offset + size) of the value.
void alias_slice(GraphEdge* e, const GraphEdge* value, int64_t& offset) {
  // The element takes the value's whole memory record, then its address and size are narrowed to
  // its own part. The value must already have its global address, and no copy is emitted.
  e->param.global_mem = value->param.global_mem;
  e->param.global_mem.address += static_cast<uint64_t>(offset);
  // The size follows from the shape and type that inference gave the element. Advancing the
  // caller's offset places the next element right behind, so callers must visit elements in the
  // order they lie in the value.
  const int64_t size = element_bytes(e);
  e->param.global_mem.size = static_cast<uint64_t>(size);
  offset += size;
}

void add_reader(tensor_and_state& slot, GraphEdge* out) {
  // Inference can run more than once, and this search keeps a reader from being listed again on
  // each run.
  for (void* r : slot.readers) {
    if (r == out) return;
  }
  slot.readers.push_back(out);
}

// The checks most operations start with, in order: the input count, the
// array first, the flow at `flow_at`.
void check_operation_inputs(const std::vector<GraphEdge*>& ins, int id, size_t count, int flow_at) {
  // The tables hold the condition texts to log, indexed by count and by flow_at. Callers must
  // therefore keep count within 2 to 4 and flow_at within 1 to 3.
  static const char* const kCount[] = {"", "", "ins.size() == 2", "ins.size() == 3",
                                       "ins.size() == 4"};
  static const char* const kFlow[] = {"", "ins[1]->is(QYNET_NEURON_FLOW)",
                                      "ins[2]->is(QYNET_NEURON_FLOW)",
                                      "ins[3]->is(QYNET_NEURON_FLOW)"};
  // The count is tested before any input is indexed, so a layer with too few inputs stops before
  // ins[flow_at] is read.
  TA_CHECK(ins.size() == count, kCount[count], "layer_id:%d, ins.size():%d should be %d", id,
           static_cast<int>(ins.size()), static_cast<int>(count));
  QY_ASSERT(ins[0]->is(QYNET_NEURON_ARRAY), "layer_id:%d, ins[0] is not QYNET_NEURON_ARRAY:9", id);
  TA_CHECK(ins[flow_at]->is(QYNET_NEURON_FLOW), kFlow[flow_at],
           "layer_id:%d, ins[%d] is not QYNET_NEURON_FLOW:10", id, flow_at);
}

// Scatter and split: the checks of their four inputs in order, the value
// brought to the device and the index or length list read on the host; a
// dynamic array grows to the list's count.
struct cut_inputs {
  // The input edges after any transfer layers were inserted, not the ones the layer started with.
  std::vector<GraphEdge*> ins;
  // A copy of the indices or lengths, independent of the tensor.
  std::vector<int32_t> list;
  // Borrowed from the array tensor, which keeps ownership.
  tensor_array_param_t* state;
};

// Scatter passes the value at 2 and the list at 1; split passes them the other way round. The
// array is input 0 and the flow input 3 in both cases, and the text tables are indexed by the
// value's position.
cut_inputs check_cut_inputs(NetGraph* net, int id, int value_at, int list_at) {
  static const char* const kValueCond[] = {
      nullptr, "ins[1]->is_neuron() || ins[1]->is_coeff() || ins[1]->is(QYNET_NEURON_SHAPE)",
      "ins[2]->is_neuron() || ins[2]->is_coeff() || ins[2]->is(QYNET_NEURON_SHAPE)"};
  static const char* const kTypeCond[] = {nullptr,
                                          "ins[0]->get_data_type() == ins[1]->get_data_type()",
                                          "ins[0]->get_data_type()==ins[2]->get_data_type()"};
  cut_inputs c;
  std::vector<GraphEdge*>& ins = c.ins;
  ins = net->get_layer_input_edges(id);
  QY_ASSERT(ins.size() == 4, "layer_id:%d, ins.size():%d should be 4", id,
            static_cast<int>(ins.size()));
  QY_ASSERT(ins[0]->is(QYNET_NEURON_ARRAY), "layer_id:%d, ins[0] is not QYNET_NEURON_ARRAY:9", id);
  // As a reference into c.ins, this lets the transfer below replace the entry that the caller will
  // see.
  GraphEdge*& value = ins[value_at];
  TA_CHECK(value->is_neuron() || value->is_coeff() || value->is(QYNET_NEURON_SHAPE),
           kValueCond[value_at]);
  value = net->insert_host2device_layer_for_input(value, id);
  QY_ASSERT(ins[3]->is(QYNET_NEURON_FLOW), "layer_id:%d, ins[3] is not QYNET_NEURON_FLOW:10", id);
  TA_CHECK(ins[0]->get_data_type() == value->get_data_type(), kTypeCond[value_at],
           "layer_id:%d,input_edges ins[0] data_type:%d and ins[%d] data_type:%d should be equal",
           id, ins[0]->get_data_type(), value_at, value->get_data_type());
  // The list has to be on the host before int_list reads it, since get_int_ptr stops on a tensor
  // without host values.
  ins[list_at] = net->insert_device2host_layer_for_input(ins[list_at], id);
  c.list = int_list(net, ins[list_at], id);
  c.state = array_state(net, ins[0], id);
  // Growth happens before the callers take references to slots, because a resize may move them. A
  // fixed-size array keeps its length, and the callers' range checks then decide.
  if (c.state->dynamic_size && c.state->tensors.size() < c.list.size()) {
    c.state->tensors.resize(c.list.size());
  }
  return c;
}

}  // namespace

// Flow tensors have no data and shape tensors keep their values on the host, so neither needs
// device memory. Other types, the array included, do.
bool qycompiler_tensorarray_base::need_alloc_global_memory(int tensor_id) {
  const TENSOR_TYPE_T t = net_graph->get_tensor_type(tensor_id);
  return t != QYNET_NEURON_FLOW && t != QYNET_NEURON_SHAPE;
}

// ---- creation

bool qycompiler_tensorarraylayer::tensor_inference(int id) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  const tensor_array_layer_param& p =
      net_graph->get_layer_param(id).layer_param_u.tensor_array_param;
  QY_ASSERT(!ins.empty() && outs.size() == 2, "layer_id:%d needs a size input and two outputs", id);
  GraphEdge* in = ins[0];
  QY_ASSERT(in->is(QYNET_NEURON_SHAPE), "layer_id:%d input_edges[0] is not QYNET_NEURON_SHAPE:7",
            id);
  QY_ASSERT(in->get_elem_num() == 1, "layer_id:%d input_edges[0] elem_num:%d should be 1", id,
            in->get_elem_num());
  QY_ASSERT(in->param.data_type == DTYPE_INT32,
            "layer_id:%d input_edges[0] data_type:%d should be DTYPE_INT32: 6", id,
            in->param.data_type);
  // The size is needed as a number now because it fixes how many slots exist before any element is
  // recorded.
  const int size = get_int_ptr(net_graph, in, 1, id)[0];
  if (size < 0) {
    QY_FATAL_NO_TRACE("%s: array size %d is negative", ta_label(net_graph, id).c_str(), size);
  }
  // A tensor shape holds eight extents, and set_static_shape copies no more than that.
  if (p.elem_dims < 0 || p.elem_dims > 8) {
    QY_FATAL_NO_TRACE("%s: element dims %d outside [0, 8]", ta_label(net_graph, id).c_str(),
                      p.elem_dims);
  }
  GraphEdge* array = outs[0];
  array->set_type(QYNET_NEURON_ARRAY);
  // Each inference run starts with a new state, so elements recorded by an earlier run are gone.
  // The layers that write to the array must be inferred again after this one.
  auto state = std::make_shared<tensor_array_param_t>();
  state->dynamic_size = static_cast<uint32_t>(p.dynamic_size);
  state->clear_after_read = static_cast<uint32_t>(p.clear_after_read);
  state->elem_identical = static_cast<uint32_t>(p.elem_identical);
  state->tensors.resize(static_cast<size_t>(size));
  array->param.tensor_array_param = state;
  array->set_data_type(static_cast<DATA_TYPE_T>(p.dtype));
  array->param.dims = p.elem_dims;
  // With zero element dims the shape stays open, and the first write, scatter or split supplies
  // it.
  if (p.elem_dims > 0) set_static_shape(array, p.elem_shape, p.elem_dims);
  become_flow(outs[1]);
  return true;
}

// Creating an array emits no commands: it exists just as the slot records made during inference,
// and its elements use memory that belongs to other tensors.
void qycompiler_tensorarraylayer::global_layer_proc() {}

// ---- write

bool qycompiler_tawritelayer::tensor_inference(int id) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  QY_ASSERT(ins.size() == 4, "layer_id:%d, ins.size():%d should be 4", id,
            static_cast<int>(ins.size()));
  QY_ASSERT(ins[0]->is(QYNET_NEURON_ARRAY),
            "layer_id:%d,input_edges ins[0] is not QYNET_NEURON_ARRAY:9", id);
  QY_ASSERT(ins[2]->is_neuron() || ins[2]->is_coeff() || ins[2]->is(QYNET_NEURON_SHAPE),
            "layer_id:%d,input_edges ins[2] should be neuron or coeff or QYNET_NEURON_SHAPE: 7",
            id);
  ins[2] = net_graph->insert_host2device_layer_for_input(ins[2], id);
  QY_ASSERT(ins[3]->is(QYNET_NEURON_FLOW), "layer_id:%d, ins[3] is not QYNET_NEURON_FLOW:10", id);
  QY_ASSERT(ins[0]->get_data_type() == ins[2]->get_data_type(),
            "layer_id:%d,input_edges ins[0] data_type:%d and ins[2] data_type:%d should be equal",
            id, ins[0]->get_data_type(), ins[2]->get_data_type());
  const int index = get_int_ptr(net_graph, ins[1], 1, id)[0];
  tensor_array_param_t* tensor_array_param = array_state(net_graph, ins[0], id);
  // A dynamic array grows to hold the index. A negative index skips this step and is stopped by
  // the range check below, before it can be cast to a huge size.
  if (tensor_array_param->dynamic_size && index >= 0) {
    const size_t at = static_cast<size_t>(index);
    // Reserving twice the index keeps a run of rising writes from reallocating each time. With
    // capacity 4, index 4 reserves 10 places, and the size then becomes 5.
    if (at >= tensor_array_param->tensors.capacity())
      tensor_array_param->tensors.reserve(2 * at + 2);
    if (at >= tensor_array_param->tensors.size()) tensor_array_param->tensors.resize(at + 1);
  }
  TA_CHECK(index >= 0 && static_cast<size_t>(index) < tensor_array_param->tensors.size(),
           "index >=0 && index < tensor_array_param->tensors.size()",
           "0 <= index:%d < tensor size():%d", index,
           static_cast<int>(tensor_array_param->tensors.size()));
  GraphEdge* array = ins[0];
  // The array keeps the shape of its largest element so far. If it is [2, 8] with 16 elements,
  // writing a [4, 8] tensor of 32 changes it to [4, 8], while a smaller one leaves it alone.
  if (array->param.dims <= 0 || array->get_elem_num() < ins[2]->get_elem_num()) {
    set_static_shape(array, ins[2]->param.shape, ins[2]->param.dims);
  }
  // Just the element is recorded here. The written flag is left to generation, so repeated
  // inference does not trip the write-once check.
  tensor_array_param->tensors[static_cast<size_t>(index)].tensor = ins[2];
  become_flow(out);
  return true;
}

void qycompiler_tawritelayer::global_layer_proc() {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(layer_id);
  const int id = layer_id;
  check_operation_inputs(ins, id, 4, 3);
  // The index is brought to the host again and read afresh, so generation does not depend on a
  // value kept from inference.
  ins[1] = net_graph->insert_device2host_layer_for_input(ins[1], id);
  const int index = get_int_ptr(net_graph, ins[1], 1, id)[0];
  tensor_array_param_t* tensor_array_param = array_state(net_graph, ins[0], id);
  const int64_t slots = static_cast<int64_t>(tensor_array_param->tensors.size());
  // A fixed-size array rejects both ends of the range here. A dynamic one passes on to the
  // negative test below and then grows as in inference.
  if (!tensor_array_param->dynamic_size && (index < 0 || index >= slots)) {
    QY_FATAL_NO_TRACE(
        "TensorArray : Tried to write to index %d, but array is not resizeable and "
        "size is: %lld",
        index, static_cast<long long>(slots));
  }
  if (index < 0) {
    QY_FATAL_NO_TRACE("%s: index %d is negative", ta_label(net_graph, id).c_str(), index);
  }
  const size_t at = static_cast<size_t>(index);
  if (at >= tensor_array_param->tensors.capacity()) tensor_array_param->tensors.reserve(2 * at + 2);
  if (at >= tensor_array_param->tensors.size()) tensor_array_param->tensors.resize(at + 1);
  tensor_array_param->tensors[at].tensor = ins[2];
  // Each slot may be written once. A second write to the same index during generation stops here,
  // before the flag is set again.
  QY_ASSERT(tensor_array_param->tensors[index].written == false, "index:%d", index);
  tensor_array_param->tensors[at].written = 1;
}

// ---- read

bool qycompiler_tareadlayer::tensor_inference(int id) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  check_operation_inputs(ins, id, 3, 2);
  ins[1] = net_graph->insert_device2host_layer_for_input(ins[1], id);
  const int index = get_int_ptr(net_graph, ins[1], 1, id)[0];
  tensor_array_param_t* s = array_state(net_graph, ins[0], id);
  // The cast to unsigned lets one comparison cover both ends: an index of -1 becomes 4294967295
  // and fails.
  TA_CHECK(static_cast<uint32_t>(index) < s->tensors.size(),
           "index < ins[0]->param.tensor_array_param->tensors.size()",
           "index:%d < ins[0] tensor size():%d", index, static_cast<int>(s->tensors.size()));
  tensor_and_state& slot = s->tensors[static_cast<size_t>(index)];
  const GraphEdge* element = slot.tensor;
  // Nothing may have been written to the slot yet. The output is then left as it was and inference
  // still succeeds, so a later run can complete it.
  if (element == nullptr) return true;
  out->set_type(QYNET_NEURON);
  set_static_shape(out, element->param.shape, element->param.dims);
  out->set_data_type(element->get_data_type());
  out->param.host_mem = element->param.host_mem;
  // The slot remembers which tensors read it; add_reader ignores one that is already listed.
  add_reader(slot, out);
  return true;
}

void qycompiler_tareadlayer::global_layer_proc() {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(layer_id);
  const int id = layer_id;
  check_operation_inputs(ins, id, 3, 2);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  const int index = get_int_ptr(net_graph, ins[1], 1, id)[0];
  tensor_array_param_t* s = array_state(net_graph, ins[0], id);
  TA_CHECK(static_cast<uint32_t>(index) < s->tensors.size(),
           "index < ins[0]->param.tensor_array_param->tensors.size()",
           "index:%d < ins[0] tensor size():%d", index, static_cast<int>(s->tensors.size()));
  // Unlike inference, generation cannot go on without an element, so an empty slot stops here.
  const GraphEdge* element = recorded(net_graph, s, index, id);
  s->tensors[static_cast<size_t>(index)].read = 1;
  // With clear_after_read an element can be read once. The first read sets cleared, and a second
  // read of the same index fails the check.
  if (s->clear_after_read) {
    TA_CHECK(!s->tensors[static_cast<size_t>(index)].cleared,
             "ins[0]->param.tensor_array_param->tensors[index].cleared==false");
    s->tensors[static_cast<size_t>(index)].cleared = 1;
  }
  // The output shares the element's device memory instead of receiving a copy. This needs the
  // element's address to be settled, so its writer must be generated before this layer.
  if (element->is(QYNET_NEURON)) out->param.global_mem = element->param.global_mem;
}

// ---- size

bool qycompiler_tasizelayer::tensor_inference(int id) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  check_operation_inputs(ins, id, 2, 1);
  // The slot count is known at compile time, so the result is a host scalar with 0 dims and needs
  // no device memory.
  const int32_t slots = static_cast<int32_t>(array_state(net_graph, ins[0], id)->tensors.size());
  out->set_type(QYNET_NEURON_SHAPE);
  out->param.dims = 0;
  out->set_data_type(DTYPE_INT32);
  out->param.host_mem.raw_assign(&slots, 1, DTYPE_INT32);
  return true;
}

void qycompiler_tasizelayer::global_layer_proc() {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(layer_id);
  GraphEdge* out = net_graph->get_layer_output_edges(layer_id).at(0);
  // The count is taken again because a dynamic array can have grown since this layer was inferred.
  const size_t slots = array_state(net_graph, ins.at(0), layer_id)->tensors.size();
  // The output's type may have changed to FP32 after inference, so the value is stored in the type
  // the tensor has now.
  if (out->get_data_type() == DTYPE_FP32) {
    const float v = static_cast<float>(slots);
    out->param.host_mem.raw_assign(&v, 1, DTYPE_FP32);
  } else {
    const int32_t v = static_cast<int32_t>(slots);
    out->param.host_mem.raw_assign(&v, 1, DTYPE_INT32);
  }
}

// ---- scatter

bool qycompiler_tascatterlayer::tensor_inference(int id) {
  cut_inputs c = check_cut_inputs(net_graph, id, 2, 1);
  std::vector<GraphEdge*>& ins = c.ins;
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  const std::vector<int32_t>& indices = c.list;
  const int n = static_cast<int>(indices.size());
  tensor_array_param_t* s = c.state;
  const int size = static_cast<int>(s->tensors.size());
  const int* indices_shape = ins[1]->param.shape;
  GraphEdge* value = ins[2];
  // Each slice along the value's first axis needs exactly one index.
  QY_ASSERT(indices_shape[0] == ins[2]->param.shape[0],
            "layer_id:%d,indices_shape[0] :%d, ins[2] shape[0]:%d ", id, indices_shape[0],
            ins[2]->param.shape[0]);
  // An element has one dim less than the value, so a value without dims would give a negative
  // count.
  if (value->param.dims < 1) {
    QY_FATAL_NO_TRACE("%s: the scattered value %s has no first axis",
                      ta_label(net_graph, id).c_str(), value->name.c_str());
  }
  const HostMem& data = value->param.host_mem;
  const int64_t value_elems = value->get_elem_num();
  // The width comes from the bytes actually stored, not from the declared type: 60 elements in 240
  // bytes give 4. An empty value gives 0, which turns the copying of host data off.
  const int64_t bytes_per =
      value_elems > 0 ? static_cast<int64_t>(data.mem_size()) / value_elems : 0;
  const bool has_data = value->has_host_data() && bytes_per > 0;
  int64_t data_offset = 0;
  for (int i = 0; i < n; ++i) {
    QY_ASSERT(indices[i] < size, "indices[%d]:%d, size:%d", i, indices[i], size);
    if (indices[i] < 0) {
      QY_FATAL_NO_TRACE("%s: indices[%d] is %d, outside [0, %d)", ta_label(net_graph, id).c_str(),
                        i, indices[i], size);
    }
    // Each element inherits type and other settings from the value but drops its host data and
    // first axis. A value of [3, 4, 5] yields three elements of [4, 5].
    tensor_param ep = value->param;
    ep.host_mem.free();
    ep.dims = value->param.dims - 1;
    for (int d = 0; d < ep.dims; ++d) {
      ep.shape[d] = value->param.shape[d + 1];
      ep.shape_dyn[d] = value->param.shape[d + 1];
    }
    // The name uses the position in the index list, not the slot number, so a later inference run
    // finds the same tensor even if the indices differ.
    GraphEdge* e = element_tensor(net_graph, value->name + ":" + std::to_string(i), ep);
    if (has_data) {
      const int64_t count = e->get_elem_num();
      // For [4, 5] elements of 4 bytes, slice 1 starts at 20 * 4 = 80 bytes. raw_assign takes a
      // count in units of the stored type, which is why the bytes are divided by that type's size.
      const uint8_t* src = static_cast<const uint8_t*>(data.data()) + data_offset * bytes_per;
      const int64_t unit = TPUInfo::get_data_byte_size(data.data_type());
      e->param.host_mem.raw_assign(src, count * bytes_per / unit, data.data_type());
      data_offset += count;
    }
    // If an index occurs twice, the later slice replaces the earlier one in the slot. Generation
    // then stops at its write-once check.
    tensor_and_state& slot = s->tensors[static_cast<size_t>(indices[i])];
    slot.tensor = e;
    slot.source = value;
  }
  GraphEdge* array = ins[0];
  // Identical elements must all match one shape: the first scatter sets it and later ones are
  // compared with it, leaving out the value's first axis.
  if (s->elem_identical) {
    if (array->param.dims > 0) {
      TA_CHECK(array->is_same_shape(value->param.shape + 1, value->param.dims - 1),
               "ins[0]->is_same_shape(ins[2]->param.shape+1, ins[2]->param.dims-1)");
    } else {
      set_static_shape(array, value->param.shape + 1, value->param.dims - 1);
    }
  } else if (array->param.dims < 1 || array->get_elem_num() < value->get_elem_num()) {
    set_static_shape(array, value->param.shape, value->param.dims);
  }
  become_flow(out);
  return true;
}

void qycompiler_tascatterlayer::global_layer_proc() {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(layer_id);
  const int id = layer_id;
  QY_ASSERT(ins.size() == 4, "layer_id:%d, ins.size():%d should be 4", id,
            static_cast<int>(ins.size()));
  ins[1] = net_graph->insert_device2host_layer_for_input(ins[1], id);
  const std::vector<int32_t> indices = int_list(net_graph, ins[1], id);
  const int* indices_shape = ins[1]->param.shape;
  QY_ASSERT(indices_shape[0] == ins[2]->param.shape[0]);
  tensor_array_param_t* s = array_state(net_graph, ins[0], id);
  // The offset runs through the value in list order, as inference cut it. A [3, 4, 5] FP32 value
  // gives 80-byte elements at 0, 80 and 160, whichever slots they go to.
  int64_t offset = 0;
  for (size_t i = 0; i < indices.size(); ++i) {
    GraphEdge* e = recorded(net_graph, s, indices[i], id);
    alias_slice(e, ins[2], offset);
    TA_CHECK(!s->tensors[static_cast<size_t>(indices[i])].written,
             "ins[0]->param.tensor_array_param->tensors[indices[i]].written==false");
    s->tensors[static_cast<size_t>(indices[i])].written = 1;
  }
}

// ---- split

bool qycompiler_tasplitlayer::tensor_inference(int id) {
  cut_inputs c = check_cut_inputs(net_graph, id, 1, 2);
  std::vector<GraphEdge*>& ins = c.ins;
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  const std::vector<int32_t>& lengths = c.list;
  const int n = static_cast<int>(lengths.size());
  tensor_array_param_t* s = c.state;
  const int size = static_cast<int>(s->tensors.size());
  GraphEdge* value = ins[1];
  if (value->param.dims < 1) {
    QY_FATAL_NO_TRACE("%s: the split value %s has no first axis", ta_label(net_graph, id).c_str(),
                      value->name.c_str());
  }
  // The value's extents serve as a template in which just the first one changes per piece. Lengths
  // {1, 2, 3} cut a [6, 4] value into [1, 4], [2, 4] and [3, 4].
  int shapes[8];
  std::memcpy(shapes, value->param.shape, sizeof(shapes));
  // The sum is formed in 64 bits so that adding the lengths cannot overflow. The pieces must cover
  // the first axis exactly.
  int64_t total = 0;
  for (int32_t l : lengths) total += l;
  const int total_lengths = static_cast<int>(total);
  QY_ASSERT(total_lengths == ins[1]->param.shape[0], "total_lengths:%d, ins[1] shape[0]:%d",
            total_lengths, ins[1]->param.shape[0]);
  GraphEdge* array = ins[0];
  for (int i = 0; i < n; ++i) {
    // Piece i always goes to slot i, so the array needs at least as many slots as there are
    // lengths.
    QY_ASSERT(i < size, "i:%d ,ins[0] tensor_array size:%d", i, size);
    tensor_param ep = value->param;
    ep.host_mem.free();
    shapes[0] = lengths[i];
    ep.dims = value->param.dims;
    std::memcpy(ep.shape, shapes, sizeof(shapes));
    std::memcpy(ep.shape_dyn, shapes, sizeof(shapes));
    // These names derive from the lengths tensor, whereas scatter derives them from the value.
    GraphEdge* e = element_tensor(net_graph, ins[2]->name + ":" + std::to_string(i), ep);
    tensor_and_state& slot = s->tensors[static_cast<size_t>(i)];
    slot.tensor = e;
    slot.source = value;
    // For identical elements the first piece sets the array's shape and each later one must equal
    // it, so unequal lengths stop here. Otherwise the array takes the shape of the largest piece.
    if (s->elem_identical) {
      if (array->param.dims > 0) {
        QY_ASSERT(ins[0]->is_same_shape(shapes, ins[1]->param.dims));
      } else {
        set_static_shape(array, shapes, value->param.dims);
      }
    } else if (array->param.dims < 1 || array->get_elem_num() < e->get_elem_num()) {
      set_static_shape(array, shapes, value->param.dims);
    }
  }
  become_flow(out);
  return true;
}

void qycompiler_tasplitlayer::global_layer_proc() {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(layer_id);
  const int id = layer_id;
  QY_ASSERT(ins.size() == 4, "layer_id:%d, ins.size():%d should be 4", id,
            static_cast<int>(ins.size()));
  // Just the number of lengths is needed now. The sizes come from the shapes recorded in
  // inference: FP32 pieces [1, 4], [2, 4] and [3, 4] take 16, 32 and 48 bytes at offsets 0, 16 and
  // 48.
  const int n = list_count(ins[2]);
  tensor_array_param_t* s = array_state(net_graph, ins[0], id);
  int64_t offset = 0;
  for (int i = 0; i < n; ++i) {
    GraphEdge* e = recorded(net_graph, s, i, id);
    alias_slice(e, ins[1], offset);
    TA_CHECK(!s->tensors[static_cast<size_t>(i)].written,
             "ins[0]->param.tensor_array_param->tensors[i].written==false");
    s->tensors[static_cast<size_t>(i)].written = 1;
  }
}

// ---- gather and concat

void qycompiler_tensorarray_base::make_concat_record() {
  // The record is owned by this object and param just points at it, so both must live until
  // concat_elements has run. Axis 0 serves gather as well: joining two [4, 5] elements there lays
  // out the same values as a [2, 4, 5] result.
  concat_record_ = std::make_unique<layer_param>(QYNET_CONCAT);
  concat_record_->layer_param_u.concat_param.concat_axis = 0;
  param = concat_record_.get();
}

// Both gather and concat end here, after their global_layer_setParam has built the record and
// replaced in_tensors by the element tensors. A chip without a concat hook stops with a message.
void qycompiler_tensorarray_base::concat_elements() {
  const GraphNode* node = net_graph->get_basic_graph()->must_get_layer_by_id(layer_id);
  // The chips with a concat generator of their own register it.
  const OlderChipHooks* hooks = OlderChipHookRegistry::find(chip().qytpu_name());
  if (hooks != nullptr && hooks->concat != nullptr) {
    hooks->concat(net_graph, ctx, in_tensors, out_tensors, param);
  } else {
    // Other chips run tensor arrays only as records of the dynamic-run IR.
    QY_FATAL_NO_TRACE("unkown QY TPU: %s runs only in a dynamic subnet",
                      layer_label(net_graph, node).c_str());
  }
  // The pointer is cleared together with the record it points to; otherwise it would dangle.
  concat_record_.reset();
  param = nullptr;
}

bool qycompiler_tagatherlayer::tensor_inference(int id) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  check_operation_inputs(ins, id, 3, 2);
  QY_ASSERT(ins[0]->param.dims <= 3, "layer_id: %d, ins[0] dims:%d shouldn't larger than 3", id,
            ins[0]->param.dims);
  QY_ASSERT(ins[1]->get_data_type() == DTYPE_INT32,
            "layer_id:%d,input_edges ins[1] data_type:%d  should be DTYPE_INT32: 6", id,
            ins[1]->get_data_type());
  tensor_array_param_t* s = array_state(net_graph, ins[0], id);
  if (s->tensors.empty()) {
    QY_FATAL_NO_TRACE("%s: gather from an empty array", ta_label(net_graph, id).c_str());
  }
  // The output takes the element of the first index, as generation does;
  // before the indices are known on the host, element 0 stands in.
  int64_t first = 0;
  // An index still on the device cannot be read, so element 0 is used instead. slot_at is called
  // for its range check alone and its result is dropped.
  if (ins[1]->is(QYNET_NEURON_SHAPE) && ins[1]->has_host_data()) {
    first = get_int_ptr(net_graph, ins[1], -1, id)[0];
    slot_at(net_graph, s, first, id);
  }
  const GraphEdge* e0 = s->tensors[static_cast<size_t>(first)].tensor;
  // With no element recorded yet the output is left as it is, and inference reports success so
  // that a later run can fill it in.
  if (e0 == nullptr) return true;
  // The shape below has eight places and the first goes to the new axis, which leaves seven for
  // the element.
  if (e0->param.dims < 0 || e0->param.dims > 7) {
    QY_FATAL_NO_TRACE("%s: element of %d dims cannot gain an axis", ta_label(net_graph, id).c_str(),
                      e0->param.dims);
  }
  // Three indices into elements of [4, 5] give an output of [3, 4, 5].
  int shape[8] = {list_count(ins[1])};
  for (int d = 0; d < e0->param.dims; ++d) shape[d + 1] = e0->param.shape[d];
  out->set_type(QYNET_NEURON);
  set_static_shape(out, shape, e0->param.dims + 1);
  out->set_data_type(e0->get_data_type());
  out->param.host_mem = e0->param.host_mem;
  return true;
}

void qycompiler_tagatherlayer::global_layer_setParam(Context* context, int id) {
  // The base setup goes first because the lines after it replace param, in_tensors and out_tensors
  // with those of the concat.
  qycompiler_layer::global_layer_setParam(context, id);
  make_concat_record();
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<int32_t> indices = int_list(net_graph, ins.at(1), id);
  tensor_array_param_t* s = array_state(net_graph, ins[0], id);
  if (indices.empty()) {
    QY_FATAL_NO_TRACE("%s: gather of no index", ta_label(net_graph, id).c_str());
  }
  // The first gathered element sets the shape that the others must equal, since stacking leaves no
  // room for differing extents.
  const GraphEdge* reference = recorded(net_graph, s, indices[0], id);
  const int dims = reference->param.dims;
  const int* shapes = reference->param.shape;
  in_tensors.clear();
  for (int32_t index : indices) {
    GraphEdge* tensor = recorded(net_graph, s, index, id);
    // With clear_after_read, an index listed twice fails on its second turn, because the first has
    // already set cleared.
    if (s->clear_after_read) {
      TA_CHECK(!s->tensors[static_cast<size_t>(index)].cleared,
               "ins[0]->param.tensor_array_param->tensors[indices[i]].cleared==false");
      s->tensors[static_cast<size_t>(index)].cleared = 1;
    }
    QY_ASSERT(tensor->is_same_shape(shapes, dims));
    s->tensors[static_cast<size_t>(index)].read = 1;
    // The concat sees the elements themselves, in index order, and not the array tensor.
    in_tensors.push_back(tensor->get_id());
  }
  out_tensors = net_graph->get_layer_output_tensors(id);
}

void qycompiler_tagatherlayer::global_layer_proc() { concat_elements(); }

bool qycompiler_taconcatlayer::tensor_inference(int id) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  check_operation_inputs(ins, id, 2, 1);
  QY_ASSERT(ins[0]->param.dims <= 3, "layer_id: %d, ins[0] dims:%d shouldn't larger than 3", id,
            ins[0]->param.dims);
  tensor_array_param_t* s = array_state(net_graph, ins[0], id);
  if (s->tensors.empty()) {
    QY_FATAL_NO_TRACE("%s: concat of an empty array", ta_label(net_graph, id).c_str());
  }
  int shapes[8];
  std::memcpy(shapes, ins[0]->param.shape, sizeof(shapes));
  const int dims = ins[0]->param.dims;
  int64_t total = 0;
  for (size_t i = 0; i < s->tensors.size(); ++i) {
    // Every slot must hold an element, so one gap in the array stops the inference. A read or
    // gather, by contrast, tolerates an empty slot at this stage.
    const GraphEdge* tensor = recorded(net_graph, s, static_cast<int64_t>(i), id);
    // First extents are summed while the other axes come from the array: elements of [2, 8] and
    // [3, 8] give [5, 8]. An element without dims adds 0.
    total += tensor->param.dims > 0 ? tensor->param.shape[0] : 0;
    check_concat_element(dims, shapes, tensor, static_cast<int>(i));
  }
  shapes[0] = static_cast<int>(total);
  out->set_type(QYNET_NEURON);
  set_static_shape(out, shapes, dims);
  out->set_data_type(ins[0]->get_data_type());
  return true;
}

void qycompiler_taconcatlayer::global_layer_setParam(Context* context, int id) {
  qycompiler_layer::global_layer_setParam(context, id);
  make_concat_record();
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  tensor_array_param_t* s = array_state(net_graph, ins.at(0), id);
  if (s->tensors.empty()) {
    QY_FATAL_NO_TRACE("%s: concat of an empty array", ta_label(net_graph, id).c_str());
  }
  const int* shapes = ins[0]->param.shape;
  const int dims = ins[0]->param.dims;
  in_tensors.clear();
  // All slots are taken in slot order, the order in which inference summed them. Marking them read
  // and cleared happens during this setup, so running it twice on a clear_after_read array stops
  // at the cleared check.
  for (size_t i = 0; i < s->tensors.size(); ++i) {
    GraphEdge* tensor = recorded(net_graph, s, static_cast<int64_t>(i), id);
    if (s->clear_after_read) {
      TA_CHECK(!s->tensors[i].cleared,
               "ins[0]->param.tensor_array_param->tensors[i].cleared==false");
      s->tensors[i].cleared = 1;
    }
    check_concat_element(dims, shapes, tensor, static_cast<int>(i));
    s->tensors[i].read = 1;
    in_tensors.push_back(tensor->get_id());
  }
  out_tensors = net_graph->get_layer_output_tensors(id);
}

void qycompiler_taconcatlayer::global_layer_proc() { concat_elements(); }

#undef TA_CHECK

}  // namespace qycompiler
