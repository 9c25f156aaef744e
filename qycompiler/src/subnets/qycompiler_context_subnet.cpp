// The subnet records of the context: one record per generated subnet of the
// current net, with the full description of its boundary tensors.
#include "qycompiler_context_subnet.h"

#include <cstring>

#include "graph/qycompiler_net_graph.h"
#include "qycompiler_context.h"
#include "qycompiler_log.h"
#include "qyfunc/qyfunc.h"

namespace qycompiler {

// The record owns its parameter block and constants, so deleting a subnet record frees them too.
subnet_cpu_info::~subnet_cpu_info() { release_cpu_param(this); }

// Replaces the parameter block with a private copy. The old block is freed first, so bytes must
// not point into it. Null bytes or a length of 0 or less just empties the record, which
// release_cpu_param relies on.
void set_cpu_param(subnet_cpu_info* info, const void* bytes, int len) {
  delete[] static_cast<uint8_t*>(info->param);
  info->param = nullptr;
  info->param_size = 0;
  if (bytes == nullptr || len <= 0) return;
  uint8_t* copy = new uint8_t[len];
  memcpy(copy, bytes, static_cast<size_t>(len));
  info->param = copy;
  info->param_size = len;
}

// Appends one constant by building an array one longer and assigning the old entries across, so
// pointers into the old consts array are invalid afterwards.
void add_cpu_const(subnet_cpu_info* info, const std::string& name, const void* data,
                   uint64_t size) {
  const_tensor_t* grown = new const_tensor_t[info->const_num + 1];
  for (int i = 0; i < info->const_num; ++i) {
    grown[i] = info->consts[i];
  }
  const_tensor_t& item = grown[info->const_num];
  item.name = name;
  // A constant without bytes still gets its entry and name, so positions keep matching the order
  // of the calls.
  if (data != nullptr && size > 0) {
    uint8_t* copy = new uint8_t[size];
    memcpy(copy, data, size);
    item.data = copy;
    item.size = size;
  }
  delete[] info->consts;  // the data moved into the grown array
  info->consts = grown;
  ++info->const_num;
}

// Clearing the pointer makes a second call harmless, as delete[] on null does nothing. The cast
// gives back the type the block was allocated with.
void release_const_data(const_tensor_t* item) {
  delete[] static_cast<uint8_t*>(item->data);
  item->data = nullptr;
  item->size = 0;
}

// The data blocks go before the array that holds their pointers. Everything ends up null or zero,
// so the destructor can run this again after an explicit call.
void release_cpu_param(subnet_cpu_info* info) {
  set_cpu_param(info, nullptr, 0);
  for (int i = 0; i < info->const_num; ++i) release_const_data(&info->consts[i]);
  delete[] info->consts;
  info->consts = nullptr;
  info->const_num = 0;
}

// Removes the net slots along with the records, so adding a record asserts until a slot exists
// again. Record pointers handed out by subnet_add_cpu are invalid from here on.
void Context::subnet_clear() {
  for (std::vector<SUBNET_INFO_T*>& net : m_subnet_info_vec) {
    for (SUBNET_INFO_T* r : net) delete r;
    net.clear();
  }
  m_subnet_info_vec.clear();
  m_cur_subnet_num_vec.clear();
}

// The current net's record list; appending needs an open net slot.
static std::vector<SUBNET_INFO_T*>& cur_net_records(Context* ctx) {
  QY_ASSERT(ctx->m_cur_net_idx >= 0 &&
                ctx->m_cur_net_idx < static_cast<int>(ctx->m_subnet_info_vec.size()),
            "no net slot %d for subnet records", ctx->m_cur_net_idx);
  return ctx->m_subnet_info_vec[ctx->m_cur_net_idx];
}

// Only the mode and the links are stored here. For modes 2 and 3, subnet_set_io_tensors later
// fills in which inputs the outputs come from.
void Context::subnet_add_flow(int mode, int id, const std::vector<int>& next_ids) {
  std::vector<SUBNET_INFO_T*>& records = cur_net_records(this);
  SUBNET_INFO_T* r = new SUBNET_INFO_T();
  r->subnet_mode = mode;
  r->id = id;
  r->next_subnet_ids = next_ids;
  records.push_back(r);
}

// Records a subnet with static commands, then prepares the per-net command lists for the next
// subnet. A backend must be bound, because the binding is used without a null check.
void Context::subnet_add_tpu(int gdma_offset, int bdc_offset, int id,
                             const std::vector<int>& next_ids) {
  std::vector<SUBNET_INFO_T*>& records = cur_net_records(this);
  const int net = m_cur_net_idx;
  SUBNET_INFO_T* r = new SUBNET_INFO_T();
  r->subnet_mode = 0;
  QYFunc::instance()->dl_store_cmd_end();
  r->tpu_info.is_dynamic = 0;
  // The group ids, group count and command lengths must be taken before the code below clears or
  // shortens the per-net lists.
  r->tpu_info.gdma_group_id = m_gdma_group_id_vec[net];
  r->tpu_info.bdc_group_id = m_bdc_group_id_vec[net];
  r->tpu_info.group_num = m_cmdid_groupnum_vec[net];
  r->tpu_info.gdma_cmd_byte = m_gdma_cmd_len_vec[net];
  r->tpu_info.bdc_cmd_byte = m_bdc_cmd_len_vec[net];
  r->tpu_info.gdma_offset = gdma_offset;
  r->tpu_info.bdc_offset = bdc_offset;
  r->id = id;
  r->next_subnet_ids = next_ids;
  records.push_back(r);
  m_gdma_cmd_len_vec[net].clear();
  m_bdc_cmd_len_vec[net].clear();
  // A single-subnet net keeps its group lists as they are.
  if (m_cur_subnet_num_vec[net] == 1) return;
  // The next subnet starts with fresh command ids and one group.
  if (m_cmdid_groupnum_vec[net] > 1) {
    // With three groups and ids {40, 25, 10}, the list is cut to {40} here, its entry is then set
    // to 0, and the group count becomes 1.
    m_gdma_group_id_vec[net].resize(1);
    m_bdc_group_id_vec[net].resize(1);
  }
  if (!m_gdma_group_id_vec[net].empty()) m_gdma_group_id_vec[net][0] = 0;
  if (!m_bdc_group_id_vec[net].empty()) m_bdc_group_id_vec[net][0] = 0;
  m_cmdid_groupnum_vec[net] = 1;
  // The node's command ids restart together with the lists, so that both describe the same fresh
  // start.
  reset_cmd_id_node();
}

// Records a subnet with dynamic code, described by a place and length in the IR instead of command
// groups.
void Context::subnet_add_tpu_ir(int ir_byte_offset, int ir_len, int id,
                                const std::vector<int>& next_ids) {
  std::vector<SUBNET_INFO_T*>& records = cur_net_records(this);
  SUBNET_INFO_T* r = new SUBNET_INFO_T();
  r->subnet_mode = 0;
  r->tpu_info.is_dynamic = 1;
  // A net with no entry in m_ir_start_vec counts as starting at 0.
  const uint32_t net_start =
      m_cur_net_idx < static_cast<int>(m_ir_start_vec.size()) ? m_ir_start_vec[m_cur_net_idx] : 0;
  // The incoming offset is in bytes while the net start is in 4-byte words, hence the factor. Byte
  // offset 480 with a net start of 100 words gives 480 - 400 = 80, relative to this net.
  r->tpu_info.ir_offset = static_cast<uint32_t>(ir_byte_offset) - 4 * net_start;
  r->tpu_info.ir_len = static_cast<uint32_t>(ir_len);
  r->id = id;
  r->next_subnet_ids = next_ids;
  records.push_back(r);
}

SUBNET_INFO_T* Context::subnet_add_cpu(int op_type, void* param, int param_size, int const_num,
                                       void* consts, int id, const std::vector<int>& next_ids) {
  std::vector<SUBNET_INFO_T*>& records = cur_net_records(this);
  SUBNET_INFO_T* r = new SUBNET_INFO_T();
  r->subnet_mode = 1;
  r->cpu_info.op_type = op_type;
  // Copies: the CPU layer's own blocks go with the graph after the compile.
  set_cpu_param(&r->cpu_info, param, param_size);
  const const_tensor_t* items = static_cast<const const_tensor_t*>(consts);
  // With a null consts pointer the loop does not run, whatever const_num says.
  for (int i = 0; items != nullptr && i < const_num; ++i) {
    add_cpu_const(&r->cpu_info, items[i].name, items[i].data, items[i].size);
  }
  r->id = id;
  r->next_subnet_ids = next_ids;
  records.push_back(r);
  // The context keeps ownership; the caller must not delete the record.
  return r;
}

namespace {

// A 3IC convolution reads its input with the pad rows folded in.
uint32_t input_pad_word(const GraphEdge* t) {
  // Only the first consumer of the tensor is looked at; a tensor with no consumer, or with another
  // kind of layer first, gets 0.
  if (t->outs.empty() || !t->outs[0]->is(QYNET_CONV)) return 0;
  const conv_layer_param& conv = t->outs[0]->param.layer_param_u.conv_param;
  if (conv.use_3ic_optimize == 0) return 0;
  // The upper 16 bits hold pad_h and the lower 16 pad_h_after: 3 and 2 give 0x00030002.
  return (static_cast<uint32_t>(conv.pad_h) << 16) | static_cast<uint32_t>(conv.pad_h_after);
}

// Points at the lists and maps of one side of a record, so describe_tensor can serve inputs and
// outputs alike. It owns nothing and must not outlive the record.
struct io_fields {
  std::vector<uint32_t>* ids;
  std::vector<std::string>* names;
  std::map<std::string, qycompiler_mem_info>* mem;
  std::map<std::string, uint32_t>* cpu_addr;
  std::vector<int32_t>* mem_type;
  std::vector<DATA_TYPE_T>* dtype;
  std::vector<int32_t>* stmode;
  const char* log_text;
};

// Appends one entry to each list, so the same index in ids, names, types and store modes means the
// same tensor; memory and CPU addresses are keyed by name. The shape is returned for the caller to
// collect.
tensor_max_shape describe_tensor(NetGraph* graph, GraphEdge* t, const io_fields& f) {
  qycompiler_mem_info mem;
  // For such a tensor the memory recorded is that of the concat layer's output, while id, name,
  // type and shape remain the tensor's own.
  if (graph->get_st_by_concatway_flag(t) == 1) {
    GraphNode* concat = nullptr;
    for (GraphNode* c : t->outs) {
      if (c->is(QYNET_CONCAT)) {
        concat = c;
        break;
      }
    }
    if (concat == nullptr || concat->outs.empty()) {
      QY_FATAL_NO_TRACE("can not find concat layer");
    }
    mem = *graph->get_tensor_global_mem(concat->outs[0]->get_id());
  } else {
    mem = *graph->get_tensor_global_mem(t->get_id());
  }
  const DATA_TYPE_T dtype = t->get_data_type();
  const int32_t stmode = graph->get_tensor_global_store_mode(t->get_id());
  // A CPU tensor changes this to 3 and also gets an address entry; other tensors have no entry in
  // cpu_addr.
  int32_t mem_type = 1;
  if (graph->is_cpu_tensor(t->get_id())) {
    mem_type = 3;
    (*f.cpu_addr)[t->name] = static_cast<uint32_t>(t->param.cpu_mem_offset);
  }
  tensor_max_shape shape;
  shape.dims = graph->get_tensor_dim(t->get_id(), shape.shape, -1, false);
  QYLOG(3) << f.log_text << t->name;
  f.ids->push_back(static_cast<uint32_t>(t->get_id()));
  f.names->push_back(t->name);
  (*f.mem)[t->name] = mem;
  f.dtype->push_back(dtype);
  f.stmode->push_back(stmode);
  f.mem_type->push_back(mem_type);
  return shape;
}

}  // namespace

// Describes the record appended last, so call it after adding a subnet and before adding the next.
// Inputs are handled first because merge and switch outputs are traced back to positions in the
// finished input list.
void Context::subnet_set_io_tensors(NetGraph* graph, const std::vector<GraphEdge*>& inputs,
                                    const std::vector<GraphEdge*>& outputs) {
  std::vector<SUBNET_INFO_T*>& records = cur_net_records(this);
  QY_ASSERT(!records.empty(), "no subnet record to describe");
  SUBNET_INFO_T* subnet = records.back();

  const io_fields in_fields{&subnet->input_tensor_ids, &subnet->input_names,
                            &subnet->input_mem,        &subnet->input_cpu_addr,
                            &subnet->input_mem_type,   &subnet->input_dtype,
                            &subnet->input_stmode,     "subnet input tensor name="};
  std::vector<tensor_max_shape> in_shapes;
  for (GraphEdge* t : inputs) {
    in_shapes.push_back(describe_tensor(graph, t, in_fields));
    subnet->input_pad[t->name] = input_pad_word(t);
  }
  // Each call adds one group of shapes, in the order of the inputs.
  subnet->input_shapes.push_back(in_shapes);

  const io_fields out_fields{&subnet->output_tensor_ids, &subnet->output_names,
                             &subnet->output_mem,        &subnet->output_cpu_addr,
                             &subnet->output_mem_type,   &subnet->output_dtype,
                             &subnet->output_stmode,     "subnet output tensor name="};
  std::vector<tensor_max_shape> out_shapes;
  for (size_t out_idx = 0; out_idx < outputs.size(); ++out_idx) {
    GraphEdge* tensor = outputs[out_idx];
    out_shapes.push_back(describe_tensor(graph, tensor, out_fields));
    const std::vector<uint32_t>& ids = subnet->input_tensor_ids;
    // Gives the index of a tensor in this subnet's input list, or -1 when it is not an input.
    auto position = [&](const GraphEdge* t) -> int {
      for (size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] == static_cast<uint32_t>(t->get_id())) return static_cast<int>(i);
      }
      return -1;
    };
    if (subnet->subnet_mode == 2) {
      // Adds an empty list for this output before it is indexed by out_idx, which relies on
      // output_from being empty when the call began.
      subnet->merge_info.output_from.emplace_back();
      QY_ASSERT(tensor->in && tensor->in->is(QYNET_MERGE));
      for (GraphEdge* t : tensor->in->ins) {
        const int pos = position(t);
        if (pos >= 0) subnet->merge_info.output_from[out_idx].push_back(pos);
      }
      // Each input of the merge layer must have been found. With subnet inputs {9, 4, 7}, a merge
      // of tensors 7 and 9 gives {2, 0}.
      QY_ASSERT(subnet->merge_info.output_from[out_idx].size() == tensor->in->ins.size());
    } else if (subnet->subnet_mode == 3) {
      QY_ASSERT(tensor->in && tensor->in->is(QYNET_SWITCH));
      // The switch layer's first input is taken as the data, and each output is traced to its
      // position.
      const GraphEdge* data = tensor->in->ins.empty() ? nullptr : tensor->in->ins[0];
      const int pos = data != nullptr ? position(data) : -1;
      const bool inserted = pos >= 0;
      QY_ASSERT(inserted, "cannot find tensor_id=%d from inputs of subnet_id=%d",
                data != nullptr ? data->get_id() : -1, subnet->id);
      subnet->switch_info.output_from.push_back(pos);
      // Branch 1 is the layer's second output; any other output is recorded as branch 0.
      const bool second = tensor->in->outs.size() > 1 && tensor->in->outs[1] == tensor;
      subnet->switch_info.output_branch.push_back(second ? 1 : 0);
    }
  }
  subnet->output_shapes.push_back(out_shapes);
}

}  // namespace qycompiler
