// Helpers of the tensor-arithmetic tests: a Python oracle run in a temporary
// directory on raw binary inputs.
#ifndef AR_TEST_UTIL_H_
#define AR_TEST_UTIL_H_

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "backend_7104x_api.h"
#include "backend_test_util.h"
#include "cmd_id_node.h"
#include "cmodel_common.h"

inline bool ar_python_has_numpy() {
  static const bool ok =
      system((std::string(QY_TEST_PYTHON) + " -c 'import numpy' >/dev/null 2>&1").c_str()) == 0;
  return ok;
}

#define AR_REQUIRE_NUMPY()                                                                    \
  do {                                                                                        \
    if (!ar_python_has_numpy()) GTEST_SKIP() << "numpy is not available for " QY_TEST_PYTHON; \
  } while (0)

// Exact rounding of a rational to an integer by the chip's round-mode codes,
// on the signed value; oracles that round put this text in front of theirs.
static const char kArRoundingPy[] = R"PY(
import math
from fractions import Fraction

HALF = Fraction(1, 2)

def round_signed(x, mode):
    if mode == 0: return round(x)
    if mode == 1:
        a = math.floor(abs(x) + HALF)
        return a if x >= 0 else -a
    if mode == 2: return math.trunc(x)
    if mode == 3: return math.floor(x)
    if mode == 4: return math.ceil(x)
    if mode == 5: return math.floor(x + HALF)
    if mode == 6: return math.ceil(x - HALF)
    return math.floor(x)
)PY";

inline std::string ar_read_file(const std::string& path) {
  // One read of the whole file: a byte at a time costs seconds for the large outputs.
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) return std::string();
  std::string bytes(static_cast<size_t>(f.tellg()), '\0');
  f.seekg(0);
  f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return f ? bytes : std::string();
}

// Runs `script` with in.bin holding `input`; returns false when the script
// fails. The script writes out.bin, returned in *output.
// A run that succeeded is kept in the build tree's fixture folder under a
// hash of the script and the input, and used again only for the very same
// script and input bytes (both kept beside it and compared): the sanitized
// and the as-shipped suites of the test command feed the oracle the same
// inputs, and the second one then reads its answer instead of running the
// Python again.
inline bool ar_run_oracle(const std::string& script, const std::vector<uint8_t>& input,
                          std::vector<uint8_t>* output) {
  const std::string in_bytes(input.begin(), input.end());
  const std::string parent = std::string(QY_BINARY_DIR) + "/test_fixtures";
  const std::string cache =
      parent + "/ar_oracle_" + std::to_string(std::hash<std::string>{}(script + '\0' + in_bytes));
  struct stat ignored {};
  if (stat((cache + "/ok").c_str(), &ignored) == 0 && ar_read_file(cache + "/oracle.py") == script &&
      ar_read_file(cache + "/in.bin") == in_bytes) {
    const std::string out = ar_read_file(cache + "/out.bin");
    output->assign(out.begin(), out.end());
    return true;
  }
  mkdir(parent.c_str(), 0755);
  std::string tmpl = parent + "/ar_oracle.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) return false;
  const std::string dir(buf.data());
  {
    std::ofstream f(dir + "/oracle.py");
    f << script;
    std::ofstream in(dir + "/in.bin", std::ios::binary);
    in.write(in_bytes.data(), static_cast<std::streamsize>(in_bytes.size()));
  }
  const bool ok = system(("cd '" + dir + "' && " QY_TEST_PYTHON " oracle.py").c_str()) == 0;
  const std::string out = ar_read_file(dir + "/out.bin");
  output->assign(out.begin(), out.end());
  // Kept only whole: the marker last, then one rename (a process that
  // made the same folder first keeps its own).
  bool kept = false;
  if (ok && stat((dir + "/out.bin").c_str(), &ignored) == 0) {
    std::ofstream(dir + "/ok") << "";
    kept = rename(dir.c_str(), cache.c_str()) == 0;
  }
  if (!kept) system(("rm -rf '" + dir + "'").c_str());
  return ok;
}

// Little-endian byte packing of the oracle's inputs.
inline void ar_put_u32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline uint32_t ar_get_u32(const std::vector<uint8_t>& in, size_t index) {
  uint32_t v = 0;
  std::memcpy(&v, in.data() + 4 * index, 4);
  return v;
}

