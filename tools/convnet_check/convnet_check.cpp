// qy_convnet_check: compiles a small convolution net for the QY7104X
// through the flat interface, with every layer checked on the C model
// against reference values, then decodes the written model file. The
// "quant" net is 8-bit: asymmetric convolutions (a 3-channel stem, a 3x3,
// a depthwise and a 16x16 stride-16 patch convolution) and a fully
// connected layer, each requantised to INT8, with branches: an 8-bit mean,
// a transposed, a 3-D and a 3-D transposed convolution, added with the
// library's quantised builders. The "yolo" net has two convolution heads,
// each followed by a YOLO region layer: sigmoid class scores (in a layer
// group) and softmax scores with a background score (a global layer).
//
//   qy_convnet_check --net reduced|full|quant|yolo --data DIR --out DIR [--no-check] [--opt LEVEL]
//
// DIR holds the .npy files of make_reference.py: the input "data", the
// weights and the reference output of every layer, named by its tensor.
// The compile ends the process with a non-zero status on any failure; on
// success the model's summary is printed and the status is 0.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/env_judge.h"
#include "qycompiler_path_error.h"
#include "common/process_start.h"
#include "common/program_help.h"
#include "interface/qycompiler_if_shape.h"
#include "npy_file.h"
#include "qycompiler_if.h"
#include "qycompiler_if_fix8b.h"
#include "qycompiler_if_quant.h"
#include "qymodel_ctx.h"

namespace {

constexpr const char* kUsage =
    "usage: qy_convnet_check --net reduced|full|quant|yolo --data DIR --out DIR [--no-check] "
    "[--opt LEVEL]\n";

// --help: the usage, then every option with its default.
constexpr const char* kOptions =
    "  --net NET      the net to compile: reduced, full, quant or yolo (no default)\n"
    "  --data DIR     the folder of make_reference.py's .npy files (no default)\n"
    "  --out DIR      the output folder of the compile (no default)\n"
    "  --no-check     compile without the result check (default: every layer is checked on the "
    "C model)\n"
    "  --opt LEVEL    the optimization level: 0, 1, 2 or 6 (default: 1)\n";

// A wrong command line: the usage and, last, what is wrong; status 2.
[[noreturn]] void usage(const char* why) {
  fprintf(stderr, "%sqy_convnet_check: %s\n", kUsage, why);
  exit(2);
}

struct Options {
  std::string net, data, out;
  bool check = true;
  int opt = -1;  // -1: the compiler's start values
};

Options parse(int argc, char** argv) {
  if (qyhelp::asks_for_help(argc, argv)) {
    fputs(kUsage, stdout);
    fputs(kOptions, stdout);
    exit(0);
  }
  if (qyhelp::asks_for_version(argc, argv)) {
    qyhelp::print_version(argv[0]);
    exit(0);
  }
  Options o;
  // The last of an option given twice would be taken without a word.
  std::map<std::string, std::string> seen;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value of " + a).c_str());
      const std::string given = a + " " + argv[i + 1];
      const auto [first, fresh] = seen.emplace(a, given);
      if (!fresh) usage(qyhelp::given_twice_line(a.substr(2), first->second, given).c_str());
      return argv[++i];
    };
    if (a == "--net") {
      o.net = value();
    } else if (a == "--data") {
      o.data = value();
    } else if (a == "--out") {
      o.out = value();
    } else if (a == "--no-check") {
      o.check = false;
    } else if (a == "--opt") {
      const std::string v = value();
      if (v != "0" && v != "1" && v != "2" && v != "6") usage("--opt must be 0, 1, 2 or 6");
      o.opt = std::atoi(v.c_str());
    } else {
      // The values follow their option after a blank: name the form.
      const size_t eq = a.find('=');
      const std::string line =
          eq != std::string::npos && a.rfind("--", 0) == 0
              ? "unknown argument " + a + ": give the value after a blank, e.g. " +
                    a.substr(0, eq) + " " + a.substr(eq + 1)
              : "unknown argument " + a +
                    ": the options are --net, --data, --out, --no-check and --opt";
      usage(line.c_str());
    }
  }
  if (o.net != "reduced" && o.net != "full" && o.net != "quant" && o.net != "yolo")
    usage("--net must be reduced, full, quant or yolo");
  if (o.data.empty() || o.out.empty()) usage("--data and --out are required");
  // Judged as the folder it names: a file there would be reported as the
  // path of one array under it.
  struct stat st;
  if (stat(o.data.c_str(), &st) != 0) {
    fprintf(stderr,
            "qy_convnet_check: --data %s: %s; give the folder of make_reference.py's "
            ".npy files\n",
            o.data.c_str(), qy::why_path_failed(o.data, errno).c_str());
    exit(2);
  }
  if (!S_ISDIR(st.st_mode)) {
    fprintf(stderr,
            "qy_convnet_check: --data %s is not a folder; give the folder of "
            "make_reference.py's .npy files\n",
            o.data.c_str());
    exit(2);
  }
  return o;
}

