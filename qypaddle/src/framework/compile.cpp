/*
 * Turns a Paddle model folder into a compiled net or a saved jmodel, with values from a run of the
 * program as references to check it against. compile() loads the model and runs it on prepared
 * inputs, which fills the run scope; converters then add layers to the core's handle, the scope's
 * tensors become references, and the chosen mode starts. The load leaves its state in file-wide
 * globals, so one load is live at a time and a new one ends the life of earlier tensor pointers.
 * If converters replaced values, a second load and run rewrites the reference files.
 */
#include "framework/compile.h"

#include <glog/logging.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <unordered_set>
#include <utility>

#include "common/data.h"
#include "common/io_info.h"
#include "common/parser.h"
#include "framework/fail.h"
#include "framework/paddle_model.h"
#include "framework/reference_runner.h"
#include "framework/register.h"
#include "qycompiler_if.h"
#include "qycompiler_if_lite.h"
#include "qycompiler_if_shape.h"

namespace qy {

namespace {

// The loaded model, its reference process and the two scopes the
// converters read; replaced by each load, kept to the end of the process.
// The runner goes before the model it points into.
std::unique_ptr<pd::PaddleModel> g_model;
// Declared after g_model, so that at process end, where statics go in reverse order, the runner is
// destroyed while its model still exists.
std::unique_ptr<pd::ReferenceRunner> g_runner;
std::unique_ptr<pd::Scope> g_run_scope;
// Both raw pointers are borrowed: this one from g_model's weights, g_scope from g_run_scope. A new
// load changes both, so neither may be cached across loadPaddleFile.
pd::Scope* g_const_scope = nullptr;
pd::Scope* g_scope = nullptr;

// Key: a piece of the operator type; value: the input slots whose first variable gets its
// reference renamed. A multiclass_nms2 with BBoxes = b0 puts b0 in the set, and its reference is
// then looked up as b0@qyreplace.
const std::vector<std::pair<std::string, std::vector<std::string>>> g_replace_dict = {
    {"nms", {"BBoxes", "Scores"}}, {"arg_", {"X"}}};

using OpList = std::vector<const std::unique_ptr<pd::OperatorBase>*>;

void print_names(const char* title, const std::vector<std::string>& names) {
  std::cout << title << "\n";
  for (const std::string& n : names) std::cout << "    " << n << "\n";
  std::cout.flush();
}

// Both sides are plain byte buffers, so elements go through memcpy rather than a cast pointer,
// which could be misaligned. The target must already hold count * sizeof(To) bytes: three int64
// values take 24 bytes in and 12 out as int32. The cast does no range check.
template <typename From, typename To>
void convert_elements(const char* from, uint64_t count, char* to) {
  for (uint64_t k = 0; k < count; ++k) {
    From v;
    memcpy(&v, from + k * sizeof(From), sizeof(From));
    const To t = static_cast<To>(v);
    memcpy(to + k * sizeof(To), &t, sizeof(To));
  }
}

// Chooses the target type at run time for a source type fixed by the caller. For a type without a
// case it returns false and leaves the target untouched.
template <typename From>
bool convert_from(const char* from, uint64_t count, int to_type, char* to) {
  switch (to_type) {
    case pd::BOOL:
      for (uint64_t k = 0; k < count; ++k) {
        From v;
        memcpy(&v, from + k * sizeof(From), sizeof(From));
        // Compares with zero instead of casting: 0.5 becomes 1 here, where a cast to an integer
        // would make it 0.
        to[k] = v != From(0) ? 1 : 0;
      }
      return true;
    case pd::INT16:
      convert_elements<From, int16_t>(from, count, to);
      return true;
    case pd::INT32:
      convert_elements<From, int32_t>(from, count, to);
      return true;
    case pd::INT64:
      convert_elements<From, int64_t>(from, count, to);
      return true;
    case pd::FP32:
      convert_elements<From, float>(from, count, to);
      return true;
    case pd::FP64:
      convert_elements<From, double>(from, count, to);
      return true;
    case pd::UINT8:
      convert_elements<From, uint8_t>(from, count, to);
      return true;
    case pd::INT8:
      convert_elements<From, int8_t>(from, count, to);
      return true;
    default:
      return false;
  }
}

// An empty shape is a scalar and gives 1, {2, 3, 4} gives 24, and a zero size gives 0. Sizes must
// be resolved beforehand, as a -1 would turn into a huge unsigned factor.
uint64_t element_count(const std::vector<int>& shape) {
  uint64_t n = 1;
  for (int d : shape) n *= static_cast<uint64_t>(d);
  return n;
}

// A generated input as the feed variable's type wants it.
void feed_value(const std::string& name, const Data& data, int feed_type, pd::LoDTensor* tensor) {
  const uint64_t count = element_count(data.shape);
  const size_t width = pd::SizeOfType(feed_type);
  std::vector<char> bytes(count * width);
  // A width of 0 leaves the buffer empty, so the conversion must be skipped and not just reported
  // afterwards.
  bool ok = width != 0;
  if (ok) {
    switch (data.dtype) {
      case kFP32:
        ok = convert_from<float>(data.data, count, feed_type, bytes.data());
        break;
      case kINT32:
        ok = convert_from<int32_t>(data.data, count, feed_type, bytes.data());
        break;
      case kINT64:
        ok = convert_from<int64_t>(data.data, count, feed_type, bytes.data());
        break;
      case kUINT8:
      // Both types are read as one byte per element, so they share a conversion.
      case kBOOL:
        ok = convert_from<uint8_t>(data.data, count, feed_type, bytes.data());
        break;
      default:
        ok = false;
    }
  }
  // Reached for an element type without a width, a source type without a case above, or a target
  // type convert_from does not handle.
  if (!ok) pd::fail("input " + name + ": cannot feed a value of " + pd::TypeName(feed_type));
  tensor->Reset(feed_type, pd::DDim(data.shape.begin(), data.shape.end()), std::move(bytes));
}

// The three checks of a run-scope variable; the tensor when it passes.
const pd::LoDTensor* checked_tensor(const std::string& name) {
  // Looks in the current run scope, so a load must have set g_scope. The order of the checks
  // matters: the type is tested before Get asks for a tensor. The returned pointer belongs to the
  // scope and ends with it.
  pd::Variable* var = g_scope->FindVar(name);
  if (var == nullptr) {
    std::cout << "var is null : " << name << "\n";
    return nullptr;
  }
  if (!var->IsType<pd::LoDTensor>()) {
    std::cout << "var is not a tensor! " << name << "\n";
    return nullptr;
  }
  const pd::LoDTensor& t = var->Get<pd::LoDTensor>();
  if (!t.IsInitialized()) {
    std::cout << "tensor is not initialized! " << name << "\n";
    return nullptr;
  }
  return &t;
}

void run(const std::string& descs, unsigned int seed, const std::string& input_folder,
         const std::vector<std::vector<int>>& shapes, std::vector<std::string>& input_names,
         std::vector<std::string>& output_names, NamedData& inputs) {
  input_names = g_model->feed_names();
  output_names = g_model->fetch_names();
  print_names("input names: ", input_names);
  print_names("output names: ", output_names);
  const DescTable described = parseDesc(descs);
  // Descriptions are laid out by input position, so the feed names must be known first;
  // desc_list[i] below goes with input_names[i].
  const std::vector<Desc> desc_list = build_desc_list(described, input_names.size());
  // A float description of an integer feed (an image size, indices) would
  // compile a net whose input is float where the program reads integers.
  for (size_t i = 0; i < input_names.size(); ++i) {
    const pd::VarInfo* v = g_model->FindVarInfo(input_names[i]);
    // A feed the program has no variable record for counts as float, which lets it pass the
    // integer test.
    const int t = v != nullptr ? v->dtype : pd::FP32;
    const bool integer = t == pd::INT32 || t == pd::INT64 || t == pd::UINT8 || t == pd::INT8 ||
                         t == pd::INT16;
    // For an undescribed int64 input 1 the message suggests [1, int64, 0, 256]; int8 and int16
    // feeds get int32 in the suggestion. A bool feed is not held to this rule.
    if (integer && desc_list[i].dtype == kFP32)
      pd::fail("input " + std::to_string(i) + " (" + input_names[i] + ") is " + pd::TypeName(t) +
               " in the program, its description fp32" +
               (described.count(static_cast<int>(i)) != 0 ? "" : " by default") +
               ": give its type and range with --descs, e.g. [" + std::to_string(i) + ", " +
               (t == pd::INT64 ? "int64" : t == pd::UINT8 ? "uint8" : "int32") + ", 0, 256]");
  }
  checkInputShapes(input_names, shapes);
  // A shape of another rank than the program declares fails deep in the
  // reference run, in words that name neither the flag nor the input. (An
  // empty shape, a scalar, is left to the framework, which may take it.)
  for (size_t i = 0; i < input_names.size() && i < shapes.size(); ++i) {
    const pd::VarInfo* v = g_model->FindVarInfo(input_names[i]);
    // Ranks alone are compared, since declared sizes may be open: for a declared [-1,3,224,224],
    // the shape [1,3,320,320] passes and [3,224,224] stops with rank 3 against 4.
    if (v == nullptr || v->dims.empty() || shapes[i].empty() ||
        v->dims.size() == shapes[i].size())
      continue;
    std::string declared;
    for (const int64_t d : v->dims) declared += (declared.empty() ? "" : ",") + std::to_string(d);
    pd::fail("--shapes gives input " + std::to_string(i) + " (" + input_names[i] + ") the shape " +
             shape_text(shapes[i]) + " of rank " + std::to_string(shapes[i].size()) +
             ", but the program declares [" + declared + "] (rank " +
             std::to_string(v->dims.size()) + "): give one size per axis");
  }
  inputs = genDataPairs(input_names, shapes, desc_list, seed);
  if (!input_folder.empty()) readInputFiles(input_folder, inputs, pd::fail);
  // Sized once and never grown, because feed_list keeps the addresses of its elements until
  // RunModel returns.
  std::vector<pd::LoDTensor> feeds(inputs.size());
  std::vector<std::pair<std::string, const pd::LoDTensor*>> feed_list;
  for (size_t i = 0; i < inputs.size(); ++i) {
    feed_value(inputs[i].first, inputs[i].second, g_model->FindVarInfo(inputs[i].first)->dtype,
               &feeds[i]);
    feed_list.emplace_back(inputs[i].first, &feeds[i]);
  }
  g_runner->RunModel(feed_list, g_scope);
}

OpList loadPaddleFile(const std::string& model_dir, int model_mode,
                      const std::vector<std::vector<int>>& shapes, const std::string& descs,
                      unsigned int seed, const std::string& input_folder,
                      std::vector<std::string>& input_names, std::vector<std::string>& output_names,
                      NamedData& inputs) {
  (void)model_mode;  // the directory's layout decides
  // The run scope is built on the model's weights, so it too is dropped before g_model is
  // replaced. Doing this first also means that no runner or scope of the previous load is left if
  // the new one fails.
  g_runner.reset();
  g_run_scope.reset();
  g_model = pd::PaddleModel::Load(pd::FindModelFiles(model_dir));
  g_runner = std::make_unique<pd::ReferenceRunner>(g_model.get());
  g_const_scope = g_model->weights();
  g_run_scope = std::make_unique<pd::Scope>(g_const_scope);
  g_scope = g_run_scope.get();
  // run() works on the globals rather than on arguments, so model, runner and scope must all be in
  // place by now.
  run(descs, seed, input_folder, shapes, input_names, output_names, inputs);
  // Called just for the lines it prints about unusable variables; the result is dropped on
  // purpose.
  for (const std::string& name : g_scope->LocalVarNames()) checked_tensor(name);
  std::cout.flush();
  OpList ops;
  for (const auto& op : g_model->all_ops()) {
    // Feed and fetch operators get no converter: compile() declares inputs and outputs to the core
    // by name. The stored address points into the model's own list, hence the reference in the
    // loop, and holds until the next load.
    if (op->Type() != "feed" && op->Type() != "fetch") ops.push_back(&op);
  }
  return ops;
}

void make_replace_set(const pd::OperatorBase& op, std::unordered_set<std::string>& set) {
  for (const auto& entry : g_replace_dict) {
    // A match anywhere in the type counts, so "nms" covers multiclass_nms2 as well as other types
    // that contain it.
    if (op.Type().find(entry.first) == std::string::npos) continue;
    for (const std::string& slot : entry.second) {
      const auto it = op.Inputs().find(slot);
      // A slot that is absent or empty is passed over; of a longer list, the first variable alone
      // is marked.
      if (it != op.Inputs().end() && !it->second.empty()) set.insert(it->second[0]);
    }
  }
}

// The data arrays are raw and owned through this list. Clearing it makes a second call harmless,
// but pointers taken from the entries are dead afterwards.
void release(NamedData& inputs) {
  for (auto& in : inputs) delete[] in.second.data;
  inputs.clear();
}

// One reference entry: the value in the width the core reads for the
// tensor's type (references never carry a null pointer); false, after a
// line, for a type the core has no match for.
bool reference_of(const pd::LoDTensor& t, std::vector<char>* converted, const void** data) {
  int core_type = 0;
  // core_type is not used further; the call serves as the test whether the core knows the type.
  if (!CvtDtype(t.type(), &core_type)) return false;
  const uint64_t count = static_cast<uint64_t>(t.numel());
  switch (t.type()) {
    // These types are passed without a copy: the pointer leads into the tensor itself, so the run
    // scope must stay unreplaced until the core has read the references.
    case pd::FP32:
    case pd::INT32:
    case pd::UINT8:
    case pd::INT8:
    case pd::INT16:
      *data = t.raw();
      return true;
    case pd::INT64:
      converted->resize(count * sizeof(int32_t));
      convert_elements<int64_t, int32_t>(t.raw(), count, converted->data());
      break;
    case pd::FP64:
      converted->resize(count * sizeof(float));
      convert_elements<double, float>(t.raw(), count, converted->data());
      break;
    // Relies on CvtDtype above having refused other types. If it came to accept a new one, that
    // type would need its own case, or its data would be read here as single bytes.
    default:  // bool
      converted->resize(count * sizeof(float));
      convert_elements<uint8_t, float>(t.raw(), count, converted->data());
      break;
  }
  *data = converted->data();
  return true;
}

// The reference files again from a fresh run, after converters replaced
// some of the run scope's values.
void rewrite_references(const std::string& model_dir, int model_mode,
                        const std::vector<std::vector<int>>& shapes, const std::string& descs,
                        unsigned int seed, const std::string& input_folder,
                        const std::string& outdir) {
  std::vector<std::string> input_names, output_names;
  NamedData inputs;
  // Replaces the global model and scopes, so tensors and operators from the first load must no
  // longer be in use. The same seed, descriptions and input folder are passed again so that the
  // inputs correspond to the first run's.
  loadPaddleFile(model_dir, model_mode, shapes, descs, seed, input_folder, input_names,
                 output_names, inputs);
  std::vector<std::vector<int>> in_shapes, out_shapes;
  // Shapes, names and types are read back from the output folder, so the compile must have written
  // them before this point.
  getIOShapes(outdir, in_shapes, out_shapes);
  std::vector<std::string> in_names, out_names;
  getIONames(outdir, in_names, out_names);
  std::vector<Dtype> in_types, out_types;
  getIOTypes(outdir, in_types, out_types);
  std::vector<Data> in_records;
  for (auto& in : inputs) in_records.push_back(in.second);
  writeInputs(outdir, in_records, in_shapes);
  // Owns the bytes that the entries of outputs point to, and therefore has to live until
  // writeOutputs is done.
  std::vector<std::vector<char>> buffers(out_names.size());
  std::vector<Data> outputs(out_names.size());
  for (size_t i = 0; i < out_names.size(); ++i) {
    Data& d = outputs[i];
    d.dtype = i < out_types.size() ? out_types[i] : kFP32;
    // A name that is not among the program's outputs is skipped but keeps its slot, so that
    // outputs still lines up with out_shapes by position.
    if (std::find(output_names.begin(), output_names.end(), out_names[i]) == output_names.end())
      continue;
    const pd::LoDTensor* t = checked_tensor(out_names[i]);
    if (t == nullptr) continue;
    d.shape.assign(t->dims().begin(), t->dims().end());
    const uint64_t count = static_cast<uint64_t>(t->numel());
    std::vector<char>& b = buffers[i];
    switch (t->type()) {
      case pd::FP32:
        d.dtype = kFP32;
        b.assign(t->raw(), t->raw() + count * 4);
        break;
      case pd::INT64:
        // Written as int32, the same narrowing that reference_of applies: two int64 values, 16
        // bytes, become 8.
        d.dtype = kINT32;
        b.resize(count * 4);
        convert_elements<int64_t, int32_t>(t->raw(), count, b.data());
        break;
      case pd::INT32:
        d.dtype = kINT32;
        b.assign(t->raw(), t->raw() + count * 4);
        break;
      case pd::UINT8:
        d.dtype = kUINT8;
        b.assign(t->raw(), t->raw() + count);
        break;
      default:
        break;
    }
    d.data = b.data();
    d.size = b.size();
  }
  writeOutputs(outdir, outputs, out_shapes);
  // Frees the inputs after both writes; the output bytes are in buffers and need no release.
  release(inputs);
}

}  // namespace

bool ConvertDtype(Dtype type, int* result) {
  // Indexed by the numeric value of Dtype, with the range check below matching its six entries: a
  // reordered or longer enum needs this table changed too. The result is written on success only.
  static const int kTable[] = {0, 6, 3, 6, 0, 0};
  if (static_cast<int>(type) < 0 || static_cast<int>(type) > 5) {
    std::cout << "[QY] unsupported date type: " << static_cast<int>(type) << "\n";
    std::cout.flush();
    return false;
  }
  *result = kTable[type];
  return true;
}

void compile(const std::string& model_dir, int model_mode, const std::string& net_name,
             const std::string& target, const std::string& outdir,
             const std::vector<std::vector<int>>& shapes, bool cmp, bool dyn, Mode mode,
             const std::string& descs, unsigned int seed, int opt, bool enable_profile,
             const std::vector<std::string>& output_names, const std::string& input_folder) {
  // In mode 1 the net name becomes a file name: it must stay in the output
  // folder.
  if (mode == kSaveJmodel &&
      (net_name.find('/') != std::string::npos || net_name.find("..") != std::string::npos))
    pd::fail("net name \"" + net_name + "\" cannot name a file in " + outdir);
  std::vector<std::string> input_names, model_outputs;
  NamedData inputs;
  const OpList ops = loadPaddleFile(model_dir, model_mode, shapes, descs, seed, input_folder,
                                    input_names, model_outputs, inputs);

  // Inputs as declared to the core: int64 narrowed to int32, bool as
  // float32 0/1, so that the data has the declared width.
  std::vector<std::vector<char>> declared(inputs.size());
  // Holds pointers into the buffers of declared, which is sized beforehand and must outlive the
  // compile calls. As these are copies, the core never sees the arrays that release() frees.
  std::vector<const void*> input_data;
  std::vector<int> input_types;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const Data& d = inputs[i].second;
    int core_type = 0;
    if (!ConvertDtype(d.dtype, &core_type)) core_type = 0;
    const uint64_t count = element_count(d.shape);
    // The width handed over must agree with the type in input_types: a bool byte 1 becomes the
    // four bytes of 1.0f, while types other than int64 and bool are copied as they are.
    if (d.dtype == kINT64) {
      declared[i].resize(count * 4);
      convert_elements<int64_t, int32_t>(d.data, count, declared[i].data());
    } else if (d.dtype == kBOOL) {
      declared[i].resize(count * 4);
      convert_elements<uint8_t, float>(d.data, count, declared[i].data());
    } else {
      declared[i].assign(d.data, d.data + d.size);
    }
    input_data.push_back(declared[i].data());
    input_types.push_back(core_type);
  }

