// Writes the layers recorded in a compiler object's graph to a folder that
// layer_interpreter.py (qynetp/tests) evaluates with numpy, so that front-end
// tests can compare what the recorded layers compute with what a framework computes.
//
// Folder layout (interface shared with layer_interpreter.py; keep it stable):
//   layers.json
//     {"format": 1,
//      "param_size": 288,           // bytes of one layer record (layer_param)
//      "param_union_offset": 88,    // where the per-kind record starts in it
//      "layers": [                  // creation order (layer id order)
//        {"id": 3, "type": 45, "type_name": "QYNET_CONST_BINARY",
//         "tag": "layer-2@#aten::add",
//         "inputs": ["x.1", "..."], "outputs": ["y.1"],
//         "param": "<hex of the whole layer record, param_size bytes>",
//         "cpu_param": "<hex>"}     // QYNET_CPU only: the bytes the record points at
//      ],
//      "tensors": {                 // every tensor a layer reads or writes
//        "x.1": {"dtype": 0,        // DATA_TYPE_T
//                "tensor_type": 0,  // TENSOR_TYPE_T
//                "shape": [2, 3],   // null while not inferred yet
//                "data": "tensor_4.npy"}  // null unless the tensor holds host data
//      }}
//   tensor_<n>.npy: the host data of constant (coefficient) tensors, in the
//   tensor's element type, shaped as the tensor when the counts agree.
// New layer kinds need no change here: their evaluators (layer_eval_*.py)
// decode the record bytes with struct at the offsets of
// qycompiler_layer_params.h.
//
// Also here: write_npy() writes an array, run_layer_interpreter() and
// run_layer_interpreter_batch() run the interpreter (from
// QY_LAYER_INTERPRETER_DIR, by default the test program's own tests folder).
#ifndef QYCOMPILER_TESTS_LAYER_DUMP_CORE_H_
#define QYCOMPILER_TESTS_LAYER_DUMP_CORE_H_

#include <sys/wait.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_layer_params.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_type.h"
#include "qycompiler.h"
#include "qycompiler_net.h"
#include "test_util.h"

#ifndef QY_LAYER_INTERPRETER_DIR
#define QY_LAYER_INTERPRETER_DIR QY_TEST_SOURCE_DIR "/tests"
#endif

