// Net tables of the context: a context filled by hand as compiles leave it is
// stored, and the model reader reads every table and blob back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "interface/qycompiler_if.h"
#include "qycompiler.h"
#include "qycompiler_context.h"
#include "qycompiler_context_subnet.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "qymodel_ctx.h"
#include "test_util.h"

namespace {

using namespace qycompiler;
using Bytes = std::vector<uint8_t>;
using qymodel::ModelCtx;

// The rank goes into dims and the extents into the leading entries of shape, with no check against
// that array's length; the shapes built here have at most four dimensions. A negative extent is
// kept as it is: -1 reads back from the stored model as UINT64_MAX.
tensor_max_shape shape_of(std::vector<int> dims) {
  tensor_max_shape s;
  s.dims = int(dims.size());
  for (size_t d = 0; d < dims.size(); ++d) s.shape[d] = dims[d];
  return s;
}

// Type 1 is coefficient memory, type 0 neuron memory. Only coefficient records carry a count, in
// 4-byte units: 0x40 bytes give 16, while a neuron record has 0 whatever its size.
device_mem_info mem_record(int type, uint64_t addr, uint64_t size) {
  device_mem_info m;
  m.mem_type = type;
  m.addr = addr;
  m.size = size;
  m.count = type == 1 ? int(size / 4) : 0;
  return m;
}
// Both wrappers take an absolute device address, so callers go through StubGlobalMemory::addr or
// add the global-memory start themselves.
device_mem_info coeff(uint64_t addr, uint64_t size) { return mem_record(1, addr, size); }
device_mem_info neuron(uint64_t addr, uint64_t size) { return mem_record(0, addr, size); }

// The content depends only on n and seed, with unsigned wrap-around. The step is odd, so no two
// words of one buffer are equal, and a blob cut from a wrong word offset differs from the expected
// one. A command is several words long: words(3 * 32, 1) is 384 bytes, three commands of 128.
std::vector<uint32_t> words(size_t n, uint32_t seed) {
  std::vector<uint32_t> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = seed * 0x01000193u + uint32_t(i) * 0x9E3779B9u;
  return w;
}

// Offset and size count bytes although the buffer holds words: bytes_of(gdma, 256, 128) covers
// words 64 to 95. The range must lie inside w, as nothing here checks it.
Bytes bytes_of(const std::vector<uint32_t>& w, size_t byte_offset, size_t size) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(w.data()) + byte_offset;
  return Bytes(p, p + size);
}

// One net slot as a finished compile leaves it; subnet word offsets are
// relative to the slot's own command words.
struct Slot {
  // Slots may share a name; commit still appends each one separately, and it is the stored model
  // that joins them as stages of one net.
  std::string name;
  // The name, data type, store mode and shape lists of one direction run in parallel, so a test
  // that replaces the names must resize the other lists it relies on too.
  std::vector<std::string> in_names, out_names;
  std::vector<DATA_TYPE_T> in_dtypes, out_dtypes;
  std::vector<int> in_stmodes, out_stmodes;
  // The inner list has one shape per tensor, in the order of the names; the outer list holds whole
  // sets of such shapes, and the slots here use a single set.
  std::vector<std::vector<tensor_max_shape>> in_shapes, out_shapes;
  // Keyed by tensor name and optional: simple_slot leaves both maps empty, and such slots can
  // still be stored.
  std::map<std::string, qycompiler_mem_info> in_blobs, out_blobs;
  // Height pads exist for inputs only, packed into one 32-bit word: (3 << 16) | 2 reads back as
  // pad_h 196610, while an output reads back 0.
  std::map<std::string, uint32_t> in_pads;
  // Order matters: coefficient records come first and neuron records after them, by rising
  // address. A coefficient record behind a neuron one makes the store end the process.
  std::vector<device_mem_info> mems;
  // Sizes are in 32-bit words here, and the stored blobs are in bytes, so every comparison
  // multiplies by four.
  std::vector<uint32_t> gdma, bdc, ir;
  // ir_info_len counts words of ir, whereas the ir_offset and ir_len of a dynamic subnet count
  // bytes: 6 words of IR match an offset of 8 plus a length of 16.
  std::vector<stage_param> stages;
  // Plain pointers that the slot never deletes. commit copies the pointers and not the records, so
  // changes made by commit or by the store are visible through the test's own pointers.
  std::vector<SUBNET_INFO_T*> subnets;
  int n_dynamic = 0, h_w_dynamic = 0;
};

// A slot with one INT8 input "in" and one output "out" of the given shape.
Slot simple_slot(const std::string& name, std::vector<int> in_shape = {1, 3, 8, 8}) {
  // in_shape affects the input alone; the output stays {1, 3, 8, 8}. No commands, subnets or
  // memory records are set, which is the smallest slot that can be stored.
  Slot s;
  s.name = name;
  s.in_names = {"in"};
  s.out_names = {"out"};
  s.in_dtypes = {DTYPE_INT8};
  s.out_dtypes = {DTYPE_INT8};
  s.in_stmodes = {0};
  s.out_stmodes = {0};
  s.in_shapes = {{shape_of(in_shape)}};
  s.out_shapes = {{shape_of({1, 3, 8, 8})}};
  // One stage record for the one shape set; a dynamic test fills in its ir_info_len and shape
  // bounds afterwards.
  s.stages = {stage_param()};
  return s;
}

