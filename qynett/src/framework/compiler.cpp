#include "framework/compiler.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/file_kind.h"
#include "common/input_file.h"
#include "framework/fail.h"
#include "framework/graph_contents.h"
#include "framework/op.h"
#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_check.h"
#include "interface/qycompiler_if_lite.h"
#include "interface/qycompiler_if_shape.h"

namespace qy {

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Core data type of a tool data type.
int coreDataType(Dtype d) {
  switch (d) {
    case kFP32:
    case kBOOL:
      return 0;
    case kINT32:
    case kINT64:
      return 6;
    case kUINT8:
      return 3;
    default:
      QYTF_FAIL() << "Unsupported input data type " << static_cast<int>(d);
  }
}

tensorflow::SessionOptions sessionOptions() {
  tensorflow::SessionOptions options;
  options.config.set_intra_op_parallelism_threads(1);
  options.config.set_inter_op_parallelism_threads(1);
  // The reference run executes the graph as written, node by node as the
  // result check runs each node's kernel: TensorFlow's graph optimisers
  // copy every constant of the graph several times over (a VGG16's 550 MB
  // of weights became 7 GB resident and most of the compile's time), and
  // their fused kernels round otherwise than the nodes they replace.
  auto* graph_options = options.config.mutable_graph_options();
  graph_options->mutable_rewrite_options()->set_disable_meta_optimizer(true);
  auto* optimizer = graph_options->mutable_optimizer_options();
  optimizer->set_opt_level(tensorflow::OptimizerOptions::L0);
  optimizer->set_do_constant_folding(false);
  optimizer->set_do_common_subexpression_elimination(false);
  optimizer->set_do_function_inlining(false);
  // Nor is it offered to the MLIR bridge, whose check walks a copy of
  // every node's attributes.
  options.config.mutable_experimental()->set_mlir_bridge_rollout(
      tensorflow::ConfigProto::Experimental::MLIR_BRIDGE_ROLLOUT_DISABLED);
  return options;
}

// Nodes [start, end) that dump and save select.
std::pair<int, int> nodeRange(const tensorflow::GraphDef& graph, int start, int num) {
  const int count = graph.node_size();
  if (start < 0) start = 0;
  if (start > count) start = count;
  int end = count;
  if (num > 0 && static_cast<int64_t>(start) + num <= count) end = start + num;
  return {start, end};
}

// TensorFlow's graph optimiser recurses once per node of a chain, past the
// main thread's stack on deep nets: a session runs on a thread of its own
// with room for the deepest ones (reserved, touched only as far as used).
void runOnLargeStack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  if (pthread_attr_setstacksize(&attr, size_t{1} << 30) == 0 &&
      pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&fn)) == 0) {
    pthread_join(thread, nullptr);
  } else {
    fn();
  }
  pthread_attr_destroy(&attr);
}

}  // namespace

namespace {

bool graphIsNHWC(const tensorflow::GraphDef& graph) {
  for (const auto& node : graph.node()) {
    auto it = node.attr().find("data_format");
    if (it != node.attr().end() && it->second.value_case() == tensorflow::AttrValue::kS &&
        it->second.s() == "NCHW") {
      return false;
    }
  }
  return true;
}

// The layout of the graphs this process has read, by file and its stamp:
// asked again after the compile, it is not worth another parse of a graph
// whose constants may be hundreds of megabytes.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileStamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime_ns == o.mtime_ns;
  }
};

bool stampOf(const std::string& path, FileStamp* stamp) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  stamp->dev = st.st_dev;
  stamp->ino = st.st_ino;
  stamp->size = st.st_size;
  stamp->mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

std::mutex& layoutLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::map<std::string, std::pair<FileStamp, bool>>& knownLayouts() {
  static auto* layouts = new std::map<std::string, std::pair<FileStamp, bool>>;
  return *layouts;
}

void rememberLayout(const std::string& path, const FileStamp& stamp, bool nhwc) {
  std::lock_guard<std::mutex> lock(layoutLock());
  knownLayouts()[path] = {stamp, nhwc};
}

// The graph the op check has just read, kept for the compile that follows
// it in the same process (by file and its stamp): one parse of a graph whose
// constants may be hundreds of megabytes instead of two.
struct ReadGraph {
  std::string path;
  FileStamp stamp;
  std::unique_ptr<tensorflow::GraphDef> graph;
  uint64_t contents = 0;  // its contents left in the file
};
ReadGraph& readGraph() {
  static auto* read = new ReadGraph;
  return *read;
}

void keepReadGraph(const std::string& path, tensorflow::GraphDef&& graph, uint64_t contents) {
  FileStamp stamp;
  std::lock_guard<std::mutex> lock(layoutLock());
  ReadGraph& read = readGraph();
  read.graph.reset();
  forgetFileContents(read.contents);
  read.contents = 0;
  if (!stampOf(path, &stamp)) {
    forgetFileContents(contents);
    return;
  }
  read.path = path;
  read.stamp = stamp;
  read.graph = std::make_unique<tensorflow::GraphDef>(std::move(graph));
  read.contents = contents;
}