// The arrays of one net, loaded once and kept alive across the compile
// (the builders and the result check borrow them).
class Arrays {
 public:
  explicit Arrays(std::string dir) : dir_(std::move(dir)) {}
  const qytool::NpyArray& get(const std::string& name, const std::vector<int>& shape) {
    auto it = arrays_.find(name);
    if (it == arrays_.end()) {
      // An absent array is a folder of other files (or of another net).
      struct stat st;
      if (stat((dir_ + "/" + name + ".npy").c_str(), &st) != 0 && errno == ENOENT) {
        fprintf(stderr,
                "qy_convnet_check: --data %s holds no %s.npy; give the folder of "
                "make_reference.py's .npy files\n",
                dir_.c_str(), name.c_str());
        exit(2);
      }
      it = arrays_.emplace(name, qytool::load_npy_f32(dir_ + "/" + name + ".npy")).first;
      if (it->second.shape != shape)
        qytool::npy_fail(dir_ + "/" + name + ".npy", "has shape " +
                                                         qytool::shape_text(it->second.shape) +
                                                         ", expected " + qytool::shape_text(shape));
    }
    return it->second;
  }

 private:
  std::string dir_;
  std::map<std::string, qytool::NpyArray> arrays_;
};

void name_last_layer(void* h, const char* name) {
  add_layer_name(h, get_max_layer_id(h) - 1, name);
}

void add_conv(void* h, Arrays& a, const char* in, std::vector<int> in_shape, const char* out,
              int oc) {
  const int ic = in_shape[1];
  const std::vector<int> out_shape = {in_shape[0], oc, in_shape[2], in_shape[3]};
  const std::string w = std::string(out) + "_w", b = std::string(out) + "_b";
  add_conv_layer(h, in_shape.data(), 4, in, out_shape.data(), 4, out, out,
                 a.get(w, {oc, ic, 3, 3}).data.data(), a.get(b, {oc}).data.data(), 3, 3, 1, 1, 1, 1,
                 1, 1, 1, 1, 1, 1);
  name_last_layer(h, out);
}

void add_fc(void* h, Arrays& a, const char* in, std::vector<int> in_shape, int outputs) {
  int inputs = 1;
  for (size_t i = 1; i < in_shape.size(); ++i) inputs *= in_shape[i];
  const int out_shape[2] = {in_shape[0], outputs};
  add_fc_layer(h, in_shape.data(), static_cast<int>(in_shape.size()), in, out_shape, 2, "fc", "fc",
               inputs, outputs, a.get("fc_w", {outputs, inputs}).data.data(),
               a.get("fc_b", {outputs}).data.data(), 1, 1);
  name_last_layer(h, "fc");
}

// conv 3x3 (bias) -> conv 3x3 (bias) -> fully connected.
std::vector<std::pair<std::string, std::vector<int>>> build_reduced(void* h, Arrays& a) {
  add_conv(h, a, "data", {1, 3, 32, 32}, "conv1", 8);
  add_conv(h, a, "conv1", {1, 8, 32, 32}, "conv2", 8);
  add_fc(h, a, "conv2", {1, 8, 32, 32}, 10);
  return {{"conv1", {1, 8, 32, 32}}, {"conv2", {1, 8, 32, 32}}, {"fc", {1, 10}}};
}

