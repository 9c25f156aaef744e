#include "qynn/framework/compiler.h"

#include <ATen/Parallel.h>
#include <c10/core/GradMode.h>
#include <torch/csrc/jit/ir/constants.h>
#include <torch/csrc/jit/passes/inliner.h>
#include <torch/version.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/file_kind.h"
#include "layers/qycompiler_layer_type.h"
#include "qycompiler_if.h"
#include "qycompiler_if_check.h"
#include "qycompiler_if_lite.h"
#include "qycompiler_if_shape.h"
#include "qynn/framework/cpu_allocator.h"
#include "qynn/framework/fatal.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/net.h"
#include "qynn/framework/pt_archive.h"
#include "qynn/framework/refused_forms.h"
#include "qynn/framework/op.h"
#include "qynn/framework/util.h"
#include "qynn/framework/view_writes.h"
#include "qynn/framework/wrapper.h"

namespace qy {

namespace {

using DataMap = std::unordered_map<std::string, qy::Data>;

// A Python number a net may return (int, float or bool).
bool isNumber(const c10::IValue& v) { return v.isInt() || v.isDouble() || v.isBool(); }

// A number as the tensor of no axes the compiled net holds it in; any other
// value as it is.
c10::IValue asTensor(const c10::IValue& v) {
  return isNumber(v) ? c10::IValue(c10::scalar_to_tensor(v.toScalar())) : v;
}

// Parallel name and buffer lists handed to the compiler as references.
struct RefList {
  std::vector<std::string> names;
  std::vector<const void*> data;
  std::vector<const char*> c_names() const {
    std::vector<const char*> v;
    for (const std::string& n : names) v.push_back(n.c_str());
    return v;
  }
  int count() const { return static_cast<int>(names.size()); }
};

// The references' buffers, each held until the checked compile hands it
// back (no comparison left to read it): a net's values are not all held
// to the compile's end. Entries that share storage share one buffer.
struct HeldReferences {
  std::unordered_map<const void*, std::vector<at::Tensor>> tensors;
  std::unordered_map<const void*, std::unique_ptr<unsigned char[]>> copies;

  const void* hold(const at::Tensor& t) {
    at::Tensor c = t.contiguous();
    const void* data = c.data_ptr();
    tensors[data].push_back(std::move(c));
    return data;
  }
  const void* own(unsigned char* copy) {
    copies[copy].reset(copy);
    return copy;
  }
  static void release(const void* data, void* self) {
    auto* held = static_cast<HeldReferences*>(self);
    held->tensors.erase(data);
    held->copies.erase(data);
  }
};

// The checked entries refuse a name the net has no tensor of (a weight, a
// value a layer folded in); such values are dropped and their buffers let go.
void keepComparedReferences(void* handle,
                            const std::unordered_map<std::string, unsigned char*>& refs,
                            HeldReferences& held, RefList& in, RefList& out) {
  std::unordered_set<const void*> used;
  for (RefList* list : {&in, &out}) {
    RefList kept;
    for (size_t i = 0; i < list->names.size(); ++i) {
      if (!qy_has_reference_tensor(handle, list->names[i].c_str())) continue;
      kept.names.push_back(list->names[i]);
      kept.data.push_back(list->data[i]);
      used.insert(list->data[i]);
    }
    *list = std::move(kept);
  }
  for (const auto& entry : refs)
    if (used.count(entry.second) == 0) HeldReferences::release(entry.second, &held);
}

std::vector<c10::IValue> gen_values(const DataMap& map, const std::vector<std::string>& dnames,
                                    const std::string& s) {
  std::string dst = s;
  for (char& ch : dst) {
    if (ch == ',' || ch == ' ') ch = 'x';
  }
  char close = 0;
  for (char& ch : dst) {
    if (ch == '(') {
      close = ')';
      break;
    }
    if (ch == '[') {
      close = ']';
      break;
    }
    if (ch == 'x') ch = ' ';
  }
  for (size_t j = dst.size(); j-- > 0;) {
    if (close != 0 && dst[j] == close) break;
    if (!isdigit(static_cast<unsigned char>(dst[j]))) dst[j] = ' ';
  }
  const std::vector<std::string> tokens = getStrings(dst);
  std::vector<c10::IValue> result;
  if (tokens.size() != 1) {
    for (const std::string& t : tokens) {
      std::vector<c10::IValue> r = gen_values(map, dnames, t);
      result.insert(result.end(), r.begin(), r.end());
    }
    return result;
  }
  const std::string& token = tokens[0];
  if (isdigit(static_cast<unsigned char>(token[0]))) {
    size_t end = 0;
    while (end < token.size() && isdigit(static_cast<unsigned char>(token[end]))) ++end;
    const std::string digits = token.substr(0, end);
    const size_t idx = digits.size() > 9 ? dnames.size() : std::stoul(digits);
    if (idx >= dnames.size()) {
      QY_FATAL(Stop::compiler_structure_input_index)
          << "Check failed: idx < dnames.size() input number " << digits
          << " of the input structure, with " << dnames.size() << " input names";
    }
    const auto it = map.find(dnames[idx]);
    if (it == map.end())
      QY_FATAL(Stop::compiler_structure_name) << "Check failed: map.count(dnames[idx]) > 0 ";
    result.push_back(convertData(it->second));
    return result;
  }
  if (token[0] != '(' && token[0] != '[') {
    QY_FATAL(Stop::compiler_structure_bracket)
        << "Check failed: dst[0][0] == '(' || dst[0][0] == '[' ";
  }
  const std::string inner = token.substr(1, token.size() - 2);
  std::vector<c10::IValue> r = gen_values(map, dnames, inner);
  if (r.empty()) {
    QY_FATAL(Stop::compiler_structure_empty_group)
        << "Check failed: !r.empty() empty group " << token << " in the input structure";
  }
  if (token[0] == '(') {
    if (r[0].isTensor()) {
      c10::List<at::Tensor> list;
      try {
        for (const c10::IValue& v : r) list.push_back(v.toTensor());
      } catch (const std::exception& e) {
        exitOnFrameworkError("input structure group " + token, e);
      }
      result.emplace_back(std::move(list));
    } else {
      c10::impl::GenericList list(r[0].type());
      for (const c10::IValue& v : r) list.push_back(v);
      result.emplace_back(std::move(list));
    }
    return result;
  }
  // A dictionary holds plain tensors only; the bracket test comes first so
  // that a nested group is reported as such.
  if (inner.find_first_of("()[]") != std::string::npos) {
    QY_FATAL(Stop::compiler_dict_tensors_only) << "Only tensor in dict is supported.";
  }
  if (r[0].type()->kind() != c10::TypeKind::TensorType) {
    QY_FATAL(Stop::compiler_dict_value_tensor)
        << "Check failed: r[0].type()->kind() == TypeKind::TensorType ";
  }
  std::string keys = inner;
  for (char& ch : keys) {
    if (!isdigit(static_cast<unsigned char>(ch))) ch = ' ';
  }
  const std::vector<std::string> dst_keys = getStrings(keys);
  if (r.size() != dst_keys.size())
    QY_FATAL(Stop::compiler_structure_size) << "Check failed: r.size() == dst.size() ";
  c10::Dict<int64_t, at::Tensor> dict;
  for (size_t j = 0; j < dst_keys.size(); ++j) {
    const int64_t key = std::stoll(dst_keys[j]);
    if (!dict.contains(key)) dict.insert(key, r[j].toTensor());
  }
  result.emplace_back(std::move(dict));
  return result;
}

// A static compile fixes every shape: a net input that layers read only
// for its shape (arange of a size, ones_like, full) is dropped from the
// compiled net, which then lacks that input (or has no data input at all,
// which the compiler cannot build). Such an input stays a data input: one
// element of it is appended to the values of each number output and cut off
// again (concat, then slice), which copies the output's bits unchanged
// whatever the input holds. The output keeps its name; the layer that
// filled it writes "<name>@filled".
// A folded constant output beside data outputs is a coefficient, which no
// compiled net has as an output: it is carried the same way by one element
// of the first data input, so that it is computed and compared too.
// A dynamic run writes no constant into its outputs: such an output is
// refused before the compile, whatever its type.
// The types of the layers that read tensor `name`; none when the net lacks it.
std::vector<int> readerTypes(void* handle, const std::string& name) {
  const int n = qy_get_tensor_reader_types(handle, name.c_str(), nullptr, 0);
  std::vector<int> types(n > 0 ? n : 0);
  if (n > 0) qy_get_tensor_reader_types(handle, name.c_str(), types.data(), n);
  return types;
}

// Whether a folded constant (a coefficient, or an integer held as a shape
// constant) writes tensor `name`; false when the net lacks it or nothing
// writes it.
bool isConstantTensor(void* handle, const std::string& name) {
  const int source = qy_get_tensor_source_type(handle, name.c_str());
  return source == qycompiler::QYNET_COEFF_LAYER || source == qycompiler::QYNET_SHAPE_CONST;
}

bool readByOutput(void* handle, const std::string& name) {
  const std::vector<int> readers = readerTypes(handle, name);
  return std::find(readers.begin(), readers.end(), qycompiler::QYNET_OUTPUT) != readers.end();
}

void keepShapeOnlyInputsAndConstantOutputs(void* handle, const DataMap& inputs, bool dyn) {
  if (dyn) {
    std::vector<std::string> names;
    for (const auto& entry : *QYNet::getValues()) names.push_back(entry.first);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (!isConstantTensor(handle, name) || !readByOutput(handle, name)) continue;
      exitWithError("compiler", "net output '" + name +
                                    "' folds to a constant, which a dynamic-run net does not "
                                    "write into its outputs: the model would lack it");
    }
    return;
  }
  const auto number = [](DATA_TYPE_T t) { return t == DTYPE_FP32 || t == DTYPE_INT32; };
  const auto element_count = [&](const std::string& x) {
    int count = 1;
    for (int n : inputs.at(x).shape) count *= n;
    return count;
  };
  const auto can_carry = [&](const std::string& x) {
    return element_count(x) != 0 && number(static_cast<DATA_TYPE_T>(convert_(inputs.at(x).dtype)));
  };
  std::vector<std::string> shape_only, data_inputs;
  for (const auto& entry : inputs) {
    const std::vector<int> readers = readerTypes(handle, entry.first);
    if (readers.empty()) continue;
    bool data = false;
    for (int type : readers) data = data || type != qycompiler::QYNET_SHAPE_REF;
    (data ? data_inputs : shape_only).push_back(entry.first);
  }
  std::sort(shape_only.begin(), shape_only.end());
  std::sort(data_inputs.begin(), data_inputs.end());
  const auto refuse = [](const std::string& x) {
    exitWithError("compiler", "net input " + x +
                                  " is read only for its shape, which a static compile fixes: "
                                  "the compiled net would lose it (and with no data input the "
                                  "compiler builds no net), and no number output can carry it");
  };
  for (const std::string& x : shape_only) {
    if (!can_carry(x)) refuse(x);
  }

