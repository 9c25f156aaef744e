// The QY7104X classes that move data without arithmetic (concat, split,
// slices, tile, expand, transpose, pad, rearrangements, resampling,
// constant fill, triangularize): each reached through the registry and
// bound to a hand-built layer hands its entry the record packed by Python's
// struct (the arrays behind pointer fields appended), and its IR writers
// measure and write the same bytes. numpy checks what the slice, split, tile
// and expand records mean; a Python transcription of the sizing rules gives
// the buffer table; the placement answers follow a hand-derived table.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "backend_test_util.h"
#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "data_move_records.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "layers/dynamic_layer.h"
#include "layers/movement/qycompiler_batch2spacelayer.h"
#include "layers/movement/qycompiler_tilelayer.h"
#include "layers/slice/qycompiler_splittflayer.h"
#include "qycompiler_context.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "rearrange_records.h"
#include "test_util.h"

namespace qytest {
namespace {

using bytes = std::vector<uint8_t>;

// One call of a backend entry as the recording functions saw it. The record is stored after its
// pointers have been replaced by the data behind them, so it can be compared with bytes packed
// elsewhere. The node is kept as a bare pointer because the tests compare only its identity.
struct entry_call {
  std::string name;
  bytes record;
  void* node;
};
// The entries are plain functions without any context argument, so they leave their calls in a
// global. run_global and run_local clear it before each call and expect exactly one new element.
std::vector<entry_call> g_calls;
uint64_t g_transpose_scratch = 0;  // what the recording transpose entry reports

// Reads through memcpy, so the offset needs no alignment and any plain type can be read, also a
// pointer stored inside the record.
template <typename T>
T field(const bytes& b, size_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof(T));
  return v;
}

// Appends `n` values of T from the pointer at `at`, then zeroes the pointer.
template <typename T>
void take_array(bytes& b, size_t at, int n) {
  // The pointer has to be read before its bytes are cleared. An address differs from run to run,
  // so it is replaced by zero, which is what the fixtures pack in its place, and the values it led
  // to go to the end of the record.
  const T* p = field<const T*>(b, at);
  std::memset(b.data() + at, 0, sizeof(void*));
  for (int i = 0; i < n; ++i) {
    const uint8_t* v = reinterpret_cast<const uint8_t*>(p + i);
    b.insert(b.end(), v, v + sizeof(T));
  }
}

// The count lies at offset 0 and the pointer at offset 8, as in the fixtures' <iiQ head. Three
// inputs therefore turn a 16-byte record into 28 bytes: the head and three int flags.
void concat_arrays(bytes& b) { take_array<int32_t>(b, 8, field<int32_t>(b, 0)); }
// The piece count at offset 56 gives the length of both arrays. The addresses are appended first
// and the sizes second, so two pieces make 80 + 2 * 8 + 2 * 4 = 104 bytes. The count is read once
// before the vector grows.
void split_global_arrays(bytes& b) {
  const int n = field<int32_t>(b, 56);
  take_array<uint64_t>(b, 8, n);
  take_array<int32_t>(b, 64, n);
}
// The local record has its own offsets, and its output addresses are 32-bit offsets in local
// memory instead of 64-bit global addresses. For two pieces the result is 56 + 8 + 8 = 72 bytes.
void split_local_arrays(bytes& b) {
  const int n = field<int32_t>(b, 36);
  take_array<uint32_t>(b, 8, n);
  take_array<int32_t>(b, 40, n);
}
// The size query's target receives the recorded size; a byte tells whether
// the pointer was set.
void transpose_query(bytes& b) {
  // The target is the caller's own variable, so the size must be written during the call, as a
  // backend would do it. Afterwards the pointer is cleared and one byte added, which makes the
  // transpose fixtures 65 bytes long: 64 for the record and 1 for the marker.
  uint64_t* target = field<uint64_t*>(b, 56);
  if (target != nullptr) *target = g_transpose_scratch;
  std::memset(b.data() + 56, 0, 8);
  b.push_back(target != nullptr ? 1 : 0);
}

// The three call signatures among the entries: global with tensor specs, local with a section
// description as well, and plain with nothing but the record and the node.
enum entry_kind { kDynGlobal, kDynLocal, kPlain };
// A null arrays pointer marks a record without pointer fields, which is stored exactly as it was
// handed over.
struct entry_row {
  const char* name;
  entry_kind kind;
  void (*arrays)(bytes&);
};
// A row's position is the template argument of the function bound to it, so rows may be put in any
// order. The kind, however, must agree with the way the layer calls the entry: the function
// travels as a void pointer, so the compiler does not notice a wrong signature.
constexpr entry_row kEntries[] = {
    {"backend_api_concat_global", kDynGlobal, concat_arrays},
    {"backend_api_concat_local", kDynLocal, concat_arrays},
    {"backend_api_strideslice_global", kDynGlobal, nullptr},
    {"backend_api_strideslice_local", kDynLocal, nullptr},
    {"backend_api_transpose", kDynGlobal, transpose_query},
    {"backend_api_pad", kDynGlobal, nullptr},
    {"backend_api_pad_local", kDynLocal, nullptr},
    {"backend_api_batch2space", kDynGlobal, nullptr},
    {"backend_api_constant_fill_global", kDynGlobal, nullptr},
    {"backend_api_constant_fill_local", kDynLocal, nullptr},
    {"backend_api_triangularize_global", kDynGlobal, nullptr},
    {"backend_api_triangularize_local", kDynLocal, nullptr},
    {"backend_api_split_global", kPlain, split_global_arrays},
    {"backend_api_split_local", kPlain, split_local_arrays},
    {"backend_api_tile_global", kPlain, nullptr},
    {"backend_api_tile_local", kPlain, nullptr},
    {"backend_api_pad3d", kPlain, nullptr},
    {"backend_api_reorg_global", kPlain, nullptr},
    {"backend_api_reorg_local", kPlain, nullptr},
    {"backend_api_depth2space_global", kPlain, nullptr},
    {"backend_api_shuffle_channel", kPlain, nullptr},
    {"backend_api_upsample_global", kPlain, nullptr},
    {"backend_api_upsample_local", kPlain, nullptr},
    {"backend_api_upsamplemask_global", kPlain, nullptr},
    {"backend_api_interp_global", kPlain, nullptr},
    {"backend_api_interp_local", kPlain, nullptr},
    {"backend_api_grid_sample_global", kPlain, nullptr},
};
constexpr int kEntryCount = static_cast<int>(sizeof(kEntries) / sizeof(kEntries[0]));

// Copies as many bytes as the layer says its record has, so a wrong size argument shows as a
// length difference against the fixture. The arrays are pulled in here, while the caller's data
// behind the pointers is still alive.
void record_call(int i, const void* p, int size, void* node) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  bytes rec(b, b + size);
  if (kEntries[i].arrays != nullptr) kEntries[i].arrays(rec);
  g_calls.push_back({kEntries[i].name, rec, node});
}
// Made once per table row: a bare function pointer cannot carry a name, so the row index is built
// into the function itself. The tensor specs are not recorded; 0 is returned as the entry's
// status.
template <int I>
int capture_dyn_global(const void* p, int size, const local_tensor_spec*, const local_tensor_spec*,
                       void* node) {
  record_call(I, p, size, node);
  return 0;
}
// Differs from the global form by the section argument alone, which is not recorded either.
template <int I>
int capture_dyn_local(const void* p, int size, const local_sec_info*, const local_tensor_spec*,
                      const local_tensor_spec*, void* node) {
  record_call(I, p, size, node);
  return 0;
}
template <int I>
int capture_plain(const void* p, int size, void* node) {
  record_call(I, p, size, node);
  return 0;
}
// Picks the function whose signature fits the row's kind and puts it into the cache under the
// entry's name. A layer that looks the name up finds this function there.
template <int I>
void bind_one() {
  void* f = kEntries[I].kind == kDynGlobal  ? reinterpret_cast<void*>(&capture_dyn_global<I>)
            : kEntries[I].kind == kDynLocal ? reinterpret_cast<void*>(&capture_dyn_local<I>)
                                            : reinterpret_cast<void*>(&capture_plain<I>);
  QYFunc::lib->cache[kEntries[I].name] = f;
}
// Expands to one bind_one call for each index of the table, which is the only way to turn a
// running index into a template argument.
template <int... I>
void bind_all(std::integer_sequence<int, I...>) {
  (bind_one<I>(), ...);
}
// The new library object has to be in place first, since binding writes into its cache. The
// pointer belongs to the whole process, so the tests call this inside child processes.
void bind_entries() {
  QYFunc::lib = new DynamicLibrary(std::string(QY_BINARY_DIR) +
                                   "/platform-lib/dynamic_kernels/libdynamic_kernel_recorder.so");
  bind_all(std::make_integer_sequence<int, kEntryCount>());
}

// Follows the writers' protocol: a call with null only measures, the second one writes. The buffer
// has four spare bytes filled with 0xEE; if the byte right behind the measured length has changed,
// the writer went past what it announced. The spare bytes are cut off before the result is
// returned.
bytes ir_param(dynamic_layer& d, bool local) {
  const int n = local ? d.write_local_ir_param(nullptr) : d.write_global_ir_param(nullptr);
  bytes b(n + 4, 0xEE);
  const int written = local ? d.write_local_ir_param(b.data()) : d.write_global_ir_param(b.data());
  EXPECT_EQ(written, n);
  EXPECT_EQ(b[n], 0xEE) << "wrote past its length";
  b.resize(n);
  return b;
}

std::map<std::string, bytes> pack(const std::string& dir, const std::string& body,
                                  const std::vector<std::string>& names) {
  EXPECT_EQ(run_python(dir,
                       "import struct\ndef put(name, data):\n"
                       "    open(name + '.bin', 'wb').write(data)\n" +
                           body),
            0);
  std::map<std::string, bytes> out;
  for (const std::string& n : names) out[n] = read_binary<uint8_t>(dir + "/" + n + ".bin");
  return out;
}

// Hands a recorded record to a numpy script, which opens it by name in the same directory.
void write_file(const std::string& path, const bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Leaves a comma after the last element, which Python accepts: {2, 4} becomes [2,4,], and an empty
// vector becomes an empty list.
std::string pylist(const std::vector<int>& v) {
  std::string s = "[";
  for (int x : v) s += std::to_string(x) + ",";
  return s + "]";
}

// A one-dimensional INT32 tensor whose values are present in host memory, so a layer can read them
// while its record is made. host_ints({1, 3, -2}) has shape {3} and 12 bytes of data.
tensor_param host_ints(std::initializer_list<int> values) {
  tensor_param p = tp(QYNET_NEURON, DTYPE_INT32, {static_cast<int>(values.size())});
  p.host_mem.assign_vector(std::vector<int32_t>(values));
  return p;
}

// A test adds its layers, sets addresses, local offsets and slices by tensor name, and then, in a
// child with the recording entries bound, gets an object from the registry and runs it. The record
// that comes back is compared with a fixture.
class QY7104XDataMove : public ::testing::Test {
 protected:
  void SetUp() override {
    new TPUInfo("QY7104X");
    net = std::make_unique<NetGraph>();
    net->clear();
    ts.get_timestep_table().resize(4);
  }
  int id(const std::string& name) { return net->get_tensor_id_by_name(name); }
  GraphNode* add(layer_param p, const Named& in, const Named& out) {
    return net->get_basic_graph()->add_layer(p, in, out);
  }
  // The object is chosen by chip and layer type, as the compiler would get it. It can serve other
  // layers of that type too, because run_global and run_local pass the layer's id; a test that has
  // run another layer sets the id back before it calls the IR writers.
  std::shared_ptr<qycompiler_layer> object_for(GraphNode* layer) {
    auto obj = QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(),
                                                    layer->param.layer_type);
    obj->setParam(net.get());
    obj->set_layer_id(layer->id);
    return obj;
  }
  void addr(const std::map<std::string, uint64_t>& a) {
    for (const auto& kv : a) net->get_tensor_global_mem(id(kv.first))->address = kv.second;
  }
  // Enters the tensor's local offset, which the local records then carry as its address.
  void lmem(const std::string& tensor, int offset) {
    ts.get_lmem_buffer()[mem_buffer_key{0, id(tensor), 0}] = mem_buffer_value{3, offset, 64};
  }
  // A work buffer takes two things, the flag on the node and an entry under {1, layer id, 1}. A
  // layer without them gets a marker for no buffer, such as the -1 in the tri_local_none fixture.
  void work_buffer(GraphNode* layer, int offset) {
    layer->param.imm_buffer_flag = 1;
    ts.get_lmem_buffer()[mem_buffer_key{1, layer->id, 1}] = mem_buffer_value{1, offset, 64};
  }
  // Local records describe the part of a tensor that one step holds. si has the shape {2, 6, 4, 5}
  // and the slice 1, 1, 3, 5, so the split_local fixture holds 1, 6, 3, 5: the channels are not
  // cut.
  void slice(const std::string& tensor, int n, int d, int h, int w) {
    tensor_param& t = net->get_tensor_param(id(tensor));
    t.n_slice = n;
    t.d_slice = d;
    t.h_slice = h;
    t.w_slice = w;
  }
  // Reads the buffer table and the slices through the pointers it is given, so both must be filled
  // in before. The margins are arrays of eight zeros here, one array for each side.
  void bind_local(qycompiler_layer& obj, GraphNode* layer, bool count_only) {
    obj.local_layer_setParam(&bdc, &gdma, layer->id, &ts, 1, false, false, false, ht, hb, wl, wr,
                             GROUP_NORMAL);
    obj.count_only = count_only;
  }
  // The node value 0x4000 is not a real object. The recording entries do not look behind it, and a
  // test can check that just this pointer was handed on. An empty record is returned if nothing
  // was called, so the comparison fails without reading from an empty vector.
  bytes run_global(qycompiler_layer& obj, GraphNode* layer) {
    Context ctx;
    ctx.m_cmd_id_node = reinterpret_cast<cmd_id_node*>(0x4000);
    g_calls.clear();
    obj.global_layer_proc_with_param(&ctx, layer->id);
    EXPECT_EQ(g_calls.size(), 1u);
    return g_calls.empty() ? bytes() : g_calls.back().record;
  }
  // Binds first and then runs, because local_layer_proc takes no layer argument and works on what
  // was bound last. The split test also checks that the node passed on is the address of bdc.
  bytes run_local(qycompiler_layer& obj, GraphNode* layer, bool count_only = false) {
    bind_local(obj, layer, count_only);
    g_calls.clear();
    obj.local_layer_proc();
    EXPECT_EQ(g_calls.size(), 1u);
    return g_calls.empty() ? bytes() : g_calls.back().record;
  }
  std::string last_entry() const { return g_calls.empty() ? "" : g_calls.back().name; }

  std::unique_ptr<NetGraph> net;
  // Filled in the parent before a child starts its part; the objects get a pointer to it in
  // bind_local.
  NetTimeStep ts;
  int bdc = 0, gdma = 0;
  int ht[8] = {0}, hb[8] = {0}, wl[8] = {0}, wr[8] = {0};
};

