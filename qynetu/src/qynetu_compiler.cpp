#include "qynetu/qynetu_compiler.h"

#include <dlfcn.h>
#include <glog/logging.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>

#include "common/file_kind.h"
#include "common/input_file.h"
#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_check.h"
#include "interface/qycompiler_if_lite.h"
#include "interface/qycompiler_if_shape.h"
#include "jfw/common.hpp"
#include "jfw/io.hpp"
#include "net_input.h"
#include "qynetu/base_op.h"
#include "qynetu/model_edit.h"
#include "qynetu/utils.h"
#include "ir_builder.h"
#include "session.h"
#include "stop_sites.h"

namespace {

const char* const kShapeLayerTypes[] = {
    "BroadcastBinary", "Concat",       "Tile",  "ExpandDims",   "ShapeAssign", "ConstBinary",
    "EltwiseBinary",   "Reshape",      "Split", "StridedSlice", "CPU",         "Select",
    "ConstantFill",    "DtypeConvert", "Coeff", "Squeeze"};

bool is_shape_layer_type(const std::string& type) {
  return std::find(std::begin(kShapeLayerTypes), std::end(kShapeLayerTypes), type) !=
         std::end(kShapeLayerTypes);
}

int tensor_type_of(jfw::blob_type t) {
  switch (t) {
    case jfw::BLOB_NEURON:
    case jfw::BLOB_NEURON_FC:
      return 0;
    case jfw::BLOB_COEFF:
    case jfw::BLOB_COEFF_NEURON:
    case jfw::BLOB_COEFF_FC:
    case jfw::BLOB_COEFF_WINOGRAD:
    case jfw::BLOB_NEURON_CONST:
      return 2;
    case jfw::BLOB_NEURON_SHAPE:
      return 7;
    case jfw::BLOB_NEURON_FLOW:
      return 10;
    default:
      return -1;
  }
}

int data_type_of(jfw::blob_data_type t) {
  const int v = static_cast<int>(t);
  if (v == 0 || (v >= 2 && v <= 7)) return v;
  QYNETU_LOG(WARNING, qynetu::Stop::qynetu_compiler_log_not_supported_data_type_not)
      << "not supported data type!\n";
  return -1;
}

std::string library_dir() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&data_type_of), &info) == 0 || info.dli_fname == nullptr)
    return "";
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The user plug-in is opened only from libqynetu's own folder, never
// through the loader's search path (which may name the working folder).
void load_user_plugin() {
  QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_dlopen_for_user_defined_layer)
      << "### dlopen() for user-defined layer library `libimpqynetu.so` ...\n";
  std::vector<std::string> folders;
  const std::string own = library_dir();
  if (!own.empty()) folders.push_back(own);
  for (const std::string& folder : folders) {
    const std::string path = folder + "/libimpqynetu.so";
    if (access(path.c_str(), F_OK) != 0) continue;
    if (dlopen(path.c_str(), RTLD_LAZY) != nullptr) {
      QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_open_user_define_layer_library)
          << "Open user-define layer library `libimpqynetu.so` successfully. (" << path << ")";
      return;
    }
    QYNETU_LOG(WARNING, qynetu::Stop::qynetu_compiler_log_cannot_open)
        << "cannot open " << path << ": " << dlerror();
  }
  QYNETU_LOG(WARNING, qynetu::Stop::qynetu_compiler_log_warning_no_user_define_layer)
      << "Warning: no user-define layer library found, ignored.";
}

// The ".so" files mapped into this process, each once, sorted.
void print_used_shared_objects() {
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> paths;
  for (std::string line; std::getline(maps, line);) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    if (path.find(".so") != std::string::npos) paths.insert(path);
  }
  for (const auto& p : paths) std::cout << p << "\n";
  std::cout.flush();
}

// The references of the tensors the net has: the model's values of layers
// that became no tensor would be refused by the checked compile.
qycompiler::ref_data_map_t as_ref_map(void* handle, const std::map<std::string, float*>& refs) {
  qycompiler::ref_data_map_t map;
  for (const auto& entry : refs)
    if (qy_has_reference_tensor(handle, entry.first.c_str())) map.insert(entry);
  return map;
}

