// The layers a builder added, as text: one line per layer in the order
// added (type, inputs with data type and constness, outputs, the record
// fields the unified builders set), then one per coefficient tensor with its
// values. Tests compare it with what a transcription of the builders' rules
// writes.
#ifndef QYCOMPILER_TESTS_UNIFIED_CHAIN_TEXT_H_
#define QYCOMPILER_TESTS_UNIFIED_CHAIN_TEXT_H_

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "builders_fixture.h"
#include "graph/qycompiler_layer_params.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_type.h"
#include "qycompiler_if_unified_datatype.h"

namespace qytest {

// A DataInfo over storage of its own; bytes make it constant.
struct UnifiedRecord {
  std::string name;
  std::vector<int> shape;
  DATA_TYPE_T dtype;
  std::vector<uint8_t> bytes;
  int scale = 1;
  int rshift = 0;
  qycompiler::DataInfo info() {
    qycompiler::DataInfo d{};
    d.name = &name[0];
    d.shape = shape.data();
    d.dim = static_cast<int>(shape.size());
    d.is_coeff = bytes.empty() ? 0 : 1;
    d.data = bytes.empty() ? nullptr : bytes.data();
    d.scale = scale;
    d.rshift_num = rshift;
    d.data_type = dtype;
    return d;
  }
};

inline std::string number(double v) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%.9g", v);
  return buf;
}

// One line per layer in the order added, then one per coefficient tensor
// sorted by name (but `skip`, stored in a layer's own order).
inline std::string chain_text(const qycompiler::Graph* g, const std::string& skip = "") {
  using namespace qycompiler;
  std::vector<std::string> lines, coeffs;
  for (const auto& kv : g->get_layers()) {
    const qycompiler::GraphNode* l = kv.second;
    std::ostringstream os;
    os << std::string(get_layer_type_enum_name(l->get_type())).substr(6);
    for (const qycompiler::GraphEdge* t : l->get_input_tensors())
      os << " " << t->get_name() << ":" << t->get_data_type() << (t->is_coeff() ? "c" : "");
    os << " >";
    for (const qycompiler::GraphEdge* t : l->get_output_tensors())
      os << " " << t->get_name() << ":" << t->get_data_type();
    const layer_param& p = l->get_param();
    const layer_param_u_t& u = p.layer_param_u;
    switch (l->get_type()) {
      case QYNET_CONV:
        os << " r=" << u.conv_param.rshift_num << " bias=" << int(u.conv_param.have_bias);
        break;
      case QYNET_DECONV:
        os << " r=" << u.deconv_param.rshift_num << " bias=" << int(u.deconv_param.have_bias);
        break;
      case QYNET_FC:
        os << " r=" << u.fc_param.rshift_num << " scale=" << number(u.fc_param.scale)
           << " pb=" << number(u.fc_param.fp_scale);
        break;
      case QYNET_MULSHIFT:
        os << " mul=" << p.mul_val << " shift=" << p.rshift_num;
        break;
      case QYNET_CONST_BINARY: {
        const const_binary_layer_param& c = u.const_binary_param;
        os << " op=" << c.binary_op << " v=" << number(c.b_value) << " s=" << c.bottom_scale[0]
           << "," << c.bottom_scale[1];
        if (c.inversed != 0) os << " rev=1";  // the constant on the left
        break;
      }
      case QYNET_ELTWISE_BINARY:
      case QYNET_BROADCAST_BINARY: {
        const eltwise_binary_layer_param& c = l->get_type() == QYNET_ELTWISE_BINARY
                                                  ? u.eltwise_binary_param
                                                  : u.broadcast_binary_param;
        os << " op=" << c.binary_op << " s=" << c.bottom_scale[0] << "," << c.bottom_scale[1];
        break;
      }
      case QYNET_DTYPE_CONVERT:
        os << " round=" << u.dtype_convert_param.round_mode;
        break;
      case QYNET_INTERP:
        os << " mode=" << u.interp_param.platform_sp;
        break;
      case QYNET_CONCAT:
        os << " axis=" << u.concat_param.concat_axis;
        break;
      case QYNET_SELECT: {
        // A constant branch shows its value, a tensor branch "t".
        const select_layer_param& c = u.select_param;
        os << " then=" << (c.s0_is_const ? number(c.s0_value) : std::string("t"))
           << " else=" << (c.s1_is_const ? number(c.s1_value) : std::string("t"));
        break;
      }
      default:
        break;
    }
    lines.push_back(os.str());
  }
  for (const auto& kv : g->get_tensors()) {
    const qycompiler::GraphEdge* t = kv.second;
    if (!t->is_coeff() || t->get_name() == skip) continue;
    std::ostringstream os;
    os << "COEFF " << t->get_name() << ":" << t->get_data_type() << " ";
    const uint8_t* d = static_cast<const uint8_t*>(t->get_hostmem_addr(true));
    const int n = t->get_elem_num();
    for (int i = 0; i < n && d != nullptr; ++i) {
      if (i) os << ",";
      switch (t->get_data_type()) {
        case DTYPE_FP32: {
          float f;
          memcpy(&f, d + 4 * i, 4);
          os << number(f);
          break;
        }
        case DTYPE_INT8:
          os << int(int8_t(d[i]));
          break;
        case DTYPE_UINT8:
          os << int(d[i]);
          break;
        case DTYPE_INT16: {
          int16_t v;
          memcpy(&v, d + 2 * i, 2);
          os << v;
          break;
        }
        case DTYPE_UINT16:
        case DTYPE_FP16:
        case DTYPE_BFP16: {  // half types as their bit patterns
          uint16_t v;
          memcpy(&v, d + 2 * i, 2);
          os << v;
          break;
        }
        default: {
          int32_t v;
          memcpy(&v, d + 4 * i, 4);
          os << v;
          break;
        }
      }
    }
    coeffs.push_back(os.str());
  }
  std::sort(coeffs.begin(), coeffs.end());
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  for (const std::string& l : coeffs) s += l + "\n";
  return s;
}

