/*
 * Writes small models with ModelGen, opens them with ModelCtx and checks what the upgrade to
 * stages makes of them. The helpers build static and dynamic entries in the old form, a stage rich
 * in fields, and a model whose few tables are referenced many times. The tests then compare the
 * rebuilt model with what was put in, field by field or as whole objects. The death tests expect
 * the process to end with a report that names the failing function.
 */
#include <gtest/gtest.h>

#include "qymodel_test_util.h"

namespace qymodel_test {
namespace {

using qymodel::Binary;
using qymodel::ModelCtx;
using qymodel::ModelGen;

// Makes a static entry in which coefficients, commands and the optional profile all refer to the
// same blob, so one Binary is enough to check each of them after the upgrade.
std::unique_ptr<qymodel::NetStaticT> static_entry(std::vector<uint64_t> shape, uint64_t ctx_size,
                                                  const Binary& coeff, bool profile) {
  auto e = std::make_unique<qymodel::NetStaticT>();
  e->input_tensor.push_back(make_tensor("data", {shape}, 2, 0.5f));
  e->output_tensor.push_back(make_tensor("prob", {{1, 10}}));
  e->ctx_addr = 0x4000;
  e->ctx_size = ctx_size;
  e->coeff_mem = std::make_unique<qymodel::CoeffMemT>();
  e->coeff_mem->address = 0x1000;
  e->coeff_mem->check_code.assign(32, 7);
  e->coeff_mem->binary_coeff = std::make_unique<Binary>(coeff);
  auto group = std::make_unique<qymodel::CmdGroupT>();
  group->bdc_num = 1;
  group->binary_bdc = std::make_unique<Binary>(coeff);
  e->cmd_group.push_back(std::move(group));
  e->sub_net.push_back(std::make_unique<qymodel::SubNetT>());
  // The profile is optional so that both outcomes of the test for it in update_net are run.
  if (profile) e->net_profile = std::make_unique<Binary>(coeff);
  return e;
}

// Makes a dynamic entry without coefficients. A null `ir` leaves out the IR blob, which the reader
// treats as fatal.
std::unique_ptr<qymodel::NetDynamicT> dynamic_entry(const Binary* ir) {
  auto e = std::make_unique<qymodel::NetDynamicT>();
  e->input_tensor.push_back(make_tensor("img", {{1, 3, 9, 9}}));
  e->output_tensor.push_back(make_tensor("out", {{1, 2}}));
  e->n_dynamic = 1;
  e->h_w_dynamic = 1;
  e->ctx_size = 0x180;
  auto s = std::make_unique<qymodel::StageIRT>();
  s->ir_info_len = 4;
  s->height_high = 9;
  e->stage_ir.push_back(std::move(s));
  if (ir) e->binary_ir = std::make_unique<Binary>(*ir);
  return e;
}

// Adds the net as a finished table, so its old-style entries reach the file unchanged instead of
// being turned into stages while writing.
void add_whole(ModelGen& gen, const qymodel::NetT& net) {
  gen.AddNet(qymodel::CreateNet(gen.Builder(), &net));
}

// Keeps the blob contents next to their Binary records, so a test can compare both the record and
// the bytes read through it.
struct LegacyFile {
  std::string path;
  Bytes coeff = pattern(40, 5);
  Bytes ir = pattern(16, 77);
  Binary coeff_binary, ir_binary;
};

// Nets: "cur" already has stages; "old" has two static entries; "olddyn"
// one dynamic entry; "empty" has neither.
LegacyFile write_legacy_file() {
  LegacyFile f;
  f.path = temp_path("legacy.qymodel");
  ModelGen gen(0);
  gen.AddChip("QY7104");
  f.ir_binary = gen.WriteBinary(f.ir.size(), f.ir.data());
  f.coeff_binary = gen.WriteBinary(f.coeff.size(), f.coeff.data());

  qymodel::NetT old;
  old.name = "old";
  // The two entries differ in the last dimensions, the context size and the profile, which lets
  // the test tell their stages apart and check their order.
  old.net_static.push_back(static_entry({1, 3, 8, 8}, 0x100, f.coeff_binary, true));
  old.net_static.push_back(static_entry({1, 3, 16, 16}, 0x200, f.coeff_binary, false));
  add_whole(gen, old);
  qymodel::NetT olddyn;
  olddyn.name = "olddyn";
  olddyn.net_dynamic.push_back(dynamic_entry(&f.ir_binary));
  add_whole(gen, olddyn);
  qymodel::NetT empty;
  empty.name = "empty";
  add_whole(gen, empty);
  qymodel::NetT cur;
  cur.name = "cur";
  cur.parameter.push_back(simple_stage({1, 1}));
  // This is larger than the contexts of the legacy nets, so it would show if it were counted in
  // the neuron size.
  cur.parameter[0]->ctx_size = 0x9000;
  // The net with stages is added last but is expected first in the rebuilt model, which shows that
  // the order of nets is not kept.
  add_whole(gen, cur);
  gen.Finish(f.path);
  return f;
}

TEST(ModelUpgradeTest, LegacyNetsAreRebuiltAsStages) {
  LegacyFile f = write_legacy_file();
  ModelCtx ctx(f.path);
  const qymodel::Model* model = ctx.model();
  // data() still leads to the FlatBuffer as it was loaded, while model() must point to the rebuilt
  // one.
  EXPECT_NE(static_cast<const void*>(model),
            static_cast<const void*>(qymodel::GetModel(ctx.data())));
  EXPECT_EQ(model->chip()->str(), "QY7104");
  // Whole nets first, then the upgraded ones; the empty net is gone.
  ASSERT_EQ(model->net()->size(), 3u);
  EXPECT_EQ(model->net()->Get(0)->name()->str(), "cur");
  EXPECT_EQ(model->net()->Get(1)->name()->str(), "old");
  EXPECT_EQ(model->net()->Get(2)->name()->str(), "olddyn");
  // Only upgraded stages count towards the neuron size.
  EXPECT_EQ(model->neuron_size(), 0x200u);

  const auto* old = model->net()->Get(1)->parameter();
  ASSERT_EQ(old->size(), 2u);
  for (uint32_t s = 0; s < 2; ++s) {
    const qymodel::NetParameter* p = old->Get(s);
    // FlatBuffers leaves out a field that equals its default, so a static stage must not have
    // is_dynamic in its table at all; reading the value alone could not show that.
    EXPECT_FALSE(reinterpret_cast<const flatbuffers::Table*>(p)->CheckField(
        qymodel::NetParameter::VT_IS_DYNAMIC));
    EXPECT_EQ(p->ctx_addr(), 0x4000u);
    EXPECT_EQ(p->ctx_size(), s == 0 ? 0x100u : 0x200u);
    EXPECT_EQ(*p->coeff_mem()->binary_coeff(), f.coeff_binary);
    EXPECT_EQ(*p->cmd_group()->Get(0)->binary_bdc(), f.coeff_binary);
    // Index 3 is the last dimension, 8 in the first entry and 16 in the second.
    EXPECT_EQ(p->input_tensor()->Get(0)->shape()->Get(0)->dim()->Get(3), s == 0 ? 8u : 16u);
    EXPECT_FLOAT_EQ(p->input_tensor()->Get(0)->scale(), 0.5f);
    EXPECT_EQ(p->sub_net()->size(), 1u);
    EXPECT_EQ(p->net_profile() != nullptr, s == 0);
    // Blobs are still read from the file's binary area.
    Bytes read(f.coeff.size());
    ctx.read_binary(p->coeff_mem()->binary_coeff(), read.data());
    EXPECT_EQ(read, f.coeff);
  }

  const auto* dyn = model->net()->Get(2)->parameter()->Get(0);
  EXPECT_EQ(dyn->is_dynamic(), 1);
  EXPECT_EQ(dyn->n_dynamic(), 1);
  EXPECT_EQ(dyn->h_w_dynamic(), 1);
  EXPECT_EQ(dyn->stage_ir()->Get(0)->ir_info_len(), 4u);
  EXPECT_EQ(dyn->stage_ir()->Get(0)->height_high(), 9);
  EXPECT_EQ(*dyn->binary_ir(), f.ir_binary);
  // The entry had no coefficients, and the copy must leave the field absent instead of writing an
  // empty table.
  EXPECT_EQ(dyn->coeff_mem(), nullptr);
  Bytes ir(f.ir.size());
  ctx.read_binary(dyn->binary_ir(), ir.data());
  EXPECT_EQ(ir, f.ir);

  // The net that had stages is copied as it was.
  std::unique_ptr<qymodel::NetParameterT> cur(model->net()->Get(0)->parameter()->Get(0)->UnPack());
  // The expected stage is made afresh, so the comparison covers fields the test does not name.
  auto expected = simple_stage({1, 1});
  expected->ctx_size = 0x9000;
  EXPECT_TRUE(*cur == *expected);
}

TEST(ModelUpgradeDeathTest, LegacyConflictsAndMissingIrAreFatal) {
  // The net has an entry of each kind. Its IR record is present although the blob is empty, so the
  // check for a missing IR cannot be what ends the process.
  EXPECT_QYMODEL_DEATH(
      {
        ModelGen gen(0);
        gen.AddChip("QY7104");
        Binary b = gen.WriteBinary(0, nullptr);
        qymodel::NetT mix;
        mix.name = "mix";
        mix.net_static.push_back(static_entry({1, 3, 8, 8}, 0x100, b, false));
        mix.net_dynamic.push_back(dynamic_entry(&b));
        add_whole(gen, mix);
        std::string path = temp_path("mix.qymodel");
        gen.Finish(path);
        ModelCtx ctx(path);
      },
      fatal_re("AddNet", "net[mix] cannot has dynamic and static at the same time"));
  // This model is opened from memory, so the upgrade is also run from the second constructor.
  EXPECT_QYMODEL_DEATH(
      {
        ModelGen gen(0);
        gen.AddChip("QY7104");
        qymodel::NetT noir;
        noir.name = "noir";
        noir.net_dynamic.push_back(dynamic_entry(nullptr));
        add_whole(gen, noir);
        Bytes image(gen.Finish());
        gen.Save(image.data());
        ModelCtx ctx(image.data(), image.size());
      },
      fatal_re("update_net", "net_param->binary_ir() != NULL"));
}

}  // namespace
}  // namespace qymodel_test