// Net inputs (or outputs) named in `names` are delivered as float32: an
// input's scale is the inverse of its multiplier, an output's the multiplier.
// A tensor's multiplier comes from the first layer whose list covers all its
// bottoms (tops).
void set_float_io(void* handle, const jfw::Net<float>& net, const std::string& names, bool inputs) {
  const std::vector<std::string> listed = qynetu::parse_multiple_substrs(names, ',');
  const char* side = inputs ? "input" : "output";
  QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log)
      << "## " << side << "_as_fp32 tensors: " << listed.size();
  if (listed.empty()) return;
  std::map<std::string, float> muls;
  for (size_t m = 0; m < net.layers().size(); ++m) {
    const jfw::LayerParameter& p = net.layers()[m]->layer_param();
    const auto& list =
        inputs ? p.scaleconvertbacktofloat_input_mul() : p.scaleconvertbacktofloat_output_mul();
    const int blobs =
        static_cast<int>(inputs ? net.bottom_vecs()[m].size() : net.top_vecs()[m].size());
    const int named = inputs ? p.bottom_size() : p.top_size();
    if (list.size() < blobs) continue;
    for (int k = 0; k < blobs && k < named; ++k)
      muls.emplace(inputs ? p.bottom(k) : p.top(k), list.Get(k));
  }
  for (const auto& name : listed) {
    auto it = muls.find(name);
    if (it == muls.end()) {
      QYNETU_FATAL(qynetu::Stop::qynetu_compiler_fatal_check_failed_it_ne_all)
          << "Check failed: it != all_" << side << "_mul.end() "
          << ": " << side << " tensor name=`" << name << "` not found!";
    }
    const float scale = inputs ? 1.0f / it->second : it->second;
    set_io_dtype(handle, name.c_str(), static_cast<DATA_TYPE_T>(0), scale);
    QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_2)
        << "- " << name << ": mul_value=" << scale;
  }
}

}  // namespace

void qynetu_compiler::reset() {
  models.clear();
  weights.clear();
  net_params.clear();
  shapes.clear();
  opt_level = 2;
  wino = 0;
  compare = true;
  enable_profile = false;
  dump_data = false;
  dump_param = false;
  list_used_shared_obj = false;
  seed = 0;
  cut_at = -1;
  extract.clear();
  ut_loops = 10;
  ut_fast = false;
  ut_local = false;
  outdir = "./compilation";
  qymode = "CPU";
  target = "QY7104";
}

int qynetu_compiler::compile() {
  QYNETU_CHECK(qynetu::Stop::qynetu_compiler_models_size_eq_weights_size,
               models.size() == weights.size() && models.size() == net_params.size())
      << models.size() << " models, " << weights.size() << " weights and " << net_params.size()
      << " net parameters";
  for (size_t i = 0; i < models.size(); ++i) compile_one_model(static_cast<int>(i));
  return 0;
}

namespace {

// A net name taken from the model (not its path) chooses no folder: its last
// component, with characters outside [A-Za-z0-9._-] made "_".
std::string local_file_stem(const std::string& net_name) {
  const size_t slash = net_name.rfind('/');
  std::string stem = slash == std::string::npos ? net_name : net_name.substr(slash + 1);
  for (char& c : stem) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) c = '_';
  }
  if (stem.empty() || stem == "." || stem == "..") stem = "_" + stem;
  return stem;
}

// A private folder for the unit-test files: parallel runs never share names
// and no link planted in the common temporary folder is followed.
std::string make_unit_test_dir(const std::string& op_name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string root = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  std::string pattern = root + "/ut_" + local_file_stem(op_name) + "_XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    QYNETU_FATAL(qynetu::Stop::qynetu_compiler_fatal_cannot_create_a_private_folder)
        << "cannot create a private folder " << pattern << " for the unit test of `" << op_name
        << "`: " << std::strerror(errno);
  }
  const std::string dir = buffer.data();
  QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_unit_test_files_of)
      << "### unit test files of `" << op_name << "` go to `" << dir << "`";
  return dir;
}

}  // namespace

int qynetu_compiler::extract_layers_and_compile(jfw::Net<float>* net, const std::string& net_name) {
  QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_extracting_layers_from_net_n)
      << "### extracting layers from net...\n";
  int start = -1, stop = -1;
  qynetu::parse_extract_string(extract, start, stop);
  jfw::NetParameter extracted;
  qynetu::extract_layers(net, start, stop, extracted);
  // Beside the model when the name is its path; else in the working folder.
  const bool from_path = !models.empty() && net_name == models[0];
  std::string proto_path, weight_path;
  qynetu::get_extract_model_paths(from_path ? net_name : local_file_stem(net_name), start, stop,
                                  proto_path, weight_path);
  qynetu::save_jmodel(extracted, proto_path, weight_path);
  QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_now_compile_the_extracted_jmodel)
      << "now compile the extracted jmodel...\n###\n###\n###\n";
  extract.clear();
  models[0] = proto_path;
  weights[0] = weight_path;
  outdir = outdir + "_extract_" + std::to_string(start) + "_" + std::to_string(stop);
  return compile_one_model(0);
}