// The Python the transcriptions of the builders share: the data-type codes
// and the text of a chain in the form chain_text writes. A script starts
// with it (its cache key covers both).
inline const char* chain_kit_python() {
  return R"PY(
import sys
out = sys.argv[1]
F32, F16, I8, U8, I16, U16, I32, U32, BF16 = range(9)


def g(v):
    return '%.9g' % v


class Chain:
    # add(): inputs as (name, type, constant), outputs as (name, type)
    def __init__(self):
        self.lines, self.coeffs = [], []

    def add(self, typ, ins, outs, extra=''):
        s = typ + ''.join(' %s:%d%s' % (n, d, 'c' if c else '') for n, d, c in ins) + ' >'
        s += ''.join(' %s:%d' % (n, d) for n, d in outs)
        self.lines.append(s + (' ' + extra if extra else ''))

    def coeff(self, name, dt, vals):
        f = g if dt in (F32,) else (lambda v: '%d' % v)
        self.coeffs.append('COEFF %s:%d %s' % (name, dt, ','.join(f(v) for v in vals)))

    def text(self):
        return '\n'.join(self.lines + sorted(self.coeffs)) + '\n'
)PY";
}

inline std::string read_text(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A builder test whose cases are checked against a transcription: the
// script's folder, and each case run in a process of its own on a fresh
// compiler object, so that no case sees what an earlier one left behind.
class UnifiedChainTest : public BuilderTest {
 protected:
  void load_transcription(const char* script) {
    dir_ = cached_python_dir(std::string(chain_kit_python()) + script);
    ASSERT_FALSE(dir_.empty());
  }
  // The text `body` gives back in the child.
  std::string in_child(const std::string& name, const std::function<std::string()>& body) {
    const std::string got = dir_ + "/" + name + ".got";
    remove(got.c_str());
    EXPECT_EXIT(
        {
          open("QY7104X");
          std::ofstream(got) << body();
          exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    return read_text(got);
  }
  std::string dir_;
};

}  // namespace qytest

#endif  // QYCOMPILER_TESTS_UNIFIED_CHAIN_TEXT_H_
