// The QY7104X classes of shifts, select and lookup, normalisation and scale,
// softmax and reductions, quantisation and conversion: each reached through
// the registry and bound to a hand-built layer, globally and at a time step
// (also in a 3-D group and counting only), hands its entry the record that
// Python's struct packs from the same description; the dynamic classes'
// IR writers measure and write the same bytes. Work buffers against a
// Python transcription of the formulas on QY7104X and corvid2, placement
// answers against a hand table, and the fatal paths.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "layer_param_records.h"
#include "layers/quant/qycompiler_quantdivlayer.h"
#include "norm_scale_records.h"
#include "qycompiler_context.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "record_bytes_check.h"
#include "test_util.h"

namespace qytest {
namespace {

// Intercepts the calls that layer classes make into the kernel library and keeps each as an entry
// name, a byte copy of its record and the command node. Tests build layers in a graph, let Python
// pack the expected bytes from the same addresses and offsets, bind the captures in place of the
// real entries, run a layer object and compare. The bytes are copied because a record is only sure
// to exist while its entry runs. Buffer sizes and placement answers take a shorter path: a Python
// formula gives the number, and the layer object is asked for it directly.
struct arith_call {
  std::string name;
  std::vector<uint8_t> record;
  void* node;
};
// Captures are plain functions called through untyped addresses, so they have no object to write
// to and share this global. It has to be cleared before each run, since the checks demand exactly
// one call and read the last element.
std::vector<arith_call> g_arith_calls;
// The answer that the full reduction capture writes back when a layer asks for its buffer size.
// The size test loads it with 0x123456789, which needs more than 32 bits, so a layer that narrowed
// the result would return a different number.
uint64_t g_reduce_query_bytes = 0;

// Appends the call and copies `size` bytes, so `size` must be the true length of the record at
// `p`. Captures that have to mask pointers call this first and then edit the copy through
// `g_arith_calls.back()`, leaving the caller's record untouched.
void record_call(const char* name, const void* p, int size, void* node) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  g_arith_calls.push_back({name, std::vector<uint8_t>(b, b + size), node});
}

// Entries of the static-only classes: record, size, command node.
#define ARITH_PLAIN(entry)                                 \
  int arith_##entry(const void* p, int size, void* node) { \
    record_call("backend_api_" #entry, p, size, node);     \
    return 0;                                              \
  }
// One list drives two expansions: with ARITH_PLAIN it defines the capture functions, and with
// ARITH_BIND in `bind_arith_entries` it puts their addresses into the symbol cache. A name added
// here therefore gets both a definition and a binding, and must be the entry's name without the
// `backend_api_` prefix.
#define ARITH_PLAIN_ENTRIES(X)                                                                  \
  X(arithmetic_shift_global)                                                                    \
  X(arithmetic_shift_local)                                                                     \
  X(shift_global)                                                                               \
  X(mulshift_global)                                                                            \
  X(mulshift_local) X(select) X(lut) X(batchnorm) X(scale_global) X(lrn_global)                 \
      X(normalize_global) X(normalize_local) X(group_norm_global) X(group_norm_local) X(cumsum) \
          X(requant_float_global) X(requant_float_local) X(requant_int_global)                  \
              X(requant_int_local) X(dequant_float_global) X(dequant_float_local)               \
                  X(dequant_int_global) X(dequant_int_local) X(round_fp_global) X(round_fp_local)
// Generates a function for each listed name: `select`, for example, becomes `arith_select`, which
// records under "backend_api_select" and returns 0. No semicolon follows, because the expansion is
// a run of complete function definitions.
ARITH_PLAIN_ENTRIES(ARITH_PLAIN)

// The local scale records point at shapes valid during the call: the
// capture zeroes the pointers and appends the values they point to.
int arith_scale_fixed_local(const void* p, int size, void* node) {
  const scale_fixed_local_param_t* r = static_cast<const scale_fixed_local_param_t*>(p);
  record_call("backend_api_scale_fixed_local", p, size, node);
  std::vector<uint8_t>& b = g_arith_calls.back().record;
  // Six 32-bit fields come first, so the shape pointer sits in bytes 24 to 31. Its value changes
  // from run to run and can't be packed in advance. Zeroing it makes the record comparable, and
  // the four ints behind it are appended below so that their content is still checked.
  std::fill(b.begin() + 24, b.begin() + 32, 0);
  const uint8_t* v = reinterpret_cast<const uint8_t*>(r->shape);
  // The shape is four 32-bit values, 16 bytes, added behind the record's own 72 bytes. The
  // fixtures do the same by joining `struct.pack('<4i', ...)` to the fixed part, so a captured
  // record is 88 bytes long.
  b.insert(b.end(), v, v + 16);
  return 0;
}
int arith_scale_float_local(const void* p, int size, void* node) {
  const scale_float_local_param_t* r = static_cast<const scale_float_local_param_t*>(p);
  record_call("backend_api_scale_float_local", p, size, node);
  std::vector<uint8_t>& b = g_arith_calls.back().record;
  // This record holds two pointers behind four 32-bit fields, in bytes 16 to 23 and 24 to 31. Both
  // are masked in one go.
  std::fill(b.begin() + 16, b.begin() + 32, 0);
  // Order matters: the data shape is appended before the scale shape, as in the fixtures. For the
  // `scf` layer that gives {2, 100, 3, 3} and then {1, 100, 1, 1}.
  for (const int32_t* a : {r->shape, r->scale_shape}) {
    const uint8_t* v = reinterpret_cast<const uint8_t*>(a);
    b.insert(b.end(), v, v + 16);
  }
  return 0;
}

// Entries of the dynamic classes take the tensor descriptors too.
#define ARITH_DYN_GLOBAL(entry)                                                                  \
  int arith_##entry(const void* p, int size, const local_tensor_spec*, const local_tensor_spec*, \
                    void* node) {                                                                \
    record_call("backend_api_" #entry, p, size, node);                                           \
    return 0;                                                                                    \
  }
// Local entries take one argument more than the global ones, the section info, so they need their
// own macro. The symbol cache holds bare `void*` addresses, which means the compiler can't check
// the parameter list: it has to match what the layer classes call the entry with. The section info
// and the tensor descriptors are ignored by the capture.
#define ARITH_DYN_LOCAL(entry)                                                                \
  int arith_##entry(const void* p, int size, const local_sec_info*, const local_tensor_spec*, \
                    const local_tensor_spec*, void* node) {                                   \
    record_call("backend_api_" #entry, p, size, node);                                        \
    return 0;                                                                                 \
  }
// An entry belongs in this list by its signature, not its layer class. `softmax_tflite_fix8b`
// shares the global form with the two tensor descriptors and is what the softmax class picks when
// a table is its second input.
#define ARITH_DYN_GLOBAL_ENTRIES(X) \
  X(softmax_global) X(softmax_tflite_fix8b) X(quant_div_global) X(cast_global)
#define ARITH_DYN_LOCAL_ENTRIES(X) \
  X(softmax_local) X(reduce_full_local) X(quant_div_local) X(cast_local)
ARITH_DYN_GLOBAL_ENTRIES(ARITH_DYN_GLOBAL)
ARITH_DYN_LOCAL_ENTRIES(ARITH_DYN_LOCAL)

// The size query writes its answer through the record's pointer; the
// capture keeps the record with the pointer zeroed and notes it was set.
bool g_reduce_query_pointer_set = false;
// Serves two kinds of call through one entry. With the query flag set the caller wants a size, so
// the capture has to answer through the pointer as a kernel would. With the flag clear it is
// ordinary code generation and the record is kept as it came, so a pointer that wasn't null there
// would show up as a difference from the fixture.
int arith_reduce_full_global(const void* p, int size, const local_tensor_spec*,
                             const local_tensor_spec*, void* node) {
  const reduce_full_global_param_t* r = static_cast<const reduce_full_global_param_t*>(p);
  record_call("backend_api_reduce_full_global", p, size, node);
  if (r->if_getting_buffer_size != 0) {
    g_reduce_query_pointer_set = r->buffer_size_ptr != 0;
    // A null pointer is tolerated rather than written through: the test then fails on
    // `g_reduce_query_pointer_set` with a readable message instead of crashing inside the capture.
    if (r->buffer_size_ptr != 0) {
      *reinterpret_cast<uint64_t*>(static_cast<uintptr_t>(r->buffer_size_ptr)) =
          g_reduce_query_bytes;
    }
    std::vector<uint8_t>& b = g_arith_calls.back().record;
    // The pointer is the last field: 64 bytes of reduction parameters, two 32-bit fields up to
    // byte 71, then 8 bytes of address. Its value differs between runs, so the copy is blanked
    // from byte 72 to the end and the packed fixture can hold 0 there.
    std::fill(b.begin() + 72, b.end(), 0);
  }
  return 0;
}

// Binds every capture except the entries named in `missing`.
void bind_arith_entries(const std::vector<std::string>& missing = {}) {
  // The recorder library gives `QYFunc` a real library object, whose symbol cache is then filled
  // with the captures. Nothing here frees it, so a second binding in the same process drops the
  // first library. That is why most tests bind inside a child process, and the others bind once.
  QYFunc::lib = new DynamicLibrary(std::string(QY_BINARY_DIR) +
                                   "/platform-lib/dynamic_kernels/libdynamic_kernel_recorder.so");
  // The cache maps a symbol name to an address. With the captures stored under the entry names, a
  // lookup of such a name yields the test's function.
  auto& cache = QYFunc::lib->cache;
// `#entry` builds the symbol name and `arith_##entry` the function, so both come from one token
// and can't drift apart. Entries with a hand-written capture are not in the lists and are bound by
// name after them. The names in `missing` are erased last, once everything is in place, which
// makes the lookup of exactly those symbols fail.
#define ARITH_BIND(entry) cache["backend_api_" #entry] = reinterpret_cast<void*>(&arith_##entry);
  ARITH_PLAIN_ENTRIES(ARITH_BIND)
  ARITH_DYN_GLOBAL_ENTRIES(ARITH_BIND)
  ARITH_DYN_LOCAL_ENTRIES(ARITH_BIND)
  ARITH_BIND(scale_fixed_local)
  ARITH_BIND(scale_float_local)
  ARITH_BIND(reduce_full_global)
#undef ARITH_BIND
  for (const std::string& m : missing) cache.erase(m);
}

// Runs a packing script that writes <name>.bin files; all of them are read.
std::map<std::string, std::vector<uint8_t>> pack_all(const std::string& script) {
  // Each call works in a directory of its own, so fixtures with equal names in different tests
  // can't be mixed up.
  const std::string dir = make_temp_dir();
  // The script is prefixed with the imports and the `put` helper it relies on. A script that fails
  // is reported here but doesn't stop the function: the map simply lacks the files that weren't
  // written, and `run_case` then fails on the fixture's name.
  EXPECT_EQ(run_python(dir,
                       "import struct, os\nimport numpy as np\n"
                       "def put(name, data):\n"
                       "    open(name + '.bin', 'wb').write(data)\n" +
                           script),
            0);
  std::map<std::string, std::vector<uint8_t>> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string file = entry.path().filename().string();
    // Other files in the directory are skipped. Asking for more than four characters keeps the
    // `size() - 4` below from wrapping around and rules out an empty fixture name.
    if (file.size() > 4 && file.substr(file.size() - 4) == ".bin") {
      // The key is the file name without its extension: 'shpc_global.bin' is found as
      // "shpc_global", the string that the case tables use.
      out[file.substr(0, file.size() - 4)] = read_binary<uint8_t>(entry.path().string());
    }
  }
  return out;
}

// How `run_case` drives a layer. The three local paths all run at the same time step;
// `kLocalCount` also sets `count_only`, and `kLocal3d` binds with GROUP_3D instead of
// GROUP_NORMAL.
enum run_path { kGlobal, kLocal, kLocalCount, kLocal3d };
// How much of the IR output is compared with the fixture. `kIrHead64` is for the global reduction:
// its record has 80 bytes, of which the last 16 are the query flag, a second field and the
// pointer, and the IR is expected to hold just the 64 before them. `kNoIr` skips the step and also
// avoids the cast to `dynamic_layer`.
enum ir_check { kNoIr, kIrSame, kIrHead64 };

// One row of a case table. `fixture` names the packed file, `layer` is the key given to `add`, and
// `entry` is the full symbol expected to be called. Several rows may use one layer on different
// paths.
struct record_case {
  const char* fixture;
  const char* layer;
  run_path path;
  const char* entry;
  ir_check ir;
};

// Data types as Python names them, and the helpers of the packing scripts.
const char* const kPythonPrelude = R"PY(
FP32, FP16, INT8, UINT8, INT16, UINT16, INT32, UINT32, BF16 = range(9)
def s8(*v):
    return list(v) + [0] * (8 - len(v))
def fold(shape, b, e):
    s = np.array(shape, dtype=np.int64)
    return int(np.prod(s[:b])), int(np.prod(s[b:e + 1])), int(np.prod(s[e + 1:]))
)PY";