// ---- concat, split, slices, tile, expand, transpose

TEST_F(QY7104XDataMove, MovingRecordsMatchTheirPackedFixtures) {
  const std::string dir = make_temp_dir();
  ASSERT_FALSE(dir.empty());
  QY_REQUIRE_NUMPY();
  // The formats show each record's layout, padding included. A pointer field is packed as a zero
  // Q, and its array follows in a second struct.pack, as concat_arrays and the split functions
  // leave it. Some records serve more than one path: the strideslice fixture, for one, is expected
  // from both the global and the local run.
  const auto fx =
      pack(dir, R"(
head = struct.pack('<iiQ', 3, -3, 0)
put('concat_global', head + struct.pack('<3i', 0, 0, 1))
put('concat_local', head + struct.pack('<3i', 0, 1, 0))
put('concat_ir_no_steps', struct.pack('<5i', 3, -3, 0, 0, 0))
put('concat_ir_global', struct.pack('<5i', 3, -3, 0, 0, 1))
put('concat_ir_local', struct.pack('<5i', 3, -3, 0, 1, 0))
put('split_global', struct.pack('<QQ8iiii4xQi4x', 0x10000, 0, 2, 6, 4, 5, 0, 0, 0, 0, 4, 1, 2, 0, 1)
    + struct.pack('<2Q', 0x20000, 0x30000) + struct.pack('<2i', 2, 4))
put('split_local', struct.pack('<i4xQ4iiiQi4x', 0x100, 0, 1, 6, 3, 5, 1, 2, 0, 1)
    + struct.pack('<2I', 0x800, 0xa00) + struct.pack('<2i', 2, 4))
z5 = [0] * 5
put('slice', struct.pack('<ii8i8i8i', 0, 0, 1, 0, 4, *z5, 3, 10, 6, *z5, 1, 1, 1, *z5))
put('slice_clamped', struct.pack('<ii8i8i8i', 0, 0, 0, 0, 2, *z5, 4, 10, 6, *z5, 1, 1, 1, *z5))
put('slice_ir', struct.pack('<i', 2))
z4 = [0] * 4
put('strideslice', struct.pack('<ii8i8i8i', 0, 0, 0, 64, 0, 0, *z4, 1, 128, 8, 8, *z4, 1, 1, 2, 2, *z4))
put('strideslice_ir', struct.pack('<ii8i8i8iiiiiB3x', 3, 5, 0, 1, 2, *z5, 4, 5, 6, *z5, 1, 1, 2, *z5,
                                  3, 4, 2, 8, 1))
put('strideslice_ir_static', struct.pack('<ii8i8i8iiiiiB3x', 0, 0, 0, 64, 0, 0, *z4, 1, 128, 8, 8, *z4,
                                         1, 1, 2, 2, *z4, 4, 0, 0, 0, 0))
z6 = [0] * 6
put('tile_global', struct.pack('<QQQ8i8iiii4x', 0x40000, 0x60000, 0x50000, 2, 3, 4, 5, *z4,
                               1, 2, 1, 3, *z4, 4, 0, 0))
put('tile_local', struct.pack('<ii8i8iiii', 0x100, 0x900, 1, 3, 2, 5, *z4, 1, 2, 1, 3, *z4, 4, 0, 0))
put('tile_from_input', struct.pack('<QQQ8i8iiii4x', 0x70000, 0x90000, 0x80000, 2, 3, *z6,
                                   3, 2, *z6, 2, 1, 0))
put('expand_global', struct.pack('<QQQ8i8iiii4x', 0xa0000, 0xc0000, 0xb0000, 1, 3, 1, *z5,
                                 2, 1, 4, *z5, 3, 0, 0))
put('expand_keep', struct.pack('<QQQ8i8iiii4x', 0, 0, 0, 3, 1, *z6, 1, 4, *z6, 2, 0, 0))
put('expand_local', struct.pack('<ii8i8iiii', 0x200, 0x600, 1, 1, 2, 4, *z4, 1, 8, 1, 1, *z4, 4, 0, 0))
tr = struct.pack('<Q8Iii', 0xd0000, 0, 2, 1, *z5, 0, 0)
put('transpose', tr + struct.pack('<iiQ', 0, 0, 0) + b'\x00')
put('transpose_query', tr + struct.pack('<iiQ', 1, 0, 0) + b'\x01')
put('transpose_ir', tr)
)",
           {"concat_global",         "concat_local", "concat_ir_no_steps", "concat_ir_global",
            "concat_ir_local",       "split_global", "split_local",        "slice",
            "slice_clamped",         "slice_ir",     "strideslice",        "strideslice_ir",
            "strideslice_ir_static", "tile_global",  "tile_local",         "tile_from_input",
            "expand_global",         "expand_keep",  "expand_local",       "transpose",
            "transpose_query",       "transpose_ir"});

  // The axis -3 reaches the concat record as it is, unlike the split below, whose -3 arrives as 1.
  // The last three ints are flags, one per input, that say which of them already lie in place.
  layer_param cp(QYNET_CONCAT);
  cp.layer_param_u.concat_param.concat_axis = -3;
  GraphNode* concat = add(cp,
                          Named{{"c0", tp(QYNET_NEURON, DTYPE_FP32, {1, 4, 2, 2})},
                                {"c1", tp(QYNET_NEURON, DTYPE_FP32, {1, 4, 2, 2})},
                                {"c2", tp(QYNET_NEURON, DTYPE_FP32, {1, 4, 2, 2})}},
                          Named{{"co", tp(QYNET_NEURON, DTYPE_FP32, {1, 12, 2, 2})}});
  // Two different inputs are marked so that each path is seen to read its own source: the global
  // record must end in 0, 0, 1 for c2 and the local one in 0, 1, 0 for c1.
  net->get_tensor_param(id("c2")).st_by_concatway_flag = 1;  // stored in place globally
  ts.set_st_by_localconcatway_flag(id("c1"), concat->id);    // and in the group
  for (const char* t : {"c0", "c1", "c2", "co"}) lmem(t, 0x100);

  // Six channels are cut into 2 and 4. Both the output addresses and the sizes stand behind
  // pointers, so this layer exercises the appended arrays with two different element widths in the
  // global record.
  layer_param sp(QYNET_SPLIT_TF);
  sp.layer_param_u.split_tf_layer_param.axis = -3;
  sp.layer_param_u.split_tf_layer_param.split_num = 2;
  sp.layer_param_u.split_tf_layer_param.split_size[0] = 2;
  sp.layer_param_u.split_tf_layer_param.split_size[1] = 4;
  GraphNode* split = add(sp, Named{{"si", tp(QYNET_NEURON, DTYPE_FP16, {2, 6, 4, 5})}},
                         Named{{"s0", tp(QYNET_NEURON, DTYPE_FP16, {2, 2, 4, 5})},
                               {"s1", tp(QYNET_NEURON, DTYPE_FP16, {2, 4, 4, 5})}});
  addr({{"si", 0x10000}, {"s0", 0x20000}, {"s1", 0x30000}});
  // One piece: the kernels read split_num 1 as an equal split into
  // split_size[0] parts, so the whole axis must arrive as {1}, not as its size
  // (that would write six parts through a one-entry address array).
  layer_param sp1(QYNET_SPLIT_TF);
  sp1.layer_param_u.split_tf_layer_param.axis = 1;
  sp1.layer_param_u.split_tf_layer_param.split_num = 1;
  sp1.layer_param_u.split_tf_layer_param.split_size[0] = 1;  // one equal part
  GraphNode* split1 = add(sp1, Named{{"ui", tp(QYNET_NEURON, DTYPE_FP16, {2, 6, 4, 5})}},
                          Named{{"u0", tp(QYNET_NEURON, DTYPE_FP16, {2, 6, 4, 5})}});
  addr({{"ui", 0x40000}, {"u0", 0x50000}});
  lmem("ui", 0x100);
  lmem("u0", 0x800);
  // The split along the channels is left whole in that axis; only items and height are cut, as for
  // si below.
  slice("ui", 1, 1, 3, 5);
  lmem("si", 0x100);
  lmem("s0", 0x800);
  lmem("s1", 0xa00);
  slice("si", 1, 1, 3, 5);

  // Axis 1 whole by the mask; axis 2 from -2 to the end (size -1).
  layer_param slp(QYNET_SLICE);
  slp.layer_param_u.slice_param.slice_mask = 2;
  // Start, size and mask become begin and end: axis 0 from 1 with 2 elements is 1 to 3, axis 1 is
  // whole because bit 1 of mask 2 is set, so its 3 and 5 are ignored and it is 0 to 10, and axis 2
  // from -2 to the end is 4 to 6.
  GraphNode* sl = add(slp,
                      Named{{"xi", tp(QYNET_NEURON, DTYPE_FP32, {4, 10, 6})},
                            {"sb", host_ints({1, 3, -2})},
                            {"ss", host_ints({2, 5, -1})}},
                      Named{{"xo", tp(QYNET_NEURON, DTYPE_FP32, {2, 10, 2})}});
  // Axis 2 from 2 with 10 elements runs past the end: clamped to 6.
  slp.layer_param_u.slice_param.slice_mask = 0;
  // A size of -1 reaches to the end of its axis, so axes 0 and 1 become 0 to 4 and 0 to 10. On
  // axis 2 the sum 2 + 10 would be 12, and the record holds 6.
  GraphNode* sl2 = add(slp,
                       Named{{"xi", tp(QYNET_NEURON, DTYPE_FP32, {4, 10, 6})},
                             {"sb2", host_ints({0, 0, 2})},
                             {"ss2", host_ints({-1, -1, 10})}},
                       Named{{"xo2", tp(QYNET_NEURON, DTYPE_FP32, {4, 10, 4})}});

  layer_param ssp(QYNET_STRIDESLICE);
  stride_slice_layer_param& ss = ssp.layer_param_u.stride_slice_param;
  ss.shape_size = 4;
  // Takes the upper half of the channels and every second row and column, so 1x128x8x8 becomes
  // 1x64x4x4. Entries beyond shape_size are zeros in the record.
  const int sb[4] = {0, 64, 0, 0}, se[4] = {1, 128, 8, 8}, st[4] = {1, 1, 2, 2};
  for (int i = 0; i < 4; ++i) {
    ss.begin_index[i] = sb[i];
    ss.end_index[i] = se[i];
    ss.stride[i] = st[i];
  }
  GraphNode* strided = add(ssp, Named{{"ri", tp(QYNET_NEURON, DTYPE_FP32, {1, 128, 8, 8})}},
                           Named{{"ro", tp(QYNET_NEURON, DTYPE_FP32, {1, 64, 4, 4})}});
  for (const char* t : {"ri", "ro"}) lmem(t, 0x100);
  // The slices cover the whole plane, so the local record has the same bounds as the global one
  // and both are compared with one fixture.
  slice("ri", 1, 1, 8, 8);
  slice("ro", 1, 1, 4, 4);
  // Only written to the IR: masks in the IR's order, bounds from a tensor.
  layer_param ssq(QYNET_STRIDESLICE);
  stride_slice_layer_param& sq = ssq.layer_param_u.stride_slice_param;
  sq.shape_size = 3;
  // The masks are all different, so their places in the IR can be told apart: 3 and 5 stand at the
  // front, and behind the rank 3 come 4, 2 and 8 for ellipsis, new axis and shrink axis. The final
  // byte is 1 because qb supplies the bounds; the static layer above has 0 there.
  sq.begin_mask = 3;
  sq.end_mask = 5;
  for (int i = 0; i < 3; ++i) {
    sq.begin_index[i] = i;
    sq.end_index[i] = 4 + i;
    sq.stride[i] = i == 2 ? 2 : 1;
  }
  sq.shrink_axis_mask = 8;
  sq.new_axis_mask = 2;
  sq.ellipsis_mask = 4;
  GraphNode* strided_ir =
      add(ssq, Named{{"qi", tp(QYNET_NEURON, DTYPE_FP32, {4, 5, 6})}, {"qb", host_ints({0, 1, 2})}},
          Named{{"qo", tp(QYNET_NEURON, DTYPE_FP32, {4, 4, 2})}});

  layer_param tlp(QYNET_TILE);
  tile_layer_param& tl = tlp.layer_param_u.tile_param;
  tl.coeff_is_fixed = 1;
  const int coeff[4] = {1, 2, 1, 3};
  for (int i = 0; i < 4; ++i) tl.tile_coeff[i] = coeff[i];
  tlp.global_buffer_addr = 0x60000;
  // The tile record keeps the work buffer between the two tensors: 0x40000 for the input, 0x60000
  // for the buffer, 0x50000 for the output.
  GraphNode* tile = add(tlp, Named{{"ti", tp(QYNET_NEURON, DTYPE_FP32, {2, 3, 4, 5})}},
                        Named{{"to", tp(QYNET_NEURON, DTYPE_FP32, {2, 6, 4, 15})}});
  addr({{"ti", 0x40000}, {"to", 0x50000}});
  lmem("ti", 0x100);
  lmem("to", 0x900);
  // The local record takes its shape 1, 3, 2, 5 from this slice, while the repeat counts 1, 2, 1,
  // 3 stay as they are.
  slice("ti", 1, 1, 2, 5);
  // Counts from input 1: the record takes them, not the parameter's 9s.
  tile_layer_param& t2 = tlp.layer_param_u.tile_param;
  t2.coeff_is_fixed = 0;
  // The type follows the number of axes in the record, so this one ends in 2, 1, 0 where the first
  // tile had 4, 0, 0.
  t2.type = 1;
  t2.tile_coeff[0] = t2.tile_coeff[1] = 9;
  tlp.global_buffer_addr = 0x90000;
  GraphNode* tile2 =
      add(tlp, Named{{"t2i", tp(QYNET_NEURON, DTYPE_FP32, {2, 3})}, {"t2r", host_ints({3, 2})}},
          Named{{"t2o", tp(QYNET_NEURON, DTYPE_FP32, {6, 6})}});
  addr({{"t2i", 0x70000}, {"t2o", 0x80000}});

  layer_param exp(QYNET_EXPAND);
  expand_layer_param& ex = exp.layer_param_u.expand_param;
  ex.output_shape_is_fixed = 1;
  ex.output_dim = 3;
  ex.output_shape[0] = 2;
  ex.output_shape[1] = 3;
  ex.output_shape[2] = 4;
  exp.global_buffer_addr = 0xc0000;
  // An expand is handed to the tile entry. The input {3, 1} is filled up with leading ones to {1,
  // 3, 1}, and each count is the target over that extent: 2, 1 and 4 for the target {2, 3, 4}.
  GraphNode* expand = add(exp, Named{{"ei", tp(QYNET_NEURON, DTYPE_FP32, {3, 1})}},
                          Named{{"eo", tp(QYNET_NEURON, DTYPE_FP32, {2, 3, 4})}});
  addr({{"ei", 0xa0000}, {"eo", 0xb0000}});
  ex.output_dim = 2;
  ex.output_shape[0] = -1;  // keeps the input's extent
  ex.output_shape[1] = 4;
  exp.global_buffer_addr = 0;
  // The extent -1 gives the count 1, and 4 over 1 gives 4, so the record repeats {3, 1} by {1, 4}.
  // No addresses are set for ki and ko, which is why this fixture starts with three zeros.
  GraphNode* expand_keep = add(exp, Named{{"ki", tp(QYNET_NEURON, DTYPE_FP32, {3, 1})}},
                               Named{{"ko", tp(QYNET_NEURON, DTYPE_FP32, {3, 4})}});
  ex.output_dim = 4;
  const int eshape[4] = {2, 8, 4, 4};
  for (int i = 0; i < 4; ++i) ex.output_shape[i] = eshape[i];
  // The counts come from the whole shapes, not from the slice: the height is 4 in both tensors, so
  // its count is 1, although the slice set below holds only 2 rows.
  GraphNode* expand_local = add(exp, Named{{"li", tp(QYNET_NEURON, DTYPE_FP32, {2, 1, 4, 4})}},
                                Named{{"lo", tp(QYNET_NEURON, DTYPE_FP32, {2, 8, 4, 4})}});
  lmem("li", 0x200);
  lmem("lo", 0x600);
  slice("li", 1, 1, 2, 4);

  layer_param trp(QYNET_TRANSPOSE);
  // The record has room for eight entries of the order. Three are written for this
  // three-dimensional input and the other five stay 0.
  int* order = trp.layer_param_u.transpose_param.order;
  order[0] = 0;
  order[1] = 2;
  order[2] = 1;
  order[3] = 5;  // beyond the input's dimensions: not written
  trp.global_buffer_addr = 0xd0000;
  GraphNode* transpose = add(trp, Named{{"pi", tp(QYNET_NEURON, DTYPE_FP32, {2, 3, 4})}},
                             Named{{"po", tp(QYNET_NEURON, DTYPE_FP32, {2, 4, 3})}});

  // bind_entries replaces a library pointer shared by the whole process, and inside the child this
  // does not reach the other tests. The order within the block counts: the IR writers work for the
  // layer the object is bound to, so slo and sso get their id again after another run, and the
  // time step is taken from co only after the records that need it have been made.
  QY_IN_CHILD(false, {
    bind_entries();
    auto co = object_for(concat);
    auto& cd = dynamic_cast<dynamic_layer&>(*co);
    EXPECT_EQ(run_global(*co, concat), fx.at("concat_global"));
    EXPECT_EQ(last_entry(), "backend_api_concat_global");
    EXPECT_EQ(run_local(*co, concat), fx.at("concat_local"));
    EXPECT_EQ(last_entry(), "backend_api_concat_local");
    EXPECT_EQ(cd.write_global_ir_param(nullptr), 20);
    EXPECT_EQ(cd.write_local_ir_param(nullptr), 20);
    EXPECT_EQ(ir_param(cd, false), fx.at("concat_ir_global"));
    EXPECT_EQ(ir_param(cd, true), fx.at("concat_ir_local"));
    co->time_step = nullptr;  // no time-step object: nothing lies in place
    EXPECT_EQ(ir_param(cd, true), fx.at("concat_ir_no_steps"));
    EXPECT_EQ(cd.get_fw_layer_type(), 7);

    auto spo = object_for(split);
    EXPECT_EQ(run_global(*spo, split), fx.at("split_global"));
    EXPECT_EQ(run_local(*spo, split), fx.at("split_local"));
    EXPECT_EQ(last_entry(), "backend_api_split_local");
    EXPECT_EQ(g_calls.back().node, &bdc);
    auto one = object_for(split1);
    const bytes g1 = run_global(*one, split1), l1 = run_local(*one, split1);
    EXPECT_EQ(field<int32_t>(g1, 56), 1);
    EXPECT_EQ(field<int32_t>(g1, g1.size() - 4), 1);  // split_size[0]
    EXPECT_EQ(field<int32_t>(l1, 36), 1);
    EXPECT_EQ(field<int32_t>(l1, l1.size() - 4), 1);

    auto slo = object_for(sl);
    auto& sld = dynamic_cast<dynamic_layer&>(*slo);
    EXPECT_EQ(run_global(*slo, sl), fx.at("slice"));
    EXPECT_EQ(last_entry(), "backend_api_strideslice_global");
    EXPECT_EQ(run_global(*slo, sl2), fx.at("slice_clamped"));
    slo->set_layer_id(sl->id);
    EXPECT_EQ(ir_param(sld, false), fx.at("slice_ir"));
    EXPECT_EQ(sld.get_fw_layer_type(), 98);
    qycompiler_layer::intermedia_buf_info_st info;
    info.size = info.size2 = 5;
    info.use_arm_reserved = true;
    slo->get_global_buffer_size(sl->id, info);
    EXPECT_EQ(info.size + info.size2 + info.use_arm_reserved, 0u);
    write_file(dir + "/slice_rec.bin", fx.at("slice"));

    auto sso = object_for(strided);
    auto& ssd = dynamic_cast<dynamic_layer&>(*sso);
    EXPECT_EQ(run_global(*sso, strided), fx.at("strideslice"));
    EXPECT_EQ(run_local(*sso, strided), fx.at("strideslice"));
    EXPECT_EQ(last_entry(), "backend_api_strideslice_local");
    sso->set_layer_id(strided->id);
    EXPECT_EQ(ir_param(ssd, false), fx.at("strideslice_ir_static"));
    sso->set_layer_id(strided_ir->id);
    EXPECT_EQ(ir_param(ssd, false), fx.at("strideslice_ir"));
    EXPECT_EQ(ssd.get_fw_layer_type(), 51);

    auto to = object_for(tile);
    EXPECT_EQ(run_global(*to, tile), fx.at("tile_global"));
    EXPECT_EQ(run_local(*to, tile), fx.at("tile_local"));
    EXPECT_EQ(run_global(*to, tile2), fx.at("tile_from_input"));
    write_file(dir + "/tile_rec.bin", fx.at("tile_global"));
    write_file(dir + "/tile2_rec.bin", fx.at("tile_from_input"));

    auto eo = object_for(expand);
    EXPECT_EQ(run_global(*eo, expand), fx.at("expand_global"));
    EXPECT_EQ(last_entry(), "backend_api_tile_global");
    EXPECT_EQ(run_global(*eo, expand_keep), fx.at("expand_keep"));
    EXPECT_EQ(run_local(*eo, expand_local), fx.at("expand_local"));
    EXPECT_EQ(last_entry(), "backend_api_tile_local");
    write_file(dir + "/expand_rec.bin", fx.at("expand_global"));
    write_file(dir + "/expand_keep_rec.bin", fx.at("expand_keep"));

    auto tro = object_for(transpose);
    auto& trd = dynamic_cast<dynamic_layer&>(*tro);
    EXPECT_EQ(run_global(*tro, transpose), fx.at("transpose"));
    EXPECT_EQ(g_calls.back().node, reinterpret_cast<void*>(0x4000));
    EXPECT_EQ(ir_param(trd, false), fx.at("transpose_ir"));
    EXPECT_EQ(trd.get_fw_layer_type(), 49);
  });
}