// Builds a static TPU subnet with one group per entry of the count lists: {2, 1} and {1, 0} mean 2
// GDMA and 1 BDC commands in the first group, 1 and 0 in the second. Both lists must have the same
// length, because group_num is taken from gdma_counts. Empty lists give a subnet without groups.
// Outputs are left for the caller to fill.
SUBNET_INFO_T* tpu_record(int id, std::vector<uint32_t> gdma_counts,
                          std::vector<uint32_t> bdc_counts, int gdma_offset, int bdc_offset) {
  auto* r = new SUBNET_INFO_T();
  r->subnet_mode = 0;
  r->tpu_info.is_dynamic = 0;
  r->tpu_info.group_num = int(gdma_counts.size());
  r->tpu_info.gdma_group_id = gdma_counts;
  r->tpu_info.bdc_group_id = bdc_counts;
  // Word offsets within the slot's own buffers; commit turns them into offsets within the
  // context's buffers.
  r->tpu_info.gdma_offset = gdma_offset;
  r->tpu_info.bdc_offset = bdc_offset;
  r->id = id;
  // The successor is named even when the slot has no further subnet; a test that ends its chain
  // explicitly uses -1, as the CPU record does.
  r->next_subnet_ids = {id + 1};
  r->input_names = {"in"};
  r->input_dtype = {DTYPE_INT8};
  r->input_stmode = {0};
  // Differs from the memory type 0 that the stage's own "in" reads back with, so a mix-up of the
  // two descriptions would show.
  r->input_mem_type = {1};
  r->input_shapes = {{shape_of({1, 3, 8, 8})}};
  return r;
}

// Appends the slot to the context's parallel per-net vectors, one entry in each, so that the same
// index finds a slot in all of them; a new per-net vector needs its push here as well. The subnet
// records are changed in place, so a slot must be committed only once.
void commit(Context& ctx, Slot& s) {
  ctx.m_net_num += 1;
  ctx.m_net_names.push_back(s.name);
  // The start positions are word counts taken before this slot's words are appended. Moving these
  // three lines below the inserts would make each start point behind the slot's data.
  ctx.m_gdma_start_vec.push_back(uint32_t(ctx.m_binary_gdma.size()));
  ctx.m_bdc_start_vec.push_back(uint32_t(ctx.m_binary_bdc.size()));
  ctx.m_ir_start_vec.push_back(uint32_t(ctx.m_binary_ir.size()));
  for (SUBNET_INFO_T* r : s.subnets) {
    // Only static TPU records hold command offsets. The ir_offset of a dynamic record stays
    // relative to the slot: it reads back as 8 even when five words of another net's IR come
    // first.
    if (r->subnet_mode != 0 || r->tpu_info.is_dynamic) continue;
    // The buffer size before the insert is where this slot's words will begin. After a first slot
    // of 32 GDMA words, an offset of 0 in the next slot with commands becomes 32.
    r->tpu_info.gdma_offset += int(ctx.m_binary_gdma.size());
    r->tpu_info.bdc_offset += int(ctx.m_binary_bdc.size());
  }
  ctx.m_binary_gdma.insert(ctx.m_binary_gdma.end(), s.gdma.begin(), s.gdma.end());
  ctx.m_binary_bdc.insert(ctx.m_binary_bdc.end(), s.bdc.begin(), s.bdc.end());
  ctx.m_binary_ir.insert(ctx.m_binary_ir.end(), s.ir.begin(), s.ir.end());
  ctx.m_subnet_info_vec.push_back(s.subnets);
  ctx.m_stage_param_vec.push_back(s.stages);
  ctx.m_input_names_vec.push_back(s.in_names);
  ctx.m_output_names_vec.push_back(s.out_names);
  ctx.m_input_blob_vec.push_back(s.in_blobs);
  ctx.m_output_blob_vec.push_back(s.out_blobs);
  ctx.m_input_pad_vec.push_back(s.in_pads);
  ctx.m_input_dtype_vec.push_back(s.in_dtypes);
  ctx.m_output_dtype_vec.push_back(s.out_dtypes);
  ctx.m_input_stmode_vec.push_back(s.in_stmodes);
  ctx.m_output_stmode_vec.push_back(s.out_stmodes);
  ctx.m_input_shapes_vec.push_back(s.in_shapes);
  ctx.m_output_shapes_vec.push_back(s.out_shapes);
  ctx.m_n_dynamic_vec.push_back(s.n_dynamic);
  ctx.m_h_w_dynamic_vec.push_back(s.h_w_dynamic);
  // Memory records of all slots lie in one flat list, unlike the per-net vectors above.
  ctx.m_device_mem_info_vec.insert(ctx.m_device_mem_info_vec.end(), s.mems.begin(), s.mems.end());
  // Taken after the insert, so entry i is the end of slot i's records and the entry before it
  // their begin (0 for the first slot). Slots with 1, 2 and 0 records give 1, 3, 3, and the last
  // slot has an empty range.
  ctx.m_device_mem_index_vec.push_back(uint32_t(ctx.m_device_mem_info_vec.size()));
}

// The model stored into memory, read back; the buffer is the caller's.
struct Stored {
  // Released with free, to match the buffer the store allocates. The reader is declared after it
  // and is therefore destroyed first, while the memory it was built on still exists.
  std::unique_ptr<uint8_t, decltype(&free)> data{nullptr, &free};
  uint64_t size = 0;
  std::unique_ptr<ModelCtx> reader;
  const qymodel::Model* model() const { return reader->model(); }
  // Nets are indexed by the first appearance of their name, stages by slot order within that name.
  // The returned pointer belongs to the reader's model and must not outlive this object.
  const qymodel::NetParameter* stage(int net, int stage = 0) const {
    return model()->net()->Get(net)->parameter()->Get(stage);
  }
  // b must not be null; an absent blob has to be checked by the caller. An empty blob skips the
  // read and gives an empty vector.
  Bytes blob(const qymodel::Binary* b) const {
    Bytes out(b->size());
    if (b->size() > 0) reader->read_binary(b, out.data());
    return out;
  }
  // Total size of the blob area, taken from byte 12 of the 64-byte header; the word at byte 8 is
  // the size of the tables between header and blobs. memcpy avoids a read through a misaligned or
  // wrongly typed pointer.
  uint32_t binary_size() const {
    uint32_t v;
    memcpy(&v, data.get() + 12, 4);
    return v;
  }
};

Stored store_to_memory(Context& ctx, const std::string& chip) {
  Stored s;
  // EXPECT does not stop the function, so after a failed store the lines below still run on
  // whatever the context holds.
  EXPECT_EQ(ctx.store_qymodel(chip, false), 0);
  s.data.reset(static_cast<uint8_t*>(ctx.get_qymodel_data()));
  s.size = ctx.get_qymodel_size();
  // Ownership has moved to s.data. Clearing the context's pointer leaves one owner, so the buffer
  // is freed once, by Stored.
  ctx.m_qymodel_data = nullptr;
  s.reader.reset(new ModelCtx(s.data.get(), s.size));
  return s;
}