// conv -> ReLU -> 2x2 max pool -> conv -> add the pooled skip -> whole-plane
// average pool -> fully connected.
std::vector<std::pair<std::string, std::vector<int>>> build_full(void* h, Arrays& a) {
  add_conv(h, a, "data", {1, 3, 32, 32}, "conv1", 8);
  const int s32[4] = {1, 8, 32, 32}, s16[4] = {1, 8, 16, 16}, s1[4] = {1, 8, 1, 1};
  add_relu_layer(h, s32, 4, "conv1", s32, 4, "relu1", 0.0f, 0.0f);
  name_last_layer(h, "relu1");
  const int* pool_shapes[1] = {s16};
  const int pool_dims[1] = {4};
  const char* pool_names[1] = {"pool1"};
  add_pooling_layer(h, s32, 4, "relu1", 1, pool_shapes, pool_dims, pool_names, 2, 2, 0, 0, 0, 0, 2,
                    2, 0, 0, 0, 0, "pool1", nullptr);
  name_last_layer(h, "pool1");
  add_conv(h, a, "pool1", {1, 8, 16, 16}, "conv2", 8);
  const int* add_shapes[2] = {s16, s16};
  const int add_dims[2] = {4, 4};
  const char* add_names[2] = {"conv2", "pool1"};
  const float coeffs[2] = {1.0f, 1.0f};
  add_eltwise_layer(h, 2, add_shapes, add_dims, add_names, s16, 4, "add", 1, coeffs);
  name_last_layer(h, "add");
  const int* gap_shapes[1] = {s1};
  const int gap_dims[1] = {4};
  const char* gap_names[1] = {"gap"};
  add_pooling_layer(h, s16, 4, "add", 1, gap_shapes, gap_dims, gap_names, 16, 16, 0, 0, 0, 0, 1, 1,
                    1, 0, 1, 0, "gap", nullptr);
  name_last_layer(h, "gap");
  add_fc(h, a, "gap", {1, 8, 1, 1}, 10);
  return {{"conv1", {1, 8, 32, 32}},
          {"relu1", {1, 8, 32, 32}},
          {"pool1", {1, 8, 16, 16}},
          {"conv2", {1, 8, 16, 16}},
          {"add", {1, 8, 16, 16}},
          {"gap", {1, 8, 1, 1}},
          {"fc", {1, 10}}};
}

// Two heads on the input: conv 3x3 -> region (2 anchors, 3 classes, sigmoid
// scores; channels past the anchors pass through), conv 3x3 -> region (3
// anchors, 2 classes, a background score, softmax). Must agree with
// YOLO_HEADS of make_reference.py.
std::vector<std::pair<std::string, std::vector<int>>> build_yolo(void* h, Arrays& a) {
  struct Head {
    const char* conv;
    const char* region;
    int num, classes, background, softmax, extra;  // extra: channels past the anchors
  };
  const Head heads[] = {{"head1", "yolo1", 2, 3, 0, 0, 8}, {"head2", "yolo2", 3, 2, 1, 1, 0}};
  std::vector<std::pair<std::string, std::vector<int>>> outs;
  for (const Head& hd : heads) {
    const int c = hd.num * (hd.classes + 5) + hd.extra;
    const std::vector<int> shape = {1, c, 32, 32};
    add_conv(h, a, "data", {1, 3, 32, 32}, hd.conv, c);
    add_yolo_layer(h, shape.data(), 4, hd.conv, shape.data(), 4, hd.region, hd.num, hd.classes, 4,
                   hd.background, hd.softmax);
    name_last_layer(h, hd.region);
    outs.push_back({hd.conv, shape});
    outs.push_back({hd.region, shape});
  }
  return outs;
}

// ---- the quantised net: integer arrays travel as exact float32 values.

// The values of an array as T, each checked to be an integer T holds.
template <typename T>
std::vector<T> as_int(const qytool::NpyArray& a, const char* name) {
  std::vector<T> v(a.data.size());
  for (size_t i = 0; i < v.size(); ++i) {
    const double x = a.data[i];
    if (x != static_cast<double>(static_cast<T>(x)))
      qytool::npy_fail(name, "holds a value that is not of the layer's integer type");
    v[i] = static_cast<T>(x);
  }
  return v;
}