// Shared ground for the record tests. The order of use is fixed: `add` the layers, set slices and
// buffers, call `place` once, pack the fixtures, bind the captures, then run. Slices and buffers
// name tensors and layers that must already exist, and `place` covers just the tensors added
// before it.
class QY7104XArithClasses : public ::testing::Test {
 protected:
  void SetUp() override {
    // The chip description comes before the graph and stays alive for the whole test. `object_for`
    // later reads it through `TPUInfo::current()` to find out which chip's classes the registry
    // should create.
    new TPUInfo("QY7104X");
    net = std::make_unique<NetGraph>();
    net->clear();
    // The step table needs room for the time step that `bind_local` uses, which is step 1.
    ts.get_timestep_table().resize(4);
  }
  int id(const std::string& name) { return net->get_tensor_id_by_name(name); }
  // Takes the parameters by value, so a test can keep one `layer_param`, change a few fields and
  // add the next layer without touching the earlier ones. Changes needed after the layer exists
  // must go through `layers.at(name)->param`. The tensor names are remembered in order because
  // `place` hands out addresses in that order.
  GraphNode* add(const std::string& name, layer_param p, const Named& in, const Named& out) {
    GraphNode* l = net->get_basic_graph()->add_layer(p, in, out);
    layers[name] = l;
    for (const auto& t : in) names.push_back(t.first);
    for (const auto& t : out) names.push_back(t.first);
    return l;
  }
  // Sets the piece of a tensor that a time step works on. The arguments run n, d, h, w, not in
  // shape order, and c is absent because these tests don't cut channels. Many local records fold d
  // into n: `slice("d0", 2, 3, 2, 4)` on 32 channels is expected as {6, 32, 2, 4}.
  void slice(const char* tensor, int n, int d, int h, int w) {
    tensor_param& t = net->get_tensor_param(id(tensor));
    t.n_slice = n;
    t.d_slice = d;
    t.h_slice = h;
    t.w_slice = w;
  }
  // Registers a work buffer for a layer at a local offset. The key differs from a tensor's in its
  // first and last fields (1, id, 1 against 0, id, 0), so a layer and a tensor with the same id
  // don't collide. The offset is the number that the local fixtures expect where the record has a
  // buffer field.
  void buffer(const char* layer, int offset) {
    ts.get_lmem_buffer()[mem_buffer_key{1, layers.at(layer)->id, 1}] =
        mem_buffer_value{1, offset, 64};
  }
  // Every tensor gets a distinct global address above 4 GiB and a local
  // offset; Python receives both as G and L.
  std::string place() {
    // Builds two Python dictionaries while it places the tensors, so C++ and the packing script
    // work from the same numbers. Call it once, after the last `add`: the counter starts from 0 on
    // each call, and tensors added later would be given addresses already in use.
    std::ostringstream g, l;
    g << "G = {";
    l << "L = {";
    int k = 0;
    for (const std::string& name : names) {
      const int t = id(name);
      // A tensor may be listed more than once, as the output of one layer and the input of another
      // for instance. It keeps its first place, and `k` doesn't advance.
      if (placed.count(t) != 0) continue;
      placed.insert(t);
      // The first tensor gets global address 0x100010000 and local offset 0x200, the second
      // 0x100020000 and 0x240. Global addresses need more than 32 bits, so a record field that was
      // cut to 32 bits would no longer match. Distinct values also reveal two swapped operands.
      const uint64_t address = 0x100000000ull + 0x10000ull * (k + 1);
      const int offset = 0x200 + 0x40 * k;
      net->get_tensor_global_mem(t)->address = address;
      ts.get_lmem_buffer()[mem_buffer_key{0, t, 0}] = mem_buffer_value{3, offset, 64};
      g << "'" << name << "': " << address << ", ";
      l << "'" << name << "': " << offset << ", ";
      ++k;
    }
    g << "}\n";
    l << "}\n";
    // The dictionaries come first and the type names and helpers after them, so a test appends its
    // own `put` lines to the result and can use G, L, `s8` and `fold` at once.
    return g.str() + l.str() + kPythonPrelude;
  }
  // Goes through the registry rather than naming a class, so the tests also cover which class the
  // chip gets for a layer type. The object is handed the graph and the layer id but isn't bound to
  // a time step; `bind_local` does that for local runs.
  std::shared_ptr<qycompiler_layer> object_for(GraphNode* layer) {
    auto obj = QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(),
                                                    layer->param.layer_type);
    obj->setParam(net.get());
    obj->set_layer_id(layer->id);
    return obj;
  }
  // `bdc` and `gdma` are plain ints that stand as command nodes: only the address counts, and
  // `run_case` checks that `&bdc` reached the entry. `count_only` is written after the binding, so
  // the test's value stands whatever the binding does to that flag.
  void bind_local(qycompiler_layer& obj, GraphNode* layer, bool count_only, group_type_t group) {
    obj.local_layer_setParam(&bdc, &gdma, layer->id, &ts, 1, false, true, true, ht, hb, wl, wr,
                             group);
    obj.count_only = count_only;
  }
  void run_global(qycompiler_layer& obj, GraphNode* layer) {
    Context ctx;
    // A made-up address serves as the global command node. The captures store it without reading
    // through it, and `run_case` checks that the same value arrives.
    ctx.m_cmd_id_node = reinterpret_cast<cmd_id_node*>(0x4000);
    obj.global_layer_proc_with_param(&ctx, layer->id);
  }
  // Runs one case; the entry, the node and the record are checked, and
  // the IR writers for the dynamic classes.
  void run_case(const record_case& k, const std::map<std::string, std::vector<uint8_t>>& fx) {
    // Many rows pass through the same assertions, so the fixture name is attached to every failure
    // message.
    SCOPED_TRACE(k.fixture);
    GraphNode* layer = layers.at(k.layer);
    auto obj = object_for(layer);
    // Has to happen before the run, or calls from the previous row would be counted in this one.
    g_arith_calls.clear();
    if (k.path == kGlobal) {
      run_global(*obj, layer);
    } else {
      bind_local(*obj, layer, k.path == kLocalCount, k.path == kLocal3d ? GROUP_3D : GROUP_NORMAL);
      obj->local_layer_proc();
    }
    // A layer must reach the kernel library exactly once. The fatal form of the check is needed
    // because the lines below read the last call, which doesn't exist when the list is empty. It
    // leaves just this function, so the remaining rows still run.
    ASSERT_EQ(g_arith_calls.size(), 1u);
    EXPECT_EQ(g_arith_calls.back().name, k.entry);
    // Global runs hand over the node from the context, local runs the first node given to the
    // binding. Passing the second one, `gdma`, would be caught here.
    EXPECT_EQ(g_arith_calls.back().node,
              k.path == kGlobal ? reinterpret_cast<void*>(0x4000) : static_cast<void*>(&bdc));
    ASSERT_EQ(fx.count(k.fixture), 1u);
    const std::vector<uint8_t>& want = fx.at(k.fixture);
    // `diff` gives an empty string for equal bytes and otherwise a text that ends up in the
    // failure message. Length counts too: the fixtures include the padding and the appended
    // shapes.
    EXPECT_EQ(diff(g_arith_calls.back().record, want), "");
    if (k.ir == kNoIr) return;
    // The cast is to a reference, so it throws when the class isn't a dynamic one. A row that asks
    // for an IR check thereby also asserts that its class has IR writers.
    auto& d = dynamic_cast<dynamic_layer&>(*obj);
    // The same object writes its parameters as IR, in the local or the global form to match the
    // path just run. The result is held against the Python fixture and not against the captured
    // record, so both outputs are judged by one independent source.
    const std::vector<uint8_t> ir = ir_param(d, k.path != kGlobal);
    // The 64-byte form presumes a fixture at least that long; the global reduction records it is
    // used for have 80 bytes.
    const size_t n = k.ir == kIrHead64 ? 64 : want.size();
    EXPECT_EQ(diff(ir, std::vector<uint8_t>(want.begin(), want.begin() + n)), "");
  }

  std::unique_ptr<NetGraph> net;
  NetTimeStep ts;
  std::map<std::string, GraphNode*> layers;
  std::vector<std::string> names;
  std::set<int> placed;
  int bdc = 0, gdma = 0;
  int ht[8] = {1, 0, 0}, hb[8] = {2, 1, 0}, wl[8] = {0, 0, 1}, wr[8] = {0, 0, 0};
};

constexpr TENSOR_TYPE_T N = QYNET_NEURON;
constexpr TENSOR_TYPE_T C = QYNET_COEFF;

TEST_F(QY7104XArithClasses, ShiftSelectAndLookupRecordsMatchTheirPackedFixtures) {
  {
    // Per-channel shift (the low byte of is_shift_pc) of a 5-D tensor.
    layer_param p(QYNET_SHIFT);
    // `s` refers into `p`, so each assignment changes what the next `add` will copy and leaves
    // layers already in the graph as they are. The blocks of these tests all work this way, and
    // fields that aren't reset carry over from one layer to the next.
    shift_layer_param& s = p.layer_param_u.shift_param;
    s.is_shift_pc = 0x101;
    // The constant stays in the record even though a per-channel shift tensor is present: the
    // fixtures for this layer hold flag 1 and value -3 side by side.
    s.shift_value = -3;
    s.round_mode = 3;
    s.out_dtype = DTYPE_INT16;
    p.imm_buffer_flag = 1;
    add("shpc", p,
        Named{{"a0", tp(N, DTYPE_INT8, {2, 16, 3, 5, 6})},
              {"a1", tp(C, DTYPE_INT8, {1, 16, 1, 1})}},
        Named{{"a2", tp(N, DTYPE_INT16, {2, 16, 3, 5, 6})}});
    // In the 3-D group run the five dimensions become four by folding d into n: slice (n 1, d 2, h
    // 4, w 6) with 16 channels is packed as {2, 16, 4, 6} with rank 4. The global record keeps all
    // five dimensions.
    slice("a0", 1, 2, 4, 6);
    buffer("shpc", 0x900);
    // A scalar shift: no shift tensor, the high byte alone does not count.
    s.is_shift_pc = 0x100;
    s.shift_value = 2;
    s.round_mode = 1;
    p.imm_buffer_flag = 0;
    // With no second input the shift address is 0, and so is the field for the shift tensor's
    // type, in the global and the local record alike.
    add("sh0", p, Named{{"b0", tp(N, DTYPE_INT16, {1, 8, 2, 2})}},
        Named{{"b1", tp(N, DTYPE_INT16, {1, 8, 2, 2})}});
    slice("b0", 1, 1, 2, 2);
  }
  {
    layer_param p(QYNET_CHSHIFT);
    p.layer_param_u.chshift_param.shift_dir = 1;
    p.layer_param_u.chshift_param.shift_num = 2;
    add("chs", p, Named{{"c0", tp(N, DTYPE_FP32, {1, 6, 4, 4})}},
        Named{{"c1", tp(N, DTYPE_FP32, {1, 6, 4, 4})}});
  }
  {
    // Signed into unsigned: the generic class hands over its buffer.
    layer_param p(QYNET_MULSHIFT);
    p.mul_val = 77;
    p.rshift_num = 5;
    add("ms", p, Named{{"d0", tp(N, DTYPE_INT8, {2, 32, 4, 4})}},
        Named{{"d1", tp(N, DTYPE_UINT8, {2, 32, 4, 4})}});
    slice("d0", 2, 3, 2, 4);
    // The offset appears in the local record; the global one has 0 in the same field.
    buffer("ms", 0x980);
  }
  {
    layer_param p(QYNET_SELECT);
    select_layer_param& s = p.layer_param_u.select_param;
    // Any nonzero value means constant, and the record must hold 1 rather than 5. Since the first
    // choice is a constant, the layer's second input is the other choice: the fixture has address
    // 0 in the first slot and e1 in the second.
    s.s0_is_const = 5;
    s.s0_value = 1.5f;
    s.s1_value = -2.0f;
    s.scalea = s.nshifta = s.scaleb = s.nshiftb = 7;  // not in the record
    add("sela", p,
        Named{{"e0", tp(N, DTYPE_INT8, {1, 4, 3, 3})}, {"e1", tp(N, DTYPE_FP32, {1, 4, 3, 3})}},
        Named{{"e2", tp(N, DTYPE_FP32, {1, 4, 3, 3})}});
    slice("e0", 1, 2, 3, 3);
    s.s0_is_const = 0;
    // Here both choices are tensors, so f1 and f2 fill the two address slots and both flags are 0.
    // The constants 1.5 and -2.0 set earlier are still written to the record.
    add("selb", p,
        Named{{"f0", tp(N, DTYPE_INT8, {1, 4, 3, 3})},
              {"f1", tp(N, DTYPE_FP32, {1, 4, 3, 3})},
              {"f2", tp(N, DTYPE_FP32, {1, 4, 3, 3})}},
        Named{{"f3", tp(N, DTYPE_FP32, {1, 4, 3, 3})}});
    slice("f0", 1, 1, 3, 3);
    s.s0_is_const = s.s1_is_const = 1;
    // With two constants the condition is the sole input and both address slots are 0.
    add("selc", p, Named{{"g0", tp(N, DTYPE_INT8, {1, 4, 3, 3})}},
        Named{{"g1", tp(N, DTYPE_FP32, {1, 4, 3, 3})}});
  }
  {
    layer_param p(QYNET_LUT);
    p.imm_buffer_flag = 1;
    // The table has 256 entries, one for each value of an 8-bit index, and the record states that
    // length. Of the two kinds of run, the local one has the work buffer's offset and a local flag
    // of 1, the global one 0 in both fields.
    add("lut", p,
        Named{{"h0", tp(N, DTYPE_UINT8, {1, 8, 4, 4})}, {"h1", tp(C, DTYPE_INT8, {1, 1, 1, 256})}},
        Named{{"h2", tp(N, DTYPE_INT8, {1, 8, 4, 4})}});
    slice("h0", 1, 2, 4, 4);
    buffer("lut", 0xA00);
  }
  // `place()` runs at this point because all layers of the test have been added. The scripts pack
  // with '<', which means little-endian without automatic padding, so the gaps a C++ struct has
  // must be spelled out: '2x' after the two flag bytes of the select record and '7x' at its end.
  const auto fx = pack_all(place() + R"PY(
put('shpc_global', struct.pack('<4Q8i8i', G['a0'], G['a1'], G['a2'], 0, *s8(2, 16, 3, 5, 6),
    5, 1, -3, INT8, INT8, INT16, 3, 0))
put('shpc_local3d', struct.pack('<4Q8i8i', L['a0'], L['a1'], L['a2'], 0x900, *s8(1 * 2, 16, 4, 6),
    4, 1, -3, INT8, INT8, INT16, 3, 0))
put('sh0_global', struct.pack('<4Q8i8i', G['b0'], 0, G['b1'], 0, *s8(1, 8, 2, 2),
    4, 0, 2, INT16, 0, INT16, 1, 0))
put('sh0_local', struct.pack('<4Q8i8i', L['b0'], 0, L['b1'], 0, *s8(1, 8, 2, 2),
    4, 0, 2, INT16, 0, INT16, 1, 0))
put('chs_global', struct.pack('<2Q8i6i', G['c0'], G['c1'], *s8(1, 6, 4, 4), 4, 1, 1, 2, FP32, 0))
put('ms_global', struct.pack('<2Q12i', G['d0'], G['d1'], 0, 2, 32, 4, 4, 77, 5,
    INT8, UINT8, UINT8, 1, 0))
put('ms_local', struct.pack('<2Q12i', L['d0'], L['d1'], 0x980, 2 * 3, 32, 2, 4, 77, 5,
    INT8, UINT8, UINT8, 1, 0))
sel = '<4QBB2xff8iiiiB7x'
put('sela_global', struct.pack(sel, G['e0'], G['e2'], 0, G['e1'], 1, 0, 1.5, -2.0,
    *s8(1, 4, 3, 3), 4, INT8, FP32, 0))
put('sela_local', struct.pack(sel, L['e0'], L['e2'], 0, L['e1'], 1, 0, 1.5, -2.0,
    *s8(1 * 2, 4, 3, 3), 4, INT8, FP32, 1))
put('selb_global', struct.pack(sel, G['f0'], G['f3'], G['f1'], G['f2'], 0, 0, 1.5, -2.0,
    *s8(1, 4, 3, 3), 4, INT8, FP32, 0))
put('selb_local', struct.pack(sel, L['f0'], L['f3'], L['f1'], L['f2'], 0, 0, 1.5, -2.0,
    *s8(1, 4, 3, 3), 4, INT8, FP32, 1))
put('selc_global', struct.pack(sel, G['g0'], G['g1'], 0, 0, 1, 1, 1.5, -2.0,
    *s8(1, 4, 3, 3), 4, INT8, FP32, 0))
lut = '<3Qi8i7i'
put('lut_global', struct.pack(lut, G['h0'], G['h1'], G['h2'], 0, *s8(1, 8, 4, 4),
    4, 256, UINT8, INT8, INT8, 0, 0))
put('lut_local', struct.pack(lut, L['h0'], L['h1'], L['h2'], 0xA00, *s8(1 * 2, 8, 4, 4),
    4, 256, UINT8, INT8, INT8, 1, 0))
)PY");
  // Each row ties a packed file to a layer, a path and an entry. Select, lookup and batch norm use
  // one symbol for both global and local work, so for them the entry's name alone doesn't show
  // that the right path was taken; the local flag in the record does.
  const record_case cases[] = {
      {"shpc_global", "shpc", kGlobal, "backend_api_arithmetic_shift_global", kNoIr},
      {"shpc_local3d", "shpc", kLocal3d, "backend_api_arithmetic_shift_local", kNoIr},
      {"sh0_global", "sh0", kGlobal, "backend_api_arithmetic_shift_global", kNoIr},
      {"sh0_local", "sh0", kLocal, "backend_api_arithmetic_shift_local", kNoIr},
      {"chs_global", "chs", kGlobal, "backend_api_shift_global", kNoIr},
      {"ms_global", "ms", kGlobal, "backend_api_mulshift_global", kNoIr},
      {"ms_local", "ms", kLocal, "backend_api_mulshift_local", kNoIr},
      {"sela_global", "sela", kGlobal, "backend_api_select", kNoIr},
      {"sela_local", "sela", kLocal, "backend_api_select", kNoIr},
      {"selb_global", "selb", kGlobal, "backend_api_select", kNoIr},
      {"selb_local", "selb", kLocal, "backend_api_select", kNoIr},
      {"selc_global", "selc", kGlobal, "backend_api_select", kNoIr},
      {"lut_global", "lut", kGlobal, "backend_api_lut", kNoIr},
      {"lut_local", "lut", kLocal3d, "backend_api_lut", kNoIr},
  };
  // The captures are bound inside a child process, so the library and cache set up here don't
  // carry over into other tests. All rows share one binding.
  QY_IN_CHILD(false, {
    bind_arith_entries();
    for (const record_case& k : cases) run_case(k, fx);
  });
}