// Device memory of the stub backend: get_global_memaddr answers its base.
struct StubGlobalMemory {
  // Host copy of the start of device memory. It must not be resized after construction, because
  // the stub keeps the address of its data, and the object has to live until the store is done.
  Bytes bytes;
  uint64_t start;
  // Reads the current chip's memory start, so a TPUInfo must have been created before this object.
  explicit StubGlobalMemory(size_t size) : bytes(size), start(TPUInfo::current().get_gmem_start()) {
    // The pattern repeats every 256 bytes: offsets 0x100 and 0x400 both begin with 7, 38, 69.
    // Blocks that lie a multiple of 256 apart therefore have equal content, which matters when a
    // test wants two coefficient images to differ.
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 31 + 7);
    QYFunc::init(TPUInfo::current().get_qytpu_arch());
    // The stub's answer is the host address of the buffer, so reads of global memory by the store
    // land in bytes.
    qytest::StubLog::set_result(int64_t(reinterpret_cast<intptr_t>(bytes.data())));
  }
  uint64_t addr(uint64_t offset) const { return start + offset; }
  // Expected content for the device range that addr(offset) begins; offset + size must stay within
  // the buffer.
  Bytes at(uint64_t offset, uint64_t size) const {
    return Bytes(bytes.begin() + offset, bytes.begin() + offset + size);
  }
};

// The digest as the system's sha256sum computes it.
Bytes sha256(const Bytes& b) {
  const std::string dir = qytest::make_temp_dir();
  const std::string path = dir + "/blob";
  FILE* f = fopen(path.c_str(), "wb");
  // An empty input still creates the file, so the tool gets something to hash.
  if (!b.empty()) fwrite(b.data(), 1, b.size(), f);
  fclose(f);
  FILE* p = popen(("sha256sum " + path).c_str(), "r");
  char hex[65] = {0};
  // sha256sum prints 64 hex digits before the file name, and only those are read; the 65th byte of
  // hex stays the terminating zero. A short read clears ok, the loop below is skipped and the
  // empty result cannot match a real digest.
  const bool ok = p != nullptr && fread(hex, 1, 64, p) == 64;
  if (p != nullptr) pclose(p);
  EXPECT_TRUE(ok) << "sha256sum failed";
  Bytes out;
  for (int i = 0; ok && i < 64; i += 2)
    out.push_back(uint8_t(std::stoul(std::string(hex + i, 2), nullptr, 16)));
  return out;
}

// A missing vector becomes an empty one, so comparing it with a digest fails as a normal
// expectation and not through a null pointer.
Bytes vec_bytes(const flatbuffers::Vector<uint8_t>* v) {
  return v ? Bytes(v->begin(), v->end()) : Bytes();
}

// set selects one of the tensor's stored shapes. Extents are unsigned 64-bit in the model, which
// is why a dynamic -1 appears as UINT64_MAX.
std::vector<uint64_t> dims(const qymodel::Tensor* t, int set = 0) {
  auto d = t->shape()->Get(set)->dim();
  return std::vector<uint64_t>(d->begin(), d->end());
}

