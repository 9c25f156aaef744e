#include "qynetu/utils.h"

#include <glog/logging.h>
#include <google/protobuf/util/json_util.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>

#include "common/shape_text.h"
#include "desc_text.h"
#include "jfw/common.hpp"
#include "stop_sites.h"

namespace qynetu {

namespace {

const char* const kDtypeWords[] = {"fp32", "fp16", "i8", "u8", "i16", "u16", "i32", "u32"};
const char* const kBlobTypeNames[] = {
    "BLOB_NEURON",         "BLOB_COEFF",        "BLOB_COEFF_NEURON", "BLOB_COEFF_FC",
    "BLOB_COEFF_WINOGRAD", "BLOB_NEURON_FC",    "BLOB_NEURON_CONST", "BLOB_NEURON_SHAPE",
    "BLOB_NEURON_CPU",     "BLOB_NEURON_ARRAY", "BLOB_NEURON_FLOW",  "BLOB_UNKNOWN"};
const struct {
  int code;
  const char* name;
} kBinaryOps[] = {{0, "ADD"},
                  {1, "SUB"},
                  {2, "MUL"},
                  {3, "DIV"},
                  {4, "MAX"},
                  {10000, "MIN"},
                  {10001, "GT"},
                  {10002, "GE"},
                  {10003, "LT"},
                  {10004, "LE"},
                  {10005, "EQ"},
                  {10006, "NE"},
                  {10007, "SQUARED_DIFF"},
                  {10008, "FLOOR_MOD"},
                  {10009, "FLOOR_DIV"}};

// parseDesc reports on standard output and ends with status -1.
[[noreturn]] void desc_failure(const std::string& text) {
  std::cout << text << std::endl;
  std::exit(-1);
}

}  // namespace

std::string get_dtype_string(jfw::blob_data_type dtype) {
  const int v = static_cast<int>(dtype);
  if (v < 0 || v > 7)
    QYNETU_FATAL(Stop::utils_fatal_unsupported_dtype) << "Unsupported dtype: " << v;
  return kDtypeWords[v];
}

std::string get_blob_type_string(jfw::blob_type type) {
  const int v = static_cast<int>(type);
  if (v < 0 || v > 11)
    QYNETU_FATAL(Stop::utils_fatal_unsupported_blob_type) << "Unsupported blob type: " << v;
  return kBlobTypeNames[v];
}

std::string get_binary_op_string(qycompiler::QyBinaryType op) {
  for (const auto& row : kBinaryOps) {
    if (row.code == static_cast<int>(op)) return row.name;
  }
  QYNETU_FATAL(Stop::utils_fatal_not_supported_op) << "not supported op" << static_cast<int>(op);
}

int get_blob_type_len(jfw::blob_data_type dtype) {
  switch (dtype) {
    case jfw::DTYPE_FP32:
    case jfw::DTYPE_INT32:
    case jfw::DTYPE_UINT32:
      return 4;
    case jfw::DTYPE_INT8:
    case jfw::DTYPE_UINT8:
      return 1;
    case jfw::DTYPE_INT16:
    case jfw::DTYPE_UINT16:
      return 2;
    default:
      break;
  }
  QYNETU_FATAL(Stop::utils_fatal_not_supported_data_type)
      << "Not supported data type " << static_cast<int>(dtype);
}

std::string get_shape_string(const std::vector<int>& shape, std::string prefix,
                             std::string suffix) {
  std::string text = std::move(prefix);
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i) text += ",";
    text += std::to_string(shape[i]);
  }
  return text + suffix;
}

std::string int2hex_string(int value) {
  std::ostringstream out;
  out << std::hex << static_cast<uint32_t>(value);
  return out.str();
}

std::string convert_pb_msg_to_json(const google::protobuf::Message& msg) {
  std::string json;
  google::protobuf::util::JsonPrintOptions options;
  (void)google::protobuf::util::MessageToJsonString(msg, &json, options);
  return json;
}