TEST_F(QY7104XArithClasses, NormalisationAndScaleRecordsMatchTheirPackedFixtures) {
  {
    layer_param p(QYNET_BATCHNORM);
    p.relu_upper_limit = 6.0f;
    add("bn", p,
        Named{{"i0", tp(N, DTYPE_FP32, {2, 8, 4, 4})},
              {"i1", tp(C, DTYPE_FP32, {1, 8, 1, 1})},
              {"i2", tp(C, DTYPE_FP32, {1, 8, 1, 1})}},
        Named{{"i3", tp(N, DTYPE_FP32, {2, 8, 4, 4})}});
    // Batch norm folds d into n as well: slice n 2 and d 2 give the 4 that the local fixture packs
    // as `2 * 2`.
    slice("i0", 2, 2, 3, 4);
    layers.at("bn")->param.if_relu = 1;  // adding a layer decides it anew
  }
  {
    layer_param p(QYNET_SCALE);
    scale_layer_param& s = p.layer_param_u.scale_param;
    // 5-D float data: folded, axis and count forced to 1.
    s.shape_axis = 2;
    // The fold merges d and h: {2, 3, 4, 5, 6} is packed as 2, 3, 20, 6. Axis 2 and count 2 would
    // no longer describe that shape, and the expected record has 1 and 1.
    s.shape_axis_num = 2;
    s.scale_is_coeff = s.bias_is_coeff = 1;
    s.scale_dtype = s.bias_dtype = DTYPE_FP32;
    add("sc5", p,
        Named{{"j0", tp(N, DTYPE_FP32, {2, 3, 4, 5, 6})},
              {"j1", tp(C, DTYPE_FP32, {1, 3, 1, 1})},
              {"j2", tp(C, DTYPE_FP32, {1, 3, 1, 1})}},
        Named{{"j3", tp(N, DTYPE_FP32, {2, 3, 4, 5, 6})}});
    // 8-bit with the merged coefficient: scale, bias and shifts in input 1.
    s.shape_axis = 1;
    s.shape_axis_num = 1;
    // All three coefficients lie behind one address and the local record has to derive the other
    // two. For 100 channels on 64 lanes the scale takes ceil(100 / 64) = 2 bytes, so the bias
    // starts at k1 + 2. It takes 2 x 2 = 4 bytes, which puts the shifts at k1 + 6.
    s.coeff_merged = 1;
    s.scale_dtype = DTYPE_INT8;
    s.bias_dtype = DTYPE_INT16;
    // This type and the caller's value below are passed on as given: 9 and 10 turn up unchanged in
    // the global and the local record.
    s.third_dtype = 9;
    s.caller_value = 10;
    add("sc8m", p,
        Named{{"k0", tp(N, DTYPE_INT8, {1, 100, 4, 4})}, {"k1", tp(C, DTYPE_INT8, {1, 100, 1, 1})}},
        Named{{"k2", tp(N, DTYPE_INT8, {1, 100, 4, 4})}});
    slice("k0", 1, 1, 4, 4);
    buffer("sc8m", 0xB00);
    layers.at("sc8m")->param.if_relu = 1;
    // (data, scale, right shift) and (data, scale, bias, right shift).
    s.coeff_merged = 0;
    s.caller_value = 0;
    // With 8-bit data and three inputs the third one is the right shift, not a bias. The global
    // record therefore has 0 as the bias address and l2 in the shift slot. The local record still
    // fills its bias field, with the place right behind the scale, l1 + 2.
    add("sc8r", p,
        Named{{"l0", tp(N, DTYPE_UINT8, {1, 100, 2, 2})},
              {"l1", tp(C, DTYPE_INT8, {1, 100, 1, 1})},
              {"l2", tp(C, DTYPE_INT8, {1, 100, 1, 1})}},
        Named{{"l3", tp(N, DTYPE_UINT8, {1, 100, 2, 2})}});
    slice("l0", 1, 1, 2, 2);
    // Four separate inputs, so no address is derived: the local record takes m1, m2 and m3 as they
    // were placed.
    add("sc8b", p,
        Named{{"m0", tp(N, DTYPE_INT8, {1, 100, 2, 2})},
              {"m1", tp(C, DTYPE_INT8, {1, 100, 1, 1})},
              {"m2", tp(C, DTYPE_INT16, {1, 100, 1, 1})},
              {"m3", tp(C, DTYPE_INT8, {1, 100, 1, 1})}},
        Named{{"m4", tp(N, DTYPE_INT8, {1, 100, 2, 2})}});
    slice("m0", 1, 1, 2, 2);
    buffer("sc8b", 0xB40);
    // FP16 with a per-channel scale and no bias input: the bias would follow
    // the scale area of ceil(100 / 64) x 2 = 4 bytes.
    s.scale_dtype = s.bias_dtype = DTYPE_FP16;
    s.scale_is_coeff = 1;
    s.bias_is_coeff = 0;
    p.relu_upper_limit = 6.0f;
    // The FP16 scale occupies two bytes per value, which moves the derived bias to n1 + 4. The
    // record carries this address although the layer has no bias input, next to a flag of 0 that
    // says so.
    add("scf", p,
        Named{{"n0", tp(N, DTYPE_FP16, {1, 100, 3, 3})}, {"n1", tp(C, DTYPE_FP16, {1, 100, 1, 1})}},
        Named{{"n2", tp(N, DTYPE_FP16, {1, 100, 3, 3})}});
    slice("n0", 1, 2, 3, 3);
    slice("n1", 1, 1, 1, 1);
    buffer("scf", 0xB80);
    layers.at("scf")->param.if_relu = 1;
    // FP32 with an element-wise scale (w slice 6): the kernel gets {1, C, 1, 1}.
    s.scale_dtype = s.bias_dtype = DTYPE_FP32;
    s.scale_is_coeff = s.bias_is_coeff = 0;
    p.relu_upper_limit = 0.0f;
    // This time the bias is a real input, so its own address is used and the bias flag is 1. The
    // scale is not a coefficient here, and the matching flag in the record is 0 where `scf` has 1.
    add("scw", p,
        Named{{"o0", tp(N, DTYPE_FP32, {1, 8, 2, 6})},
              {"o1", tp(N, DTYPE_FP32, {1, 8, 2, 6})},
              {"o2", tp(C, DTYPE_FP32, {1, 8, 1, 1})}},
        Named{{"o3", tp(N, DTYPE_FP32, {1, 8, 2, 6})}});
    slice("o0", 1, 1, 2, 6);
    slice("o1", 1, 1, 2, 6);
  }
  {
    layer_param p(QYNET_LRN);
    lrn_layer_param& l = p.layer_param_u.lrn_param;
    l.alpha = 1e-4f;
    l.size = 5;
    l.beta = 0.75f;
    l.k = 2.0f;
    l.scale_in = 3.0f;  // not in the record
    add("lrn", p, Named{{"p0", tp(N, DTYPE_FP32, {1, 16, 5, 5})}},
        Named{{"p1", tp(N, DTYPE_FP32, {1, 16, 5, 5})}});
    // The parameters are the same as for the FP32 layer, yet the FP16 record has 0 for the window
    // size and for all three floats. Just the shape and the type are filled in.
    add("lrn16", p, Named{{"q0", tp(N, DTYPE_FP16, {1, 16, 5, 5})}},
        Named{{"q1", tp(N, DTYPE_FP16, {1, 16, 5, 5})}});
  }
  {
    layer_param p(QYNET_NORMALIZE);
    normalize_layer_param& z = p.layer_param_u.normalize_param;
    z.eps = 1e-5f;
    z.scale_val = 2.0f;
    z.across_spatial = 1;
    z.channel_shared = 1;
    add("nz", p,
        Named{{"r0", tp(N, DTYPE_FP32, {1, 8, 4, 4})}, {"r1", tp(C, DTYPE_FP32, {1, 8, 1, 1})}},
        Named{{"r2", tp(N, DTYPE_FP32, {1, 8, 4, 4})}});
    // The layer's coefficient reaches the local record but not the global one, which has 0 in the
    // scale and buffer address slots. The slice's d of 2 is not folded for this class: the local
    // record has n = 1, not 2.
    slice("r0", 1, 2, 2, 4);
    buffer("nz", 0xC00);
    // Any nonzero setting counts as on: 3 is stored in the layer and 1 is expected in the record.
    layers.at("nz")->param.if_relu = 3;
  }
  {
    layer_param p(QYNET_GROUP_NORM);
    group_norm_layer_param& g = p.layer_param_u.group_norm_param;
    g.group_num = 4;
    // The affine field works as two bits. 3 brings both scale and bias, 2 the bias alone, and 0
    // neither. With 2 the layer's second input is the bias, so the fixture has 0 in the scale slot
    // and t1 in the one after it.
    g.affine = 3;
    g.eps = 1e-5f;
    add("gn3", p,
        Named{{"s0", tp(N, DTYPE_FP32, {2, 8, 4, 4})},
              {"s1", tp(C, DTYPE_FP32, {1, 8, 1, 1})},
              {"s2", tp(C, DTYPE_FP32, {1, 8, 1, 1})}},
        Named{{"s3", tp(N, DTYPE_FP32, {2, 8, 4, 4})}});
    // Group norm keeps d in a field of its own instead of folding it: the local record has n = 2
    // and d = 2 separately, and the global one has 0 for d.
    slice("s0", 2, 2, 2, 4);
    buffer("gn3", 0xD00);
    g.affine = 2;
    add("gn2", p,
        Named{{"t0", tp(N, DTYPE_FP16, {1, 8, 2, 2})}, {"t1", tp(C, DTYPE_FP16, {1, 8, 1, 1})}},
        Named{{"t2", tp(N, DTYPE_FP16, {1, 8, 2, 2})}});
    g.affine = 0;
    add("gn0", p, Named{{"u0", tp(N, DTYPE_FP32, {1, 8, 2, 2})}},
        Named{{"u1", tp(N, DTYPE_FP32, {1, 8, 2, 2})}});
  }
  const auto fx = pack_all(place() + R"PY(
bn = '<B7x4Q5ifii'
put('bn_global', struct.pack(bn, 0, G['i0'], G['i1'], G['i2'], G['i3'], 2, 8, 4, 4, 1, 6.0,
    FP32, 0))
put('bn_local', struct.pack(bn, 1, L['i0'], L['i1'], L['i2'], L['i3'], 2 * 2, 8, 3, 4, 1, 6.0,
    FP32, 0))
sg = '<5Q8if7i'
put('sc5_global', struct.pack(sg, G['j0'], G['j1'], G['j2'], 0, G['j3'],
    2, 3, 4 * 5, 6, 1, 1, 1, 0, 0.0, 1, 0, 0, 0, 0, FP32, 0))
put('sc8m_global', struct.pack(sg, G['k0'], G['k1'], 0, 0, G['k2'],
    1, 100, 4, 4, 1, 1, 1, 1, 0.0, 1, 1, 1, 1, 9, INT8, 10))
put('sc8r_global', struct.pack(sg, G['l0'], G['l1'], 0, G['l2'], G['l3'],
    1, 100, 2, 2, 1, 1, 0, 0, 0.0, 0, 1, 1, 0, 9, UINT8, 0))
put('sc8b_global', struct.pack(sg, G['m0'], G['m1'], G['m2'], G['m3'], G['m4'],
    1, 100, 2, 2, 1, 1, 1, 0, 0.0, 1, 1, 1, 0, 9, INT8, 0))
fixed = '<6iQif8i'
# scale area: ceil(100 / 64) x 1 rounded up to 2 bytes; shifts after ceil(100 / 64) x 2.
put('sc8m_local', struct.pack(fixed, L['k0'], L['k1'], L['k1'] + 2, L['k1'] + 2 + 4, L['k2'],
    0xB00, 0, 1, 0.0, 1, 1, 1, INT8, INT8, INT16, 9, 10) + struct.pack('<4i', 1, 100, 4, 4))
put('sc8r_count', struct.pack(fixed, L['l0'], L['l1'], L['l1'] + 2, L['l2'], L['l3'],
    0, 0, 0, 0.0, 1, 1, 1, UINT8, INT8, INT16, 9, 0) + struct.pack('<4i', 1, 100, 2, 2))
put('sc8b_local', struct.pack(fixed, L['m0'], L['m1'], L['m2'], L['m3'], L['m4'],
    0xB40, 0, 0, 0.0, 1, 1, 1, INT8, INT8, INT16, 9, 0) + struct.pack('<4i', 1, 100, 2, 2))
flt = '<4i2Q2if3i'
put('scf_local', struct.pack(flt, L['n0'], L['n1'], L['n1'] + 4, L['n2'], 0, 0, 0, 1, 6.0,
    1, 0, FP16) + struct.pack('<4i', 1 * 2, 100, 3, 3) + struct.pack('<4i', 1, 100, 1, 1))
put('scw_local', struct.pack(flt, L['o0'], L['o1'], L['o2'], L['o3'], 0, 0, 1, 0, 0.0,
    0, 0, FP32) + struct.pack('<4i', 1, 8, 2, 6) + struct.pack('<4i', 1, 8, 1, 1))
lrn = '<2Q5i3fii'
put('lrn_global', struct.pack(lrn, G['p0'], G['p1'], 1, 16, 5, 5, 5, 1e-4, 0.75, 2.0, FP32, 0))
put('lrn16_global', struct.pack(lrn, G['q0'], G['q1'], 1, 16, 5, 5, 0, 0, 0, 0, FP16, 0))
nz = '<4QBB2x4iffi'
put('nz_global', struct.pack(nz, G['r0'], G['r2'], 0, 0, 1, 1, 1, 8, 4, 4, 1e-5, 2.0, 1))
put('nz_local', struct.pack(nz, L['r0'], L['r2'], L['r1'], 0xC00, 1, 1, 1, 8, 2, 4, 1e-5, 2.0, 1))
put('nz_count', struct.pack(nz, L['r0'], L['r2'], L['r1'], 0, 1, 1, 1, 8, 2, 4, 1e-5, 2.0, 1))
gn = '<4Q7ifii'
put('gn3_global', struct.pack(gn, G['s0'], G['s1'], G['s2'], G['s3'], 0, 2, 8, 4, 4, 0, 4, 1e-5,
    3, FP32))
put('gn3_local', struct.pack(gn, L['s0'], L['s1'], L['s2'], L['s3'], 0xD00, 2, 8, 2, 4, 2, 4,
    1e-5, 3, FP32))
put('gn2_global', struct.pack(gn, G['t0'], 0, G['t1'], G['t2'], 0, 1, 8, 2, 2, 0, 4, 1e-5,
    2, FP16))
put('gn0_global', struct.pack(gn, G['u0'], 0, 0, G['u1'], 0, 1, 8, 2, 2, 0, 4, 1e-5, 0, FP32))
)PY");
  // The scale class uses three entries: one for all global work, and two local ones chosen by the
  // data type, fixed point for 8-bit and float for FP16 and FP32. The counting rows run layers
  // that also have, or could have, a buffer, and expect 0 in its field.
  const record_case cases[] = {
      {"bn_global", "bn", kGlobal, "backend_api_batchnorm", kNoIr},
      {"bn_local", "bn", kLocal, "backend_api_batchnorm", kNoIr},
      {"sc5_global", "sc5", kGlobal, "backend_api_scale_global", kNoIr},
      {"sc8m_global", "sc8m", kGlobal, "backend_api_scale_global", kNoIr},
      {"sc8r_global", "sc8r", kGlobal, "backend_api_scale_global", kNoIr},
      {"sc8b_global", "sc8b", kGlobal, "backend_api_scale_global", kNoIr},
      {"sc8m_local", "sc8m", kLocal, "backend_api_scale_fixed_local", kNoIr},
      {"sc8r_count", "sc8r", kLocalCount, "backend_api_scale_fixed_local", kNoIr},
      {"sc8b_local", "sc8b", kLocal, "backend_api_scale_fixed_local", kNoIr},
      {"scf_local", "scf", kLocal, "backend_api_scale_float_local", kNoIr},
      {"scw_local", "scw", kLocal, "backend_api_scale_float_local", kNoIr},
      {"lrn_global", "lrn", kGlobal, "backend_api_lrn_global", kNoIr},
      {"lrn16_global", "lrn16", kGlobal, "backend_api_lrn_global", kNoIr},
      {"nz_global", "nz", kGlobal, "backend_api_normalize_global", kNoIr},
      {"nz_local", "nz", kLocal, "backend_api_normalize_local", kNoIr},
      {"nz_count", "nz", kLocalCount, "backend_api_normalize_local", kNoIr},
      {"gn3_global", "gn3", kGlobal, "backend_api_group_norm_global", kNoIr},
      {"gn3_local", "gn3", kLocal, "backend_api_group_norm_local", kNoIr},
      {"gn2_global", "gn2", kGlobal, "backend_api_group_norm_global", kNoIr},
      {"gn0_global", "gn0", kGlobal, "backend_api_group_norm_global", kNoIr},
  };
  QY_IN_CHILD(false, {
    bind_arith_entries();
    for (const record_case& k : cases) run_case(k, fx);
  });
}

