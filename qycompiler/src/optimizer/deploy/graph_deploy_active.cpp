// Float activations without a chip kernel, rewritten into chains of constant
// binary, element-wise binary, select and simpler activation layers.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "optimizer/deploy/graph_deploy.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"

namespace qycompiler {

namespace {

// Copies the bytes because reading a uint32_t through a float pointer would break the aliasing
// rules. The pattern gives the exact value without decimal rounding: 0x3F000000 becomes 0.5.
float bits_to_float(uint32_t bits) {
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

// Chebyshev fit of the complementary error function, as float32 bit patterns.
constexpr uint32_t kErfCoeffBits[10] = {0xBFA1FC4E, 0x3F8000C7, 0x3EBF88FB, 0x3DC636C9, 0xBE3EC24C,
                                        0x3E8EC7CC, 0xBF914E5D, 0x3FBE87B0, 0xBF527892, 0x3E2EF945};

// The layer keeps its place and output but computes a op b over two inputs;
// every field of the binary record is written, the union still holds the
// activation's.
void become_eltwise_binary(GraphNode* layer, int op) {
  layer->param.layer_type = QYNET_ELTWISE_BINARY;
  // This record overlaps the activation's, so callers must copy the coefficients they need before
  // calling.
  eltwise_binary_layer_param& p = layer->param.layer_param_u.eltwise_binary_param;
  p.binary_op = op;
  p.a_is_coeff = 0;
  p.b_is_coeff = 0;
}

}  // namespace

// Builds erf(x) = sgn * (1 - t * exp(-x^2 + c0 + c1*t + ... + c9*t^9)) with t = 1 / (1 + 0.5|x|).
// Layers are linked by tensor name, so the prefix must be unique in the graph. For x = 2, t is
// 0.5; for x = 0, sgn is 0 and so is the result.
void add_active_erf_layer(const std::string& in, const std::string& out, const std::string& prefix,
                          Graph* graph) {
  auto c = [](int k) { return bits_to_float(kErfCoeffBits[k]); };
  const std::string P = prefix;
  graph->add_const_binary_layer(in, BINARY_GT, 0.0f, 0, P + "x>0");
  graph->add_const_binary_layer(in, BINARY_LT, 0.0f, 0, P + "x<0");
  // The difference of the two comparisons is 1, -1 or 0, and multiplying x by it below gives |x|.
  graph->add_eltwise_binary_layer(P + "x>0", BINARY_SUB, P + "x<0", P + "sgn");
  graph->add_active_layer(in, ACTIVE_SQUARE, P + "x^2");
  graph->add_eltwise_binary_layer(in, BINARY_MUL, P + "sgn", P + "abs");
  graph->add_const_binary_layer(P + "abs", BINARY_MUL, 0.5f, 0, P + "0.5|x|");
  graph->add_const_binary_layer(P + "0.5|x|", BINARY_ADD, 1.0f, 0, P + "0.5|x|+1");
  // The flag 1 makes the constant the left operand: this is 1 / (0.5|x| + 1), not a division by 1.
  graph->add_const_binary_layer(P + "0.5|x|+1", BINARY_DIV, 1.0f, 1, P + "t");
  graph->add_const_binary_layer(P + "x^2", BINARY_SUB, 0.0f, 1, P + "-x^2");
  graph->add_const_binary_layer(P + "-x^2", BINARY_ADD, c(0), 0, P + "order-0");
  graph->add_const_binary_layer(P + "t", BINARY_MUL, c(1), 0, P + "at");
  graph->add_eltwise_binary_layer(P + "order-0", BINARY_ADD, P + "at", P + "order-1");
  std::string power = P + "t";
  std::string sum = P + "order-1";
  // Each round forms t^k as t * t^(k-1) and adds its term. The last sum is named order-9, which
  // the exponent layer below spells out, so the bound and that name must change together.
  for (int k = 2; k <= 9; ++k) {
    const std::string K = std::to_string(k);
    const std::string next_power = P + "t^" + K;
    const std::string term = P + "at^" + K;
    const std::string next_sum = P + "order-" + K;
    graph->add_eltwise_binary_layer(P + "t", BINARY_MUL, power, next_power);
    graph->add_const_binary_layer(next_power, BINARY_MUL, c(k), 0, term);
    graph->add_eltwise_binary_layer(sum, BINARY_ADD, term, next_sum);
    power = next_power;
    sum = next_sum;
  }
  graph->add_active_layer(P + "order-9", ACTIVE_EXP, P + "exp");
  graph->add_eltwise_binary_layer(P + "exp", BINARY_MUL, P + "t", P + "texp");
  graph->add_const_binary_layer(P + "texp", BINARY_SUB, 1.0f, 1, P + "1-texp");
  graph->add_eltwise_binary_layer(P + "sgn", BINARY_MUL, P + "1-texp", out);
}

// The result does not tell whether a rewrite took place: true comes only from mish, hswish and
// SiLU, while false covers untouched layers as well as finished rewrites. After erf, GELU,
// hsigmoid and softplus the layer has been released or deleted, so the caller must not use it
// again.
bool NetGraph::__special_active_layer_deploy(GraphNode* layer) {
  GraphEdge* x = layer->ins[0];
  if (!x->is(DTYPE_FP32)) return false;
  // A reference into the layer's union: it goes stale once the record is rewritten or the layer
  // released, which is why type and coefficients are copied out first.
  const active_layer_param& ap = layer->param.layer_param_u.active_param;
  const int active_type = ap.active_type;
  const std::string xn = x->get_name();
  Graph* g = graph;
  auto cb = [g](const std::string& a, int op, float c) {
    return g->add_const_binary_layer(a, op, c, 0, "");
  };
  // Same as cb but with the constant on the left, so BINARY_SUB with 0 negates the input.
  auto cbr = [g](const std::string& a, int op, float c) {
    return g->add_const_binary_layer(a, op, c, 1, "");
  };
  auto act = [g](const std::string& a, int code) { return g->add_active_layer(a, code, ""); };
  // ERF, GELU and HSIGMOID replace the layer by a chain that ends in y.
  auto detach_and_release = [&]() {
    GraphEdge* y = layer->outs[0];
    layer->remove_input(0);
    layer->remove_output(0);
    graph->release_node(layer);
    return y->get_name();
  };

  switch (active_type) {
    case ACTIVE_MISH: {
      QYLOG(4) << "Using y=x(1+(-2)/((1+exp(x))^2+1)) instead of FP32 mish";
      // Splits x into min(x, 8) and max(x, 8) - 8. Only the first part enters the formula, which
      // bounds exp at about 2981 and keeps its square finite. For x = 10 that part gives nearly 8
      // and the rest adds 2.
      const float threshold = 8.0f;
      // Unlinks the layer from x by hand, because ins[0] is overwritten directly further down.
      x->outs.erase(std::remove(x->outs.begin(), x->outs.end(), layer), x->outs.end());
      const std::string m = cb(xn, BINARY_MIN, threshold);
      std::string a = act(m, ACTIVE_EXP);
      a = cb(a, BINARY_ADD, 1.0f);
      a = act(a, ACTIVE_SQUARE);
      a = cb(a, BINARY_ADD, 1.0f);
      a = cbr(a, BINARY_DIV, -2.0f);
      a = cb(a, BINARY_ADD, 1.0f);
      const std::string s = g->add_eltwise_binary_layer(m, BINARY_MUL, a, "");
      std::string max_name = cb(xn, BINARY_MAX, threshold);
      max_name = cb(max_name, BINARY_SUB, threshold);
      become_eltwise_binary(layer, BINARY_ADD);
      GraphEdge* tensor = get_tensor_by_name(max_name);
      // clang-format off
      QY_ASSERT(tensor!=nullptr, "can't find tensor max_name:%s", max_name.c_str());
      // clang-format on
      layer->ins[0] = tensor;
      // Completes the other half of the link, which the direct write to ins[0] does not set.
      tensor->outs.push_back(layer);
      layer->add_input(get_tensor_by_name(s));
      return true;
    }
    case ACTIVE_HSWISH: {
      QYLOG(4) << "Using y=x*min(max(x+offset,0), thresh)/scale instead of FP32 hswish";
      // With offset 3, scale 6 and thresh 6, x = 1 gives 1 * 4/6, about 0.67, and x = -5 is
      // clamped to 0.
      const float offset = ap.coeffs[0], scale = ap.coeffs[1], thresh = ap.coeffs[2];
      std::string next_name = cb(xn, BINARY_ADD, offset);
      next_name = cb(next_name, BINARY_MIN, thresh);
      next_name = cb(next_name, BINARY_MAX, 0.0f);
      next_name = cb(next_name, BINARY_MUL, 1.0f / scale);
      GraphEdge* tensor = get_tensor_by_name(next_name);
      // clang-format off
      QY_ASSERT(tensor!=nullptr, "can't find tensor next_name:%s", next_name.c_str());
      // clang-format on
      layer->add_input(tensor);
      become_eltwise_binary(layer, BINARY_MUL);
      return true;
    }
    case ACTIVE_SILU: {
      QYLOG(4) << "Using y=x*sigmoid(x) instead of FP32 SiLU ";
      layer->add_input(get_tensor_by_name(act(xn, ACTIVE_SIGMOID)));
      become_eltwise_binary(layer, BINARY_MUL);
      return true;
    }
    case ACTIVE_SWISH:
    case ACTIVE_SOFT_SIGN: {
      // Builds the divisor 1 + exp(-x) for swish or 1 + |x| for softsign. The layer itself becomes
      // the division with x still its first input, so softsign of -3 is -3 / 4 = -0.75.
      const std::string d = active_type == ACTIVE_SWISH
                                ? cb(act(cbr(xn, BINARY_SUB, 0.0f), ACTIVE_EXP), BINARY_ADD, 1.0f)
                                : cb(act(xn, ACTIVE_ABSVAL), BINARY_ADD, 1.0f);
      GraphEdge* dt = get_tensor_by_name(d);
      become_eltwise_binary(layer, BINARY_DIV);
      layer->add_input(dt);
      layer->shape_infer();
      return false;
    }
    case ACTIVE_LOG_SIGMOID: {
      GraphEdge* s = get_tensor_by_name(act(xn, ACTIVE_SIGMOID));
      // The sigmoid layer already reads x, so the original layer can move to its output and become
      // the logarithm, keeping its own output tensor.
      layer->replace_input(x, s);
      layer->param.layer_param_u.active_param.active_type = ACTIVE_LN;
      layer->shape_infer();
      return false;
    }
    case ACTIVE_ERF: {
      const std::string yn = detach_and_release();
      add_active_erf_layer(xn, yn, yn + "$", graph);
      return false;
    }
    case ACTIVE_GELU: {
      const std::string yn = detach_and_release();
      const std::string P = yn + "$";
      // Computes x * 0.5 * (erf(x / sqrt(2)) + 1). The names used here share the prefix with the
      // erf chain and must stay distinct from its own.
      g->add_const_binary_layer(xn, BINARY_MUL, bits_to_float(0x3F3504F3), 0, P + "x/sqrt(2)");
      add_active_erf_layer(P + "x/sqrt(2)", P + "erf", P, graph);
      g->add_const_binary_layer(P + "erf", BINARY_ADD, 1.0f, 0, P + "erf+1");
      g->add_const_binary_layer(P + "erf+1", BINARY_MUL, 0.5f, 0, P + "(efr+1)/2");
      g->add_eltwise_binary_layer(xn, BINARY_MUL, P + "(efr+1)/2", yn);
      return false;
    }
    case ACTIVE_HSIGMOID: {
      // Must be read before detach_and_release. With slope 0.2 and offset 0.5, x = 1 gives 0.7 and
      // x = 5 is cut from 1.5 to 1.
      const float offset = ap.coeffs[0], slope = ap.coeffs[1];
      const std::string yn = detach_and_release();
      std::string t = cb(xn, BINARY_MUL, slope);
      t = cb(t, BINARY_ADD, offset);
      t = cb(t, BINARY_MAX, 0.0f);
      g->add_const_binary_layer(t, BINARY_MIN, 1.0f, 0, yn);
      return false;
    }
    case ACTIVE_SOFT_PLUS: {
      const float beta = ap.coeffs[0], threshold = ap.coeffs[1];
      const bool scaled = !(beta == 1.0f);  // a NaN beta counts as scaled
      const std::string u = scaled ? cb(xn, BINARY_MUL, beta) : xn;
      // For large inputs exp overflows to infinity here; the select below then takes x instead,
      // provided the threshold lies under the overflow point.
      const std::string l = act(cb(act(u, ACTIVE_EXP), BINARY_ADD, 1.0f), ACTIVE_LN);
      const std::string v = scaled ? cb(l, BINARY_MUL, 1.0f / beta) : l;
      // x is kept where beta * x > threshold; dividing by a negative beta would turn the
      // comparison round, so there the scaled input is compared instead.
      const std::string c =
          beta < 0.0f ? cb(u, BINARY_GT, threshold) : cb(xn, BINARY_GT, threshold / beta);
      GraphEdge* r = get_tensor_by_name(g->add_eltwise_select_layer(c, xn, v, ""));
      GraphEdge* y = layer->outs[0];
      // Iterates over a copy, since moving a consumer to r changes the consumers of y.
      const std::vector<GraphNode*> consumers = y->get_dst_layers();
      for (GraphNode* consumer : consumers) consumer->replace_input(y, r);
      const std::string rn = r->get_name();
      // Swaps the names so that the surviving tensor carries the layer's output name, before y is
      // deleted together with the layer.
      r->set_name(y->get_name());
      y->set_name(rn);
      graph->delete_layer_with_inout(layer);
      return false;
    }
    default:
      return false;
  }
}

}  // namespace qycompiler
