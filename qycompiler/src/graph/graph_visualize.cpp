// DOT drawing of a layer set: one record node per layer (input ports, name,
// output ports), one node per tensor without producer, one edge per consumer,
// and a cluster per subnet and per layer group.
#include "graph/graph_visualize.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "optimizer/qycompiler_lg_pass.h"
#include "qycompiler_utils.h"
#include "qyfunc/qytpu_arch_info.h"
#include "subnets/qycompiler_subnet.h"

namespace qycompiler {

namespace {

template <typename T>
std::string mark(const std::string& prefix, const T* obj) {
  return prefix + std::to_string(obj->get_id());
}

// Names, values and op texts come from user models: escape what would end a
// quoted string, and in record labels also what would open a field or port.
std::string escape(const std::string& text, bool record) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const bool special =
        ch == '"' || ch == '\\' ||
        (record && (ch == '{' || ch == '}' || ch == '|' || ch == '<' || ch == '>'));
    if (special) out += '\\';
    out += ch;
  }
  return out;
}

std::string get_shape_string(const GraphEdge* t) {
  const int dims = std::min(std::max(t->param.dims, 0), 8);
  return array_to_string<int>(t->param.shape, dims, ",", "[", "]", 64);
}

std::string tensor_info_string(const GraphEdge* t, bool store_mode) {
  std::string s = mark("T", t) + ":" + get_tensor_type_short_string(t->get_type()) + "," +
                  get_data_type_string(t->get_data_type());
  // The switch is tested first so that drawings without store modes need no chip.
  if (store_mode && TPUInfo::get_qytpu_arch() == QY7104) {
    s += "," + get_tensor_store_mode_short_string(t->param.global_store_mode);
  }
  return s + "\\n" + get_shape_string(t);
}

std::string layer_info_node(const GraphNode* layer, bool store_mode) {
  std::string s = mark("L", layer) + " [label=\"{";
  std::string p = "IN:&#10;";
  auto ports = [&](const std::vector<GraphEdge*>& tensors) {
    s += "{";
    for (const GraphEdge* t : tensors) {
      s += "<" + mark("T", t) + "> " + tensor_info_string(t, store_mode) + "|";
      p += "  " + escape(t->name, false) + "&#10;";
    }
    s.back() = '}';
  };
  if (!layer->ins.empty()) {
    ports(layer->ins);
    s += "|";
  }
  std::string n = layer->get_name();
  n = n.substr(0, n.find('{'));
  s += mark("L", layer) + ":" + escape(n, true) + "|";
  p += "OUT:&#10;";
  if (!layer->outs.empty()) ports(layer->outs);
  s += "}\" tooltip=\"" + escape(n, false) + "&#10;" + p;
  std::string q;
  const std::map<std::string, std::string> params = get_layer_param_key_value(layer);
  if (!params.empty()) q = "PARAMS:&#10;";
  for (const auto& kv : params) {
    q += "  " + escape(kv.first, false) + " = " + escape(kv.second, false) + "&#10;";
  }
  if (!q.empty()) s += "&#10;" + q;
  return s + "\"];\n";
}

// At most 8 host elements, never more than the host buffer holds in the
// tensor's own data type.
std::string host_string(const GraphEdge* t) {
  const HostMem& mem = t->param.host_mem;
  if (mem.size() == 0) return "";
  const int elem = TPUInfo::get_data_byte_size(t->param.data_type);
  if (elem <= 0) return "";
  const uint64_t c = mem.size();
  const uint64_t held = mem.mem_size() / static_cast<uint64_t>(elem);
  const int shown = static_cast<int>(std::min<uint64_t>(std::min<uint64_t>(c, held), 8));
  return array_to_string(mem.raw_data(), t->param.data_type, shown, " ", "<", c > 8 ? "...>" : ">",
                         64);
}

