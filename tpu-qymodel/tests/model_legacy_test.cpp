#include <gtest/gtest.h>

#include "qymodel_test_util.h"

namespace qymodel_test {
namespace {

using qymodel::Binary;
using qymodel::ModelCtx;
using qymodel::ModelGen;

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
  if (profile) e->net_profile = std::make_unique<Binary>(coeff);
  return e;
}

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

void add_whole(ModelGen& gen, const qymodel::NetT& net) {
  gen.AddNet(qymodel::CreateNet(gen.Builder(), &net));
}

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
  cur.parameter[0]->ctx_size = 0x9000;
  add_whole(gen, cur);
  gen.Finish(f.path);
  return f;
}

TEST(ModelUpgradeTest, LegacyNetsAreRebuiltAsStages) {
  LegacyFile f = write_legacy_file();
  ModelCtx ctx(f.path);
  const qymodel::Model* model = ctx.model();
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
    EXPECT_FALSE(reinterpret_cast<const flatbuffers::Table*>(p)->CheckField(
        qymodel::NetParameter::VT_IS_DYNAMIC));
    EXPECT_EQ(p->ctx_addr(), 0x4000u);
    EXPECT_EQ(p->ctx_size(), s == 0 ? 0x100u : 0x200u);
    EXPECT_EQ(*p->coeff_mem()->binary_coeff(), f.coeff_binary);
    EXPECT_EQ(*p->cmd_group()->Get(0)->binary_bdc(), f.coeff_binary);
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
  EXPECT_EQ(dyn->coeff_mem(), nullptr);
  Bytes ir(f.ir.size());
  ctx.read_binary(dyn->binary_ir(), ir.data());
  EXPECT_EQ(ir, f.ir);

  // The net that had stages is copied as it was.
  std::unique_ptr<qymodel::NetParameterT> cur(model->net()->Get(0)->parameter()->Get(0)->UnPack());
  auto expected = simple_stage({1, 1});
  expected->ctx_size = 0x9000;
  EXPECT_TRUE(*cur == *expected);
}

TEST(ModelUpgradeDeathTest, LegacyConflictsAndMissingIrAreFatal) {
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