// A static TPU stage of two subnets (TPU with two command groups, then CPU)
// with coefficients around a gap and two neuron blocks.
TEST(ModelTables, StaticStageWithCpuSubnetReadsBackTableForTable) {
  // The expected numbers follow from the records. The image runs from 0x100 to 0x210, so it has
  // 0x110 bytes with zeros between the two blocks. The last neuron block ends at 0x9000 + 192,
  // which rounds up to 0xA000 and gives a range of 0x2000 from 0x8000. At 128 bytes per command,
  // the second group's GDMA blob starts at byte 256. The blob area adds up to 272 + 256 + 128 +
  // 128 + 7 + 4 + 1 = 796 bytes, which leaves no room for a second copy of the subnet's commands.
  QY_IN_CHILD(true, {
    TPUInfo chip("QY7104");
    StubGlobalMemory gmem(1 << 16);
    Context ctx;
    Slot s = simple_slot("net0", {1, 3, -1, 8});
    s.in_blobs["in"] = {gmem.addr(0x8000), 192, 0x8000};
    s.out_blobs["out"] = {gmem.addr(0x9000), 192, 0x9000};
    s.in_pads["in"] = (3u << 16) | 2u;
    // Coefficients 0x100..0x140 and 0x200..0x210 (a gap), then neurons.
    s.mems = {coeff(gmem.addr(0x100), 0x40), coeff(gmem.addr(0x200), 0x10),
              neuron(gmem.addr(0x8000), 192), neuron(gmem.addr(0x9000), 192)};
    // QY7104: 128 bytes per command of either engine.
    s.gdma = words(3 * 32, 1);
    s.bdc = words(1 * 32, 2);
    SUBNET_INFO_T* tpu = tpu_record(0, {2, 1}, {1, 0}, 0, 0);
    tpu->output_names = {"mid"};
    tpu->output_dtype = {DTYPE_INT8};
    tpu->output_stmode = {0};
    tpu->output_mem_type = {3};
    tpu->output_cpu_addr["mid"] = 64;
    tpu->output_mem["mid"] = {gmem.addr(0x8800), 64, 0x8800};
    tpu->output_shapes = {{shape_of({1, 64})}};
    auto* cpu = new SUBNET_INFO_T();
    cpu->subnet_mode = 1;
    cpu->id = 1;
    cpu->next_subnet_ids = {-1};
    cpu->cpu_info.op_type = 17;
    const Bytes param = {1, 2, 3, 4, 5, 6, 7};
    const Bytes const0 = {9, 8, 7, 6}, const1 = {42};
    set_cpu_param(&cpu->cpu_info, param.data(), int(param.size()));
    add_cpu_const(&cpu->cpu_info, "k0", const0.data(), const0.size());
    add_cpu_const(&cpu->cpu_info, "k1", const1.data(), const1.size());
    s.subnets = {tpu, cpu};
    commit(ctx, s);
    ctx.m_net_cpu_mem_size[0] = 4096;

    Stored st = store_to_memory(ctx, "QY7104");
    ASSERT_TRUE(*st.reader);
    EXPECT_EQ(st.model()->chip()->str(), "QY7104");
    ASSERT_EQ(st.model()->net()->size(), 1u);
    EXPECT_EQ(st.model()->net()->Get(0)->name()->str(), "net0");
    const qymodel::NetParameter* p = st.stage(0);

    const qymodel::Tensor* in = p->input_tensor()->Get(0);
    EXPECT_EQ(in->name()->str(), "in");
    EXPECT_EQ(in->data_type(), uint32_t(DTYPE_INT8));
    EXPECT_EQ(dims(in), (std::vector<uint64_t>{1, 3, UINT64_MAX, 8}));
    EXPECT_EQ(in->device_addr(), gmem.addr(0x8000));
    EXPECT_EQ(in->size(), 192u);
    EXPECT_EQ(in->pad_h(), 3u * 65536 + 2);
    EXPECT_EQ(in->mem_type(), 0u);
    EXPECT_EQ(p->output_tensor()->Get(0)->device_addr(), gmem.addr(0x9000));
    EXPECT_EQ(p->output_tensor()->Get(0)->pad_h(), 0u);

    // Neuron memory: 0x8000 up to 0x9000 + 4096.
    EXPECT_EQ(p->ctx_addr(), gmem.addr(0x8000));
    EXPECT_EQ(p->ctx_size(), 0x2000u);
    ASSERT_NE(p->ctx_sizes(), nullptr);
    EXPECT_EQ(std::vector<uint64_t>(p->ctx_sizes()->begin(), p->ctx_sizes()->end()),
              std::vector<uint64_t>{0x2000});
    ASSERT_NE(p->coeff_mem(), nullptr);
    EXPECT_EQ(p->coeff_mem()->address(), gmem.addr(0x100));
    Bytes image(0x110, 0);
    const Bytes c0 = gmem.at(0x100, 0x40), c1 = gmem.at(0x200, 0x10);
    std::copy(c0.begin(), c0.end(), image.begin());
    std::copy(c1.begin(), c1.end(), image.begin() + 0x100);
    EXPECT_EQ(st.blob(p->coeff_mem()->binary_coeff()), image);
    EXPECT_EQ(vec_bytes(p->coeff_mem()->check_code()), sha256(image));

    // Stage command groups: GDMA 2 and 1 commands, BDC 1 and none.
    ASSERT_NE(p->cmd_group(), nullptr);
    ASSERT_EQ(p->cmd_group()->size(), 2u);
    const qymodel::CmdGroup* g0 = p->cmd_group()->Get(0);
    const qymodel::CmdGroup* g1 = p->cmd_group()->Get(1);
    EXPECT_EQ(g0->gdma_num(), 2u);
    EXPECT_EQ(g0->bdc_num(), 1u);
    EXPECT_EQ(g0->gdma_cmd_byte(), 0u);
    EXPECT_EQ(g0->bdc_cmd_byte(), 0u);
    EXPECT_EQ(st.blob(g0->binary_gdma()), bytes_of(s.gdma, 0, 256));
    EXPECT_EQ(st.blob(g0->binary_bdc()), bytes_of(s.bdc, 0, 128));
    EXPECT_EQ(st.blob(g1->binary_gdma()), bytes_of(s.gdma, 256, 128));
    EXPECT_EQ(g1->bdc_num(), 0u);
    EXPECT_EQ(g1->binary_bdc(), nullptr);

    EXPECT_EQ(p->is_dynamic(), 0);
    EXPECT_EQ(p->cpu_mem_size(), 4096u);
    ASSERT_NE(p->stage_ir(), nullptr);
    EXPECT_EQ(p->stage_ir()->Get(0)->ir_info_len(), 0u);
    ASSERT_NE(p->binary_ir(), nullptr);
    EXPECT_EQ(p->binary_ir()->size(), 0u);
    EXPECT_EQ(p->net_profile(), nullptr);
    EXPECT_EQ(p->net_stat(), nullptr);

    ASSERT_NE(p->sub_net(), nullptr);
    ASSERT_EQ(p->sub_net()->size(), 2u);
    const qymodel::SubNet* t = p->sub_net()->Get(0);
    EXPECT_EQ(t->subnet_mode(), 0);
    EXPECT_EQ(t->id(), 0);
    EXPECT_EQ(std::vector<int>(t->next_subnet_ids()->begin(), t->next_subnet_ids()->end()),
              std::vector<int>{1});
    EXPECT_EQ(t->input_tensor()->Get(0)->mem_type(), 1u);
    const qymodel::Tensor* mid = t->output_tensor()->Get(0);
    EXPECT_EQ(mid->mem_type(), 3u);
    EXPECT_EQ(mid->cpu_addr(), 64u);
    EXPECT_EQ(mid->device_addr(), gmem.addr(0x8800));
    ASSERT_EQ(t->cmd_group()->size(), 2u);
    // The subnet's command blobs are the stage's, stored once.
    EXPECT_EQ(t->cmd_group()->Get(0)->binary_gdma()->start(), g0->binary_gdma()->start());
    EXPECT_EQ(t->cmd_group()->Get(1)->binary_gdma()->start(), g1->binary_gdma()->start());
    EXPECT_EQ(t->cmd_group()->Get(0)->binary_bdc()->start(), g0->binary_bdc()->start());

    const qymodel::SubNet* c = p->sub_net()->Get(1);
    EXPECT_EQ(c->subnet_mode(), 1);
    EXPECT_EQ(c->cmd_group(), nullptr);
    ASSERT_EQ(c->cpu_param()->size(), 1u);
    const qymodel::CpuParam* cp = c->cpu_param()->Get(0);
    EXPECT_EQ(cp->op_type(), 17);
    EXPECT_EQ(st.blob(cp->binary_param()), param);
    ASSERT_EQ(cp->cpu_const()->size(), 2u);
    EXPECT_EQ(cp->cpu_const()->Get(0)->name()->str(), "k0");
    EXPECT_EQ(st.blob(cp->cpu_const()->Get(0)->const_data()), const0);
    EXPECT_EQ(vec_bytes(cp->cpu_const()->Get(0)->check_code()), sha256(const0));
    EXPECT_EQ(cp->cpu_const()->Get(1)->name()->str(), "k1");
    EXPECT_EQ(st.blob(cp->cpu_const()->Get(1)->const_data()), const1);

    // Every blob once: image, 2 GDMA and 1 BDC streams, parameter, 2 constants.
    EXPECT_EQ(st.binary_size(), 0x110u + 256 + 128 + 128 + 7 + 4 + 1);
    EXPECT_EQ(st.size,
              64u + *reinterpret_cast<const uint32_t*>(st.data.get() + 8) + st.binary_size());
    // Stored once: the CPU record gave its blocks up.
    EXPECT_EQ(cpu->cpu_info.param, nullptr);
    EXPECT_EQ(cpu->cpu_info.consts, nullptr);
  });
}