TEST_F(QY7104XArithClasses, SoftmaxReductionAndQuantisationRecordsMatchTheirPackedFixtures) {
  {
    layer_param p(QYNET_SOFTMAX);
    softmax_layer_param& s = p.layer_param_u.softmax_param;
    // The global record describes softmax as outer, axis and inner counts. For {2, 10, 3, 4} over
    // axis 1 `fold` gives 2, 10 and 3 x 4 = 12. Over axes 2 to 3 it gives 20, 12 and 1, since the
    // product of an empty range is 1.
    s.begin_axis = s.end_axis = 1;
    s.scale_val = 0.5f;  // FP32: 0 in the global record
    add("sm1", p, Named{{"v0", tp(N, DTYPE_FP32, {2, 10, 3, 4})}},
        Named{{"v1", tp(N, DTYPE_FP32, {2, 10, 3, 4})}});
    s.begin_axis = 2;
    s.end_axis = 3;
    s.log = 1;
    p.imm_buffer_flag = 1;
    // FP16 keeps the scale value, 0.5, in its global record. In the local record the axes are
    // given as begin and end, 2 and 3, next to the slice's shape, instead of the folded counts.
    add("sm23", p, Named{{"w0", tp(N, DTYPE_FP16, {2, 10, 3, 4})}},
        Named{{"w1", tp(N, DTYPE_FP16, {2, 10, 3, 4})}});
    slice("w0", 1, 1, 3, 4);
    buffer("sm23", 0xE00);
    s.begin_axis = 0;
    s.end_axis = 3;
    s.log = 0;
    p.imm_buffer_flag = 0;
    add("sm03", p, Named{{"x0", tp(N, DTYPE_FP32, {2, 3, 4, 5})}},
        Named{{"x1", tp(N, DTYPE_FP32, {2, 3, 4, 5})}});
    s.begin_axis = s.end_axis = 1;
    s.scale_val = 0.25f;
    s.caller_value = -128;
    // The second input, a table, switches the class to the 8-bit entry. Its record has the table's
    // address as a third operand and the caller's value, -128, in front of the scale.
    add("smt", p,
        Named{{"y0", tp(N, DTYPE_INT8, {1, 16, 1, 1})}, {"y1", tp(C, DTYPE_INT8, {1, 1, 1, 256})}},
        Named{{"y2", tp(N, DTYPE_INT8, {1, 16, 1, 1})}});
  }
  {
    layer_param p(QYNET_REDUCE_FULL);
    reduce_full_layer_param& r = p.layer_param_u.reduce_full_param;
    r.keep_dims = 1;
    r.reduce_method = 1;
    // The global record lists all three axes. The local one holds at most two: {1, 2, 3} is
    // expected as axes 1 and 2 with a count of 2.
    r.axis_num = 3;
    r.axis_list[0] = 1;
    r.axis_list[1] = 2;
    r.axis_list[2] = 3;
    r.bottom_scale = 0.5f;
    r.top_scale = 2.0f;
    p.imm_buffer_flag = 1;
    // With no global work buffer set the address field is expected as all ones, 2**64 - 1. The
    // local record has the buffer's offset 0xF00, or -1 in a counting run.
    add("rf", p, Named{{"z0", tp(N, DTYPE_FP32, {2, 8, 4, 6})}},
        Named{{"z1", tp(N, DTYPE_FP32, {2, 1, 1, 1})}});
    slice("z0", 2, 1, 4, 6);
    buffer("rf", 0xF00);
    r.axis_num = 0;
    r.axis_list[0] = r.axis_list[1] = r.axis_list[2] = 0;
    p.imm_buffer_flag = 0;
    // An empty axis list is packed for the local entry as count 1 with axis 0, so the kernel isn't
    // given a count of 0.
    add("rf0", p, Named{{"za", tp(N, DTYPE_FP32, {1, 4, 2, 2})}},
        Named{{"zb", tp(N, DTYPE_FP32, {1, 1, 1, 1})}});
    slice("za", 1, 1, 2, 2);
    // 5-D over {2, 3, 4} in a 3-D group, with a global work buffer.
    r.axis_num = 3;
    r.axis_list[0] = 2;
    r.axis_list[1] = 3;
    r.axis_list[2] = 4;
    r.reduce_method = 3;
    p.global_buffer_addr = 0x7000;
    // In a 3-D group d stays a dimension of its own. The local record has axes 2 and 3, the d
    // slice of 3 and a 3-D flag of 1, where the normal group has 1 and 0.
    add("rf3", p, Named{{"zc", tp(N, DTYPE_FP32, {1, 4, 6, 8, 8})}},
        Named{{"zd", tp(N, DTYPE_FP32, {1, 4, 1, 1, 1})}});
    slice("zc", 1, 3, 8, 8);
  }
  {
    layer_param p(QYNET_CUMSUM);
    p.layer_param_u.cumsum_param.dim = 2;
    add("cs", p, Named{{"cs0", tp(N, DTYPE_FP16, {2, 3, 4, 5})}},
        Named{{"cs1", tp(N, DTYPE_FP16, {2, 3, 4, 5})}});
  }
  {
    layer_param p(QYNET_FP32_REQUANT);
    fp32_requant_layer_param& q = p.layer_param_u.fp32_requant_param;
    q.scale_value = 0.5f;
    q.offset_value = 3.0f;
    q.in_dtype = DTYPE_FP32;
    q.out_dtype = DTYPE_INT8;
    q.mode = 2;
    q.round_mode = 3;
    add("fq", p, Named{{"fa0", tp(N, DTYPE_FP32, {1, 8, 2, 2})}},
        Named{{"fa1", tp(N, DTYPE_INT8, {1, 8, 2, 2})}});
    slice("fa0", 1, 2, 2, 2);
    q.is_perchannel = 1;
    q.out_dtype = DTYPE_UINT8;
    q.mode = 0;
    q.round_mode = 1;
    p.imm_buffer_flag = 1;
    // The constants 0.5 and 3.0 are still set on the layer. The global record repeats them beside
    // the address of the per-channel table, while the local record is expected to have 0.0 for
    // both.
    add("fqc", p,
        Named{{"fb0", tp(N, DTYPE_FP32, {1, 8, 2, 2})}, {"fb1", tp(C, DTYPE_FP32, {1, 8, 1, 2})}},
        Named{{"fb2", tp(N, DTYPE_UINT8, {1, 8, 2, 2})}});
    slice("fb0", 1, 1, 2, 2);
    buffer("fqc", 0x1100);
  }
  {
    layer_param p(QYNET_INT32_REQUANT);
    int32_requant_layer_param& q = p.layer_param_u.int32_requant_param;
    q.is_perchannel = 1;
    q.mul_value = 1234;
    q.shift_value = -5;
    q.offset_value = 7;
    q.in_dtype = DTYPE_INT32;
    q.out_dtype = DTYPE_INT8;
    q.mode = 1;
    q.round_mode = 4;
    // As with the float version, the local record drops the constants when there is a per-channel
    // table: 1234, -5 and 7 in the global fixture, three zeros in the local one.
    add("iq", p,
        Named{{"ia0", tp(N, DTYPE_INT32, {1, 8, 2, 2})}, {"ia1", tp(C, DTYPE_INT32, {1, 8, 1, 3})}},
        Named{{"ia2", tp(N, DTYPE_INT8, {1, 8, 2, 2})}});
    slice("ia0", 1, 1, 2, 2);
    net->get_tensor_param(id("ia1")).broadcast_channel_flag = 1;
  }
  {
    layer_param p(QYNET_DEQUANT_FP32);
    dequant_fp32_layer_param& q = p.layer_param_u.dequant_fp32_param;
    q.scale_value = 0.125f;
    q.offset_value = -3;
    add("fd", p, Named{{"da0", tp(N, DTYPE_INT8, {1, 8, 2, 2})}},
        Named{{"da1", tp(N, DTYPE_FP32, {1, 8, 2, 2})}});
    slice("da0", 1, 2, 2, 2);
    q.is_perchannel = 1;
    // The per-channel form follows the same split: scale 0.125 and offset -3 are kept globally and
    // written as zeros locally.
    add("fdc", p,
        Named{{"db0", tp(N, DTYPE_INT8, {1, 8, 2, 2})}, {"db1", tp(C, DTYPE_FP32, {1, 8, 1, 2})}},
        Named{{"db2", tp(N, DTYPE_FP32, {1, 8, 2, 2})}});
    slice("db0", 1, 1, 2, 2);
  }
  {
    layer_param p(QYNET_DEQUANT_INT);
    dequant_int_layer_param& q = p.layer_param_u.dequant_int_param;
    q.lshift = 2;
    q.shift_value = 3;
    q.mul_value = 100;
    q.offset_value = 5;
    q.in_dtype = DTYPE_INT8;
    q.out_dtype = DTYPE_INT16;
    q.mode = 1;
    q.round_mode = 2;
    p.imm_buffer_flag = 1;
    add("id", p, Named{{"dc0", tp(N, DTYPE_INT8, {1, 8, 2, 2})}},
        Named{{"dc1", tp(N, DTYPE_INT16, {1, 8, 2, 2})}});
    slice("dc0", 1, 1, 2, 2);
    buffer("id", 0x1200);
  }
  {
    layer_param p(QYNET_QUANT_DIV);
    p.layer_param_u.quant_div_param.quant_mode = 3;
    p.layer_param_u.quant_div_param.out_dtype = DTYPE_INT8;
    p.imm_buffer_flag = 1;
    // Neither addresses nor shapes are in this record. It has the mode and the output type, and
    // the local form adds the buffer's offset, 0x1300 here. The operands are described by the
    // tensor descriptors that the captures ignore.
    add("qd", p,
        Named{{"qa0", tp(N, DTYPE_INT8, {1, 8, 2, 2})}, {"qa1", tp(N, DTYPE_INT8, {1, 8, 2, 2})}},
        Named{{"qa2", tp(N, DTYPE_INT8, {1, 8, 2, 2})}});
    slice("qa0", 1, 1, 2, 2);
    slice("qa1", 1, 1, 2, 2);
    buffer("qd", 0x1300);
    p.imm_buffer_flag = 0;
    // Same layer without the buffer flag and without a registered buffer. The local record then
    // has -1 in the offset field, as it does when only counting.
    add("qd0", p,
        Named{{"qb0", tp(N, DTYPE_INT8, {1, 8, 2, 2})}, {"qb1", tp(N, DTYPE_INT8, {1, 8, 2, 2})}},
        Named{{"qb2", tp(N, DTYPE_INT8, {1, 8, 2, 2})}});
    slice("qb0", 1, 1, 2, 2);
    slice("qb1", 1, 1, 2, 2);
  }
  {
    layer_param p(QYNET_DTYPE_CONVERT);
    dtype_convert_layer_param& d = p.layer_param_u.dtype_convert_param;
    d.dtype_i = DTYPE_FP32;
    d.dtype_o = DTYPE_INT8;
    d.round_mode = 3;
    p.imm_buffer_flag = 1;
    add("cv", p, Named{{"ca0", tp(N, DTYPE_FP32, {1, 8, 2, 2})}},
        Named{{"ca1", tp(N, DTYPE_INT8, {1, 8, 2, 2})}});
    slice("ca0", 1, 1, 2, 2);
    buffer("cv", 0x1400);
  }
  {
    layer_param p(QYNET_ROUND);
    p.layer_param_u.round_param.round_mode = 4;
    // Six dimensions fit because the record has eight shape slots and a rank. The layer is run on
    // the global path alone.
    add("rd6", p, Named{{"ra0", tp(N, DTYPE_FP32, {1, 2, 3, 4, 5, 6})}},
        Named{{"ra1", tp(N, DTYPE_FP32, {1, 2, 3, 4, 5, 6})}});
    p.layer_param_u.round_param.round_mode = 5;
    p.imm_buffer_flag = 1;
    // The second layer covers the local path. In a counting run its buffer field is neither 0 nor
    // -1: the fixture expects 8 x (0x40000 / 16) = 0x20000 in place of the offset 0x1500.
    add("rd", p, Named{{"rb0", tp(N, DTYPE_FP16, {1, 64, 4, 4})}},
        Named{{"rb1", tp(N, DTYPE_FP16, {1, 64, 4, 4})}});
    slice("rb0", 1, 2, 4, 4);
    buffer("rd", 0x1500);
  }
  const auto fx = pack_all(place() + R"PY(
sg = '<2Q4iB3xfii'
o, a, i = fold([2, 10, 3, 4], 1, 1)
put('sm1_global', struct.pack(sg, G['v0'], G['v1'], o, a, 1, i, 0, 0.0, FP32, 0))
o, a, i = fold([2, 10, 3, 4], 2, 3)
put('sm23_global', struct.pack(sg, G['w0'], G['w1'], o, a, 1, i, 1, 0.5, FP16, 0))
put('sm23_local', struct.pack('<8ifiii', L['w0'], L['w1'], 0xE00, 1, 10, 3, 4, 1, 0.5, 2, 3, FP16))
put('sm23_count', struct.pack('<8ifiii', L['w0'], L['w1'], 0, 1, 10, 3, 4, 1, 0.5, 2, 3, FP16))
o, a, i = fold([2, 3, 4, 5], 0, 3)
put('sm03_global', struct.pack(sg, G['x0'], G['x1'], o, a, 1, i, 0, 0.0, FP32, 0))
o, a, i = fold([1, 16, 1, 1], 1, 1)
put('smt_global', struct.pack('<3Q5ifii', G['y0'], G['y2'], G['y1'], o, a, 1, i, -128, 0.25,
    INT8, 0))
rg = '<8i2i2f2iQ'
put('rf_global', struct.pack(rg, *s8(1, 2, 3), 3, 1, 0.5, 2.0, 1, 0, 2**64 - 1)
    + struct.pack('<iiQ', 0, 0, 0))
put('rf3_global', struct.pack(rg, *s8(2, 3, 4), 3, 3, 0.5, 2.0, 1, 0, 0x7000)
    + struct.pack('<iiQ', 0, 0, 0))
rl = '<8i2i2f2iB3xi'
put('rf_local', struct.pack(rl, *s8(1, 2), 2, 1, 0.5, 2.0, 1, 1, 0, 0xF00))
put('rf_count', struct.pack(rl, *s8(1, 2), 2, 1, 0.5, 2.0, 1, 1, 0, -1))
put('rf0_local', struct.pack(rl, *s8(0), 1, 1, 0.5, 2.0, 1, 1, 0, -1))
put('rf3_local3d', struct.pack(rl, *s8(2, 3), 2, 3, 0.5, 2.0, 1, 3, 1, -1))
# The running sum's items before its axis (2 x 3) go to the lanes as one
# [1, 6, 4, 5] view, the steps on axis 2.
put('cs_global', struct.pack('<2Q6i', G['cs0'], G['cs1'], 2, 1, 6, 4, 5, FP16))
rq = '<3Q5iB3xff4i'
put('fq_global', struct.pack(rq, G['fa0'], G['fa1'], 0, 0, 1, 8, 2, 2, 0, 0.5, 3.0,
    FP32, INT8, 2, 3))
put('fq_local', struct.pack(rq, L['fa0'], L['fa1'], 0, 0, 1 * 2, 8, 2, 2, 0, 0.5, 3.0,
    FP32, INT8, 2, 3))
put('fqc_global', struct.pack(rq, G['fb0'], G['fb2'], G['fb1'], 0, 1, 8, 2, 2, 1, 0.5, 3.0,
    FP32, UINT8, 0, 1))
put('fqc_local', struct.pack(rq, L['fb0'], L['fb2'], L['fb1'], 0x1100, 1, 8, 2, 2, 1, 0.0, 0.0,
    FP32, UINT8, 0, 1))
iq = '<3Q5iB3x10i'
put('iq_global', struct.pack(iq, G['ia0'], G['ia2'], G['ia1'], 0, 1, 8, 2, 2, 1, 1234, -5, 7,
    INT32, INT8, 1, 1, 0, 4, 0))
put('iq_local', struct.pack(iq, L['ia0'], L['ia2'], L['ia1'], 0, 1, 8, 2, 2, 1, 0, 0, 0,
    INT32, INT8, 1, 0, 0, 4, 0))
dq = '<3Q4iB3xfii'
put('fd_global', struct.pack(dq, G['da0'], G['da1'], 0, 1, 8, 2, 2, 0, 0.125, -3, INT8))
put('fd_local', struct.pack(dq, L['da0'], L['da1'], 0, 1 * 2, 8, 2, 2, 0, 0.125, -3, INT8))
put('fdc_global', struct.pack(dq, G['db0'], G['db2'], G['db1'], 1, 8, 2, 2, 1, 0.125, -3, INT8))
put('fdc_local', struct.pack(dq, L['db0'], L['db2'], L['db1'], 1, 8, 2, 2, 1, 0.0, 0, INT8))
di = '<3Q5iB3x8i'
put('id_global', struct.pack(di, G['dc0'], G['dc1'], 0, 0, 1, 8, 2, 2, 0, 100, 3, 5, 1, 2,
    INT8, INT16, 2))
put('id_local', struct.pack(di, L['dc0'], L['dc1'], 0, 0x1200, 1, 8, 2, 2, 0, 100, 3, 5, 1, 2,
    INT8, INT16, 2))
put('qd_global', struct.pack('<2i', 3, INT8))
put('qd_local', struct.pack('<3i', 3, INT8, 0x1300))
put('qd_count', struct.pack('<3i', 3, INT8, -1))
put('qd0_local', struct.pack('<3i', 3, INT8, -1))
put('cv_global', bytes.fromhex('000000000200000003000000'))
put('cv_local', bytes.fromhex('000000000200000003000000') + struct.pack('<i', 0x1400))
put('cv_count', bytes.fromhex('000000000200000003000000ffffffff'))
rd = '<2Qi8i5i'
put('rd6_global', struct.pack(rd, G['ra0'], G['ra1'], 0, *s8(1, 2, 3, 4, 5, 6), 6, FP32, 4, 0, 0))
# One lane of the FP16 slice: 16 elements in a line of 32, 2 bytes each.
put('rd_local', struct.pack(rd, L['rb0'], L['rb1'], 0x1500, *s8(1 * 2, 64, 4, 4), 4, FP16, 5,
    32 * 2, 0))
put('rd_count', struct.pack(rd, L['rb0'], L['rb1'], 8 * (0x40000 // 16), *s8(1 * 2, 64, 4, 4), 4,
    FP16, 5, 32 * 2, 0))
)PY");
  // For the rows marked `kIrSame` the IR must equal the whole entry record, including the counting
  // variants with -1 as the buffer. The local softmax rows compare only the record that reaches
  // the entry.
  const record_case cases[] = {
      {"sm1_global", "sm1", kGlobal, "backend_api_softmax_global", kIrSame},
      {"sm23_global", "sm23", kGlobal, "backend_api_softmax_global", kIrSame},
      {"sm23_local", "sm23", kLocal, "backend_api_softmax_local", kNoIr},
      {"sm23_count", "sm23", kLocalCount, "backend_api_softmax_local", kNoIr},
      {"sm03_global", "sm03", kGlobal, "backend_api_softmax_global", kIrSame},
      {"smt_global", "smt", kGlobal, "backend_api_softmax_tflite_fix8b", kIrSame},
      {"rf_global", "rf", kGlobal, "backend_api_reduce_full_global", kIrHead64},
      {"rf3_global", "rf3", kGlobal, "backend_api_reduce_full_global", kIrHead64},
      {"rf_local", "rf", kLocal, "backend_api_reduce_full_local", kIrSame},
      {"rf_count", "rf", kLocalCount, "backend_api_reduce_full_local", kIrSame},
      {"rf0_local", "rf0", kLocal, "backend_api_reduce_full_local", kIrSame},
      {"rf3_local3d", "rf3", kLocal3d, "backend_api_reduce_full_local", kIrSame},
      {"cs_global", "cs", kGlobal, "backend_api_cumsum", kNoIr},
      {"fq_global", "fq", kGlobal, "backend_api_requant_float_global", kNoIr},
      {"fq_local", "fq", kLocal, "backend_api_requant_float_local", kNoIr},
      {"fqc_global", "fqc", kGlobal, "backend_api_requant_float_global", kNoIr},
      {"fqc_local", "fqc", kLocal, "backend_api_requant_float_local", kNoIr},
      {"iq_global", "iq", kGlobal, "backend_api_requant_int_global", kNoIr},
      {"iq_local", "iq", kLocal, "backend_api_requant_int_local", kNoIr},
      {"fd_global", "fd", kGlobal, "backend_api_dequant_float_global", kNoIr},
      {"fd_local", "fd", kLocal, "backend_api_dequant_float_local", kNoIr},
      {"fdc_global", "fdc", kGlobal, "backend_api_dequant_float_global", kNoIr},
      {"fdc_local", "fdc", kLocal, "backend_api_dequant_float_local", kNoIr},
      {"id_global", "id", kGlobal, "backend_api_dequant_int_global", kNoIr},
      {"id_local", "id", kLocal, "backend_api_dequant_int_local", kNoIr},
      {"qd_global", "qd", kGlobal, "backend_api_quant_div_global", kIrSame},
      {"qd_local", "qd", kLocal, "backend_api_quant_div_local", kIrSame},
      {"qd_count", "qd", kLocalCount, "backend_api_quant_div_local", kIrSame},
      {"qd0_local", "qd0", kLocal, "backend_api_quant_div_local", kIrSame},
      {"cv_global", "cv", kGlobal, "backend_api_cast_global", kIrSame},
      {"cv_local", "cv", kLocal, "backend_api_cast_local", kIrSame},
      {"cv_count", "cv", kLocalCount, "backend_api_cast_local", kIrSame},
      {"rd6_global", "rd6", kGlobal, "backend_api_round_fp_global", kNoIr},
      {"rd_local", "rd", kLocal, "backend_api_round_fp_local", kNoIr},
      {"rd_count", "rd", kLocalCount, "backend_api_round_fp_local", kNoIr},
  };
  QY_IN_CHILD(false, {
    bind_arith_entries();
    for (const record_case& k : cases) run_case(k, fx);
    const std::pair<const char*, int> fw_types[] = {
        {"sm1", 19}, {"rf", 50}, {"qd", 121}, {"cv", 74}};
    for (const auto& t : fw_types) {
      // Each dynamic class reports a number for its layer type. They are spelled out here so that
      // a changed number fails the test even when all records still match.
      auto obj = object_for(layers.at(t.first));
      EXPECT_EQ(dynamic_cast<dynamic_layer&>(*obj).get_fw_layer_type(), t.second) << t.first;
    }
  });
}

// The size query reaches the entry with only the axes and the method, the
// query flag and a pointer; the size written there comes back as the
// layer's request. Code generation sends a null pointer (checked above).
TEST_F(QY7104XArithClasses, ReductionBufferSizeIsAskedOfTheBackend) {
  // Settings that have nothing to do with the size, the kept dimensions and the bottom scale, are
  // given nonzero values on purpose. The fixture has 0 for them, so a query that copied the whole
  // layer into the record would fail.
  layer_param p(QYNET_REDUCE_FULL);
  reduce_full_layer_param& r = p.layer_param_u.reduce_full_param;
  r.keep_dims = 1;
  r.reduce_method = 4;
  r.axis_num = 2;
  r.axis_list[0] = 1;
  r.axis_list[1] = 3;
  r.bottom_scale = 0.5f;  // not asked for
  GraphNode* l = add("rq", p, Named{{"q0", tp(N, DTYPE_FP32, {2, 8, 4, 6})}},
                     Named{{"q1", tp(N, DTYPE_FP32, {2, 1, 4, 1})}});
  // Axes {1, 3}, count 2 and method 4 are the sole layer settings in the expected bytes. The 1 in
  // the tail is the query flag, and the last field is 0 because the capture blanks the pointer.
  const auto fx = pack_all(place() + R"PY(
put('query', struct.pack('<8i2i2f2iQ', *s8(1, 3), 2, 4, 0.0, 0.0, 0, 0, 0)
    + struct.pack('<iiQ', 1, 0, 0))
)PY");
  // `info` starts with values that mean something, 5 and true, so the test sees whether the layer
  // really resets the second size and the reserved-memory flag. The pointer can't be compared by
  // value, hence the separate check that it was set.
  QY_IN_CHILD(false, {
    bind_arith_entries();
    g_reduce_query_bytes = 0x123456789ull;
    auto obj = object_for(l);
    g_arith_calls.clear();
    qycompiler_layer::intermedia_buf_info_st info;
    info.size2 = 5;
    info.use_arm_reserved = true;
    obj->get_global_buffer_size(l->id, info);
    ASSERT_EQ(g_arith_calls.size(), 1u);
    EXPECT_EQ(g_arith_calls.back().name, "backend_api_reduce_full_global");
    EXPECT_TRUE(g_reduce_query_pointer_set);
    EXPECT_EQ(diff(g_arith_calls.back().record, fx.at("query")), "");
    EXPECT_EQ(info.size, 0x123456789ull);
    EXPECT_EQ(info.size2, 0u);
    EXPECT_FALSE(info.use_arm_reserved);
  });
}

// ---- work buffers: the formulas transcribed in Python, on both chips; the
// values the formulas' own examples give are checked too.

struct buffer_row {
  // A row is handed to Python and C++ alike. Python receives every field but `hand`, in the order
  // its `expected` function takes them.
  const char* chip;
  const char* kind;
  DATA_TYPE_T in, out;
  int p1, p2, p3;  // kind's parameters (see buffer_layer)
  std::vector<int> axes;
  std::vector<int> shape;  // n, c, h, w, d of the slice
  // A value of 0 or more is compared with Python's result, and 0 is a real expectation: no buffer
  // needed. -1 leaves the row to the comparison of Python with the class.
  int hand;                // the formulas' own example, -1 when none
};

// A layer of the row's kind: p1..p3 are per channel / mode, softmax
// begin / end / log, reduction method, rounding mode.
GraphNode* buffer_layer(NetGraph& net, const buffer_row& k) {
  // Turns a row into a one-layer graph. The row's d isn't part of the tensors made here, which
  // have four dimensions; it reaches the class through the slice shapes passed to the size call.
  const std::string kind = k.kind;
  const int n = k.shape[0], c = k.shape[1], h = k.shape[2], w = k.shape[3];
  Named in{{"x", tp(N, k.in, {n, c, h, w})}};
  Named out{{"y", tp(N, k.out, {n, c, h, w})}};
  // Shift is the starting type, and the "shift" kind has no branch below. A kind that isn't listed
  // would therefore be built as a shift too, while the Python side raises an error for it.
  layer_param p(QYNET_SHIFT);
  // For this kind the row's input type is the type of the table, not of the data, which is 8-bit
  // throughout. The Python formula reads it the same way when it compares the table's element size
  // with the output's.
  if (kind == "lut") {
    p.layer_type = QYNET_LUT;
    in = Named{{"x", tp(N, DTYPE_UINT8, {n, c, h, w})}, {"t", tp(C, k.in, {1, 1, 1, 256})}};
  } else if (kind == "scale") {
    p.layer_type = QYNET_SCALE;
    in.push_back({"s", tp(C, k.in, {1, c, 1, 1})});
  } else if (kind == "softmax") {
    p.layer_type = QYNET_SOFTMAX;
    p.layer_param_u.softmax_param.begin_axis = k.p1;
    p.layer_param_u.softmax_param.end_axis = k.p2;
    p.layer_param_u.softmax_param.log = static_cast<uint8_t>(k.p3);
  } else if (kind == "reduce") {
    p.layer_type = QYNET_REDUCE_FULL;
    reduce_full_layer_param& r = p.layer_param_u.reduce_full_param;
    r.reduce_method = k.p1;
    r.axis_num = static_cast<int>(k.axes.size());
    // The axis list is copied without a bounds check, so a row must not have more axes than
    // `axis_list` can hold.
    std::copy(k.axes.begin(), k.axes.end(), r.axis_list);
  } else if (kind == "fpreq") {
    p.layer_type = QYNET_FP32_REQUANT;
    p.layer_param_u.fp32_requant_param.is_perchannel = static_cast<uint8_t>(k.p1);
    p.layer_param_u.fp32_requant_param.mode = k.p2;
  } else if (kind == "intreq") {
    p.layer_type = QYNET_INT32_REQUANT;
    p.layer_param_u.int32_requant_param.is_perchannel = static_cast<uint8_t>(k.p1);
    p.layer_param_u.int32_requant_param.mode = k.p2;
  } else if (kind == "fpdeq") {
    p.layer_type = QYNET_DEQUANT_FP32;
    p.layer_param_u.dequant_fp32_param.is_perchannel = static_cast<uint8_t>(k.p1);
  } else if (kind == "intdeq") {
    p.layer_type = QYNET_DEQUANT_INT;
    p.layer_param_u.dequant_int_param.is_perchannel = static_cast<uint8_t>(k.p1);
    p.layer_param_u.dequant_int_param.mode = k.p2;
  } else if (kind == "qdiv") {
    p.layer_type = QYNET_QUANT_DIV;
    in.push_back({"x2", tp(N, k.in, {n, c, h, w})});
  } else if (kind == "round") {
    p.layer_type = QYNET_ROUND;
    p.layer_param_u.round_param.round_mode = k.p1;
  } else if (kind == "active") {
    p.layer_type = QYNET_ACTIVE;
    p.layer_param_u.active_param.active_type = k.p1;
  }
  // `p1` doubles as the per-channel flag for these four kinds. When it is set the class expects a
  // second input with one pair of values for each channel.
  if ((kind == "fpreq" || kind == "intreq" || kind == "fpdeq" || kind == "intdeq") && k.p1) {
    in.push_back({"k", tp(C, DTYPE_FP32, {1, c, 1, 2})});
  }
  return net.get_basic_graph()->add_layer(p, in, out);
}

// The reference sizes, written without any of the C++ code. `ls` is the basis: elements per line
// are 4 x units / element size, and each lane holds whole lines. Shift on {2, 64, 4, 4} with
// 4-byte elements gives 2 x 1 x 1 x 16 x 4 = 128 bytes on 64 lanes of 16 units, and 2 x 2 x 4 x 4
// x 4 = 256 on 32 lanes of 4 units.
const char* const kBufferFormulas = R"PY(
CHIPS = {'QY7104X': (64, 16), 'Corvid2': (32, 4)}
LEN = {FP32: 4, FP16: 2, INT8: 1, UINT8: 1, INT16: 2, UINT16: 2, INT32: 4, UINT32: 4, BF16: 2}
MAX, MIN = 2, 3
def cdiv(a, b):
    return -(-a // b)
def expected(chip, kind, ti, to, p1, p2, p3, axes, shape):
    npu, eub = CHIPS[chip]
    eu = lambda t: eub * 4 // LEN[t]
    def ls(s, t):
        line = eub * 4 // t
        return s[0] * cdiv(s[1], npu) * cdiv(s[2] * s[3], line) * line * t
    n, c, h, w, d = shape
    if kind == 'shift':
        return ls((n, c, h, w), 4)
    if kind == 'lut':
        t = LEN[ti]
        if t == LEN[to]:
            return 0
        E = eu(ti)
        if h * w < 65536:
            return n * cdiv(c, npu) * cdiv(h * w, E) * E * t
        return cdiv(65472, E) * E * t
    if kind == 'scale':
        if ti == FP32:
            return 0
        E = eu(INT16)
        return cdiv(h * w, E) * E * 2 * n * cdiv(c, npu)
    if kind == 'softmax':
        b, e, log = p1, p2, p3
        E = eu(FP32)
        K = cdiv(c, npu)
        A = lambda x: E * cdiv(x, E)
        s = 0
        if b == e:
            s = A(w) * K * 4 if b == 2 else (A(h) * K * 4 if b == 3 else 0)
        elif (b, e) == (2, 3):
            s = E * K * 4
        s += A(32) * 4 + A(192) * 4 + 2 * A(h * w) * K * 4
        if log:
            s += A(h * w) * K * 4
        return s
    if kind == 'reduce':
        method, count = p1, len(axes)
        a0 = axes[0] if count > 0 else 0
        a1 = axes[1] if count > 1 else 0
        F = count == 1 and a0 == 3 and h != 1
        if ti in (INT8, UINT8):
            if to in (INT32, UINT32) and count == 2 and a0 == 2 and a1 == 3:
                return ls((n, c, 64, 1), 4)
            T = ti if method == MAX else FP32
            if F and method == MAX and ti == to:
                return 2 * ls((n, c, h, eu(ti)), LEN[ti])
            if count == 1 and method != MAX:
                return ls((n, c, h, w), LEN[T])
            if count == 2:
                S = ls((n, c, h, 1), LEN[T])
                if method == MAX and to in (INT32, UINT32):
                    S += ls((n, c, h, 1), LEN[T])
                elif method != MAX:
                    S += ls((n, c, h, w), LEN[T])
                return S
            return 0
        s = LEN[ti]
        if F:
            S = ls((1, c, h, w), s) if method == MIN else 0
            return cdiv(S, 64) * 64 + ls((1, c, h, eu(ti)), s)
        if count > 1 or h == 1 or w == 1:
            S = d * ls((1, c, h, w), s) if method == MIN else 0
            return S + d * eu(ti) * cdiv(c, npu) * s
        if count == 1 and method == MIN:
            return ls((1, c, h, w), s)
        return 0
    if kind == 'fpreq':
        return ls((n, c, h, w), LEN[ti]) if p1 or p2 == 0 else 0
    if kind == 'intreq':
        # An 8-bit input's kernel keeps its 16-bit difference to the zero point.
        if LEN[ti] == 1:
            return ls((n, c, h, w), 2)
        if p2 == 0:
            return ls((n, c, h, w), LEN[ti]) + (eu(FP32) * cdiv(c, npu) * 4 if p1 else 0)
        return ls((n, c, h, w), LEN[ti]) if p2 == 1 else 0
    if kind == 'fpdeq':
        return ls((n, c, h, w), LEN[ti]) if p1 else 0
    if kind == 'intdeq':
        return ls((n, c, h, w), 4) if p2 == 1 else 0
    if kind == 'qdiv':
        return ls((n, c, h, w), 4)
    if kind == 'active':
        # The local kernel's layout: batch-sized areas, then its tables.
        if p1 == 18:
            return ls((n, c, h, w), LEN[ti])
        u = cdiv(ls((1, c, h, w), LEN[ti]), 64) * 64
        exp_based = (0, 1, 3, 4, 16, 17, 19, 25, 26)
        one_area = (9, 13, 14, 20, 21, 22, 23, 24, 27)
        if p1 in exp_based:
            return 2 * u + 192 + 768
        if p1 in one_area:
            return u + 128
        return {30: 3 * u + 1024, 29: 4 * u + 1024, 32: 2 * u + 1088, 33: 2 * u + 1088,
                15: 2 * u, 31: 2 * u}.get(p1, 0)
    if kind == 'round':
        b = ls((1, c, h, w), LEN[ti])
        return {1: b, 2: b, 5: 2 * b, 7: 2 * b, 4: 4 * b}.get(p1, 0)
    raise ValueError(kind)
with open('expected.txt', 'w') as f:
    for row in ROWS:
        f.write('%d\n' % expected(*row))
)PY";

TEST(QY7104XArithBuffers, WorkBuffersMatchTheTranscribedFormulas) {
  std::vector<buffer_row> rows;
  for (const char* chip : {"QY7104X", "Corvid2"}) {
    // The worked examples were calculated for the QY7104X geometry, so on the other chip they
    // become -1. Rows with a plain 0 hold on both chips.
    const bool x = std::string(chip) == "QY7104X";
    // Row order is the link between the two sides: line i of Python's output belongs to row i. One
    // softmax row by hand: {1, 64, 1, 1000} over w needs 64 + 128 + 768 + 2 x 1008 x 4 = 9024
    // bytes, and the logarithm adds one more area of 4032, which makes 13056.
    const std::vector<buffer_row> per_chip = {
        {chip, "shift", DTYPE_INT8, DTYPE_INT8, 0, 0, 0, {}, {2, 64, 4, 4, 1}, x ? 128 : -1},
        {chip, "lut", DTYPE_INT8, DTYPE_UINT8, 0, 0, 0, {}, {2, 100, 10, 10, 1}, 0},
        {chip, "lut", DTYPE_INT8, DTYPE_FP32, 0, 0, 0, {}, {2, 100, 10, 10, 1}, x ? 512 : -1},
        {chip, "lut", DTYPE_INT8, DTYPE_FP32, 0, 0, 0, {}, {2, 100, 300, 300, 1}, x ? 65472 : -1},
        {chip, "lut", DTYPE_FP16, DTYPE_FP32, 0, 0, 0, {}, {1, 70, 5, 7, 1}, -1},
        {chip, "scale", DTYPE_INT8, DTYPE_INT8, 0, 0, 0, {}, {4, 100, 7, 7, 1}, x ? 1024 : -1},
        {chip, "scale", DTYPE_FP32, DTYPE_FP32, 0, 0, 0, {}, {4, 100, 7, 7, 1}, 0},
        {chip, "softmax", DTYPE_FP32, DTYPE_FP32, 3, 3, 0, {}, {1, 64, 1, 1000, 1}, x ? 9024 : -1},
        {chip, "softmax", DTYPE_FP32, DTYPE_FP32, 3, 3, 1, {}, {1, 64, 1, 1000, 1}, x ? 13056 : -1},
        {chip, "softmax", DTYPE_FP32, DTYPE_FP32, 2, 2, 0, {}, {1, 100, 9, 33, 1}, -1},
        {chip, "softmax", DTYPE_FP16, DTYPE_FP16, 2, 3, 1, {}, {1, 100, 9, 33, 1}, -1},
        {chip, "softmax", DTYPE_FP32, DTYPE_FP32, 1, 1, 0, {}, {1, 100, 9, 33, 1}, -1},
        {chip, "reduce", DTYPE_INT8, DTYPE_INT32, 1, 0, 0, {2, 3}, {2, 70, 9, 9, 1}, -1},
        // 8-bit max over w: two (n, c, h, EU) areas, 2 x 2 x 2 x 576 bytes.
        {chip, "reduce", DTYPE_INT8, DTYPE_INT8, 2, 0, 0, {3}, {2, 70, 9, 9, 1}, x ? 4608 : -1},
        {chip, "reduce", DTYPE_INT8, DTYPE_INT32, 2, 0, 0, {3}, {2, 70, 9, 9, 1}, -1},
        {chip, "reduce", DTYPE_UINT8, DTYPE_UINT8, 0, 0, 0, {3}, {2, 70, 9, 9, 1}, -1},
        {chip, "reduce", DTYPE_INT8, DTYPE_INT32, 2, 0, 0, {1, 2}, {2, 70, 9, 9, 1}, -1},
        {chip, "reduce", DTYPE_INT8, DTYPE_INT8, 1, 0, 0, {1, 2}, {2, 70, 9, 9, 1}, -1},
        {chip, "reduce", DTYPE_INT8, DTYPE_INT8, 2, 0, 0, {1, 2, 3}, {2, 70, 9, 9, 1}, -1},
        {chip, "reduce", DTYPE_FP32, DTYPE_FP32, 1, 0, 0, {3}, {2, 70, 9, 9, 1}, -1},
        {chip, "reduce", DTYPE_FP32, DTYPE_FP32, 3, 0, 0, {3}, {2, 70, 9, 9, 1}, -1},
        {chip, "reduce", DTYPE_FP16, DTYPE_FP16, 3, 0, 0, {2, 3}, {2, 70, 9, 9, 3}, -1},
        {chip, "reduce", DTYPE_FP16, DTYPE_FP16, 1, 0, 0, {2}, {2, 70, 1, 9, 2}, -1},
        {chip, "reduce", DTYPE_FP32, DTYPE_FP32, 3, 0, 0, {2}, {2, 70, 9, 9, 1}, -1},
        {chip, "reduce", DTYPE_FP32, DTYPE_FP32, 0, 0, 0, {2}, {2, 70, 9, 9, 1}, -1},
        {chip, "fpreq", DTYPE_FP32, DTYPE_INT8, 0, 2, 0, {}, {2, 100, 5, 5, 1}, 0},
        {chip, "fpreq", DTYPE_FP32, DTYPE_INT8, 0, 0, 0, {}, {2, 100, 5, 5, 1}, -1},
        {chip, "fpreq", DTYPE_FP32, DTYPE_INT8, 1, 2, 0, {}, {2, 100, 5, 5, 1}, -1},
        {chip, "intreq", DTYPE_INT32, DTYPE_INT8, 1, 0, 0, {}, {1, 128, 4, 4, 1}, x ? 256 : -1},
        {chip, "intreq", DTYPE_INT32, DTYPE_INT8, 0, 0, 0, {}, {1, 128, 4, 4, 1}, -1},
        {chip, "intreq", DTYPE_INT16, DTYPE_INT8, 1, 1, 0, {}, {1, 128, 4, 4, 1}, -1},
        {chip, "intreq", DTYPE_INT32, DTYPE_INT8, 1, 2, 0, {}, {1, 128, 4, 4, 1}, 0},
        {chip, "intreq", DTYPE_INT8, DTYPE_INT8, 0, 2, 0, {}, {1, 128, 4, 4, 1}, x ? 128 : -1},
        {chip, "intreq", DTYPE_UINT8, DTYPE_INT16, 1, 2, 0, {}, {2, 64, 5, 5, 1}, x ? 128 : -1},
        {chip, "fpdeq", DTYPE_INT8, DTYPE_FP32, 1, 0, 0, {}, {3, 40, 6, 6, 1}, -1},
        {chip, "fpdeq", DTYPE_INT8, DTYPE_FP32, 0, 0, 0, {}, {3, 40, 6, 6, 1}, 0},
        {chip, "intdeq", DTYPE_INT8, DTYPE_INT16, 0, 0, 0, {}, {3, 40, 6, 6, 1}, 0},
        {chip, "intdeq", DTYPE_INT8, DTYPE_INT16, 0, 1, 0, {}, {3, 40, 6, 6, 1}, -1},
        {chip, "intdeq", DTYPE_INT16, DTYPE_INT8, 1, 1, 0, {}, {3, 40, 6, 6, 1}, -1},
        {chip, "qdiv", DTYPE_INT8, DTYPE_INT8, 0, 0, 0, {}, {3, 40, 6, 6, 1}, -1},
        {chip, "round", DTYPE_FP16, DTYPE_FP16, 4, 0, 0, {}, {1, 64, 4, 4, 1}, x ? 256 : -1},
        {chip, "round", DTYPE_FP32, DTYPE_FP32, 1, 0, 0, {}, {2, 64, 4, 4, 1}, -1},
        {chip, "round", DTYPE_FP32, DTYPE_FP32, 7, 0, 0, {}, {2, 64, 4, 4, 1}, -1},
        {chip, "round", DTYPE_FP32, DTYPE_FP32, 3, 0, 0, {}, {2, 64, 4, 4, 1}, 0},
        // Activations over (2, 96, 7, 7) FP32: one batch u = 2 x 64 x 4 bytes.
        {chip, "active", DTYPE_FP32, DTYPE_FP32, 1, 0, 0, {}, {2, 96, 7, 7, 1}, x ? 1984 : -1},
        {chip, "active", DTYPE_FP32, DTYPE_FP32, 17, 0, 0, {}, {2, 96, 7, 7, 1}, x ? 1984 : -1},
        {chip, "active", DTYPE_FP32, DTYPE_FP32, 31, 0, 0, {}, {2, 96, 7, 7, 1}, x ? 1024 : -1},
        {chip, "active", DTYPE_FP32, DTYPE_FP32, 15, 0, 0, {}, {2, 96, 7, 7, 1}, x ? 1024 : -1},
        {chip, "active", DTYPE_FP32, DTYPE_FP32, 22, 0, 0, {}, {2, 96, 7, 7, 1}, x ? 640 : -1},
        {chip, "active", DTYPE_FP32, DTYPE_FP32, 30, 0, 0, {}, {2, 96, 7, 7, 1}, x ? 2560 : -1},
        {chip, "active", DTYPE_FP32, DTYPE_FP32, 29, 0, 0, {}, {2, 96, 7, 7, 1}, x ? 3072 : -1},
        {chip, "active", DTYPE_FP32, DTYPE_FP32, 32, 0, 0, {}, {2, 96, 7, 7, 1}, x ? 2112 : -1},
        {chip, "active", DTYPE_FP32, DTYPE_FP32, 33, 0, 0, {}, {2, 96, 7, 7, 1}, x ? 2112 : -1},
        {chip, "active", DTYPE_FP32, DTYPE_FP32, 18, 0, 0, {}, {2, 96, 7, 7, 1}, x ? 1024 : -1},
        {chip, "active", DTYPE_FP32, DTYPE_FP32, 5, 0, 0, {}, {2, 96, 7, 7, 1}, 0},
    };
    rows.insert(rows.end(), per_chip.begin(), per_chip.end());
  }
  std::ostringstream script;
  script << "import struct\nROWS = [\n";
  // Types are written as numbers and compared in Python with the names from the prelude, so the
  // order of those names there has to agree with the values of DATA_TYPE_T.
  for (const buffer_row& k : rows) {
    script << "('" << k.chip << "', '" << k.kind << "', " << k.in << ", " << k.out << ", " << k.p1
           << ", " << k.p2 << ", " << k.p3 << ", [";
    for (int a : k.axes) script << a << ", ";
    script << "], [";
    for (int v : k.shape) script << v << ", ";
    script << "]),\n";
  }
  script << "]\n" << kPythonPrelude << kBufferFormulas;
  // Each chip's child re-runs this test up to its own statement: the
  // expected sizes are computed once per build tree, not once per child.
  const std::string dir = cached_python_dir("import numpy as np\n" + script.str());
  // Without a directory there is nothing to read, so the test stops here instead of reporting
  // every row.
  ASSERT_FALSE(dir.empty());
  std::vector<int> expect;
  {
    std::ifstream f(dir + "/expected.txt");
    for (int v; f >> v;) expect.push_back(v);
  }
  // The loops below index `expect` by row. A script that broke off halfway would leave fewer
  // lines, and going on would read past the end of the vector.
  ASSERT_EQ(expect.size(), rows.size());
  // The transcription is tested before it is used as the measure: where an example exists, Python
  // has to give the same number.
  for (size_t i = 0; i < rows.size(); ++i) {
    const buffer_row& k = rows[i];
    if (k.hand >= 0) { EXPECT_EQ(expect[i], k.hand) << "formula example " << i; }
  }
  for (const char* chip : {"QY7104X", "Corvid2"}) {
    // One child for each chip, because the chip description is process-wide: classes and graphs
    // built in this block take it from `TPUInfo::current()`.
    QY_IN_CHILD(false, {
      new TPUInfo(chip);
      for (size_t i = 0; i < rows.size(); ++i) {
        const buffer_row& k = rows[i];
        // Rows of the other chip are skipped without renumbering, so `i` still matches the line in
        // `expect`.
        if (std::string(k.chip) != chip) continue;
        NetGraph net;
        net.clear();
        GraphNode* layer = buffer_layer(net, k);
        auto obj = QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(),
                                                        layer->param.layer_type);
        obj->setParam(&net);
        // The call takes one shape for each tensor of the layer. Three entries cover the largest
        // case here, two inputs and an output, and all are given the row's slice, table inputs
        // included.
        const int* shapes[3] = {k.shape.data(), k.shape.data(), k.shape.data()};
        EXPECT_EQ(obj->get_local_buffer_size(layer->id, shapes), expect[i])
            << chip << " row " << i << " " << k.kind;
      }
    });
    // A graph made for the chip keeps its sizes when the other chip's
    // description is made after it (a second compiler in the process).
    QY_IN_CHILD(false, {
      const TPUInfo own(chip);
      const TPUInfo newest(std::string(chip) == "QY7104X" ? "Corvid2" : "QY7104X");
      for (size_t i = 0; i < rows.size(); ++i) {
        const buffer_row& k = rows[i];
        if (std::string(k.chip) != chip) continue;
        // The graph is tied to its own chip's description and the registry is asked for that chip
        // too, while `TPUInfo::current()` may already mean the other one. A class that read the
        // current description for lane or unit counts would return the other chip's size here.
        NetGraph net(own);
        net.clear();
        GraphNode* layer = buffer_layer(net, k);
        auto obj =
            QycompilerLayerRegistry::createlayer(own.get_qytpu_arch(), layer->param.layer_type);
        obj->setParam(&net);
        const int* shapes[3] = {k.shape.data(), k.shape.data(), k.shape.data()};
        EXPECT_EQ(obj->get_local_buffer_size(layer->id, shapes), expect[i])
            << chip << " row " << i << " " << k.kind << " under a newer description";
      }
    });
  }
}