// numpy gives the meaning: the slice record cuts what numpy's slice of the
// starts, sizes and mask cuts; the tile and expand records fed to
// numpy.tile give the layers' numpy.tile and numpy.broadcast_to; the split
// sizes give numpy.split's pieces.
TEST_F(QY7104XDataMove, RecordsMeanWhatNumpyComputes) {
  const std::string dir = make_temp_dir();
  ASSERT_FALSE(dir.empty());
  QY_REQUIRE_NUMPY();
  // A negative start counts from the end of its axis, and a mask bit takes the axis whole. In the
  // last row mask 9 has bits 0 and 3 set, so axes 0 and 3 are whole, and axis 1 from -1 with one
  // element is the last of its three.
  const struct {
    std::vector<int> shape, start, size;
    uint32_t mask;
  } slices[] = {{{4, 10, 6}, {1, 3, -2}, {2, 5, -1}, 2},
                {{4, 10, 6}, {0, 0, 2}, {-1, -1, 10}, 0},
                {{3, 5}, {-3, 4}, {3, 1}, 0},
                {{2, 3, 4, 5}, {1, -1, 0, 2}, {-1, 1, 4, 2}, 9}};
  const struct {
    std::vector<int> shape, coeff;
  } tiles[] = {{{2, 3, 4, 5}, {1, 2, 1, 3}}, {{3, 1}, {2, 5}}, {{1, 2, 3}, {2, 1, 2}}};
  // The targets add leading axes, keep an extent with -1 or widen an axis of extent 1 in the
  // middle. Each must come out as numpy's broadcast_to does it.
  const struct {
    std::vector<int> shape, target;
  } expands[] = {
      {{3, 1}, {2, 3, 4}}, {{3, 1}, {-1, 4}}, {{1, 4}, {2, 3, 4}}, {{2, 1, 3}, {2, 5, 3}}};
  // With split_num 1 the single size is a number of equal parts, so the second row cuts 6 into
  // three pieces of 2. Otherwise the sizes are lengths, and a -1 takes what is left: in the third
  // row 8 - 1 - 4 = 3.
  const struct {
    std::vector<int> shape;
    int axis, split_num;
    std::vector<int> sizes;
  } splits[] = {
      {{2, 6, 4, 5}, -3, 2, {2, 4}}, {{2, 6, 4, 6}, -1, 1, {3}}, {{8, 3}, 0, 3, {1, -1, 4}}};

  // Each case adds its own piece of checking code to one script, which is run once at the end. A
  // mismatch prints the case and clears ok, so one run reports all the cases that differ.
  std::string script = "import numpy as np, struct\nok = True\n";
  QY_IN_CHILD(false, {
    bind_entries();
    int k = 0;
    for (const auto& c : slices) {
      // Clearing the graph lets each case use the names x and y again. The object is made anew for
      // each case, after its layer has been added.
      net->clear();
      layer_param p(QYNET_SLICE);
      p.layer_param_u.slice_param.slice_mask = c.mask;
      // The case's shape is a vector and tp is written with a brace list, so a one-element tensor
      // is made first and its rank and extents are filled in afterwards.
      tensor_param x = tp(QYNET_NEURON, DTYPE_FP32, {1});
      x.dims = static_cast<int>(c.shape.size());
      for (int i = 0; i < x.dims; ++i) x.shape[i] = c.shape[i];
      tensor_param b = host_ints({0}), s = host_ints({0});
      // The length in the descriptor and the host data behind it have to agree, as the layer reads
      // one value per axis of x.
      b.shape[0] = s.shape[0] = x.dims;
      b.host_mem.assign_vector(std::vector<int32_t>(c.start.begin(), c.start.end()));
      s.host_mem.assign_vector(std::vector<int32_t>(c.size.begin(), c.size.end()));
      // The output takes x's descriptor for simplicity: the check uses the bounds in the record
      // and not the shape of y.
      GraphNode* l = add(p, Named{{"x", x}, {"b", b}, {"s", s}}, Named{{"y", x}});
      auto o = object_for(l);
      write_file(dir + "/slice" + std::to_string(k) + ".bin", run_global(*o, l));
      script += "r = np.frombuffer(open('slice" + std::to_string(k) +
                ".bin','rb').read(), '<i4')\n" + "shape, start, size, mask = " + pylist(c.shape) +
                ", " + pylist(c.start) + ", " + pylist(c.size) + ", " + std::to_string(c.mask) +
                "\n";
      // Read as ints, the record has two masks first, then begin at 2, end at 10 and stride at 18,
      // eight entries each. The expected cut wraps the start with % before adding the size,
      // because a plain slice from -1 to -1 + 1 = 0 would be empty in numpy.
      script += R"(x = np.arange(np.prod(shape)).reshape(shape)
d = len(shape)
# numpy's own reading: a negative start counts from the end, an end past the
# axis stops at it.
want = x[tuple(slice(None) if (mask >> i) & 1 else
               slice(start[i], None if size[i] == -1 else start[i] % shape[i] + size[i])
               for i in range(d))]
b, e, s = r[2:2 + d], r[10:10 + d], r[18:18 + d]
got = x[tuple(slice(b[i], e[i], s[i]) for i in range(d))]
if got.shape != want.shape or not (got == want).all():
    print('slice', shape, start, size, mask, got.shape, want.shape); ok = False
if r[0] != 0 or r[1] != 0 or (r[2 + d:10] != 0).any():
    print('slice masks or tail not 0'); ok = False
)";
      ++k;
    }
    k = 0;
    for (const auto& c : tiles) {
      net->clear();
      layer_param p(QYNET_TILE);
      p.layer_param_u.tile_param.coeff_is_fixed = 1;
      for (size_t i = 0; i < c.coeff.size(); ++i)
        p.layer_param_u.tile_param.tile_coeff[i] = c.coeff[i];
      tensor_param x = tp(QYNET_NEURON, DTYPE_FP32, {1});
      x.dims = static_cast<int>(c.shape.size());
      for (int i = 0; i < x.dims; ++i) x.shape[i] = c.shape[i];
      GraphNode* l = add(p, Named{{"x", x}}, Named{{"y", x}});
      auto o = object_for(l);
      write_file(dir + "/tile" + std::to_string(k) + ".bin", run_global(*o, l));
      // Bytes 24 to 96 leave out the three 64-bit addresses. Of the 18 ints that remain, the shape
      // starts at 0, the counts at 8, and entry 16 is the number of axes.
      script += "r = np.frombuffer(open('tile" + std::to_string(k) +
                ".bin','rb').read()[24:96], '<i4')\nshape = " + pylist(c.shape) +
                "\ncoeff = " + pylist(c.coeff) + "\n" + R"(d = r[16]
x = np.arange(np.prod(shape)).reshape(shape)
got = np.tile(x.reshape(r[:d]), r[8:8 + d])
want = np.tile(x, coeff)
if d != len(shape) or got.shape != want.shape or not (got == want).all():
    print('tile', shape, coeff); ok = False
)";
      ++k;
    }
    k = 0;
    for (const auto& c : expands) {
      net->clear();
      layer_param p(QYNET_EXPAND);
      expand_layer_param& e = p.layer_param_u.expand_param;
      e.output_shape_is_fixed = 1;
      e.output_dim = static_cast<int>(c.target.size());
      for (size_t i = 0; i < c.target.size(); ++i) e.output_shape[i] = c.target[i];
      tensor_param x = tp(QYNET_NEURON, DTYPE_FP32, {1});
      x.dims = static_cast<int>(c.shape.size());
      for (int i = 0; i < x.dims; ++i) x.shape[i] = c.shape[i];
      GraphNode* l = add(p, Named{{"x", x}}, Named{{"y", x}});
      auto o = object_for(l);
      write_file(dir + "/expand" + std::to_string(k) + ".bin", run_global(*o, l));
      // An expand yields a tile record, so it is read at the same offsets. To get numpy's target,
      // a -1 is replaced by the input extent aligned from the right: {-1, 4} over {3, 1} means {3,
      // 4}.
      script += "r = np.frombuffer(open('expand" + std::to_string(k) +
                ".bin','rb').read()[24:96], '<i4')\nshape = " + pylist(c.shape) +
                "\ntarget = " + pylist(c.target) + "\n" + R"(d = r[16]
x = np.arange(np.prod(shape)).reshape(shape)
full = [t if t >= 0 else shape[i - (len(target) - len(shape))] for i, t in enumerate(target)]
got = np.tile(x.reshape(r[:d]), r[8:8 + d])
want = np.broadcast_to(x, full)
if d != len(target) or got.shape != want.shape or not (got == want).all():
    print('expand', shape, target); ok = False
)";
      ++k;
    }
    k = 0;
    for (const auto& c : splits) {
      net->clear();
      layer_param p(QYNET_SPLIT_TF);
      split_tf_layer_param_t& s = p.layer_param_u.split_tf_layer_param;
      s.axis = c.axis;
      s.split_num = c.split_num;
      for (size_t i = 0; i < c.sizes.size(); ++i) s.split_size[i] = c.sizes[i];
      tensor_param x = tp(QYNET_NEURON, DTYPE_FP32, {1});
      x.dims = static_cast<int>(c.shape.size());
      for (int i = 0; i < x.dims; ++i) x.shape[i] = c.shape[i];
      // Three outputs are given to every case, which is enough for the cases with three pieces.
      // How many the record uses is taken from its own count.
      GraphNode* l = add(p, Named{{"x", x}}, Named{{"y0", x}, {"y1", x}, {"y2", x}});
      auto o = object_for(l);
      write_file(dir + "/split" + std::to_string(k) + ".bin", run_global(*o, l));
      // The axis is at offset 52 and the count n at 56. The appended addresses take 8 * n bytes
      // behind the 80-byte record and the sizes come after them, at 104 for three pieces. The axis
      // must be counted from the front: -3 of four axes is 1.
      script +=
          "r = open('split" + std::to_string(k) + ".bin','rb').read()\nshape = " + pylist(c.shape) +
          "\naxis, num, sizes = " + std::to_string(c.axis) + ", " + std::to_string(c.split_num) +
          ", " + pylist(c.sizes) + "\n" + R"(ax, n = struct.unpack_from('<ii', r, 52)
got = struct.unpack_from('<%di' % n, r, 80 + 8 * n)
x = np.arange(np.prod(shape)).reshape(shape)
if num == 1:
    want = np.split(x, sizes[0], axis)
else:
    known = sum(v for v in sizes if v >= 0)
    full = [v if v >= 0 else shape[axis] - known for v in sizes]
    want = np.split(x, np.cumsum(full)[:-1], axis)
if ax != axis % len(shape) or [p.shape[ax] for p in want] != list(got):
    print('split', shape, axis, sizes, got); ok = False
)";
      ++k;
    }
    script += "raise SystemExit(0 if ok else 1)\n";
    EXPECT_EQ(run_python(dir, script), 0);
  });
}