std::vector<std::vector<int>> parse_input_shapes(const std::string& text) {
  // Other characters than digits, commas, letters and brackets are passed
  // over; a letter is no part of a number: refused rather than read as 0.
  qy_common::ShapeRules rules;
  rules.stray = qy_common::ShapeRules::Stray::kLettersRefused;
  return qy_common::read_shapes(text, rules, [&text](const qy_common::ShapeFault& f) {
    if (f.kind == qy_common::ShapeFault::kTooLarge) {
      // A dimension must fit an int: ten digits at most, and no more than INT_MAX.
      QYNETU_FATAL(Stop::utils_fatal_i_can_t_breathe_invalid)
          << "I can't breathe: invalid shapes " << text << " (dimension " << f.item
          << " does not fit a 32-bit int)";
    }
    if (f.kind == qy_common::ShapeFault::kStray)
      QYNETU_FATAL(Stop::utils_fatal_i_can_t_breathe_invalid_2)
          << "I can't breathe: invalid shapes " << text << " (unexpected '" << f.stray << "')";
    QYNETU_FATAL(Stop::utils_fatal_i_can_t_breathe_invalid_3)
        << "I can't breathe: invalid shapes " << text;
  });
}

namespace {

// One decimal integer (blanks around it and a sign allowed) that fits an int.
bool parse_index(const std::string& text, int& value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(begin, &end, 10);
  if (end == begin || errno != 0 || v < std::numeric_limits<int>::min() ||
      v > std::numeric_limits<int>::max())
    return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0') return false;
  value = static_cast<int>(v);
  return true;
}

}  // namespace

void parse_extract_string(const std::string& text, int& start, int& stop) {
  if (text.empty()) {
    start = stop = -1;
  } else {
    // A text the C conversion would read as 0 must not extract layer 0.
    const size_t comma = text.find(',');
    const bool ok = comma == std::string::npos
                        ? parse_index(text, start) && parse_index(text, stop)
                        : parse_index(text.substr(0, comma), start) &&
                              parse_index(text.substr(comma + 1), stop);
    if (!ok) {
      QYNETU_FATAL(Stop::utils_fatal_extract)
          << "extract=" << text << ": expected one layer index or two separated by a comma";
    }
  }
  QYNETU_LOG(INFO, Stop::utils_log_extract)
      << "extract=" << text << ", start_idx=" << start << ", stop_idx=" << stop;
}

void get_extract_model_paths(const std::string& net_name, int start, int stop,
                             std::string& proto_path, std::string& weight_path) {
  const std::string ending = ".prototxt";
  std::string base = net_name;
  if (base.size() >= ending.size() &&
      base.compare(base.size() - ending.size(), ending.size(), ending) == 0) {
    base.resize(base.size() - ending.size());
  }
  const std::string stem = base + "__extract_" + std::to_string(start) + "_" + std::to_string(stop);
  proto_path = stem + ".prototxt";
  weight_path = stem + ".int8jmodel";
  QYNETU_LOG(INFO, Stop::utils_log_extracted_proto_path)
      << "extracted proto path =`" << proto_path << "`";
  QYNETU_LOG(INFO, Stop::utils_log_extracted_weight_path)
      << "extracted weight path =`" << weight_path << "`";
}

std::vector<std::string> parse_multiple_substrs(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  std::istringstream in(text);
  std::string piece;
  while (in.good()) {
    std::getline(in, piece, delimiter);
    if (!piece.empty()) pieces.push_back(piece);
  }
  return pieces;
}

std::vector<std::string> parseBrace(const std::string& text) {
  bool left_open = false;
  std::vector<std::string> pieces = bracket_groups(text, &left_open);
  // Only complete bracket pairs make the format.
  if (left_open) desc_failure("Unbalanced brackets in " + text);
  return pieces;
}

std::map<int, Desc> parseDesc(const std::string& text) {
  std::map<int, Desc> descs;
  for (const std::string& piece : parseBrace(text)) {
    const DescGroup g = read_desc_group(piece);
    if (g.words.empty()) desc_failure("No tensor index given.");
    if (!g.index_read) desc_failure("Invalid tensor index " + g.words[0]);
    if (g.words.size() == 1) desc_failure("No data type given.");
    if (g.type == nullptr) {
      std::string takes;
      for (auto t = desc_types().begin(); t != desc_types().end(); ++t) {
        const bool last = std::next(t) == desc_types().end();
        takes += (t == desc_types().begin() ? "" : last ? " or " : ", ") + t->first;
      }
      desc_failure("Invalid data type " + g.words[1] + " in [" + piece + "]: --descs takes " +
                   takes);
    }
    for (size_t k = 2; k < g.words.size() && k < 4; ++k) {
      if (!g.bound_read[k - 2]) desc_failure("Invalid bound " + g.words[k]);
    }
    descs[static_cast<int>(g.index)] = Desc{*g.type, g.bound[0], g.bound[1]};
  }
  return descs;
}

