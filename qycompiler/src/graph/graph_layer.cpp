// GraphNode: one layer of the graph.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "cmd_extent_limits.h"
#include "graph/graph_internal.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_layer.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

// Ids count up from 0 in construction order. The per-type layer objects are handed this id, not
// the node, in most of the calls below.
int GraphNode::next_id = 0;

GraphNode::GraphNode() : id(next_id++), param() {}

// Frees through the type set_cpu_param() allocated with, a uint8_t array; a layer that owns no
// block has null here, which delete[] accepts.
GraphNode::~GraphNode() { delete[] static_cast<uint8_t*>(owned_cpu_param_); }

const TPUInfo& GraphNode::chip() const { return chip_of(owner_); }

// The per-type object of this layer's current kind.
static const std::shared_ptr<qycompiler_layer>& layer_object(const GraphNode* node) {
  const std::shared_ptr<qycompiler_layer>& obj =
      qycompiler_layer::get_qycompiler_layer(node->get_type());
  // Callers dereference the result without a test of their own, so a kind with no object has to
  // stop here.
  QY_ASSERT(obj != nullptr, "no layer object for layer_type=%d of layer_id=%d",
            static_cast<int>(node->get_type()), node->get_id());
  return obj;
}

CPU_LAYER_TYPE_T GraphNode::cpu_type() const {
  // op_type lies in a union, so it only means something while the layer holds the CPU record.
  QY_ASSERT(is_cpu());
  return static_cast<CPU_LAYER_TYPE_T>(param.layer_param_u.cpu_param.op_type);
}

std::string GraphNode::get_name() const {
  // No layer objects at all (no compiler made them: a bare graph) reads as
  // a kind without an object.
  std::shared_ptr<qycompiler_layer> obj =
      qycompiler_layer::qycompiler_layers_.empty()
          ? nullptr
          : qycompiler_layer::get_qycompiler_layer(get_type());
  if (obj == nullptr || obj->bound_graph() == nullptr) {
    // A kind without an object (or whose object reads no graph: this
    // node's graph belongs to no compiler) still gets a readable name.
    const char* e = get_layer_type_enum_name(get_type());
    std::string n = e != nullptr ? e : "UNKNOWN_LAYER";
    return n.compare(0, 6, "QYNET_") == 0 ? n.substr(6) : n;
  }
  // The prefix is cut before the specific operation is added, so only the kind's own name is
  // shortened: QYNET_ABC with a suffix _x reads ABC_x.
  std::string n = obj->get_layer_name(id);
  if (n.compare(0, 6, "QYNET_") == 0) n = n.substr(6);
  return n + obj->get_specific_op(id);
}

std::string GraphNode::get_specific_op() const { return layer_object(this)->get_specific_op(id); }

// A layer group cuts N and H, never C or W: on the QY7104X a tensor of more
// channels or columns (the axes from the fourth on) than a command's 16-bit
// field holds is left to the layer's global kernel, which cuts them itself.
static bool channels_fit_a_command(const GraphNode* node, qycompiler_layer* obj) {
  // The graph test comes first because the chip is asked through the object, which needs a bound
  // graph.
  if (obj->bound_graph() == nullptr || obj->chip().get_qytpu_arch() != QY7104X) return true;
  // Multiplies the axes from index 3 on, in 64 bits so that large extents do not wrap: shape [1,
  // 64, 32, 100, 8] gives 800, and a tensor of three axes or fewer gives 1.
  auto columns = [](const tensor_param& p) {
    int64_t w = 1;
    for (int i = 3; i < p.dims; ++i) w *= p.shape[i];
    return w;
  };
  // Null entries, tensors that are not neurons and tensors without a channel axis pass unchecked;
  // one channel or column extent that is too large fails the whole list.
  auto fits = [&](const std::vector<GraphEdge*>& tensors) {
    for (const GraphEdge* t : tensors)
      if (t != nullptr && is_NEURON(t->get_type()) && t->param.dims >= 2 &&
          (!cmd_extent_limits::extent_fits(t->param.shape[1]) ||
           !cmd_extent_limits::extent_fits(columns(t->param))))
        return false;
    return true;
  };
  return fits(node->ins) && fits(node->outs);
}