struct QuantOut {
  std::string name;
  std::vector<int> shape;
  DATA_TYPE_T type;
};

// The requantisation to INT8 of every quantised layer: multiplier, right
// shift (rounding half away from zero) and offset, as make_reference.py has them.
void add_requant(void* h, const std::string& in, std::vector<int> shape, int m, int s, int off,
                 std::vector<QuantOut>* outs) {
  const std::string out = in + "_rq";
  const int shift = -s;
  add_int32_requant_layer(h, shape.data(), static_cast<int>(shape.size()), in.c_str(),
                          shape.data(), static_cast<int>(shape.size()), out.c_str(), false, &m,
                          &shift, false, &off, DTYPE_INT32, DTYPE_INT8, 2, ROUND_INF);
  outs->push_back({in, shape, DTYPE_INT32});
  outs->push_back({out, shape, DTYPE_INT8});
}

// The weights (INT8) and bias (INT32) of a quantised layer, kept alive
// until the compile; returns their addresses.
std::pair<const void*, const void*> keep_weights(Arrays& a, const std::string& name,
                                                 const std::vector<int>& wshape, int oc,
                                                 std::vector<std::vector<uint8_t>>* keep) {
  const std::string w = name + "_w", b = name + "_b";
  const std::vector<int8_t> wv = as_int<int8_t>(a.get(w, wshape), w.c_str());
  const std::vector<int32_t> bv = as_int<int32_t>(a.get(b, {oc}), b.c_str());
  keep->emplace_back(reinterpret_cast<const uint8_t*>(wv.data()),
                     reinterpret_cast<const uint8_t*>(wv.data()) + wv.size());
  keep->emplace_back(reinterpret_cast<const uint8_t*>(bv.data()),
                     reinterpret_cast<const uint8_t*>(bv.data()) + 4 * bv.size());
  return {(*keep)[keep->size() - 2].data(), (*keep)[keep->size() - 1].data()};
}

// Branches beside the chain: an 8-bit mean over H and W of conv2_rq, a
// transposed convolution of conv2_rq, a 3-D convolution of dw_rq seen as
// 1x2x4x16x16 and a 3-D transposed convolution of its requantised result.
// Must agree with QUANT_MEAN, QUANT_DECONV, QUANT_CONV3D and QUANT_DECONV3D
// of make_reference.py.
void build_quant_branches(void* h, Arrays& a, std::vector<std::vector<uint8_t>>* keep,
                          std::vector<QuantOut>* outs) {
  std::vector<int> c2 = {1, 8, 16, 16};
  const int hw[2] = {2, 3};
  // Signed 8-bit in and out (sign 1), mean (method 0), dims kept.
  add_reduce_full_layer_fix8b(h, "conv2_rq", "mean", c2.data(), 4, hw, 0.5f, 1.5f, 2, 0, 1, 1, 1);
  name_last_layer(h, "mean");
  outs->push_back({"mean", {1, 8, 1, 1}, DTYPE_INT8});

  // Constant zero points and a constant pad (and insert) value 0; the
  // operands are signed and the bias is there.
  const int kzp1 = 1, kzp2 = 2, zero = 0;
  std::vector<int> up = {1, 4, 32, 32};
  auto wb = keep_weights(a, "deconv", {8, 4, 2, 2}, 4, keep);
  add_int8_asym_quant_deconv_layer(h, c2.data(), 4, "conv2_rq", up.data(), 4, "deconv", wb.first,
                                   wb.second, 2, 2, 1, 0, 0, 0, 0, 2, 2, 1, 1, &kzp1, false, &zero,
                                   false, DTYPE_INT8, DTYPE_INT8, DTYPE_INT32, DTYPE_INT32);
  name_last_layer(h, "deconv");
  add_requant(h, "deconv", up, 3, 8, 1, outs);
  name_last_layer(h, "deconv_rq");

  std::vector<int> dw = {1, 8, 16, 16}, dw5 = {1, 2, 4, 16, 16}, c3 = {1, 4, 4, 16, 16};
  add_reshape_layer_fix8b_v2(h, "dw_rq", dw.data(), 4, "dw5", dw5.data(), 5, 1);
  name_last_layer(h, "dw5");
  // Signed input, weight and bias: an INT32 result.
  wb = keep_weights(a, "conv3d", {4, 2, 3, 3, 3}, 4, keep);
  add_int8_asym_quant_conv3d_layer(h, dw5.data(), 5, "dw5", c3.data(), 5, "conv3d", nullptr,
                                   wb.first, wb.second, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                   1, 1, true, &kzp1, false, &zero, false, true, true, true);
  name_last_layer(h, "conv3d");
  add_requant(h, "conv3d", c3, 1, 8, -2, outs);
  name_last_layer(h, "conv3d_rq");

  std::vector<int> u3 = {1, 2, 8, 17, 17};
  wb = keep_weights(a, "deconv3d", {4, 2, 2, 2, 2}, 2, keep);
  add_int8_asym_quant_deconv3d_layer(h, c3.data(), 5, "conv3d_rq", u3.data(), 5, "deconv3d",
                                     nullptr, wb.first, wb.second, 2, 2, 2, 1, 0, 0, 0, 0, 0, 0, 2,
                                     1, 1, 1, 1, 1, true, &kzp2, false, &zero, false, true, true,
                                     true);
  name_last_layer(h, "deconv3d");
  add_requant(h, "deconv3d", u3, 5, 9, 0, outs);
  name_last_layer(h, "deconv3d_rq");
}

