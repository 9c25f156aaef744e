// qy_convnet_check: compiles a small FP32 convolution net for the QY7104X
// through the flat interface, with every layer checked on the C model
// against reference values, then decodes the written model file.
//
//   qy_convnet_check --net reduced|full --data DIR --out DIR [--no-check] [--opt LEVEL]
//
// DIR holds the .npy files of make_reference.py: the input "data", the
// weights and the reference output of every layer, named by its tensor.
// The compile ends the process with a non-zero status on any failure; on
// success the model's summary is printed and the status is 0.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "npy_file.h"
#include "qycompiler_if.h"
#include "qymodel_ctx.h"

namespace {

[[noreturn]] void usage(const char* why) {
  fprintf(stderr,
          "qy_convnet_check: %s\nusage: qy_convnet_check --net reduced|full --data DIR --out DIR "
          "[--no-check] [--opt LEVEL]\n",
          why);
  exit(2);
}

struct Options {
  std::string net, data, out;
  bool check = true;
  int opt = -1;  // -1: the compiler's start values
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value of " + a).c_str());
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
      usage(("unknown argument " + a).c_str());
    }
  }
  if (o.net != "reduced" && o.net != "full") usage("--net must be reduced or full");
  if (o.data.empty() || o.out.empty()) usage("--data and --out are required");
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

void name_last_layer(void* h, const char* name) { add_layer_name(h, get_max_layer_id(h) - 1, name); }

void add_conv(void* h, Arrays& a, const char* in, std::vector<int> in_shape, const char* out,
              int oc) {
  const int ic = in_shape[1];
  const std::vector<int> out_shape = {in_shape[0], oc, in_shape[2], in_shape[3]};
  const std::string w = std::string(out) + "_w", b = std::string(out) + "_b";
  add_conv_layer(h, in_shape.data(), 4, in, out_shape.data(), 4, out, out,
                 a.get(w, {oc, ic, 3, 3}).data.data(), a.get(b, {oc}).data.data(), 3, 3, 1, 1, 1,
                 1, 1, 1, 1, 1, 1, 1);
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
  return {{"conv1", {1, 8, 32, 32}}, {"relu1", {1, 8, 32, 32}}, {"pool1", {1, 8, 16, 16}},
          {"conv2", {1, 8, 16, 16}}, {"add", {1, 8, 16, 16}},   {"gap", {1, 8, 1, 1}},
          {"fc", {1, 10}}};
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
  const Options o = parse(argc, argv);
  mkdir(o.out.c_str(), 0755);
  const std::string model_path = o.out + "/compilation.qymodel";
  // A model file left from an earlier run must not pass for this one's.
  remove(model_path.c_str());

  Arrays arrays(o.data);
  const qytool::NpyArray& input = arrays.get("data", {1, 3, 32, 32});
  void* h = create_qycompiler_dir("QY7104X", o.out.c_str());
  if (o.opt >= 0) set_opt_level(o.opt);
  const auto outputs = o.net == "full" ? build_full(h, arrays) : build_reduced(h, arrays);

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
  printf("compile time: %.3f s (%s)\n", compile_s, o.check ? "result check on" : "result check off");
  print_model(model_path);
  return 0;
}
