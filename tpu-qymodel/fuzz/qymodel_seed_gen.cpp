// Writes the seed models of the reader fuzzer: what the writer makes for
// current static and dynamic nets, CPU and control-flow subnets, several
// stages, and the older net forms the reader upgrades.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "qymodel.h"

namespace {

using qymodel::Binary;

// The result carries exactly one shape, built from dims. The caller owns the whole tree until it
// is packed into a builder.
std::unique_ptr<qymodel::TensorT> tensor(const std::string& name, std::vector<uint64_t> dims) {
  auto t = std::make_unique<qymodel::TensorT>();
  t->name = name;
  t->data_type = 2;
  t->scale = 0.25f;
  auto s = std::make_unique<qymodel::ShapeT>();
  s->dim = dims;
  t->shape.push_back(std::move(s));
  return t;
}

// Works for any stage type that has these four fields: here the current NetParameterT and the
// older NetStaticT and NetDynamicT. The one value h drives both the input shape and the context
// size, so stages built with different h differ in both: h = 8 gives a {1, 3, 8, 8} input and
// ctx_size 0x800.
template <typename Stage>
void fill_io(Stage* s, uint64_t h) {
  s->input_tensor.push_back(tensor("data", {1, 3, h, h}));
  s->output_tensor.push_back(tensor("prob", {1, 10}));
  s->ctx_addr = 0x1000;
  s->ctx_size = 0x100 * h;
}

// Copies only the Binary records, not the bytes they point to, so many groups can refer to one
// blob already written to the model. The two counts are fixed and are not derived from the blob
// sizes.
std::unique_ptr<qymodel::CmdGroupT> group(const Binary& bdc, const Binary& gdma) {
  auto g = std::make_unique<qymodel::CmdGroupT>();
  g->bdc_num = 2;
  g->gdma_num = 1;
  g->binary_bdc = std::make_unique<Binary>(bdc);
  g->binary_gdma = std::make_unique<Binary>(gdma);
  return g;
}

// Must come last for a generator: every blob and net has to be added before Finish.
void save(qymodel::ModelGen& gen, const std::string& dir, const std::string& name) {
  gen.Finish(dir + "/" + name + ".qymodel");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<uint8_t> bytes(96);
  // The cast wraps the pattern modulo 256, so i = 20 gives 261 and is stored as 5. As 13 is odd,
  // all 96 bytes are distinct.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13 + 1);

  {  // two static stages with coefficients and one TPU subnet
    qymodel::ModelGen gen(0);
    gen.AddChip("QY7104X");
    // The two blobs split the 96 bytes exactly: 0 to 63 for the coefficients, 64 to 95 for the
    // commands.
    Binary coeff = gen.WriteBinary(64, bytes.data());
    Binary cmds = gen.WriteBinary(32, bytes.data() + 64);
    // Both passes add under the same name, which makes them stages of one net. They share the
    // coefficient blob and its check code and differ in their shapes and context sizes.
    for (uint64_t h : {8, 16}) {
      qymodel::NetParameterT p;
      fill_io(&p, h);
      p.coeff_mem = std::make_unique<qymodel::CoeffMemT>();
      p.coeff_mem->check_code.assign(32, 5);
      p.coeff_mem->binary_coeff = std::make_unique<Binary>(coeff);
      auto sn = std::make_unique<qymodel::SubNetT>();
      sn->id = 0;
      sn->cmd_group.push_back(group(cmds, cmds));
      p.sub_net.push_back(std::move(sn));
      p.cpu_mem_size = 4;
      // Pack serialises the object tree into this generator's builder, so p may go out of scope
      // afterwards. The offset it returns is valid in that builder only.
      gen.AddNet("net", qymodel::NetParameter::Pack(gen.Builder(), &p));
    }
    save(gen, dir, "static_stages");
  }
  {  // dynamic stage, CPU subnet with a constant, merge and switch subnets
    qymodel::ModelGen gen(0);
    gen.AddChip("QY7104");
    Binary ir = gen.WriteBinary(16, bytes.data());
    Binary param = gen.WriteBinary(12, bytes.data() + 16);
    qymodel::NetParameterT p;
    fill_io(&p, 9);
    p.is_dynamic = 1;
    p.n_dynamic = 1;
    p.h_w_dynamic = 1;
    p.binary_ir = std::make_unique<Binary>(ir);
    auto stage_ir = std::make_unique<qymodel::StageIRT>();
    stage_ir->ir_info_len = 4;
    p.stage_ir.push_back(std::move(stage_ir));
    auto tpu = std::make_unique<qymodel::SubNetT>();
    tpu->id = 0;
    tpu->is_dynamic = 1;
    // Equals the size of the 16-byte blob set as binary_ir above, so the two must change together.
    tpu->ir_len = 16;
    // The ids match the positions in sub_net and link the subnets as 0 to 1, then 1 to both 2 and
    // 3.
    tpu->next_subnet_ids = {1};
    p.sub_net.push_back(std::move(tpu));
    auto cpu = std::make_unique<qymodel::SubNetT>();
    cpu->id = 1;
    cpu->subnet_mode = 1;
    auto cp = std::make_unique<qymodel::CpuParamT>();
    cp->op_type = 3;
    cp->binary_param = std::make_unique<Binary>(param);
    auto k = std::make_unique<qymodel::CpuConstT>();
    k->name = "anchors";
    // Refers to the same 12 bytes as binary_param, so one blob is reached by two paths.
    k->const_data = std::make_unique<Binary>(param);
    k->check_code.assign(32, 2);
    cp->cpu_const.push_back(std::move(k));
    cpu->cpu_param.push_back(std::move(cp));
    cpu->input_tensor.push_back(tensor("x", {4}));
    cpu->next_subnet_ids = {2, 3};
    p.sub_net.push_back(std::move(cpu));
    auto sw = std::make_unique<qymodel::SubNetT>();
    sw->id = 2;
    sw->subnet_mode = 2;
    sw->switch_param = std::make_unique<qymodel::SwitchParamT>();
    sw->switch_param->output_from = {1};
    sw->switch_param->output_branch = {0, 1};
    p.sub_net.push_back(std::move(sw));
    auto merge = std::make_unique<qymodel::SubNetT>();
    merge->id = 3;
    merge->subnet_mode = 3;
    merge->merge_param = std::make_unique<qymodel::MergeParamT>();
    auto from = std::make_unique<qymodel::OutputFromT>();
    from->indice = {0, 1};
    merge->merge_param->output_from.push_back(std::move(from));
    p.sub_net.push_back(std::move(merge));
    gen.AddNet("dyn", qymodel::NetParameter::Pack(gen.Builder(), &p));
    save(gen, dir, "dynamic_cpu_control");
  }
  {  // the older forms: static and dynamic entries, a net without stages
    qymodel::ModelGen gen(0);
    gen.AddChip("QY7102");
    Binary blob = gen.WriteBinary(48, bytes.data());
    qymodel::NetT old;
    old.name = "old";
    for (uint64_t h : {4, 6}) {
      auto s = std::make_unique<qymodel::NetStaticT>();
      // Has to run before s is moved into the list, since the move leaves s null.
      fill_io(s.get(), h);
      s->cmd_group.push_back(group(blob, blob));
      s->net_profile = std::make_unique<Binary>(blob);
      old.net_static.push_back(std::move(s));
    }
    gen.AddNet(qymodel::CreateNet(gen.Builder(), &old));
    qymodel::NetT olddyn;
    olddyn.name = "olddyn";
    auto d = std::make_unique<qymodel::NetDynamicT>();
    fill_io(d.get(), 5);
    d->binary_ir = std::make_unique<Binary>(blob);
    olddyn.net_dynamic.push_back(std::move(d));
    gen.AddNet(qymodel::CreateNet(gen.Builder(), &olddyn));
    // Only the name is set, so this net has no stage of either kind.
    qymodel::NetT empty;
    empty.name = "empty";
    gen.AddNet(qymodel::CreateNet(gen.Builder(), &empty));
    save(gen, dir, "older_nets");
  }
  namespace fb = flatbuffers;
  // Built with raw offsets because the object API owns each child separately and would write every
  // copy out. A reader that follows each reference would visit 700 x 700 = 490,000 shapes per
  // tensor list, although the offsets take only a few kilobytes.
  for (bool stageless : {false, true}) {  // one tensor and one shape shared 700 x 700 times
    qymodel::ModelGen gen(0);
    gen.AddChip("QY7104");
    fb::FlatBufferBuilder& b = gen.Builder();
    auto shape = qymodel::CreateShape(b, b.CreateVector(std::vector<uint64_t>(16, 7)));
    auto shapes = b.CreateVector(std::vector<fb::Offset<qymodel::Shape>>(700, shape));
    auto t = qymodel::CreateTensor(b, b.CreateString("t"), 0, 0, 0, 0, shapes);
    auto tensors = b.CreateVector(std::vector<fb::Offset<qymodel::Tensor>>(700, t));
    // Inputs and outputs are the same vector, so sharing occurs at the list level too.
    auto stage = qymodel::CreateNetStatic(b, tensors, tensors);
    auto stages = b.CreateVector(std::vector<fb::Offset<qymodel::NetStatic>>(1, stage));
    gen.AddNet(qymodel::CreateNet(b, b.CreateString("amp"), stages));
    // The second variant adds a net without stages beside the shared one, so both forms meet in
    // one model.
    if (stageless) {
      qymodel::NetT empty;
      empty.name = "empty";
      gen.AddNet(qymodel::CreateNet(b, &empty));
    }
    save(gen, dir, stageless ? "shared_tables_stageless" : "shared_tables");
  }
  {  // an older stage with empty tensor lists
    qymodel::ModelGen gen(0);
    gen.AddChip("QY7104");
    fb::FlatBufferBuilder& b = gen.Builder();
    // Creates a vector that is present with length zero. By default the object API leaves an empty
    // list out, which a reader sees as null instead.
    auto none = b.CreateVector(std::vector<fb::Offset<qymodel::Tensor>>());
    auto stage = qymodel::CreateNetStatic(b, none, none);
    auto stages = b.CreateVector(std::vector<fb::Offset<qymodel::NetStatic>>(1, stage));
    gen.AddNet(qymodel::CreateNet(b, b.CreateString("bare"), stages));
    save(gen, dir, "empty_tensor_lists");
  }
  {  // coefficient sizes that add up past 2^64
    qymodel::ModelGen gen(0);
    gen.AddChip("QY7104X");
    for (uint8_t s = 0; s < 2; ++s) {
      qymodel::NetParameterT p;
      fill_io(&p, 4 + s);
      p.coeff_mem = std::make_unique<qymodel::CoeffMemT>();
      // The check codes differ, 0 and 1, so the two coefficient entries are not marked as the same
      // data.
      p.coeff_mem->check_code.assign(32, s);
      // The record is made by hand, with no WriteBinary call, so no such bytes are stored. Two
      // sizes of 2^63 sum to 2^64, which wraps to 0 in 64 bits. The cast is needed because a plain
      // int cannot be shifted by 63.
      p.coeff_mem->binary_coeff = std::make_unique<Binary>(0, uint64_t(1) << 63);
      gen.AddNet("huge", qymodel::NetParameter::Pack(gen.Builder(), &p));
    }
    save(gen, dir, "summary_overflow");
  }
  return 0;
}