// Scales: an input gets the reciprocal, an output the value, float tensors
// and names without a scale the default.
TEST(ModelTables, TensorScalesFollowDirectionAndType) {
  // One entry serves both directions because the output is also named "a": 0.5 gives 1 / 0.5 = 2
  // for the input and 0.5 for the output. "f" has the entry 0.25 but is FP32 and so keeps 1, and
  // "none" has no entry. The scales are set after commit, as they belong to the context and not to
  // a slot.
  QY_IN_CHILD(true, {
    TPUInfo chip("QY7104");
    Context ctx;
    Slot s = simple_slot("scales");
    s.in_names = {"a", "f", "none"};
    s.in_dtypes = {DTYPE_INT8, DTYPE_FP32, DTYPE_INT8};
    s.in_stmodes = {0, 0, 0};
    s.in_shapes = {{shape_of({1}), shape_of({2}), shape_of({3})}};
    s.out_names = {"a"};
    s.subnets = {tpu_record(0, {}, {}, 0, 0)};
    commit(ctx, s);
    ctx.m_tensor_scale["a"] = 0.5f;
    ctx.m_tensor_scale["f"] = 0.25f;

    Stored st = store_to_memory(ctx, "QY7104");
    const qymodel::NetParameter* p = st.stage(0);
    EXPECT_EQ(p->input_tensor()->Get(0)->scale(), 2.0f);
    EXPECT_EQ(p->input_tensor()->Get(1)->scale(), 1.0f);
    EXPECT_EQ(p->input_tensor()->Get(2)->scale(), 1.0f);
    EXPECT_EQ(p->output_tensor()->Get(0)->scale(), 0.5f);
    EXPECT_EQ(dims(p->input_tensor()->Get(2)), std::vector<uint64_t>{3});
    // The subnet's own description of "in" has no scale entry: default.
    EXPECT_EQ(p->sub_net()->Get(0)->input_tensor()->Get(0)->scale(), 1.0f);
  });
}

