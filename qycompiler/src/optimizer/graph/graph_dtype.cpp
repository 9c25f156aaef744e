// Mixed-precision data-type assignment: the table of requested types built
// from the environment, and its application with conversions at the borders.
#include "optimizer/graph/graph_dtype.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "half_lanes.h"
#include "qycompiler_convert.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"

namespace qycompiler {

namespace {

bool keep_input_dtype = true;
bool keep_output_dtype = true;

const char* const env_vars[] = {
    "QYCOMPILER_LAYER_DTYPE_CONFIG",   "QYCOMPILER_LAYER_DTYPE_FILE",
    "QYCOMPILER_BFLOAT16_LAYER_IDS",   "QYCOMPILER_FLOAT16_LAYER_IDS",
    "QYCOMPILER_BFLOAT16_LAYER_NAMES", "QYCOMPILER_FLOAT16_LAYER_NAMES",
    "QYCOMPILER_BFLOAT16_LAYER_TYPES", "QYCOMPILER_FLOAT16_LAYER_TYPES",
    "QYCOMPILER_LAYER_DTYPE_MODE",
};

using str_dtype_info_t = std::vector<std::pair<std::vector<std::string>, DATA_TYPE_T>>;

const str_dtype_info_t& str_dtype_info() {
  static const str_dtype_info_t info = {
      {{"fp32", "f32", "float32"}, DTYPE_FP32},
      {{"fp16", "f16", "float16"}, DTYPE_FP16},
      {{"bfp16", "bf16", "bfloat16"}, DTYPE_BFP16},
      {{"i32", "int32"}, DTYPE_INT32},
      {{"i16", "int16"}, DTYPE_INT16},
      {{"i8", "int8"}, DTYPE_INT8},
      {{"u32", "uint32"}, DTYPE_UINT32},
      {{"u16", "uint16"}, DTYPE_UINT16},
      {{"u8", "uint8", "byte"}, DTYPE_UINT8},
  };
  return info;
}

const std::map<std::string, DATA_TYPE_T> default_auto_info = {
    {"ACTIVE(SQUARE)", DTYPE_FP16},   {"BATCHNORM", DTYPE_FP16},      {"BATCH_MATMUL", DTYPE_FP16},
    {"BROADCAST_BINARY", DTYPE_FP16}, {"CONST_BINARY", DTYPE_FP16},   {"CONV", DTYPE_FP16},
    {"CONV3D", DTYPE_FP16},           {"CUMSUM", DTYPE_FP16},         {"DECONV3D", DTYPE_FP16},
    {"ELTWISE", DTYPE_FP16},          {"ELTWISE_BINARY", DTYPE_FP16}, {"FC", DTYPE_FP16},
    {"INTERP", DTYPE_FP16},           {"PAD3D", DTYPE_FP16},          {"POOL", DTYPE_FP16},
    {"POOL3D", DTYPE_FP16},           {"PRELU", DTYPE_FP16},          {"PYTORCH_LSTM", DTYPE_FP16},
    {"REDUCE_FULL", DTYPE_FP16},      {"RELU", DTYPE_FP16},           {"SCALE", DTYPE_FP16},
    {"SELECT", DTYPE_FP16},
};

const std::set<std::string> default_fp16_layer_types = {
    "ACTIVE(SQUARE)", "BATCHNORM",   "BATCH_MATMUL",   "BROADCAST_BINARY",
    "CONST_BINARY",   "CONV",        "CONV3D",         "CUMSUM",
    "DECONV3D",       "ELTWISE",     "ELTWISE_BINARY", "FC",
    "INTERP",         "PAD3D",       "POOL",           "PRELU",
    "PYTORCH_LSTM",   "REDUCE_FULL", "RELU",           "SCALE",
    "SELECT",
};

const std::set<std::string> default_fallthrough_layer_types = {
    "DEPTH2SPACE", "EXPAND",  "EXPAND_DIM",  "FLATTEN",     "PAD",  "RESHAPE",   "SHAPE_ASSIGN",
    "SLICE",       "SPLITTF", "SQUEEZE_DIM", "STRIDESLICE", "TILE", "TRANSPOSE",
};

using dtype_entry_t = std::pair<DATA_TYPE_T, std::map<std::string, DATA_TYPE_T>>;

// What the selection reads of one layer.
struct layer_names_t {
  int id;
  std::string type_name;
  std::string layer_name;  // its first output's name
  bool has_name;
};

std::vector<layer_names_t> collect_layer_names(Graph* graph) {
  std::vector<layer_names_t> out;
  for (GraphNode* l : graph->all_layers()) {
    const bool named = !l->outs.empty();
    out.push_back({l->id, l->get_name(), named ? l->outs[0]->name : std::string(), named});
  }
  return out;
}

// Each layer takes the first pattern that matches it; its entry is
// replaced whole.
template <typename Patterns, typename TypeOf>
void select_layers(const std::vector<layer_names_t>& layers, const Patterns& patterns,
                   bool by_layer_name, TypeOf type_of, layer_dtype_table& table) {
  for (const layer_names_t& l : layers) {
    if (by_layer_name && !l.has_name) continue;
    for (const auto& p : patterns) {
      if (layer_type_name_match(by_layer_name ? l.layer_name : l.type_name, type_of.key(p))) {
        table[l.id] = dtype_entry_t(type_of.type(p), {});
        break;
      }
    }
  }
}

// Pattern readers for select_layers: a name with one type for all, or a
// map entry carrying its own type.
struct same_type {
  DATA_TYPE_T t;
  const std::string& key(const std::string& p) const { return p; }
  DATA_TYPE_T type(const std::string&) const { return t; }
};
struct entry_type {
  const std::string& key(const std::pair<const std::string, DATA_TYPE_T>& p) const {
    return p.first;
  }
  DATA_TYPE_T type(const std::pair<const std::string, DATA_TYPE_T>& p) const { return p.second; }
};

void merge_entry(layer_dtype_table& table, int id, const dtype_entry_t& e) {
  auto it = table.find(id);
  // A line without its own type only hands over per-tensor types.
  if (it != table.end() && it->second.first != DTYPE_UNKNOWN && e.first == DTYPE_UNKNOWN) {
    it->second.second = e.second;
  } else {
    table[id] = e;
  }
}

// One configuration source (the file's lines or the CONFIG items): within it
// a later line for the same selector wins; ids beat names beat types.
void apply_config_source(const std::vector<std::string>& lines,
                         const std::vector<layer_names_t>& layers, layer_dtype_table& table) {
  std::map<int, dtype_entry_t> by_id;
  std::map<std::string, dtype_entry_t> by_name, by_type;
  for (const std::string& line : lines) {
    std::map<std::string, std::string> items = string_to_map<std::string>(line, ',', '=');
    auto out = items.find("out");
    dtype_entry_t e;
    e.first = string_to_dtype(out != items.end() ? out->second : std::string());
    for (const auto& kv : items) {
      if (kv.first == "name" || kv.first == "id" || kv.first == "out" || kv.first == "type")
        continue;
      e.second[kv.first] = string_to_dtype(kv.second);
    }
    if (items.count("id")) {
      by_id[string_to_value<int>(items["id"])] = e;
    } else if (items.count("name")) {
      by_name[items["name"]] = e;
    } else if (items.count("type")) {
      by_type[items["type"]] = e;
    } else {
      QYLOG(2) << "Invalid line for dtype config: " << line;
    }
  }
  for (const auto& kv : by_type) {
    for (const layer_names_t& l : layers) {
      if (l.type_name == kv.first) merge_entry(table, l.id, kv.second);
    }
  }
  for (const auto& kv : by_name) {
    for (const layer_names_t& l : layers) {
      if (l.has_name && l.layer_name == kv.first) merge_entry(table, l.id, kv.second);
    }
  }
  for (const auto& kv : by_id) merge_entry(table, kv.first, kv.second);
}

std::string conversion_name(const GraphEdge* t, DATA_TYPE_T to) {
  return t->name + "$assign_dtypes_" + get_data_type_string(to);
}

// The tensor converting `src` (an input of the visited layer, or one of its
// outputs) to `to`: the one of that name, else a new conversion layer.
// Anything else under that name stops the pass.
GraphEdge* conversion_of(Graph* graph, GraphEdge* src, DATA_TYPE_T to, bool is_input) {
  const std::string name = conversion_name(src, to);
  GraphEdge* new_tensor = graph->get_tensor_by_name(name);
  if (new_tensor == nullptr) {
    graph->add_dtype_convert_layer(src->name, to, ROUND_INF, name);
    new_tensor = graph->get_tensor_by_name(name);
  }
  const GraphEdge* in = src;
  const GraphEdge* out = src;
  if (is_input) {
    QY_ASSERT(
        new_tensor->in && new_tensor->in->is(QYNET_DTYPE_CONVERT) && new_tensor->in->ins[0] == in,
        "new tensor_id=%d must be converted from tensor_id=%d", new_tensor->id, in->id);
  } else {
    QY_ASSERT(
        new_tensor->in && new_tensor->in->is(QYNET_DTYPE_CONVERT) && new_tensor->in->ins[0] == out,
        "new tensor_id=%d must be converted from tensor_id=%d", new_tensor->id, out->id);
  }
  return new_tensor;
}

template <typename H>
void write_floats(HostMem& mem, const std::vector<float>& v, DATA_TYPE_T t) {
  std::vector<H> out(v.size());
  size_t i = 0;
  if constexpr (std::is_same<H, tpu::fp16>::value) {
    // Four at a time: the lanes give the scalar narrowing's bits.
    for (; i + 4 <= v.size(); i += 4) {
      half_number::f32x4 f;
      std::memcpy(&f, &v[i], sizeof f);
      const half_number::u32x4 h = half_number::fp16_narrow_lanes(f);
      for (int k = 0; k < 4; ++k) out[i + k].bits = static_cast<uint16_t>(h[k]);
    }
  } else if constexpr (std::is_same<H, tpu::bf16>::value) {
    // Likewise: nearest even, a binary32 denormal to a signed zero (the
    // lanes' mark of one is not needed), any NaN to 0x7FFF, as
    // fp32_to_bf16.
    for (; i + 4 <= v.size(); i += 4) {
      half_number::f32x4 f;
      std::memcpy(&f, &v[i], sizeof f);
      half_number::i32x4 denormal;
      const half_number::u32x4 h = half_number::bf16_round_lanes(f, &denormal) >> 16;
      for (int k = 0; k < 4; ++k) out[i + k].bits = static_cast<uint16_t>(h[k]);
    }
  }
  for (; i < v.size(); ++i) out[i] = convert_element<float, H>(v[i]);
  mem.raw_assign(out.data(), static_cast<int64_t>(out.size()), t);
}

template <typename H>
void read_floats(const HostMem& mem, std::vector<float>& v) {
  const H* src = static_cast<const H*>(mem.data());
  for (size_t i = 0; i < v.size(); ++i) v[i] = element_as_float(src[i]);
}

// A finite FP32 constant that a 16-bit type cannot hold becomes an
// infinity there (transformers' masks use the FP32 minimum), and 0 * -inf
// is NaN where the net computes 0: such a layer stays in FP32.
// Every FP32 weight passes this test, so it compares magnitudes: the
// conversion rounds |v| monotonically, so a finite value of sign s becomes
// an infinity from one code on, found once per type and sign by bisection
// over the FP32 codes with the conversion itself: the least |code| of each
// sign (+, -) that the conversion to `to` (FP16 or BF16) takes to an
// infinity.
struct infinity_edges {
  uint32_t least[2];
};

const infinity_edges& infinity_edges_of(DATA_TYPE_T to) {
  auto find = [](auto convert) {
    infinity_edges e;
    for (uint32_t sign = 0; sign < 2; ++sign) {
      uint32_t lo = 0, hi = 0x7f800000u;  // lo finite, hi past the finite codes
      while (hi - lo > 1) {
        const uint32_t mid = lo + (hi - lo) / 2;
        float f;
        const uint32_t code = mid | (sign << 31);
        std::memcpy(&f, &code, sizeof f);
        (std::isfinite(convert(f)) ? lo : hi) = mid;
      }
      e.least[sign] = hi;
    }
    return e;
  };
  static const infinity_edges fp16 =
      find([](float f) { return element_as_float(convert_element<float, tpu::fp16>(f)); });
  static const infinity_edges bf16 =
      find([](float f) { return element_as_float(convert_element<float, tpu::bf16>(f)); });
  return to == DTYPE_FP16 ? fp16 : bf16;
}

inline bool past_edges(uint32_t code, const infinity_edges& e) {
  const uint32_t mag = code & 0x7fffffffu;
  return mag < 0x7f800000u && mag >= e.least[code >> 31];
}

bool narrows_to_infinity(float v, DATA_TYPE_T to) {
  uint32_t code;
  std::memcpy(&code, &v, sizeof code);
  return past_edges(code, infinity_edges_of(to));
}

// A nonzero factor below the type's smallest normal is held there as a
// subnormal, a few percent off (1e-6 in FP16), and a product carries that
// error relative to every element: such a product by a number stays in
// FP32. A coefficient tensor with a few tiny entries (a layer scale, a
// random row) keeps its type: their products are tiny too, and the FP32
// form of a product by a tensor constant has no model of its input.
bool narrows_to_subnormal(float v, DATA_TYPE_T to) {
  const double least_normal = to == DTYPE_FP16 ? std::ldexp(1.0, -14) : std::ldexp(1.0, -126);
  return v != 0 && std::fabs(v) < least_normal;
}

bool holds_constants_of(const GraphNode* layer, DATA_TYPE_T to) {
  if (to != DTYPE_FP16 && to != DTYPE_BFP16) return true;
  const layer_param_u_t& u = layer->param.layer_param_u;
  if (layer->is(QYNET_CONST_BINARY) &&
      (narrows_to_infinity(u.const_binary_param.b_value, to) ||
       (u.const_binary_param.binary_op == BINARY_MUL &&
        narrows_to_subnormal(u.const_binary_param.b_value, to))))
    return false;
  if (layer->is(QYNET_SELECT)) {
    const select_layer_param& q = u.select_param;
    if ((q.s0_is_const && narrows_to_infinity(q.s0_value, to)) ||
        (q.s1_is_const && narrows_to_infinity(q.s1_value, to)))
      return false;
  }
  if (layer->is(QYNET_PAD3D) && narrows_to_infinity(u.pad3d_param.pad_val, to)) return false;
  for (const GraphEdge* in : layer->ins) {
    if (!in->is_coeff() || !in->has_host_data() || in->get_data_type() != DTYPE_FP32) continue;
    const int64_t n = std::min<int64_t>(in->get_elem_num(),
                                        static_cast<int64_t>(in->param.host_mem.mem_size() / 4));
    // The codes read as words, the edges looked up once: no early exit, so
    // that the loop runs in vectors (a weight past the range is rare).
    const infinity_edges& e = infinity_edges_of(to);
    const auto* bytes = static_cast<const unsigned char*>(in->param.host_mem.data());
    bool past = false;
    for (int64_t i = 0; i < n; ++i) {
      uint32_t code;
      std::memcpy(&code, bytes + 4 * i, sizeof code);
      past |= past_edges(code, e);
    }
    if (past) return false;
  }
  return true;
}

// Values computed on the host from sizes (a shape tensor) are FP32 or INT32
// only: a 16-bit layer reading one would need a 16-bit shape cast, which the
// host has not. Such a layer stays in its type, read through converters.
bool reads_host_shape_values(const GraphNode* layer, DATA_TYPE_T to) {
  if (to != DTYPE_FP16 && to != DTYPE_BFP16) return false;
  return std::any_of(layer->ins.begin(), layer->ins.end(),
                     [](const GraphEdge* t) { return t->is(QYNET_NEURON_SHAPE); });
}

// One visited layer: ask the class, then repair inputs and outputs.
void assign_layer(NetGraph* net, GraphNode* layer, const dtype_entry_t& entry,
                  const std::vector<DATA_TYPE_T>& initial, const layer_dtype_table& table) {
  Graph* graph = net->get_basic_graph();
  // A movement that follows its input's type reads a shape tensor beside its
  // data in a dynamic net (a view's shape assignment): left untyped, its
  // output would stay FP32 while the chip passes the 16-bit input on.
  const bool follows_input = entry.first == DTYPE_UNKNOWN;
  for (const GraphEdge* t : layer->ins) {
    if (follows_input && t->is(QYNET_NEURON_SHAPE)) continue;
    if (!is_float_type(t->get_data_type())) return;
  }
  std::vector<DATA_TYPE_T> in_types, out_types;
  for (const GraphEdge* t : layer->ins) in_types.push_back(t->get_data_type());
  for (const GraphEdge* t : layer->outs) out_types.push_back(t->get_data_type());
  const bool ok = layer->assign_dtype(entry.first, entry.second);

  // The typing may give the layer inputs of its own (a host copy of a
  // shape operand): they come typed and had no type before to go back to.
  const std::vector<GraphEdge*> ins = layer->ins;
  for (size_t i = 0; i < ins.size() && i < in_types.size(); ++i) {
    GraphEdge* in = ins[i];
    DATA_TYPE_T from = in_types[i], to = in->get_data_type();
    if (!ok) {
      from = in->get_data_type();
      to = i < initial.size() ? initial[i] : from;
    }
    if (from == to) continue;
    if (in->in == nullptr || in->in->is(QYNET_COEFF2NEURON)) {
      if (in->is_coeff()) {
        GraphEdge* t = in;
        if (std::any_of(in->outs.begin(), in->outs.end(),
                        [&](const GraphNode* c) { return c != layer; })) {
          t = net->clone_coeff_to_layer(in, layer);
          in->set_data_type(from);
        }
        convert_tensor_host_data(t, from, to, ROUND_INF);
        // The field follows the bytes, also where a refusing layer left it.
        t->set_data_type(to);
        if (t->in != nullptr && t->in->is(QYNET_COEFF2NEURON) && !t->in->ins.empty()) {
          GraphEdge* source = t->in->ins[0];
          source->param = t->param;
          source->set_type(QYNET_COEFF);
        }
        continue;
      }
      // A refusing layer never retypes a net input that others read.
      if (!keep_input_dtype && ok) {
        net->set_io_dtype(in->name.c_str(), to, 1.0f, from);
        // Readers without a type entry of their own were built for the old
        // type: they read it through a converter.
        const std::vector<GraphNode*> readers = in->outs;
        for (GraphNode* c : readers) {
          if (c == layer || table.count(c->id)) continue;
          c->replace_input(in, conversion_of(graph, in, from, false));
        }
        continue;
      }
    }
    in->set_data_type(from);
    layer->replace_input(in, conversion_of(graph, in, to, true));
  }

  for (size_t j = 0; j < layer->outs.size() && j < out_types.size(); ++j) {
    GraphEdge* out = layer->outs[j];
    const DATA_TYPE_T before = out_types[j], now = out->get_data_type();
    if (before == now) continue;
    // A net output keeps its type, also one that other layers read: its
    // graph-output layer and the readers that take their input's type (or
    // were built for the old one) read the converted tensor with the
    // output's name; readers of a 16-bit type of their own keep the 16-bit
    // one. Else the rewrites fold the output's name onto a reader's input.
    const std::vector<GraphNode*> readers = out->outs;
    const bool net_output =
        readers.empty() || std::any_of(readers.begin(), readers.end(),
                                       [](const GraphNode* c) { return c->is(QYNET_OUTPUT); });
    if (keep_output_dtype && net_output) {
      const std::string name = conversion_name(out, before);
      graph->add_dtype_convert_layer(out->name, before, ROUND_INF, name);
      GraphEdge* converted = graph->get_tensor_by_name(name);
      std::swap(out->name, converted->name);
      for (GraphNode* c : readers) {
        const auto typed = table.find(c->id);
        if (c->is(QYNET_OUTPUT) || typed == table.end() || typed->second.first == DTYPE_UNKNOWN)
          c->replace_input(out, converted);
      }
      continue;
    }
    net->set_io_dtype(out->name.c_str(), now, 1.0f, before);
    const std::vector<GraphNode*> consumers = out->outs;
    for (GraphNode* c : consumers) {
      if (table.count(c->id)) continue;
      c->replace_input(out, conversion_of(graph, out, before, false));
    }
  }
}

}  // namespace

bool keep_graph_input_dtype() { return keep_input_dtype; }
bool keep_graph_output_dtype() { return keep_output_dtype; }

bool should_assign_dtypes() {
  for (const char* name : env_vars) {
    if (std::getenv(name) != nullptr) return true;
  }
  return false;
}

std::string lower(const std::string& text) {
  std::string s = text;
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

DATA_TYPE_T string_to_dtype(const std::string& name) {
  const std::string n = lower(name);
  for (const auto& group : str_dtype_info()) {
    if (std::find(group.first.begin(), group.first.end(), n) != group.first.end()) {
      return group.second;
    }
  }
  QYLOG(2) << "unknown dtype str:" << name;
  return DTYPE_UNKNOWN;
}

bool layer_type_name_match(std::string a, std::string b) {
  if (a == b) return true;
  a = lower(a);
  b = lower(b);
  if (a == b) return true;
  for (std::string* s : {&a, &b}) {
    const size_t close = s->rfind(')');
    if (close != std::string::npos) s->erase(close + 1);
  }
  if (a == b) return true;
  for (std::string* s : {&a, &b}) {
    const size_t open = s->rfind('(');
    if (open != std::string::npos) s->erase(open);
  }
  // A bare ACTIVE names no activation: each one is its own type.
  return a == b && a != "active";
}

// The values less their mean, as a norm's split computes them: a
// subtraction whose second operand a reduction made.
bool centred(const GraphNode* l) {
  const std::string n = l->get_name();
  if (n.size() < 5 || n.compare(n.size() - 5, 5, "(SUB)") != 0 || l->ins.size() != 2) return false;
  const GraphNode* mean = l->ins[1]->in;
  return mean != nullptr && mean->get_name().rfind("REDUCE", 0) == 0;
}

// FP16 holds the square of values up to 256 only: the square of a norm's
// centred values that only reductions read (its variance, a split this
// compiler chose) is left FP32 with them, so the variance of values in the
// hundreds is no infinity. A net's own square keeps its type.
void keep_fp32_variances(Graph* graph, layer_dtype_table& table) {
  for (GraphNode* l : graph->all_layers()) {
    const auto it = table.find(l->id);
    if (it == table.end() || it->second.first != DTYPE_FP16 ||
        !layer_type_name_match(l->get_name(), "ACTIVE(SQUARE)") || l->ins.empty() ||
        l->ins[0]->in == nullptr || !centred(l->ins[0]->in)) {
      continue;
    }
    std::vector<int> readers;
    bool reduced = !l->outs.empty();
    for (const GraphEdge* t : l->outs) {
      reduced = reduced && !t->outs.empty();
      for (const GraphNode* c : t->outs) {
        reduced = reduced && c->get_name().rfind("REDUCE", 0) == 0;
        readers.push_back(c->id);
      }
    }
    if (!reduced) continue;
    table.erase(it);
    for (int id : readers) table.erase(id);
  }
}

// The chip's 16-bit average pool sums its window in its own type: a sum of
// more than 256 values in the hundreds passes FP16's 65504 (an ASPP's image
// pool of 28x28 does at a mean of 84). Such a window stays FP32; BF16 has
// FP32's range.
void keep_fp32_wide_average_pools(Graph* graph, layer_dtype_table& table) {
  constexpr int64_t kWidestFp16Window = 256;
  for (GraphNode* l : graph->all_layers()) {
    const auto it = table.find(l->id);
    if (it == table.end() || it->second.first != DTYPE_FP16) continue;
    const layer_param_u_t& u = l->param.layer_param_u;
    int64_t window = 0;
    if (l->is(QYNET_POOL) && u.pool_param.is_avg_pool) {
      window = static_cast<int64_t>(u.pool_param.kh) * u.pool_param.kw;
    } else if (l->is(QYNET_POOL3D) && u.pool3d_param.is_avg_pool) {
      window = static_cast<int64_t>(u.pool3d_param.kt) * u.pool3d_param.kh * u.pool3d_param.kw;
    }
    if (window > kWidestFp16Window) table.erase(it);
  }
}

bool product_or_sum(const GraphNode* l) {
  for (const char* kind : {"ELTWISE_BINARY(MUL)", "ELTWISE_BINARY(ADD)", "CONST_BINARY(MUL)",
                           "CONST_BINARY(ADD)", "BROADCAST_BINARY(MUL)", "BROADCAST_BINARY(ADD)"}) {
    if (layer_type_name_match(l->get_name(), kind)) return true;
  }
  return false;
}

// The tanh form of gelu written out (GPT-2's tanh(c (x + a x^3))) cubes its
// input, which passes FP16's range at |x| > 40 where the gelu itself does
// not: the products and sums that only lead to a tanh (kept FP32) stay FP32
// with it when they hold a product of a product. Other nets keep their type.
void keep_fp32_tanh_cubes(Graph* graph, layer_dtype_table& table) {
  for (GraphNode* tanh : graph->all_layers()) {
    if (!layer_type_name_match(tanh->get_name(), "ACTIVE(TANH)") || table.count(tanh->id) != 0) {
      continue;
    }
    std::set<const GraphNode*> cone = {tanh};
    std::vector<GraphNode*> todo = {tanh};
    bool cube = false;
    while (!todo.empty()) {
      GraphNode* l = todo.back();
      todo.pop_back();
      for (const GraphEdge* t : l->ins) {
        GraphNode* p = t->in;
        if (p == nullptr || cone.count(p) != 0 || !product_or_sum(p)) continue;
        const auto it = table.find(p->id);
        if (it == table.end() || it->second.first != DTYPE_FP16) continue;
        bool only_cone = !p->outs.empty();
        for (const GraphEdge* o : p->outs) {
          for (const GraphNode* c : o->outs) only_cone = only_cone && cone.count(c) != 0;
        }
        if (!only_cone) continue;
        cone.insert(p);
        todo.push_back(p);
      }
    }
    for (const GraphNode* l : cone) {
      if (!layer_type_name_match(l->get_name(), "ELTWISE_BINARY(MUL)")) continue;
      for (const GraphEdge* t : l->ins) {
        cube = cube || (t->in != nullptr && cone.count(t->in) != 0 &&
                        layer_type_name_match(t->in->get_name(), "ELTWISE_BINARY(MUL)"));
      }
    }
    if (!cube) continue;
    for (const GraphNode* l : cone) table.erase(l->id);
  }
}

layer_dtype_table load_dtype_info_from_env(Graph* graph) {
  keep_input_dtype = getenv_bool("QYCOMPILER_KEEP_GRAPH_INPUT_DTYPE", keep_input_dtype);
  keep_output_dtype = getenv_bool("QYCOMPILER_KEEP_GRAPH_OUTPUT_DTYPE", keep_output_dtype);
  const std::vector<layer_names_t> layers = collect_layer_names(graph);
  layer_dtype_table table;

  select_layers(layers, default_fallthrough_layer_types, false, same_type{DTYPE_UNKNOWN}, table);
  const std::string mode = getenv_str("QYCOMPILER_LAYER_DTYPE_MODE", "");
  if (mode == "auto") {
    select_layers(layers, default_auto_info, false, entry_type{}, table);
  } else if (string_to_dtype(mode) == DTYPE_FP16) {
    select_layers(layers, default_fp16_layer_types, false, same_type{DTYPE_FP16}, table);
  } else if (string_to_dtype(mode) == DTYPE_BFP16) {
    select_layers(layers, default_fp16_layer_types, false, same_type{DTYPE_BFP16}, table);
  }
  keep_fp32_variances(graph, table);
  keep_fp32_tanh_cubes(graph, table);
  keep_fp32_wide_average_pools(graph, table);
  const struct {
    const char* var;
    bool by_name;
    DATA_TYPE_T type;
  } lists[] = {
      {"QYCOMPILER_FLOAT16_LAYER_TYPES", false, DTYPE_FP16},
      {"QYCOMPILER_BFLOAT16_LAYER_TYPES", false, DTYPE_BFP16},
      {"QYCOMPILER_FLOAT16_LAYER_NAMES", true, DTYPE_FP16},
      {"QYCOMPILER_BFLOAT16_LAYER_NAMES", true, DTYPE_BFP16},
  };
  for (const auto& l : lists) {
    select_layers(layers, getenv_set<std::string>(l.var), l.by_name, same_type{l.type}, table);
  }
  for (int id : getenv_set<int>("QYCOMPILER_FLOAT16_LAYER_IDS")) {
    table[id] = dtype_entry_t(DTYPE_FP16, {});
  }
  for (int id : getenv_set<int>("QYCOMPILER_BFLOAT16_LAYER_IDS")) {
    table[id] = dtype_entry_t(DTYPE_BFP16, {});
  }

  const std::string file = getenv_str("QYCOMPILER_LAYER_DTYPE_FILE", "");
  std::ifstream in(file);
  if (!file.empty() && in.is_open()) {
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    apply_config_source(lines, layers, table);
  }
  const std::string config = getenv_str("QYCOMPILER_LAYER_DTYPE_CONFIG", "");
  if (!config.empty()) {
    std::vector<std::string> items;
    for (const std::string& item : string_to_vector<std::string>(config, {';'})) {
      const std::string t = trim(item);
      if (!t.empty()) items.push_back(t);
    }
    apply_config_source(items, layers, table);
  }
  return table;
}

void convert_tensor_host_data(GraphEdge* t, DATA_TYPE_T from, DATA_TYPE_T to, ROUND_MODE_T) {
  if (!t->has_host_data() || from == to) return;
  HostMem& host_mem = t->param.host_mem;
  // The values the bytes hold are converted: a folded shape may count more
  // elements than the constant holds (a row rounded up to the lanes), and
  // its padding has no values to convert.
  const int64_t type_len = get_type_len(from);
  const int elem_num = static_cast<int>(
      std::min<int64_t>(t->get_elem_num(), static_cast<int64_t>(host_mem.mem_size()) / type_len));
  if (elem_num <= 0) return;
  std::vector<float> v(elem_num);
  switch (from) {
    case DTYPE_FP32:
      read_floats<float>(host_mem, v);
      break;
    case DTYPE_FP16:
      read_floats<tpu::fp16>(host_mem, v);
      break;
    case DTYPE_BFP16:
      read_floats<tpu::bf16>(host_mem, v);
      break;
    default:
      QY_ASSERT(0, "not support from_type=%d", from);
  }
  switch (to) {
    case DTYPE_FP32:
      host_mem.raw_assign(v.data(), elem_num, DTYPE_FP32);
      break;
    case DTYPE_FP16:
      write_floats<tpu::fp16>(host_mem, v, DTYPE_FP16);
      break;
    case DTYPE_BFP16:
      write_floats<tpu::bf16>(host_mem, v, DTYPE_BFP16);
      break;
    default:
      QY_ASSERT(0, "not support to_type=%d", to);
  }
}

void __assign_dtypes(NetGraph* net) {
  Graph* graph = net->get_basic_graph();
  layer_dtype_table table = load_dtype_info_from_env(graph);
  // Dropped before any layer is visited: its neighbours then read it
  // through converters, as they read any layer the mode leaves alone.
  for (auto it = table.begin(); it != table.end();) {
    const auto layer = graph->get_layers().find(it->first);
    const bool drop = layer != graph->get_layers().end() &&
                      (!holds_constants_of(layer->second, it->second.first) ||
                       reads_host_shape_values(layer->second, it->second.first));
    it = drop ? table.erase(it) : std::next(it);
  }
  std::map<int, std::vector<DATA_TYPE_T>> initial;
  for (const auto& kv : graph->get_layers()) {
    for (const GraphEdge* t : kv.second->ins) initial[kv.first].push_back(t->get_data_type());
  }
  graph->foreach_layer_by_dataflow([&](GraphNode* layer) {
    auto entry = table.find(layer->id);
    if (entry == table.end()) return;
    assign_layer(net, layer, entry->second, initial[layer->id], table);
  });
}

void NetGraph::assign_dtypes() {
  if (!should_assign_dtypes()) return;
  __assign_dtypes(this);
  filter();
}

}  // namespace qycompiler