namespace qymodel_test {
namespace {

using qymodel::Binary;
using qymodel::ModelCtx;
using qymodel::ModelGen;
namespace fb = flatbuffers;

// Every field of a stage set to something other than its default, so a
// field the upgrade forgets to copy shows up in the comparison.
std::unique_ptr<qymodel::NetParameterT> rich_stage(const Binary& blob) {
  // The same blob serves each Binary field, since the comparison needs only the records and not
  // different contents.
  auto p = simple_stage({1, 3, 4, 4}, 0, 0);
  p->input_tensor[0]->gmem_stmode = 2;
  p->input_tensor[0]->device_addr = 0x1234;
  p->input_tensor[0]->size = 96;
  p->input_tensor[0]->mem_type = 3;
  p->input_tensor[0]->cpu_addr = 7;
  p->input_tensor[0]->pad_h = 1;
  // Negative values, here and in width_low and indice below, would show a sign lost on the way.
  p->input_tensor[0]->zero_point = -3;
  p->ctx_addr = 0x100;
  p->ctx_size = 0x200;
  p->coeff_mem = std::make_unique<qymodel::CoeffMemT>();
  p->coeff_mem->address = 0x40;
  p->coeff_mem->check_code.assign(32, 9);
  p->coeff_mem->binary_coeff = std::make_unique<Binary>(blob);
  p->n_dynamic = 1;
  p->h_w_dynamic = 1;
  auto group = std::make_unique<qymodel::CmdGroupT>();
  group->bdc_num = 2;
  group->gdma_num = 3;
  group->binary_bdc = std::make_unique<Binary>(blob);
  group->binary_gdma = std::make_unique<Binary>(blob);
  group->bdc_cmd_byte = 256;
  group->gdma_cmd_byte = 384;
  p->cmd_group.push_back(std::move(group));
  p->net_profile = std::make_unique<Binary>(blob);
  auto ir = std::make_unique<qymodel::StageIRT>();
  ir->ir_info_len = 5;
  ir->width_low = -1;
  p->stage_ir.push_back(std::move(ir));
  p->binary_ir = std::make_unique<Binary>(blob);
  p->cpu_mem_size = 11;
  p->ctx_sizes = {1, 2, 3};
  p->net_stat = std::make_unique<Binary>(blob);

  // The first subnet takes the copy through CpuParam and CpuConst, with a name, a check code and a
  // blob record.
  auto cpu = std::make_unique<qymodel::SubNetT>();
  cpu->subnet_mode = 1;
  cpu->id = 0;
  cpu->next_subnet_ids = {1, 2};
  auto param = std::make_unique<qymodel::CpuParamT>();
  param->op_type = 4;
  param->binary_param = std::make_unique<Binary>(blob);
  auto c = std::make_unique<qymodel::CpuConstT>();
  c->name = "anchors";
  c->const_data = std::make_unique<Binary>(blob);
  c->check_code.assign(32, 1);
  param->cpu_const.push_back(std::move(c));
  cpu->cpu_param.push_back(std::move(param));
  cpu->input_tensor.push_back(make_tensor("x", {{2, 2}}));
  // Two shapes in one tensor check that the whole shape list is copied and not just its first
  // element.
  cpu->output_tensor.push_back(make_tensor("y", {{2, 2}, {4}}));
  p->sub_net.push_back(std::move(cpu));

  // The second subnet carries a merge and a switch parameter together, so both of their build
  // overloads run.
  auto merge = std::make_unique<qymodel::SubNetT>();
  merge->subnet_mode = 4;
  merge->is_dynamic = 1;
  merge->ir_offset = 8;
  merge->ir_len = 16;
  merge->n_dynamic = 1;
  merge->h_w_dynamic = 1;
  merge->id = 1;
  merge->merge_param = std::make_unique<qymodel::MergeParamT>();
  auto from = std::make_unique<qymodel::OutputFromT>();
  from->indice = {0, -1};
  merge->merge_param->output_from.push_back(std::move(from));
  merge->switch_param = std::make_unique<qymodel::SwitchParamT>();
  merge->switch_param->output_from = {3};
  merge->switch_param->output_branch = {0, 1};
  p->sub_net.push_back(std::move(merge));
  return p;
}

// A stage-less net makes the reader rebuild the whole model.
void add_stageless_net(ModelGen& gen) {
  // An empty `parameter` is packed as an absent list, which is what update_qymodel looks for. The
  // net has no old entries either, so it is missing from the result.
  qymodel::NetT empty;
  empty.name = "empty";
  gen.AddNet(qymodel::CreateNet(gen.Builder(), &empty));
}

TEST(ModelUpgradeTest, RebuiltModelKeepsEveryFieldOfCurrentStages) {
  ModelGen gen(0);
  gen.AddChip("QY7104X");
  Bytes data = pattern(24, 3);
  Binary blob = gen.WriteBinary(data.size(), data.data());
  qymodel::NetT cur;
  cur.name = "cur";
  cur.parameter.push_back(rich_stage(blob));
  gen.AddNet(qymodel::CreateNet(gen.Builder(), &cur));
  // Without this net the reader would use the loaded buffer directly, and the comparison would not
  // test the copy at all.
  add_stageless_net(gen);
  // Finish() returns the size of the model, which makes `image` just large enough for Save to
  // fill.
  Bytes image(gen.Finish());
  gen.Save(image.data());

  ModelCtx ctx(image.data(), image.size());
  // Only "cur" is left; the net without stages caused the rebuild and then dropped out.
  ASSERT_EQ(ctx.model()->net()->size(), 1u);
  // Unpacking gives the same object type the model was written from, so one comparison covers the
  // whole net, nested tables included.
  std::unique_ptr<qymodel::NetT> copied(ctx.model()->net()->Get(0)->UnPack());
  EXPECT_TRUE(*copied == cur);
}

// A legacy net whose one stage names `tensor_refs` times the same tensor,
// which names `shape_refs` times the same shape of `dims` dimensions.
Bytes amplifier_model(uint32_t tensor_refs, uint32_t shape_refs, uint32_t dims, bool stageless) {
  // The builder is used directly because the object API would write a separate copy for each
  // reference and lose the sharing.
  ModelGen gen(0);
  gen.AddChip("QY7104");
  fb::FlatBufferBuilder& b = gen.Builder();
  auto shape = qymodel::CreateShape(b, b.CreateVector(std::vector<uint64_t>(dims, 7)));
  auto shapes = b.CreateVector(std::vector<fb::Offset<qymodel::Shape>>(shape_refs, shape));
  auto tensor = qymodel::CreateTensor(b, b.CreateString("t"), 0, 0, 0, 0, shapes);
  auto tensors = b.CreateVector(std::vector<fb::Offset<qymodel::Tensor>>(tensor_refs, tensor));
  // The same list serves as input and as output, which doubles the references without adding a
  // vector.
  auto stage = qymodel::CreateNetStatic(b, tensors, tensors);
  auto stages = b.CreateVector(std::vector<fb::Offset<qymodel::NetStatic>>(1, stage));
  gen.AddNet(qymodel::CreateNet(b, b.CreateString("amp"), stages));
  if (stageless) add_stageless_net(gen);
  Bytes image(gen.Finish());
  gen.Save(image.data());
  return image;
}

TEST(ModelUpgradeTest, SharedTablesAreCopiedOnceNotPerReference) {
  // "amp" has static entries and no stages, so it is rebuilt in both rounds; the second round adds
  // a net that contributes nothing.
  for (bool stageless : {false, true}) {
    // 2 x 700 x 700 references to a 16-dimension shape (under the
    // verifier's table cap): copied per reference that is 125 MB of dims;
    // shared it stays the size of the file.
    Bytes image = amplifier_model(700, 700, 16, stageless);
    // The two vectors of 700 offsets take 2 * 700 * 4 = 5,600 bytes, and the dimensions 16 * 8 =
    // 128.
    ASSERT_LT(image.size(), 16384u);
    ModelCtx ctx(image.data(), image.size());
    const qymodel::NetParameter* p = ctx.model()->net()->Get(0)->parameter()->Get(0);
    ASSERT_EQ(p->input_tensor()->size(), 700u);
    // These compare addresses, not contents: the first and the last reference must lead to the
    // very same table.
    EXPECT_EQ(p->input_tensor()->Get(0), p->input_tensor()->Get(699));
    EXPECT_EQ(p->input_tensor(), p->output_tensor()) << "one list, shared";
    const auto* shapes = p->input_tensor()->Get(0)->shape();
    ASSERT_EQ(shapes->size(), 700u);
    EXPECT_EQ(shapes->Get(0), shapes->Get(699));
    EXPECT_EQ(shapes->Get(0)->dim()->size(), 16u);
    // The rebuilt FlatBuffer lies in one block no larger than a few times the input.
    const auto* first = reinterpret_cast<const uint8_t*>(ctx.model());
    // FlatBuffers fills its buffer from the back, so the dimensions, written early, lie near the
    // end and the root near the start. Their distance therefore stands for the size of the rebuilt
    // model.
    const auto* last = reinterpret_cast<const uint8_t*>(shapes->Get(0)->dim()->data());
    EXPECT_LT(static_cast<size_t>(last > first ? last - first : first - last), 4 * image.size());
  }
}

TEST(ModelUpgradeTest, EmptyRequiredTensorListsStayPresent) {
  ModelGen gen(0);
  gen.AddChip("QY7104");
  fb::FlatBufferBuilder& b = gen.Builder();
  // One vector of length zero serves both required lists. It is present in the file, unlike a null
  // offset.
  auto none = b.CreateVector(std::vector<fb::Offset<qymodel::Tensor>>());
  // The fourth and fifth values after the builder are the context address and size; the size of
  // 0x80 shows later that the entry itself was carried over.
  auto stage = qymodel::CreateNetStatic(b, none, none, 0, 0, 0x80);
  auto stages = b.CreateVector(std::vector<fb::Offset<qymodel::NetStatic>>(1, stage));
  gen.AddNet(qymodel::CreateNet(b, b.CreateString("bare"), stages));
  Bytes image(gen.Finish());
  gen.Save(image.data());

  ModelCtx ctx(image.data(), image.size());
  const qymodel::NetParameter* p = ctx.model()->net()->Get(0)->parameter()->Get(0);
  // An empty list dropped by the upgrade would read as null here. The assertion also guards the
  // size() calls below.
  ASSERT_NE(p->input_tensor(), nullptr);
  ASSERT_NE(p->output_tensor(), nullptr);
  EXPECT_EQ(p->input_tensor()->size(), 0u);
  EXPECT_EQ(p->output_tensor()->size(), 0u);
  EXPECT_EQ(p->ctx_size(), 0x80u);
}

TEST(ModelUpgradeDeathTest, MemorySummaryThatWouldWrapIsFatal) {
  // Two stages with different check codes whose coefficient sizes add up
  // past 2^64 (the sum used to wrap to a small number).
  ModelGen gen(0);
  gen.AddChip("QY7104X");
  qymodel::NetT net;
  net.name = "huge";
  for (int s = 0; s < 2; ++s) {
    auto p = simple_stage({1, uint64_t(s + 1)});
    p->coeff_mem = std::make_unique<qymodel::CoeffMemT>();
    // The codes are 32 bytes of 0 and 32 bytes of 1. With equal codes the second stage would be
    // skipped as a duplicate and nothing would overflow.
    p->coeff_mem->check_code.assign(32, uint8_t(s));
    // No such blob exists, but the summary reads only the recorded sizes: 2^63 is accepted once,
    // and adding it again would reach 2^64.
    p->coeff_mem->binary_coeff = std::make_unique<Binary>(0, uint64_t(1) << 63);
    net.parameter.push_back(std::move(p));
  }
  gen.AddNet(qymodel::CreateNet(gen.Builder(), &net));
  Bytes image(gen.Finish());
  gen.Save(image.data());
  // The net has stages, so opening the model rebuilds nothing; the expected report comes from the
  // summary call.
  EXPECT_QYMODEL_DEATH(
      {
        ModelCtx ctx(image.data(), image.size());
        ctx.get_qymodel_mem_info();
      },
      fatal_re("add_checked", "the coefficient size of the model overflows 64 bits"));
}

}  // namespace
}  // namespace qymodel_test