// ---- placement answers and the scale's type assignment, on both chips.

TEST(QY7104XArithRules, PlacementAndTypeAnswers) {
  // One question to a class: must this layer run globally? `global` is the answer by hand. Python
  // works it out again from the other fields, and the class has to agree with both.
  struct rule_row {
    const char* name;  // the Python transcription's name of the class
    layer_type type;
    int begin, end, inputs;  // softmax axes and input count
    std::vector<int> axes;   // reduction axes
    int dims;                // rank of input 0
    bool global;
  };
  const rule_row rows[] = {
      {"softmax", QYNET_SOFTMAX, 1, 1, 1, {}, 4, true},   // the channel axis
      {"softmax", QYNET_SOFTMAX, 3, 3, 1, {}, 4, false},  // w
      {"softmax", QYNET_SOFTMAX, 2, 3, 1, {}, 4, false},
      {"softmax", QYNET_SOFTMAX, 2, 3, 2, {}, 4, true},  // exponent table
      {"softmax", QYNET_SOFTMAX, 2, 4, 1, {}, 5, true},
      {"reduce_full", QYNET_REDUCE_FULL, 0, 0, 1, {2, 3}, 4, false},
      {"reduce_full", QYNET_REDUCE_FULL, 0, 0, 1, {1}, 4, true},
      {"reduce_full", QYNET_REDUCE_FULL, 0, 0, 1, {}, 4, true},  // every axis
      {"reduce_full", QYNET_REDUCE_FULL, 0, 0, 1, {2, 3, 4}, 5, false},
      {"select", QYNET_SELECT, 0, 0, 1, {}, 4, false},
      {"chshift", QYNET_CHSHIFT, 0, 0, 1, {}, 4, true},
      {"shift", QYNET_SHIFT, 0, 0, 1, {}, 4, false},
      {"lrn", QYNET_LRN, 0, 0, 1, {}, 4, true},
      {"scale", QYNET_SCALE, 0, 0, 2, {}, 4, false},
      {"cumsum", QYNET_CUMSUM, 0, 0, 1, {}, 4, true},
      {"round", QYNET_ROUND, 0, 0, 1, {}, 4, false},
      {"quant_div", QYNET_QUANT_DIV, 0, 0, 2, {}, 4, false},
      {"dtype_convert", QYNET_DTYPE_CONVERT, 0, 0, 1, {}, 4, false},
      {"fp32_requant", QYNET_FP32_REQUANT, 0, 0, 1, {}, 4, false},
  };
  // The answers transcribed in Python: the softmax's local kernel takes h,
  // w or both without a table; the local reduction record holds one or two
  // axes (three of a 5-D input in a 3-D group) among 2 to 4 with kept dims.
  std::ostringstream script;
  script << "ROWS = [\n";
  // `global` isn't passed to the script, so the Python answer can't simply repeat the expected
  // one.
  for (const rule_row& r : rows) {
    script << "('" << r.name << "', " << r.begin << ", " << r.end << ", " << r.inputs << ", [";
    for (int a : r.axes) script << a << ", ";
    script << "], " << r.dims << "),\n";
  }
  // Classes in FIXED give one answer whatever their parameters. The other two follow their axes: a
  // reduction over {2, 3, 4} of a 5-D input has no axis outside 2 to 4 and, at rank 5, may have
  // three, so it can run locally. An empty list passes the range test and is caught by its own
  // condition.
  script << R"PY(]
FIXED = {'select': False, 'chshift': True, 'shift': False, 'lrn': True, 'scale': False,
         'cumsum': True, 'round': False, 'quant_div': False, 'dtype_convert': False,
         'fp32_requant': False}
def is_global(name, b, e, inputs, axes, dims):
    if name == 'softmax':
        return not (b > 1 and e <= 3 and inputs != 2)
    if name == 'reduce_full':
        return (any(a < 2 or a > 4 for a in axes) or len(axes) == 0
                or (len(axes) > 2 and dims < 5))
    return FIXED[name]
with open('expected.txt', 'w') as f:
    for row in ROWS:
        f.write('%d\n' % is_global(*row))
)PY";
  // Made once per build tree, not again in each chip's child.
  const std::string dir = cached_python_dir(script.str());
  ASSERT_FALSE(dir.empty());
  std::vector<int> expect;
  {
    std::ifstream f(dir + "/expected.txt");
    for (int v; f >> v;) expect.push_back(v);
  }
  ASSERT_EQ(expect.size(), sizeof(rows) / sizeof(rows[0]));
  // Hand table and transcription are compared once, outside the children, so a mistake in either
  // is reported as such and not blamed on a chip's class.
  for (size_t i = 0; i < expect.size(); ++i) EXPECT_EQ(expect[i] != 0, rows[i].global) << i;
  for (const char* chip : {"QY7104X", "Corvid2"}) {
    QY_IN_CHILD(false, {
      new TPUInfo(chip);
      int k = 0;
      for (const rule_row& r : rows) {
        // Each row gets a fresh graph, because the tensor names x0, x1 and y are used again every
        // time.
        NetGraph net;
        net.clear();
        layer_param p(r.type);
        // The axes are written for every row, with 0 for classes that aren't a softmax. The
        // reduction and LRN fields are set after this, so they have the last word.
        p.layer_param_u.softmax_param.begin_axis = r.begin;
        p.layer_param_u.softmax_param.end_axis = r.end;
        if (r.type == QYNET_REDUCE_FULL) {
          reduce_full_layer_param& q = p.layer_param_u.reduce_full_param;
          q.keep_dims = 1;
          q.axis_num = static_cast<int>(r.axes.size());
          std::copy(r.axes.begin(), r.axes.end(), q.axis_list);
        }
        // A window the kernel takes (an empty one is refused).
        if (r.type == QYNET_LRN) p.layer_param_u.lrn_param.size = 5;
        Named in;
        for (int i = 0; i < r.inputs; ++i) {
          // Just the rank varies between rows. The sizes are all 4 except n and play no part in
          // the answers.
          in.push_back({"x" + std::to_string(i), r.dims == 5 ? tp(N, DTYPE_FP32, {1, 4, 4, 4, 4})
                                                             : tp(N, DTYPE_FP32, {1, 4, 4, 4})});
        }
        GraphNode* l =
            net.get_basic_graph()->add_layer(p, in, Named{{"y", tp(N, DTYPE_FP32, {1, 4, 4, 4})}});
        auto obj =
            QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(), r.type);
        obj->setParam(&net);
        // `k` walks through the Python answers in step with the rows, so it must be raised once
        // for each row and the loop may not skip any.
        EXPECT_EQ(obj->if_set_to_global_layer(l->id), expect[k] != 0) << chip << " row " << k;
        ++k;
      }
      // A softmax over h and w may be cut along n and c only.
      NetGraph net;
      net.clear();
      layer_param sm(QYNET_SOFTMAX);
      sm.layer_param_u.softmax_param.begin_axis = 2;
      sm.layer_param_u.softmax_param.end_axis = 3;
      GraphNode* l =
          net.get_basic_graph()->add_layer(sm, Named{{"a", tp(N, DTYPE_FP32, {1, 4, 4, 4})}},
                                           Named{{"b", tp(N, DTYPE_FP32, {1, 4, 4, 4})}});
      auto obj =
          QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(), QYNET_SOFTMAX);
      obj->setParam(&net);
      for (int dim = 0; dim < 4; ++dim) {
        // n and c lie before the softmax axes 2 and 3, so a cut there leaves each normalised group
        // whole. A cut along h or w would split the values that have to be summed together.
        EXPECT_EQ(obj->allow_data_split(l->id, dim), dim < 2) << chip << " dim " << dim;
      }
      EXPECT_TRUE(obj->has_local_layer(l->id));
      // The scale takes only the half-precision types, with its scale and bias.
      layer_param sc(QYNET_SCALE);
      sc.layer_param_u.scale_param.scale_dtype = DTYPE_FP32;
      sc.layer_param_u.scale_param.bias_dtype = DTYPE_FP32;
      GraphNode* s = net.get_basic_graph()->add_layer(
          sc,
          Named{{"sx", tp(N, DTYPE_FP32, {1, 4, 4, 4})}, {"ss", tp(C, DTYPE_FP32, {1, 4, 1, 1})}},
          Named{{"sy", tp(N, DTYPE_FP32, {1, 4, 4, 4})}});
      auto scale =
          QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(), QYNET_SCALE);
      scale->setParam(&net);
      for (DATA_TYPE_T t : {DTYPE_FP32, DTYPE_INT8}) {
        // A refused type must leave no trace: the tensor and the layer's own scale type stay FP32.
        // The INT8 round is the one that would show a change, as FP32 equals the starting state.
        EXPECT_FALSE(scale->assign_dtype(s, t, {})) << t;
        EXPECT_EQ(net.get_tensor_data_type(net.get_tensor_id_by_name("sx")), DTYPE_FP32);
        EXPECT_EQ(s->param.layer_param_u.scale_param.scale_dtype, DTYPE_FP32);
      }
      for (DATA_TYPE_T t : {DTYPE_FP16, DTYPE_BFP16}) {
        EXPECT_TRUE(scale->assign_dtype(s, t, {})) << t;
        for (const char* name : {"sx", "ss", "sy"}) {
          // An accepted type has to reach the data, the scale and the output together, and also
          // the two type fields of the layer, so the tensors and the parameters don't disagree.
          EXPECT_EQ(net.get_tensor_data_type(net.get_tensor_id_by_name(name)), t) << name;
        }
        EXPECT_EQ(s->param.layer_param_u.scale_param.scale_dtype, t);
        EXPECT_EQ(s->param.layer_param_u.scale_param.bias_dtype, t);
      }
    });
  }
}

