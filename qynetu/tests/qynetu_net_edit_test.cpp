// The model-editing unit: Input and dummy ConstBinary layers, layer-range
// extraction from a loaded network (alone and through the driver, compiled
// on the C model), the saved model pair and the stored-type mapping.
#include <glog/logging.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "jfw/common.hpp"
#include "jfw/io.hpp"
#include "jfw/jfw.pb.h"
#include "jfw/net.hpp"
#include "qynetu/model_edit.h"
#include "qynetu/qynetu_compiler.h"
#include "qynetu/utils.h"
#include "qynetu_test_util.h"

namespace {

using ::testing::ExitedWithCode;

// 0 data; 1 a, 2 b (ReLUs of data); 3 s = a + b; 4 c, 5 d (ReLUs of s);
// 6 e = c + d; 7 f (followedbyrelu present, false); 8 g (folded ReLU);
// 9 h (in place on g); 10 i (a ReLU of e marked followedbyrelu, as the
// calibration marks a ReLU's unsigned top), 11 j (max pool of i, marked too).
std::string fixture_net(const std::string& header) {
  // The extra text lands inside the layer's braces, so it can set a field such as followedbyrelu.
  // Passing one blob name as both bottom and top makes the layer work in place, as h does on g.
  auto relu = [](const char* name, const char* bottom, const char* top, const char* extra) {
    return std::string("layer { name: \"") + name + "\" type: \"ReLU\" bottom: \"" + bottom +
           "\" top: \"" + top + "\" " + extra + " }\n";
  };
  // The top takes the layer's name, and mul_branch and rshift_branch get one entry for each of the
  // two bottoms.
  auto sum = [](const char* name, const char* x, const char* y) {
    return std::string("layer { name: \"") + name + "\" type: \"Eltwise\" bottom: \"" + x +
           "\" bottom: \"" + y + "\" top: \"" + name +
           "\" mul_branch: 1 mul_branch: 1 rshift_branch: 1 rshift_branch: 1 }\n";
  };
  // Text order fixes the layer indices the tests use, 0 for data up to 11 for j. A layer put in
  // the middle would shift the ranges in every extraction test, and a layer added at the end would
  // make stop 12 valid in RefusedRanges. The header goes first so that a caller can set the net's
  // name.
  return header + qynetu_test::input_layer(3, 4, 5) + relu("a", "data", "a", "") +
         relu("b", "data", "b", "") + sum("s", "a", "b") + relu("c", "s", "c", "") +
         relu("d", "s", "d", "") + sum("e", "c", "d") +
         relu("f", "e", "f", "followedbyrelu: false") +
         relu("g", "f", "g", "followedbyrelu: true") + relu("h", "g", "g", "") +
         relu("i", "e", "i", "followedbyrelu: true") +
         "layer { name: \"j\" type: \"Pooling\" bottom: \"i\" top: \"j\" followedbyrelu: true "
         "pooling_param { pool: MAX kernel_size: 2 stride: 2 } }\n";
}

// The tests fill this by position, so the order name, type, bottoms, tops, id has to match the
// brace lists below.
struct Layer {
  std::string name, type;
  std::vector<std::string> bottoms, tops;
  int id;
};

std::vector<Layer> layers_of(const jfw::NetParameter& net) {
  std::vector<Layer> out;
  for (const auto& l : net.layer()) {
    out.push_back({l.name(),
                   l.type(),
                   {l.bottom().begin(), l.bottom().end()},
                   {l.top().begin(), l.top().end()},
                   l.id()});
  }
  return out;
}

// Returns nothing because ASSERT_EQ needs a void function. A wrong layer count leaves only this
// helper, before the loop could index past the end of got; the calling test carries on.
void expect_layers(const jfw::NetParameter& net, const std::vector<Layer>& want,
                   const std::string& label) {
  const std::vector<Layer> got = layers_of(net);
  ASSERT_EQ(got.size(), want.size()) << label;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name) << label << " layer " << i;
    EXPECT_EQ(got[i].type, want[i].type) << label << " layer " << i;
    EXPECT_EQ(got[i].bottoms, want[i].bottoms) << label << " layer " << i;
    EXPECT_EQ(got[i].tops, want[i].tops) << label << " layer " << i;
    EXPECT_EQ(got[i].id, want[i].id) << label << " layer " << i;
  }
}