tensorflow::GraphDef loadGraphLeavingContents(const std::string& path, uint64_t* id);

// The kept graph of `path` if the file is still the one read (it leaves the
// keep), else the file read anew; `*contents` names its contents left in
// the file.
tensorflow::GraphDef takeOrLoadGraph(const std::string& path, uint64_t* contents) {
  {
    std::lock_guard<std::mutex> lock(layoutLock());
    ReadGraph& read = readGraph();
    std::unique_ptr<tensorflow::GraphDef> kept = std::move(read.graph);
    *contents = read.contents;
    read.contents = 0;
    FileStamp stamp;
    if (kept && read.path == path && stampOf(path, &stamp) && stamp == read.stamp)
      return std::move(*kept);
    kept.reset();
    forgetFileContents(*contents);
  }
  return loadGraphLeavingContents(path, contents);
}

// The values of the last compile's net ends (names as the table keys them),
// each held once, sharing the table's buffer. `session`: a value
// compiledValues gives, kept when the per-node run computed what a session
// computes (see QYOp::ranAsWritten), so that the reference files are written
// without running the whole graph once more; `model`: a value
// lastOutputValue gives, what the model computes for a tensor it hands out.
struct NetEnd {
  tensorflow::Tensor value;
  bool session = false;
  bool model = false;
};
std::map<std::string, NetEnd>& netEnds() {
  static auto* ends = new std::map<std::string, NetEnd>;
  return *ends;
}
bool g_whole_graph_as_written = false;
// The graph compile(path) read and owns: a Const node's value is released
// from it once the node is converted (the front end's table holds its own
// tensor), so that two copies of every weight are not held to the end.
const tensorflow::GraphDef* g_owned_graph = nullptr;

// The file mapped and parsed as one block of bytes: the parser then gives
// each weight's bytes their size at once, where a parse from a stream grows
// a large one step by step (copying it and taking fresh pages each time) and
// the stream copies the whole file once more. With `leave`, large constant
// contents stay in the file (parseLeavingContents; `*id` names them). False
// where the file cannot be mapped or does not parse: it is then read as
// before, which says why.
bool parseMapped(const std::string& path, tensorflow::GraphDef* graph, bool leave = false,
                 uint64_t* id = nullptr) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = false;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      st.st_size <= std::numeric_limits<int>::max()) {
    const size_t size = static_cast<size_t>(st.st_size);
    // Contents left in the file are never touched here: the mapping is not
    // filled ahead.
    void* bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | (leave ? 0 : MAP_POPULATE), fd, 0);
    if (bytes != MAP_FAILED) {
      ok = leave ? parseLeavingContents(static_cast<const uint8_t*>(bytes), size, fd, graph, id)
                 : graph->ParseFromArray(bytes, static_cast<int>(size));
      munmap(bytes, size);
    }
  }
  close(fd);
  return ok;
}

// An empty file, a folder or a FIFO parses as a graph without nodes (or
// not at all): refused with one line naming it, before it is read.
void requireGraphFile(const std::string& path) {
  // A SavedModel is read through the saved_model.pb of its folder.
  struct stat st;
  const std::string inner = path + "/saved_model.pb";
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && stat(inner.c_str(), &st) == 0)
    QYTF_FAIL() << "the model file " << path
                << " is a SavedModel folder: qynett --model reads its saved_model.pb (--model="
                << inner << ")";
  const std::string problem = input_file_problem("the model file", path, kProtobufFileLimit);
  if (!problem.empty()) QYTF_FAIL() << problem;
  const std::string kind = file_kind_problem("qynett", "--model", path, {FileKind::kGraphDef});
  if (!kind.empty()) QYTF_FAIL() << kind;
}

// loadPBFile for a compile: large constant contents are read from the file
// as their nodes are converted (`*id` names them; 0 where none).

tensorflow::GraphDef loadGraphLeavingContents(const std::string& path, uint64_t* id) {
  *id = 0;
  const std::string suffix = "saved_model.pb";
  if (!(path.size() > 13 && endsWith(path, suffix))) {
    requireGraphFile(path);
    tensorflow::GraphDef graph;
    if (parseMapped(path, &graph, true, id)) return graph;
  }
  return loadPBFile(path);
}

}  // namespace

