/*
 * Writes models with ModelGen, reads them back with ModelCtx and compares the result with the
 * source objects kept in FullModel. The stage builders write their blobs first and record each in
 * the model; build_full_model then adds the stages, finishes and saves, and the tests open the
 * saved file or a copy of it in memory. One such model is shared by the round trip and oracle
 * tests, while the memory tests build their own under other file names. The oracle tests check the
 * file with sha256sum and flatc instead of the project's own reader alone. The expected numbers in
 * the tests follow from the sizes chosen in the builders, so the two must change together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "qymodel_test_util.h"

namespace qymodel_test {
namespace {

using qymodel::Binary;
using qymodel::ModelCtx;
using qymodel::ModelGen;

// A model of two nets with every kind of table and blob; the expected
// stages and the source bytes of every blob are kept for comparison.
struct FullModel {
  // net_names and stages run in parallel: stages[n] holds the stages of the net called
  // net_names[n].
  std::vector<std::string> net_names;
  std::vector<std::vector<std::unique_ptr<qymodel::NetParameterT>>> stages;
  // One entry for each write in writing order, repeats included, so equal content can appear here
  // several times with the same Binary.
  std::vector<std::pair<Binary, Bytes>> blobs;
  Bytes coeff_image;
  std::string path;
  uint64_t total = 0;
};

Binary write_blob(ModelGen& gen, FullModel& m, const Bytes& bytes) {
  Binary b = gen.WriteBinary(bytes.size(), bytes.data());
  m.blobs.emplace_back(b, bytes);
  return b;
}

std::unique_ptr<qymodel::CoeffMemT> coeff_mem(ModelGen& gen, FullModel& m, const Bytes& image) {
  auto c = std::make_unique<qymodel::CoeffMemT>();
  c->address = 0x80000000;
  // The code needs its full length before CalcSha256 writes into it.
  c->check_code.resize(qymodel::SHA256_LEN);
  qymodel::CalcSha256(image.data(), image.size(), c->check_code.data());
  c->binary_coeff = std::make_unique<Binary>(write_blob(gen, m, image));
  return c;
}

std::vector<std::unique_ptr<qymodel::CmdGroupT>> cmd_groups(ModelGen& gen, FullModel& m) {
  std::vector<std::unique_ptr<qymodel::CmdGroupT>> groups;
  // Group 0 stores 2 * 128 = 256 BDC bytes and 64 GDMA bytes. Group 1 has no BDC commands, so its
  // binary_bdc stays null, and stores 3 * 64 = 192 GDMA bytes.
  const uint32_t bdc[] = {2, 0}, gdma[] = {1, 3};
  for (int g = 0; g < 2; ++g) {
    auto group = std::make_unique<qymodel::CmdGroupT>();
    group->bdc_num = bdc[g];
    group->gdma_num = gdma[g];
    if (bdc[g])
      group->binary_bdc = std::make_unique<Binary>(write_blob(gen, m, pattern(bdc[g] * 128, 11)));
    group->binary_gdma =
        std::make_unique<Binary>(write_blob(gen, m, pattern(gdma[g] * 64, uint8_t(20 + g))));
    // Only group 1 records its byte count, 192, so files with and without a recorded count are
    // both covered.
    group->gdma_cmd_byte = g == 1 ? gdma[g] * 64 : 0;
    groups.push_back(std::move(group));
  }
  return groups;
}

// Builds a stage with four subnets of different modes, linked 0 to 1 to 2 to 3, the last leading
// back to 0 or to -1. The two calls differ only in hw and ctx_size, so their blobs are equal and
// must be shared in the file.
std::unique_ptr<qymodel::NetParameterT> static_stage(ModelGen& gen, FullModel& m, uint64_t hw,
                                                     uint64_t ctx_size) {
  auto p = std::make_unique<qymodel::NetParameterT>();
  p->input_tensor.push_back(make_tensor("data", {{1, 3, hw, hw}}, 2, 0.5f));
  // Reads back as 65538 in the flatc test.
  p->input_tensor[0]->pad_h = 0x00010002;
  p->input_tensor[0]->device_addr = 0x100000;
  p->input_tensor[0]->size = 3 * hw * hw;
  p->output_tensor.push_back(make_tensor("prob", {{1, 10}, {uint64_t(-1), 10}}));
  p->ctx_addr = 0x100000;
  p->ctx_size = ctx_size;
  // The parts add up to ctx_size, for example 0x2000 + 0x1000 = 0x3000; ctx_size is unsigned and
  // must be at least 0x1000.
  p->ctx_sizes = {ctx_size - 0x1000, 0x1000};
  // Has to be the first blob written: the flatc test expects the coefficients at start 0.
  p->coeff_mem = coeff_mem(gen, m, m.coeff_image);
  p->cmd_group = cmd_groups(gen, m);
  auto stage_ir = std::make_unique<qymodel::StageIRT>();
  p->stage_ir.push_back(std::move(stage_ir));
  // An empty blob, which must survive the round trip like the others.
  p->binary_ir = std::make_unique<Binary>(write_blob(gen, m, {}));
  p->cpu_mem_size = 16;
  p->net_profile = std::make_unique<Binary>(write_blob(gen, m, bytes_of("profile of stage")));
  p->net_stat = std::make_unique<Binary>(write_blob(gen, m, bytes_of("statistics")));

  auto tpu = std::make_unique<qymodel::SubNetT>();
  tpu->id = 0;
  tpu->next_subnet_ids = {1};
  tpu->cmd_group = cmd_groups(gen, m);  // the same blobs as the stage's
  tpu->input_tensor.push_back(make_tensor("data", {{1, 3, hw, hw}}, 2, 0.5f));
  tpu->input_tensor[0]->mem_type = 1;
  p->sub_net.push_back(std::move(tpu));

  auto cpu = std::make_unique<qymodel::SubNetT>();
  cpu->subnet_mode = 1;
  cpu->id = 1;
  cpu->next_subnet_ids = {2};
  auto param = std::make_unique<qymodel::CpuParamT>();
  param->op_type = 9;
  param->binary_param = std::make_unique<Binary>(write_blob(gen, m, pattern(24, 3)));
  // The size also serves as the seed, so the two constants differ in content as well as length.
  // Both stages of "main" carry the same pair.
  for (size_t size : {size_t(12), size_t(20)}) {
    auto c = std::make_unique<qymodel::CpuConstT>();
    Bytes data = pattern(size, uint8_t(size));
    c->name = "const_" + std::to_string(size);
    c->check_code.resize(qymodel::SHA256_LEN);
    qymodel::CalcSha256(data.data(), data.size(), c->check_code.data());
    c->const_data = std::make_unique<Binary>(write_blob(gen, m, data));
    param->cpu_const.push_back(std::move(c));
  }
  cpu->cpu_param.push_back(std::move(param));
  cpu->output_tensor.push_back(make_tensor("cpu_out", {{4}}));
  cpu->output_tensor[0]->cpu_addr = 256;
  cpu->output_tensor[0]->mem_type = 3;
  p->sub_net.push_back(std::move(cpu));

  auto merge = std::make_unique<qymodel::SubNetT>();
  merge->subnet_mode = 2;
  merge->id = 2;
  merge->next_subnet_ids = {3};
  merge->merge_param = std::make_unique<qymodel::MergeParamT>();
  for (std::vector<int32_t> indice : {std::vector<int32_t>{0, 1}, std::vector<int32_t>{2}}) {
    auto of = std::make_unique<qymodel::OutputFromT>();
    of->indice = indice;
    merge->merge_param->output_from.push_back(std::move(of));
  }
  p->sub_net.push_back(std::move(merge));

  auto sw = std::make_unique<qymodel::SubNetT>();
  sw->subnet_mode = 3;
  sw->id = 3;
  // -1 is not the id of any subnet here.
  sw->next_subnet_ids = {0, -1};
  sw->switch_param = std::make_unique<qymodel::SwitchParamT>();
  sw->switch_param->output_from = {0, 0};
  sw->switch_param->output_branch = {0, 1};
  p->sub_net.push_back(std::move(sw));
  return p;
}

std::unique_ptr<qymodel::NetParameterT> dynamic_stage(ModelGen& gen, FullModel& m) {
  auto p = std::make_unique<qymodel::NetParameterT>();
  // Two shapes for one tensor. The larger, 3 * 32 * 32 elements of 4 bytes, is the biggest input
  // or output of the whole model and sets max_io_tensor_bytes.
  p->input_tensor.push_back(make_tensor("img", {{1, 3, 32, 32}, {1, 3, 16, 16}}, 0));
  p->output_tensor.push_back(make_tensor("out", {{1, 5}, {1, 5}}, 0));
  p->ctx_addr = 0x200000;
  p->ctx_size = 0x800;
  p->ctx_sizes = {0x800};
  p->coeff_mem = coeff_mem(gen, m, m.coeff_image);
  p->is_dynamic = 1;
  p->n_dynamic = 1;
  p->h_w_dynamic = 1;
  // One entry for each input shape, with the height and width limits taken from it.
  for (int32_t h : {32, 16}) {
    auto s = std::make_unique<qymodel::StageIRT>();
    s->ir_info_len = 8;
    s->height_high = h;
    s->height_low = 1;
    s->width_high = h;
    s->width_low = -1;
    p->stage_ir.push_back(std::move(s));
  }
  // Must stay the last blob written: the memory form test takes it from blobs.back() and expects
  // 64 bytes.
  p->binary_ir = std::make_unique<Binary>(write_blob(gen, m, pattern(64, 99)));
  auto tpu = std::make_unique<qymodel::SubNetT>();
  tpu->is_dynamic = 1;
  tpu->ir_offset = 0;
  tpu->ir_len = 64;
  tpu->id = 0;
  tpu->next_subnet_ids = {-1};
  p->sub_net.push_back(std::move(tpu));
  return p;
}

FullModel build_full_model(const std::string& chip, const std::string& file_name) {
  FullModel m;
  m.coeff_image = pattern(300, 1);
  m.path = temp_path(file_name);
  ModelGen gen(1 << 12);
  gen.AddChip(chip);
  m.net_names = {"main", "dyn"};
  m.stages.resize(2);
  // The order of these calls fixes the order of the blobs in the area, with the coefficients first
  // and the dynamic stage's IR last.
  m.stages[0].push_back(static_stage(gen, m, 8, 0x3000));
  m.stages[0].push_back(static_stage(gen, m, 16, 0x5000));
  m.stages[1].push_back(dynamic_stage(gen, m));
  for (size_t n = 0; n < 2; ++n) {
    // The stages are passed by reference and stay in m, where expect_model_equal later finds them.
    for (auto& stage : m.stages[n]) add_stage(gen, m.net_names[n], *stage);
  }
  // Finish comes before Save and returns the total that the file's size is checked against.
  m.total = gen.Finish();
  gen.Save(m.path);
  return m;
}

const FullModel& full_model() {
  // Built on first use and then shared, so tests must treat both the model and its file as
  // read-only.
  static FullModel m = build_full_model("QY7102", "full.qymodel");
  return m;
}

void expect_model_equal(ModelCtx& ctx, const FullModel& m) {
  // A failed ASSERT leaves only this function; the calling test goes on.
  ASSERT_TRUE(ctx);
  const auto* nets = ctx.model()->net();
  ASSERT_EQ(nets->size(), m.net_names.size());
  for (size_t n = 0; n < m.net_names.size(); ++n) {
    std::unique_ptr<qymodel::NetT> net(nets->Get(n)->UnPack());
    EXPECT_EQ(net->name, m.net_names[n]);
    ASSERT_EQ(net->parameter.size(), m.stages[n].size());
    for (size_t s = 0; s < m.stages[n].size(); ++s) {
      // Compares unpacked objects, so the check does not depend on where the tables lie in the
      // FlatBuffer.
      EXPECT_TRUE(*net->parameter[s] == *m.stages[n][s]) << "net " << n << " stage " << s;
    }
  }
  // The largest ctx_size of all stages in both nets, out of 0x3000, 0x5000 and 0x800, not their
  // sum.
  EXPECT_EQ(ctx.model()->neuron_size(), 0x5000u);
  for (const auto& blob : m.blobs) {
    // The extra byte is a guard against writing too far. It also gives an empty blob a buffer that
    // is not null, which read_binary requires.
    Bytes read(blob.second.size() + 1, 0xEE);
    ctx.read_binary(&blob.first, read.data());
    EXPECT_EQ(Bytes(read.begin(), read.end() - 1), blob.second);
    EXPECT_EQ(read.back(), 0xEE);  // nothing written past the blob
  }
}

TEST(ModelRoundTripTest, FileFormReadsBackEveryTableAndBlob) {
  const FullModel& m = full_model();
  EXPECT_EQ(read_file(m.path).size(), m.total);
  ModelCtx ctx(m.path);
  expect_model_equal(ctx, m);
  // Not upgraded: the root lies in the FlatBuffer copy.
  const uint8_t* copy = static_cast<const uint8_t*>(ctx.data());
  uint32_t fb_size = static_cast<const qymodel::MODEL_HEADER_T*>(ctx.header())->flatbuffers_size;
  const uint8_t* root = reinterpret_cast<const uint8_t*>(ctx.model());
  EXPECT_TRUE(root >= copy && root < copy + fb_size);
}

TEST(ModelRoundTripTest, MemoryFormReadsBackEveryTableAndBlob) {
  const FullModel& m = full_model();
  Bytes image = read_file(m.path);
  ModelCtx ctx(image.data(), image.size());
  expect_model_equal(ctx, m);

  // A part of a blob, up to exactly its end.
  const auto& ir = m.blobs.back();
  ASSERT_EQ(ir.second.size(), 64u);
  Bytes part(10);
  // 54 + 10 = 64, the blob's full size.
  ctx.read_binary(&ir.first, 54, part.data(), 10);
  EXPECT_EQ(part, Bytes(ir.second.begin() + 54, ir.second.end()));
}

TEST(ModelRoundTripTest, EqualBlobsAreStoredOnce) {
  const FullModel& m = full_model();
  ModelCtx ctx(m.path);
  const auto* main_net = ctx.model()->net()->Get(0);
  const auto* s0 = main_net->parameter()->Get(0);
  const auto* s1 = main_net->parameter()->Get(1);
  // Equal Binary values mean the same start and size, so both stages point to one place and do not
  // just hold equal bytes.
  EXPECT_EQ(*s0->coeff_mem()->binary_coeff(), *s1->coeff_mem()->binary_coeff());
  EXPECT_TRUE(std::equal(s0->coeff_mem()->check_code()->begin(),
                         s0->coeff_mem()->check_code()->end(),
                         s1->coeff_mem()->check_code()->begin()));
  // The subnet's command groups reuse the stage's blobs.
  EXPECT_EQ(*s0->cmd_group()->Get(1)->binary_gdma(),
            *s0->sub_net()->Get(0)->cmd_group()->Get(1)->binary_gdma());

  // The area holds each distinct blob once, nothing else.
  std::vector<Bytes> distinct;
  for (const auto& blob : m.blobs) {
    // Only whole blobs are compared. One that is merely part of another still counts in full, and
    // the empty blob adds nothing to the sum.
    if (std::find(distinct.begin(), distinct.end(), blob.second) == distinct.end()) {
      distinct.push_back(blob.second);
    }
  }
  uint64_t distinct_bytes = 0;
  for (const Bytes& b : distinct) distinct_bytes += b.size();
  EXPECT_EQ(static_cast<const qymodel::MODEL_HEADER_T*>(ctx.header())->binary_size, distinct_bytes);
}

// The check codes in the file equal sha256sum of the blob cut out of it.
TEST(ModelFileOracleTest, CheckCodesMatchSha256sum) {
  if (run("command -v sha256sum").empty()) GTEST_SKIP() << "sha256sum is not installed";
  const FullModel& m = full_model();
  Bytes file = read_file(m.path);
  ModelCtx ctx(m.path);
  uint32_t fb_size = static_cast<const qymodel::MODEL_HEADER_T*>(ctx.header())->flatbuffers_size;
  auto cut = [&](const Binary* b) {
    // A blob's start counts from the binary area, which follows the 64-byte header and the
    // FlatBuffer.
    auto first = file.begin() + 64 + fb_size + b->start();
    return Bytes(first, first + b->size());
  };
  int checked = 0;
  for (const auto* net : *ctx.model()->net()) {
    for (const auto* stage : *net->parameter()) {
      const auto* coeff = stage->coeff_mem();
      ASSERT_NE(coeff, nullptr);
      EXPECT_EQ(hex(coeff->check_code()->data(), coeff->check_code()->size()),
                sha256sum_of(cut(coeff->binary_coeff())));
      ++checked;
      for (const auto* subnet : *stage->sub_net()) {
        // Only the CPU subnets have cpu_param; for the others the access below would go through a
        // null pointer.
        if (subnet->subnet_mode() != 1) continue;
        for (const auto* c : *subnet->cpu_param()->Get(0)->cpu_const()) {
          EXPECT_EQ(hex(c->check_code()->data(), c->check_code()->size()),
                    sha256sum_of(cut(c->const_data())));
          ++checked;
        }
      }
    }
  }
  // Three coefficient images, two in "main" and one in "dyn", plus two constants in each of the
  // two "main" stages. The count keeps the test from passing when the loops find nothing.
  EXPECT_EQ(checked, 3 + 4);
}

// flatc decodes the FlatBuffer cut out of the file with the project's schema.
TEST(ModelFileOracleTest, FlatcDecodesTheFlatBuffer) {
  if (access(QYMODEL_FLATC, X_OK) != 0) GTEST_SKIP() << "flatc not found at " << QYMODEL_FLATC;
  const FullModel& m = full_model();
  Bytes file = read_file(m.path);
  uint32_t fb_size;
  // Takes the FlatBuffer size straight from byte 8 of the header, without using ModelCtx.
  std::memcpy(&fb_size, file.data() + 8, 4);
  std::string fb_path = temp_path("root.bin");
  write_file(fb_path, Bytes(file.begin() + 64, file.begin() + 64 + fb_size));
  // flatc names its output after the input, so root.bin becomes root.json. --raw-binary accepts a
  // buffer without a file identifier, and 2>&1 lets warnings fail the check for empty output.
  std::string out = run(std::string(QYMODEL_FLATC) + " --json --strict-json --raw-binary -o '" +
                        temp_dir() + "' '" + QYMODEL_SCHEMA + "' -- '" + fb_path + "' 2>&1");
  ASSERT_EQ(out, "") << out;
  std::string json;
  for (uint8_t c : read_file(temp_path("root.json"))) json += char(c);
  // The numbers are the builders' values in decimal: 20480 is 0x5000, 12288 is 0x3000, 65538 is
  // 0x00010002, and 18446744073709551615 is the dimension given as uint64_t(-1).
  for (const char* expected :
       {"\"type\": \"B\"", "\"version\": \"2.2\"", "\"chip\": \"QY7102\"", "\"name\": \"main\"",
        "\"name\": \"dyn\"", "\"neuron_size\": 20480", "\"ctx_size\": 12288", "\"op_type\": 9",
        "\"ir_len\": 64", "\"pad_h\": 65538", "\"scale\": 0.5", "\"output_branch\": [",
        "\"height_high\": 32", "\"width_low\": -1", "18446744073709551615"}) {
    EXPECT_NE(json.find(expected), std::string::npos) << expected;
  }
  // The coefficient image is the first blob: start 0, 300 bytes.
  EXPECT_NE(json.find("\"binary_coeff\": {\n"), std::string::npos);
  EXPECT_NE(json.find("\"start\": 0,\n"), std::string::npos);
  EXPECT_NE(json.find("\"size\": 300\n"), std::string::npos);
}

TEST(ModelMemInfoTest, SumsPerChipWithCheckCodesDeduplicatedPerNet) {
  struct Row {
    const char* chip;
    uint64_t bdc, gdma;
  };
  // Two stages with groups of 2+0 BDC and 1+3 GDMA commands, storing 128
  // bytes a BDC and 64 a GDMA command: the sums are the bytes the groups
  // store, on every chip (a QY7104X file records its groups' byte counts,
  // the QY5180's BDC commands take 112 bytes: no one size per chip holds).
  for (const Row& row : {Row{"QY7102", 4 * 128, 8 * 64}, Row{"QY7104", 4 * 128, 8 * 64},
                         Row{"QY5180", 4 * 128, 8 * 64}, Row{"QY7104X", 4 * 128, 8 * 64},
                         Row{"Corvid2", 4 * 128, 8 * 64}}) {
    SCOPED_TRACE(row.chip);
    FullModel m = build_full_model(row.chip, std::string("mem_") + row.chip + ".qymodel");
    ModelCtx ctx(m.path);
    qymodel::qymodel_mem_info_t info = ctx.get_qymodel_mem_info();
    // The static stages list the same groups twice, in the stage and in its first subnet, yet they
    // count once: 2 stages * 256 bytes = 512.
    EXPECT_EQ(info.bdc_cmd_bytes, row.bdc);
    EXPECT_EQ(info.gdma_cmd_bytes, row.gdma);
    EXPECT_EQ(info.ir_bytes, 64u);
    // "main" runs several subnets (its own 0x5000); "dyn" shares 0x800.
    EXPECT_EQ(info.neuron_bytes, 0x5000u + 0x800u);
    // One image: once for the two stages of "main", again for "dyn".
    EXPECT_EQ(info.coeff_bytes, 600u);
    EXPECT_EQ(info.max_io_tensor_bytes, 4u * 3 * 32 * 32);
    // Two static stages with a cpu_mem_size of 16 each, counted in units of 4 bytes: 128 in all.
    EXPECT_EQ(info.cpu_mem_bytes, 2u * 16 * 4);
    // The second "main" stage has the same constants, so they are counted once for the net.
    EXPECT_EQ(info.cpu_const_bytes, 12u + 20u);
  }
}

TEST(ModelMemInfoDeathTest, CommandsWithoutStoredBytesAreFatal) {
  struct Case {
    const char* name;
    bool bdc;  // strip the BDC commands' bytes, else the GDMA ones'
    const char* want;
  } cases[] = {{"bdc", true, "a command group of 2 BDC commands stores no command bytes"},
               {"gdma", false, "a command group of 1 GDMA commands stores no command bytes"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FullModel m;
    m.coeff_image = pattern(300, 1);
    m.path = temp_path(std::string("no_bytes_") + c.name + ".qymodel");
    ModelGen gen(1 << 12);
    gen.AddChip("QY7104X");
    auto stage = static_stage(gen, m, 8, 0x3000);
    // Strips only the subnets' groups and leaves the stage's own list whole, so the error shows
    // that the sums are taken from the subnets.
    for (auto& sub : stage->sub_net) {
      if (sub->cmd_group.empty()) continue;
      auto& group = *sub->cmd_group[0];
      if (c.bdc) {
        group.binary_bdc.reset();
        // The recorded count is cleared too, so that it cannot stand in for the removed blob.
        // Having no blob is fatal only together with commands: group 1 has neither for BDC and is
        // accepted.
        group.bdc_cmd_byte = 0;
      } else {
        group.binary_gdma.reset();
        group.gdma_cmd_byte = 0;
      }
    }
    add_stage(gen, "n", *stage);
    gen.Finish();
    gen.Save(m.path);
    EXPECT_QYMODEL_DEATH(
        {
          ModelCtx ctx(m.path);
          ctx.get_qymodel_mem_info();
        },
        fatal_re("group_command_bytes", c.want));
  }
}

TEST(ModelMemInfoTest, TensorBufferSize) {
  ModelGen gen(0);
  gen.AddChip("QY7104X");
  auto stage = simple_stage({2, 3, 4, 5});
  // simple_stage already supplies output 0, so these two become outputs 1 and 2.
  stage->output_tensor.push_back(make_tensor("none", {}));
  stage->output_tensor.push_back(make_tensor("negative", {{uint64_t(-1), 1u << 31}}));
  add_stage(gen, "n", *stage);
  Bytes image(gen.Finish());
  gen.Save(image.data());
  ModelCtx ctx(image.data(), image.size());
  const auto* p = ctx.model()->net()->Get(0)->parameter()->Get(0);
  EXPECT_EQ(ctx.get_tensor_buffer_size(p->input_tensor()->Get(0)), 4u * 2 * 3 * 4 * 5);
  // A tensor without any shape needs no bytes.
  EXPECT_EQ(ctx.get_tensor_buffer_size(p->output_tensor()->Get(1)), 0u);
  // A negative dimension saturates instead of wrapping to a small size.
  EXPECT_EQ(ctx.get_tensor_buffer_size(p->output_tensor()->Get(2)), UINT64_MAX);
}

}  // namespace
}  // namespace qymodel_test