// The scratch size of a transpose is not computed by the layer but asked of the backend, through
// the same entry that also generates code. Two things tell the calls apart: the int at offset 48
// and whether a size target is passed.
TEST_F(QY7104XDataMove, TransposeAsksTheBackendForItsScratch) {
  layer_param trp(QYNET_TRANSPOSE);
  trp.layer_param_u.transpose_param.order[0] = 1;
  trp.layer_param_u.transpose_param.order[1] = 0;
  trp.global_buffer_addr = 0x5000;
  // The order is given twice, in the parameter and as a second input. The input is what makes the
  // record's flag at offset 40 become 1.
  GraphNode* l =
      add(trp, Named{{"a", tp(QYNET_NEURON, DTYPE_FP32, {6, 8})}, {"o", host_ints({1, 0})}},
          Named{{"b", tp(QYNET_NEURON, DTYPE_FP32, {8, 6})}});
  QY_IN_CHILD(false, {
    bind_entries();
    auto obj = object_for(l);
    for (uint64_t size : {uint64_t{0}, uint64_t{4096}, uint64_t{0x180000000}}) {
      // Set before the call, since the recording entry copies it into the target while it runs.
      // The last of the three sizes, 0x180000000, does not fit into 32 bits, so a result cut short
      // on the way would be seen.
      g_transpose_scratch = size;
      g_calls.clear();
      qycompiler_layer::intermedia_buf_info_st info;
      // Starts with a value other than 0, so the check below shows that the query itself clears
      // the second size.
      info.size2 = 7;
      obj->get_global_buffer_size(l->id, info);
      EXPECT_EQ(info.size, size);
      EXPECT_EQ(info.size2, 0u);
      // Stops the block if nothing was recorded, as the lines below index the first call.
      ASSERT_EQ(g_calls.size(), 1u);
      const bytes& r = g_calls[0].record;
      EXPECT_EQ(g_calls[0].node, nullptr) << "the query emits no commands";
      // Offset 40 lies behind the 8-byte buffer address and the eight order entries, which take 32
      // bytes.
      EXPECT_EQ(field<int32_t>(r, 40), 1) << "order from a tensor";
      EXPECT_EQ(field<int32_t>(r, 48), 1);
      EXPECT_EQ(r.back(), 1) << "the size target is set";
    }
    g_transpose_scratch = 99;
    const bytes r = run_global(*obj, l);
    EXPECT_EQ(field<int32_t>(r, 48), 0);
    EXPECT_EQ(r.back(), 0) << "code generation passes no size target";
  });
}

// ---- pad, rearrangement, resampling, constant fill, triangularize