// Whether the layer may run in a layer group, asked of its per-type object.
// The environment's lists are read once: getenv_set keeps them for the
// process, so the references stay valid.
static bool may_run_local(const GraphNode* node, qycompiler_layer* obj) {
  const int id = node->get_id();
  // Any single veto is enough: the layer object's own, the 16-bit extents, the listed ids, then
  // the listed names.
  if (obj->if_set_to_global_layer(id)) return false;
  if (!channels_fit_a_command(node, obj)) return false;
  static const std::set<int>& ids = getenv_set<int>("QYCOMPILER_FORCE_GLOBAL_LAYER_BY_ID");
  if (ids.count(id) != 0) return false;
  static const std::set<std::string>& names =
      getenv_set<std::string>("QYCOMPILER_FORCE_GLOBAL_LAYER_BY_NAME");
  if (names.empty()) return true;
  // The names in the list are those of output tensors, not of layers; one matching output makes
  // the whole layer global.
  for (const GraphEdge* t : node->get_output_tensors()) {
    if (names.count(t->name) != 0) return false;
  }
  return true;
}

int GraphNode::get_imm_size(const int** input_slice_shapes) const {
  const std::shared_ptr<qycompiler_layer> obj = layer_object(this);
  // Same gate as can_be_local(), so a layer barred from groups reports no buffer and its object is
  // not asked for a size.
  if (!may_run_local(this, obj.get())) return 0;
  return obj->get_local_buffer_size(id, input_slice_shapes);
}

bool GraphNode::can_merge_relu(float upper_limit) const {
  return layer_object(this)->can_merge_relu(id, upper_limit);
}

bool GraphNode::can_merge_mulshift() const { return layer_object(this)->can_merge_mulshift(id); }

bool GraphNode::can_reorder() const { return layer_object(this)->may_support_reorder(id); }

bool GraphNode::is_reshape() const { return layer_object(this)->is_reshape_layer(id); }

bool GraphNode::output_shape_dynamic() const {
  return layer_object(this)->output_shape_is_dynamic(id);
}

bool GraphNode::must_dynamic_run() const { return layer_object(this)->must_dynamic_run(id); }

bool GraphNode::local_input_from_l2mem(int i) const {
  return layer_object(this)->local_layer_input_l2mem(id, i);
}

bool GraphNode::assign_dtype(DATA_TYPE_T dtype, const std::map<std::string, DATA_TYPE_T>& dtypes) {
  // Hands over the node itself, where the neighbouring queries pass only its id.
  return layer_object(this)->assign_dtype(this, dtype, dtypes);
}

bool GraphNode::shape_infer() {
  std::shared_ptr<qycompiler_layer> obj = layer_object(this);
  // A failed inference is only logged and returned as false; the caller decides whether that is
  // fatal.
  if (obj->tensor_info_inference(id)) return true;
  QYLOG(4) << obj->get_layer_name(id) << " do not support inference";
  return false;
}

bool GraphNode::can_be_local() const { return may_run_local(this, layer_object(this).get()); }

// ---- links ----

void GraphNode::add_input(GraphEdge* t, int pos) {
  // A null tensor is ignored and takes no slot, so later inputs move up by one position.
  if (t == nullptr) return;
  if (pos < 0) {
    ins.push_back(t);
  } else {
    // The condition text is logged as written.
    // clang-format off
    QY_ASSERT(pos<=(int)ins.size(), "pos=%d, ins.size()=%d", pos, (int)ins.size());
    // clang-format on
    ins.insert(ins.begin() + pos, t);
  }
  // The inputs may repeat a tensor but its consumer list names this layer once: for x * x, ins is
  // [x, x] while x->outs holds a single entry.
  if (!contains(t->outs, this)) t->outs.push_back(this);
}

void GraphNode::add_output(GraphEdge* t, int pos) {
  if (t == nullptr) return;
  // A tensor has one producer, so the old one lets go before this layer takes over. That may be
  // this layer itself, and pos then counts in the shortened list: with outs [a, b, c], adding a at
  // 2 first leaves [b, c] and ends as [b, c, a].
  if (t->in != nullptr) {
    GraphNode* prev = t->in;
    QYLOG(2) << "source layer of tensor_id=" << t->id << " is changed from layer_id=" << prev->id
             << " to layer_id=" << id;
    prev->remove_output(t);
  }
  if (pos < 0) {
    outs.push_back(t);
  } else {
    // The condition text is logged as written.
    // clang-format off
    QY_ASSERT(pos<=(int)outs.size(), "pos=%d, outs.size()=%d", pos, (int)outs.size());
    // clang-format on
    outs.insert(outs.begin() + pos, t);
  }
  t->in = this;
}