// stem 7x7/2 (3 channels) -> 3x3 (kernel zero point 2) -> depthwise 3x3 ->
// 16x16 stride 16 -> fully connected, each requantised to INT8; then the
// branches above.
std::vector<QuantOut> build_quant(void* h, Arrays& a, std::vector<std::vector<uint8_t>>* keep) {
  struct Conv {
    const char* name;
    int ic, oc, k, stride, pad, groups, kzp, m, s, off;
  };
  // Must agree with QUANT_CONVS and QUANT_FC of make_reference.py.
  const Conv convs[] = {{"conv1", 3, 8, 7, 2, 3, 1, 0, 3, 10, 5},
                        {"conv2", 8, 8, 3, 1, 1, 1, 2, 5, 9, -3},
                        {"dw", 8, 8, 3, 1, 1, 8, 0, 3, 6, 0},
                        {"patch", 8, 8, 16, 16, 0, 1, 0, 1, 9, 2}};
  std::vector<QuantOut> outs;
  std::string in = "data";
  std::vector<int> shape = {1, 3, 32, 32};
  DATA_TYPE_T in_type = DTYPE_UINT8;
  for (const Conv& c : convs) {
    const std::string w = std::string(c.name) + "_w", b = std::string(c.name) + "_b";
    const std::vector<int8_t> wv =
        as_int<int8_t>(a.get(w, {c.oc, c.ic / c.groups, c.k, c.k}), w.c_str());
    const std::vector<int32_t> bv = as_int<int32_t>(a.get(b, {c.oc}), b.c_str());
    keep->emplace_back(reinterpret_cast<const uint8_t*>(wv.data()),
                       reinterpret_cast<const uint8_t*>(wv.data()) + wv.size());
    keep->emplace_back(reinterpret_cast<const uint8_t*>(bv.data()),
                       reinterpret_cast<const uint8_t*>(bv.data()) + 4 * bv.size());
    const void* wp = (*keep)[keep->size() - 2].data();
    const void* bp = (*keep)[keep->size() - 1].data();
    const int oh = (shape[2] + 2 * c.pad - c.k) / c.stride + 1;
    const std::vector<int> out_shape = {1, c.oc, oh, oh};
    const int8_t kzp = static_cast<int8_t>(c.kzp), ipad = 0;
    qycompiler::add_quant_conv_layer(h, in.c_str(), shape.data(), 4, in_type, wp, DTYPE_INT8, bp,
                                     DTYPE_INT32, c.name, out_shape.data(), 4, DTYPE_INT32, c.k,
                                     c.k, c.groups, c.pad, c.pad, c.pad, c.pad, c.stride, c.stride,
                                     1, 1, false, 0.0f, 0, &kzp, 1, &ipad, 1);
    name_last_layer(h, c.name);
    add_requant(h, c.name, out_shape, c.m, c.s, c.off, &outs);
    name_last_layer(h, (std::string(c.name) + "_rq").c_str());
    in = std::string(c.name) + "_rq";
    shape = out_shape;
    in_type = DTYPE_INT8;
  }
  const std::vector<int8_t> fw = as_int<int8_t>(a.get("fc_w", {10, 8}), "fc_w");
  const std::vector<int32_t> fb = as_int<int32_t>(a.get("fc_b", {10}), "fc_b");
  keep->emplace_back(reinterpret_cast<const uint8_t*>(fw.data()),
                     reinterpret_cast<const uint8_t*>(fw.data()) + fw.size());
  keep->emplace_back(reinterpret_cast<const uint8_t*>(fb.data()),
                     reinterpret_cast<const uint8_t*>(fb.data()) + 4 * fb.size());
  const int32_t zero = 0;
  qycompiler::add_quant_fc_layer(h, in.c_str(), shape.data(), 4, DTYPE_INT8,
                                 (*keep)[keep->size() - 2].data(), DTYPE_INT8, true,
                                 (*keep)[keep->size() - 1].data(), DTYPE_INT32, "fc", DTYPE_INT32,
                                 8, 10, false, 0.0f, 0, &zero, 1);
  name_last_layer(h, "fc");
  add_requant(h, "fc", {1, 10}, 1, 4, 0, &outs);
  name_last_layer(h, "fc_rq");
  build_quant_branches(h, a, keep, &outs);
  return outs;
}