  // The compile's files stay in their fresh folder until the second
  // reference run below is done: a run that stops there leaves the earlier
  // output as it was.
  hold_qycompiler_finished_files();
  void* handle = create_qycompiler_dir(target.c_str(), outdir.c_str());
  std::unordered_set<std::string> replace_set, unsupported;
  bool all_supported = true;
  std::string first_nms2_out;
  for (const auto* entry : ops) {
    if (entry == nullptr || !*entry) {
      std::cout << "fetching node...... error occured!" << std::endl;
      continue;
    }
    const std::unique_ptr<pd::OperatorBase>& op = *entry;
    // Keeps the first such operator's Out name; later ones are ignored. It is needed below to name
    // the extra batch output.
    if (first_nms2_out.empty() && op->Type().find("multiclass_nms2") != std::string::npos &&
        op->HasOutputs("Out") && !op->Outputs().at("Out").empty())
      first_nms2_out = op->Outputs().at("Out")[0];
    QYOp* converter = getOp(op);
    if (converter == nullptr) {
      // The loop goes on after a missing converter, so that one run reports all such operator
      // types and not just the first.
      unsupported.insert(op->Type());
      all_supported = false;
      continue;
    }
    // Has to cover all operators before references are gathered, since the set decides the name a
    // reference is looked up under.
    make_replace_set(*op, replace_set);
    converter->setScope(g_const_scope, g_scope);
    converter->addLayer(handle, unsupported);
    // getOp hands over ownership, so the converter is freed here once its layer is added.
    delete converter;
  }

