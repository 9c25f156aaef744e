// One-layer graphs for the generator tests on the recording stand-ins:
// tensors given as ports (element type, shape, global store mode) at fixed
// global addresses, and the JSON the Python transcriptions read of them.
#ifndef QYCOMPILER_TESTS_PORT_LAYER_GRAPH_H_
#define QYCOMPILER_TESTS_PORT_LAYER_GRAPH_H_

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph_test_layer.h"

namespace qytest {
namespace port_graph {

struct Port {
  DATA_TYPE_T dt;
  std::vector<int> shape;
  int mode = 0;
};

inline const char* dtype_name(DATA_TYPE_T t) {
  switch (t) {
    case DTYPE_FP32:
      return "FP32";
    case DTYPE_FP16:
      return "FP16";
    case DTYPE_INT8:
      return "INT8";
    case DTYPE_UINT8:
      return "UINT8";
    case DTYPE_INT16:
      return "INT16";
    case DTYPE_UINT16:
      return "UINT16";
    case DTYPE_INT32:
      return "INT32";
    case DTYPE_UINT32:
      return "UINT32";
    default:
      return "NONE";
  }
}

inline std::string json_ints(const std::vector<int>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "]";
}

inline std::string ports_json(const std::vector<Port>& ports) {
  std::string s = "[";
  for (size_t i = 0; i < ports.size(); ++i) {
    s += std::string(i ? ", " : "") + "{\"dt\": \"" + dtype_name(ports[i].dt) +
         "\", \"shape\": " + json_ints(ports[i].shape) +
         ", \"mode\": " + std::to_string(ports[i].mode) + "}";
  }
  return s + "]";
}

inline std::string hex_bytes(const void* data, size_t size) {
  const uint8_t* b = static_cast<const uint8_t*>(data);
  std::string s;
  char hex[3];
  for (size_t i = 0; i < size; ++i) {
    snprintf(hex, sizeof(hex), "%02x", b[i]);
    s += hex;
  }
  return s;
}

// The first 128 bytes of the per-kind record, which the models unpack.
inline std::string record_hex(const layer_param& p) { return hex_bytes(&p.layer_param_u, 128); }

// The global address of tensor slot `slot`: inputs take 0.., outputs 9..
inline uint64_t addr_of(int slot) {
  return 0x100000000ull + 0x10000ull * static_cast<uint64_t>(slot + 1);
}

// Adds the layer `lp` over inputs i0.. (the first a neuron, the others
// coefficients) and outputs o0..; returns its id.
inline int add_port_layer(Graph* g, layer_param& lp, const std::vector<Port>& ins,
                          const std::vector<Port>& outs) {
  auto t = [](const Port& port, TENSOR_TYPE_T type, int slot) {
    tensor_param p(type, port.dt);
    p.dims = static_cast<int>(port.shape.size());
    std::copy(port.shape.begin(), port.shape.end(), p.shape);
    std::copy(port.shape.begin(), port.shape.end(), p.shape_dyn);
    p.global_store_mode = port.mode;
    p.global_mem.address = addr_of(slot);
    return p;
  };
  Named in, out;
  for (size_t i = 0; i < ins.size(); ++i) {
    in.push_back({"i" + std::to_string(i),
                  t(ins[i], i == 0 ? QYNET_NEURON : QYNET_COEFF, static_cast<int>(i))});
  }
  for (size_t i = 0; i < outs.size(); ++i) {
    out.push_back({"o" + std::to_string(i), t(outs[i], QYNET_NEURON, 9 + static_cast<int>(i))});
  }
  return g->add_layer(lp, in, out)->get_id();
}

}  // namespace port_graph
}  // namespace qytest

#endif  // QYCOMPILER_TESTS_PORT_LAYER_GRAPH_H_