// Several slots: same names become stages of one net in slot order, equal
// coefficient images are one blob, and each slot reads its own IR words.
TEST(ModelTables, SlotsBecomeNetsAndStagesSharingEqualBlobs) {
  // The commit order a, b, a gives net 0 with two stages and net 1 with one. The five IR words
  // must be in the context before b is committed: b's start is then 5, and its 24 bytes of IR are
  // read from byte 20. The second "a" has no memory records, so its range is empty and it gets no
  // coefficient table. Equal images share a blob, yet each stage keeps its own device address. The
  // 100 neuron bytes count as 4096.
  QY_IN_CHILD(true, {
    TPUInfo chip("QY7104");
    StubGlobalMemory gmem(1 << 16);
    // The same coefficient bytes at two places of device memory.
    std::copy(gmem.bytes.begin() + 0x100, gmem.bytes.begin() + 0x180, gmem.bytes.begin() + 0x400);
    Context ctx;

    Slot a0 = simple_slot("a", {1, 3, 8, 8});
    a0.mems = {coeff(gmem.addr(0x100), 0x80)};
    a0.gdma = words(32, 5);
    a0.subnets = {tpu_record(0, {1}, {0}, 0, 0)};
    commit(ctx, a0);

    // A dynamic net after it: its IR starts behind slot a's words.
    Slot b = simple_slot("b");
    b.ir = words(6, 9);
    b.stages = {stage_param()};
    b.stages[0].ir_info_len = 6;
    b.stages[0].height_high = 16;
    b.stages[0].width_low = 2;
    b.n_dynamic = 1;
    b.h_w_dynamic = 1;
    b.mems = {coeff(gmem.addr(0x400), 0x80), neuron(gmem.addr(0x1000), 100)};
    auto* ir = new SUBNET_INFO_T();
    ir->subnet_mode = 0;
    ir->tpu_info.is_dynamic = 1;
    ir->tpu_info.ir_offset = 8;
    ir->tpu_info.ir_len = 16;
    ir->id = 0;
    auto* sw = new SUBNET_INFO_T();
    sw->subnet_mode = 3;
    sw->id = 1;
    sw->next_subnet_ids = {2, 3};
    sw->switch_info.output_from = {0, 0};
    sw->switch_info.output_branch = {0, 1};
    auto* merge = new SUBNET_INFO_T();
    merge->subnet_mode = 2;
    merge->id = 4;
    merge->merge_info.output_from = {{0, 2}, {1}};
    b.subnets = {ir, sw, merge};
    ctx.m_binary_ir = words(5, 3);  // left by an earlier net
    commit(ctx, b);

    Slot a1 = simple_slot("a", {1, 3, 16, 16});
    a1.gdma = words(32, 6);
    a1.subnets = {tpu_record(0, {1}, {0}, 0, 0)};
    commit(ctx, a1);

    Stored st = store_to_memory(ctx, "QY7104");
    ASSERT_TRUE(*st.reader);
    ASSERT_EQ(st.model()->net()->size(), 2u);
    EXPECT_EQ(st.model()->net()->Get(0)->name()->str(), "a");
    EXPECT_EQ(st.model()->net()->Get(1)->name()->str(), "b");
    ASSERT_EQ(st.model()->net()->Get(0)->parameter()->size(), 2u);
    EXPECT_EQ(dims(st.stage(0, 0)->input_tensor()->Get(0)), (std::vector<uint64_t>{1, 3, 8, 8}));
    EXPECT_EQ(dims(st.stage(0, 1)->input_tensor()->Get(0)), (std::vector<uint64_t>{1, 3, 16, 16}));
    EXPECT_EQ(st.blob(st.stage(0, 1)->cmd_group()->Get(0)->binary_gdma()),
              bytes_of(a1.gdma, 0, 128));
    EXPECT_EQ(st.stage(0, 1)->coeff_mem(), nullptr);

    const qymodel::CoeffMem* ca = st.stage(0, 0)->coeff_mem();
    const qymodel::CoeffMem* cb = st.stage(1)->coeff_mem();
    ASSERT_NE(ca, nullptr);
    ASSERT_NE(cb, nullptr);
    EXPECT_NE(ca->address(), cb->address());
    EXPECT_EQ(ca->binary_coeff()->start(), cb->binary_coeff()->start());
    EXPECT_EQ(vec_bytes(ca->check_code()), vec_bytes(cb->check_code()));
    EXPECT_EQ(st.blob(cb->binary_coeff()), gmem.at(0x100, 0x80));

    const qymodel::NetParameter* p = st.stage(1);
    EXPECT_EQ(p->is_dynamic(), 1);
    EXPECT_EQ(p->n_dynamic(), 1);
    EXPECT_EQ(p->h_w_dynamic(), 1);
    EXPECT_EQ(p->cmd_group(), nullptr);
    ASSERT_EQ(p->stage_ir()->size(), 1u);
    EXPECT_EQ(p->stage_ir()->Get(0)->ir_info_len(), 6u);
    EXPECT_EQ(p->stage_ir()->Get(0)->height_high(), 16);
    EXPECT_EQ(p->stage_ir()->Get(0)->width_low(), 2);
    EXPECT_EQ(st.blob(p->binary_ir()), bytes_of(b.ir, 0, 24));
    EXPECT_EQ(p->ctx_addr(), gmem.addr(0x1000));
    EXPECT_EQ(p->ctx_size(), 4096u);

    const qymodel::SubNet* d = p->sub_net()->Get(0);
    EXPECT_EQ(d->is_dynamic(), 1);
    EXPECT_EQ(d->ir_offset(), 8u);
    EXPECT_EQ(d->ir_len(), 16u);
    EXPECT_EQ(d->cmd_group(), nullptr);
    const qymodel::SwitchParam* swp = p->sub_net()->Get(1)->switch_param();
    ASSERT_NE(swp, nullptr);
    EXPECT_EQ(std::vector<int>(swp->output_from()->begin(), swp->output_from()->end()),
              (std::vector<int>{0, 0}));
    EXPECT_EQ(std::vector<int>(swp->output_branch()->begin(), swp->output_branch()->end()),
              (std::vector<int>{0, 1}));
    EXPECT_EQ(p->sub_net()->Get(1)->subnet_mode(), 3);
    const qymodel::MergeParam* mp = p->sub_net()->Get(2)->merge_param();
    ASSERT_NE(mp, nullptr);
    ASSERT_EQ(mp->output_from()->size(), 2u);
    auto indice = mp->output_from()->Get(0)->indice();
    EXPECT_EQ(std::vector<int>(indice->begin(), indice->end()), (std::vector<int>{0, 2}));
    EXPECT_EQ(mp->output_from()->Get(1)->indice()->Get(0), 1);
    EXPECT_EQ(p->sub_net()->Get(2)->id(), 4);
  });
}

// The device memory of a slot: which of coefficient image, neuron range and
// chunk list it gets.
TEST(ModelTables, DeviceMemoryOfASlot) {
  struct Case {
    const char* name;
    // Types are those of mem_record, and offsets are relative to the global-memory start, which is
    // known only once the chip is set up.
    std::vector<std::pair<int, std::pair<uint64_t, uint64_t>>> mems;  // type, offset, size
    bool has_coeff;
    // The offset counts only when ctx_size is not zero; without neuron memory the expected address
    // is 0 and not the memory start.
    uint64_t ctx_offset, ctx_size;
    // Sizes of the chunks in address order; together they must give ctx_size.
    std::vector<uint64_t> ctx_sizes;
  };
  // Neuron blocks count in units of 4096 bytes, so 10 bytes give 4096. In the last case the spans
  // are 4096, 4096 and 8192: the first two fill one chunk exactly, the third needs its own, and
  // the total is 0x4000. The coefficient record before them adds nothing to the neuron range.
  const std::vector<Case> cases = {
      {"no device mem", {}, false, 0, 0, {}},
      {"only coefficients", {{1, {0x0, 0x20}}, {1, {0x20, 0x20}}}, true, 0, 0, {}},
      {"only neurons", {{0, {0x2000, 10}}}, false, 0x2000, 4096, {4096}},
      // Spans 4096 + 4096 fit the 8192 bulk, the last (5000 -> 8192) starts a new chunk.
      {"chunks over the bulk",
       {{1, {0x0, 0x10}}, {0, {0x4000, 4096}}, {0, {0x5000, 4096}}, {0, {0x6000, 5000}}},
       true,
       0x4000,
       0x4000,
       {8192, 8192}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bulk limit is set ahead of everything else in the body and is the same for all cases, so
    // only the memory records decide the outcome.
    QY_IN_CHILD(true, {
      setenv("MAX_GLOBAL_MEMORY_BULK", "8192", 1);
      TPUInfo chip("QY7104");
      StubGlobalMemory gmem(1 << 16);
      Context ctx;
      Slot s = simple_slot("m");
      for (const auto& m : c.mems)
        s.mems.push_back(mem_record(m.first, gmem.addr(m.second.first), m.second.second));
      commit(ctx, s);
      Stored st = store_to_memory(ctx, "QY7104");
      const qymodel::NetParameter* p = st.stage(0);
      EXPECT_EQ(p->coeff_mem() != nullptr, c.has_coeff);
      EXPECT_EQ(p->ctx_addr(), c.ctx_size ? gmem.addr(c.ctx_offset) : 0);
      EXPECT_EQ(p->ctx_size(), c.ctx_size);
      ASSERT_NE(p->ctx_sizes(), nullptr);  // written even when empty
      std::vector<uint64_t> sizes(p->ctx_sizes()->begin(), p->ctx_sizes()->end());
      EXPECT_EQ(sizes, c.ctx_sizes);
      EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), uint64_t(0)), c.ctx_size);
    });
  }
}

