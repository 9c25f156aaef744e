// Fills folded into their consumers, tiles and broadcasts replaced by
// broadcasting binaries, and nearest interpolation turned into upsampling;
// numpy evaluates every graph before and after.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "binary_op_codes.h"
#include "optimizer/rewrites/inner_filters.h"
#include "rule_graph_fixture.h"

using namespace qycompiler;
using namespace qytest;

namespace {

uint32_t word(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

class FillRules : public RuleGraphTest {
 public:
  // The shape is the name of a tensor, not a list of sizes. The value is a raw word that dtype
  // tells how to read: a float goes through word(), an int32 is passed as it is. The length is
  // fixed at 4 bytes, so only types of that width fit.
  GraphNode* fill(const std::string& shape, const std::string& out, uint32_t value,
                  DATA_TYPE_T dtype = DTYPE_FP32) {
    return L(QYNET_CONSTANT_FILL, {shape}, {out}, [=](layer_param& p) {
      p.layer_param_u.constant_fill_param.value = value;
      p.layer_param_u.constant_fill_param.type_len = 4;
      p.layer_param_u.constant_fill_param.dtype = dtype;
    });
  }
  GraphNode* relu(const std::string& in, const std::string& out) {
    return L(QYNET_RELU, {in}, {out});
  }
  // The input is fixed at 8x8, so the two entries of out_hw alone set the factors: 16 and 24 mean
  // 2 and 3. Both entries are read without a check of the length.
  void interp(std::vector<int> out_hw, int mode) {
    input("x", {1, 2, 8, 8});
    GraphNode* l = uninferred(QYNET_INTERP, {"x"}, {"y"}, [=](layer_param& p) {
      interp_layer_param& i = p.layer_param_u.interp_param;
      i.shape_is_fixed = 1;
      i.shape_dims = 2;
      i.shape[0] = out_hw[0];
      i.shape[1] = out_hw[1];
      i.platform_sp = mode;
    });
    // The layer is added without shape inference, so its output gets type and shape here by hand;
    // they have to agree with the sizes put in the record.
    l->outs[0]->param = rule_tensor(QYNET_NEURON, DTYPE_FP32, {1, 2, out_hw[0], out_hw[1]});
  }
  // The name must belong to a tensor that a fill writes, as the record is read without looking at
  // the layer's kind.
  const constant_fill_layer_param& fill_of(const std::string& t) const {
    return T(t)->in->param.layer_param_u.constant_fill_param;
  }
};

using Case = RuleCase<FillRules>;

// Fills of constant shapes are folded whole by the constant folding; the
// fill rule alone is run on them, and numpy compares before and after.
void run_fill_rule(const std::vector<Case>& cases) {
  if (!python_has_numpy()) GTEST_SKIP() << "numpy not available for the oracle";
  PythonBatch batch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FillRules f;
    f.SetUp();
    c.build(f);
    // The rule changes the graph in place, so the script, the feeds and the output names are all
    // taken before it runs. The same feeds then serve both versions.
    const std::string before = interpret_graph(*f.g, "before");
    const std::string feeds = interpreter_feeds(*f.g);
    const std::vector<std::string> outs = graph_outputs(*f.g);
    EXPECT_TRUE(qy_filter_constant_fill(f.g, f.T("a")->in));
    EXPECT_EQ(check_links(*f.g), "");
    EXPECT_EQ(f.kinds(), c.kinds_after);
    if (c.check) c.check(f);
    batch.add(make_temp_dir(), compare_script(before, interpret_graph(*f.g, "after"), feeds, outs));
    f.TearDown();
  }
  // The scripts of all cases run together at the end. Each case adds exactly one, so the status at
  // an index belongs to the case at that index.
  const std::vector<int> status = batch.run();
  for (size_t i = 0; i < status.size(); ++i) EXPECT_EQ(status[i], 0) << cases[i].what;
}

TEST(FillRulesTables, FillsFoldTheirConstantArithmetic) {
  const std::vector<Case> cases = {
      {"3.0 then 12 / fill",
       [](FillRules& f) {
         f.shape_const("s", {2, 3});
         f.fill("s", "a", word(3.0f));
         // The last argument puts the constant on the left: 12 / 3.0 gives 4.0, whose bits are
         // 0x40800000. The other order would give 0.25.
         f.cbin("a", "b", BINARY_DIV, 12.0f, 1);
       },
       {"QYNET_CONSTANT_FILL", "QYNET_SHAPE_CONST"},
       [](FillRules& f) { EXPECT_EQ(f.fill_of("b").value, 0x40800000u); }},
      {"2.0 times 3, 10 - fill, and a second reader",
       [](FillRules& f) {
         f.shape_const("s", {2, 3});
         f.fill("s", "a", word(2.0f));
         f.cbin("a", "b", BINARY_MUL, 3.0f);
         f.cbin("a", "c", BINARY_SUB, 10.0f, 1);
         // This reader needs the unfolded 2.0, so the results cannot be written into the fill they
         // share. The two binaries become fills of their own, 2 * 3 = 6 and 10 - 2 = 8, and the
         // first one stays, which makes three.
         f.relu("a", "r");
       },
       {"QYNET_CONSTANT_FILL", "QYNET_CONSTANT_FILL", "QYNET_CONSTANT_FILL", "QYNET_RELU",
        "QYNET_SHAPE_CONST"},
       [](FillRules& f) {
         EXPECT_EQ(f.fill_of("b").value, word(6.0f));
         EXPECT_EQ(f.fill_of("c").value, word(8.0f));
         EXPECT_EQ(f.fill_of("a").value, word(2.0f));
       }},
      {"int 7 times 2.9",
       [](FillRules& f) {
         f.shape_const("s", {4});
         f.fill("s", "a", 7u, DTYPE_INT32);
         f.cbin("a", "b", BINARY_MUL, 2.9f);
       },
       {"QYNET_CONSTANT_FILL", "QYNET_SHAPE_CONST"},
       [](FillRules& f) {
         // The constant is cut to the fill's integer type before the multiplication: 2.9 becomes 2
         // and 7 * 2 is 14. Multiplying first would give 20.3 and so 20.
         EXPECT_EQ(f.fill_of("b").value, 14u);
         EXPECT_EQ(f.fill_of("b").dtype, DTYPE_INT32);
       }},
  };
  run_fill_rule(cases);
}

TEST(FillRulesTables, ShapeGivingLayersBecomeBroadcasts) {
  const std::vector<Case> cases = {
      {"tile then add",
       [](FillRules& f) {
         f.input("x", {2, 1, 4});
         f.input("z", {2, 3, 4});
         f.L(QYNET_TILE, {"x"}, {"t"}, [](layer_param& p) {
           tile_layer_param& t = p.layer_param_u.tile_param;
           t.coeff_is_fixed = 1;
           t.tile_coeff[0] = 1;
           // Only the axis of size 1 is repeated, from {2, 1, 4} to {2, 3, 4}. A broadcasting add
           // against z does that by itself, so the tile is not needed.
           t.tile_coeff[1] = 3;
           t.tile_coeff[2] = 1;
         });
         f.ebin("t", "z", "y", BINARY_ADD);
       },
       {"QYNET_BROADCAST_BINARY"},
       [](FillRules& f) { EXPECT_EQ(f.T("y")->in->ins[0]->name, "x"); }},
      {"tile counts from a shape constant",
       [](FillRules& f) {
         f.input("x", {2, 1, 4});
         // The last axis grows from 4 to 8, which is no broadcast, and the reader is no binary, so
         // the tile stays. What changes is where it gets its counts: they move from the second
         // input into the record.
         f.shape_const("n", {1, 3, 2});
         f.L(QYNET_TILE, {"x", "n"}, {"t"});
         f.relu("t", "y");
       },
       {"QYNET_RELU", "QYNET_TILE"},
       [](FillRules& f) {
         const tile_layer_param& t = f.T("t")->in->param.layer_param_u.tile_param;
         EXPECT_EQ(t.coeff_is_fixed, 1);
         EXPECT_EQ(std::vector<int>(t.tile_coeff, t.tile_coeff + 3), (std::vector<int>{1, 3, 2}));
       }},
      {"broadcast-like then add of the shape giver",
       [](FillRules& f) {
         f.input("x", {2, 1, 4});
         f.input("z", {2, 3, 4});
         f.L(QYNET_BROADCAST_LIKE, {"x", "z"}, {"o"});
         // Here z gives the shape and is also the other operand, so a broadcasting add reaches the
         // same shape without the extra layer.
         f.ebin("o", "z", "y", BINARY_ADD);
       },
       {"QYNET_BROADCAST_BINARY"},
       nullptr},
      {"broadcast-like then add of another tensor",
       [](FillRules& f) {
         f.input("x", {2, 1, 4});
         f.input("z", {2, 3, 4});
         f.input("w", {2, 3, 4});
         f.L(QYNET_BROADCAST_LIKE, {"x", "z"}, {"o"});
         // Although w has the same sizes as z, it is not the tensor that gave the shape, and the
         // rule leaves the pair alone.
         f.ebin("o", "w", "y", BINARY_ADD);
       },
       {"QYNET_BROADCAST_LIKE", "QYNET_ELTWISE_BINARY"},
       nullptr},
      {"select on two fills",
       [](FillRules& f) {
         f.input("c", {2, 3});
         f.shape_const("s", {2, 3});
         f.fill("s", "a", word(1.5f));
         f.fill("s", "b", word(-2.0f));
         f.L(QYNET_SELECT, {"c", "a", "b"}, {"y"});
       },
       {"QYNET_SELECT"},
       [](FillRules& f) {
         const GraphNode* s = f.T("y")->in;
         // The condition is the only input left: both fill values now sit in the record, so the
         // fills and their shape constant have no reader and disappear.
         ASSERT_EQ(s->ins.size(), 1u);
         EXPECT_EQ(s->param.layer_param_u.select_param.s0_is_const, 1);
         EXPECT_EQ(s->param.layer_param_u.select_param.s1_value, -2.0f);
       }},
      // The integer fill's value, not its word read as a float (a denormal).
      {"select on an int32 fill and a tensor",
       [](FillRules& f) {
         f.input("c", {2, 3});
         f.input("b", {2, 3});
         f.shape_const("s", {2, 3});
         f.fill("s", "a", 7u, DTYPE_INT32);
         f.L(QYNET_SELECT, {"c", "a", "b"}, {"y"});
       },
       {"QYNET_SELECT"},
       [](FillRules& f) {
         const GraphNode* s = f.T("y")->in;
         ASSERT_EQ(s->ins.size(), 2u);
         // With the fill gone the inputs close up, and b moves from the third place to the second.
         // The flag for the second value stays 0, which marks it as a tensor still to be read.
         EXPECT_EQ(s->ins[1]->name, "b");
         EXPECT_EQ(s->param.layer_param_u.select_param.s0_value, 7.0f);
         EXPECT_EQ(s->param.layer_param_u.select_param.s1_is_const, 0);
       }},
  };
  run_rule_cases(cases);
}

TEST(FillRulesTables, NearestInterpolationByAnIntegerFactorUpsamples) {
  const std::vector<Case> cases = {
      {"8x8 to 16x16",
       [](FillRules& f) {
         f.interp({16, 16}, 5);
       },
       {"QYNET_UPSAMPLE"},
       [](FillRules& f) { EXPECT_EQ(f.T("y")->in->param.layer_param_u.upsample_param.size, 2); }},
      {"8x8 to 16x24",
       [](FillRules& f) {
         // The factors are 16 / 8 = 2 and 24 / 8 = 3, but the upsampling record has a single size
         // for both axes.
         f.interp({16, 24}, 5);
       },
       {"QYNET_INTERP"},
       nullptr},
      {"8x8 to 12x12",
       [](FillRules& f) {
         // The factor 12 / 8 = 1.5 is not an integer, so repeating pixels cannot give this size.
         f.interp({12, 12}, 5);
       },
       {"QYNET_INTERP"},
       nullptr},
      {"8x8 to 8x8, then a ReLU",
       [](FillRules& f) {
         f.interp({8, 8}, 5);
         f.relu("y", "z");
       },
       // The identity left is removed by its own rule.
       {"QYNET_RELU"},
       [](FillRules& f) { EXPECT_EQ(f.T("z")->in->ins[0]->name, "x"); }},
  };
  run_rule_cases(cases);
}

// The record holds eight counts: a longer constant leaves the tile as it was.
TEST_F(FillRules, TileCountsBeyondTheRecordStay) {
  input("x", {2, 1, 4});
  shape_const("n", {1, 1, 1, 1, 1, 1, 1, 1, 2});
  uninferred(QYNET_TILE, {"x", "n"}, {"t"});
  EXPECT_FALSE(qy_filter_dynamic_tile(g, T("t")->in));
  // A refusal must leave the layer untouched: it still reads its counts from n, and the record
  // does not claim to hold them.
  EXPECT_EQ(T("t")->in->ins.size(), 2u);
  EXPECT_EQ(T("t")->in->param.layer_param_u.tile_param.coeff_is_fixed, 0);
}

TEST_F(FillRules, InterpolationInAnotherModeStays) {
  // The sizes are those of the case that does become an upsampling, so the mode alone decides
  // here.
  interp({16, 16}, 1);
  EXPECT_FALSE(qy_filter_interp_to_upsample(g, T("y")->in));
}

TEST(FillRulesDeath, MismatchedOperandsEndTheCompile) {
  // In this style the child process starts the test binary afresh instead of going on from a fork,
  // which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A float fill read as 32-bit integers by its consumer.
  EXPECT_DEATH(
      {
        FillRules f;
        f.SetUp();
        f.shape_const("s", {2, 3});
        f.fill("s", "a", word(2.0f));
        f.T("a")->param.data_type = DTYPE_INT32;
        f.cbin("a", "b", BINARY_MUL, 3.0f);
        qy_filter_constant_fill(f.g, f.T("a")->in);
      },
      "\\[QYCompiler:F\\] ASSERT info: const_param data_type:0 and next_layer ins\\[0\\] "
      "data_shape:6 should be equal\n");
  // A binary of three operands behind a broadcast.
  EXPECT_DEATH(
      {
        FillRules f;
        f.SetUp();
        f.input("x", {2, 1, 4});
        f.input("z", {2, 3, 4});
        f.input("w", {2, 3, 4});
        f.L(QYNET_BROADCAST_LIKE, {"x", "z"}, {"o"});
        f.uninferred(QYNET_ELTWISE_BINARY, {"o", "z", "w"}, {"y"});
        qy_filter_broadcast_like(f.g, f.T("o")->in);
      },
      "\\[QYCompiler:F\\] ASSERT info: next_layer ins size:2 should be 1\n");
}

}  // namespace