std::string link_info_node(const GraphEdge* t, const LayerSet& layers, bool store_mode) {
  if (t->in == nullptr && t->outs.size() == 1 && t->outs[0] != nullptr &&
      (t->outs[0]->is(QYNET_COEFF2NEURON) || t->outs[0]->is(QYNET_SHAPE_CONST))) {
    return "";
  }
  std::string r, e;
  if (t->in != nullptr && layers.count(t->in) != 0) {
    e = mark("L", t->in) + ":" + mark("T", t) + ":s" + "->";
  } else if (t->in != nullptr) {
    e = mark("L", t->in) + "->";
  } else {
    r = mark("T", t) + " [label=\"" + tensor_info_string(t, store_mode) + "\"];\n";
    e = mark("T", t) + "->";
  }
  const std::string h = host_string(t);
  for (GraphNode* c : t->outs) {
    if (c == nullptr) continue;
    std::string d = mark("L", c);
    if (layers.count(c) != 0) d += ":" + mark("T", t) + ":n";
    r += e + d + " [tooltip=\"" + escape(t->name, false) + "&#10;" + e + mark("L", c) + "&#10;" +
         escape(h, false) + "\"];\n";
  }
  return r;
}

void subnet_cluster(std::ostream& os, const qycompiler_subnet& subnet) {
  const int id = subnet.get_subnet_id();
  os << "subgraph cluster_subnet_" << id << "{\n";
  const char* tag = nullptr;
  const char* color = nullptr;
  switch (subnet.get_subnet_type()) {
    case SUBNET_CMD:
      tag = "(TPU_CMD)";
      color = "blue";
      break;
    case SUBNET_IR:
      tag = "(TPU_IR)";
      color = "green";
      break;
    case SUBNET_CPU:
      tag = "(CPU)";
      color = "red";
      break;
    default:
      break;
  }
  if (tag != nullptr) {
    os << "    label=\"subnet_" << id << tag << "\";\n";
    os << "    color=" << color << "\n";
  }
  for (int lid : subnet.get_layer_ids()) os << "    L" << lid << ";\n";
  // Groups exist only once the group search has run on the subnet.
  if (subnet.get_pass_ir() != nullptr) {
    int k = 0;
    for (const LgInfo& group : subnet.get_pass_ir()->layer_groups) {
      os << "    subgraph cluster_layer_group_" << k << "{\n";
      os << "        label=\"group_" << k << "\";\n";
      os << "        style=filled;\n";
      os << "        color=lightgrey;\n";
      for (int lid : group.ids) os << "        L" << lid << ";\n";
      os << "    }\n";
      ++k;
    }
  }
  os << "}\n";
}

void collect_layers_into(GraphNode* layer, int up, int down, LayerSet& set) {
  set.insert(layer);
  if (up > 0) {
    for (GraphEdge* t : layer->ins) {
      if (t != nullptr && t->in != nullptr && set.count(t->in) == 0) {
        collect_layers_into(t->in, up - 1, down + 1, set);
      }
    }
  }
  if (down > 0) {
    for (GraphEdge* t : layer->outs) {
      if (t == nullptr) continue;
      for (GraphNode* c : t->outs) {
        if (c != nullptr && set.count(c) == 0) collect_layers_into(c, up + 1, down - 1, set);
      }
    }
  }
}

LayerSet collect_layers(GraphNode* start, int up, int down) {
  LayerSet set;
  if (start != nullptr) collect_layers_into(start, up, down, set);
  return set;
}

}  // namespace

namespace {

// The value forms of the parameter dump. Insertion never overwrites, so a
// key written first (the fused-operation keys) shadows a later one.
class Keys {
 public:
  explicit Keys(std::map<std::string, std::string>& m) : m_(m) {}

  void put(const char* key, std::string value) { m_.emplace(key, std::move(value)); }
  void i(const char* key, int32_t v) { put(key, std::to_string(v)); }
  // 8-bit fields are unsigned: a stored 0xFF reads 255.
  void i(const char* key, uint8_t v) { put(key, std::to_string(static_cast<int32_t>(v))); }
  void u(const char* key, uint32_t v) { put(key, std::to_string(v)); }
  void f(const char* key, float v) { put(key, std::to_string(v)); }
  void flag(const char* key, bool on) {
    if (on) put(key, "1");
  }
  template <typename T>
  void list(const char* key, const T* data, int n) {
    put(key, array_to_string<T>(data, n, " ", "[", "]", 64));
  }
  void i_bits(const char* key, int32_t v) {
    put(key, std::to_string(v) + bits(static_cast<uint32_t>(v)));
  }
  void u_bits(const char* key, uint32_t v) { put(key, std::to_string(v) + bits(v)); }
  void f_bits(const char* key, float v) {
    uint32_t raw = 0;
    std::memcpy(&raw, &v, sizeof(raw));
    put(key, std::to_string(v) + bits(raw));
  }

