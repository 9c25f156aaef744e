// The rewrite-rule engine: order by priority and layer, restart after every
// change, disabling, callbacks, and rules from plug-in libraries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "graph/graph_filter.h"
#include "graph_pass_fixture.h"
#include "optimizer/graph/graph_plugin.h"
#include "qylog.h"

using namespace qycompiler;
using namespace qytest;

namespace {

class RuleEngineTest : public GraphPassTest {
 public:
  // A rule that notes every call as "<name>@<layer id>" and applies when
  // `apply` says so.
  LayerFilterInfo rule(int priority, int type, const std::string& name,
                       std::function<bool(Graph*, GraphNode*)> apply = nullptr) {
    return {priority, type,
            [this, name, apply](Graph* graph, GraphNode* layer) {
              trace.push_back(name + "@" + std::to_string(layer->id));
              return apply ? apply(graph, layer) : false;
            },
            name, "doc of " + name};
  }
  void add(GraphFilterManager& m, LayerFilterInfo info) { m.register_filter(info); }
  std::string id(const GraphNode* l) const { return std::to_string(l->id); }

  std::vector<std::string> trace;
};

// Turns a DROPOUT layer into an IDENTITY layer: applies once per layer.
bool dropout_to_identity(Graph*, GraphNode* layer) {
  if (!layer->is(QYNET_DROPOUT)) return false;
  layer->param.layer_type = QYNET_IDENTITY;
  return true;
}

TEST_F(RuleEngineTest, WithoutRulesOnlyCallbacksRun) {
  GraphFilterManager m;
  add_layer(QYNET_ACTIVE, {"x"}, {"y"});
  m.register_pre([this](Graph*) { trace.push_back("pre1"); });
  m.register_post([this](Graph*) { trace.push_back("post1"); });
  m.register_pre([this](Graph*) { trace.push_back("pre2"); });
  m.apply(g);
  EXPECT_EQ(trace, (std::vector<std::string>{"pre1", "pre2", "post1"}));
}

TEST_F(RuleEngineTest, LowerPriorityFirstAndRestartAfterEveryChange) {
  GraphFilterManager m;
  GraphNode* d = add_layer(QYNET_DROPOUT, {"x"}, {"a"});
  GraphNode* r = add_layer(QYNET_ACTIVE, {"a"}, {"b"});
  add(m, rule(300, LAYER_FIRST, "p300"));
  add(m, rule(200, QYNET_DROPOUT, "d2i", dropout_to_identity));
  add(m, rule(200, LAYER_FIRST, "p200"));
  m.apply(g);
  EXPECT_TRUE(d->is(QYNET_IDENTITY));
  // The change restarts at priority 200 and the first layer; priority 300
  // only sees the graph on which nothing of 200 applies.
  EXPECT_EQ(trace, (std::vector<std::string>{"p200@" + id(d), "d2i@" + id(d), "p200@" + id(d),
                                             "p200@" + id(r), "p300@" + id(d), "p300@" + id(r)}));
}

TEST_F(RuleEngineTest, FirstThenOwnTypeThenLastUntilOneApplies) {
  GraphFilterManager m;
  GraphNode* a = add_layer(QYNET_ACTIVE, {"x"}, {"y"});
  add(m, rule(200, LAYER_LAST, "last"));
  add(m, rule(200, QYNET_ACTIVE, "own1"));
  add(m, rule(200, QYNET_ACTIVE, "own2"));
  add(m, rule(200, QYNET_LRN, "other_type"));
  add(m, rule(200, LAYER_FIRST, "first"));
  m.apply(g);
  const std::string at = "@" + id(a);
  EXPECT_EQ(trace, (std::vector<std::string>{"first" + at, "own1" + at, "own2" + at, "last" + at}));

  // An applied rule ends the layer's turn; the sweep then starts again.
  trace.clear();
  int left = 1;
  add(m, rule(200, LAYER_FIRST, "once", [&left](Graph*, GraphNode*) { return left-- > 0; }));
  m.apply(g);
  EXPECT_EQ(trace, (std::vector<std::string>{"first" + at, "once" + at, "first" + at, "once" + at,
                                             "own1" + at, "own2" + at, "last" + at}));
}

// Rules that undo each other never reach a fixed point: the optimisation
// stops with one line naming a rule and the layer it keeps rewriting,
// never runs forever. A rule that applies a few times still ends.
TEST_F(RuleEngineTest, RulesThatUndoEachOtherStopNamingTheRuleAndLayer) {
  add_layer(QYNET_ACTIVE, {"x"}, {"y"});
  int left = 50;
  GraphFilterManager finite;
  add(finite, rule(200, QYNET_ACTIVE, "fifty", [&left](Graph*, GraphNode*) { return left-- > 0; }));
  finite.apply(g);
  EXPECT_EQ(left, -1);
  const auto flip = [](layer_type from, layer_type to) {
    return [from, to](Graph*, GraphNode* l) {
      if (!l->is(from)) return false;
      l->param.layer_type = to;
      return true;
    };
  };
  EXPECT_EXIT(
      {
        GraphFilterManager m;
        add(m, rule(200, QYNET_ACTIVE, "to_relu", flip(QYNET_ACTIVE, QYNET_RELU)));
        add(m, rule(200, QYNET_RELU, "to_active", flip(QYNET_RELU, QYNET_ACTIVE)));
        m.apply(g);
        std::exit(0);
      },
      ::testing::ExitedWithCode(255),
      "ASSERT info: graph optimization does not end: the rule to_(relu|active) rewrote "
      "layer_id=[0-9]+ type=QYNET_(ACTIVE|RELU) name=y [0-9]+ times");
}

TEST_F(RuleEngineTest, DisabledRuleEndsItsList) {
  struct Case {
    const char* what;
    std::vector<std::tuple<int, int, std::string>> disabled;
    std::vector<std::string> expected;  // rules that ran, in order
  } cases[] = {
      {"A disabled: B is not tried either", {{200, QYNET_ACTIVE, "A"}}, {"F", "L", "P3"}},
      {"B disabled: A still runs", {{200, QYNET_ACTIVE, "B"}}, {"F", "A", "L", "P3"}},
      {"all types of 200", {{200, kFilterAllLayerTypes, ""}}, {"P3"}},
      {"all types of 200, with a name", {{200, kFilterAllLayerTypes, "zzz"}}, {"P3"}},
      {"whole type, then a name: only the name",
       {{200, QYNET_ACTIVE, "B"}, {200, QYNET_ACTIVE, ""}},
       {"F", "A", "L", "P3"}},
      {"whole type", {{200, QYNET_ACTIVE, ""}}, {"F", "L", "P3"}},
      {"LAYER_FIRST by name", {{200, LAYER_FIRST, "F"}}, {"A", "B", "L", "P3"}},
      {"another priority", {{100, kFilterAllLayerTypes, ""}}, {"F", "A", "B", "L", "P3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    trace.clear();
    GraphFilterManager m;
    GraphNode* a = add_layer(QYNET_ACTIVE, {"x"}, {"y"});
    add(m, rule(200, LAYER_FIRST, "F"));
    add(m, rule(200, QYNET_ACTIVE, "A"));
    add(m, rule(200, QYNET_ACTIVE, "B"));
    add(m, rule(200, LAYER_LAST, "L"));
    add(m, rule(300, QYNET_ACTIVE, "P3"));
    for (auto& d : c.disabled) m.disable_filter(std::get<0>(d), std::get<1>(d), std::get<2>(d));
    m.apply(g);
    std::vector<std::string> expected;
    for (const std::string& n : c.expected) expected.push_back(n + "@" + id(a));
    EXPECT_EQ(trace, expected);
  }
}

TEST_F(RuleEngineTest, DisabledLookup) {
  GraphFilterManager m;
  m.disable_filter(200, 7, "x");
  m.disable_filter(200, 7, "");
  m.disable_filter(300, 5, "");
  m.disable_filter(400, kFilterAllLayerTypes, "named");
  struct Case {
    int priority, type;
    const char* name;
    bool disabled;
  } cases[] = {
      {200, 7, "x", true},
      {200, 7, "y", false},
      {200, 8, "x", false},
      {300, 5, "any", true},
      {300, LAYER_FIRST, "any", false},
      {400, 1, "whatever", true},
      {400, LAYER_LAST, "", true},
      {100, 7, "x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(m.is_filter_disabled(c.priority, c.type, c.name), c.disabled)
        << c.priority << "/" << c.type << "/" << c.name;
  }
}

TEST_F(RuleEngineTest, ClearKeepsDisabledEntriesAndCallbacks) {
  GraphFilterManager m;
  add_layer(QYNET_ACTIVE, {"x"}, {"y"});
  add(m, rule(200, QYNET_ACTIVE, "A"));
  m.disable_filter(200, QYNET_ACTIVE, "B");
  m.register_post([this](Graph*) { trace.push_back("post"); });
  m.clear();
  m.apply(g);
  EXPECT_EQ(trace, std::vector<std::string>{"post"});
  trace.clear();
  add(m, rule(200, QYNET_ACTIVE, "B"));
  add(m, rule(200, QYNET_ACTIVE, "C"));
  m.apply(g);
  EXPECT_EQ(trace, std::vector<std::string>{"post"});  // B still disabled, ends the list
}

TEST_F(RuleEngineTest, RulesOfTheNetGraph) {
  // The built-in rules would remove the DROPOUT layers before these rules.
  net->disable_filter(200, QYNET_DROPOUT, "qy_filter_simple");
  net->disable_filter(200, QYNET_IDENTITY, "qy_filter_simple");
  // A plain function from the C interface; a null name or doc is empty.
  GraphNode* d = add_layer(QYNET_DROPOUT, {"x"}, {"y"});
  net->add_filter(250, QYNET_DROPOUT, dropout_to_identity, nullptr, nullptr);
  net->add_filter(250, QYNET_ACTIVE, nullptr, "null rule", nullptr);  // never applies
  net->disable_filter(250, QYNET_DROPOUT, "other");
  net->filter();
  EXPECT_TRUE(d->is(QYNET_IDENTITY));

  GraphNode* d2 = add_layer(QYNET_DROPOUT, {"y"}, {"z"});
  net->disable_filter(250, QYNET_DROPOUT, nullptr);  // a name exists: still only "other"
  net->disable_filter(250, QYNET_DROPOUT, "");
  net->filter();
  EXPECT_TRUE(d2->is(QYNET_IDENTITY));
}

TEST_F(RuleEngineTest, PrintListsRulesWithTheirMarks) {
  GraphFilterManager m;
  add(m, rule(200, QYNET_LRN, "t"));
  add(m, rule(200, LAYER_LAST, "l"));
  add(m, rule(200, LAYER_FIRST, "f"));
  m.disable_filter(200, LAYER_LAST, "l");
  qylog::set_v(3);
  ::testing::internal::CaptureStderr();
  m.print();
  const std::string log = ::testing::internal::GetCapturedStderr();
  qylog::set_v(0);
  const char* lines[] = {"== graph filters",        "priority=200",
                         "  LAYER_FIRST: f",        "  LAYER_TYPE=-2: l(disabled)",
                         "  LAYER_TYPE=-1: f",      "  LAYER_TYPE=2: t",
                         "LAYER_LAST: l (disabled)"};
  size_t at = 0;
  for (const char* line : lines) {
    at = log.find(line, at);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << log;
  }
}

// ---- plug-in libraries, each scan in a fresh process

std::string plugin_dir() { return std::string(QY_BINARY_DIR) + "/platform-lib/graph_plugins"; }

class PluginTest : public RuleEngineTest {
 public:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void TearDown() override {}

  // The marks the test plug-ins' callbacks leave in the layer-name table.
  std::string mark(int slot) const {
    auto& names = g->get_layer_names();
    auto it = names.find(slot);
    return it == names.end() ? "" : it->second;
  }
};

#define CHECK_CHILD(cond)                                           \
  do {                                                              \
    if (!(cond)) {                                                  \
      fprintf(stderr, "check failed at %d: %s\n", __LINE__, #cond); \
      exit(1);                                                      \
    }                                                               \
  } while (0)

TEST_F(PluginTest, RulesAndCallbacksFromANamedDirectory) {
  EXPECT_EXIT(
      {
        setenv("QYCOMPILER_PLUGIN_PATH", ("::" + plugin_dir() + ":").c_str(), 1);
        qylog::set_v(3);
        GraphPassTest::SetUp();
        net->disable_filter(200, QYNET_DROPOUT, "qy_filter_simple");
        net->disable_filter(200, QYNET_IDENTITY, "qy_filter_simple");
        PluginLibraries plugins(net.get());
        plugins.init_plugin();
        CHECK_CHILD(plugins.handles().size() == 2);
        GraphNode* d = add_layer(QYNET_DROPOUT, {"x"}, {"y"});
        net->filter();
        CHECK_CHILD(d->is(QYNET_IDENTITY));
        CHECK_CHILD(mark(900000) == "ab");  // pre callbacks in order
        CHECK_CHILD(mark(900001) == "z");
        CHECK_CHILD(mark(900002) == "p");  // the post-only plug-in
        net->filter();
        CHECK_CHILD(mark(900000) == "abab");
        exit(7);
      },
      ::testing::ExitedWithCode(7),
      "Loading plugin: .*graph_plugins/lib.*\\.so(.|\n)*load filter:plugin_dropout_to_identity, "
      "doc:turn DROPOUT into IDENTITY");
}

TEST_F(PluginTest, PluginThatExportsOnlyPostCallbacks) {
  EXPECT_EXIT(
      {
        setenv("QYCOMPILER_PLUGIN_PATH", (plugin_dir() + "/libpost_callback_plugin.so").c_str(), 1);
        GraphPassTest::SetUp();
        PluginLibraries plugins(net.get());
        plugins.init_plugin();
        plugins.load_plugin(plugin_dir() + "/libpost_callback_plugin.so");  // already open
        CHECK_CHILD(plugins.handles().size() == 1);
        // The built-in rule would remove the one-layer net's DROPOUT.
        net->disable_filter(200, QYNET_DROPOUT, "qy_filter_simple");
        GraphNode* d = add_layer(QYNET_DROPOUT, {"x"}, {"y"});
        net->filter();
        CHECK_CHILD(d->is(QYNET_DROPOUT));  // no rules came with it
        CHECK_CHILD(mark(900000).empty());
        CHECK_CHILD(mark(900002) == "p");
        exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST_F(PluginTest, NothingIsLoadedFromUnnamedPlaces) {
  EXPECT_EXIT(
      {
        unsetenv("QYCOMPILER_PLUGIN_PATH");
        // Even the working directory holding plug-ins is not searched.
        CHECK_CHILD(chdir(plugin_dir().c_str()) == 0);
        GraphPassTest::SetUp();
        PluginLibraries plugins(net.get());
        plugins.init_plugin();
        CHECK_CHILD(plugins.handles().empty());
        // Only "*.so" files are opened.
        plugins.load_plugin(plugin_dir() + "/libgraph_rules_plugin.so.1");
        plugins.load_plugin("so");
        CHECK_CHILD(plugins.handles().empty());
        exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