TEST_F(QY7104XDataMove, ReshapingRecordsMatchTheirPackedFixtures) {
  const std::string dir = make_temp_dir();
  ASSERT_FALSE(dir.empty());
  QY_REQUIRE_NUMPY();
  // Some fixtures stand for several paths: pad, b2s and fill are each compared with the record and
  // with the IR block, and pad and fill with the local record too. A layer whose local record
  // differs has a second fixture.
  const auto fx = pack(dir, R"(
put('pad', struct.pack('<8iif', 0, 0, 0, 0, 1, 2, 3, 4, 0, 1.5))
put('pad3d', struct.pack('<B7xQQ5i10iifi', 0, 0xe0000, 0xf0000, 1, 2, 3, 4, 5,
                         0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 1, -2.0, 0))
put('reorg_global', struct.pack('<QQQ4iiiiii4x', 0x100000, 0, 0x110000, 1, 128, 12, 12, 4, 2, 2, 0, 0))
put('reorg_local', struct.pack('<QQQ4iiiiii4x', 0x300, 0x2300, 0x1300, 1, 128, 12, 12, 4, 2, 2, 0, 0))
put('d2s', struct.pack('<QQ8i8i', 0x120000, 0x130000, 1, 8, 2, 3, 0, 0, 0, 0,
                       4, 2, 3, 1, 0, 1, 1, 1))
put('b2s', struct.pack('<8x2i4i', 2, 3, 0, 1, 2, 3))
put('shuffle', struct.pack('<QQ8iiii4x', 0x140000, 0x150000, 1, 6, 4, 4, 0, 0, 0, 0, 4, 3, 2))
put('up_global', struct.pack('<QQ7i4x', 0x160000, 0x170000, 1, 16, 8, 8, 2, 1, 0))
put('up_local', struct.pack('<QQ7i4x', 0x400, 0x1400, 3, 16, 4, 8, 2, 1, 0))
put('upmask', struct.pack('<QQQ7i4x', 0x180000, 0x190000, 0x1a0000, 1, 4, 4, 4, 4, 8, 8))
put('interp_global', struct.pack('<QQ8iBB2xii4x', 0x1b0000, 0x1c0000, 1, 3, 4, 6, 8, 12, 1, 2,
                                 1, 0, 4, 1))
put('interp_local', struct.pack('<10iBB2xii', 0x500, 0x1500, 1, 3, 4, 6, 8, 12, 1, 2, 1, 0, 4, 0))
put('grid', struct.pack('<QQQ10i', 0x1d0000, 0x1e0000, 0x1f0000, 1, 3, 4, 5, 6, 7, 1, 2, 1, 0))
put('fill', struct.pack('<fi', 1.0, 0))
put('tri_global', struct.pack('<ii', 1, -1))
put('tri_local', struct.pack('<iii', 1, -1, 0x3300))
put('tri_local_none', struct.pack('<iii', 1, -1, -1))
)",
                       {"pad", "pad3d", "reorg_global", "reorg_local", "d2s", "b2s", "shuffle",
                        "up_global", "up_local", "upmask", "interp_global", "interp_local", "grid",
                        "fill", "tri_global", "tri_local", "tri_local_none"});

  layer_param pp(QYNET_PAD);
  pad_layer_param& pd = pp.layer_param_u.pad_param;
  // The paddings are written out axis by axis, before and after, so the record starts with four
  // zeros and then 1, 2, 3, 4. The output follows from them: 4 + 1 + 2 = 7 rows and 4 + 3 + 4 = 11
  // columns.
  pd.paddings[2][0] = 1;
  pd.paddings[2][1] = 2;
  pd.paddings[3][0] = 3;
  pd.paddings[3][1] = 4;
  pd.pad_val = 1.5f;
  pd.pad_mode = 0;
  GraphNode* pad = add(pp, Named{{"di", tp(QYNET_NEURON, DTYPE_FP32, {1, 3, 4, 4})}},
                       Named{{"do", tp(QYNET_NEURON, DTYPE_FP32, {1, 3, 7, 11})}});
  for (const char* t : {"di", "do"}) lmem(t, 0x100);

  layer_param p3(QYNET_PAD3D);
  pad3d_layer_param& q3 = p3.layer_param_u.pad3d_param;
  // Gives the last three axes the pads 1, 2 and 3 on both sides, so 3, 4, 5 grow to 5, 8, 11.
  for (int i = 2; i < 5; ++i) q3.paddings[i][0] = q3.paddings[i][1] = i - 1;
  q3.pad_val = -2.0f;
  q3.pad_mode = 1;
  GraphNode* pad3d = add(p3, Named{{"ei", tp(QYNET_NEURON, DTYPE_FP32, {1, 2, 3, 4, 5})}},
                         Named{{"eo", tp(QYNET_NEURON, DTYPE_FP32, {1, 2, 5, 8, 11})}});
  addr({{"ei", 0xe0000}, {"eo", 0xf0000}});

  layer_param rp(QYNET_REORG);
  rp.layer_param_u.reorg_param.stride = 2;
  GraphNode* reorg = add(rp, Named{{"ri", tp(QYNET_NEURON, DTYPE_FP32, {1, 128, 12, 12})}},
                         Named{{"ro", tp(QYNET_NEURON, DTYPE_FP32, {1, 512, 6, 6})}});
  addr({{"ri", 0x100000}, {"ro", 0x110000}});
  lmem("ri", 0x300);
  lmem("ro", 0x1300);
  slice("ri", 1, 1, 12, 12);
  // Seen only in the local record, as the second address 0x2300 between input and output. The
  // global record has 0 there.
  work_buffer(reorg, 0x2300);

  layer_param dp(QYNET_DEPTH2SPACE);
  depth2space_layer_param& ds = dp.layer_param_u.depth2space_param;
  ds.block_sizes[0] = 2;
  ds.block_sizes[1] = 3;
  ds.in_is_nchw = 1;
  // The flags are 1, 0, 1 in the record's order but would be 1, 1, 0 in the order of the
  // parameter, so copying them across without reordering cannot match.
  ds.is_inversed = 1;  // before out_is_nchw here, after it in the record
  ds.out_is_nchw = 0;
  ds.is_crd = 1;
  GraphNode* d2s = add(dp, Named{{"si", tp(QYNET_NEURON, DTYPE_FP16, {1, 8, 2, 3})}},
                       Named{{"so", tp(QYNET_NEURON, DTYPE_FP16, {1, 2, 4, 6})}});
  addr({{"si", 0x120000}, {"so", 0x130000}});

  layer_param bp(QYNET_BATCH2SPACE);
  bp.layer_param_u.batch2space_param.block_sizes[0] = 2;
  bp.layer_param_u.batch2space_param.block_sizes[1] = 3;
  // The crops are 0 to 3, one value for each side, so their order in the record can be read off.
  // They follow the two block sizes, behind eight zero bytes at the front.
  for (int i = 0; i < 4; ++i) bp.layer_param_u.batch2space_param.crop_sizes[i] = i;
  GraphNode* b2s = add(bp, Named{{"bi", tp(QYNET_NEURON, DTYPE_FP32, {6, 3, 2, 2})}},
                       Named{{"bo", tp(QYNET_NEURON, DTYPE_FP32, {1, 3, 3, 3})}});

  layer_param shp(QYNET_SHUFFLECHANNEL);
  // The record ends in the rank 4, this group count 3 and the data type.
  shp.layer_param_u.shufflechannel_param.group = 3;
  GraphNode* shuffle = add(shp, Named{{"hi", tp(QYNET_NEURON, DTYPE_INT8, {1, 6, 4, 4})}},
                           Named{{"ho", tp(QYNET_NEURON, DTYPE_INT8, {1, 6, 4, 4})}});
  addr({{"hi", 0x140000}, {"ho", 0x150000}});

  layer_param up(QYNET_UPSAMPLE);
  up.layer_param_u.upsample_param.size = 2;
  GraphNode* upsample = add(up, Named{{"ui", tp(QYNET_NEURON, DTYPE_FP32, {1, 16, 8, 8})}},
                            Named{{"uo", tp(QYNET_NEURON, DTYPE_FP32, {1, 16, 16, 16})}});
  // Set on the node, because a new layer starts without a ReLU; the record holds the flag right
  // after the size 2.
  upsample->param.if_relu = 1;
  addr({{"ui", 0x160000}, {"uo", 0x170000}});
  lmem("ui", 0x400);
  lmem("uo", 0x1400);
  slice("ui", 1, 3, 4, 8);  // a 3-D group's depth slice of 3 folds into n
  slice("uo", 1, 3, 8, 16);

  // No size is set on this layer. The record ends in the height and width of the output, 8 and 8,
  // taken from the tensor.
  GraphNode* upmask = add(layer_param(QYNET_UPSAMPLEMASK),
                          Named{{"mi", tp(QYNET_NEURON, DTYPE_FP32, {1, 4, 4, 4})},
                                {"mm", tp(QYNET_NEURON, DTYPE_FP32, {1, 4, 4, 4})}},
                          Named{{"mo", tp(QYNET_NEURON, DTYPE_FP32, {1, 4, 8, 8})}});
  addr({{"mi", 0x180000}, {"mm", 0x190000}, {"mo", 0x1a0000}});

  layer_param ip(QYNET_INTERP);
  interp_layer_param& it = ip.layer_param_u.interp_param;
  // Two different pads, so their order behind the output plane 8, 12 is checked. The bytes after
  // them are the aligned-corner flag, 1, and the half-pixel flag, 0.
  it.pad_bag = 1;
  it.pad_end = 2;
  it.align_corners = 7;  // any non-zero value is 1 in the record
  // Code 4 (bilinear): a form the global kernel has with aligned corners.
  it.platform_sp = 4;
  GraphNode* interp = add(ip, Named{{"ii", tp(QYNET_NEURON, DTYPE_FP32, {1, 3, 4, 6})}},
                          Named{{"io", tp(QYNET_NEURON, DTYPE_FP16, {1, 3, 8, 12})}});
  addr({{"ii", 0x1b0000}, {"io", 0x1c0000}});
  lmem("ii", 0x500);
  lmem("io", 0x1500);
  slice("ii", 1, 1, 4, 6);
  slice("io", 1, 1, 8, 12);

  layer_param gp(QYNET_GRID_SAMPLE);
  gp.layer_param_u.grid_sample_param.align_corners = 1;
  gp.layer_param_u.grid_sample_param.interp_mode = 2;
  gp.layer_param_u.grid_sample_param.padding_mode = 1;
  // The plane 6x7 in the record belongs to the output and equals the grid's second and third
  // extents; the grid's last axis holds one pair of coordinates per output point.
  GraphNode* grid = add(gp,
                        Named{{"gi", tp(QYNET_NEURON, DTYPE_FP32, {1, 3, 4, 5})},
                              {"gg", tp(QYNET_NEURON, DTYPE_FP32, {1, 6, 7, 2})}},
                        Named{{"go", tp(QYNET_NEURON, DTYPE_FP32, {1, 3, 6, 7})}});
  addr({{"gi", 0x1d0000}, {"gg", 0x1e0000}, {"go", 0x1f0000}});

  layer_param fp(QYNET_CONSTANT_FILL);
  const float one = 1.0f;
  // The float's four bytes are copied and not converted, so the record's first field reads as 1.0
  // when unpacked as a float.
  std::memcpy(&fp.layer_param_u.constant_fill_param.value, &one, 4);
  fp.layer_param_u.constant_fill_param.type_len = 4;
  fp.layer_param_u.constant_fill_param.dtype = DTYPE_FP32;
  GraphNode* fill = add(fp, Named{{"fs", host_ints({2, 3, 4, 5})}},
                        Named{{"fo", tp(QYNET_NEURON, DTYPE_FP32, {2, 3, 4, 5})}});
  lmem("fs", 0x680);
  lmem("fo", 0x700);

  // Both layers below use this parameter: keep the upper part, with the diagonal moved to -1. They
  // differ only in the work buffer.
  layer_param tp3(QYNET_TRIANGULARIZE);
  tp3.layer_param_u.triangularize_param.is_upper = 1;
  tp3.layer_param_u.triangularize_param.diagonal = -1;
  GraphNode* tri = add(tp3, Named{{"ti", tp(QYNET_NEURON, DTYPE_FP32, {2, 100, 30})}},
                       Named{{"to", tp(QYNET_NEURON, DTYPE_FP32, {2, 100, 30})}});
  for (const char* t : {"ti", "to"}) lmem(t, 0x100);
  GraphNode* tri_plain = add(tp3, Named{{"tj", tp(QYNET_NEURON, DTYPE_FP32, {2, 100, 30})}},
                             Named{{"tk", tp(QYNET_NEURON, DTYPE_FP32, {2, 100, 30})}});
  for (const char* t : {"tj", "tk"}) lmem(t, 0x100);
  // Only tri gets a buffer, and its local record then ends in 0x3300. Without a buffer, as for
  // tri_plain, or when only counting, the same field is -1.
  work_buffer(tri, 0x3300);

  // The entry for depth to space is removed from the cache between two runs of one object, which
  // proves that the object keeps the function after its first use. The triangularize IR block is
  // empty, so its writers must answer 0 and leave the buffer's four 0xEE bytes alone.
  QY_IN_CHILD(false, {
    bind_entries();
    auto po = object_for(pad);
    auto& pdd = dynamic_cast<dynamic_layer&>(*po);
    EXPECT_EQ(run_global(*po, pad), fx.at("pad"));
    EXPECT_EQ(last_entry(), "backend_api_pad");
    EXPECT_EQ(run_local(*po, pad), fx.at("pad"));
    EXPECT_EQ(last_entry(), "backend_api_pad_local");
    EXPECT_EQ(ir_param(pdd, false), fx.at("pad"));
    EXPECT_EQ(pdd.get_fw_layer_type(), 26);

    auto p3o = object_for(pad3d);
    EXPECT_EQ(run_global(*p3o, pad3d), fx.at("pad3d"));
    EXPECT_EQ(last_entry(), "backend_api_pad3d");

    auto ro = object_for(reorg);
    EXPECT_EQ(run_global(*ro, reorg), fx.at("reorg_global"));
    EXPECT_EQ(run_local(*ro, reorg), fx.at("reorg_local"));
    EXPECT_EQ(last_entry(), "backend_api_reorg_local");

    auto dso = object_for(d2s);
    EXPECT_EQ(run_global(*dso, d2s), fx.at("d2s"));
    EXPECT_EQ(last_entry(), "backend_api_depth2space_global");
    EXPECT_EQ(g_calls.back().node, reinterpret_cast<void*>(0x4000));
    // Bound once per object: a later layer reuses the entry without a lookup.
    QYFunc::lib->cache["backend_api_depth2space_global"] = nullptr;
    EXPECT_EQ(run_global(*dso, d2s), fx.at("d2s"));

    auto bo = object_for(b2s);
    auto& bd = dynamic_cast<dynamic_layer&>(*bo);
    EXPECT_EQ(run_global(*bo, b2s), fx.at("b2s"));
    EXPECT_EQ(ir_param(bd, false), fx.at("b2s"));
    EXPECT_EQ(bd.get_fw_layer_type(), 53);

    auto sho = object_for(shuffle);
    EXPECT_EQ(run_global(*sho, shuffle), fx.at("shuffle"));
    EXPECT_EQ(last_entry(), "backend_api_shuffle_channel");

    auto uo = object_for(upsample);
    EXPECT_EQ(run_global(*uo, upsample), fx.at("up_global"));
    EXPECT_EQ(run_local(*uo, upsample), fx.at("up_local"));
    EXPECT_EQ(last_entry(), "backend_api_upsample_local");

    auto umo = object_for(upmask);
    EXPECT_EQ(run_global(*umo, upmask), fx.at("upmask"));

    auto io = object_for(interp);
    EXPECT_EQ(run_global(*io, interp), fx.at("interp_global"));
    EXPECT_EQ(run_local(*io, interp), fx.at("interp_local"));
    EXPECT_EQ(last_entry(), "backend_api_interp_local");

    auto go = object_for(grid);
    EXPECT_EQ(run_global(*go, grid), fx.at("grid"));
    EXPECT_EQ(last_entry(), "backend_api_grid_sample_global");

    auto fo = object_for(fill);
    auto& fd = dynamic_cast<dynamic_layer&>(*fo);
    EXPECT_EQ(run_global(*fo, fill), fx.at("fill"));
    EXPECT_EQ(last_entry(), "backend_api_constant_fill_global");
    EXPECT_EQ(run_local(*fo, fill), fx.at("fill"));
    EXPECT_EQ(last_entry(), "backend_api_constant_fill_local");
    EXPECT_EQ(ir_param(fd, false), fx.at("fill"));
    EXPECT_EQ(ir_param(fd, true), fx.at("fill"));
    EXPECT_EQ(fd.get_fw_layer_type(), 61);

    auto to = object_for(tri);
    auto& td = dynamic_cast<dynamic_layer&>(*to);
    EXPECT_EQ(run_global(*to, tri), fx.at("tri_global"));
    EXPECT_EQ(run_local(*to, tri), fx.at("tri_local"));
    EXPECT_EQ(run_local(*to, tri, true), fx.at("tri_local_none")) << "counting only";
    EXPECT_EQ(run_local(*to, tri_plain), fx.at("tri_local_none")) << "no work buffer";
    bytes buf(4, 0xEE);
    EXPECT_EQ(td.write_global_ir_param(nullptr), 0);
    EXPECT_EQ(td.write_local_ir_param(nullptr), 0);
    EXPECT_EQ(td.write_global_ir_param(buf.data()), 0);
    EXPECT_EQ(td.write_local_ir_param(buf.data()), 0);
    EXPECT_EQ(buf, bytes(4, 0xEE));
    EXPECT_EQ(td.get_fw_layer_type(), 125);
  });
}