// Command blob sizes: recorded byte sizes win; otherwise the count times the
// chip's command size (QY5180's BDC commands are 112 bytes).
TEST(ModelTables, CommandGroupSizes) {
  struct Case {
    const char* chip;
    // One entry per command group; an empty list means that no byte sizes were recorded, and the
    // group's byte fields then read back as 0.
    std::vector<uint32_t> gdma_bytes, bdc_bytes;
    uint64_t gdma_size, bdc_size;  // of the one group: 2 GDMA, 3 BDC commands
  };
  // The two engines can differ in command size on one chip, 64 and 256 bytes on QY7102 for
  // instance, so mixing them up changes the result. In the last case 100 and 60 replace the
  // computed 256 and 384.
  const std::vector<Case> cases = {
      {"QY7104", {}, {}, 2 * 128, 3 * 128},
      {"QY7102", {}, {}, 2 * 64, 3 * 256},
      {"QY5180", {}, {}, 2 * 64, 3 * 112},
      {"QY7104", {100}, {60}, 100, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + (c.gdma_bytes.empty() ? "" : " with byte sizes"));
    // Both buffers hold 256 words, or 1024 bytes, more than the largest expected blob of 3 * 256 =
    // 768. A wrong size therefore shows as a difference in size or content and is not hidden by
    // the check against the buffer's end.
    QY_IN_CHILD(true, {
      TPUInfo chip(c.chip);
      Context ctx;
      Slot s = simple_slot("g");
      s.gdma = words(256, 1);
      s.bdc = words(256, 2);
      SUBNET_INFO_T* r = tpu_record(0, {2}, {3}, 0, 0);
      r->tpu_info.gdma_cmd_byte = c.gdma_bytes;
      r->tpu_info.bdc_cmd_byte = c.bdc_bytes;
      s.subnets = {r};
      commit(ctx, s);
      Stored st = store_to_memory(ctx, c.chip);
      const qymodel::CmdGroup* g = st.stage(0)->cmd_group()->Get(0);
      EXPECT_EQ(g->binary_gdma()->size(), c.gdma_size);
      EXPECT_EQ(g->binary_bdc()->size(), c.bdc_size);
      EXPECT_EQ(st.blob(g->binary_gdma()), bytes_of(s.gdma, 0, c.gdma_size));
      EXPECT_EQ(st.blob(g->binary_bdc()), bytes_of(s.bdc, 0, c.bdc_size));
      EXPECT_EQ(g->gdma_cmd_byte(), c.gdma_bytes.empty() ? 0u : c.gdma_bytes[0]);
      EXPECT_EQ(g->bdc_cmd_byte(), c.bdc_bytes.empty() ? 0u : c.bdc_bytes[0]);
    });
  }
}