 private:
  static std::string bits(uint32_t raw) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), " [0x%08x]", raw);
    return buf;
  }
  std::map<std::string, std::string>& m_;
};

void fused_keys(const GraphNode* layer, Keys& k) {
  const layer_param& p = layer->param;
  k.flag("if_relu", p.if_relu != 0);
  if (p.if_relu != 0) k.f("relu_upper_limit", p.relu_upper_limit);
  k.flag("if_batchnorm", p.if_batchnorm != 0);
  k.flag("if_scale", p.if_scale != 0);
  k.flag("if_scale_bias", p.if_scale_bias != 0);
  k.flag("result_add", p.result_add != 0);
  if (p.if_mulshift != 0 || layer->is(QYNET_MULSHIFT)) {
    k.put("if_mulshift", "1");
    k.i("mul_val", p.mul_val);
    k.i("rshift_num", p.rshift_num);
  }
}

void conv_keys(const layer_param_u_t& u, Keys& k) {
  const conv_layer_param& c = u.conv_param;
  k.i("groups", c.groups);
  k.i("kh", c.kh);
  k.i("kw", c.kw);
  k.i("dh", c.dh);
  k.i("dw", c.dw);
  k.i("pad_h", c.pad_h);
  k.i("pad_h_after", c.pad_h_after);
  k.i("pad_w", c.pad_w);
  k.i("pad_w_after", c.pad_w_after);
  k.i("stride_h", c.stride_h);
  k.i("stride_w", c.stride_w);
  k.i("use_winograd", c.use_winograd);
  k.i("rshift_num", c.rshift_num);
  k.i("merge_weight_bias", c.merge_weight_bias);
  k.i("bias_sign", c.bias_sign);
  k.i("weight_is_tensor", c.weight_is_tensor);
  k.i("scale_axis", c.scale_axis);
  k.i("scale_axis_num", c.scale_axis_num);
  k.i("use_3ic_optimize", c.use_3ic_optimize);
  k.i("is_asym", c.is_asym);
  k.i("kzp_is_const", c.kzp_is_const);
  k.i("kzp_value", c.kzp_value);
  k.i("ipad_is_const", c.ipad_is_const);
  k.i("ipad_value", c.ipad_value);
  k.i("out_dtype", c.out_dtype);
  k.i("is_tf_same_pad", c.is_tf_same_pad);
}

void pool_keys(const layer_param_u_t& u, Keys& k) {
  const pool_layer_param& p = u.pool_param;
  k.i("kh", p.kh);
  k.i("kw", p.kw);
  k.i("pad_h", p.pad_h);
  k.i("pad_h_after", p.pad_h_after);
  k.i("pad_w", p.pad_w);
  k.i("pad_w_after", p.pad_w_after);
  k.i("stride_h", p.stride_h);
  k.i("stride_w", p.stride_w);
  k.i("is_avg_pool", p.is_avg_pool);
  k.i("avg_pooling_mode", p.avg_pooling_mode);
  k.i("is_global_pool", p.is_global_pool);
  k.i("out_ceil_mode", p.out_ceil_mode);
  k.i("dh", p.dh);
  k.i("dw", p.dw);
  k.i("scale", p.scale);
  k.i("rshift", p.rshift);
  k.i("rshift_mode", p.rshift_mode);
}

void pool3d_keys(const layer_param_u_t& u, Keys& k) {
  const pool3d_layer_param& p = u.pool3d_param;
  k.i("kt", p.kt);
  k.i("kh", p.kh);
  k.i("kw", p.kw);
  k.i("pad_t", p.pad_t);
  k.i("pad_t_after", p.pad_t_after);
  k.i("pad_h", p.pad_h);
  k.i("pad_h_after", p.pad_h_after);
  k.i("pad_w", p.pad_w);
  k.i("pad_w_after", p.pad_w_after);
  k.i("stride_t", p.stride_t);
  k.i("stride_h", p.stride_h);
  k.i("stride_w", p.stride_w);
  k.i("is_avg_pool", p.is_avg_pool);
  k.i("avg_pooling_mode", p.avg_pooling_mode);
  k.i("is_global_pool", p.is_global_pool);
  k.i("out_ceil_mode", p.out_ceil_mode);
}