// ---- fatal paths

// The divisor is the layer's host data: a constant 0 stops the compile of
// the layer, naming it, before any entry is called; another constant passes.
TEST_F(QY7104XArithClasses, QuantisedDivideByAConstantZeroIsRefused) {
  layer_param p(QYNET_QUANT_DIV);
  p.layer_param_u.quant_div_param.quant_mode = 1;
  p.layer_param_u.quant_div_param.out_dtype = DTYPE_INT32;
  // The second input is a coefficient with one element. Its value isn't in the layer's parameters
  // but in the host memory attached to the tensor, which is what the check has to read.
  GraphNode* qd =
      add("divide_by_zero", p,
          Named{{"dz0", tp(N, DTYPE_INT32, {1, 8, 2, 2})}, {"dz1", tp(C, DTYPE_INT32, {1})}},
          Named{{"dz2", tp(N, DTYPE_INT32, {1, 8, 2, 2})}});
  // Replaces the divisor's host data. It changes the graph of this process, so a child started
  // afterwards sees the value set last.
  auto set_divisor = [&](int32_t v) {
    HostMem m;
    m.assign_vector(std::vector<int32_t>{v});
    net->set_tensor_host_mem(id("dz1"), m);
  };
  set_divisor(0);
  for (bool local : {false, true}) {
    // The pattern names the layer by its output tensor, dz2, and not by the "divide_by_zero" key,
    // which is known to the test alone. No captures have been bound at this point, which fits a
    // refusal that comes before any entry is looked up.
    QY_CHILD_DIES(
        false, 255,
        "layer_id=[0-9]+ type=QYNET_QUANT_DIV name=dz2: a quantised divide by a constant 0 has no "
        "value",
        {
          auto obj = object_for(qd);
          if (local) {
            bind_local(*obj, qd, false, GROUP_NORMAL);
            obj->local_layer_proc();
          } else {
            run_global(*obj, qd);
          }
        });
  }
  // A negative divisor is a valid one. This run stays in the test's own process and needs the
  // captures, so they are bound now, after the refusing children.
  set_divisor(-3);
  bind_arith_entries();
  auto obj = object_for(qd);
  g_arith_calls.clear();
  run_global(*obj, qd);
  ASSERT_EQ(g_arith_calls.size(), 1u);
  EXPECT_EQ(g_arith_calls.back().name, "backend_api_quant_div_global");
}