// The static makes the model be written once per process and shared by the tests that load it. The
// lambda uses EXPECT_TRUE since it returns a string, which an ASSERT would not allow.
std::string fixture_dir() {
  static const std::string dir = [] {
    const std::string d = qynetu_test::scratch_dir("net_edit");
    EXPECT_TRUE(qynetu_test::write_jmodel(d, "net", fixture_net("")));
    return d;
  }();
  return dir;
}

// The mode is process-wide and is set before the net is built from its text and binary files. The
// caller owns the net and hands out plain pointers to it.
std::unique_ptr<jfw::Net<float>> load_fixture() {
  jfw::Jfw::set_mode(jfw::Jfw::INT8);
  const std::string dir = fixture_dir();
  return std::make_unique<jfw::Net<float>>(dir + "/net.prototxt", dir + "/net.int8jmodel",
                                           jfw::TEST, 0, nullptr);
}

// protoc's own reading of a binary model, parsed back into a message.
jfw::NetParameter decode(const std::string& binary) {
  // The decoded text is written next to the binary, under the same name with .decoded added.
  const std::string text = binary + ".decoded";
  // The message is named with its package, and jfw.proto is looked up in the -I folder. Single
  // quotes keep a space in a path from splitting the command.
  const std::string command = std::string(QYNETU_PROTOC) + " -I" + QYNETU_PROTO_DIR +
                              " --decode=jfw.NetParameter jfw.proto < '" + binary + "' > '" + text +
                              "'";
  // A non-zero status means that the shell or protoc failed; the command is printed so it can be
  // run by hand.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  jfw::NetParameter net;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(qynetu_test::read_file(text), &net))
      << binary;
  return net;
}