void lrn_keys(const layer_param_u_t& u, Keys& k) {
  const lrn_layer_param& p = u.lrn_param;
  k.f("alpha", p.alpha);
  k.i("size", p.size);
  k.f("beta", p.beta);
  k.f("k", p.k);
  k.f("scale_in", p.scale_in);
  k.f("scale_out", p.scale_out);
  k.i("shift_fix8b", p.shift_fix8b);
}

void prelu_keys(const layer_param_u_t& u, Keys& k) {
  const prelu_layer_param& p = u.prelu_param;
  k.i("channel_shared", p.channel_shared);
  k.f("shared_slope", p.shared_slope);
  k.i("rshift_bit", p.rshift_bit);
}

void concat_keys(const layer_param_u_t& u, Keys& k) {
  k.i("concat_axis", u.concat_param.concat_axis);
}

void batchnorm_keys(const layer_param_u_t& u, Keys& k) {
  const batchnorm_layer_param& p = u.batchnorm_param;
  k.f("scale_ma", p.scale_ma);
  k.f("eps", p.eps);
  k.i("if_activated", p.if_activated);
  k.i("active_layer_type", p.active_layer_type);
  k.i("scale_axis", p.scale_axis);
  k.i("scale_axis_num", p.scale_axis_num);
}

void scale_keys(const layer_param_u_t& u, Keys& k) {
  const scale_layer_param& p = u.scale_param;
  k.i("shape_axis", p.shape_axis);
  k.i("shape_axis_num", p.shape_axis_num);
  k.i("scale_is_coeff", p.scale_is_coeff);
  k.i("bias_is_coeff", p.bias_is_coeff);
}

void eltwise_keys(const layer_param_u_t& u, Keys& k) {
  const eltwise_layer_param& p = u.eltwise_param;
  k.list<float>("bottom_coeff", p.bottom_coeff, 8);
  k.i("op_code", p.op_code);
  k.list<int>("in_rshift_num", p.in_rshift_num, 8);
}

void lstm_keys(const layer_param_u_t& u, Keys& k) {
  const lstm_layer_param& p = u.lstm_param;
  k.i("input_n", p.input_n);
  k.i("seq_len", p.seq_len);
  k.i("input_dim", p.input_dim);
  k.i("input_static_dim", p.input_static_dim);
  k.i("output_dim", p.output_dim);
  k.i("user_define_cont", p.user_define_cont);
  k.i("with_input_static", p.with_input_static);
  k.i("expose_hidden", p.expose_hidden);
}

void permute_keys(const layer_param_u_t& u, Keys& k) {
  k.list<int>("permute_order", u.permute_param.permute_order, 4);
}

void reorg_keys(const layer_param_u_t& u, Keys& k) {
  const reorg_layer_param& p = u.reorg_param;
  k.i("stride", p.stride);
  k.i("reverse", p.reverse);
  k.i("out_split_c", p.out_split_c);
  k.i("out_merge_c", p.out_merge_c);
}

void reduction_keys(const layer_param_u_t& u, Keys& k) {
  k.i("operation", u.reduction_param.operation);
  k.i("coeff", u.reduction_param.coeff);
}

void normalize_keys(const layer_param_u_t& u, Keys& k) {
  const normalize_layer_param& p = u.normalize_param;
  k.f("eps", p.eps);
  k.f("scale_val", p.scale_val);
  k.i("across_spatial", p.across_spatial);
  k.i("channel_shared", p.channel_shared);
}

void priorbox_keys(const layer_param_u_t& u, Keys& k) {
  const priorbox_layer_param& p = u.priorbox_param;
  // A count outside the list's capacity would read past it: show 0..8.
  auto in_use = [](int32_t n) { return std::min(std::max(n, 0), 8); };
  k.list<float>("min_sizes", p.min_sizes, in_use(p.min_num));
  k.list<float>("max_sizes", p.max_sizes, in_use(p.max_num));
  k.list<float>("aspect_ratios", p.aspect_ratios, in_use(p.ar_num));
  k.list<float>("variance", p.variance, in_use(p.var_num));
  k.i("num_priors", p.num_priors);
  k.i("img_w", p.img_w);
  k.i("img_h", p.img_h);
  k.f("step_w", p.step_w);
  k.f("step_h", p.step_h);
  k.f("offset", p.offset);
  k.f("thTop", p.thTop);
  k.i("bottom_0_width", p.bottom_0_width);
  k.i("bottom_0_height", p.bottom_0_height);
  k.i("bottom_1_width", p.bottom_1_width);
  k.i("bottom_1_height", p.bottom_1_height);
  k.i("dim", p.dim);
  k.i("has_dim", p.has_dim);
  k.i("flip", p.flip);
  k.i("clip", p.clip);
}