void GraphNode::replace_input(GraphEdge* old_in, GraphEdge* new_in) {
  QY_ASSERT(new_in != nullptr);
  // Every slot that holds old_in is changed and keeps its position: replacing a by c in [a, b, a]
  // gives [c, b, c]. Both consumer lists are updated on each hit, which is harmless when repeated,
  // and c still lists this layer once.
  for (GraphEdge*& slot : ins) {
    if (slot != old_in) continue;
    erase_all(old_in->outs, this);
    slot = new_in;
    if (!contains(new_in->outs, this)) new_in->outs.push_back(this);
  }
}

GraphEdge* GraphNode::replace_output(GraphEdge* old_out, GraphEdge* new_out) {
  QY_ASSERT(new_out != nullptr);
  // The new tensor must have no producer yet; unlike add_output(), this does not detach it from
  // another layer.
  QY_ASSERT(new_out->in == nullptr);
  QY_ASSERT(old_out);
  auto it = std::find(outs.begin(), outs.end(), old_out);
  if (it == outs.end()) QY_ASSERT(0, "Not find old_out tensor_id=%d", old_out->id);
  *it = new_out;
  // Only the producer side moves. The consumers of old_out still read it, now without a source, so
  // the caller has to relink them if they should follow new_out.
  old_out->in = nullptr;
  new_out->in = this;
  return new_out;
}

GraphEdge* GraphNode::remove_input(GraphEdge* t) {
  if (t == nullptr) return nullptr;
  // Drops the link on both sides, and all slots that hold the tensor go at once. The tensor itself
  // is not deleted; it is returned to the caller.
  erase_all(t->outs, this);
  erase_all(ins, t);
  return t;
}

GraphEdge* GraphNode::remove_input(int i) {
  if (i < 0 || i >= static_cast<int>(ins.size())) return nullptr;
  GraphEdge* t = ins[i];
  ins.erase(ins.begin() + i);
  erase_all(t->outs, this);
  return t;
}

GraphEdge* GraphNode::remove_output(GraphEdge* t) {
  if (t == nullptr) return nullptr;
  // Only the producer's own link is cleared: another layer's output keeps it.
  if (t->in == this) t->in = nullptr;
  erase_all(outs, t);
  return t;
}

GraphEdge* GraphNode::remove_output(int i) {
  // An index out of range changes nothing and returns null.
  if (i < 0 || i >= static_cast<int>(outs.size())) return nullptr;
  GraphEdge* t = outs[i];
  outs.erase(outs.begin() + i);
  if (t->in == this) t->in = nullptr;
  return t;
}

void GraphNode::swap_io_name() {
  // Only the names trade places; ids, links and data stay, and the pairing is only clear with one
  // input and one output.
  QY_ASSERT(ins.size() == 1 && outs.size() == 1);
  std::swap(ins[0]->name, outs[0]->name);
}

// ---- CPU parameters ----

void GraphNode::set_cpu_param(const void* bytes, int len) {
  // Null bytes are accepted only with a length of zero or less, which clears the block.
  QY_ASSERT(len <= 0 || bytes != nullptr, "layer_id=%d: %d CPU parameter bytes from null", id, len);
  cpu_layer_param& cp = param.layer_param_u.cpu_param;
  delete[] static_cast<uint8_t*>(owned_cpu_param_);
  owned_cpu_param_ = nullptr;
  cp.param_size = len;
  if (len > 0) {
    uint8_t* copy = new uint8_t[len];
    memcpy(copy, bytes, len);
    // The block is remembered outside the union as well, since a change of kind may overwrite
    // cp.param and the destructor must still find what to free.
    owned_cpu_param_ = copy;
    cp.param = copy;
  } else {
    cp.param = nullptr;
  }
}

void GraphNode::become_cpu_layer(CPU_LAYER_TYPE_T op) {
  // The union held another kind's record: its bytes are no pointer.
  if (!is_cpu()) param.layer_param_u.cpu_param.param = nullptr;
  // The kind is set after the is_cpu() test above, which has to see the old one.
  param.layer_type = QYNET_CPU;
  param.layer_param_u.cpu_param.op_type = op;
}