int qynetu_compiler::unit_test() {
  const std::string op_name = ut_op;
  QYNETU_CHECK_TEXT(qynetu::Stop::qynetu_compiler_is_op_supported_op_name,
                    qynetu::is_op_supported(op_name), "is_op_supported(op_name)")
      << op_name << " is not supported yet!";
  QYNETU_CHECK(qynetu::Stop::qynetu_compiler_not_models_empty_and_not,
               !models.empty() && !weights.empty() && !net_params.empty())
      << "the unit test of `" << op_name << "` needs the settings of model 0";
  std::string dir;
  for (int i = 0; i < ut_loops; ++i) {
    ut_op = op_name;
    if (dir.empty()) dir = make_unit_test_dir(op_name);
    std::unique_ptr<jfw::NetParameter> net(qynetu::create_net_param(ut_op + "_unit_test_net"));
    net->set_model_type(jfw::NetParameter::MODEL_EXTRACTED);
    jfw::LayerParameter layer_param;
    std::vector<std::vector<int>> bottom_shapes = qynetu::parse_input_shapes(shapes);
    const bool shapes_given = !bottom_shapes.empty();
    std::vector<jfw::blob_data_type> bottom_dtypes;
    std::vector<jfw::blob_type> bottom_types;
    std::vector<std::shared_ptr<float>> bottom_data;
    auto op = qynetu::create_op_by_name(ut_op);
    QYNETU_CHECK(qynetu::Stop::qynetu_compiler_op, op)
        << "Fatal: get a nullptr operator for layer type `" << ut_op << "`.";
    op->gen_test_layer_param(layer_param, bottom_shapes, bottom_dtypes, bottom_types, bottom_data,
                             nullptr, nullptr, nullptr, ut_fast);
    QYNETU_CHECK(qynetu::Stop::qynetu_compiler_bottom_shapes_size_eq_bottom,
                 bottom_shapes.size() == bottom_dtypes.size());
    QYNETU_CHECK(qynetu::Stop::qynetu_compiler_bottom_shapes_size_eq_bottom_2,
                 bottom_shapes.size() == bottom_types.size());
    QYNETU_CHECK(qynetu::Stop::qynetu_compiler_bottom_shapes_size_eq_bottom_3,
                 bottom_shapes.size() == bottom_data.size());
    QYNETU_CHECK_TEXT(qynetu::Stop::qynetu_compiler_bottom_shapes_size_eq_lt,
                      bottom_shapes.size() == static_cast<size_t>(layer_param.bottom_size()),
                      "bottom_shapes.size() == layer_param.bottom_size()");
    QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_add_input_layers)
        << "### add Input layers...";
    for (size_t k = 0; k < bottom_shapes.size(); ++k) {
      const int id = static_cast<int>(k);
      const std::string& name = layer_param.bottom(id);
      const std::vector<int>& shape = bottom_shapes[k];
      const jfw::blob_data_type bottom_dtype = bottom_dtypes[k];
      QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_bottom)
          << "  - bottom[" << k << "]: name=`" << name
          << "`, shape=" << qynetu::get_shape_string(shape, "[", "]")
          << ", type=" << static_cast<int>(bottom_types[k])
          << ", dtype=" << static_cast<int>(bottom_dtype);
      const std::string input_name = "_ut_input_" + std::to_string(k);
      switch (bottom_types[k]) {
        case jfw::BLOB_NEURON:
          if (bottom_data[k].get())
            QYNETU_FATAL(qynetu::Stop::qynetu_compiler_fatal_check_failed_not_bottom_data)
                << "Check failed: !bottom_data[i].get() ";
          if (ut_op == "Expand" && k == 1) {
            qynetu::append_one_input_layer(net.get(), input_name, id, name + "_4_shaperef", shape,
                                           bottom_dtype);
            const std::vector<std::string> tops{name};
            qynetu::append_one_layer(net.get(), "ShapeRef", name, &tops, ut_fast);
          } else if ((ut_op == "ExpandDims" || ut_op == "Flatten" || ut_op == "SplitTF") &&
                     k == 0) {
            qynetu::append_one_input_layer(net.get(), input_name, id, name + "_4_cb", shape,
                                           bottom_dtype);
            qynetu::append_dummy_const_binary_layer(net.get(), name);
          } else {
            qynetu::append_one_input_layer(net.get(), input_name, id, name, shape, bottom_dtype);
          }
          break;
        case jfw::BLOB_NEURON_SHAPE:
          if (bottom_data[k].get())
            QYNETU_FATAL(qynetu::Stop::qynetu_compiler_fatal_check_failed_not_bottom_data_2)
                << "Check failed: !bottom_data[i].get() ";
          QYNETU_CHECK(qynetu::Stop::qynetu_compiler_bottom_dtype_eq_dtype_int32,
                       bottom_dtype == jfw::DTYPE_INT32);
          qynetu::append_one_input_layer(net.get(), input_name, id, name, shape, bottom_dtype);
          break;
        case jfw::BLOB_COEFF:
          if (!bottom_data[k].get())
            QYNETU_FATAL(qynetu::Stop::qynetu_compiler_fatal_check_failed_bottom_data_i)
                << "Check failed: bottom_data[i].get() ";
          qynetu::append_one_coeff_layer(net.get(), "_ut_coeff_" + std::to_string(k), id, name,
                                         shape, bottom_dtype, bottom_data[k].get());
          break;
        default:
          QYNETU_FATAL(qynetu::Stop::qynetu_compiler_fatal_fixme_insert_a_layer_whose)
              << "Fixme: insert a layer whose output is of blob type: "
              << qynetu::get_blob_type_string(bottom_types[k]);
      }
    }
    QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_add_the)
        << "### add the `" << ut_op << "` layer...";
    net->add_layer()->CopyFrom(layer_param);
    if (ut_local) {
      QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_add_a_dummy_constbinary_layer)
          << "### add a dummy ConstBinary layer...";
      qynetu::append_dummy_const_binary_layer(net.get(), "dummy_const_binary_add_0");
    }
    const bool coeff = ut_op == "Coeff";
    if (coeff) qynetu::append_dummy_const_binary_layer(net.get(), "dummy_const_binary_add_0");
    if (coeff || ut_op == "Tile" || ut_op == "ConstantFill" || ut_op == "Dropout") {
      qynetu::append_one_input_layer(net.get(), "dummy_input", 100, "dummy_input", {1},
                                     jfw::DTYPE_INT8);
      qynetu::append_dummy_const_binary_layer(net.get(), "dummy_const_binary_add_1");
    }
    QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_save_jmodel_files)
        << "### save jmodel files...";
    const std::string stem = dir + "/ut_" + ut_op;
    qynetu::save_jmodel(*net, stem + ".prototxt", stem + ".int8model");
    QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_compile_the_unit_test_model)
        << "### compile the unit test model...";
    QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_unit_test)
        << "### Unit test `" << op_name << "`: loop=" << i + 1 << ": "
        << op->layer_param_brief_info(layer_param, bottom_shapes, bottom_dtypes, bottom_types);
    // A test layer without bottoms (Coeff) leaves the inputs at the shapes
    // the model gives them.
    if (!bottom_shapes.empty()) shapes = qynetu::get_shape_string(bottom_shapes[0], "[", "]");
    models[0] = stem + ".prototxt";
    weights[0] = stem + ".int8model";
    outdir = stem + "_compilation";
    ut_op.clear();
    // Every loop overwrites the previous loop's compiled model.
    used_outdirs.erase(std::remove(used_outdirs.begin(), used_outdirs.end(), outdir),
                       used_outdirs.end());
    compiling_test_net = true;
    compile_one_model(0);
    compiling_test_net = false;
    if (!shapes_given) shapes.clear();
  }
  return 0;
}