// Both ends of a range are included. A blob read inside the range but made before it gets an Input
// layer named _input_N with the blob's own name as top; these Inputs come first and ids restart at
// 0. For 3 to 4, the sum reads a and b, so two Inputs take ids 0 and 1, s becomes 2 and c becomes
// 3.
TEST(QynetuNetEdit, ExtractedRanges) {
  auto net = load_fixture();
  const std::vector<std::string> none;
  struct Row {
    const char* label;
    int start, stop;
    std::vector<Layer> want;
  };
  // Some cases turn on when a blob counts as coming from outside. In 4 to 6 both c and d read s,
  // which still gives one Input, while c and d themselves are made inside and get none. In 9 to 9
  // the layer h reads and writes g: the g it writes is not the one it reads, so g still needs an
  // Input.
  const std::vector<Row> rows = {
      {"the Input layer alone: no Input added", 0, 0, {{"data", "Input", none, {"data"}, 0}}},
      {"two blobs from before the range, in the order first read",
       3,
       4,
       {{"_input_0", "Input", none, {"a"}, 0},
        {"_input_1", "Input", none, {"b"}, 1},
        {"s", "Eltwise", {"a", "b"}, {"s"}, 2},
        {"c", "ReLU", {"s"}, {"c"}, 3}}},
      {"a blob read by two layers: one Input",
       4,
       6,
       {{"_input_0", "Input", none, {"s"}, 0},
        {"c", "ReLU", {"s"}, {"c"}, 1},
        {"d", "ReLU", {"s"}, {"d"}, 2},
        {"e", "Eltwise", {"c", "d"}, {"e"}, 3}}},
      {"followedbyrelu present but false ends a range",
       7,
       7,
       {{"_input_0", "Input", none, {"e"}, 0}, {"f", "ReLU", {"e"}, {"f"}, 1}}},
      {"an in-place layer still gets its bottom",
       9,
       9,
       {{"_input_0", "Input", none, {"g"}, 0}, {"h", "ReLU", {"g"}, {"g"}, 1}}},
      {"ends on a ReLU marked followedbyrelu: no ReLU left out",
       10,
       10,
       {{"_input_0", "Input", none, {"e"}, 0}, {"i", "ReLU", {"e"}, {"i"}, 1}}},
      {"ends on a max pool marked followedbyrelu",
       10,
       11,
       {{"_input_0", "Input", none, {"e"}, 0},
        {"i", "ReLU", {"e"}, {"i"}, 1},
        {"j", "Pooling", {"i"}, {"j"}, 2}}},
  };
  for (const Row& r : rows) {
    jfw::NetParameter out;
    // Shows that the output message is cleared first: a layer left in it would make the count one
    // too high.
    out.add_layer()->set_name("left over");
    // One loaded net serves all rows, so an extraction that changed it would upset the rows after
    // it.
    qynetu::extract_layers(net.get(), r.start, r.stop, out);
    expect_layers(out, r.want, r.label);
    EXPECT_EQ(out.model_type(), jfw::NetParameter::MODEL_EXTRACTED) << r.label;
    EXPECT_TRUE(out.debug_info()) << r.label;
  }
  // The added Input layers carry the blob's shape and 8-bit type.
  jfw::NetParameter out;
  // Layer 4 alone reads s, so layer 0 of the result is the Input for s. ReLU and the sum keep the
  // shape, which is why it is still the data layer's 1, 3, 4, 5.
  qynetu::extract_layers(net.get(), 4, 4, out);
  const jfw::LayerParameter& in = out.layer(0);
  ASSERT_EQ(in.input_param().shape_size(), 1);
  EXPECT_EQ(std::vector<int64_t>(in.input_param().shape(0).dim().begin(),
                                 in.input_param().shape(0).dim().end()),
            (std::vector<int64_t>{1, 3, 4, 5}));
  EXPECT_EQ(in.input_param().dtype(0), jfw::BlobProto::INT8);
  // The flag must be present and false, the same as for the INT8 row in InputAndDummyLayers.
  EXPECT_TRUE(in.has_followedbyrelu());
  EXPECT_FALSE(in.followedbyrelu());
  EXPECT_EQ(in.phase(), jfw::TEST);
}

// Each row gets past the checks that would refuse it for another reason: -1 to -1 is in order, so
// only the start is wrong, and 12 is one past the last index, 11. Range 3 to 8 stops on g, whose
// flag is set and whose ReLU h comes next. Layers 10 and 11 carry the same flag but are accepted
// in ExtractedRanges, as no ReLU follows them.
TEST(QynetuNetEdit, RefusedRanges) {
  struct Row {
    const char* label;
    int start, stop;
    // Matched as a regular expression, so literal brackets are escaped.
    const char* message;
  };
  const Row rows[] = {
      {"stop before start", 7, 3, "Check failed: stop_idx >= start_idx \\(3 vs. 7\\)"},
      {"negative start", -1, -1, "Check failed: start_idx >= 0 \\(-1 vs. 0\\)"},
      {"past the last layer", 3, 12, "Check failed: stop_idx < num_layers \\(12 vs. 12\\)"},
      {"ends before its folded ReLU", 3, 8,
       "!!! layer 8\\(name=`g`\\) is `followed_by_relu`; \nPlease increase stop_idx to include "
       "the ReLU layer."},
  };
  for (const Row& r : rows) {
    EXPECT_EXIT(
        [&] {
          // Runs in a child process, since a refusal ends the process. If the range were accepted,
          // exit(0) would be reached and the status would not be the expected 255.
          auto net = load_fixture();
          jfw::NetParameter out;
          qynetu::extract_layers(net.get(), r.start, r.stop, out);
          std::exit(0);
        }(),
        ExitedWithCode(255), r.message)
        << r.label;
  }
}