// Each of these layers has to end the program with a message that tells the user which layer or
// value was at fault. The layers are built first and every failure runs in a child of its own,
// which must end with code 255.
TEST_F(QY7104XDataMove, FatalPathsEndWithTheirTexts) {
  GraphNode* d2s =
      add(layer_param(QYNET_DEPTH2SPACE), Named{{"a", tp(QYNET_NEURON, DTYPE_FP32, {1, 8, 2, 2})}},
          Named{{"b", tp(QYNET_NEURON, DTYPE_FP32, {1, 2, 4, 4})}});
  GraphNode* b2s =
      add(layer_param(QYNET_BATCH2SPACE), Named{{"c", tp(QYNET_NEURON, DTYPE_FP32, {4, 2, 2, 2})}},
          Named{{"d", tp(QYNET_NEURON, DTYPE_FP32, {1, 2, 4, 4})}});
  // The counts are announced as coming from a second input, but the layer has only one. Asking for
  // its buffer size must stop at the check on the number of inputs.
  layer_param tl(QYNET_TILE);
  tl.layer_param_u.tile_param.coeff_is_fixed = 0;
  GraphNode* tile = add(tl, Named{{"e", tp(QYNET_NEURON, DTYPE_FP32, {2, 3})}},
                        Named{{"f", tp(QYNET_NEURON, DTYPE_FP32, {4, 6})}});
  GraphNode* axes = add(layer_param(QYNET_AXES_SLICE),
                        Named{{"g", tp(QYNET_NEURON, DTYPE_FP32, {4, 6})},
                              {"g1", tp(QYNET_NEURON, DTYPE_INT32, {1})},
                              {"g2", tp(QYNET_NEURON, DTYPE_INT32, {1})}},
                        Named{{"h", tp(QYNET_NEURON, DTYPE_FP32, {2, 6})}});
  // With a name set, the refusal uses it; the unnamed slice further down shows what is used
  // instead.
  net->add_layer_name(axes->id, "cut_rows");

  // A null cache entry stands for a symbol the library does not have. The object is new, so it has
  // to look the entry up and meets the null; one that had bound the entry earlier would go on
  // working.
  QY_CHILD_DIES(false, 255,
                "global_func && \"can not find symbol: backend_api_depth2space_global\"\n.*"
                "ASSERT info: none\\.",
                {
                  bind_entries();
                  QYFunc::lib->cache["backend_api_depth2space_global"] = nullptr;
                  Context ctx;
                  object_for(d2s)->global_layer_proc_with_param(&ctx, d2s->id);
                });
  // Space to depth of a plane the stride does not divide: its elements
  // would not fit the output.
  layer_param odd(QYNET_REORG);
  odd.layer_param_u.reorg_param.stride = 2;
  // The input has 64 * 5 * 4 = 1280 elements and the output 256 * 2 * 2 = 1024, because 5 rows do
  // not divide by 2.
  GraphNode* odd_reorg = add(odd, Named{{"m", tp(QYNET_NEURON, DTYPE_FP32, {1, 64, 5, 4})}},
                             Named{{"o", tp(QYNET_NEURON, DTYPE_FP32, {1, 256, 2, 2})}});
  // Refused, naming the layer, when the memory is planned as in its code.
  const char* odd_line =
      "name=o: a reorg \\(space to depth\\) of a 5x4 plane by stride 2 has no QY7104X kernel";
  QY_CHILD_DIES(false, 255, odd_line, {
    bind_entries();
    Context ctx;
    object_for(odd_reorg)->global_layer_proc_with_param(&ctx, odd_reorg->id);
  });
  QY_CHILD_DIES(false, 255, odd_line, {
    qycompiler_layer::intermedia_buf_info_st info;
    object_for(odd_reorg)->get_global_buffer_size(odd_reorg->id, info);
  });
  // Batch to space has no local form. The forward function is called directly on the concrete
  // class, since a local run would first have to bind the layer to a group.
  QY_CHILD_DIES(false, 255, "\\] 0\n.*ASSERT info: none\\.", {
    auto obj = object_for(b2s);
    std::dynamic_pointer_cast<qycompiler_batch2spacelayer>(obj)->qytpu_forward_local();
  });
  // Starts and sizes are read only when one value per axis is there.
  GraphNode* short_slice = add(layer_param(QYNET_SLICE),
                               Named{{"k", tp(QYNET_NEURON, DTYPE_FP32, {4, 6})},
                                     {"k1", host_ints({1})},
                                     {"k2", host_ints({1, 2})}},
                               Named{{"l", tp(QYNET_NEURON, DTYPE_FP32, {1, 2})}});
  // k1 holds a single int, 4 bytes, for an input of two axes. The starts are read before the
  // sizes, so the message speaks of k1 although k2 is long enough.
  QY_CHILD_DIES(false, 255, "holds 4 bytes of host data, 2 elements are read", {
    bind_entries();
    Context ctx;
    object_for(short_slice)->global_layer_proc_with_param(&ctx, short_slice->id);
  });
  // Here the buffer query is the first to need the counts, so it is the one to stop.
  QY_CHILD_DIES(false, 255, "ins.size\\(\\) >= 2\n.*ASSERT info: none\\.", {
    qycompiler_layer::intermedia_buf_info_st info;
    object_for(tile)->get_global_buffer_size(tile->id, info);
  });
  // An axes slice left with input starts has no kernel: the grouping query,
  // code generation and an IR block stop with the layer named; measuring
  // still answers 0.
  QY_IN_CHILD(false, {
    auto obj = object_for(axes);
    auto& d = dynamic_cast<dynamic_layer&>(*obj);
    EXPECT_EQ(d.write_global_ir_param(nullptr), 0);
    EXPECT_EQ(d.get_fw_layer_type(), 0);
  });
  // The earliest of the stops: grouping asks every layer for its placement, so the user learns of
  // it before memory is planned or code is made.
  QY_CHILD_DIES(false, 255, "cut_rows.*no kernel",
                { object_for(axes)->if_set_to_global_layer(axes->id); });
  QY_CHILD_DIES(false, 255, "cut_rows.*no kernel", {
    Context ctx;
    object_for(axes)->global_layer_proc_with_param(&ctx, axes->id);
  });
  // Measuring the same block with null answers 0, as shown above; it is the call with a real
  // buffer that stops.
  QY_CHILD_DIES(false, 255, "cut_rows.*no kernel", {
    auto obj = object_for(axes);
    uint8_t buf[8];
    dynamic_cast<dynamic_layer&>(*obj).write_global_ir_param(buf);
  });
  // One the front end gave no name is named by the tensor it writes.
  GraphNode* unnamed = add(layer_param(QYNET_AXES_SLICE),
                           Named{{"u", tp(QYNET_NEURON, DTYPE_FP32, {4, 6})},
                                 {"u1", tp(QYNET_NEURON, DTYPE_INT32, {1})},
                                 {"u2", tp(QYNET_NEURON, DTYPE_INT32, {1})}},
                           Named{{"u_rows", tp(QYNET_NEURON, DTYPE_FP32, {2, 6})}});
  QY_CHILD_DIES(false, 255, "type=QYNET_AXES_SLICE name=u_rows: an axes slice .*no kernel", {
    Context ctx;
    object_for(unnamed)->global_layer_proc_with_param(&ctx, unnamed->id);
  });
}

// The reorg, batch-to-space and max-unpool kernels' limits at their edges:
// the largest layer that fits is emitted, one past it is refused before the
// kernel is called, naming the node. A reorg of channels that are not whole
// stride x stride groups left output elements unwritten.
TEST_F(QY7104XDataMove, KernelLimitsAreMetOrRefusedNamingTheNode) {
  // All these helpers name the output tensor with the tag. The layers have no name of their own,
  // so a refusal identifies them by the tensor they write, and name= in the patterns is followed
  // by the tag.
  auto reorg = [&](const std::string& tag, std::initializer_list<int> in,
                   std::initializer_list<int> out, int reverse, DATA_TYPE_T t) {
    layer_param p(QYNET_REORG);
    p.layer_param_u.reorg_param.stride = 2;
    p.layer_param_u.reorg_param.reverse = reverse;
    return add(p, Named{{tag + "_in", tp(QYNET_NEURON, t, in)}},
               Named{{tag, tp(QYNET_NEURON, t, out)}});
  };
  // bw items of one element become one row of bw columns, so the block width alone decides whether
  // the layer fits.
  auto b2s = [&](const std::string& tag, int bw) {
    layer_param p(QYNET_BATCH2SPACE);
    p.layer_param_u.batch2space_param.block_sizes[0] = 1;
    p.layer_param_u.batch2space_param.block_sizes[1] = bw;
    return add(p, Named{{tag + "_in", tp(QYNET_NEURON, DTYPE_FP32, {bw, 1, 1, 1})}},
               Named{{tag, tp(QYNET_NEURON, DTYPE_FP32, {1, 1, 1, bw})}});
  };
  // One row of w elements becomes two rows of 2 * w, the doubled plane in both directions.
  auto unpool = [&](const std::string& tag, int w) {
    return add(layer_param(QYNET_UPSAMPLEMASK),
               Named{{tag + "_in", tp(QYNET_NEURON, DTYPE_FP32, {1, 1, 1, w})},
                     {tag + "_mask", tp(QYNET_NEURON, DTYPE_FP32, {1, 1, 1, w})}},
               Named{{tag, tp(QYNET_NEURON, DTYPE_FP32, {1, 1, 2, 2 * w})}});
  };
  // The depth-column-row space to depth: an input row beside its output row.
  auto s2d = [&](const std::string& tag, int w) {
    layer_param p(QYNET_DEPTH2SPACE);
    depth2space_layer_param& d = p.layer_param_u.depth2space_param;
    // Rows of 21840 and 21842 FP32 elements with a half-length output row are 131040 and 131052
    // bytes, both below 131072, so the plain sum does not part them. With each row rounded up to
    // 64 bytes the sums are 131072 and 131136.
    d.block_sizes[0] = d.block_sizes[1] = 2;
    d.in_is_nchw = d.out_is_nchw = d.is_inversed = 1;
    return add(p, Named{{tag + "_in", tp(QYNET_NEURON, DTYPE_FP32, {1, 1, 2, w})}},
               Named{{tag, tp(QYNET_NEURON, DTYPE_FP32, {1, 4, 1, w / 2})}});
  };
  // An NHWC depth to space (TensorFlow's) copies each block offset with the
  // channels as the DMA's column stride: 128 bytes at most.
  auto nhwc = [&](const std::string& tag, int block, int c, DATA_TYPE_T t, int inversed) {
    layer_param p(QYNET_DEPTH2SPACE);
    depth2space_layer_param& d = p.layer_param_u.depth2space_param;
    // in_is_nchw and out_is_nchw stay at their defaults, which makes this the NHWC form with the
    // channels in the last axis.
    d.block_sizes[0] = d.block_sizes[1] = block;
    d.is_inversed = inversed;
    const int b = block;
    // In the inverse direction the blocks are gathered into channels, so the deep side is the
    // output with c * b * b channels, and that is the side the limit applies to.
    if (inversed)
      return add(p, Named{{tag + "_in", tp(QYNET_NEURON, t, {1, b, b, c})}},
                 Named{{tag, tp(QYNET_NEURON, t, {1, 1, 1, c * b * b})}});
    return add(p, Named{{tag + "_in", tp(QYNET_NEURON, t, {1, 1, 1, c})}},
               Named{{tag, tp(QYNET_NEURON, t, {1, b, b, c / (b * b)})}});
  };
  // The cases come in pairs around each limit. For the NHWC copies 32 FP32 channels or 64 FP16
  // ones are just 128 bytes, while 36 and 68 are 144 and 136. In the inverse form 8 channels in
  // 2x2 blocks give 32 deep channels and pass, 9 give 36 and are refused, and a single channel in
  // 7x7 blocks already gives 49, or 196 bytes.
  const struct {
    GraphNode* layer;
    const char* pattern;  // nullptr: emitted
  } cases[] = {
      {nhwc("n32", 2, 32, DTYPE_FP32, 0), nullptr},
      {nhwc("n36", 2, 36, DTYPE_FP32, 0),
       "name=n36: a depth-to-space of block 2x2 over 36 channels in NHWC has no QY7104X kernel: "
       "the chip copies each block offset with the channels as a column stride of at most 128 "
       "bytes"},
      {nhwc("n64h", 2, 64, DTYPE_FP16, 0), nullptr},
      {nhwc("n68h", 2, 68, DTYPE_FP16, 0), "name=n68h: a depth-to-space of block 2x2 over 68"},
      {nhwc("n25", 5, 25, DTYPE_FP32, 0), nullptr},
      {nhwc("n49", 7, 49, DTYPE_FP32, 0), "name=n49: a depth-to-space of block 7x7 over 49"},
      {nhwc("i8", 2, 8, DTYPE_FP32, 1), nullptr},
      {nhwc("i9", 2, 9, DTYPE_FP32, 1), "name=i9: a space-to-depth of block 2x2 over 9 channels"},
      {nhwc("i1", 7, 1, DTYPE_FP32, 1), "name=i1: a space-to-depth of block 7x7 over 1 channels"},
      {s2d("s21840", 21840), nullptr},
      {s2d("s21842", 21842),
       "name=s21842: a space-to-depth of block 2x2 over rows of 21842 elements has no QY7104X "
       "kernel: the chip's kernel keeps a row and its output row in 131072 bytes a lane"},
      {reorg("r4", {1, 4, 2, 2}, {1, 16, 1, 1}, 0, DTYPE_FP32), nullptr},
      {reorg("r6", {1, 6, 2, 2}, {1, 24, 1, 1}, 0, DTYPE_FP32),
       "name=r6: a reorg by stride 2 of 6 channels has no QY7104X kernel: the chip's reorg moves "
       "whole groups of 4 channels"},
      {reorg("r6b", {1, 6, 2, 2}, {1, 1, 4, 4}, 1, DTYPE_FP32),
       "name=r6b: a reorg by stride 2 of 6 channels has no QY7104X kernel"},
      // Rows of 10920 x 2 FP32 elements beside their output row fit half a
      // lane, 10922 x 2 do not; 16-bit ones up to 21840 x 2.
      {reorg("rw", {1, 4, 2, 10920}, {1, 16, 1, 5460}, 0, DTYPE_FP32), nullptr},
      {reorg("rw1", {1, 4, 2, 10922}, {1, 16, 1, 5461}, 0, DTYPE_FP32),
       "name=rw1: a reorg by stride 2 over rows of 10922 elements has no QY7104X kernel: the "
       "chip's kernel keeps a row of 21844 elements and its output row in 131072 bytes a lane"},
      {reorg("rh", {1, 4, 2, 21840}, {1, 16, 1, 10920}, 0, DTYPE_FP16), nullptr},
      {reorg("rh1", {1, 4, 2, 21842}, {1, 16, 1, 10921}, 0, DTYPE_FP16),
       "name=rh1: a reorg by stride 2 over rows of 21842 elements"},
      {b2s("b1365", 1365), nullptr},
      {b2s("b1366", 1366),
       "name=b1366: a batch-to-space of block 1x1366 has no QY7104X kernel: the chip's kernel "
       "keeps the block's 1366 columns of an element side by side in 87360 bytes a lane \\(at "
       "most 1365\\)"},
      {unpool("u5460", 5460), nullptr},
      {unpool("u5461", 5461),
       "name=u5461: a max unpool from 1x5461 to 2x10922 has no QY7104X kernel"},
  };
  for (const auto& c : cases) {
    // The entries are bound inside the statement, so that an accepted layer reaches a recording
    // function and a refused one has to stop before it.
    expect_emitted_or_refused(c.pattern, [&] {
      bind_entries();
      Context ctx;
      object_for(c.layer)->global_layer_proc_with_param(&ctx, c.layer->id);
    });
  }
  // A channel count no kernel takes is refused when the layers are grouped.
  GraphNode* r3 = reorg("r3", {1, 3, 2, 2}, {1, 12, 1, 1}, 0, DTYPE_FP32);
  QY_CHILD_DIES(false, 255, "name=r3: a reorg by stride 2 of 3 channels has no QY7104X kernel",
                object_for(r3)->if_set_to_global_layer(r3->id));
}