namespace {

// After --shapes reshaped the inputs: every convolution must still find the
// channels its weights were made for, else the compile stops here with one
// line instead of an assertion inside the graph language.
void check_given_shapes(const jfw::Net<float>& net, const std::vector<jfw::Blob<float>*>& inputs,
                        const std::vector<std::vector<int>>& model_shapes) {
  std::string given;
  for (size_t k = 0; k < inputs.size() && k < model_shapes.size(); ++k) {
    if (inputs[k]->shape() == model_shapes[k]) continue;
    given += std::string(given.empty() ? "" : ", ") + "input `" + inputs[k]->get_blob_name() +
             "` " + qynetu::get_shape_string(inputs[k]->shape(), "[", "]") + " (the model's " +
             qynetu::get_shape_string(model_shapes[k], "[", "]") + ")";
  }
  if (given.empty()) return;
  const auto& layers = net.layers();
  for (size_t m = 0; m < layers.size(); ++m) {
    const jfw::LayerParameter& p = layers[m]->layer_param();
    const auto& bottoms = net.bottom_vecs()[m];
    if (bottoms.empty() || layers[m]->blobs().empty() || p.forward_with_float()) continue;
    const jfw::Blob<float>& in = *bottoms[0];
    const std::vector<int>& w = layers[m]->blobs()[0]->shape();
    // (An InnerProduct checks its inner extent when it is reshaped.)
    if ((p.type() != "Convolution" && p.type() != "Deconvolution") || w.size() < 2 ||
        in.num_axes() < 2)
      continue;
    const int64_t group = std::max<uint32_t>(1, p.convolution_param().group());
    const int64_t want = p.type() == "Convolution" ? int64_t(w[1]) * group : int64_t(w[0]);
    if (want != in.shape(1)) {
      QYNETU_FATAL(qynetu::Stop::qynetu_compiler_fatal_qynetu_shapes_gives)
          << "qynetu: --shapes gives " << given << ": layer '" << p.name() << "' (" << p.type()
          << ") has weights for " << want << " input channels, the shape gives " << in.shape(1);
    }
  }
}

// Without --weight the layers that carry weights would meet the framework's
// check on their blob count as the net is built: said first, with the flag.
void refuse_missing_weights(const std::string& model) {
  jfw::NetParameter param;
  jfw::ReadNetParamsFromTextFileOrDie(model, &param);
  static const std::set<std::string> weighted = {"Convolution", "Deconvolution", "InnerProduct",
                                                 "BatchNorm",   "Embed",         "PReLU"};
  for (const auto& layer : param.layer()) {
    if (weighted.count(layer.type()) == 0 || layer.blobs_size() > 0) continue;
    std::cout.flush();
    std::cerr << "qynetu: --weight is missing: layer '" << layer.name() << "' (" << layer.type()
              << ") of --model=" << model
              << " has its weights in the jmodel's binary: give it as --weight=NET.int8jmodel"
              << std::endl;
    std::exit(-1);
  }
}

// A cut that keeps Input layers alone would hand the core a net without a
// layer.
void refuse_cut_without_computing_layer(
    const std::vector<std::shared_ptr<jfw::Layer<float>>>& layers, int cut_at) {
  const int L = static_cast<int>(layers.size());
  if (cut_at < 0 || cut_at >= L - 1) return;
  std::string inputs;
  for (int m = 0; m <= cut_at; ++m) {
    const jfw::LayerParameter& p = layers[m]->layer_param();
    if (p.type() != "Input") return;
    inputs += std::string(inputs.empty() ? "" : ", ") + "'" + p.name() + "'";
  }
  QYNETU_FATAL(qynetu::Stop::qynetu_compiler_fatal_qynetu_cut_at)
      << "qynetu: --cut_at=" << cut_at << " keeps only Input layers (" << inputs
      << "): the cut leaves no layer that computes; cut at a later layer, or give -1 for "
         "the whole net";
}

// A float jmodel (calibrator's input, qynetp --mode=1's output) has FP32
// inputs and weights alone; the 8-bit compile's fixed-point forward would
// stop on its first layer with a check about integer inputs.
void refuse_float_jmodel(const std::vector<std::shared_ptr<jfw::Layer<float>>>& layers,
                         const std::vector<jfw::Blob<float>*>& inputs, const std::string& model,
                         const std::string& weight) {
  bool weights = false;
  for (const auto& layer : layers) {
    for (const auto& b : layer->blobs()) {
      if (b->get_blob_dtype() != jfw::DTYPE_FP32) return;
      weights = true;
    }
  }
  for (const auto* b : inputs)
    if (b->get_blob_dtype() != jfw::DTYPE_FP32) return;
  if (!weights || inputs.empty()) return;
  std::cout.flush();
  std::cerr << "qynetu: --model=" << model << " --weight=" << weight
            << " is a float jmodel (FP32 inputs and weights); qynetu compiles the 8-bit one: "
               "quantize it first (calibrator --model="
            << model << " --weights=" << weight
            << " quantize) and give the _int8.prototxt and .int8jmodel it writes" << std::endl;
  std::exit(-1);
}

}  // namespace