// Decodes the written model with the model reader and prints what it holds.
void print_model(const std::string& path) {
  qymodel::ModelCtx ctx(path);
  if (!ctx) {
    fprintf(stderr, "qy_convnet_check: model reader: %s cannot be decoded\n", path.c_str());
    exit(1);
  }
  const qymodel::Model* model = ctx.model();
  printf("model: chip %s, %u net(s)\n", model->chip()->c_str(), model->net()->size());
  for (const qymodel::Net* net : *model->net()) {
    const auto* params = net->parameter();
    printf("net %s: %u stage(s)\n", net->name()->c_str(), params ? params->size() : 0u);
    if (params == nullptr) continue;
    for (const qymodel::NetParameter* p : *params) {
      const qymodel::CoeffMem* coeff = p->coeff_mem();
      printf("  coeff_mem: %llu bytes\n",
             coeff && coeff->binary_coeff()
                 ? static_cast<unsigned long long>(coeff->binary_coeff()->size())
                 : 0ULL);
      for (const qymodel::Tensor* t : *p->input_tensor())
        printf("  input tensor %s: %llu bytes\n", t->name()->c_str(),
               static_cast<unsigned long long>(t->size()));
      for (const qymodel::Tensor* t : *p->output_tensor())
        printf("  output tensor %s: %llu bytes\n", t->name()->c_str(),
               static_cast<unsigned long long>(t->size()));
      const auto* subnets = p->sub_net();
      printf("  subnets: %u\n", subnets ? subnets->size() : 0u);
      if (subnets == nullptr) continue;
      for (const qymodel::SubNet* s : *subnets) {
        unsigned bdc = 0, gdma = 0, groups = s->cmd_group() ? s->cmd_group()->size() : 0u;
        if (s->cmd_group()) {
          for (const qymodel::CmdGroup* g : *s->cmd_group()) {
            bdc += g->bdc_num();
            gdma += g->gdma_num();
          }
        }
        printf("  subnet %d mode %d: %u command group(s), %u bdc, %u gdma commands\n", s->id(),
               s->subnet_mode(), groups, bdc, gdma);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  qy_start::prepare_process();
  const Options o = parse(argc, argv);
  // The environment the core reads, judged before the output folder is made.
  const std::string env_refusal = qy_env::judge_and_note();
  if (!env_refusal.empty()) {
    std::cerr << "qy_convnet_check: " << env_refusal << std::endl;
    return 2;
  }
  const std::string model_path = o.out + "/compilation.qymodel";
  // The compile stages its output and moves it in only once it has
  // succeeded: a run that fails leaves the earlier model as it was. The
  // model read back must be this run's (its rename gives it a new file).
  struct stat earlier_model;
  const bool had_model = stat(model_path.c_str(), &earlier_model) == 0;
  const auto print_this_runs_model = [&] {
    struct stat now;
    if (stat(model_path.c_str(), &now) != 0 ||
        (had_model && now.st_dev == earlier_model.st_dev && now.st_ino == earlier_model.st_ino)) {
      fprintf(stderr, "qy_convnet_check: the compile wrote no %s\n", model_path.c_str());
      exit(1);
    }
    print_model(model_path);
  };

  // The mean runs as a global layer, whose global 8-bit kernel is checked
  // here (unless the caller names layers of its own); the planner keeps the
  // stride-16 patch convolution out of layer groups by itself.
  if (o.net == "quant") setenv("QYCOMPILER_FORCE_GLOBAL_LAYER_BY_NAME", "mean", 0);
  Arrays arrays(o.data);
  const qytool::NpyArray& input = arrays.get("data", {1, 3, 32, 32});
  void* h = create_qycompiler_dir("QY7104X", o.out.c_str());
  if (o.opt >= 0) set_opt_level(o.opt);
  if (o.net == "quant") {
    std::vector<std::vector<uint8_t>> keep;
    const std::vector<QuantOut> outs = build_quant(h, arrays, &keep);
    const std::vector<uint8_t> in8 = as_int<uint8_t>(input, "data");
    // References as the layers' own integer types.
    std::vector<std::vector<uint8_t>> refs;
    std::vector<const char*> out_names;
    std::vector<const void*> out_data;
    for (const QuantOut& q : outs) {
      const qytool::NpyArray& r = arrays.get(q.name, q.shape);
      if (q.type == DTYPE_INT8) {
        const std::vector<int8_t> v = as_int<int8_t>(r, q.name.c_str());
        refs.emplace_back(reinterpret_cast<const uint8_t*>(v.data()),
                          reinterpret_cast<const uint8_t*>(v.data()) + v.size());
      } else {
        const std::vector<int32_t> v = as_int<int32_t>(r, q.name.c_str());
        refs.emplace_back(reinterpret_cast<const uint8_t*>(v.data()),
                          reinterpret_cast<const uint8_t*>(v.data()) + 4 * v.size());
      }
    }
    for (size_t i = 0; i < outs.size(); ++i) {
      out_names.push_back(outs[i].name.c_str());
      out_data.push_back(refs[i].data());
    }
    const auto start = std::chrono::steady_clock::now();
    if (o.check) {
      const char* in_names[1] = {"data"};
      const void* in_data[1] = {in8.data()};
      compile_with_result_check(h, in_names, in_data, 1, out_names.data(), out_data.data(),
                                static_cast<int>(out_names.size()), o.net.c_str());
    } else {
      __qycompile(h, o.net.c_str());
    }
    const double compile_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    finish_qycompiler(h);
    printf("compile time: %.3f s (%s)\n", compile_s,
           o.check ? "result check on" : "result check off");
    print_this_runs_model();
    return 0;
  }
  const auto outputs = o.net == "full"   ? build_full(h, arrays)
                       : o.net == "yolo" ? build_yolo(h, arrays)
                                         : build_reduced(h, arrays);

  const auto start = std::chrono::steady_clock::now();
  if (o.check) {
    std::vector<const char*> out_names;
    std::vector<const void*> out_data;
    for (const auto& out : outputs) {
      out_names.push_back(out.first.c_str());
      out_data.push_back(arrays.get(out.first, out.second).data.data());
    }
    const char* in_names[1] = {"data"};
    const void* in_data[1] = {input.data.data()};
    compile_with_result_check(h, in_names, in_data, 1, out_names.data(), out_data.data(),
                              static_cast<int>(out_names.size()), o.net.c_str());
  } else {
    __qycompile(h, o.net.c_str());
  }
  const double compile_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  finish_qycompiler(h);  // also deletes the compiler object
  printf("compile time: %.3f s (%s)\n", compile_s,
         o.check ? "result check on" : "result check off");
  print_this_runs_model();
  return 0;
}