tensorflow::GraphDef loadPBFile(const std::string& path) {
  tensorflow::GraphDef graph;
  tensorflow::Status status;
  const std::string suffix = "saved_model.pb";
  if (path.size() > 13 && endsWith(path, suffix)) {
    tensorflow::MetaGraphDef meta;
    status = tensorflow::ReadMetaGraphDefFromSavedModel(path.substr(0, path.size() - 14),
                                                        {"serve"}, &meta);
    if (status.ok()) graph = meta.graph_def();
  } else {
    requireGraphFile(path);
    if (!parseMapped(path, &graph))
      status = tensorflow::ReadBinaryProto(tensorflow::Env::Default(), path, &graph);
  }
  QYTF_CHECK(status.ok()) << "Failed to load pb file " << path << ": " << status.ToString()
                          << ": the file is no TensorFlow GraphDef, or it is cut short: give "
                             "qynett --model the frozen graph (.pb) or a SavedModel's "
                             "saved_model.pb";
  return graph;
}

void savePBFile(const std::string& path, const tensorflow::GraphDef& graph) {
  tensorflow::Status status = tensorflow::WriteBinaryProto(tensorflow::Env::Default(), path, graph);
  QYTF_CHECK(status.ok()) << "Failed to save pb file " << path << ": " << status.ToString();
}

// What the user can give to --input_names: the graph's placeholders, in
// graph order.
std::string placeholderList(const tensorflow::GraphDef& graph) {
  std::string names;
  for (const auto& node : graph.node()) {
    if (node.op() != "Placeholder") continue;
    names += (names.empty() ? "" : ", ") + node.name();
  }
  return names.empty() ? "The graph has no Placeholder: name the nodes to feed in --input_names."
                       : "The graph's inputs (Placeholder): " + names + " (--input_names).";
}

// The nodes whose values no other node reads: the graph's results.
std::string graphEndList(const tensorflow::GraphDef& graph) {
  std::set<std::string> read;
  for (const auto& node : graph.node())
    for (const auto& in : node.input())
      if (!in.empty() && in[0] != '^') read.insert(normalizeInputName(in));
  std::string names;
  for (const auto& node : graph.node()) {
    if (node.op() == "Placeholder" || node.op() == "Const" || node.op() == "NoOp") continue;
    if (read.count(node.name()) > 0) continue;
    names += (names.empty() ? "" : ", ") + node.name();
  }
  return names.empty() ? std::string("the graph has no node whose value nothing reads")
                       : "the graph's outputs (nodes no other reads): " + names;
}

bool isInGraph(const tensorflow::GraphDef& graph, const std::string& name) {
  const std::string key = normalizeInputName(name);
  for (const auto& node : graph.node()) {
    for (const auto& in : node.input()) {
      if (!in.empty() && in[0] == '^') continue;
      if (normalizeInputName(in) == key) return true;
    }
  }
  return false;
}

void compile(const std::string& path, const std::string& net_name, const std::string& target,
             const std::string& outdir, std::unordered_map<std::string, Data>& inputs,
             const std::unordered_set<std::string>& outputs, bool cmp, int opt, bool dyn,
             bool profile, bool partition, Mode mode,
             const std::unordered_set<std::string>& const_names, bool check_ops) {
  FileStamp stamp;
  const bool stamped = stampOf(path, &stamp);
  uint64_t contents = 0;
  tensorflow::GraphDef graph = takeOrLoadGraph(path, &contents);
  if (stamped) rememberLayout(path, stamp, graphIsNHWC(graph));
  g_owned_graph = &graph;
  struct Disown {
    uint64_t contents;
    ~Disown() {
      g_owned_graph = nullptr;
      forgetFileContents(contents);
    }
  } disown{contents};
  compile(graph, net_name, target, outdir, inputs, outputs, cmp, opt, dyn, profile, partition,
          mode, const_names, check_ops);
}

namespace {

std::string shape_text(const std::vector<int64_t>& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) text += (i ? "," : "") + std::to_string(shape[i]);
  return text + "]";
}

// A placeholder's declared shape (-1 for a free dimension) must admit the
// shape the compile gives its input: TensorFlow's reference run would
// otherwise compute another net than the one compiled.
void checkDeclaredShape(const tensorflow::GraphDef& graph, const std::string& name,
                        const std::vector<int>& given) {
  for (const auto& node : graph.node()) {
    if (node.name() != name || node.op() != "Placeholder") continue;
    const auto it = node.attr().find("shape");
    if (it == node.attr().end() || !it->second.has_shape() || it->second.shape().unknown_rank())
      return;
    std::vector<int64_t> declared, asked(given.begin(), given.end());
    for (const auto& d : it->second.shape().dim()) declared.push_back(d.size());
    for (const int64_t d : declared)
      if (d < -1)
        QYTF_FAIL() << "The placeholder of input " << name << " declares the shape "
                    << shape_text(declared) << ": a dimension is -1 (free) or at least 0.";
    bool fits = declared.size() == asked.size();
    for (size_t i = 0; fits && i < declared.size(); ++i)
      fits = declared[i] < 0 || declared[i] == asked[i];
    if (!fits)
      QYTF_FAIL() << "The shape " << shape_text(asked) << " given for input " << name
                  << " does not fit the shape " << shape_text(declared)
                  << " its placeholder declares.";
    return;
  }
}