void GraphNode::own_cpu_param() {
  if (!is_cpu()) return;
  cpu_layer_param& cp = param.layer_param_u.cpu_param;
  const void* src = cp.param;
  const int len = cp.param_size;
  // Both pointers are dropped without freeing. The record may have come with a pointer to a block
  // held elsewhere, and set_cpu_param() would otherwise delete owned_cpu_param_ before copying
  // from src.
  cp.param = nullptr;
  owned_cpu_param_ = nullptr;
  if (src != nullptr && len > 0) {
    set_cpu_param(src, len);
  } else {
    // With nothing to copy the size is kept but never negative: 12 stays 12 and -1 becomes 0.
    cp.param_size = std::max(len, 0);
  }
}

void GraphNode::cpu_param_size_mismatch() {
  // Imitates the text of a failed assert and then aborts, so this does not return.
  fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", __FILE__, __LINE__, __func__,
          "param.layer_param_u.cpu_param.param_size == sizeof(T)");
  abort();
}

// ---- printing and dumps ----

void GraphNode::__print() const {
  std::stringstream ss;
  ss << "layer_id " << id << " \"" << get_name() << "\" in_tensor ";
  for (const GraphEdge* t : ins) t->print(ss, ", ");
  ss << "out_tensor ";
  for (const GraphEdge* t : outs) {
    // Each output is followed by the ids of the layers that read it, so the line shows where the
    // data goes next.
    std::vector<int> ids;
    for (const GraphNode* c : t->outs) ids.push_back(c->id);
    const std::string suffix =
        array_to_string<int>(ids.data(), static_cast<int>(ids.size()), " ", " ->(", "), ", 4);
    t->print(ss, suffix.c_str());
  }
  QYLOG(3) << ss.str();
}

void GraphNode::print(int up, int down) const {
  // Producers are printed before the layer and consumers after it. The walk up passes down = 0 and
  // the walk down passes up = 0, so siblings are not visited: print(1, 1) shows direct producers,
  // this layer and direct consumers. A layer reached along two paths is printed twice.
  if (up > 0) {
    for (const GraphEdge* t : ins) {
      if (t->in != nullptr) t->in->print(up - 1, 0);
    }
  }
  __print();
  if (down >= 1) {
    for (const GraphEdge* t : outs) {
      for (const GraphNode* c : t->outs) {
        if (c != nullptr) c->print(0, down - 1);
      }
    }
  }
}

void GraphNode::dump_global_data(const std::map<std::string, const void*>& refs,
                                 bool binary) const {
  const std::string prefix = "layer" + std::to_string(id);
  // Tensor ids keep the file names apart: input 12 of layer 7 is written as layer7_in12_data.
  std::vector<std::pair<const GraphEdge*, std::string>> items;
  for (const GraphEdge* t : ins) items.emplace_back(t, prefix + "_in" + std::to_string(t->id));
  for (const GraphEdge* t : outs) items.emplace_back(t, prefix + "_out" + std::to_string(t->id));
  for (const auto& item : items) {
    const GraphEdge* t = item.first;
    const std::string& n = item.second;
    t->dump_data((n + "_data").c_str(), binary);
    // References are keyed by tensor name, not id. The tensor's own data is already written by
    // now, so a missing reference only skips the second file.
    auto ref = refs.find(t->name);
    if (ref == refs.end()) {
      QYLOG(4) << "WARNING: reference of tensor-" << t->id << " does not exist!"
               << "\n";
      continue;
    }
    // The reference buffer holds the tensor's dynamic shape, by contract.
    int64_t count = 1;
    // The clamp keeps the index within eight axes. Shape [2, 3, 4] counts 24 elements, no axes
    // count 1, and a negative extent counts as 0 and makes the product 0.
    for (int i = 0; i < std::min(std::max(t->param.dims, 0), 8); ++i) {
      count *= std::max(t->param.shape_dyn[i], 0);
    }
    // The count goes in as the number of elements available, the bound against which the writer
    // checks the shape.
    write_tensor_file(n + "_refdata" + (binary ? ".bin" : ".txt"), ref->second, count,
                      t->param.data_type, t->param.shape_dyn, t->param.dims, binary);
  }
}

}  // namespace qycompiler