// The driver whose compiles after the first are only recorded.
class WatchedCompiler : public qynetu_compiler {
 public:
  // The first call goes to the real driver with its index unchanged. Later calls report success
  // without doing anything, so the files the test looks for cannot come from them.
  int compile_one_model(int i) override {
    if (calls_++ == 0) return qynetu_compiler::compile_one_model(i);
    return 0;
  }

 private:
  // Counts over the object's whole life; the post-increment lets the first call see 0.
  int calls_ = 0;
};

// With the name "../../up x" the files must appear in the working folder as up_x__extract_4_6: the
// leading path parts are gone, the space is an underscore and the range is appended.
TEST(QynetuNetEdit, ExtractionPaths) {
  // A net name from the model's own name chooses no folder.
  const std::string dir = qynetu_test::scratch_dir("net_edit_named");
  // The model lies one folder below the working one, so files named after the net can be told from
  // files placed beside the model.
  std::filesystem::create_directories(dir + "/models");
  ASSERT_TRUE(
      qynetu_test::write_jmodel(dir + "/models", "net", fixture_net("name: \"../../up x\"\n")));
  EXPECT_EXIT(
      [&] {
        // Only the child changes folder, so the parent's relative paths keep their meaning. Status
        // 3 marks a failed chdir.
        if (chdir(dir.c_str()) != 0) std::exit(3);
        WatchedCompiler compiler;
        compiler.insert_model("models/net.prototxt");
        compiler.insert_weight("models/net.int8jmodel");
        compiler.insert_net_param(net_param_t());
        compiler.set_extract("4,6");
        compiler.compile();
        std::exit(0);
      }(),
      ExitedWithCode(0), "");
  // The child has exited by now, but what it wrote to disk can be checked from here.
  EXPECT_TRUE(std::filesystem::exists(dir + "/up_x__extract_4_6.prototxt"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/up_x__extract_4_6.int8jmodel"));
  // This is where the file would land if the name were used as it stands.
  EXPECT_FALSE(std::filesystem::exists(dir + "/../../up x__extract_4_6.prototxt"));
  // Texts that are not one or two integers stop before anything is read.
  for (const char* text : {"x", "3,", "3,7,9", "1.5"}) {
    EXPECT_EXIT(
        [&] {
          int range[2];
          // The outputs need no starting values, as a refused text never gets to use them. "3," is
          // refused and not read as the single index 3; a text that was accepted would end with
          // status 0.
          qynetu::parse_extract_string(text, range[0], range[1]);
          std::exit(0);
        }(),
        ExitedWithCode(255), "expected one layer index or two separated by a comma")
        << text;
  }
}

// Follows the whole path: the driver loads the model, writes the extracted pair, compiles that
// pair with result checks, and the parent then reads the saved binary back. Range 3 to 7 ends on
// f, whose followedbyrelu is present but false, so it is a valid end.
TEST(QynetuNetEdit, ExtractedRangeCompilesOnTheCModel) {
  // An unnamed network without net_name: the files go beside the model.
  const std::string dir = qynetu_test::scratch_dir("net_edit_compile");
  std::filesystem::create_directories(dir + "/models");
  ASSERT_TRUE(qynetu_test::write_jmodel(dir + "/models", "net", fixture_net("")));
  // Passes true, where the tests that only record the core's calls pass false.
  qynetu_test::start_core_trace(dir, true);
  EXPECT_EXIT(
      [&] {
        if (chdir(dir.c_str()) != 0) std::exit(3);
        // Raises glog's verbose level to 4. This and the capture have to be in place before the
        // compile whose messages are counted below.
        FLAGS_v = 4;
        qynetu_test::LogCapture log;
        qynetu_compiler compiler;
        compiler.insert_model("models/net.prototxt");
        compiler.insert_weight("models/net.int8jmodel");
        compiler.insert_net_param(net_param_t());
        compiler.set_target("QY7104X");
        // The range is added to this name too, giving the folder out_extract_3_7 tested at the
        // end.
        compiler.set_outdir("out");
        compiler.set_extract("3,7");
        compiler.compile();
        // Either message counts as a check, and at least two are required, so a compile that
        // skipped checking cannot pass.
        const int checks =
            log.count("success: check local tensor id = ") + log.count("Check global offset = ");
        if (checks < 2) std::exit(6);
        // Each failure has its own exit status, which gtest reports: 3 for chdir, 6 for too few
        // checks, 7 for the path line, 5 for the missing compiled model.
        if (log.count("extracted proto path =`models/net__extract_3_7.prototxt`") != 1)
          std::exit(7);
        std::exit(std::filesystem::exists("out_extract_3_7/compilation.qymodel") ? 0 : 5);
      }(),
      ExitedWithCode(0), "");
  const jfw::NetParameter saved = decode(dir + "/models/net__extract_3_7.int8jmodel");
  const std::vector<std::string> none;
  // Five layers plus two Inputs give ids 0 to 6. The blobs s, c, d and e are made inside the
  // range, so only a and b need an Input.
  expect_layers(saved,
                {{"_input_0", "Input", none, {"a"}, 0},
                 {"_input_1", "Input", none, {"b"}, 1},
                 {"s", "Eltwise", {"a", "b"}, {"s"}, 2},
                 {"c", "ReLU", {"s"}, {"c"}, 3},
                 {"d", "ReLU", {"s"}, {"d"}, 4},
                 {"e", "Eltwise", {"c", "d"}, {"e"}, 5},
                 {"f", "ReLU", {"e"}, {"f"}, 6}},
                "extract 3,7");
  EXPECT_TRUE(std::filesystem::exists(dir + "/models/net__extract_3_7.prototxt"));
}

// The scale factors must be found in the text file and be absent from the binary one, while the
// rest of the layer, here its name, is kept in both the binary and the caller's message.
TEST(QynetuNetEdit, SavedPairKeepsTheScalesInTheTextOnly) {
  const std::string dir = qynetu_test::scratch_dir("net_edit_save");
  jfw::NetParameter net;
  net.set_name("scaled");
  jfw::LayerParameter* l = net.add_layer();
  l->set_name("r");
  l->set_type("ReLU");
  // 0.125 and 0.5 are exact in binary, so their printed form can be searched for as text.
  l->add_scaleconvertbacktofloat_input_mul(0.125f);
  l->add_scaleconvertbacktofloat_output_mul(0.5f);
  qynetu::save_jmodel(net, dir + "/m.prototxt", dir + "/m.int8jmodel");
  const std::string text = qynetu_test::read_file(dir + "/m.prototxt");
  EXPECT_NE(text.find("scaleconvertbacktofloat_input_mul: 0.125"), std::string::npos) << text;
  EXPECT_NE(text.find("scaleconvertbacktofloat_output_mul: 0.5"), std::string::npos) << text;
  const jfw::NetParameter binary = decode(dir + "/m.int8jmodel");
  ASSERT_EQ(binary.layer_size(), 1);
  EXPECT_EQ(binary.layer(0).scaleconvertbacktofloat_input_mul_size(), 0);
  EXPECT_EQ(binary.layer(0).scaleconvertbacktofloat_output_mul_size(), 0);
  EXPECT_EQ(binary.layer(0).name(), "r");
  // The caller's message still holds its factors, so leaving them out of the binary must not show
  // in net.
  EXPECT_EQ(net.layer(0).scaleconvertbacktofloat_input_mul_size(), 1);
  EXPECT_EQ(net.layer(0).scaleconvertbacktofloat_output_mul_size(), 1);
  // A folder that does not exist: one line, not a stale model.
  EXPECT_EXIT(qynetu::save_jmodel(net, dir + "/none/m.prototxt", dir + "/none/m.int8jmodel"),
              ExitedWithCode(255), "save_jmodel: .*/none/m.prototxt was not written");
}

TEST(QynetuNetEdit, InputAndDummyLayers) {
  // create_net_param returns a plain pointer, which the test takes over and frees.
  std::unique_ptr<jfw::NetParameter> net(qynetu::create_net_param("edited"));
  EXPECT_EQ(net->name(), "edited");
  EXPECT_EQ(net->layer_size(), 0);
  struct Row {
    jfw::blob_data_type dtype;
    int followed;  // -1: not set
    bool as_float;
  };
  // Signed integers give a flag that is false, unsigned ones a flag that is true, and the two
  // float types leave it unset. Only FP32 also sets output_is_float; FP16 sets neither.
  const Row rows[] = {{jfw::DTYPE_INT8, 0, false},   {jfw::DTYPE_UINT16, 1, false},
                      {jfw::DTYPE_FP32, -1, true},   {jfw::DTYPE_FP16, -1, false},
                      {jfw::DTYPE_UINT32, 1, false}, {jfw::DTYPE_INT32, 0, false}};
  for (const Row& r : rows) {
    // The index before the append doubles as the layer's id and as the number in its name and top,
    // so the first row gives in0 with top t0.
    const int k = net->layer_size();
    qynetu::append_one_input_layer(net.get(), "in" + std::to_string(k), k, "t" + std::to_string(k),
                                   {2, 3}, r.dtype);
    const jfw::LayerParameter& l = net->layer(k);
    EXPECT_EQ(l.type(), "Input");
    EXPECT_EQ(l.id(), k);
    EXPECT_EQ(l.phase(), jfw::TEST);
    // Folds presence and value into one number: -1 for absent, 0 for false, 1 for true.
    EXPECT_EQ(l.has_followedbyrelu() ? (l.followedbyrelu() ? 1 : 0) : -1, r.followed) << r.dtype;
    EXPECT_EQ(l.output_is_float(), r.as_float) << r.dtype;
    // When not true, the field has to be absent and not written as false.
    EXPECT_EQ(l.has_output_is_float(), r.as_float) << r.dtype;
    ASSERT_EQ(l.input_param().dtype_size(), 1);
    EXPECT_EQ(static_cast<int>(l.input_param().dtype(0)), static_cast<int>(r.dtype));
    EXPECT_EQ(l.input_param().shape(0).dim_size(), 2);
  }
  // After an 8-bit layer: integer road, no float flags.
  qynetu::append_dummy_const_binary_layer(net.get(), "cb");
  const jfw::LayerParameter& cb = net->layer(net->layer_size() - 1);
  EXPECT_EQ(cb.type(), "ConstBinary");
  EXPECT_EQ(cb.id(), net->layer_size() - 1);
  // The new layer reads the top of the last one: six rows were appended, so that is t5.
  EXPECT_EQ(std::vector<std::string>(cb.bottom().begin(), cb.bottom().end()),
            std::vector<std::string>{"t5"});
  // The top is named after the layer itself.
  EXPECT_EQ(std::vector<std::string>(cb.top().begin(), cb.top().end()),
            std::vector<std::string>{"cb"});
  EXPECT_TRUE(cb.has_forward_with_float());
  EXPECT_FALSE(cb.forward_with_float());
  EXPECT_EQ(cb.input_tensor_is_float_size(), 0);
  EXPECT_FALSE(cb.has_output_is_float());
  EXPECT_EQ(cb.mul_branch_size(), 1);
  EXPECT_EQ(cb.mul_branch(0), 1u);
  EXPECT_EQ(cb.rshift_branch(0), 0u);
  EXPECT_EQ(cb.const_binary_param().operation(), jfw::ConstBinaryParameter::BINARY_ADD);
  // The constant is held in the float field, while its 8-bit counterpart is 0.
  EXPECT_FLOAT_EQ(cb.const_binary_param().b_value(), 0.1f);
  EXPECT_EQ(cb.const_binary_param().b_value_fix8b(), 0);
  // After a float layer: the float road.
  net->mutable_layer(net->layer_size() - 1)->set_output_is_float(true);
  // The previous layer, cb, has just been marked as giving float output, and that flag alone
  // changes what is appended here.
  qynetu::append_dummy_const_binary_layer(net.get(), "cb2");
  const jfw::LayerParameter& cb2 = net->layer(net->layer_size() - 1);
  EXPECT_EQ(cb2.bottom(0), "cb");
  ASSERT_EQ(cb2.input_tensor_is_float_size(), 1);
  EXPECT_TRUE(cb2.input_tensor_is_float(0));
  EXPECT_TRUE(cb2.forward_with_float());
  EXPECT_TRUE(cb2.output_is_float());
}

TEST(QynetuNetEdit, GeneratedLayerAfterTheLastOne) {
  // The converter's generator sees the last layer's top as the bottom it
  // must follow: its shape, an 8-bit type, its name.
  std::unique_ptr<jfw::NetParameter> net(qynetu::create_net_param("grown"));
  qynetu::append_one_input_layer(net.get(), "in", 0, "x", {1, 2, 6, 5}, jfw::DTYPE_UINT8);
  // Set to a different mode on purpose, so that the check for INT8 below proves append_one_layer
  // switches it. The mode is process-wide and stays INT8 afterwards.
  jfw::Jfw::set_mode(jfw::Jfw::CPU);
  const std::vector<std::string> tops{"y"};
  qynetu::append_one_layer(net.get(), "Convolution", "conv", &tops, true);
  EXPECT_EQ(jfw::Jfw::mode(), jfw::Jfw::INT8);
  ASSERT_EQ(net->layer_size(), 2);
  const jfw::LayerParameter& l = net->layer(1);
  EXPECT_EQ(l.type(), "Convolution");
  EXPECT_EQ(l.name(), "conv");
  EXPECT_EQ(std::vector<std::string>(l.bottom().begin(), l.bottom().end()),
            std::vector<std::string>{"x"});
  EXPECT_EQ(std::vector<std::string>(l.top().begin(), l.top().end()), tops);
  // Required before blobs(0) is read; further blobs are allowed.
  ASSERT_GE(l.blobs_size(), 1);
  EXPECT_EQ(l.blobs(0).shape().dim_size(), 4);  // a 2-D layer on the 4-axis blob
  EXPECT_EQ(l.blobs(0).shape().dim(1), 2);      // over its 2 channels
  EXPECT_EXIT(
      [&] {
        // An unknown type must stop the program instead of returning with the net unchanged, which
        // would reach exit(0).
        qynetu::append_one_layer(net.get(), "NoSuchLayer", "z", nullptr, true);
        std::exit(0);
      }(),
      ExitedWithCode(255),
      "Check failed: op Fatal: get a nullptr operator for layer type `NoSuchLayer`.");
}

TEST(QynetuNetEdit, StoredTypes) {
  // The stored numbers map to themselves: 0 is FP32, then 2 to 7 are INT8, UINT8, INT16, UINT16,
  // INT32 and UINT32, the numbers BlobsOfEveryElementType expects in saved blobs.
  for (int v : {0, 2, 3, 4, 5, 6, 7}) {
    EXPECT_EQ(static_cast<int>(
                  qynetu::blob_proto_dtype_to_blob_dtype(static_cast<jfw::BlobProto_Dtype>(v))),
              v);
  }
  // 1 is half precision, which has no stored form in append_one_blob_to_a_layer either.
  for (int v : {1, 8}) {
    EXPECT_EXIT(qynetu::blob_proto_dtype_to_blob_dtype(static_cast<jfw::BlobProto_Dtype>(v)),
                ExitedWithCode(255), "Check failed: false ")
        << v;
  }
}

}  // namespace