// The keyword of a tool data type, or of the TensorFlow type it stands for.
const char* dtypeKeyword(Dtype d) {
  switch (d) {
    case kFP32:
      return "fp32";
    case kINT32:
      return "int32";
    case kUINT8:
      return "uint8";
    case kINT64:
      return "int64";
    case kFP64:
      return "fp64";
    case kBOOL:
      return "bool";
  }
  return "an unknown type";
}

std::string declaredTypeText(tensorflow::DataType t) {
  const Dtype all[] = {kFP32, kINT32, kUINT8, kINT64, kFP64, kBOOL};
  const tensorflow::DataType tf[] = {tensorflow::DT_FLOAT,  tensorflow::DT_INT32,
                                     tensorflow::DT_UINT8,  tensorflow::DT_INT64,
                                     tensorflow::DT_DOUBLE, tensorflow::DT_BOOL};
  for (size_t i = 0; i < sizeof(all) / sizeof(all[0]); ++i)
    if (tf[i] == t) return dtypeKeyword(all[i]);
  return tensorflow::DataTypeString(t);
}

// A placeholder's declared type must be the type its input is given in:
// the per-node run would otherwise compute, and the check compare, values
// of a net TensorFlow does not run (it refuses such feeds and graphs).
void checkDeclaredType(const tensorflow::NodeDef& node, Dtype given) {
  if (node.op() != "Placeholder") return;
  const auto it = node.attr().find("dtype");
  if (it == node.attr().end() || it->second.value_case() != tensorflow::AttrValue::kType) return;
  const std::string declared = declaredTypeText(it->second.type());
  if (declared != dtypeKeyword(given))
    QYTF_FAIL() << "The placeholder of input " << node.name() << " declares " << declared
                << " where the input is given as " << dtypeKeyword(given) << ".";
}

}  // namespace