inline float ar_f(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

inline uint32_t ar_bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Regex matching `text` literally (death-test messages carry brackets,
// parentheses and operators).
inline std::string ar_literal(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (std::strchr("\\^$.|?*+()[]{}", ch) != nullptr) out += '\\';
    out += ch;
  }
  return out;
}

// A command-id node, the BDC stream the encoders store into, and node chip 0.
class ArEnv {
 public:
  ArEnv() {
    ensure_cmodel();
    node = create_cmd_id_node();
    gdma_group_ = {0};
    bdc_group_ = {0};
    set_total_id_ptr(&gdma_total_, &bdc_total_, node, &gdma_group_, &bdc_group_, &group_num_);
    set_cmd_len_ptr(&gdma_len_, &bdc_len_);
    set_cmd_buffer_ptr(&gdma_buf_, &bdc_buf);
    set_cmd_file_ptr(nullptr, nullptr);
    allow_store_cmd();
  }
  ~ArEnv() {
    forbid_store_cmd();
    set_total_id_ptr(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    set_cmd_len_ptr(nullptr, nullptr);
    set_cmd_buffer_ptr(nullptr, nullptr);
    destroy_cmd_id_node(node);
  }
  ArEnv(const ArEnv&) = delete;
  ArEnv& operator=(const ArEnv&) = delete;

  cmd_id_node* node = nullptr;
  std::vector<uint32_t> bdc_buf;

 private:
  uint32_t gdma_total_ = 0, bdc_total_ = 0;
  int group_num_ = 1;
  std::vector<uint32_t> gdma_group_, bdc_group_, gdma_len_, bdc_len_, gdma_buf_;
};

// Local-memory tensors of node chip 0 in layout 0 (aligned) or 3 (strided).
template <typename T>
void ar_put_tensor(const std::vector<T>& data, int n, int c, int h, int w, uint32_t addr, int prec,
                   int layout = 0, const uint32_t* stride = nullptr) {
  set_local_mem_tensor_data(data.data(), 0, n, c, h, w, addr, layout, stride, prec, ~0ull, false,
                            false);
}

template <typename T>
std::vector<T> ar_get_tensor(int n, int c, int h, int w, uint32_t addr, int prec, int layout = 0,
                             const uint32_t* stride = nullptr) {
  std::vector<T> out(static_cast<size_t>(n) * c * h * w);
  get_local_mem_tensor_data(out.data(), 0, n, c, h, w, addr, layout, stride, prec, false);
  return out;
}

// Element size of a precision code.
inline int ar_bytes_of(int prec) {
  return prec == INT8 ? 1 : (prec == INT16 || prec == FP16 || prec == BFP16) ? 2 : 4;
}

// Tensors of 32-bit words, each stored at the width of `prec`.
inline void ar_put_words(const std::vector<uint32_t>& v, int n, int c, int h, int w, uint32_t addr,
                         int prec, int layout = 0) {
  if (ar_bytes_of(prec) == 1)
    ar_put_tensor(std::vector<uint8_t>(v.begin(), v.end()), n, c, h, w, addr, prec, layout);
  else if (ar_bytes_of(prec) == 2)
    ar_put_tensor(std::vector<uint16_t>(v.begin(), v.end()), n, c, h, w, addr, prec, layout);
  else
    ar_put_tensor(v, n, c, h, w, addr, prec, layout);
}

inline std::vector<uint32_t> ar_get_words(int n, int c, int h, int w, uint32_t addr, int prec) {
  if (ar_bytes_of(prec) == 1) {
    const std::vector<uint8_t> v = ar_get_tensor<uint8_t>(n, c, h, w, addr, prec);
    return std::vector<uint32_t>(v.begin(), v.end());
  }
  if (ar_bytes_of(prec) == 2) {
    const std::vector<uint16_t> v = ar_get_tensor<uint16_t>(n, c, h, w, addr, prec);
    return std::vector<uint32_t>(v.begin(), v.end());
  }
  return ar_get_tensor<uint32_t>(n, c, h, w, addr, prec);
}

#endif  // AR_TEST_UTIL_H_