  // The outputs: the tensors with at least one element that an output layer
  // reads. With shape-only inputs every number output carries them; else
  // only the folded constants are carried.
  struct Output {
    std::string name;
    DATA_TYPE_T type;
    Shape shape;
    int count;
  };
  std::vector<std::string> names;
  for (const auto& entry : *QYNet::getValues()) names.push_back(entry.first);
  std::sort(names.begin(), names.end());
  std::vector<Output> outputs;
  for (const std::string& name : names) {
    const c10::IValue* v = QYNet::getValues()->at(name).val;
    // A number the net returns is an output of no axes.
    if (v == nullptr || (!v->isTensor() && !isNumber(*v)) ||
        (v->isTensor() && v->toTensor().numel() == 0))
      continue;
    if (qy_get_tensor_source_type(handle, name.c_str()) < 0 || !readByOutput(handle, name))
      continue;
    // Integer constants are held as shape constants.
    const bool constant = isConstantTensor(handle, name);
    if (shape_only.empty() && !constant) continue;
    const DATA_TYPE_T type = dtype(v);
    if (!number(type)) {
      if (!constant) continue;
      exitWithError("compiler", "output " + name +
                                    " of the net is a constant that is no 32-bit number: the "
                                    "compiled net cannot compute it, so it would lose it");
    }
    const at::Tensor t = asTensor(*v).toTensor();
    outputs.push_back(Output{name, type, convertShapeType(t.sizes()),
                             static_cast<int>(t.numel())});
  }
  if (shape_only.empty() && outputs.empty()) return;
  std::vector<std::string> carried_inputs = shape_only;
  if (carried_inputs.empty()) {
    for (const std::string& x : data_inputs) {
      if (can_carry(x)) {
        carried_inputs.push_back(x);
        break;
      }
    }
    if (carried_inputs.empty()) {
      exitWithError("compiler", "output " + outputs[0].name +
                                    " of the net is a constant, and no net input is a 32-bit "
                                    "number tensor that could carry it: the compiled net would "
                                    "lose it");
    }
  }
  if (outputs.empty()) refuse(shape_only[0]);

  // The first element of input x as a [1] tensor of type t (converted when
  // the types differ: the value is cut off again, so rounding is no matter).
  const int zero = 0, one = 1, stride = 1;
  std::map<std::pair<std::string, DATA_TYPE_T>, std::string> carriers;
  const auto carrier = [&](const std::string& x, DATA_TYPE_T t) {
    const qy::Data& d = inputs.at(x);
    const DATA_TYPE_T x_type = static_cast<DATA_TYPE_T>(convert_(d.dtype));
    const Shape shape(d.shape.begin(), d.shape.end());
    const int count = element_count(x);
    if (carriers.count({x, x_type}) == 0) {
      addReshape(x, shape, x + "@flat", {count});
      addStridedSlice(x + "@flat", x + "@first", {count}, &zero, &one, &stride, 0, 0, 0);
      carriers[{x, x_type}] = x + "@first";
    }
    if (carriers.count({x, t}) == 0) {
      carriers[{x, t}] = x + "@first@" + std::to_string(static_cast<int>(t));
      addDtypeConvert(x + "@first", carriers[{x, t}], {1}, x_type, t);
    }
    return carriers[{x, t}];
  };

  for (const Output& o : outputs) {
    const std::string& name = o.name;
    const std::string filled = name + "@filled";
    qy_rename_tensor(handle, name.c_str(), filled.c_str());
    addReshape(filled, o.shape, name + "@flat", {o.count});
    Names parts = {name + "@flat"};
    Shapes shapes = {{o.count}};
    for (const std::string& x : carried_inputs) {
      parts.push_back(carrier(x, o.type));
      shapes.push_back({1});
    }
    const int total = o.count + static_cast<int>(carried_inputs.size());
    addConcat(parts, name + "@with_inputs", shapes, 0);
    addStridedSlice(name + "@with_inputs", name + "@kept", {total}, &zero, &o.count, &stride, 0, 0,
                    0);
    addReshape(name + "@kept", {o.count}, name, o.shape);
    qy_redirect_output(handle, filled.c_str(), name.c_str());
  }
}

// Trailing forward arguments that default to None (the output_size of a
// scripted ConvTranspose2d) are no net inputs: they keep their default.
size_t dataArgumentCount(const torch::jit::Module& module,
                         const std::shared_ptr<torch::jit::Graph>& graph) {
  size_t n = graph->inputs().size() - 1;
  const auto method = module.find_method("forward");
  if (!method) return n;
  const auto& args = method->function().getSchema().arguments();  // self first
  while (n > 0 && n < args.size() && args[n].default_value().has_value() &&
         args[n].default_value()->isNone()) {
    --n;
  }
  return n;
}

}  // namespace