// The axis-shift kernel takes directions 0 to 3 and counts of at least 0:
// the rest is refused naming the node before the entry is called.
TEST_F(QY7104XArithClasses, ChannelShiftPastTheKernelIsRefused) {
  // A null `pattern` marks a shift that must be emitted. The limits are covered from both sides:
  // directions 3 and 0 pass and 4 doesn't, count 0 passes and -1 doesn't.
  const struct {
    int dir, num;
    const char* pattern;  // nullptr: emitted
  } cases[] = {
      {3, 7, nullptr},
      {0, 0, nullptr},
      {4, 1,
       "name=cs2: a channel shift of direction 4 by 1 over 4 axes has no QY7104X kernel: the "
       "chip's shift takes directions 0 to 3, counts of at least 0 and at most 8 axes"},
      {1, -1, "name=cs3: a channel shift of direction 1 by -1 over 4 axes"},
  };
  // Bound once: a second binding would leave the first library unreachable,
  // which the leak check of a refusing child reports.
  bind_arith_entries();
  int k = 0;
  for (const auto& c : cases) {
    layer_param p(QYNET_CHSHIFT);
    p.layer_param_u.chshift_param.shift_dir = c.dir;
    p.layer_param_u.chshift_param.shift_num = c.num;
    // The running number becomes the name of the output tensor, which is what the message prints.
    // The patterns name cs2 and cs3, so moving or inserting a row means changing them as well.
    const std::string n = "cs" + std::to_string(k++);
    GraphNode* l = add(n + "_l", p, Named{{n + "_in", tp(N, DTYPE_FP32, {1, 6, 4, 4})}},
                       Named{{n, tp(N, DTYPE_FP32, {1, 6, 4, 4})}});
    if (c.pattern == nullptr) {
      g_arith_calls.clear();
      auto obj = object_for(l);
      run_global(*obj, l);
      ASSERT_EQ(g_arith_calls.size(), 1u);
      EXPECT_EQ(g_arith_calls.back().name, "backend_api_shift_global");
    } else {
      // The child dies with status 255 and a message that has to match. Both the object and the
      // run are inside the block, so a refusal at either point would satisfy the test.
      QY_CHILD_DIES(false, 255, c.pattern, {
        auto obj = object_for(l);
        run_global(*obj, l);
      });
    }
  }
}