// ---- scratch and work buffers against a Python transcription of the
// sizing rules (math.lcm, not Euclid), on both chips

enum sized_kind { kTile, kTileFromInput, kExpand, kExpandFromInput, kReorg, kTriangularize };

// One layer to size on one chip. The meaning of values depends on the kind: repeat counts for a
// tile, the target for an expand, stride and reverse for a reorg, and nothing for a triangularize.
struct sized_case {
  const char* what;
  const char* chip;
  sized_kind kind;
  DATA_TYPE_T dtype;
  std::vector<int> shape;   // input 0 (reorg, triangularize: the slice n, c, h, w)
  std::vector<int> values;  // counts, target, or stride and reverse
};

// A tile needs scratch only if two or more axes repeat; it is then the full output divided by the
// largest count. {2, 3, 4, 5} by {1, 2, 1, 3} gives 720 / 3 = 240 elements, 960 bytes in FP32. An
// expand is first turned into such counts: {3, 1} to {2, 3, 4} repeats {1, 3, 1} by {2, 1, 4},
// which needs 24 / 4 = 6 elements.
const char* kSizingRules = R"(import math
EU4 = {'QY7104X': 16, 'Corvid2': 4}
NPU = {'QY7104X': 64, 'Corvid2': 32}
def tile(shape, r, tlen):
    total, k, m = 1, 0, 1
    for s, c in zip(shape, r):
        total *= s * c
        k += c > 1
        m = max(m, c)
    return total // m * tlen if k > 1 else 0