  if (!all_supported) {
    for (const std::string& type : unsupported)
      std::cout << "unsupported operator: " << type << "\n";
    std::cout << "unsuported count: " << unsupported.size() << "\n";
    std::cout.flush();
    release(inputs);
    // Leaves before keep_qycompiler_finished_files, so the held files of this compile are not
    // released into the output folder.
    exit(-1);
  }

  // References: every initialised tensor of the run scope the net has, in
  // its order (the checked compile refuses a weight's or a folded value's).
  std::vector<std::string> ref_names;
  std::vector<const void*> ref_data;
  std::vector<std::vector<char>> converted;
  // One entry per scope variable at most. The inner buffers are what ref_data points to for
  // converted types, so this list must stay alive until the compile has returned.
  converted.reserve(g_scope->LocalVarNames().size());
  for (const std::string& name : g_scope->LocalVarNames()) {
    const pd::LoDTensor* t = checked_tensor(name);
    if (t == nullptr) continue;
    // The renamed form is the one tested against the net and passed on, while the tensor itself is
    // still found under its plain name.
    const std::string ref_name = replace_set.count(name) > 0 ? name + "@qyreplace" : name;
    if (!qy_has_reference_tensor(handle, ref_name.c_str())) continue;
    converted.emplace_back();
    const void* data = nullptr;
    if (!reference_of(*t, &converted.back(), &data)) {
      std::cout << "reference of " << name << " left out" << std::endl;
      // Leaves an unused empty buffer behind, but ref_names and ref_data are both skipped and so
      // stay parallel.
      continue;
    }
    ref_names.push_back(ref_name);
    ref_data.push_back(data);
  }
  // The C pointers are taken once the name lists are complete: a growing vector moves its strings,
  // and a short string keeps its characters inside the object, so earlier pointers would dangle.
  std::vector<const char*> ref_cnames, in_cnames;
  for (const std::string& n : ref_names) ref_cnames.push_back(n.c_str());
  for (const std::string& n : input_names) in_cnames.push_back(n.c_str());