void convertGraph(const tensorflow::GraphDef& graph, void* compiler_hdl,
                  std::unordered_map<std::string, Data>& inputs,
                  const std::unordered_set<std::string>& outputs, bool partition,
                  const std::unordered_set<std::string>& const_names, bool check_ops) {
  QYOp::resetAsWritten();
  g_whole_graph_as_written = false;
  // 1. Input names as the graph's consumers write them.
  std::unordered_map<std::string, Data> normalized;
  std::unordered_set<std::string> const_keys;
  for (auto& [key, data] : inputs) {
    std::string m = key;
    if (m.size() > 2 && endsWith(m, ":0")) m.resize(m.size() - 2);
    if (!isInGraph(graph, m))
      QYTF_FAIL() << key << " is not an input. " << placeholderList(graph);
    checkDeclaredShape(graph, m, data.shape);
    normalized[m] = data;
    if (const_names.count(key) > 0 || const_names.count(m) > 0) const_keys.insert(m);
  }
  inputs = normalized;
  // In graph order: the first placeholder of another type is named.
  for (const auto& node : graph.node()) {
    const auto it = inputs.find(node.name());
    if (it != inputs.end()) checkDeclaredType(node, it->second.dtype);
  }

  // 3. Graph inputs.
  for (const auto& [name, data] : inputs) QYOp::addInput(name, data, const_keys.count(name) > 0);

  // 4. Nodes to convert, in graph order.
  std::vector<int> order;
  std::unordered_set<std::string> left;
  std::set<std::string> left_out_types;
  for (int i = 0; i < graph.node_size(); ++i) {
    const auto& node = graph.node(i);
    const bool supported = isSupported(node.op());
    if (!supported) {
      if (check_ops) {
        QYTF_CHECK(supported) << "Unsupported op " << node.op();
      }
      if (left_out_types.insert(node.op()).second) {
        LOG(WARNING) << "Unsupported op " << node.op() << " left out (first: " << node.name()
                     << ")";
      }
      continue;
    }
    order.push_back(i);
    left.insert(node.name());
  }

  // 5. Placeholders are the driver's inputs.
  std::unordered_set<std::string> onames_left(outputs.begin(), outputs.end());
  for (const auto& node : graph.node()) {
    if (node.op() != "Placeholder") continue;
    left.erase(node.name());
    QYTF_CHECK(onames_left.count(node.name()) == 0)
        << "Output cannot be placeholder: --output_names gives " << node.name()
        << ", an input of the net; give values the graph computes (" << graphEndList(graph) << ")";
  }

  // 6. The is-input predicate.
  std::unordered_set<std::string> consumed;
  for (const auto& node : graph.node()) {
    for (const auto& in : node.input()) {
      if (!in.empty() && in[0] != '^') consumed.insert(normalizeInputName(in));
    }
  }
  QYOp::setIsInputFunc([consumed](const std::string& name) {
    return consumed.count(normalizeInputName(name)) > 0;
  });

  // The consumers each value waits for: a constant they have all read is
  // released from the table (see QYOp::releaseConstant).
  std::unordered_map<std::string, int> readers_left;
  for (int i : order)
    for (const auto& in : graph.node(i).input())
      if (!in.empty() && in[0] != '^') ++readers_left[normalizeInputName(in)];

  // 7. Conversion passes.
  int count = 0;
  size_t previous = left.size();
  while (!left.empty()) {
    bool stop_walk = false;
    for (int i : order) {
      const auto& original = graph.node(i);
      if (left.count(original.name()) == 0 || !QYOp::isReady(original)) continue;
      const tensorflow::NodeDef& node = original;
      // "swish_f32" stays itself (the net computes x * sigmoid(x); an
      // identity would compute x and still pass the check).
      std::unique_ptr<QYOp> op(getOp(node));
      CHECK(op != nullptr) << "no converter of " << node.op();
      op->preDump(std::to_string(count));
      op->addLayer(compiler_hdl, onames_left);
      op->postDump();
      op.reset();
      ++count;
      left.erase(node.name());
      for (const auto& in : original.input()) {
        if (in.empty() || in[0] == '^') continue;
        const std::string read = normalizeInputName(in);
        if (--readers_left[read] == 0 && inputs.count(read) == 0 && outputs.count(read) == 0 &&
            outputs.count(read + ":0") == 0)
          QYOp::releaseConstant(read);
      }
      if (&graph == g_owned_graph && original.op() == "Const") {
        auto& attrs = *const_cast<tensorflow::NodeDef&>(original).mutable_attr();
        const auto value = attrs.find("value");
        if (value != attrs.end() && value->second.has_tensor())
          forgetFileContent(value->second.tensor());
        attrs.erase("value");
      }
      if (partition && onames_left.empty()) {
        stop_walk = true;
        break;
      }
    }
    if (stop_walk) break;
    if (left.size() == previous) break;
    previous = left.size();
    if (partition && onames_left.empty()) break;
  }

  // 8. Requested outputs never produced.
  if (!onames_left.empty()) {
    for (const auto& name : onames_left) LOG(INFO) << name;
    for (const auto& node : graph.node()) {
      if (node.op() == "Placeholder") continue;
      const bool supported = isSupported(node.op());
      if (supported && left.count(node.name()) == 0) continue;  // converted
      if (!supported) {
        std::cerr << "First unconverted node " << node.name() << " (" << node.op()
                  << "): an unsupported op type" << std::endl;
        break;
      }
      bool waits = false;
      for (const auto& in : node.input()) {
        if (!QYOp::isTensorExisting(normalizeInputName(in))) {
          std::cerr << "First unconverted node " << node.name() << " (" << node.op()
                    << ") waits for " << in << std::endl;
          waits = true;
          break;
        }
      }
      // Every input exists: a read or gather held back until its array is
      // written (isReady).
      if (!waits && node.input_size() >= 3 &&
          (node.op() == "TensorArrayReadV3" || node.op() == "TensorArrayGatherV3")) {
        std::cerr << "First unconverted node " << node.name() << " (" << node.op()
                  << ") waits for a write to its array (flow " << node.input(2) << ")"
                  << std::endl;
      }
      break;
    }
    std::string missing;
    for (const auto& name : onames_left) missing += (missing.empty() ? "" : ", ") + name;
    QYTF_FAIL() << "Outputs not found. --output_names gives " << missing
                << ", which the converted graph does not produce; " << graphEndList(graph);
  }

  // 9. Whether the per-node run stands for a session's run of the whole
  // graph: every node converted, each under a name of its own (a session
  // refuses a graph that repeats one), each run as written.
  if (QYOp::ranAsWritten() && left.empty() && left_out_types.empty()) {
    std::unordered_set<std::string> names;
    bool unique = true;
    for (const auto& node : graph.node()) unique = unique && names.insert(node.name()).second;
    g_whole_graph_as_written = unique;
  }
}

namespace {
size_t g_last_reference_count = 0;
}  // namespace

size_t lastReferenceCount() { return g_last_reference_count; }

bool lastOutputValue(const std::string& name, Data* out) {
  const auto& ends = netEnds();
  auto it = ends.find(name);
  if (it == ends.end() || !it->second.model) it = ends.find(name + ":0");
  if (it == ends.end() || !it->second.model || out == nullptr) return false;
  *out = QYOp::convert(&it->second.value);
  return true;
}