def expand(shape, target, tlen):
    e = len(target) - len(shape)
    s = [1] * e + shape
    r = [target[i] if i < e else (1 if target[i] < 0 else target[i] // s[i])
         for i in range(len(target))]
    return tile(s, r, tlen)
def reorg(chip, shape, tlen, stride, reverse):
    n, c, h, w = shape
    eu = EU4[chip] * 4 // tlen
    g = n * -(-c // NPU[chip]) * (-(-(h * w) // eu) * eu * tlen)
    if reverse:
        return g * (stride * stride - 1)
    return g * (math.lcm(h, stride * stride) // h - 1)
def triangularize(chip, shape):
    n, c, h = shape[:3]
    align = lambda x: -(-x // 64) * 64
    k = (c - 1) // NPU[chip] + 1 if c else 0
    a = align(k * 4) if c else 0
    e = EU4[chip]
    return a + align(h * 4) + n * k * ((h + e - 1) // e) * e * 4
)";

// Stands outside the fixture because each case picks its own chip. The expected sizes come from
// Python and the actual ones from the layer's own query, so the two share no code.
TEST(QY7104XDataMoveBuffers, SizesMatchATranscriptionOfTheRules) {
  // For the reorg of {1, 128, 13, 13} the rule gives, on 64 lanes, two channel rows of 176
  // elements, or 1408 bytes. The least common multiple of 13 and 4 is 52, four times the height,
  // so three more such blocks are needed: 4224 bytes. A height of 12 is already a multiple of 4
  // and needs none.
  const std::vector<sized_case> cases = {
      {"tile two repeats", "QY7104X", kTile, DTYPE_FP32, {2, 3, 4, 5}, {1, 2, 1, 3}},
      {"tile one repeat", "QY7104X", kTile, DTYPE_FP32, {2, 3, 4, 5}, {1, 1, 1, 3}},
      {"tile fp16", "Corvid2", kTile, DTYPE_FP16, {2, 3}, {2, 2}},
      {"tile int8", "Corvid2", kTile, DTYPE_INT8, {1, 2, 3}, {2, 3, 4}},
      {"tile counts from input 1", "QY7104X", kTileFromInput, DTYPE_FP32, {2, 3}, {3, 2}},
      {"expand new leading dims", "QY7104X", kExpand, DTYPE_FP32, {3, 1}, {2, 3, 4}},
      {"expand keeps with -1", "Corvid2", kExpand, DTYPE_FP32, {3, 1}, {-1, 4}},
      {"expand fp16", "Corvid2", kExpand, DTYPE_FP16, {1, 4, 1}, {5, 2, 4, 3}},
      {"expand target from input 1", "QY7104X", kExpandFromInput, DTYPE_INT8, {2, 1}, {3, 2, 6}},
      {"reorg", "QY7104X", kReorg, DTYPE_FP32, {1, 128, 13, 13}, {2, 0}},
      {"reorg reverse", "QY7104X", kReorg, DTYPE_FP32, {1, 128, 13, 13}, {2, 1}},
      {"reorg whole blocks", "QY7104X", kReorg, DTYPE_FP32, {1, 128, 12, 12}, {2, 0}},
      {"reorg int8", "QY7104X", kReorg, DTYPE_INT8, {2, 100, 13, 13}, {2, 0}},
      {"reorg", "Corvid2", kReorg, DTYPE_FP32, {1, 128, 13, 13}, {2, 0}},
      {"reorg fp16 stride 3", "Corvid2", kReorg, DTYPE_FP16, {2, 128, 13, 13}, {3, 0}},
      {"triangularize", "QY7104X", kTriangularize, DTYPE_FP32, {2, 100, 30, 30}, {}},
      {"triangularize no channels", "QY7104X", kTriangularize, DTYPE_FP32, {2, 0, 30, 30}, {}},
      {"triangularize", "QY7104X", kTriangularize, DTYPE_FP32, {1, 64, 17, 17}, {}},
  };
  std::string script = std::string(kSizingRules) + "out = open('want.txt', 'w')\n";
  for (const sized_case& k : cases) {
    // Bytes per element. Any type other than FP16 and INT8 counts as four, which fits the FP32
    // cases in the table.
    const int tlen = k.dtype == DTYPE_FP16 ? 2 : k.dtype == DTYPE_INT8 ? 1 : 4;
    // Built without its closing bracket, which is added where the print line is put together, so
    // all kinds share that line.
    std::string call;
    switch (k.kind) {
      case kTile:
      case kTileFromInput:
        call = "tile(" + pylist(k.shape) + ", " + pylist(k.values) + ", " + std::to_string(tlen);
        break;
      case kExpand:
      case kExpandFromInput:
        call = "expand(" + pylist(k.shape) + ", " + pylist(k.values) + ", " + std::to_string(tlen);
        break;
      case kReorg:
        call = "reorg('" + std::string(k.chip) + "', " + pylist(k.shape) + ", " +
               std::to_string(tlen) + ", " + std::to_string(k.values[0]) + ", " +
               std::to_string(k.values[1]);
        break;
      case kTriangularize:
        // Only items, channels and height enter the rule. For {2, 100, 30} on 64 lanes it is 64 +
        // 128 + 2 * 2 * 32 * 4 = 704 bytes; with no channels the first and last terms vanish and
        // 128 remain.
        call = "triangularize('" + std::string(k.chip) + "', " + pylist(k.shape);
        break;
    }
    // One line of output per case, in the order of the table, so the i-th number read back belongs
    // to the i-th case.
    script += "print(" + call + "), file=out)\n";
  }
  // Each case's child re-runs this test up to its own statement: the sizes
  // are computed once per build tree, not once per child.
  const std::string dir = cached_python_dir(script);
  ASSERT_FALSE(dir.empty());
  std::ifstream want_file(dir + "/want.txt");
  std::vector<long long> want;
  // Reads until no further number can be extracted; the count is compared with the table before
  // any value is used.
  for (long long v; want_file >> v;) want.push_back(v);
  ASSERT_EQ(want.size(), cases.size());

  for (size_t i = 0; i < cases.size(); ++i) {
    const sized_case& k = cases[i];
    // The chip is set up per case, so each one gets a child in which its TPUInfo is the current
    // one.
    QY_IN_CHILD(false, {
      new TPUInfo(k.chip);
      NetGraph net;
      net.clear();
      tensor_param x = tp(QYNET_NEURON, k.dtype, {1});
      x.dims = static_cast<int>(k.shape.size());
      for (int d = 0; d < x.dims; ++d) x.shape[d] = k.shape[d];
      layer_param p(QYNET_TILE);
      Named in{{"x", x}};
      switch (k.kind) {
        case kTile:
        case kTileFromInput: {
          // When the counts come from input 1, the parameter is filled with sevens. A size
          // computed from the parameter by mistake would then differ from the expected one.
          tile_layer_param& t = p.layer_param_u.tile_param;
          t.coeff_is_fixed = k.kind == kTile ? 1 : 0;
          for (size_t d = 0; d < k.values.size(); ++d)
            t.tile_coeff[d] = k.kind == kTile ? k.values[d] : 7;
          break;
        }
        case kExpand:
        case kExpandFromInput: {
          p = layer_param(QYNET_EXPAND);
          expand_layer_param& e = p.layer_param_u.expand_param;
          // The target is written into the parameter for both kinds, so here the flag alone tells
          // the layer to take it from input 1.
          e.output_shape_is_fixed = k.kind == kExpand ? 1 : 0;
          e.output_dim = static_cast<int>(k.values.size());
          for (size_t d = 0; d < k.values.size(); ++d) e.output_shape[d] = k.values[d];
          break;
        }
        case kReorg:
          p = layer_param(QYNET_REORG);
          p.layer_param_u.reorg_param.stride = k.values[0];
          p.layer_param_u.reorg_param.reverse = k.values[1];
          break;
        case kTriangularize:
          p = layer_param(QYNET_TRIANGULARIZE);
          // The case lists four extents, the slice for the local query, while the tensor itself
          // has three axes, the rank that the placement test expects to stay local.
          x.dims = 3;
          break;
      }
      if (k.kind == kTileFromInput || k.kind == kExpandFromInput) {
        // The second input is added after the switch, because only the two kinds that read their
        // values from a tensor need it.
        tensor_param v = host_ints({0});
        v.shape[0] = static_cast<int>(k.values.size());
        v.host_mem.assign_vector(std::vector<int32_t>(k.values.begin(), k.values.end()));
        in.push_back({"v", v});
      }
      GraphNode* l = net.get_basic_graph()->add_layer(p, in, Named{{"y", x}});
      auto obj = QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(),
                                                      l->param.layer_type);
      obj->setParam(&net);
      long long got = 0;
      if (k.kind == kReorg || k.kind == kTriangularize) {
        // These two layers are sized for local memory, and from the slice passed in. One pointer
        // is given per input, to its n, c, h and w.
        const int* shapes[1] = {k.shape.data()};
        got = obj->get_local_buffer_size(l->id, shapes);
      } else {
        qycompiler_layer::intermedia_buf_info_st info;
        // Both fields start with something other than 0, to see that the query resets what it does
        // not use.
        info.size2 = 3;
        info.use_arm_reserved = true;
        obj->get_global_buffer_size(l->id, info);
        EXPECT_EQ(info.size2, 0u);
        EXPECT_FALSE(info.use_arm_reserved);
        got = static_cast<long long>(info.size);
      }
      EXPECT_EQ(got, want[i]) << k.what << " on " << k.chip;
    });
  }
}

// ---- where the layers may run: hand-derived from the placement rules

struct placement_case {
  // One row describes a complete layer, with its tensors and the kind of net it stands in, and the
  // answers expected of it. global is checked for every row, split only where dim is 0 or more.
  const char* what;
  layer_param param;
  Named in, out;
  bool dynamic_net;
  bool global;  // if_set_to_global_layer
  int dim;      // allow_data_split asked for this dim when >= 0
  bool split;
};

// A split into one whole piece. The tests that use it only ask for the placement, which depends on
// the axis and the rank.
layer_param split_layer(int axis) {
  layer_param p(QYNET_SPLIT_TF);
  p.layer_param_u.split_tf_layer_param.axis = axis;
  p.layer_param_u.split_tf_layer_param.split_num = 1;
  p.layer_param_u.split_tf_layer_param.split_size[0] = 1;
  return p;
}
layer_param strided_layer(std::vector<int> begin, std::vector<int> stride) {
  layer_param p(QYNET_STRIDESLICE);
  stride_slice_layer_param& s = p.layer_param_u.stride_slice_param;
  s.shape_size = static_cast<int>(begin.size());
  for (size_t i = 0; i < begin.size(); ++i) {
    s.begin_index[i] = begin[i];
    // Lies beyond every extent used in the table, so the begin and the stride alone distinguish
    // the cases.
    s.end_index[i] = 1 << 20;
    s.stride[i] = stride[i];
  }
  return p;
}
// With fixed set to 0 the list may be empty, as the counts then come from input 1.
layer_param tile_layer(int fixed, std::vector<int> coeff, int type) {
  layer_param p(QYNET_TILE);
  p.layer_param_u.tile_param.coeff_is_fixed = fixed;
  p.layer_param_u.tile_param.type = type;
  for (size_t i = 0; i < coeff.size(); ++i) p.layer_param_u.tile_param.tile_coeff[i] = coeff[i];
  return p;
}
layer_param expand_layer(int fixed, std::vector<int> target) {
  layer_param p(QYNET_EXPAND);
  p.layer_param_u.expand_param.output_shape_is_fixed = fixed;
  p.layer_param_u.expand_param.output_dim = static_cast<int>(target.size());
  for (size_t i = 0; i < target.size(); ++i)
    p.layer_param_u.expand_param.output_shape[i] = target[i];
  return p;
}
// Takes just the fields the placement rules look at. The scale is not among them: it follows from
// the input and output planes of the row.
layer_param interp_layer(int platform_sp, int align, int half_pixel, int pad_bag) {
  layer_param p(QYNET_INTERP);
  interp_layer_param& it = p.layer_param_u.interp_param;
  it.platform_sp = platform_sp;
  it.align_corners = align;
  it.half_pixel_centers = half_pixel;
  it.pad_bag = pad_bag;
  return p;
}
layer_param reorg_layer(int reverse) {
  layer_param p(QYNET_REORG);
  p.layer_param_u.reorg_param.stride = 2;
  p.layer_param_u.reorg_param.reverse = reverse;
  return p;
}
// Wraps a single tensor as the list that add_layer expects, which keeps the table rows short.
Named one(const char* name, DATA_TYPE_T t, std::initializer_list<int> shape) {
  return Named{{name, tp(QYNET_NEURON, t, shape)}};
}

TEST(QY7104XDataMoveRules, PlacementFollowsTheRulesOnBothChips) {
  const DATA_TYPE_T F = DTYPE_FP32;
  layer_param upsample(QYNET_UPSAMPLE);
  upsample.layer_param_u.upsample_param.size = 2;
  layer_param pad(QYNET_PAD);
  // Adds one row at the top, enough to make a real pad, and the outputs in the table are five rows
  // high for this reason.
  pad.layer_param_u.pad_param.paddings[2][0] = 1;
  layer_param tri(QYNET_TRIANGULARIZE);
  // Most rows differ from a neighbour in one property, so the pair shows which property decides.
  // Channel 64 starts a new row of lanes with 64 lanes as well as with 32, so that slice may stay
  // local on both chips; channel 3 does not, and runs global. The same holds for the reorg with 64
  // channels against the one with 80.
  const std::vector<placement_case> cases = {
      {"split axis -1 of 4-D", split_layer(-1), one("a", F, {1, 4, 4, 4}),
       one("b", F, {1, 4, 4, 4}), false, false, -1, false},
      {"split axis -4 of 4-D", split_layer(-4), one("a", F, {1, 4, 4, 4}),
       one("b", F, {1, 4, 4, 4}), false, true, -1, false},
      // A split of five or more axes runs global along any axis: the local
      // view of such a tensor cut along depth read the wrong pieces.
      {"split axis 2 of 5-D", split_layer(2), one("a", F, {1, 4, 4, 4, 4}),
       one("b", F, {1, 4, 4, 4, 4}), false, true, -1, false},
      {"split axis 4 of 5-D", split_layer(4), one("a", F, {1, 4, 4, 4, 4}),
       one("b", F, {1, 4, 4, 4, 4}), false, true, -1, false},
      {"strided slice from channel 64", strided_layer({0, 64, 0, 0}, {1, 1, 2, 2}),
       one("a", F, {1, 128, 8, 8}), one("b", F, {1, 64, 4, 4}), false, false, -1, false},
      {"strided slice from channel 3", strided_layer({0, 3, 0, 0}, {1, 1, 2, 2}),
       one("a", F, {1, 128, 8, 8}), one("b", F, {1, 125, 4, 4}), false, true, -1, false},
      {"strided slice in a dynamic net", strided_layer({0, 64, 0, 0}, {1, 1, 2, 2}),
       one("a", F, {1, 128, 8, 8}), one("b", F, {1, 64, 4, 4}), true, true, -1, false},
      {"strided slice steps in c", strided_layer({0, 0, 0, 0}, {1, 2, 1, 1}),
       one("a", F, {1, 128, 8, 8}), one("b", F, {1, 64, 8, 8}), false, true, -1, false},
      {"strided slice negative step", strided_layer({0, 0, 7, 0}, {1, 1, -1, 1}),
       one("a", F, {1, 128, 8, 8}), one("b", F, {1, 128, 8, 8}), false, true, -1, false},
      {"strided slice of 5-D", strided_layer({0, 0, 0, 0, 0}, {1, 1, 1, 1, 2}),
       one("a", F, {1, 4, 4, 4, 8}), one("b", F, {1, 4, 4, 4, 4}), false, true, -1, false},
      {"tile one input", tile_layer(1, {1, 2, 1, 3}, 0), one("a", F, {2, 3, 4, 5}),
       one("b", F, {2, 6, 4, 15}), false, false, 0, true},
      {"tile split along a repeated dim", tile_layer(1, {1, 2, 1, 3}, 0), one("a", F, {2, 3, 4, 5}),
       one("b", F, {2, 6, 4, 15}), false, false, 3, false},
      // An element repeat the local kernel takes: one axis, of extent 1.
      {"tile of type 1 splits anywhere", tile_layer(1, {1, 2, 1, 1}, 1), one("a", F, {2, 1, 4, 5}),
       one("b", F, {2, 2, 4, 5}), false, false, 3, true},
      // Two axes, or an axis of more than one element, repeat element-wise
      // only in the global kernel.
      {"tile of type 1 of two axes runs global", tile_layer(1, {1, 2, 1, 3}, 1),
       one("a", F, {2, 3, 4, 5}), one("b", F, {2, 6, 4, 15}), false, true, 3, true},
      {"tile of 5-D", tile_layer(1, {1, 1, 1, 1, 2}, 0), one("a", F, {1, 2, 3, 4, 5}),
       one("b", F, {1, 2, 3, 4, 10}), false, true, -1, false},
      {"tile counts from input 1", tile_layer(0, {}, 0),
       Named{{"a", tp(QYNET_NEURON, F, {2, 3})}, {"c", host_ints({1, 2})}}, one("b", F, {2, 6}),
       false, true, 0, false},
      {"expand same rank", expand_layer(1, {2, 8, 4, 4}), one("a", F, {2, 1, 4, 4}),
       one("b", F, {2, 8, 4, 4}), false, false, -1, false},
      {"expand more dims", expand_layer(1, {2, 3, 4}), one("a", F, {3, 1}), one("b", F, {2, 3, 4}),
       false, true, -1, false},
      {"expand of 5-D", expand_layer(1, {2, 2, 2, 2, 2}), one("a", F, {2, 2, 1, 2, 2}),
       one("b", F, {2, 2, 2, 2, 2}), false, true, -1, false},
      {"expand target from input 1", expand_layer(0, {2, 8, 4, 4}),
       Named{{"a", tp(QYNET_NEURON, F, {2, 1, 4, 4})}, {"c", host_ints({2, 8, 4, 4})}},
       one("b", F, {2, 8, 4, 4}), false, true, -1, false},
      {"upsample 4-D", upsample, one("a", F, {1, 4, 4, 4}), one("b", F, {1, 4, 8, 8}), false, false,
       -1, false},
      {"upsample 5-D", upsample, one("a", F, {1, 4, 4, 4, 4}), one("b", F, {1, 4, 4, 8, 8}), false,
       true, -1, false},
      {"interp 2x, sp 3", interp_layer(3, 0, 0, 0), one("a", F, {1, 4, 4, 6}),
       one("b", F, {1, 4, 8, 12}), false, false, 2, true},
      {"interp 2x, sp 3, fp16 split in w", interp_layer(3, 0, 0, 0),
       one("a", DTYPE_FP16, {1, 4, 4, 6}), one("b", DTYPE_FP16, {1, 4, 8, 12}), false, false, 3,
       true},
      {"interp 2x, sp 3, int8 no split", interp_layer(3, 0, 0, 0),
       one("a", DTYPE_INT8, {1, 4, 4, 6}), one("b", DTYPE_INT8, {1, 4, 8, 12}), false, false, 2,
       false},
      {"interp 2x, sp 3, no split in c", interp_layer(3, 0, 0, 0), one("a", F, {1, 4, 4, 6}),
       one("b", F, {1, 4, 8, 12}), false, false, 1, false},
      {"interp 2x, sp 3, half pixel", interp_layer(3, 0, 1, 0), one("a", F, {1, 4, 4, 6}),
       one("b", F, {1, 4, 8, 12}), false, false, 2, false},
      {"interp 2x, aligned corners", interp_layer(3, 1, 0, 0), one("a", F, {1, 4, 4, 6}),
       one("b", F, {1, 4, 8, 12}), false, true, 2, false},
      {"interp 3/2", interp_layer(3, 0, 0, 0), one("a", F, {1, 4, 4, 6}), one("b", F, {1, 4, 6, 9}),
       false, true, 2, false},
      {"interp sp 5", interp_layer(5, 1, 1, 0), one("a", F, {1, 4, 4, 6}),
       one("b", F, {1, 4, 8, 12}), false, false, 2, false},
      {"interp sp 7", interp_layer(7, 0, 0, 0), one("a", F, {1, 4, 4, 6}),
       one("b", F, {1, 4, 8, 12}), false, false, -1, false},
      {"interp sp 7, half pixel", interp_layer(7, 0, 1, 0), one("a", F, {1, 4, 4, 6}),
       one("b", F, {1, 4, 8, 12}), false, true, -1, false},
      {"interp padded", interp_layer(5, 0, 0, 1), one("a", F, {1, 4, 4, 6}),
       one("b", F, {1, 4, 8, 12}), false, true, -1, false},
      {"interp sp 0", interp_layer(0, 0, 0, 0), one("a", F, {1, 4, 4, 6}),
       one("b", F, {1, 4, 8, 12}), false, true, -1, false},
      {"reorg depth to space", reorg_layer(1), one("a", F, {1, 8, 4, 4}),
       one("b", F, {1, 2, 8, 8}), false, false, -1, false},
      {"reorg space to depth, one item over whole channel rows", reorg_layer(0),
       one("a", F, {1, 64, 4, 4}), one("b", F, {1, 256, 2, 2}), false, false, -1, false},
      {"reorg space to depth, two items", reorg_layer(0), one("a", F, {2, 64, 4, 4}),
       one("b", F, {2, 256, 2, 2}), false, true, -1, false},
      {"reorg space to depth, 80 channels", reorg_layer(0), one("a", F, {1, 80, 4, 4}),
       one("b", F, {1, 320, 2, 2}), false, true, -1, false},
      {"reorg space to depth, odd height", reorg_layer(0), one("a", F, {1, 64, 5, 4}),
       one("b", F, {1, 256, 2, 2}), false, true, -1, false},
      {"pad in a static net", pad, one("a", F, {1, 4, 4, 4}), one("b", F, {1, 4, 5, 4}), false,
       false, -1, false},
      {"pad in a dynamic net", pad, one("a", F, {1, 4, 4, 4}), one("b", F, {1, 4, 5, 4}), true,
       true, -1, false},
      {"constant fill in a static net", layer_param(QYNET_CONSTANT_FILL),
       Named{{"a", host_ints({1, 4})}}, one("b", F, {1, 4}), false, false, -1, false},
      {"constant fill in a dynamic net", layer_param(QYNET_CONSTANT_FILL),
       Named{{"a", host_ints({1, 4})}}, one("b", F, {1, 4}), true, true, -1, false},
  };
  // All rows must give the same answer on both chips, so this table holds only rules that do not
  // depend on the chip. What differs between them is checked on its own below.
  for (const char* chip : {"QY7104X", "Corvid2"}) {
    for (const placement_case& k : cases) {
      QY_IN_CHILD(false, {
        new TPUInfo(chip);
        NetGraph net;
        net.clear();
        net.set_dynamic(k.dynamic_net);
        layer_param p = k.param;
        GraphNode* l = net.get_basic_graph()->add_layer(p, k.in, k.out);
        auto obj = QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(),
                                                        l->param.layer_type);
        obj->setParam(&net);
        obj->set_layer_id(l->id);
        EXPECT_EQ(obj->if_set_to_global_layer(l->id), k.global) << k.what << " on " << chip;
        if (k.dim >= 0) {
          // Asked in the same object after the placement. Some rows that run global still have an
          // answer expected here, so the two questions are answered apart from each other.
          EXPECT_EQ(obj->allow_data_split(l->id, k.dim), k.split) << k.what << " on " << chip;
        }
      });
    }
  }
  // The NPU count decides a strided slice from channel 32; triangularize
  // exists on the QY7104X only.
  for (const auto& chip_global :
       {std::make_pair("QY7104X", true), std::make_pair("Corvid2", false)}) {
    // Channel 32 is the middle of a lane row on a chip with 64 lanes, so the slice has to run
    // global there; with 32 lanes it is the start of the second row and the slice may stay local.
    QY_IN_CHILD(false, {
      new TPUInfo(chip_global.first);
      NetGraph net;
      net.clear();
      layer_param p = strided_layer({0, 32, 0, 0}, {1, 1, 1, 1});
      GraphNode* l = net.get_basic_graph()->add_layer(p, one("a", F, {1, 64, 4, 4}),
                                                      one("b", F, {1, 32, 4, 4}));
      auto obj = QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(),
                                                      l->param.layer_type);
      obj->setParam(&net);
      EXPECT_EQ(obj->if_set_to_global_layer(l->id), chip_global.second) << chip_global.first;
    });
  }
  // Triangularize has a class on the QY7104X only.
  QY_IN_CHILD(false, {
    new TPUInfo("Corvid2");
    EXPECT_EQ(std::dynamic_pointer_cast<dynamic_layer>(QycompilerLayerRegistry::createlayer(
                  TPUInfo::current().get_qytpu_arch(), QYNET_TRIANGULARIZE)),
              nullptr);
  });
  // One object answers for two layers by their ids. Three axes may run local and be cut along axis
  // 2, while the same layer with four axes has to run global.
  QY_IN_CHILD(false, {
    new TPUInfo("QY7104X");
    NetGraph net;
    net.clear();
    GraphNode* three =
        net.get_basic_graph()->add_layer(tri, one("a", F, {2, 4, 4}), one("b", F, {2, 4, 4}));
    GraphNode* four =
        net.get_basic_graph()->add_layer(tri, one("c", F, {1, 2, 4, 4}), one("d", F, {1, 2, 4, 4}));
    auto obj = QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(),
                                                    QYNET_TRIANGULARIZE);
    obj->setParam(&net);
    EXPECT_FALSE(obj->if_set_to_global_layer(three->id));
    EXPECT_TRUE(obj->if_set_to_global_layer(four->id));
    EXPECT_TRUE(obj->allow_data_split(three->id, 2));
  });
}

}  // namespace
}  // namespace qytest