// With profiling on, each stage carries its profile file and the statistics
// file of the output directory (".dat" before ".txt"; none: {0, 0}).
TEST(ModelTables, ProfileAndStatisticsBlobs) {
  struct Case {
    const char* name;
    // A null dat or txt means that the file is not created at all.
    const char* dat;
    const char* txt;
    std::string expected_stat;
    // Without a statistics file the net_stat entry is still present, with start and size 0, so the
    // test looks at its fields and not for a null pointer.
    bool stat_missing;
  };
  const std::vector<Case> cases = {
      {"no statistics file", nullptr, nullptr, "", true},
      {"text statistics", nullptr, "stat as text", "stat as text", false},
      {"binary statistics first", "stat as dat", "stat as text", "stat as dat", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The files must exist before the store, and they go into the folder the context reports, not
    // into the one passed to its constructor. The profile stream is opened with "w+", handed over
    // open and unflushed, and pushed once because there is one slot. The writer has to take the
    // text through that stream and leave null in its place.
    QY_IN_CHILD(true, {
      TPUInfo chip("QY7104");
      const std::string dir = qytest::make_temp_dir();
      Context ctx(dir.c_str());
      // The live context's files are beside its folder, in the one it writes.
      const std::string live = ctx.get_ctx_dir();
      auto write = [&](const char* file, const char* text) {
        // Skips the file altogether; opening it would leave an empty one, which is a different
        // case from a missing one.
        if (text == nullptr) return;
        FILE* f = fopen((live + "/" + file).c_str(), "wb");
        fputs(text, f);
        fclose(f);
      };
      write("compiler_profile_0.dat", c.dat);
      write("compiler_profile_0.txt", c.txt);
      ctx.m_enable_profile = true;
      FILE* profile = fopen((live + "/net_0.profile").c_str(), "w+");
      fputs("...Start Profile Log...\nline\n", profile);
      ctx.m_fp_profile_vec.push_back(profile);
      Slot s = simple_slot("p");
      commit(ctx, s);
      Stored st = store_to_memory(ctx, "QY7104");
      const qymodel::NetParameter* p = st.stage(0);
      ASSERT_NE(p->net_profile(), nullptr);
      const Bytes prof = st.blob(p->net_profile());
      EXPECT_EQ(std::string(prof.begin(), prof.end()), "...Start Profile Log...\nline\n");
      EXPECT_EQ(ctx.m_fp_profile_vec[0], nullptr);  // closed by the writer
      ASSERT_NE(p->net_stat(), nullptr);
      if (c.stat_missing) {
        EXPECT_EQ(p->net_stat()->start(), 0u);
        EXPECT_EQ(p->net_stat()->size(), 0u);
      } else {
        const Bytes stat = st.blob(p->net_stat());
        EXPECT_EQ(std::string(stat.begin(), stat.end()), c.expected_stat);
      }
    });
  }
}

// Inconsistent records end the process instead of writing a broken model.
TEST(ModelTables, FatalRecords) {
  struct Case {
    const char* name;
    // Called between simple_slot and commit, so command offsets are still relative to the slot.
    // The start address is passed in because the cases are built before any chip is set up.
    std::function<void(Slot&, uint64_t)> edit;  // gets the global-memory start
    // A regular expression; (.|\n)* bridges the lines between the failed condition and its ASSERT
    // info text, so both must appear in this order.
    const char* pattern;
  };
  const std::vector<Case> cases = {
      {"coefficient after neuron",
       [](Slot& s, uint64_t g) {
         // The addresses rise and do not overlap, so the order of the two types is the only thing
         // wrong with these records.
         s.mems = {neuron(g + 0x1000, 64), coeff(g + 0x2000, 64)};
       },
       "coeff memory is not continuous!(.|\n)*ASSERT info: none\\."},
      {"byte sizes of another group count",
       [](Slot& s, uint64_t) {
         // 64 words are 256 bytes, enough for two groups of one 128-byte command on each engine.
         // The buffers thus pass, and the single byte size for two groups is what stops the store.
         s.bdc = words(64, 1);
         s.gdma = words(64, 1);
         s.subnets = {tpu_record(0, {1, 1}, {1, 1}, 0, 0)};
         s.subnets[0]->tpu_info.bdc_cmd_byte = {128};
       },
       "bdc_cmd_byte_v.size\\(\\) == group_num(.|\n)*ASSERT info: bdc_cmd_byte_v size:1 "
       ",group_num:2 should be equal"},
      {"commands beyond the buffer",
       [](Slot& s, uint64_t) {
         s.gdma = words(40, 1);  // 160 bytes, two commands need 256
         s.subnets = {tpu_record(0, {2}, {0}, 0, 0)};
       },
       "\\(gdma_offset \\+ size\\) <= gdma_size(.|\n)*ASSERT info: \\(gdma_offset \\+ "
       "size\\):256 <= gdma_size:160"},
      {"IR beyond the buffer",
       [](Slot& s, uint64_t) {
         // Two words are 8 bytes, while a length of 3 words asks for 12 from offset 0.
         s.ir = words(2, 1);
         s.stages[0].ir_info_len = 3;
       },
       "\\(ir_offset \\+ ir_size\\) <= \\(binary_ir_v.size\\(\\) \\* sizeof\\(u32\\)\\)(.|\n)*"
       "ASSERT info: ir_offset:0, ir_size:12, \\(binary_ir_v.size\\(\\) \\* sizeof\\(u32\\)\\):8"},
      // The image size is a 32-bit quantity: 5 GiB of coefficients must not wrap.
      {"coefficients beyond 4 GiB",
       [](Slot& s, uint64_t g) {
         // The image would span 5 GiB + 16 = 5368709136 bytes. Cut to 32 bits that is 1073741840,
         // a believable size, so the full value has to be checked. The second block lies far
         // outside the 64 KiB stub memory, so the process must end before its bytes are read.
         s.mems = {coeff(g, 16), coeff(g + (5ull << 30), 16)};
       },
       "ASSERT info: coefficient memory of 5368709136 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The store is called directly and not through store_to_memory, since no model is expected to
    // come back.
    QY_CHILD_DIES(true, 255, c.pattern, {
      TPUInfo chip("QY7104");
      StubGlobalMemory gmem(1 << 16);
      Context ctx;
      Slot s = simple_slot("bad");
      c.edit(s, gmem.start);
      commit(ctx, s);
      ctx.store_qymodel("QY7104", false);
    });
  }
}

// The flat interface stores what the compiler object's context holds: into
// "compilation.qymodel", or into a malloc'ed buffer the caller frees.
TEST(ModelTables, FinishWritesFileOrBuffer) {
  // Must run between creating the handle and finishing it. The local slot may go away afterwards:
  // the context has copies of its lists, and the subnet record is on the heap.
  auto fill = [](void* handle) {
    // The flat interface passes the compiler object as void*, so the cast must name exactly the
    // type behind the handle.
    Context* ctx = static_cast<Qycompiler*>(handle)->get_qycompiler_context();
    Slot s = simple_slot("flat");
    s.gdma = words(32, 4);
    s.subnets = {tpu_record(0, {1}, {0}, 0, 0)};
    commit(*ctx, s);
  };
  // A failing ASSERT leaves only this lambda; the calling body goes on.
  auto check = [](const ModelCtx& reader) {
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader.model()->chip()->str(), "QY7104");
    ASSERT_EQ(reader.model()->net()->size(), 1u);
    EXPECT_EQ(reader.model()->net()->Get(0)->name()->str(), "flat");
    EXPECT_EQ(reader.model()->net()->Get(0)->parameter()->Get(0)->cmd_group()->Get(0)->gdma_num(),
              1u);
  };
  // The file is looked for in the directory given at creation, under a fixed name, and only after
  // finish_qycompiler has returned.
  QY_IN_CHILD(true, {
    const std::string dir = qytest::make_temp_dir();
    void* handle = create_qycompiler_dir("QY7104", dir.c_str());
    fill(handle);
    finish_qycompiler(handle);
    ModelCtx reader(dir + "/compilation.qymodel");
    check(reader);
  });
  // Here the model comes back through data and size, and no file may appear in the directory. The
  // reader has a scope of its own so that it is gone before free releases the buffer it was built
  // on.
  QY_IN_CHILD(true, {
    const std::string dir = qytest::make_temp_dir();
    void* handle = create_qycompiler_dir("QY7104", dir.c_str());
    fill(handle);
    void* data = nullptr;
    int size = 0;
    finish_qycompiler_data(handle, &data, &size);
    ASSERT_NE(data, nullptr);
    {
      ModelCtx reader(data, uint64_t(size));
      check(reader);
    }
    EXPECT_EQ(fopen((dir + "/compilation.qymodel").c_str(), "rb"), nullptr);
    free(data);
  });
}

}  // namespace