void compile(const tensorflow::GraphDef& graph, const std::string& net_name,
             const std::string& target, const std::string& outdir,
             std::unordered_map<std::string, Data>& inputs,
             const std::unordered_set<std::string>& outputs, bool cmp, int opt, bool dyn,
             bool profile, bool partition, Mode mode,
             const std::unordered_set<std::string>& const_names, bool check_ops) {
  if (mode != kCompile && mode != kSaveJmodel) QYTF_FAIL() << "Unsupported mode " << mode;
  if (mode == kSaveJmodel) {
    // The model's path is built from the net name: it must stay in outdir.
    QYTF_REFUSE_UNLESS(net_name.find('/') == std::string::npos &&
                       net_name.find("..") == std::string::npos)
        << "net name " << net_name << " would leave the output directory";
  }
  for (const auto& [key, data] : inputs) {
    std::string m = key;
    if (m.size() > 2 && endsWith(m, ":0")) m.resize(m.size() - 2);
    if (!isInGraph(graph, m))
      QYTF_FAIL() << key << " is not an input. " << placeholderList(graph);
  }
  // 2. The compiler object.
  void* compiler_hdl = create_qycompiler_dir(target.c_str(), outdir.c_str());
  QYTF_CHECK(compiler_hdl != nullptr) << "Failed to create qycompiler handle.";
  QYOp::setDynamic(dyn);
  convertGraph(graph, compiler_hdl, inputs, outputs, partition, const_names, check_ops);
  QYOp::unshareLent();
  // The net ends' values, kept for the reference files the program writes
  // after the compile: what the model computes for the tensors it hands out
  // (a requested output, a node no node reads) and, when the per-node run
  // stands for a session's, the requested outputs and every value no node
  // reads.
  netEnds().clear();
  {
    std::unordered_set<std::string> read;
    for (const auto& node : graph.node())
      for (const auto& in : node.input())
        if (!in.empty() && in[0] != '^') read.insert(normalizeInputName(in));
    for (const auto& node : graph.node()) {
      const std::string& n = node.name();
      if (outputs.count(n) == 0 && read.count(n) > 0) continue;
      if (!QYOp::isTensorExisting(n)) continue;
      const tensorflow::Tensor* t = QYOp::getTensorInfo(n).tensor;
      if (t == nullptr) continue;
      NetEnd& end = netEnds()[n];
      end.value = *t;
      end.model = true;
    }
    if (mode == kCompile && g_whole_graph_as_written && QYOp::ranAsWritten()) {
      for (const std::string& name : QYOp::valueNames()) {
        if (name.find('@') != std::string::npos) continue;
        const bool asked = outputs.count(name) > 0 || outputs.count(name + ":0") > 0;
        const QYOp::TensorInfo& info = QYOp::getTensorInfo(name);
        // A constant no node reads may be large: kept only when asked for.
        if (!asked && (read.count(name) > 0 || (info.flags & kConstMask) == kConstFlag))
          continue;
        NetEnd& end = netEnds()[name];
        end.value = *info.tensor;
        end.session = true;
      }
    }
  }

  // 9-10. Profile and inputs.
  set_qycompiler_profile(compiler_hdl, profile);
  for (auto& [name, data] : inputs) {
    qy_user_tensor_t desc{};
    desc.tensor_type = 0;
    desc.data_type = coreDataType(data.dtype);
    desc.shape = data.shape.data();
    desc.dims = static_cast<int32_t>(data.shape.size());
    // int64 and bool inputs reach the chip as the table holds them.
    const tensorflow::Tensor* t = QYOp::getTensorInfo(name).tensor;
    Data converted = t != nullptr ? QYOp::convert(t) : Data();
    qy_set_input_param_and_data(compiler_hdl, name.c_str(), &desc,
                                converted.data != nullptr ? converted.data : data.data);
    delete[] converted.data;
  }

  // 11-12. Reference values.
  QYOp::DeviceValues device_values;
  QYOp::takeDeviceValues(
      cmp, &device_values, [&](const std::string& name, int* dtype, int64_t* elems) {
        qy_user_tensor_t info{};
        qy_get_tensor_info(compiler_hdl, name.c_str(), &info);
        int64_t n = 1;
        for (int i = 0; i < info.dims; ++i) n *= info.shape[i];
        *dtype = info.data_type;
        *elems = n;
      });
  const auto& values = device_values.views;
  std::vector<std::string> in_names, ref_names;
  std::vector<const void*> in_data, ref_data;
  if (cmp) {
    const std::string keep = "@qykeepref";
    // The checked compile refuses a name the net has no tensor of (a
    // constant, a value a layer folded in): those values are let go here.
    std::unordered_set<const void*> used;
    for (const auto& [name, buffer] : values) {
      if (values.count(name + keep) > 0) continue;
      std::string n = name;
      if (endsWith(n, keep)) n.resize(n.size() - keep.size());
      if (!qy_has_reference_tensor(compiler_hdl, n.c_str())) continue;
      used.insert(buffer);
      if (n.find("@qyreplace") != std::string::npos) LOG(INFO) << "Replace tensor " << n;
      if (inputs.count(n) > 0) {
        in_names.push_back(n);
        in_data.push_back(buffer);
      } else {
        ref_names.push_back(n);
        ref_data.push_back(buffer);
        const auto layout = device_values.layouts.find(name);
        if (layout != device_values.layouts.end()) {
          const auto& [shape, order] = layout->second;
          qy_set_ref_data_layout(compiler_hdl, n.c_str(), shape.data(), order.data(),
                                 static_cast<int>(shape.size()), DTYPE_FP32);
        }
      }
    }
    std::vector<const void*> unused;
    for (const auto& entry : values)
      if (used.count(entry.second) == 0) unused.push_back(entry.second);
    for (const void* data : unused) device_values.release(data);
    // The compile hands back each reference once it has no comparison left
    // to read it: the values are not all held to its end.
    qy_set_ref_data_release(
        compiler_hdl,
        [](const void* data, void* values) {
          static_cast<QYOp::DeviceValues*>(values)->release(data);
        },
        &device_values);
  }
  g_last_reference_count = ref_names.size();
  std::vector<const char*> in_cnames, ref_cnames;
  for (const auto& n : in_names) in_cnames.push_back(n.c_str());
  for (const auto& n : ref_names) ref_cnames.push_back(n.c_str());

  // 13. Options.
  set_opt_level(opt);
  set_enable_output_whitelist(compiler_hdl, !outputs.empty());

  if (mode == kCompile) {
    if (cmp) {
      if (dyn) {
        std::vector<float*> fin, fref;
        for (const void* p : in_data) fin.push_back(const_cast<float*>(static_cast<const float*>(p)));
        for (const void* p : ref_data)
          fref.push_back(const_cast<float*>(static_cast<const float*>(p)));
        compile_ir_with_result_check(compiler_hdl, in_cnames.data(), fin.data(),
                                     static_cast<int>(fin.size()), ref_cnames.data(), fref.data(),
                                     static_cast<int>(fref.size()), net_name.c_str());
      } else {
        compile_with_result_check(compiler_hdl, in_cnames.data(), in_data.data(),
                                  static_cast<int>(in_data.size()), ref_cnames.data(),
                                  ref_data.data(), static_cast<int>(ref_data.size()),
                                  net_name.c_str());
      }
    } else if (dyn) {
      __qycompile_ir_opt_no_multistage(compiler_hdl, net_name.c_str(), opt);
    } else {
      __qycompile_opt(compiler_hdl, net_name.c_str(), opt);
    }
    finish_qycompiler(compiler_hdl);
  } else {
    const std::string path = outdir + "/" + net_name + "_qynett.fp32jmodel";
    if (cmp) {
      _qycompiler_save_jmodel_with_check(compiler_hdl, path.c_str(), in_cnames.data(),
                                         in_data.data(), static_cast<int>(in_data.size()),
                                         ref_cnames.data(), ref_data.data(),
                                         static_cast<int>(ref_data.size()));
    } else {
      _qycompiler_save_jmodel(compiler_hdl, path.c_str());
    }
    delete_qycompiler(compiler_hdl);
  }
  QYOp::clear();
}