int qynetu_compiler::compile_one_model(int i) {
  using jfw::Jfw;
  if (!ut_op.empty()) return unit_test();
  QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_set_jfw_mode_to_int8)
      << "### Set JFW mode to INT8....\n";
  Jfw::set_mode(Jfw::INT8);
  QYNETU_CHECK_TEXT(qynetu::Stop::qynetu_compiler_mode_eq_int8, Jfw::mode() == Jfw::INT8,
                    "Jfw::mode() == Jfw::INT8");
  load_user_plugin();

  QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_create_net_from_text_model)
      << "### Create Jfw::Net from text model: " << models[i] << "\n";
  QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_load_trained_weight_etc_from)
      << "### Load trained weight/etc from binary model: " << weights[i] << "\n";
  qy::require_input_file("the model file", models[i], qy::kProtobufFileLimit);
  if (!weights[i].empty())
    qy::require_input_file("the weight file", weights[i], qy::kProtobufFileLimit);
  qy::require_file_kind("qynetu", "--model", models[i], {qy::FileKind::kJmodelText});
  if (!weights[i].empty())
    qy::require_file_kind("qynetu", "--weight", weights[i], {qy::FileKind::kJmodelBinary});
  else
    refuse_missing_weights(models[i]);
  auto net = std::make_unique<jfw::Net<float>>(models[i], weights[i], jfw::TEST, 0, nullptr);
  std::string net_name = net_params[i].net_name;
  if (net_name.empty()) net_name = net->name();
  if (net_name.empty()) net_name = models[i];
  if (wino == 0 || wino == 1) {
    Jfw::set_winograd(wino > 0);
  } else if (wino == -1) {
    Jfw::set_winograd(net->use_winograd());
  }

  const auto& layers = net->layers();
  const int L = static_cast<int>(layers.size());
  refuse_cut_without_computing_layer(layers, cut_at);
  std::vector<jfw::Blob<float>*> inputs = qynetu::s_get_net_inputs(net.get());
  QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_total_number_of_net_input)
      << "Total number of net input blobs according to prototxt: " << inputs.size();
  for (size_t k = 0; k < inputs.size(); ++k) {
    QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_3)
        << "- " << k << ": name=`" << inputs[k]->get_blob_name()
        << "`, shape=" << qynetu::get_shape_string(inputs[k]->shape(), "[", "]")
        << ", dtype=" << static_cast<int>(inputs[k]->get_blob_dtype());
  }
  QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_set_sign_type_for_the)
      << "### Set sign_type for the current network and next network... \n";
  // The unit test's nets of float-only layers are float by design.
  if (!compiling_test_net) refuse_float_jmodel(layers, inputs, models[i], weights[i]);
  std::vector<std::vector<int>> model_shapes;
  for (const auto* b : inputs) model_shapes.push_back(b->shape());
  resize_input(inputs, i);
  // The later layers follow the inputs' new shapes.
  net->Reshape();
  check_given_shapes(*net, inputs, model_shapes);
  QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_net_info_n) << "### Net info:\n";
  QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_model) << "model: " << models[i];
  QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_weight) << "weight: " << weights[i];
  QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_name) << "name: " << net_name;
  QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_num_layers) << "num layers: " << L;
  QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_network_inputs_number)
      << "network inputs number: " << inputs.size();
  for (size_t k = 0; k < inputs.size(); ++k) {
    QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_4)
        << "- " << k << ": name=" << inputs[k]->get_blob_name()
        << ", shape=" << qynetu::get_shape_string(inputs[k]->shape(), "[", "]")
        << ", sign=" << inputs[k]->fixed_sign_type();
  }
  initialize_input(inputs);

  bool full = compare || dump_data;
  if (!full) {
    for (const auto& layer : layers) {
      const std::string type = layer->layer_param().type();
      auto op = qynetu::create_op(layer);
      if (!op)
        QYNETU_FATAL(qynetu::Stop::qynetu_compiler_fatal_create_op_failed_for_layer)
            << "create_op() failed for layer type: " << type << ".";
      op->set_target(target);
      if (type == "Tile" || op->is_ref_output_needed(net_params[i].use_dyn, opt_level)) {
        full = true;
        break;
      }
    }
  }
  if (full) {
    QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_forward_the_net_once_n)
        << "### Forward the net once...\n";
    Jfw::set_performance(0);
  } else {
    QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_forward_the_net_with_low)
        << "### Forward the net with low memory usage...\n";
    Jfw::set_performance(1);
  }
  net->Forward(nullptr);
  if (!extract.empty()) return extract_layers_and_compile(net.get(), net_name);

  QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_collecting_net_inputs_and_reference)
      << "### Collecting net inputs and reference top blobs...\n";
  qynetu::g_ref_tops.clear();
  qynetu::clear_internal_refs();
  std::map<std::string, float*> input_refs;
  // The tops to dump, written once the run's fresh folder exists.
  std::vector<const jfw::Blob<float>*> dumped;
  const auto& bottom_vecs = net->bottom_vecs();
  const auto& top_vecs = net->top_vecs();
  if (full) {
    for (int m = 0; m < L; ++m) {
      if (!bottom_vecs[m].empty()) continue;
      const jfw::LayerParameter& p = layers[m]->layer_param();
      for (size_t j = 0; j < top_vecs[m].size() && static_cast<int>(j) < p.top_size(); ++j) {
        input_refs.emplace(p.top(j), top_vecs[m][j]->mutable_cpu_data());
      }
    }
    QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_collecting_reference_output_tensors)
        << "### collecting reference output tensors...";
    for (int m = 0; m < L; ++m) {
      const jfw::LayerParameter& p = layers[m]->layer_param();
      for (size_t j = 0; j < top_vecs[m].size(); ++j) {
        const std::string top_name = static_cast<int>(j) < p.top_size() ? p.top(j) : std::string();
        QYNETU_CHECK_TEXT(qynetu::Stop::qynetu_compiler_top_name_eq_top_vecs,
                          top_name == top_vecs[m][j]->get_blob_name(),
                          "top_name == top_vecs[i][j]->get_blob_name()");
        if (top_vecs[m][j]->count() > 0) {
          qynetu::g_ref_tops.emplace(top_name, top_vecs[m][j]->mutable_cpu_data());
          QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_top_name) << "top name: " << top_name;
          if (dump_data) dumped.push_back(top_vecs[m][j]);
        } else {
          QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_top_name_2)
              << "top name: " << top_name << " is NULL.";
        }
      }
    }
  }

  QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_create_qycompiler_n)
      << "### Create qycompiler....\n";
  std::map<std::string, std::pair<qycompiler::qy_user_tensor_t, float*>> descriptors;
  for (auto* blob : inputs) {
    qycompiler::qy_user_tensor_t d;
    d.tensor_type = tensor_type_of(blob->get_blob_type());
    d.data_type = data_type_of(blob->get_blob_dtype());
    d.shape = const_cast<int32_t*>(blob->shape().data());
    d.dims = blob->num_axes();
    descriptors.emplace(blob->get_blob_name(),
                        std::make_pair(d, full ? blob->mutable_cpu_data() : nullptr));
  }
  // A second model never overwrites the compiled model of an earlier one.
  std::string model_outdir = outdir;
  if (std::find(used_outdirs.begin(), used_outdirs.end(), outdir) != used_outdirs.end()) {
    model_outdir = outdir + "_" + std::to_string(i);
    QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_model_2)
        << "model " << i << " compiles into `" << model_outdir << "` (`" << outdir
        << "` holds an earlier model of this run)";
  }
  used_outdirs.push_back(model_outdir);
  void* handle = create_qycompiler_dir(target.c_str(), model_outdir.c_str());
  // With the run's other files: into the output folder when it succeeds.
  if (!dumped.empty()) {
    const std::string folder = std::string(qycompiler_staged_folder(model_outdir.c_str())) + "/ref_dump";
    for (const jfw::Blob<float>* blob : dumped) qynetu::dump_blob(blob, folder);
  }
  set_qycompiler_profile(handle, enable_profile);
  qylang::set_qycompiler(handle);
  // The language's rules follow the chip compiled for.
  qylang::IRBuilder::set_chip_name(target);
  // A mode change clears the language's records of the previous model.
  qylang::set_mode(qylang::COMPUTE_CPU);
  qylang::set_mode(qylang::COMPILE_TPU);

  const int n = (cut_at < 0 || cut_at >= L - 1) ? L : cut_at + 1;
  if (n == L) {
    QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_deploy_all)
        << "### Deploy all " << L << " layer to qycompiler...\n";
  } else {
    QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_deploy)
        << "### Deploy " << n << " of " << L << " layers (from begining) to qycompiler...\n";
  }
  std::set<std::string> deployed_inputs;
  const std::vector<int>& outputs_idx = net->output_blob_indices();
  for (int m = 0; m < n; ++m) {
    const auto& layer = layers[m];
    const jfw::LayerParameter& p = layer->layer_param();
    const std::string type = p.type();
    QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_n_add_jfw_layer)
        << "\n### Add jfw layer: "
        << "layer idx = " << m << ", layer_name=" << p.name() << ", layer_type=" << type
        << ", forward_with_float=" << (p.forward_with_float() ? 1 : 0)
        << ", output_is_float=" << (p.output_is_float() ? 1 : 0)
        << ", is_shape_layer=" << (p.is_shape_layer() ? 1 : 0)
        << ", version=" << static_cast<int>(p.version());
    if (dump_param)
      QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_layer_param)
          << "layer_param:" << qynetu::convert_pb_msg_to_json(p);
    if (type == "Identity") {
      QYNETU_LOG(WARNING, qynetu::Stop::qynetu_compiler_log_identity_layer_should_not_appear)
          << "Identity layer should not appear in jmodel any more. We suggest to "
             "regenerate the jmodel using "
             "the latest toolchain!";
    }
    if (!qynetu::is_op_supported(type)) {
      QYNETU_FATAL(qynetu::Stop::qynetu_compiler_fatal_not_fatal_unsupported_layer_type)
          << "!!!!!!!!! Fatal: unsupported layer type: " << type << "!!!!!!!!!!!\n";
    }
    auto op = qynetu::create_op(layer);
    QYNETU_CHECK(qynetu::Stop::qynetu_compiler_op_2, op)
        << "Fatal: get a nullptr operator for layer type `" << type << "`.";
    op->set_target(target);
    if (type == "Input") {
      for (const auto* blob : top_vecs[m]) deployed_inputs.insert(blob->get_blob_name());
    }
    if (p.is_shape_layer() && is_shape_layer_type(type)) {
      if (op->add_layer_fp32(handle, bottom_vecs[m], top_vecs[m]) != 0) {
        QYNETU_FATAL(qynetu::Stop::qynetu_compiler_fatal_fatal_op_add_layer_fp32)
            << "Fatal: op->add_layer_fp32() failed. (layer '" << p.name() << "')";
      }
      continue;
    }
    bool int8_input = false;
    for (int k = 0; k < p.input_tensor_is_float_size(); ++k)
      int8_input |= !p.input_tensor_is_float(k);
    if (!p.forward_with_float() || (type == "Softmax" && int8_input)) {
      if (op->add_layer_fix8b(handle, bottom_vecs[m], top_vecs[m]) != 0) {
        QYNETU_FATAL(qynetu::Stop::qynetu_compiler_fatal_i_can_t_breathe_op)
            << "I can't breathe: op->add_layer_fix8b() failed. (layer '" << p.name() << "')";
      }
      const std::vector<int>& ids = net->top_ids(m);
      if (top_vecs[m].size() == 1 && ids.size() == 1 &&
          std::find(outputs_idx.begin(), outputs_idx.end(), ids[0]) != outputs_idx.end() &&
          p.convert_output_to_float() && !p.output_is_float()) {
        op->LayerDeployTryTopConvertToFP32(handle, bottom_vecs[m], top_vecs[m]);
      }
    } else if (op->forward_with_float(handle, bottom_vecs[m], top_vecs[m]) != 0) {
      QYNETU_FATAL(qynetu::Stop::qynetu_compiler_fatal_i_can_t_breathe_op_2)
          << "I can't breathe: op->forward_with_float() failed. (layer '" << p.name() << "')";
    }
  }

  if (n == L) {
    const std::set<std::string> whitelist = net->get_output_whitelist();
    if (!whitelist.empty()) {
      QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_add_output_tensors_from_whitelist)
          << "### add output tensors from whitelist...\n";
      for (const auto& name : whitelist) {
        QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_add_output_layer_v2_for)
            << "  add_output_layer_v2() for: " << name;
        add_output_layer_v2(handle, name.c_str());
      }
      set_enable_output_whitelist(handle, 1);
    }
    const std::vector<std::string> in_names = net->get_inputs();
    if (!in_names.empty()) {
      QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_add_net_input_tensors_n)
          << "### add net input tensors...\n";
      for (const auto& name : in_names) {
        QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_add_input_for)
            << "  add_input() for: " << name;
        add_input(handle, name.c_str());
      }
    }
    const std::vector<std::string> out_names = net->get_outputs();
    if (!out_names.empty()) {
      QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_add_net_output_tensors_n)
          << "### add net output tensors...\n";
      for (const auto& name : out_names) {
        QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_add_output_layer_for)
            << "  add_output_layer() for: " << name;
        add_output_layer_v2(handle, name.c_str());
      }
      set_enable_output_whitelist(handle, 1);
    }
  }

  QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_set_tensors_fix2float_scale_n)
      << "### Set tensors' Fix2Float scale...\n";
  for (int m = 0; m < L; ++m) {
    const jfw::LayerParameter& p = layers[m]->layer_param();
    const int tops_n = static_cast<int>(top_vecs[m].size());
    const int bottoms_n = static_cast<int>(bottom_vecs[m].size());
    for (int t = 0; t < tops_n && t < p.top_size(); ++t) {
      set_tensor_layer_name(handle, p.name().c_str(), p.top(t).c_str());
      if (p.scaleconvertbacktofloat_output_mul_size() == tops_n) {
        set_net_inout_layer_scale(handle, net->name().c_str(), p.name().c_str(), p.top(t).c_str(),
                                  p.scaleconvertbacktofloat_output_mul(t));
      }
    }
    for (int b = 0; b < bottoms_n && b < p.bottom_size(); ++b) {
      set_tensor_layer_name(handle, p.name().c_str(), p.bottom(b).c_str());
      if (p.scaleconvertbacktofloat_input_mul_size() == bottoms_n) {
        set_net_inout_layer_scale(handle, net->name().c_str(), p.name().c_str(),
                                  p.bottom(b).c_str(), p.scaleconvertbacktofloat_input_mul(b));
      }
    }
  }

  for (auto& entry : descriptors) {
    // Inputs whose Input layer was not deployed are unknown to the compiler.
    if (deployed_inputs.count(entry.first) == 0) continue;
    if (full) {
      qy_set_input_param_and_data(handle, entry.first.c_str(), &entry.second.first,
                                  entry.second.second);
    } else {
      qy_set_input_param(handle, entry.first.c_str(), &entry.second.first);
    }
  }

  set_float_io(handle, *net, input_as_fp32, true);
  set_float_io(handle, *net, output_as_fp32, false);

  const bool use_dyn = net_params[i].use_dyn;
  if (compare) {
    for (const auto& entry : qynetu::g_ref_internal)
      qynetu::g_ref_tops.emplace(entry.first, entry.second);
    const qycompiler::ref_data_map_t in_map = as_ref_map(handle, input_refs);
    const qycompiler::ref_data_map_t out_map = as_ref_map(handle, qynetu::g_ref_tops);
    if (use_dyn) {
      QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_dynamic_compile_ir_with_result)
          << "### Dynamic __compile_ir_with_result_check_opt() with opt=" << opt_level << "...\n";
      __compile_ir_with_result_check_opt(handle, &in_map, &out_map, net_name.c_str(), opt_level);
    } else {
      QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_static_compile_with_result_check)
          << "### Static __compile_with_result_check_opt() with opt=" << opt_level << "...\n";
      __compile_with_result_check_opt(handle, &in_map, &out_map, net_name.c_str(), opt_level);
    }
  } else if (use_dyn) {
    QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_dynamic_qycompile_ir_opt_with)
        << "### Dynamic __qycompile_ir_opt() with opt=" << opt_level << "...\n";
    __qycompile_ir_opt(handle, net_name.c_str(), opt_level);
  } else {
    QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_static_qycompile_opt_with_opt)
        << "### Static __qycompile_opt() with opt=" << opt_level << "...\n";
    __qycompile_opt(handle, net_name.c_str(), opt_level);
  }
  if (list_used_shared_obj) {
    QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_list_of_all_shared_objects)
        << "### list of all shared objects used:\n";
    print_used_shared_objects();
  }
  QYNETU_LOG(INFO, qynetu::Stop::qynetu_compiler_log_finish_qycompiler_n)
      << "### finish_qycompiler()...\n";
  finish_qycompiler(handle);
  qynetu::g_ref_tops.clear();
  qynetu::clear_internal_refs();
  return 0;
}