// All layers are built once in the parent, and each case then picks one. The 8-bit layers serve
// the type checks, the float and lookup layers the cases where an entry can't be found.
TEST_F(QY7104XArithClasses, RefusedTypesAndMissingEntriesAreFatal) {
  layer_param bn(QYNET_BATCHNORM);
  GraphNode* bn8 = add("bn8", bn,
                       Named{{"b0", tp(N, DTYPE_INT8, {1, 8, 2, 2})},
                             {"b1", tp(C, DTYPE_INT8, {1, 8, 1, 1})},
                             {"b2", tp(C, DTYPE_INT8, {1, 8, 1, 1})}},
                       Named{{"b3", tp(N, DTYPE_INT8, {1, 8, 2, 2})}});
  GraphNode* bnf = add("bnf", bn,
                       Named{{"c0", tp(N, DTYPE_FP32, {1, 8, 2, 2})},
                             {"c1", tp(C, DTYPE_FP32, {1, 8, 1, 1})},
                             {"c2", tp(C, DTYPE_FP32, {1, 8, 1, 1})}},
                       Named{{"c3", tp(N, DTYPE_FP32, {1, 8, 2, 2})}});
  layer_param gn(QYNET_GROUP_NORM);
  gn.layer_param_u.group_norm_param.group_num = 2;
  GraphNode* gn8 = add("gn8", gn, Named{{"g0", tp(N, DTYPE_UINT8, {1, 8, 2, 2})}},
                       Named{{"g1", tp(N, DTYPE_UINT8, {1, 8, 2, 2})}});
  GraphNode* lut = add(
      "lut", layer_param(QYNET_LUT),
      Named{{"l0", tp(N, DTYPE_UINT8, {1, 8, 2, 2})}, {"l1", tp(C, DTYPE_INT8, {1, 1, 1, 256})}},
      Named{{"l2", tp(N, DTYPE_INT8, {1, 8, 2, 2})}});
  layer_param sc(QYNET_SCALE);
  sc.layer_param_u.scale_param.scale_dtype = DTYPE_INT8;
  sc.layer_param_u.scale_param.bias_dtype = DTYPE_INT16;
  GraphNode* sc8 = add("sc8", sc,
                       Named{{"s0", tp(N, DTYPE_INT8, {1, 8, 2, 2})},
                             {"s1", tp(C, DTYPE_INT8, {1, 8, 1, 1})},
                             {"s2", tp(C, DTYPE_INT8, {1, 8, 1, 1})}},
                       Named{{"s3", tp(N, DTYPE_INT8, {1, 8, 2, 2})}});
  GraphNode* scf =
      add("scf", layer_param(QYNET_SCALE),
          Named{{"f0", tp(N, DTYPE_FP32, {1, 8, 2, 2})}, {"f1", tp(C, DTYPE_FP32, {1, 8, 1, 1})}},
          Named{{"f2", tp(N, DTYPE_FP32, {1, 8, 2, 2})}});
  // Slices are needed for the local cases. Apart from the float scale's coefficient f1, just the
  // data inputs are given one.
  for (const char* t : {"b0", "c0", "g0", "l0", "s0", "f0", "f1"}) slice(t, 1, 1, 2, 2);
  // Called for its effect on the graph, the addresses and offsets it assigns. The Python text it
  // returns isn't needed, since no records are packed in this test.
  place();
  buffer("sc8", 0x800);
  buffer("gn8", 0x840);
  // The text is used as a regular expression, hence the escaped brackets. Global and local runs
  // must end in the same message.
  const std::string bn8bit =
      "name=b3: a batch norm of I8 data has no QY7104X kernel \\(float data only; 8-bit data "
      "take a scale layer\\)";
  // `missing` goes to `bind_arith_entries`. It is empty for the type refusals, so their failure
  // can't come from the lookup. The lookup layer's patterns name the symbol that wasn't found,
  // while those of batch norm and scale name the function pointer that turned out to be null.
  const struct {
    const char* what;
    GraphNode* layer;
    bool local;
    std::vector<std::string> missing;
    std::string pattern;
  } cases[] = {
      {"8-bit batch norm, global", bn8, false, {}, bn8bit},
      {"8-bit batch norm, local", bn8, true, {}, bn8bit},
      {"8-bit group norm, local", gn8, true, {},
       "name=g1: a group norm of U8 data has no QY7104X kernel \\(float data only\\)"},
      {"lookup without its entry, global",
       lut,
       false,
       {"backend_api_lut"},
       "can not find symbol: backend_api_lut\n.*ASSERT info: none.\n"},
      {"lookup without its entry, local",
       lut,
       true,
       {"backend_api_lut"},
       "can not find symbol: backend_api_lut\n.*ASSERT info: none.\n"},
      {"batch norm without its entry, global",
       bnf,
       false,
       {"backend_api_batchnorm"},
       "global_func\n.*ASSERT info: none.\n"},
      {"batch norm without its entry, local",
       bnf,
       true,
       {"backend_api_batchnorm"},
       "local_func\n.*ASSERT info: none.\n"},
      {"scale without its entry, global",
       scf,
       false,
       {"backend_api_scale_global"},
       "global_func\n.*ASSERT info: none.\n"},
      {"8-bit scale without its entry, local",
       sc8,
       true,
       {"backend_api_scale_fixed_local"},
       "local_func\n.*ASSERT info: none.\n"},
      {"float scale without its entry, local",
       scf,
       true,
       {"backend_api_scale_float_local"},
       "local_func\n.*ASSERT info: none.\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Binding happens inside the child because each case removes a different entry. The parent
    // stays unbound and every case starts from a full set.
    QY_CHILD_DIES(false, 255, k.pattern, {
      bind_arith_entries(k.missing);
      auto obj = object_for(k.layer);
      if (k.local) {
        bind_local(*obj, k.layer, false, GROUP_NORMAL);
        obj->local_layer_proc();
      } else {
        run_global(*obj, k.layer);
      }
    });
  }
  // The generic quantised division only stands in for the chip class.
  GraphNode* qd =
      add("qd", layer_param(QYNET_QUANT_DIV),
          Named{{"q0", tp(N, DTYPE_INT8, {1, 8, 2, 2})}, {"q1", tp(N, DTYPE_INT8, {1, 8, 2, 2})}},
          Named{{"q2", tp(N, DTYPE_INT8, {1, 8, 2, 2})}});
  // The object is made directly, not through the registry, which would return the chip's own
  // class. No time step or context is bound either: both procedures are expected to stop at once.
  for (bool local : {false, true}) {
    QY_CHILD_DIES(false, 255, "F\\] 0\n.*ASSERT info: none.\n", {
      qycompiler_quantdivlayer generic;
      generic.setParam(net.get());
      generic.set_layer_id(qd->id);
      if (local) {
        generic.local_layer_proc();
      } else {
        generic.global_layer_proc();
      }
    });
  }
}

}  // namespace
}  // namespace qytest