namespace qytest {

inline std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

inline std::string hex_bytes(const void* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  const auto* p = static_cast<const uint8_t*>(data);
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// numpy's type string and element size of a compiler data type; empty for
// a type without one.
inline std::pair<std::string, size_t> npy_type(DATA_TYPE_T t) {
  switch (t) {
    case DTYPE_FP32:
      return {"<f4", 4};
    case DTYPE_FP16:
      return {"<f2", 2};
    case DTYPE_INT8:
      return {"|i1", 1};
    case DTYPE_UINT8:
      return {"|u1", 1};
    case DTYPE_INT16:
      return {"<i2", 2};
    case DTYPE_UINT16:
    case DTYPE_BFP16:  // raw bits
      return {"<u2", 2};
    case DTYPE_INT32:
      return {"<i4", 4};
    case DTYPE_UINT32:
      return {"<u4", 4};
    default:
      return {"", 0};
  }
}

// One .npy file (format 1.0) of `descr` elements ("<f4", "<i4", ...).
inline bool write_npy(const std::string& path, const std::string& descr,
                      const std::vector<int64_t>& shape, const void* data, size_t bytes) {
  std::string dims;
  for (const int64_t d : shape) dims += std::to_string(d) + ", ";
  if (shape.size() > 1) dims.resize(dims.size() - 1);  // "(2, 3)" but "(2,)"
  std::string header =
      "{'descr': '" + descr + "', 'fortran_order': False, 'shape': (" + dims + "), }";
  const size_t total = 10 + header.size() + 1;
  header.append((64 - total % 64) % 64, ' ');
  header += '\n';
  std::ofstream f(path, std::ios::binary);
  f.write("\x93NUMPY\x01\x00", 8);
  const uint16_t n = static_cast<uint16_t>(header.size());
  const char len[2] = {static_cast<char>(n & 0xff), static_cast<char>(n >> 8)};
  f.write(len, 2);
  f.write(header.data(), static_cast<std::streamsize>(header.size()));
  if (bytes > 0) f.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
  return static_cast<bool>(f);
}

inline qycompiler::NetGraph* net_graph_of(void* handle) {
  return static_cast<qycompiler::Qycompiler*>(handle)->get_qycompiler_net()->get_net_graph();
}

// Writes the graph's layers and tensors to `dir` (made when missing).
inline bool dump_layers(const qycompiler::NetGraph* graph, const std::string& dir) {
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  std::ostringstream js;
  js << "{\"format\": 1, \"param_size\": " << sizeof(qycompiler::layer_param)
     << ", \"param_union_offset\": " << offsetof(qycompiler::layer_param, layer_param_u)
     << ",\n \"layers\": [";
  std::vector<const qycompiler::GraphEdge*> tensors;
  std::set<const qycompiler::GraphEdge*> seen;
  auto names = [&](const std::vector<qycompiler::GraphEdge*>& edges) {
    std::string s = "[";
    for (size_t i = 0; i < edges.size(); ++i) {
      if (i > 0) s += ", ";
      s += json_string(edges[i]->get_name());
      if (seen.insert(edges[i]).second) tensors.push_back(edges[i]);
    }
    return s + "]";
  };
  bool first = true;
  for (const auto& kv : graph->get_basic_graph()->get_layers()) {
    const qycompiler::GraphNode* n = kv.second;
    const qycompiler::layer_param& p = n->get_param();
    const char* type_name = qycompiler::get_layer_type_enum_name(static_cast<int>(p.layer_type));
    js << (first ? "\n  " : ",\n  ") << "{\"id\": " << n->get_id()
       << ", \"type\": " << static_cast<int>(p.layer_type)
       << ", \"type_name\": " << json_string(type_name != nullptr ? type_name : "")
       << ", \"tag\": " << json_string(n->tag1) << ", \"inputs\": " << names(n->get_input_tensors())
       << ", \"outputs\": " << names(n->get_output_tensors()) << ", \"param\": \""
       << hex_bytes(&p, sizeof(p)) << "\"";
    const qycompiler::cpu_layer_param& cp = p.layer_param_u.cpu_param;
    if (n->is_cpu() && cp.param != nullptr && cp.param_size > 0) {
      js << ", \"cpu_param\": \"" << hex_bytes(cp.param, static_cast<size_t>(cp.param_size))
         << "\"";
    }
    js << "}";
    first = false;
  }
  js << "],\n \"tensors\": {";
  first = true;
  int files = 0;
  for (const qycompiler::GraphEdge* t : tensors) {
    const qycompiler::tensor_param& tp = t->get_param();
    std::string shape = "null";
    int64_t count = -1;
    if (tp.dims >= 0) {
      shape = "[";
      count = 1;
      for (int i = 0; i < tp.dims; ++i) {
        shape += (i > 0 ? ", " : "") + std::to_string(tp.shape[i]);
        count *= tp.shape[i];
      }
      shape += "]";
    }
    std::string data = "null";
    const qycompiler::HostMem& mem = tp.host_mem;
    const auto type = npy_type(mem.data_type());
    if (mem.raw_data() != nullptr && type.second > 0) {
      const int64_t n = static_cast<int64_t>(mem.mem_size() / type.second);
      std::vector<int64_t> dims{n};
      if (count == n) dims.assign(tp.shape, tp.shape + tp.dims);
      const std::string file = "tensor_" + std::to_string(files++) + ".npy";
      if (!write_npy(dir + "/" + file, type.first, dims, mem.raw_data(),
                     static_cast<size_t>(n) * type.second)) {
        return false;
      }
      data = json_string(file);
    }
    js << (first ? "\n  " : ",\n  ") << json_string(t->get_name())
       << ": {\"dtype\": " << static_cast<int>(tp.data_type)
       << ", \"tensor_type\": " << static_cast<int>(tp.tensor_type) << ", \"shape\": " << shape
       << ", \"data\": " << data << "}";
    first = false;
  }
  js << "}}\n";
  std::ofstream f(dir + "/layers.json");
  f << js.str();
  return static_cast<bool>(f);
}

inline bool dump_layers(void* handle, const std::string& dir) {
  return dump_layers(net_graph_of(handle), dir);
}

// Runs layer_interpreter.py on a dump: `inputs` and `expected` pair tensor
// names with .npy files; extra arguments (such as "--atol 1e-5") follow.
// Returns the interpreter's exit status; its output goes to `log`.
inline int run_layer_interpreter(const std::string& dump_dir,
                                 const std::vector<std::pair<std::string, std::string>>& inputs,
                                 const std::vector<std::pair<std::string, std::string>>& expected,
                                 const std::string& extra, const std::string& log) {
  auto quote = [](const std::string& s) {
    std::string q = "'";
    for (const char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  };
  std::string cmd = std::string(QY_TEST_PYTHON) + " " +
                    quote(std::string(QY_LAYER_INTERPRETER_DIR) + "/layer_interpreter.py") + " " +
                    quote(dump_dir);
  for (const auto& in : inputs) cmd += " --input " + quote(in.first + "=" + in.second);
  for (const auto& e : expected) cmd += " --compare " + quote(e.first + "=" + e.second);
  cmd += " " + extra + " > " + quote(log) + " 2>&1";
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// For a batched run: keeps the interpreter's arguments for the dump in
// `dump_dir` (as run_layer_interpreter takes them; `extra` is split at
// blanks) in the folder's "interpreter_args.txt".
inline bool write_layer_interpreter_args(
    const std::string& dump_dir, const std::vector<std::pair<std::string, std::string>>& inputs,
    const std::vector<std::pair<std::string, std::string>>& expected, const std::string& extra) {
  std::ofstream f(dump_dir + "/interpreter_args.txt");
  f << dump_dir << "\n";
  for (const auto& in : inputs) f << "--input\n" << in.first << "=" << in.second << "\n";
  for (const auto& e : expected) f << "--compare\n" << e.first << "=" << e.second << "\n";
  std::istringstream words(extra);
  for (std::string w; words >> w;) f << w << "\n";
  return static_cast<bool>(f);
}

// Runs layer_interpreter.py (or `script` beside it, which takes --batch as
// well) once over dumps prepared with write_layer_interpreter_args: their
// exit statuses in the order given (each dump's output is in its
// "interpreter.log"); all -1 when Python itself fails.
inline std::vector<int> run_layer_interpreter_batch(
    const std::vector<std::string>& dump_dirs, const std::string& script = "layer_interpreter.py") {
  std::vector<int> status(dump_dirs.size(), -1);
  if (dump_dirs.empty()) return status;
  const std::string dir = make_temp_dir();
  {
    std::ofstream list(dir + "/dumps.txt");
    for (const std::string& d : dump_dirs) list << d << "\n";
  }
  const std::string cmd = std::string(QY_TEST_PYTHON) + " '" + QY_LAYER_INTERPRETER_DIR + "/" +
                          script + "' --batch '" + dir + "/dumps.txt' '" + dir +
                          "/status.txt' > '" + dir + "/batch.log' 2>&1";
  if (std::system(cmd.c_str()) != 0) return status;
  std::ifstream in(dir + "/status.txt");
  for (int& s : status) {
    if (!(in >> s)) s = -1;
  }
  return status;
}

inline std::string read_text(const std::string& path) {
  std::ifstream f(path);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
}  // namespace qytest

#endif  // QYCOMPILER_TESTS_LAYER_DUMP_CORE_H_