void dump(const std::string& path, int start, int num, const std::string& op) {
  tensorflow::GraphDef graph = loadPBFile(path);
  auto [begin, end] = nodeRange(graph, start, num);
  for (int i = begin; i < end; ++i) {
    const auto& node = graph.node(i);
    if (!op.empty() && node.op() != op) continue;
    std::cout << std::string(60, '=') << "\n";
    std::cout << "[" << i << "][" << node.op() << "]\n";
    std::cout << node.name() << "\n";
    std::cout << std::string(25, '-') << "\n";
    for (const auto& in : node.input()) std::cout << in << "\n";
  }
  std::cout.flush();
}

void save(const std::string& save_path, const std::string& model_path, int start, int num,
          const std::string& op) {
  tensorflow::GraphDef graph = loadPBFile(model_path);
  tensorflow::GraphDef out;
  auto [begin, end] = nodeRange(graph, start, num);
  for (int i = begin; i < end; ++i) {
    const auto& node = graph.node(i);
    if (!op.empty() && node.op() != op) continue;
    *out.add_node() = node;
  }
  savePBFile(save_path, out);
}

std::string graphInputList(const std::string& path) {
  uint64_t contents = 0;
  return placeholderList(loadGraphLeavingContents(path, &contents));
}

namespace {

// "Unsupported op " and each op type of `graph` without a converter, once
// each, in the graph's order.
std::vector<std::string> unsupported_lines(const tensorflow::GraphDef& graph) {
  std::vector<std::string> lines;
  std::set<std::string> seen;
  for (const auto& node : graph.node()) {
    if (!isSupported(node.op()) && seen.insert(node.op()).second)
      lines.push_back("Unsupported op " + node.op());
  }
  return lines;
}

}  // namespace

std::vector<std::string> checkLines(const std::string& path) {
  uint64_t contents = 0;
  const tensorflow::GraphDef graph = loadGraphLeavingContents(path, &contents);
  forgetFileContents(contents);
  return unsupported_lines(graph);
}

bool check(const std::string& path) { return check(path, true); }