std::vector<std::string> getStrings(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

void splitReferences(const std::unordered_map<std::string, unsigned char*>& refs,
                     const DataMap& inputs, std::vector<std::string>& in_names,
                     std::vector<const void*>& in_data, std::vector<std::string>& out_names,
                     std::vector<const void*>& out_data) {
  static const std::string kHack = "@hackout";
  static const std::string kReplace = "@qyreplace";
  std::unordered_set<std::string> hacked;
  for (const auto& entry : refs) {
    if (refs.count(entry.first + kHack) > 0) hacked.insert(entry.first);
  }
  for (const auto& entry : refs) {
    const std::string& n = entry.first;
    if (refs.count(n + kReplace) > 0) continue;
    std::string ref_name = n;
    if (hacked.count(n) > 0) {
      ref_name = n + kReplace;
    } else if (n.find(kHack) != std::string::npos) {
      ref_name.erase(n.find(kHack), kHack.size());
    }
    const bool is_input = inputs.count(ref_name) > 0;
    (is_input ? in_names : out_names).push_back(ref_name);
    (is_input ? in_data : out_data).push_back(entry.second);
  }
}

int convert_(qy::Dtype dtype) {
  switch (dtype) {
    case kFP32:
      return DTYPE_FP32;
    case kINT32:
    case kINT64:
      return DTYPE_INT32;
    case kUINT8:
      return DTYPE_UINT8;
    default:
      QY_FATAL(Stop::compiler_unsupported_input_data_type)
          << "Unsupported input data type " << static_cast<int>(dtype);
      return DTYPE_UNKNOWN;
  }
}

torch::jit::Module loadPTFile(const std::string& path) {
  // A missing file or one of another front end's kinds: said with the flag
  // and the fix, before libtorch answers about its zip reader.
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    exitWithError("compiler", "cannot load the TorchScript model " + path + ": " +
                                  std::strerror(errno) +
                                  " (qynetp --model takes the file torch.jit.save wrote)");
  if (S_ISDIR(st.st_mode) || st.st_size == 0)
    exitWithError("compiler", "cannot load the TorchScript model " + path + ": " +
                                  (S_ISDIR(st.st_mode) ? "a folder, not a file" : "the file is empty") +
                                  " (qynetp --model takes the file torch.jit.save wrote)");
  const std::string kind = file_kind_problem("qynetp", "--model", path,
                                             {FileKind::kTorchScript, FileKind::kTorchPickle});
  if (!kind.empty()) exitWithError("compiler", kind);
  // libtorch trusts the archive's sizes: a short record is read past its end.
  const std::string refused = checkPTArchive(path);
  if (!refused.empty()) exitWithError("compiler", refused);
  useReusingCPUAllocator();
  try {
    torch::jit::Module module = torch::jit::load(path);
    module.eval();
    module.to(at::kCPU);
    return module;
  } catch (const std::exception& e) {
    // An operator a newer torch wrote: named with the route, without
    // libtorch's suggestions and source excerpt.
    const auto* c10e = dynamic_cast<const c10::Error*>(&e);
    const std::string what = c10e != nullptr ? c10e->what_without_backtrace() : e.what();
    const std::string unknown = "Unknown builtin op: ";
    const size_t at = what.find(unknown);
    if (at != std::string::npos) {
      const size_t b = at + unknown.size();
      const std::string op = what.substr(b, what.find_first_of(". \n", b) - b);
      // torch's own operators are newer ones; another namespace's are an
      // extension's, whose library is not loaded here.
      const bool torch_op = op.rfind("aten::", 0) == 0 || op.rfind("prim::", 0) == 0;
      std::string line = "the TorchScript model " + path + " holds " + op +
                         (torch_op ? ", an operator the front end's libtorch " +
                                         std::string(TORCH_VERSION) +
                                         " does not know (a newer torch wrote it)"
                                   : std::string(", an operator no library loaded here registers")) +
                         ": trace the model so that it does not use it";
      if (op == "aten::scaled_dot_product_attention")
        line += " (a transformers model: load it with attn_implementation=\"eager\")";
      exitWithError("compiler", line);
    }
    // Saved on a GPU machine: libtorch's line is a dump of its dispatcher.
    if (what.find("'CUDA' backend") != std::string::npos)
      exitWithError("compiler", "cannot load the TorchScript model " + path +
                                    ": its tensors were saved on a CUDA device and this program "
                                    "runs on the CPU: load it with torch.jit.load(path, "
                                    "map_location='cpu') and save it again with torch.jit.save");
    exitOnFrameworkError("cannot load the TorchScript model " + path, e);
  }
}

std::shared_ptr<torch::jit::Graph> getForward(const torch::jit::Module& module) {
  std::shared_ptr<torch::jit::Graph> graph;
  if (const auto method = module.find_method("forward")) graph = method->graph();
  if (graph == nullptr) {
    QY_FATAL(Stop::compiler_graph_ne_nullptr) << "Check failed: graph != nullptr "
                                              << "Failed to get forward method.";
  }
  // The names of the net's outputs are those of the graph the walk compiles:
  // a net that writes into an input and returns it returns the write's
  // result, a value of its own, not the input.
  functionalizeViewWrites(graph);
  return graph;
}

std::vector<c10::IValue> genInputValues(const DataMap& inputs,
                                        const std::vector<std::string>& input_names,
                                        const std::string& structure) {
  return gen_values(inputs, input_names, structure);
}

namespace {
// The model may write into its inputs (add_, relu_): the walk and the
// forward run on copies, and the caller's data stays the input that the
// reference files record.
std::vector<c10::IValue> ownCopies(std::vector<c10::IValue> values) {
  for (c10::IValue& v : values) v = v.deepcopy();
  return values;
}
}  // namespace

namespace {
// An input's tensors (a tuple's or a list's too) holding an int64 element
// past int32.
bool int64InputPastInt32(const c10::IValue& v, int64_t* value) {
  if (v.isTensor()) return int64PastInt32(v.toTensor(), value);
  if (v.isTuple()) {
    for (const c10::IValue& e : v.toTupleRef().elements())
      if (int64InputPastInt32(e, value)) return true;
  }
  if (v.isList()) {
    for (const c10::IValue& e : v.toListRef())
      if (int64InputPastInt32(e, value)) return true;
  }
  return false;
}

size_t g_last_reference_count = 0;
bool g_forward_outputs_kept = false;
std::unordered_map<std::string, c10::IValue> g_forward_outputs;

// A value the model returns at several places is one tensor of the net: each
// later place gets a copy of its own, so the compiled net has one output per
// place. Returns the (value, copy) pairs.
std::vector<std::pair<std::string, std::string>> addRepeatedOutputCopies(
    void* handle, const torch::jit::Module& module,
    const std::unordered_set<std::string>& output_names) {
  std::vector<std::pair<std::string, std::string>> copies;
  std::unordered_map<std::string, size_t> seen;
  for (const std::string& name : getOutputNames(module)) {
    if (output_names.count(name) == 0) continue;
    const size_t k = seen[name]++;
    if (k == 0) continue;
    const std::string copy = repeatedOutputCopy(name, k);
    qy_add_identity_layer(handle, name.c_str(), copy.c_str());
    add_output_layer_v2(handle, copy.c_str());
    copies.emplace_back(name, copy);
  }
  return copies;
}

// Keeps the walk's values of the model's outputs when they are the
// forward's: no converter substituted a value on the way.
void keepForwardOutputs(const torch::jit::Module& module) {
  g_forward_outputs.clear();
  g_forward_outputs_kept = false;
  // Split over several threads the forward's kernels may sum in another
  // order than the walk's runs of single nodes (alexnet's last layers do):
  // the values are the forward's only on one thread.
  if (!valuesAgreeWithForward() || at::get_num_threads() != 1) return;
  const auto* vals = QYNet::getValues();
  for (const auto& entry : *vals) {
    const std::string& n = entry.first;
    if (n.find("@hackout") != std::string::npos || n.find("@qyreplace") != std::string::npos ||
        n.find("@qykeepref") != std::string::npos)
      return;
  }
  std::unordered_map<std::string, c10::IValue> outputs;
  for (const std::string& name : getOutputNames(module)) {
    const auto it = vals->find(name);
    if (it == vals->end() || it->second.val == nullptr) continue;
    // A storage the forward wrote after making the output holds other values.
    if (readsWritten({*it->second.val})) return;
    outputs[name] = *it->second.val;
  }
  g_forward_outputs = std::move(outputs);
  g_forward_outputs_kept = true;
}
}  // namespace

namespace {
// No TorchScript value name holds an "@".
const char* const kRepeatedOutput = "@repeat";
}  // namespace

std::string repeatedOutputCopy(const std::string& name, size_t k) {
  return name + kRepeatedOutput + std::to_string(k);
}

std::string modelOutputName(const std::string& name) {
  const size_t at = name.find(kRepeatedOutput);
  return at == std::string::npos ? name : name.substr(0, at);
}

size_t lastReferenceCount() { return g_last_reference_count; }

const std::unordered_map<std::string, c10::IValue>* lastForwardOutputs() {
  return g_forward_outputs_kept ? &g_forward_outputs : nullptr;
}

void compile(const std::string& model, const std::string& net_name, const std::string& target,
             const std::string& outdir, const DataMap& inputs,
             const std::vector<std::string>& input_names,
             const std::unordered_set<std::string>& output_names, bool cmp, int opt, bool dyn,
             bool profile, qy::Mode mode, const std::string& input_structure) {
  compile(loadPTFile(model), net_name, target, outdir, inputs, input_names, output_names, cmp, opt,
          dyn, profile, mode, input_structure);
}

void compile(const torch::jit::Module& module, const std::string& net_name,
             const std::string& target, const std::string& outdir, const DataMap& inputs,
             const std::vector<std::string>& input_names,
             const std::unordered_set<std::string>& output_names, bool cmp, int opt, bool dyn,
             bool profile, qy::Mode mode, const std::string& input_structure) {
  // The walk runs the framework's nodes for their values only: recorded for
  // a backward pass (a parameter requires its gradient by default), every
  // product with a weight would hold its operands until the walk ends.
  const c10::NoGradGuard no_grad;
  useReusingCPUAllocator();
  // The unified model's file is named after the net: a name that is a path
  // would write it outside the output folder.
  if (mode == kSaveJmodel &&
      (net_name.find('/') != std::string::npos || net_name.find("..") != std::string::npos ||
       net_name.find('\0') != std::string::npos))
    exitWithError("compiler", "the net name " + net_name +
                                  " names the file of the unified model in " + outdir +
                                  ": it must hold no \"/\" and no \"..\"");
  const std::shared_ptr<torch::jit::Graph> graph = getForward(module);
  void* handle = create_qycompiler_dir(target.c_str(), outdir.c_str());
  if (handle == nullptr) {
    QY_FATAL(Stop::compiler_handle_ne_nullptr) << "Check failed: handle != nullptr "
                                               << "Failed to create qycompiler handle.";
  }
  setHandle(handle);
  setDynamic(dyn);
  set_qycompiler_profile(handle, profile);

  QYNet net({});
  const std::vector<c10::IValue> values =
      ownCopies(genInputValues(inputs, input_names, input_structure));
  const size_t data_args = dataArgumentCount(module, graph);
  if (values.size() != data_args) {
    QY_FATAL(Stop::compiler_input_count)
        << "Check failed: inputValues.size() == graph->inputs().size() - 1 ";
  }
  for (size_t i = 0; i < values.size(); ++i) {
    // The compiled net takes int64 data as int32.
    int64_t past = 0;
    if (int64InputPastInt32(values[i], &past))
      exitWithError("input " + input(graph, i + 1), int64PastInt32Reason(past));
    net.addInput(input(graph, i + 1), values[i]);
  }
  // The arguments left at their default None are constants of the net.
  for (size_t i = data_args + 1; i < graph->inputs().size(); ++i) {
    net.addInput(input(graph, i), c10::IValue());
    net.setFlag(input(graph, i), kValueFolded | kValueArgument);
  }

  std::unordered_set<std::string> left = output_names;
  g_forward_outputs.clear();
  g_forward_outputs_kept = false;
  resetForwardAgreement();
  // Only the check reads the walk's values after it.
  QYNet::setReleaseReadValues(!cmp);
  net.run(handle, module, graph, left);
  QYNet::setReleaseReadValues(false);
  for (const std::string& name : left) {
    // A graph that returns its own input has no layer to compile for it.
    if (inputs.count(name) != 0) {
      exitWithError("compiler", "output " + name +
                                    " of the net is the net input of the same name: the net "
                                    "computes nothing for it, so there is nothing to compile");
    }
  }
  if (!left.empty()) {
    std::string outputs;
    for (const std::string& name : getOutputNames(module)) outputs += (outputs.empty() ? "" : ", ") + name;
    QY_FATAL(Stop::compiler_output_not_found)
        << "Check failed: onames_left.empty() output " << *left.begin()
        << " is not produced by any node of the net: --output_names takes the names of the "
           "net's values (its outputs: "
        << outputs << "), or leave it out for the net's outputs";
  }

  const std::vector<std::pair<std::string, std::string>> copies =
      addRepeatedOutputCopies(handle, module, output_names);

  keepShapeOnlyInputsAndConstantOutputs(handle, inputs, dyn);
  for (const auto& entry : inputs) {
    std::vector<int32_t> shape(entry.second.shape.begin(), entry.second.shape.end());
    qy_user_tensor_t record{0, convert_(entry.second.dtype), shape.data(),
                            static_cast<int32_t>(shape.size())};
    qy_set_input_param(handle, entry.first.c_str(), &record);
  }
  checkComputedInputs(inputs);

  std::unordered_map<std::string, unsigned char*> refs;
  // A reference whose bytes are the tensor's own (a contiguous float, uint8
  // or int32 one) is read where libtorch keeps it in a static compile: the
  // weights of a large net are not held twice while the check runs. The
  // dynamic check's interface takes writable arrays, so it gets copies, as
  // do the references of the other types (converted).
  HeldReferences held;
  auto* vals = QYNet::getValues();
  // Only the check reads the reference copies; a plain compile would copy
  // every weight once more for nothing.
  // Values of a type no layer writes (a Half constant the net folds before
  // a cast) are no layer's result: they have no reference to compare.
  auto carried = [](c10::ScalarType t) {
    return t == c10::ScalarType::Byte || t == c10::ScalarType::Int ||
           t == c10::ScalarType::Long || t == c10::ScalarType::Float ||
           t == c10::ScalarType::Double || t == c10::ScalarType::Bool;
  };
  for (auto& entry : *vals) {
    if (!cmp || entry.second.val == nullptr) continue;
    // Numbers the net returns are compared as the tensors that hold them.
    const c10::IValue v =
        output_names.count(entry.first) > 0 ? asTensor(*entry.second.val) : *entry.second.val;
    if (!v.isTensor() || !carried(v.toTensor().scalar_type())) continue;
    const at::Tensor& t = v.toTensor();
    if (!dyn && bytesTakenAsTheyAre(t)) {
      refs[entry.first] = static_cast<unsigned char*>(const_cast<void*>(held.hold(t)));
    } else {
      refs[entry.first] = static_cast<unsigned char*>(const_cast<void*>(
          held.own(reinterpret_cast<unsigned char*>(convertData(t).data))));
    }
  }
  // A copy is compared with the value it copies.
  for (const auto& [name, copy] : copies) {
    const auto it = refs.find(name);
    if (it != refs.end()) refs[copy] = it->second;
  }
  keepForwardOutputs(module);
  for (auto& entry : *vals) delete entry.second.val;
  vals->clear();

  RefList in, out;
  if (cmp) {
    splitReferences(refs, inputs, in.names, in.data, out.names, out.data);
    keepComparedReferences(handle, refs, held, in, out);
  }
  g_last_reference_count = cmp ? out.count() : 0;
  if (cmp) qy_set_ref_data_release(handle, &HeldReferences::release, &held);
  set_opt_level(opt);
  set_enable_output_whitelist(handle, true);

  const std::vector<const char*> in_names = in.c_names();
  const std::vector<const char*> out_names = out.c_names();
  const char** in_n = const_cast<const char**>(in_names.data());
  const char** out_n = const_cast<const char**>(out_names.data());
  if (mode == kSaveJmodel) {
    const std::string path = outdir + "/" + net_name + "_qynetp.fp32jmodel";
    if (cmp) {
      _qycompiler_save_jmodel_with_check(handle, path.c_str(), in_n, in.data.data(), in.count(),
                                         out_n, out.data.data(), out.count());
    } else {
      _qycompiler_save_jmodel(handle, path.c_str());
    }
    delete_qycompiler(handle);
  } else if (mode == kCompile) {
    if (cmp) {
      if (dyn) {
        compile_ir_with_result_check(
            handle, in_n, reinterpret_cast<float**>(const_cast<void**>(in.data.data())), in.count(),
            out_n, reinterpret_cast<float**>(const_cast<void**>(out.data.data())), out.count(),
            net_name.c_str());
      } else {
        compile_with_result_check(handle, in_n, in.data.data(), in.count(), out_n, out.data.data(),
                                  out.count(), net_name.c_str());
      }
    } else if (dyn) {
      __qycompile_ir_opt_no_multistage(handle, net_name.c_str(), opt);
    } else {
      __qycompile_opt(handle, net_name.c_str(), opt);
    }
    finish_qycompiler(handle);
  } else {
    QY_FATAL(Stop::compiler_unsupported_mode) << "Unsupported mode " << static_cast<int>(mode);
  }
}

namespace {

using ModuleMap = std::unordered_map<std::string, torch::jit::Module>;

// Modules that attribute reads of a tracked module yield become tracked too.
void track_modules(ModuleMap& modules, const torch::jit::Node* node) {
  std::vector<std::pair<std::string, torch::jit::Module>> found;
  for (const auto& entry : modules) {
    if (!isResource(entry.first, node)) continue;
    c10::IValue attr;
    try {
      attr = getAttr(entry.second, node);
    } catch (const std::exception& e) {
      exitOnFrameworkError("node " + getNodeName(node), e);
    }
    if (attr.isModule()) found.emplace_back(output(node, 0), torch::jit::Module(attr.toObject()));
  }
  for (auto& f : found) modules[f.first] = std::move(f.second);
}

// The modules a method call reads, in input order, and the called graph.
std::vector<torch::jit::Module> callee_modules(ModuleMap& modules, const torch::jit::Node* node,
                                               std::shared_ptr<torch::jit::Graph>& graph) {
  std::vector<torch::jit::Module> list;
  for (size_t i = 0; i < node->inputs().size(); ++i) {
    const auto it = modules.find(input(node, i));
    if (it != modules.end()) list.push_back(it->second);
  }
  if (list.empty()) {
    QY_FATAL(Stop::compiler_call_method_module)
        << "Check failed: !modules.empty() prim::CallMethod on a module "
        << "that no attribute read of the model gives, at node " << getNodeName(node);
  }
  try {
    graph = getGraph(list[0], node);
  } catch (const std::exception& e) {
    exitOnFrameworkError("node " + getNodeName(node), e);
  }
  return list;
}

ModuleMap map_block_inputs(const std::vector<torch::jit::Module>& modules,
                           const torch::jit::Block* block) {
  ModuleMap map;
  for (size_t i = 0; i < modules.size() && i < block->inputs().size(); ++i) {
    map[input(block, i)] = modules[i];
  }
  return map;
}

// The printer's and the op check's walk: every node of the block, the
// methods it calls (eight spaces further in) and the blocks of loops and
// conditionals; called functions are not visited.
template <typename Visit>
void walk_model(ModuleMap& modules, const torch::jit::Block* block, const std::string& indent,
                const Visit& visit) {
  for (const torch::jit::Node* node : block->nodes()) {
    visit(node, indent);
    track_modules(modules, node);
    if (isMethodCall(node)) {
      std::shared_ptr<torch::jit::Graph> graph;
      const std::vector<torch::jit::Module> list = callee_modules(modules, node, graph);
      ModuleMap callee = map_block_inputs(list, graph->block());
      walk_model(callee, graph->block(), indent + "        ", visit);
    } else if (isLoop(node)) {
      walk_model(modules, node->blocks()[0], indent, visit);
    } else if (isIf(node)) {
      walk_model(modules, node->blocks()[0], indent, visit);
      walk_model(modules, node->blocks()[1], indent, visit);
    }
  }
}

// Forms of converted kinds that their converter refuses, told apart by the
// graph alone: the node's kind, its constant arguments and whether an input
// is computed from the net's data inputs (as the compile's value table
// marks it). A value counts as computed only where that is sure: a tensor
// an aten:: node makes of computed tensors, followed into the methods the
// forward calls. Nodes inside branches and loops are not judged: a compile
// converts only the branch the net takes.
class RefusedForms {
 public:
  explicit RefusedForms(const torch::jit::Module& module) {
    const std::shared_ptr<torch::jit::Graph> graph = getForward(module);
    const size_t data_args = dataArgumentCount(module, graph);
    for (size_t i = 1; i <= data_args && i < graph->inputs().size(); ++i)
      mark(graph->inputs()[i], true);
    ModuleMap modules = map_block_inputs({module}, graph->block());
    walk(modules, graph->block(), true);
  }

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  bool computed(const torch::jit::Value* v) const { return computed_.count(v) != 0; }

  void mark(const torch::jit::Value* v, bool computed) {
    if (computed && v->type()->kind() == c10::TypeKind::TensorType) {
      computed_.insert(v);
    } else {
      computed_.erase(v);
    }
  }

  void walk(ModuleMap& modules, const torch::jit::Block* block, bool judged) {
    for (const torch::jit::Node* node : block->nodes()) {
      track_modules(modules, node);
      if (isMethodCall(node)) {
        std::shared_ptr<torch::jit::Graph> graph;
        const std::vector<torch::jit::Module> list = callee_modules(modules, node, graph);
        ModuleMap callee = map_block_inputs(list, graph->block());
        const auto ins = graph->inputs();
        for (size_t i = 1; i < ins.size(); ++i)
          mark(ins[i], i < node->inputs().size() && computed(node->inputs()[i]));
        walk(callee, graph->block(), judged);
        const auto outs = graph->outputs();
        for (size_t k = 0; k < node->outputs().size(); ++k)
          mark(node->outputs()[k], k < outs.size() && computed(outs[k]));
        continue;
      }
      if (isLoop(node) || isIf(node)) {
        for (const torch::jit::Block* b : node->blocks()) {
          for (const torch::jit::Value* v : b->inputs()) mark(v, false);
          walk(modules, b, false);
        }
        for (const torch::jit::Value* v : node->outputs()) mark(v, false);
        continue;
      }
      if (judged) judge(node, modules);
      bool from_inputs = false;
      for (const torch::jit::Value* v : node->inputs()) from_inputs = from_inputs || computed(v);
      const bool tensor_op = node->kind().is_aten();
      for (const torch::jit::Value* v : node->outputs()) mark(v, tensor_op && from_inputs);
    }
  }

  // The element type an aten::to node casts into, where a constant gives it.
  static c10::optional<c10::ScalarType> castType(const torch::jit::Node* node) {
    if (node->kind() != c10::aten::to) return c10::nullopt;
    const c10::FunctionSchema* schema = node->maybeSchema();
    if (schema == nullptr) return c10::nullopt;
    const c10::optional<int> at = schema->argumentIndexWithName("dtype");
    if (!at || static_cast<size_t>(*at) >= node->inputs().size()) return c10::nullopt;
    const c10::optional<c10::IValue> value = torch::jit::toIValue(node->inputs()[*at]);
    if (!value || !value->isInt()) return c10::nullopt;
    return static_cast<c10::ScalarType>(value->toInt());
  }

  // A boolean tensor computed from the net's inputs: a comparison's result
  // or a cast to bool, through copies.
  bool computedMask(const torch::jit::Value* v) const {
    if (!computed(v)) return false;
    static const std::unordered_set<std::string> kCopyKinds = {"aten::clone", "aten::contiguous",
                                                               "aten::detach"};
    while (kCopyKinds.count(v->node()->kind().toQualString()) != 0) v = v->node()->inputs()[0];
    static const std::unordered_set<std::string> kBoolKinds = {
        "aten::gt",         "aten::ge",          "aten::lt",          "aten::le",
        "aten::eq",         "aten::ne",          "aten::logical_not", "aten::logical_and",
        "aten::logical_or", "aten::logical_xor", "aten::isnan",       "aten::isinf",
        "aten::isfinite"};
    const torch::jit::Node* producer = v->node();
    if (kBoolKinds.count(producer->kind().toQualString()) != 0) return true;
    const c10::optional<c10::ScalarType> type = castType(producer);
    return type && *type == c10::ScalarType::Bool;
  }

  void judge(const torch::jit::Node* node, const ModuleMap& modules) {
    std::string reason;
    if (node->kind() == c10::aten::index && node->inputs().size() == 2) {
      const torch::jit::Node* list = node->inputs()[1]->node();
      if (list->kind() == c10::prim::ListConstruct && list->inputs().size() == 1 &&
          computedMask(list->inputs()[0]) && returnedWithCount(node->output(0))) {
        reason = kIndexMaskEndsTheNet;
      }
    }
    if ((node->kind() == c10::aten::nonzero || node->kind() == c10::aten::nonzero_numpy) &&
        computed(node->inputs()[0])) {
      reason = kComputedNonzero;
    }
    const c10::optional<c10::ScalarType> type = castType(node);
    if (type && !isConvertedScalarType(*type) && computed(node->inputs()[0]))
      reason = unconvertedResultType(*type);
    const std::string kind = node->kind().toQualString();
    const int train = trainFlagInput(kind, node->inputs().size());
    if (train >= 0) {
      const c10::optional<c10::IValue> flag = torch::jit::toIValue(node->inputs()[train]);
      if (flag && flag->isBool() && flag->toBool()) reason = tracedInTraining(kind);
    }
    if (node->kind() == c10::aten::einsum && node->inputs().size() >= 2) {
      const c10::optional<c10::IValue> eq = torch::jit::toIValue(node->inputs()[0]);
      const torch::jit::Node* list = node->inputs()[1]->node();
      if (eq && eq->isString() && list->kind() == c10::prim::ListConstruct) {
        std::vector<int> ranks;
        for (const torch::jit::Value* v : list->inputs()) {
          const c10::TensorTypePtr t = v->type()->cast<c10::TensorType>();
          const c10::optional<size_t> dim = t ? t->dim() : c10::nullopt;
          ranks.push_back(dim ? static_cast<int>(*dim) : -1);
        }
        const std::string unlowered = unloweredEinsum(eq->toStringRef(), ranks);
        if (!unlowered.empty()) reason = unlowered;
      }
    }
    const std::string conv3d = conv3dStrideReason(node, modules);
    if (!conv3d.empty()) reason = conv3d;
    if (!reason.empty()) lines_.push_back("node " + getNodeName(node) + ": " + reason);
  }

  // The sizes of a module's tensor attribute read by prim::GetAttr (the
  // weight of a traced layer), or none.
  static std::vector<int64_t> attributeSizes(const torch::jit::Value* v, const ModuleMap& modules) {
    const torch::jit::Node* get = v->node();
    if (get->kind() != c10::prim::GetAttr || get->inputs().empty()) return {};
    const auto it = modules.find(get->inputs()[0]->debugName());
    if (it == modules.end()) return {};
    const std::string name = get->s(c10::attr::name);
    if (!it->second.hasattr(name)) return {};
    const c10::IValue a = it->second.attr(name);
    return a.isTensor() ? a.toTensor().sizes().vec() : std::vector<int64_t>{};
  }

  // An int list given as a constant or built of constants.
  static std::vector<int64_t> constantInts(const torch::jit::Value* v) {
    const c10::optional<c10::IValue> c = torch::jit::toIValue(v);
    if (c && c->isIntList()) return c->toIntVector();
    std::vector<int64_t> l;
    if (v->node()->kind() != c10::prim::ListConstruct) return l;
    for (const torch::jit::Value* e : v->node()->inputs()) {
      const c10::optional<c10::IValue> x = torch::jit::toIValue(e);
      if (!x || !x->isInt()) return {};
      l.push_back(x->toInt());
    }
    return l;
  }

  // A 3-D convolution of a height or width stride no converted form takes,
  // where the weight's sizes and the constant lists tell.
  static std::string conv3dStrideReason(const torch::jit::Node* node, const ModuleMap& modules) {
    const bool full = node->kind() == c10::aten::_convolution;
    if ((!full && node->kind() != c10::aten::conv3d) || node->inputs().size() < 6) return "";
    const std::vector<int64_t> sizes = attributeSizes(node->inputs()[1], modules);
    if (sizes.size() != 5) return "";
    if (full && node->inputs().size() > 6) {
      const c10::optional<c10::IValue> t = torch::jit::toIValue(node->inputs()[6]);
      if (!t || !t->isBool() || t->toBool()) return "";
    }
    const auto axes = [node](size_t i) {
      std::vector<int64_t> l = constantInts(node->inputs()[i]);
      if (l.size() == 1) l.assign(3, l[0]);
      return l;
    };
    const std::vector<int64_t> stride = axes(3), pad = axes(4), dilation = axes(5);
    if (stride.size() != 3 || pad.size() != 3 || dilation.size() != 3) return "";
    const auto i = [](int64_t v) { return static_cast<int>(v); };
    if (!conv3dStridePastLimit(i(stride[1]), i(stride[2])) ||
        conv3dFramesFold(i(sizes[2]), i(stride[0]), i(pad[0]), i(dilation[0])))
      return "";
    return conv3dStrideRefused(i(stride[0]), i(stride[1]), i(stride[2]), i(sizes[2]));
  }

  std::unordered_set<const torch::jit::Value*> computed_;
  std::vector<std::string> lines_;
};

void print_names(const char* header, const std::vector<std::string>& names) {
  std::cout << header;
  for (const std::string& n : names) std::cout << n << " ";
  std::cout << "\n";
}

[[noreturn]] void usupported_dtype(int dtype) {
  std::cout << "Usupported data type " << dtype << std::endl;
  std::exit(-1);
}

qy::Dtype from_c_dtype(QYPT_Dtype_t dtype) {
  if (dtype < 0 || dtype > 4) usupported_dtype(dtype);
  return static_cast<qy::Dtype>(dtype);
}

QYPT_Dtype_t to_c_dtype(qy::Dtype dtype) {
  if (dtype < 0 || dtype > 4) usupported_dtype(dtype);
  return static_cast<QYPT_Dtype_t>(dtype);
}

// QYPT_Data_t holds at most 8 sizes.
void check_c_dims(size_t dims, const char* what) {
  if (dims > 8) {
    std::cout << "Unsupported number of dimensions " << dims << " of " << what << " (at most 8)"
              << std::endl;
    std::exit(-1);
  }
}

}  // namespace

void dump(const std::vector<torch::jit::Module>& modules, const torch::jit::Block* block,
          const std::string& indent) {
  ModuleMap map = map_block_inputs(modules, block);
  dump(map, block, indent);
}

void dump(ModuleMap& modules, const torch::jit::Block* block, const std::string& indent) {
  walk_model(modules, block, indent, [](const torch::jit::Node* node, const std::string& in) {
    dumpNode(node, in, "", false);
  });
}

void dump(const std::string& model) {
  const torch::jit::Module module = loadPTFile(model);
  dump(std::vector<torch::jit::Module>{module}, getForward(module)->block(), "");
  std::cout << std::string(60, '=') << "\n";
  print_names("Inputs: ", getInputNames(module));
  print_names("Outputs: ", getOutputNames(module));
  std::cout.flush();
}

void check(const std::vector<torch::jit::Module>& modules, const torch::jit::Block* block,
           std::unordered_set<std::string>& unsupported) {
  ModuleMap map = map_block_inputs(modules, block);
  check(map, block, unsupported);
}

void check(ModuleMap& modules, const torch::jit::Block* block,
           std::unordered_set<std::string>& unsupported) {
  walk_model(modules, block, "", [&](const torch::jit::Node* node, const std::string&) {
    const std::string kind = node->kind().toQualString();
    if (!hasOperation(kind)) unsupported.insert(kind);
  });
}

namespace {

// The node kinds without a converter, then the `refused` forms, one line
// each; printed, "All ops supported." for none.
std::vector<std::string> check_lines(const torch::jit::Module& module,
                                     const std::vector<std::string>& refused) {
  std::unordered_set<std::string> unsupported;
  check(std::vector<torch::jit::Module>{module}, getForward(module)->block(), unsupported);
  std::vector<std::string> lines;
  for (const std::string& kind : unsupported) lines.push_back("Unsupported op " + kind);
  lines.insert(lines.end(), refused.begin(), refused.end());
  return lines;
}

bool reportCheck(const std::vector<std::string>& lines, bool say_supported = true) {
  if (lines.empty() && say_supported) std::cout << "All ops supported.\n";
  for (const std::string& line : lines) std::cout << line << "\n";
  std::cout.flush();
  return lines.empty();
}

}  // namespace

// The operator check of a model file also names the refused forms it can
// see; a compile leaves them to the converters, which stop with the same
// line where the node is converted.
std::vector<std::string> checkLines(const std::string& model) {
  const torch::jit::Module module = loadPTFile(model);
  return check_lines(module, RefusedForms(module).lines());
}

bool check(const std::string& model) { return reportCheck(checkLines(model)); }

bool check(const torch::jit::Module& module) { return check(module, true); }

bool check(const torch::jit::Module& module, bool say_supported) {
  return reportCheck(check_lines(module, {}), say_supported);
}

std::vector<std::string> getInputNames(const std::string& model) {
  return getInputNames(loadPTFile(model));
}

std::vector<std::string> getInputNames(const torch::jit::Module& module) {
  const std::shared_ptr<torch::jit::Graph> graph = getForward(module);
  std::vector<std::string> names;
  const size_t data_args = dataArgumentCount(module, graph);
  for (size_t i = 1; i <= data_args; ++i) unpackNames(graph, input(graph, i), names);
  return names;
}

std::vector<std::string> getOutputNames(const std::string& model) {
  return getOutputNames(loadPTFile(model));
}

std::vector<std::string> getOutputNames(const torch::jit::Module& module) {
  const std::shared_ptr<torch::jit::Graph> graph = getForward(module);
  std::vector<std::string> names;
  for (size_t i = 0; i < graph->outputs().size(); ++i) unpackNames(graph, output(graph, i), names);
  return names;
}

void opList() { dumpOps(); }

void unpackValues(const c10::IValue& package, std::vector<c10::IValue>& tensors) {
  if (package.isTuple()) {
    for (const c10::IValue& v : package.toTupleRef().elements()) unpackValues(v, tensors);
    return;
  }
  if (package.isList()) {
    for (const c10::IValue& v : package.toListRef()) unpackValues(v, tensors);
    return;
  }
  // A dictionary's values in insertion order, as its keys name them.
  if (package.isGenericDict()) {
    for (const auto& entry : package.toGenericDict()) unpackValues(entry.value(), tensors);
    return;
  }
  // A number is returned as the tensor of no axes the compiled net holds.
  if (isNumber(package)) {
    tensors.push_back(asTensor(package));
    return;
  }
  if (!package.isTensor())
    QY_FATAL(Stop::compiler_package_tensor) << "Check failed: package.isTensor() ";
  tensors.push_back(package);
}

namespace {

// The graph of the function a prim::CallFunction calls, or null.
std::shared_ptr<torch::jit::Graph> calledGraph(const torch::jit::Node* n) {
  if (n->kind() != c10::prim::CallFunction || n->inputs().empty()) return nullptr;
  const c10::FunctionTypePtr type = n->input(0)->type()->cast<c10::FunctionType>();
  torch::jit::GraphFunction* fn =
      type != nullptr ? torch::jit::tryToGraphFunction(*type->function()) : nullptr;
  return fn != nullptr ? fn->graph() : nullptr;
}

// Calls visit on every aten::topk of the block, of the blocks inside it
// too, whose sorted flag is the constant false.
template <typename Visit>
void forEachUnsortedTopK(torch::jit::Block* block, const Visit& visit) {
  for (torch::jit::Node* n : block->nodes()) {
    for (torch::jit::Block* inner : n->blocks()) forEachUnsortedTopK(inner, visit);
    if (n->kind() != c10::aten::topk || n->inputs().size() != 5) continue;
    const c10::optional<c10::IValue> sorted = torch::jit::toIValue(n->input(4));
    if (sorted.has_value() && sorted->isBool() && !sorted->toBool()) visit(n);
  }
}

// Whether the block, or a function it calls, holds an unsorted top-k.
bool reachesUnsortedTopK(torch::jit::Block* block) {
  bool found = false;
  forEachUnsortedTopK(block, [&](torch::jit::Node*) { found = true; });
  for (torch::jit::Node* n : block->nodes()) {
    if (found) break;
    for (torch::jit::Block* inner : n->blocks()) found = found || reachesUnsortedTopK(inner);
    if (const std::shared_ptr<torch::jit::Graph> called = calledGraph(n))
      found = found || reachesUnsortedTopK(called->block());
  }
  return found;
}

// The model as the compiled net computes it: an unsorted top-k, whose order
// PyTorch leaves open, is converted as the sorted one (the same elements),
// so the run that writes the reference files sorts it too, on a copy that
// shares the weights. Without one the model itself.
torch::jit::Module withSortedTopK(const torch::jit::Module& model) {
  bool found = false;
  for (const torch::jit::Module& m : model.modules()) {
    for (const torch::jit::Method& method : m.get_methods()) {
      found = found || reachesUnsortedTopK(method.graph()->block());
    }
  }
  if (!found) return model;
  torch::jit::Module copy = model.clone(true);
  for (const torch::jit::Module& m : copy.modules()) {
    for (const torch::jit::Method& method : m.get_methods()) {
      const std::shared_ptr<torch::jit::Graph> graph = method.graph();
      // A called function is shared with the model: the copy's method takes
      // its own copy of the body first.
      if (reachesUnsortedTopK(graph->block())) torch::jit::Inline(*graph);
      forEachUnsortedTopK(graph->block(), [&](torch::jit::Node* n) {
        torch::jit::WithInsertPoint at(n);
        n->replaceInput(4, graph->insertConstant(true));
      });
    }
  }
  return copy;
}

}  // namespace

void verify(const std::string& model, const std::vector<std::pair<std::string, qy::Data>>& ipairs,
            const std::vector<std::string>& onames_user, std::vector<qy::Data>& idata,
            std::vector<qy::Data>& odata, const std::string& input_structure) {
  verify(loadPTFile(model), model, ipairs, onames_user, idata, odata, input_structure);
}

void verify(const torch::jit::Module& loaded, const std::string& model,
            const std::vector<std::pair<std::string, qy::Data>>& ipairs,
            const std::vector<std::string>& onames_user, std::vector<qy::Data>& idata,
            std::vector<qy::Data>& odata, const std::string& input_structure,
            const std::unordered_map<std::string, c10::IValue>* computed) {
  // The same values as the walk's, and none held for a backward pass.
  const c10::NoGradGuard no_grad;
  useReusingCPUAllocator();
  // forward() is not const on a module handle; the copy shares the model.
  torch::jit::Module module = loaded;
  const std::shared_ptr<torch::jit::Graph> graph = getForward(module);
  const std::vector<std::string> inames = getInputNames(module);
  const std::vector<std::string> onames = getOutputNames(module);
  if (inames.size() != ipairs.size()) {
    QY_FATAL(Stop::compiler_inames_eq_ipairs) << "Check failed: inames.size() == ipairs.size() ";
  }
  if (onames.size() != onames_user.size()) {
    QY_FATAL(Stop::compiler_onames_eq_onames_user)
        << "Check failed: onames.size() == onames_user.size() ";
  }
  DataMap map;
  std::vector<at::Tensor> unpacked;
  for (const std::string& name : inames) {
    for (const auto& pair : ipairs) {
      if (pair.first != name) continue;
      map[name] = pair.second;
      unpacked.push_back(convertData(pair.second).toTensor());
    }
  }
  if (unpacked.size() != inames.size()) {
    QY_FATAL(Stop::compiler_unpacked_inputs_eq_inames)
        << "Check failed: unpackedInputs.size() == inames.size() ";
  }
  if (map.size() != inames.size()) {
    QY_FATAL(Stop::compiler_map_eq_inames) << "Check failed: map.size() == inames.size() ";
  }
  std::vector<c10::IValue> inputs = ownCopies(genInputValues(map, inames, input_structure));
  if (dataArgumentCount(module, graph) != inputs.size()) {
    QY_FATAL(Stop::compiler_graph_input_count)
        << "Check failed: graph->inputs().size() - 1 == inputs.size() ";
  }
  // A model with an unsorted top-k runs as a sorted copy, whose values the
  // walk did not compute.
  torch::jit::Module runner = withSortedTopK(module);
  std::vector<c10::IValue> outputs;
  if (computed != nullptr && runner._ivalue() == module._ivalue()) {
    for (const std::string& name : onames) {
      const auto it = computed->find(name);
      if (it == computed->end() || !(it->second.isTensor() || isNumber(it->second))) break;
      outputs.push_back(asTensor(it->second));
    }
    if (outputs.size() != onames.size()) outputs.clear();
  }
  if (outputs.empty()) {
    c10::IValue result;
    try {
      // Its outputs in the model's order; the copy names its values anew.
      result = runner.forward(inputs);
    } catch (const std::exception& e) {
      exitOnFrameworkError("forward of " + model, e);
    }
    unpackValues(result, outputs);
  }
  if (outputs.size() != onames.size()) {
    QY_FATAL(Stop::compiler_outputs_eq_onames) << "Check failed: outputs.size() == onames.size() ";
  }
  idata.clear();
  odata.clear();
  for (const auto& pair : ipairs) {
    for (size_t i = 0; i < inames.size(); ++i) {
      if (inames[i] == pair.first) idata.push_back(convertData(unpacked[i]));
    }
  }
  for (const std::string& name : onames_user) {
    // A name the model returns at several places is one value: taken once.
    for (size_t j = 0; j < onames.size(); ++j) {
      if (onames[j] != name) continue;
      odata.push_back(convertData(outputs[j].toTensor()));
      break;
    }
  }
  if (odata.size() != onames_user.size()) {
    QY_FATAL(Stop::compiler_odata_eq_onames_user)
        << "Check failed: odata.size() == onames_user.size() ";
  }
}

std::string unloweredEinsum(const std::string& equation, const std::vector<int>& ranks) {
  const bool known = std::all_of(ranks.begin(), ranks.end(), [](int r) { return r >= 0; });
  // Unknown ranks (the operator check's graph may lack them): the equation
  // is judged at the ranks its letters give. The line is the same either way.
  std::vector<int> judged = ranks;
  if (!known) {
    judged.clear();
    const std::string lhs = equation.substr(0, equation.find("->"));
    std::stringstream operands(lhs);
    for (std::string op; std::getline(operands, op, ',');) {
      int letters = 0;
      for (char c : op) letters += std::isalpha(static_cast<unsigned char>(c)) ? 1 : 0;
      judged.push_back(op.find("...") != std::string::npos ? letters + 2 : letters);
    }
  }
  return qycompiler::einsum_unlowered_reason("aten::einsum", equation, judged);
}

}  // namespace qy