std::shared_ptr<std::vector<int*>> get_shapes_shared_ptr(
    const std::vector<std::vector<int>>& shapes) {
  auto views = std::make_shared<std::vector<int*>>();
  for (const auto& s : shapes) views->push_back(const_cast<int*>(s.data()));
  return views;
}

std::shared_ptr<std::vector<const char*>> get_names_shared_ptr(
    const std::vector<std::string>& names) {
  auto views = std::make_shared<std::vector<const char*>>();
  for (const auto& n : names) views->push_back(n.c_str());
  return views;
}

namespace {

template <typename T>
void dump_rows(std::ostream& out, const void* data, int64_t n_, int64_t c_, int64_t h_,
               int64_t w_) {
  const T* v = static_cast<const T*>(data);
  for (int64_t n = 0; n < n_; ++n) {
    for (int64_t c = 0; c < c_; ++c) {
      out << "N=" << n << ", C=" << c << "\n";
      for (int64_t h = 0; h < h_; ++h) {
        for (int64_t w = 0; w < w_; ++w) {
          // 8-bit values print as numbers, not characters.
          out << std::setw(4) << +v[((n * c_ + c) * h_ + h) * w_ + w] << " ";
        }
        out << "\n";
      }
      out << "\n";
    }
    out << "\n";
  }
}

}  // namespace

int dump_blob(const jfw::Blob<float>* blob, const std::string& folder) {
  static int counter = 0;
  const int n = ++counter;
  const std::string name = blob->get_blob_name();
  const std::string word =
      (name == "im_info" || name == "rois") ? "fp32" : get_dtype_string(blob->get_blob_dtype());
  std::string file = std::to_string(n) + "_" + word + "_" + name + ".dat";
  // The library's one rule for a name in a file name: "/", "\\", line
  // breaks and ".." made harmless.
  jfw::legalizeFileName(file);
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    QYNETU_FATAL(Stop::utils_fatal_i_can_t_breathe_cannot)
        << "I can't breathe: cannot create " << folder << "/";
  }
  const std::string path = folder + "/" + file;
  std::ofstream out(path, std::ios::out | std::ios::trunc);
  if (!out)
    QYNETU_FATAL(Stop::utils_fatal_i_can_t_breathe_open)
        << "I can't breathe: open file " << path << "failed";
  const std::vector<int>& shape = blob->shape();
  QYNETU_CHECK_TEXT(Stop::utils_shape_size_le_8, shape.size() <= 8, "blob->shape().size() <= (8)")
      << "tensor rank should be <= " << 8;
  const void* data = blob->count() > 0 ? blob->cpu_data<char>() : nullptr;
  out << word << ", shape=" << get_shape_string(shape, "[", "]") << ", addr=" << data << "\n";
  int64_t d[4] = {1, 1, 1, 1};
  for (size_t i = 0; i < shape.size(); ++i) d[i < 3 ? i : 3] *= shape[i];
  if (shape.size() > 4) {
    out << "rank > 4, reshape to rank 4: NCHW=[" << d[0] << "," << d[1] << "," << d[2] << ","
        << d[3] << "]\n";
  }
  switch (blob->get_blob_dtype()) {
    case jfw::DTYPE_FP32:
      dump_rows<float>(out, data, d[0], d[1], d[2], d[3]);
      break;
    case jfw::DTYPE_INT8:
      dump_rows<int8_t>(out, data, d[0], d[1], d[2], d[3]);
      break;
    case jfw::DTYPE_UINT8:
      dump_rows<uint8_t>(out, data, d[0], d[1], d[2], d[3]);
      break;
    case jfw::DTYPE_INT16:
      dump_rows<int16_t>(out, data, d[0], d[1], d[2], d[3]);
      break;
    case jfw::DTYPE_UINT16:
      dump_rows<uint16_t>(out, data, d[0], d[1], d[2], d[3]);
      break;
    case jfw::DTYPE_INT32:
      dump_rows<int32_t>(out, data, d[0], d[1], d[2], d[3]);
      break;
    case jfw::DTYPE_UINT32:
      dump_rows<uint32_t>(out, data, d[0], d[1], d[2], d[3]);
      break;
    default:
      if (blob->count() > 0)
        QYNETU_FATAL(Stop::utils_fatal_not_supported_data_type_not) << "not supported data type!\n";
  }
  return 0;
}