// A select of sizes the host moves to the device becomes a shape select of
// the host's tensors; one host tensor read twice is rewired once, and its
// move is removed only when nothing reads it any more.
TEST(FillRulesTables, ShapeSelectReadingOneHostTensorTwice) {
  FillRules f;
  f.SetUp();
  f.shape_const("c", {1, 0});
  f.shape_const("a", {4, 5});
  f.uninferred(QYNET_HOST2DEVICE, {"c"}, {"cd"});
  f.uninferred(QYNET_HOST2DEVICE, {"a"}, {"ad"});
  // The moved tensor ad stands in both value places. Its move has to outlive the rewiring of the
  // first place, since the second still reads it at that moment.
  GraphNode* select = f.uninferred(QYNET_SELECT, {"cd", "ad", "ad"}, {"y"});
  f.uninferred(QYNET_MERGE, {"y"}, {"m"});
  ASSERT_TRUE(qy_filter_select(f.g, select));
  // The node pointer is still used after the rule, which works because the layer's kind is changed
  // in place and no new layer takes its position.
  EXPECT_TRUE(select->is(QYNET_SHAPE_SELECT));
  ASSERT_EQ(select->ins.size(), 3u);
  EXPECT_EQ(select->ins[0]->name, "c");
  EXPECT_EQ(select->ins[1]->name, "a");
  EXPECT_EQ(select->ins[2]->name, "a");
  // The lookup gives null for a name the graph no longer holds, which shows that both moves and
  // their outputs are gone once the select reads the host tensors.
  EXPECT_EQ(f.T("ad"), nullptr);
  EXPECT_EQ(f.T("cd"), nullptr);
  f.TearDown();
}