bool check(const std::string& path, bool say_supported) {
  uint64_t contents = 0;
  tensorflow::GraphDef graph = loadGraphLeavingContents(path, &contents);
  const std::vector<std::string> unsupported = unsupported_lines(graph);
  if (unsupported.empty()) {
    if (say_supported) std::cout << "All ops supported." << std::endl;
    keepReadGraph(path, std::move(graph), contents);
    return true;
  }
  forgetFileContents(contents);
  for (const auto& line : unsupported) std::cout << line << "\n";
  std::cout.flush();
  return false;
}

bool compiledValues(const std::vector<std::pair<std::string, Data>>& inputs,
                    const std::vector<std::string>& outputs, std::vector<Data>& in_data,
                    std::vector<Data>& out_data) {
  // The session's values leave the record (those lastOutputValue gives stay).
  std::map<std::string, tensorflow::Tensor> kept;
  auto& ends = netEnds();
  for (auto it = ends.begin(); it != ends.end();) {
    if (it->second.session) kept.emplace(it->first, it->second.value);
    it->second.session = false;
    it = it->second.model ? std::next(it) : ends.erase(it);
  }
  if (kept.empty()) return false;
  std::vector<const tensorflow::Tensor*> found;
  for (const auto& name : outputs) {
    const auto it = kept.find(normalizeInputName(name));
    if (it == kept.end()) return false;
    found.push_back(&it->second);
  }
  in_data.clear();
  out_data.clear();
  // The inputs as a session's feeds hold them.
  for (const auto& [name, data] : inputs) {
    std::unique_ptr<tensorflow::Tensor> t(QYOp::convert(data));
    in_data.push_back(QYOp::convert(t.get()));
  }
  for (const tensorflow::Tensor* t : found) out_data.push_back(QYOp::convert(t));
  return true;
}

namespace {

// Every attribute a node gives of its op holds the type the op's definition
// says, checked before the graph reaches a session: the session refuses
// such a node only when it builds the node's kernel, after its graph passes
// have run, and some of those read the attribute with a check that aborts
// (the oneDNN layout pass reads a Conv2D's "dilations" so).
void refuseMistypedAttributes(const tensorflow::GraphDef& graph, const std::string& path) {
  for (const auto& node : graph.node()) {
    const tensorflow::OpDef* op_def = nullptr;
    if (!tensorflow::OpRegistry::Global()->LookUpOpDef(node.op(), &op_def).ok()) continue;
    for (const auto& attr : op_def->attr()) {
      const auto it = node.attr().find(attr.name());
      if (it == node.attr().end()) continue;
      const tensorflow::Status status = tensorflow::ValidateAttrValue(it->second, attr);
      if (!status.ok()) {
        setFailContext(node.name());
        QYTF_FAIL() << "Failed to run graph: " << path << ": " << status.ToString();
      }
    }
  }
}

}  // namespace

void verify(const std::string& path, const std::vector<std::pair<std::string, Data>>& inputs,
            const std::vector<std::string>& outputs, std::vector<Data>& in_data,
            std::vector<Data>& out_data) {
  runOnLargeStack([&] {
    tensorflow::GraphDef graph = loadPBFile(path);
    refuseMistypedAttributes(graph, path);
    std::unique_ptr<tensorflow::Session> session;
    {
      tensorflow::Session* s = nullptr;
      tensorflow::Status status = tensorflow::NewSession(sessionOptions(), &s);
      session.reset(s);
      QYTF_CHECK(status.ok()) << "Failed to create session: " << status.ToString();
    }
    tensorflow::Status status = session->Create(graph);
    QYTF_CHECK(status.ok()) << "Failed to load graph to session: " << path << ": "
                            << status.ToString();
    std::vector<std::pair<std::string, tensorflow::Tensor>> feeds;
    for (const auto& [name, data] : inputs) {
      std::unique_ptr<tensorflow::Tensor> t(QYOp::convert(data));
      feeds.emplace_back(name, *t);
    }
    std::vector<tensorflow::Tensor> fetched;
    status = session->Run(feeds, outputs, {}, &fetched);
    QYTF_CHECK(status.ok()) << "Failed to run graph: " << path << ": " << status.ToString();
    in_data.clear();
    out_data.clear();
    for (const auto& [name, t] : feeds) in_data.push_back(QYOp::convert(&t));
    for (const auto& t : fetched) out_data.push_back(QYOp::convert(&t));
    status = session->Close();
  });
}

bool isNHWC(const std::string& path) {
  FileStamp stamp;
  const bool stamped = stampOf(path, &stamp);
  if (stamped) {
    std::lock_guard<std::mutex> lock(layoutLock());
    auto it = knownLayouts().find(path);
    if (it != knownLayouts().end() && it->second.first == stamp) return it->second.second;
  }
  const bool nhwc = graphIsNHWC(loadPBFile(path));
  if (stamped) rememberLayout(path, stamp, nhwc);
  return nhwc;
}

void opList() { dumpOps(); }

}  // namespace qy