int g_primes[7] = {2, 3, 5, 7, 11, 13, 17};

namespace {

// A bound in the element type: truncated toward zero, then held inside the
// type's range (never wrapped).
template <typename T>
T to_element(float v) {
  const double t = std::trunc(static_cast<double>(v));
  if (t <= static_cast<double>(std::numeric_limits<T>::lowest()))
    return std::numeric_limits<T>::lowest();
  if (t >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(t);
}

template <typename T>
void fill_integers(void* data, int count, std::mt19937& engine, bool given, float low, float high,
                   const char* check) {
  const T lo = given ? to_element<T>(low) : std::numeric_limits<T>::lowest();
  const T hi = given ? to_element<T>(high) : std::numeric_limits<T>::max();
  if (!(lo <= hi)) {
    QYNETU_FATAL(Stop::utils_fatal_check_failed)
        << "Check failed: " << check << " (" << +lo << " vs. " << +hi << ") ";
  }
  std::uniform_int_distribution<int64_t> dist(lo, hi);
  T* out = static_cast<T*>(data);
  for (int i = 0; i < count; ++i) out[i] = static_cast<T>(dist(engine));
}

}  // namespace

void gen_random_data(void* data, int count, jfw::blob_data_type dtype, int seed, float low,
                     float high) {
  std::mt19937 engine(static_cast<uint32_t>(seed));
  const bool given = !std::isnan(low) && !std::isnan(high);
  switch (dtype) {
    case jfw::DTYPE_FP32: {
      const float lo = given ? low : -1.0f, hi = given ? high : 1.0f;
      if (!(lo <= hi))
        QYNETU_FATAL(Stop::utils_fatal_check_failed_f32_min_le)
            << "Check failed: f32_min <= f32_max (" << lo << " vs. " << hi << ") ";
      std::uniform_real_distribution<float> dist(lo, hi);
      float* out = static_cast<float*>(data);
      for (int i = 0; i < count; ++i) out[i] = dist(engine);
      return;
    }
    case jfw::DTYPE_INT8:
      return fill_integers<int8_t>(data, count, engine, given, low, high, "i8_min <= i8_max");
    case jfw::DTYPE_UINT8:
      return fill_integers<uint8_t>(data, count, engine, given, low, high, "u8_min <= u8_max");
    case jfw::DTYPE_INT16:
      return fill_integers<int16_t>(data, count, engine, given, low, high, "i16_min <= i16_max");
    case jfw::DTYPE_UINT16:
      return fill_integers<uint16_t>(data, count, engine, given, low, high, "u16_min <= u16_max");
    case jfw::DTYPE_INT32:
      return fill_integers<int32_t>(data, count, engine, given, low, high, "i32_min <= i32_max");
    case jfw::DTYPE_UINT32:
      return fill_integers<uint32_t>(data, count, engine, given, low, high, "u32_min <= u32_max");
    default:
      break;
  }
  QYNETU_FATAL(Stop::utils_fatal_not_supported_data_type_2)
      << "not supported data type:" << static_cast<int>(dtype);
}

std::vector<int> gen_random_shape(unsigned int min_rank, unsigned int max_rank, unsigned int max_n,
                                  unsigned int max_c, unsigned int max_hw, unsigned int max_size) {
  QYNETU_CHECK_TEXT(Stop::utils_min_rank_le_max_rank, min_rank <= max_rank, "min_rank <= max_rank")
      << "min_rank should <= max_rank";
  QYNETU_CHECK_TEXT(Stop::utils_max_rank_le_8, max_rank <= 8, "max_rank <= (8)")
      << "rank must be less than MAX_RANK=" << 8;
  QYNETU_CHECK_TEXT(Stop::utils_max_n_le_32, max_n <= 32, "max_n <= (32)")
      << "N must be less than MAX_N=" << 32;
  QYNETU_CHECK_TEXT(Stop::utils_max_c_le_256, max_c <= 256, "max_c <= (256)")
      << "C must be less than MAX_C=" << 256;
  QYNETU_CHECK_TEXT(Stop::utils_max_hw_le_4096, max_hw <= 4096, "max_hw <= (4096)")
      << "H (and W) must be less then MAX_HW=" << 4096;
  // Zero bounds would divide by zero below.
  QYNETU_CHECK(Stop::utils_max_rank_gt_0_and, max_rank > 0 && max_n > 0 && max_c > 0 && max_hw > 0)
      << "shape bounds must be at least 1";
  unsigned int r = static_cast<unsigned int>(rand()) % max_rank + 1;
  if (r < min_rank) r = min_rank;
  std::vector<int> shape;
  shape.push_back(static_cast<int>(static_cast<unsigned int>(rand()) % max_n + 1));
  if (r == 1) return shape;
  shape.push_back(static_cast<int>(static_cast<unsigned int>(rand()) % max_c + 1));
  if (r == 2) return shape;
  shape.push_back(static_cast<int>(static_cast<unsigned int>(rand()) % max_hw + 1));
  if (r == 3) return shape;
  uint64_t size = static_cast<uint64_t>(shape[0]) * shape[1] * shape[2];
  for (unsigned int axis = 3; axis < r; ++axis) {
    uint64_t d = static_cast<unsigned int>(rand()) % max_hw + 1;
    if (d * size > max_size) {
      const uint64_t room = max_size / size;
      QYNETU_CHECK(Stop::utils_room_gt_0, room > 0)
          << "no room for a further axis under max_size=" << max_size;
      d = static_cast<unsigned int>(rand()) % room + 1;
    }
    shape.push_back(static_cast<int>(d));
    size *= d;
    QYNETU_CHECK_TEXT(Stop::utils_size_lt_max_size, size < max_size, "size < max_size");
  }
  return shape;
}

std::vector<std::vector<int>> gen_broadcast_binary_shapes(unsigned int min_rank,
                                                          unsigned int max_rank, bool fast) {
  const unsigned int m = fast ? 8 : 0;
  std::vector<int> a = gen_random_shape(min_rank, max_rank, fast ? m : 32, fast ? m : 256,
                                        fast ? m : 4096, 2147483647u);
  a[rand() % static_cast<int>(a.size())] = 1;
  std::vector<int> r(a.rbegin(), a.rend());
  const unsigned int rank_b = static_cast<unsigned int>(rand()) % max_rank + 1;
  std::vector<int> b;
  for (unsigned int i = 0; i < rank_b; ++i) {
    int extent;
    if (i >= r.size() || r[i] == 1) {
      extent = rand() % 64 + 1;
    } else {
      extent = (rand() % 2) ? 1 : r[i];
    }
    b.insert(b.begin(), extent);
  }
  return {a, b};
}

void simple_factorize(int n, int* exponents, int* cofactor) {
  QYNETU_CHECK(Stop::utils_n_ne_0, n != 0) << "simple_factorize: 0 has no factorisation";
  for (int i = 0; i < 7; ++i) {
    exponents[i] = 0;
    while (n % g_primes[i] == 0) {
      ++exponents[i];
      n /= g_primes[i];
    }
  }
  *cofactor = n;
}

uint64_t get_tensor_size(std::vector<int>& shape) {
  uint64_t size = 1;
  for (int d : shape) size *= static_cast<uint64_t>(d);
  return size;
}

void compute_priorbox_fp32(float* out, int img_h, int img_w, int layer_h, int layer_w,
                           float step_h, float step_w, int num_ppp, float offset,
                           int variance_size, int min_size, int max_size, int ar_size, bool clip,
                           const float* maxs, const float* mins, const float* ars,
                           const float* variances) {
  QYNETU_CHECK_TEXT(Stop::utils_min_size_gt_0, min_size > 0, "min_size > 0");
  QYNETU_CHECK_TEXT(Stop::utils_max_size_eq_0_or, max_size == 0 || (max_size == min_size),
                    "max_size == 0 || (max_size == min_size)");
  const int num_ppp_ = min_size * ((max_size != 0 ? 1 : 0) + ar_size);
  QYNETU_CHECK_TEXT(Stop::utils_num_ppp_eq_num_ppp, num_ppp == num_ppp_, "num_ppp == num_ppp_");
  QYNETU_CHECK_TEXT(Stop::utils_variance_size_eq_1_or, variance_size == 1 || variance_size == 4,
                    "variance_size == 1 || variance_size == 4");
  if (step_w == 0 || step_h == 0) {
    step_w = static_cast<float>(img_w) / static_cast<float>(layer_w);
    step_h = static_cast<float>(img_h) / static_cast<float>(layer_h);
  }
  const int64_t planes = 4LL * layer_h * layer_w * num_ppp;
  // The box plane holds exactly the boxes of the contract; a ratio list that
  // would make more per cell is cut at the plane's end.
  int64_t idx = 0;
  auto box = [&](float cx, float cy, float bw, float bh) {
    const double v[4] = {(static_cast<double>(cx) - bw / 2.0) / img_w,
                         (static_cast<double>(cy) - bh / 2.0) / img_h,
                         (static_cast<double>(cx) + bw / 2.0) / img_w,
                         (static_cast<double>(cy) + bh / 2.0) / img_h};
    for (double x : v) {
      if (idx < planes) out[idx] = static_cast<float>(x);
      ++idx;
    }
  };
  for (int h = 0; h < layer_h; ++h) {
    for (int w = 0; w < layer_w; ++w) {
      const float cx = (static_cast<float>(w) + offset) * step_w;
      const float cy = (static_cast<float>(h) + offset) * step_h;
      for (int s = 0; s < min_size; ++s) {
        box(cx, cy, mins[s], mins[s]);
        if (max_size != 0) {
          QYNETU_CHECK_TEXT(Stop::utils_maxs_s_gt_mins_s, maxs[s] > mins[s], "maxs[s] > mins[s]");
          const float side = std::sqrt(mins[s] * maxs[s]);
          box(cx, cy, side, side);
        }
        for (int r = 0; r < ar_size; ++r) {
          if (std::fabs(static_cast<double>(ars[r]) - 1.0) < 1e-6) continue;
          const float root = std::sqrt(ars[r]);
          box(cx, cy, mins[s] * root, mins[s] / root);
        }
      }
    }
  }
  // Fewer boxes than the contract leave no stale values behind.
  for (; idx < planes; ++idx) out[idx] = 0.0f;
  if (clip) {
    for (int64_t i = 0; i < planes; ++i) out[i] = std::min(std::max(out[i], 0.0f), 1.0f);
  }
  float* var = out + planes;
  for (int64_t i = 0; i < planes; ++i) var[i] = variances[variance_size == 1 ? 0 : i % 4];
}

void get_contiguous_stride(int n, int* shape, unsigned long long* stride) {
  if (n <= 0) return;
  stride[n - 1] = 1;
  for (int i = n - 2; i >= 0; --i) stride[i] = stride[i + 1] * static_cast<unsigned long long>(shape[i + 1]);
}

int get_contiguous_tensor(float* src, int n, int* shape, unsigned long long* stride, float* dst) {
  if (n <= 0) return 0;
  std::vector<unsigned long long> own(static_cast<size_t>(n));
  get_contiguous_stride(n, shape, own.data());
  const unsigned long long total = static_cast<unsigned long long>(shape[0]) * own[0];
  for (unsigned long long i = 0; i < total; ++i) {
    unsigned long long offset = (i / own[0]) * stride[0];
    for (int j = 1; j < n; ++j) offset += ((i % own[j - 1]) / own[j]) * stride[j];
    dst[i] = src[offset];
  }
  return 0;
}

int transpose(float* src, int n, int* shape, int* order, float* dst) {
  if (n <= 0) return 0;
  std::vector<unsigned long long> stride(static_cast<size_t>(n)), picked(static_cast<size_t>(n));
  std::vector<int> result(static_cast<size_t>(n));
  get_contiguous_stride(n, shape, stride.data());
  for (int i = 0; i < n; ++i) {
    result[i] = shape[order[i]];
    picked[i] = stride[order[i]];
  }
  return get_contiguous_tensor(src, n, result.data(), picked.data(), dst);
}

void bisect_fix16b_coeff(jfw::Blob<float>* src, jfw::Blob<float>& high, jfw::Blob<float>& low) {
  high.ReshapeLike(*src);
  low.ReshapeLike(*src);
  const int64_t count = src->count();
  if (count == 0) return;
  const uint16_t* words = src->cpu_data<uint16_t>();
  uint8_t* hi = high.mutable_cpu_data<uint8_t>();
  uint8_t* lo = low.mutable_cpu_data<uint8_t>();
  for (int64_t i = 0; i < count; ++i) {
    hi[i] = static_cast<uint8_t>(words[i] >> 8);
    lo[i] = static_cast<uint8_t>(words[i] & 0xff);
  }
}

}  // namespace qynetu