  for (size_t k = 0; k < inputs.size(); ++k) {
    add_input(handle, input_names[k].c_str());
    qy_user_tensor_t info;
    info.tensor_type = 0;
    info.data_type = input_types[k];
    // Borrowed from inputs, which is why release() waits until after the compile.
    info.shape = inputs[k].second.shape.data();
    info.dims = static_cast<int32_t>(inputs[k].second.shape.size());
    qy_set_input_param_and_data(handle, input_names[k].c_str(), &info, input_data[k]);
  }
  set_qycompiler_profile(handle, enable_profile);
  set_opt_level(opt);

  set_enable_output_whitelist(handle, true);
  std::cout << "### add output tensors by input from whitelist...\n";
  const auto add_output = [&](const std::string& name) {
    std::cout << "  add_output_layer_v2() for: " << name << "\n";
    add_output_layer_v2(handle, name.c_str());
  };
  // Names given by the caller replace the program's fetch list entirely, and then the batch output
  // is not added by itself either.
  if (!output_names.empty()) {
    for (const std::string& name : output_names) add_output(name);
  } else {
    for (const std::string& name : model_outputs) add_output(name);
    if (!first_nms2_out.empty()) add_output(first_nms2_out + "_out_batch");
  }
  std::cout.flush();

  const int in_num = static_cast<int>(in_cnames.size());
  const int ref_num = static_cast<int>(ref_cnames.size());
  if (mode == kCompile) {
    if (cmp) {
      if (dyn) {
        // The casts change the pointer type alone, not the data: an int32 input still holds int32
        // bits, and its real type was declared through info.data_type above.
        compile_ir_with_result_check(
            handle, in_cnames.data(),
            reinterpret_cast<float**>(const_cast<void**>(input_data.data())), in_num,
            ref_cnames.data(), reinterpret_cast<float**>(const_cast<void**>(ref_data.data())),
            ref_num, net_name.c_str());
      } else {
        compile_with_result_check(handle, in_cnames.data(), input_data.data(), in_num,
                                  ref_cnames.data(), ref_data.data(), ref_num, net_name.c_str());
      }
    } else if (dyn) {
      __qycompile_ir_opt_no_multistage(handle, net_name.c_str(), opt);
    } else {
      __qycompile_opt(handle, net_name.c_str(), opt);
    }
    // The handle is finished here and must not be used again; the jmodel branch ends its own with
    // delete_qycompiler.
    finish_qycompiler(handle);
  } else if (mode == kSaveJmodel) {
    // With the net name net and the folder out this is out/net_qypaddle.fp32jmodel.
    const std::string path = outdir + "/" + net_name + "_qypaddle.fp32jmodel";
    if (cmp) {
      _qycompiler_save_jmodel_with_check(handle, path.c_str(), in_cnames.data(), input_data.data(),
                                         in_num, ref_cnames.data(), ref_data.data(), ref_num);
    } else {
      _qycompiler_save_jmodel(handle, path.c_str());
    }
    delete_qycompiler(handle);
  } else {
    // The help's other modes have no step in this front end.
    QYPD_FATAL_AT(Stop::compile_unknown_mode)
        << "--mode=" << static_cast<int>(mode)
        << " is none of qypaddle's modes: give 0 (Compile), 1 (Save Jmodel) or 4 (Op List)";
  }
  release(inputs);

  // Needed only if some variable was marked for replacement, and a saved jmodel is exempt. It
  // comes after the handle is done because the reload frees the tensors that ref_data points into.
  if (!replace_set.empty() && mode != kSaveJmodel)
    rewrite_references(model_dir, model_mode, shapes, descs, seed, input_folder, outdir);
  // Stays the last step, so a second run that ends the process never gets to it.
  keep_qycompiler_finished_files();
}

}  // namespace qy
