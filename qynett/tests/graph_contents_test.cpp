// Large constant contents left in the graph's file by the compile's parse
// and read when their Const node runs: the values TensorFlow's own parse
// gives, and one line where the file cannot give them.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>

#include "framework/graph_contents.h"
#include "../../tools/tests/mapping_flags.h"
#include "framework/reference.h"
#include "tf_test_util.h"

namespace {

// A Const node `name` of `dtype` and `shape` whose tensor_content is
// `content`.
void addConst(tensorflow::GraphDef* graph, const std::string& name, tensorflow::DataType dtype,
              const std::vector<int64_t>& shape, const std::string& content) {
  tensorflow::NodeDef* node = graph->add_node();
  node->set_name(name);
  node->set_op("Const");
  (*node->mutable_attr())["dtype"].set_type(dtype);
  tensorflow::TensorProto* t = (*node->mutable_attr())["value"].mutable_tensor();
  t->set_dtype(dtype);
  for (int64_t d : shape) t->mutable_tensor_shape()->add_dim()->set_size(d);
  t->set_tensor_content(content);
}

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// The graph written to a file and parsed back leaving its contents there.
struct LeftGraph {
  std::string path;
  int fd = -1;
  uint64_t id = 0;
  tensorflow::GraphDef graph;
  bool parsed = false;
  explicit LeftGraph(const tensorflow::GraphDef& written) {
    path = qytest::make_temp_dir() + "/g.pb";
    std::string bytes;
    written.SerializeToString(&bytes);
    std::ofstream(path, std::ios::binary) << bytes;
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    parsed = qy::parseLeavingContents(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                      fd, &graph, &id);
  }
  ~LeftGraph() {
    qy::forgetFileContents(id);
    close(fd);
  }
  const tensorflow::NodeDef& node(const std::string& name) const {
    for (const auto& n : graph.node())
      if (n.name() == name) return n;
    ADD_FAILURE() << "no node " << name;
    return graph.node(0);
  }
  const tensorflow::TensorProto& value(const std::string& name) const {
    return node(name).attr().at("value").tensor();
  }
};

// The same node: name, op, inputs and attributes (a map, in any order).
void expectSameNode(const tensorflow::NodeDef& got, const tensorflow::NodeDef& want) {
  EXPECT_EQ(got.name(), want.name());
  EXPECT_EQ(got.op(), want.op());
  EXPECT_EQ(std::vector<std::string>(got.input().begin(), got.input().end()),
            std::vector<std::string>(want.input().begin(), want.input().end()));
  EXPECT_EQ(got.attr_size(), want.attr_size());
  for (const auto& [key, value] : want.attr()) {
    const auto it = got.attr().find(key);
    ASSERT_NE(it, got.attr().end()) << key;
    EXPECT_EQ(it->second.SerializeAsString(), value.SerializeAsString()) << key;
  }
}

// The node's value as the front end's run of it gives it.
tensorflow::Tensor runConst(const tensorflow::NodeDef& node) {
  qy::QYRef ref;
  EXPECT_TRUE(ref.init(node).ok());
  EXPECT_TRUE(ref.run().ok());
  return *ref.getOutput(0);
}

TEST(GraphContents, LargePlainContentsStayInTheFileAndReadAsTensorFlowParsesThem) {
  tensorflow::GraphDef written;
  const size_t big = qy::kFileContentBytes;
  addConst(&written, "w", tensorflow::DT_FLOAT, {static_cast<int64_t>(big / 4)}, randomBytes(big, 1));
  addConst(&written, "i64", tensorflow::DT_INT64, {3, static_cast<int64_t>(big / 8)},
           randomBytes(3 * big, 2));
  addConst(&written, "u8", tensorflow::DT_UINT8, {static_cast<int64_t>(big + 1)},
           randomBytes(big + 1, 3));
  // Below the bound, or not a Const: parsed into the record as before.
  addConst(&written, "small", tensorflow::DT_FLOAT, {static_cast<int64_t>(big / 4 - 1)},
           randomBytes(big - 4, 4));
  addConst(&written, "notconst", tensorflow::DT_FLOAT, {static_cast<int64_t>(big / 4)},
           randomBytes(big, 5));
  written.mutable_node(4)->set_op("Identity");
  tensorflow::NodeDef* x = written.add_node();
  x->set_name("x");
  x->set_op("Placeholder");
  (*x->mutable_attr())["dtype"].set_type(tensorflow::DT_FLOAT);

  LeftGraph left(written);
  ASSERT_TRUE(left.parsed);
  EXPECT_NE(left.id, 0u);
  ASSERT_EQ(left.graph.node_size(), written.node_size());
  struct Case {
    const char* name;
    bool in_file;
  };
  for (const Case& c : {Case{"w", true}, Case{"i64", true}, Case{"u8", true},
                        Case{"small", false}, Case{"notconst", false}}) {
    SCOPED_TRACE(c.name);
    const tensorflow::NodeDef& original = written.node([&] {
      for (int i = 0; i < written.node_size(); ++i)
        if (written.node(i).name() == c.name) return i;
      return 0;
    }());
    uint64_t size = 0;
    EXPECT_EQ(qy::fileContentSize(left.value(c.name), &size), c.in_file);
    if (c.in_file) {
      EXPECT_EQ(size, original.attr().at("value").tensor().tensor_content().size());
      EXPECT_EQ(left.value(c.name).tensor_content().size(), 1u);
    } else {
      EXPECT_EQ(left.value(c.name).tensor_content(),
                original.attr().at("value").tensor().tensor_content());
    }
    // Everything but the content is the record TensorFlow parses.
    tensorflow::NodeDef expected = original, got = left.node(c.name);
    expected.mutable_attr()->at("value").mutable_tensor()->clear_tensor_content();
    got.mutable_attr()->at("value").mutable_tensor()->clear_tensor_content();
    expectSameNode(got, expected);
    if (original.op() != "Const") continue;
    tensorflow::Tensor want;
    ASSERT_TRUE(want.FromProto(original.attr().at("value").tensor()));
    const tensorflow::Tensor have = runConst(left.node(c.name));
    EXPECT_EQ(have.dtype(), want.dtype());
    EXPECT_EQ(have.shape(), want.shape());
    EXPECT_EQ(have.tensor_data(), want.tensor_data());
  }
  // Forgotten, the content is no longer looked for.
  qy::forgetFileContent(left.value("w"));
  uint64_t size = 0;
  EXPECT_FALSE(qy::fileContentSize(left.value("w"), &size));
  EXPECT_TRUE(qy::fileContentSize(left.value("u8"), &size));
  qy::forgetFileContents(left.id);
  EXPECT_FALSE(qy::fileContentSize(left.value("u8"), &size));
}

TEST(GraphContents, NothingLeftInTheFileParsesAsItStands) {
  tensorflow::GraphDef written;
  addConst(&written, "s", tensorflow::DT_STRING, {1}, std::string(qy::kFileContentBytes, 'a'));
  addConst(&written, "f", tensorflow::DT_FLOAT, {2}, randomBytes(8, 6));
  LeftGraph left(written);
  ASSERT_TRUE(left.parsed);
  EXPECT_EQ(left.id, 0u);
  ASSERT_EQ(left.graph.node_size(), written.node_size());
  for (int i = 0; i < written.node_size(); ++i) expectSameNode(left.graph.node(i), written.node(i));
}

TEST(GraphContents, AContentTheFileCannotGiveEndsWithOneLineNamingWhy) {
  const size_t big = qy::kFileContentBytes;
  // The size its shape does not have, said as for a content in the record.
  {
    tensorflow::GraphDef written;
    addConst(&written, "w", tensorflow::DT_FLOAT, {100, 100}, randomBytes(big, 7));
    LeftGraph left(written);
    ASSERT_TRUE(left.parsed);
    EXPECT_EXIT(runConst(left.node("w")), ::testing::ExitedWithCode(255),
                "the value of the Const node holds 65536 bytes where its shape \\[100,100\\] of "
                "float needs 40000");
  }
  // A file cut after the parse.
  {
    tensorflow::GraphDef written;
    addConst(&written, "w", tensorflow::DT_FLOAT, {static_cast<int64_t>(big / 4)},
             randomBytes(big, 8));
    LeftGraph left(written);
    ASSERT_TRUE(left.parsed);
    ASSERT_EQ(truncate(left.path.c_str(), 100), 0);
    EXPECT_EXIT(runConst(left.node("w")), ::testing::ExitedWithCode(255),
                "cannot be read from the graph's file: the file ends before it");
  }
}

// A large value's block starts on a page (the C model can take its pages
// over) and takes the system's own page policy.
TEST(LargeValues, ABlockOfAMiBOrMoreStartsOnAPageAndDoesNotAskForHugePages) {
  tensorflow::Allocator* a = qy::pageAligned(tensorflow::cpu_allocator());
  for (const size_t bytes : {size_t(1) << 20, (size_t(6) << 20) + 12}) {
    SCOPED_TRACE(bytes);
    void* p = a->AllocateRaw(64, bytes);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)));
    const uint8_t* middle = static_cast<const uint8_t*>(p) + bytes / 2;
    ASSERT_NE("", qytest::mapping_flags(middle));
    EXPECT_FALSE(qytest::asks_for_huge_pages(middle)) << qytest::mapping_flags(middle);
    a->DeallocateRaw(p);
  }
}

}  // namespace