void softmax_keys(const layer_param_u_t& u, Keys& k) {
  const softmax_layer_param& p = u.softmax_param;
  k.i("softmax_dim", p.softmax_dim);
  k.i("begin_axis", p.begin_axis);
  k.i("end_axis", p.end_axis);
  k.f("scale_val", p.scale_val);
  k.i("log", p.log);
}

void active_keys(const layer_param_u_t& u, Keys& k) {
  const active_layer_param& p = u.active_param;
  k.i("active_type", p.active_type);
  k.f("input_scale_back2float", p.input_scale_back2float);
  k.f("output_scale_back2float", p.output_scale_back2float);
  k.list<float>("coeffs", p.coeffs, 8);
}

void upsample_keys(const layer_param_u_t& u, Keys& k) { k.i("size", u.upsample_param.size); }

void multiregion_keys(const layer_param_u_t& u, Keys& k) {
  const multiregion_layer_param& p = u.multiregion_param;
  k.i("input_num", p.input_num);
  k.i("classes", p.classes);
  k.i("coords", p.coords);
  k.i("nums", p.nums);
  k.list<int>("Activate_parm", p.Activate_parm, 4);
}

using KeyTable = void (*)(const layer_param_u_t&, Keys&);

// Layer type -> its key table; a type without a row has an empty dump.
const std::map<int, KeyTable>& key_tables() {
  static const std::map<int, KeyTable> tables = {
      {QYNET_CONV, conv_keys},
      {QYNET_POOL, pool_keys},
      {QYNET_POOL3D, pool3d_keys},
      {QYNET_LRN, lrn_keys},
      {QYNET_PRELU, prelu_keys},
      {QYNET_CONCAT, concat_keys},
      {QYNET_BATCHNORM, batchnorm_keys},
      {QYNET_SCALE, scale_keys},
      {QYNET_ELTWISE, eltwise_keys},
      {QYNET_LSTM, lstm_keys},
      {QYNET_PERMUTE, permute_keys},
      {QYNET_REORG, reorg_keys},
      {QYNET_REDUCTION, reduction_keys},
      {QYNET_NORMALIZE, normalize_keys},
      {QYNET_PRIORBOX, priorbox_keys},
      {QYNET_SOFTMAX, softmax_keys},
      {QYNET_ACTIVE, active_keys},
      {QYNET_UPSAMPLE, upsample_keys},
      {QYNET_MULTIREGION, multiregion_keys},
  };
  return tables;
}

}  // namespace

std::map<std::string, std::string> get_layer_param_key_value(const GraphNode* layer) {
  std::map<std::string, std::string> m;
  const auto& tables = key_tables();
  const auto it = tables.find(static_cast<int>(layer->param.layer_type));
  if (it == tables.end()) return m;
  Keys k(m);
  fused_keys(layer, k);
  it->second(layer->param.layer_param_u, k);
  return m;
}

void export_graph(const LayerSet& layers, std::ostream& os, bool store_mode,
                  std::vector<std::shared_ptr<qycompiler_subnet>> subnets) {
  os << "digraph g {" << std::endl;
  os << "node [shape=record];" << std::endl;
  for (const auto& subnet : subnets) {
    if (subnet != nullptr) subnet_cluster(os, *subnet);
  }
  TensorSet tensors;
  for (const GraphNode* layer : layers) {
    os << layer_info_node(layer, store_mode);
    tensors.insert(layer->ins.begin(), layer->ins.end());
    tensors.insert(layer->outs.begin(), layer->outs.end());
  }
  for (const GraphEdge* t : tensors) os << link_info_node(t, layers, store_mode);
  os << "}";
}

void export_graph(const LayerSet& layers, const char* path, bool store_mode,
                  std::vector<std::shared_ptr<qycompiler_subnet>> subnets) {
  std::ofstream os(path, std::ios::out | std::ios::trunc);
  export_graph(layers, os, store_mode, std::move(subnets));
}

void export_graph_partial(GraphNode* start, const char* path, int up, int down, bool store_mode) {
  std::ofstream os(path, std::ios::out | std::ios::trunc);
  export_graph(collect_layers(start, up, down), os, store_mode, {});
}

}  // namespace qycompiler