void QYPT_verify(const char* model, const QYPT_Input_t* inputs, int input_count,
                 const char** output_names, int output_count, QYPT_Data_t* input_data,
                 QYPT_Data_t* output_data) {
  std::vector<std::pair<std::string, qy::Data>> pairs;
  std::string structure;
  for (int i = 0; i < input_count; ++i) {
    const QYPT_Data_t& r = inputs[i].data;
    qy::check_c_dims(r.dims < 0 ? 9 : static_cast<size_t>(r.dims), inputs[i].name);
    qy::Data d;
    d.shape.assign(r.shape, r.shape + r.dims);
    d.data = static_cast<char*>(r.data);
    d.size = r.size;
    d.dtype = qy::from_c_dtype(r.dtype);
    pairs.emplace_back(inputs[i].name, d);
    structure += std::to_string(i) + " ";
  }
  const std::vector<std::string> onames(output_names, output_names + output_count);
  std::vector<qy::Data> idata, odata;
  qy::verify(model, pairs, onames, idata, odata, structure);
  const auto copy_out = [](const qy::Data& d, QYPT_Data_t& r, const std::string& what) {
    qy::check_c_dims(d.shape.size(), what.c_str());
    r = QYPT_Data_t{};
    for (size_t k = 0; k < d.shape.size(); ++k) r.shape[k] = d.shape[k];
    r.dims = static_cast<int32_t>(d.shape.size());
    r.data = d.data;
    r.size = d.size;
    r.dtype = qy::to_c_dtype(d.dtype);
  };
  for (int i = 0; i < input_count; ++i) copy_out(idata[i], input_data[i], inputs[i].name);
  for (int j = 0; j < output_count; ++j) copy_out(odata[j], output_data[j], onames[j]);
}
