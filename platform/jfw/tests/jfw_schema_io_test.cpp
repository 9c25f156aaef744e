// The jmodel schema's generated behaviour, file helpers, and the refusal
// of bad jmodel files (one line naming file and layer, status 255).
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "child_value.h"
#include "jfw/io.hpp"
#include "jfw/net.hpp"
#include "jfw_test_support.hpp"

namespace {

TEST(JfwSchema, DefaultsAndPresence) {
  jfw::LayerParameter p;
  // Reading a sub-message that was never set gives its defaults and does not create it.
  EXPECT_EQ(p.convolution_param().num_output(), 0u);
  EXPECT_EQ(p.convolution_param().kernel_size_size(), 0);
  // Clearing must take away both the value and the presence bit, so the field is set to true first
  // to have something to lose.
  p.set_followedbyrelu(true);
  p.clear_followedbyrelu();
  EXPECT_FALSE(p.has_followedbyrelu());
  EXPECT_FALSE(p.followedbyrelu());
  // Each field gets a value other than its default and is then cleared, so the getters below can
  // only return the schema's default. For example axis goes from 3 back to 1, not to 0.
  p.mutable_bias_param()->set_axis(3);
  p.mutable_scale_param()->set_axis(3);
  p.mutable_shape_ref_param()->set_axis(3);
  p.mutable_batch_norm_param()->set_scale_ma(5);
  p.mutable_bias_param()->clear_axis();
  p.mutable_scale_param()->clear_axis();
  p.mutable_shape_ref_param()->clear_axis();
  p.mutable_batch_norm_param()->clear_scale_ma();
  EXPECT_EQ(p.bias_param().axis(), 1);
  EXPECT_EQ(p.scale_param().axis(), 1);
  EXPECT_EQ(p.shape_ref_param().axis(), 1);
  EXPECT_EQ(p.batch_norm_param().scale_ma(), 1.0f);
  EXPECT_TRUE(p.recurrent_param().bias());
  EXPECT_TRUE(jfw::LayerParameter_LAYER_VERSION_IsValid(12));
  // The declared versions have gaps: 12 is one and 11 is not, though both lie below the maximum of
  // 20. A range check alone would therefore accept undeclared versions.
  EXPECT_FALSE(jfw::LayerParameter_LAYER_VERSION_IsValid(11));
  EXPECT_EQ(jfw::LayerParameter_LAYER_VERSION_LAYER_VERSION_MAX, 20);
  EXPECT_EQ(jfw::NetParameter_ModelType_ModelType_MIN, -1);
  EXPECT_EQ(jfw::NetParameter_ModelType_ModelType_MAX, 255);
  EXPECT_EQ(jfw::BroadcastBinaryParameter_BroadcastBinaryOp_BroadcastBinaryOp_MAX, 10009);
  EXPECT_EQ(jfw::ActiveParameter_ActiveType_ActiveType_MAX, 34);
  EXPECT_EQ(jfw::PriorBoxParameter_CodeType_CodeType_MIN, 1);

  // An empty network survives both file forms.
  const std::string dir = jfw_test::scratch_dir("empty_net");
  // Protobuf encodes a message with no fields as zero bytes, so both readers have to take an empty
  // file as a valid network and not as a failed read.
  jfw::NetParameter empty, back_text, back_binary;
  jfw::WriteProtoToTextFile(empty, dir + "/e.pbtxt");
  jfw::WriteProtoToBinaryFile(empty, dir + "/e.jmodel");
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(dir + "/e.pbtxt", &back_text));
  ASSERT_TRUE(jfw::ReadProtoFromBinaryFile(dir + "/e.jmodel", &back_binary));
  EXPECT_EQ(back_text.layer_size(), 0);
  EXPECT_EQ(back_binary.layer_size(), 0);
}

// The setters themselves refuse a value the enum does not declare, printing the failed check and
// exiting with status 255. Dtype 8 is the first value above the declared 0 to 7.
TEST(JfwSchemaDeathTest, UndeclaredEnumValuesStopInEveryBuild) {
  EXPECT_EXIT(jfw::LayerParameter().set_phase(static_cast<jfw::Phase>(2)), ::testing::ExitedWithCode(255),
              "::jfw::Phase_IsValid\\(value\\)");
  EXPECT_EXIT(jfw::BlobProto().set_dtype(static_cast<jfw::BlobProto_Dtype>(8)), ::testing::ExitedWithCode(255),
              "::jfw::BlobProto_Dtype_IsValid\\(value\\)");
}

TEST(JfwFiles, PathHelpers) {
  // Only the last extension is removed, so "b.c.prototxt" keeps its ".c". A dot in a folder name
  // is no extension, which is why "a.b/c" comes back unchanged.
  EXPECT_EQ(jfw::rmPostfix("a/b.c.prototxt"), "a/b.c");
  EXPECT_EQ(jfw::rmPostfix("a.b/c"), "a.b/c");
  EXPECT_EQ(std::string(jfw::g_opt_postfix1), "_optimized");
  // The checks name what must be gone, not what takes its place. Runs such as "...." matter
  // because removing or replacing one pair of dots must not leave another pair behind.
  for (std::string name : {"../../etc/passwd", "a/..b/...c", "x\\..\\y", "....//", "a\nb\rc"}) {
    jfw::legalizeFileName(name);
    EXPECT_EQ(name.find_first_of("/\\\n\r"), std::string::npos) << name;
    EXPECT_EQ(name.find(".."), std::string::npos) << name;
  }
  jfw::setThBinnum("kl", 2048);
  EXPECT_EQ(jfw::thMethod(), "kl");
  EXPECT_EQ(jfw::thBinnum(), 2048);
}

// A text description of an input and one layer, with a binary made by the
// library's own writer from a message the case builds.
const char* kInputLayer = R"(layer { name: "in" type: "Input" top: "x"
  input_param { shape { dim: 1 dim: 2 dim: 3 dim: 3 } } }
)";
// With the input of 2 channels and 3x3 pixels this layer needs one weight blob of shape 2x2x3x3,
// which is 36 values, and no bias.
const char* kConvLayer = R"(layer { name: "conv" type: "Convolution" bottom: "x" top: "y"
  convolution_param { num_output: 2 kernel_size: 3 bias_term: false } }
)";

// The shape and the number of stored values are separate arguments so that a case can make them
// disagree, such as 35 values under a shape of 36. The layer is named "conv" to pair with the one
// in kConvLayer.
jfw::NetParameter conv_weights(std::vector<int64_t> shape, int values) {
  jfw::NetParameter net;
  auto* layer = net.add_layer();
  layer->set_name("conv");
  auto* blob = layer->add_blobs();
  for (int64_t d : shape) blob->mutable_shape()->add_dim(d);
  for (int i = 0; i < values; ++i) blob->add_data(0.5f);
  return net;
}

// One broken model: the description, an optional maker of weights that runs when its case is
// reached, and a regular expression that the error output must match. Brackets, dots and carets in
// the message therefore need escaping.
struct BadFile {
  const char* name;
  std::string text;
  std::function<std::string()> binary;  // serialised weights; empty: no weights file
  const char* message;                  // after the file name
};

TEST(JfwFilesDeathTest, BadJmodelsStopWithFileAndLayer) {
  // Matches kConvLayer exactly. The pad case uses it so that only the pad can be refused, and the
  // closing check uses it as the pair that loads.
  const auto good_weights = [] { return conv_weights({2, 2, 3, 3}, 36).SerializeAsString(); };
  const std::vector<BadFile> cases = {
      {"malformed text", std::string(kInputLayer) + "layer { name: \"a\" type: 7 }", nullptr,
       "model.pbtxt: not a text jfw.NetParameter: line 3"},
      {"truncated text", std::string(kInputLayer) + "layer { name: \"a\"", nullptr,
       "model.pbtxt: not a text jfw.NetParameter: line 3"},
      {"text behind a UTF-8 byte-order mark", "\xEF\xBB\xBF" + std::string(kInputLayer), nullptr,
       "model.pbtxt: it starts with a UTF-8 byte-order mark \\(EF BB BF\\): save the file "
       "without it"},
      {"binary that is not a network", std::string(kInputLayer) + kConvLayer,
       [] { return std::string("\x1a\xff\xff\xff\xff\x0f\x01", 7); },
       "weights.jmodel: not a binary jfw.NetParameter"},
      {"binary layer absent from the text", std::string(kInputLayer) + kConvLayer,
       [] {
         jfw::NetParameter net = conv_weights({2, 2, 3, 3}, 36);
         // The conv weights before it are valid, so the extra layer name is the only thing left to
         // refuse.
         net.add_layer()->set_name("ghost");
         return net.SerializeAsString();
       },
       "weights.jmodel: layer 'ghost' of the binary file is absent from .*model.pbtxt: give the "
       "weights saved with this description"},
      {"blob count against its shape", std::string(kInputLayer) + kConvLayer,
       [] {
         // One value short of the 2*2*3*3 = 36 that the shape promises.
         return conv_weights({2, 2, 3, 3}, 35).SerializeAsString();
       },
       "model.pbtxt: layer 'conv' \\(Convolution\\): blob 0: FP32 blob of shape holding 36 "
       "elements stores 35"},
      {"weight shape against the layer", std::string(kInputLayer) + kConvLayer,
       [] {
         // Here shape and data agree, 2*4*3*3 = 72, so the blob alone is consistent. The layer
         // must refuse it because its input has 2 channels, not 4.
         return conv_weights({2, 4, 3, 3}, 72).SerializeAsString();
       },
       "model.pbtxt: layer 'conv' \\(Convolution\\): weight shape \\[2 4 3 3\\] \\(72\\) does not "
       "fit the layer"},
      {"bottom nobody produces",
       std::string(kInputLayer) + R"(layer { name: "r" type: "ReLU" bottom: "nope" top: "z" })",
       nullptr, "model.pbtxt: layer 'r' \\(ReLU\\): bottom 'nope' is produced by no earlier layer"},
      {"unknown layer type",
       std::string(kInputLayer) + R"(layer { name: "f" type: "Frobnicate" bottom: "x" top: "z" })",
       nullptr, "model.pbtxt: layer 'f' \\(Frobnicate\\): unknown layer type 'Frobnicate'"},
      {"dtype outside 0..7", std::string(kInputLayer) + kConvLayer,
       [] {
         jfw::NetParameter net = conv_weights({2, 2, 3, 3}, 36);
         auto* blob = net.mutable_layer(0)->mutable_blobs(0);
         // The typed setter would stop on an undeclared value, so the 9 is added as an unknown
         // varint under dtype's field number. Once serialised it reads like a dtype field holding
         // 9.
         blob->GetReflection()->MutableUnknownFields(blob)->AddVarint(jfw::BlobProto::kDtypeFieldNumber, 9);
         return net.SerializeAsString();
       },
       "model.pbtxt: layer 'conv' \\(Convolution\\): blob 0: blob dtype 9 is outside 0..7"},
      {"stored blob above 2^31-1 elements", std::string(kInputLayer) + kConvLayer,
       [] {
         // 65536*65536 is 2^32, which wraps to 0 in 32 bits and would then agree with the zero
         // values stored. The limit has to be tested on the unwrapped product.
         return conv_weights({65536, 65536}, 0).SerializeAsString();
       },
       "model.pbtxt: layer 'conv' \\(Convolution\\): blob 0: blob of more than 2\\^31-1 elements"},
      {"input above 2^31-1 elements",
       R"(layer { name: "in" type: "Input" top: "x" input_param { shape { dim: 65536 dim: 65536 } } })",
       nullptr, "model.pbtxt: layer 'in' \\(Input\\): input of more than 2\\^31-1 elements"},
      {"pad past the int range",
       std::string(kInputLayer) + R"(layer { name: "conv" type: "Convolution" bottom: "x" top: "y"
         convolution_param { num_output: 2 kernel_size: 3 bias_term: false pad: 4294967295 } })",
       good_weights, "model.pbtxt: layer 'conv' \\(Convolution\\): pad out of range"},
      {"pooling window past the input",
       std::string(kInputLayer) + R"(layer { name: "pool" type: "Pooling" bottom: "x" top: "y"
         pooling_param { kernel_size: 5 stride: 2147483647 } })",
       nullptr, "model.pbtxt: layer 'pool' \\(Pooling\\): the kernel does not fit the input"},
      {"missing weights of a layer", std::string(kInputLayer) + kConvLayer, nullptr,
       "model.pbtxt: layer 'conv' \\(Convolution\\): 0 weight blobs where 1 are needed"},
  };
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = jfw_test::scratch_dir("bad");
    jfw_test::write_file(dir + "/model.pbtxt", c.text);
    // All cases write to the same folder, so a weights file from an earlier case may still lie
    // there. The empty path keeps a case without weights from loading it.
    const std::string weights = c.binary ? dir + "/weights.jmodel" : "";
    if (c.binary) jfw_test::write_file(weights, c.binary());
    // Runs inside the death test's child, so the mode set here does not reach the parent. That is
    // why the good pair below sets it again.
    const auto load = [&] {
      jfw::Jfw::set_mode(jfw::Jfw::CPU);
      jfw::Net<float> net(dir + "/model.pbtxt", weights, jfw::TEST);
    };
    EXPECT_EXIT(load(), ::testing::ExitedWithCode(255), c.message);
  }
  // The good pair loads.
  const std::string dir = jfw_test::scratch_dir("good");
  jfw_test::write_file(dir + "/model.pbtxt", std::string(kInputLayer) + kConvLayer);
  jfw_test::write_file(dir + "/weights.jmodel", good_weights());
  jfw::Jfw::set_mode(jfw::Jfw::CPU);
  jfw::Net<float> net(dir + "/model.pbtxt", dir + "/weights.jmodel", jfw::TEST);
  // A 3x3 kernel on a 3x3 input without padding leaves a single position, and num_output gives the
  // 2 channels. The shape is known after loading, before any forward.
  EXPECT_EQ(net.blob_by_name("y")->shape(), std::vector<int>({1, 2, 1, 1}));
}

}  // namespace

namespace {

// A network's activations are allocated when first used, not when it is
// loaded: a few-byte description of a 2^31-2 element input loads without
// allocating its 8 GiB.
// A model file the run cannot open for want of its own descriptors is no
// wrong file: the line names the limit, not another file to give.
TEST(JfwFilesDeathTest, FilesThatCannotBeOpenedForWantOfDescriptorsNameTheLimit) {
  const std::string dir = jfw_test::scratch_dir("few_descriptors");
  const std::string text = dir + "/net.prototxt", binary = dir + "/net.fp32jmodel";
  jfw_test::write_file(text, kInputLayer);
  jfw_test::write_file(binary, conv_weights({2, 2, 3, 3}, 36).SerializeAsString());
  // Text and binary files go through different readers, and both have to report the limit in the
  // same words.
  const std::function<void()> reads[] = {
      [&] {
        jfw::NetParameter p;
        jfw::ReadNetParamsFromTextFileOrDie(text, &p);
      },
      [&] {
        jfw::NetParameter p;
        jfw::ReadNetParamsFromBinaryFileOrDie(binary, &p);
      }};
  for (const auto& read : reads) {
    EXPECT_EXIT(
        {
          struct rlimit few;
          few.rlim_cur = few.rlim_max = 3;
          setrlimit(RLIMIT_NOFILE, &few);
          read();
        },
        ::testing::ExitedWithCode(255),
        "net\\.(prototxt|fp32jmodel): Too many open files: the run has too few descriptors; "
        "raise the limit \\(ulimit -n\\) and run again");
  }
}

TEST(JfwFiles, LoadingAllocatesNoActivations) {
  const std::string dir = jfw_test::scratch_dir("big_input");
  jfw_test::write_file(dir + "/model.pbtxt", R"(layer { name: "in" type: "Input" top: "x"
    input_param { shape { dim: 2 dim: 1073741823 } } }
    layer { name: "r" type: "ReLU" bottom: "x" top: "y" })");
  jfw::Jfw::set_mode(jfw::Jfw::CPU);
  // Large blocks are mapped separately by malloc and appear only in hblkhd, so the arena figure
  // alone would miss the very allocation this test looks for.
  const auto in_use = [] { return mallinfo2().uordblks + mallinfo2().hblkhd; };
  const size_t before = in_use();
  jfw::Net<float> net(dir + "/model.pbtxt", "", jfw::TEST);
  // 64 MiB leaves room for the net's own structures while staying far below the 8 GiB of a single
  // activation.
  EXPECT_LT(in_use() - before, size_t(64) << 20);
  // Shows that the shapes were really worked out, so the low memory use does not come from a net
  // that skipped its set-up. The count is 2*1073741823, one below the largest accepted.
  EXPECT_EQ(net.blob_by_name("y")->count(), 2147483646);
}

// Fresh memory `work` touches in a child, in KiB (by its page faults), or
// -1 when the child cannot say or `work` fails.
long fresh_kib_of(const std::function<bool()>& work) {
  return qytest::child_value([&] {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const bool done = work();
    getrusage(RUSAGE_SELF, &after);
    // Each minor fault brings in one page, so 256 faults with 4 KiB pages make 1024 KiB. A failed
    // run gives -1, which no real difference can, and so is not mistaken for a cheap one.
    return done ? (after.ru_minflt - before.ru_minflt) * (sysconf(_SC_PAGESIZE) / 1024) : -1L;
  });
}

// A weights file is read into one buffer of its size: a growing stream
// (each doubling a new buffer) and a copy of what it read touched about
// four times the file's bytes in fresh pages before the parse, a large
// 8-bit model several hundred MiB more. Measured against the parse alone
// of the same bytes already in memory, which holds the values once more.
TEST(JfwFiles, AWeightsFileIsReadIntoOneBufferOfItsSize) {
  const int values = 12 << 20;  // 48 MiB of floats
  const std::string dir = jfw_test::scratch_dir("large_weights");
  const std::string path = dir + "/w.jmodel";
  {
    // Made with the shape only and then filled by one Resize, which avoids twelve million single
    // appends. The block frees the message before anything is measured.
    jfw::NetParameter net = conv_weights({values}, 0);
    net.mutable_layer(0)->mutable_blobs(0)->mutable_data()->Resize(values, 0.25f);
    jfw::WriteProtoToBinaryFile(net, path);
  }
  // Looks at the count and the last value, so a read that stopped early cannot pass as one that
  // needed little memory.
  const auto whole = [](const jfw::NetParameter& net) {
    return net.layer_size() == 1 && net.layer(0).blobs(0).data_size() == values &&
           net.layer(0).blobs(0).data(values - 1) == 0.25f;
  };
  // The bytes are loaded before the first measurement, so parse_kib covers the parse alone and
  // serves as the baseline for the file read.
  std::string bytes(static_cast<size_t>(std::filesystem::file_size(path)), '\0');
  std::ifstream(path, std::ios::binary).read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
  const long parse_kib = fresh_kib_of([&] {
    jfw::NetParameter back;
    return back.ParseFromString(bytes) && whole(back);
  });
  const long read_kib = fresh_kib_of([&] {
    jfw::NetParameter back;
    return jfw::ReadProtoFromBinaryFile(path, &back) && whole(back);
  });
  // Both figures must be real before they are subtracted, since a -1 would distort the difference.
  ASSERT_GE(parse_kib, 0) << "the child could not parse the bytes";
  ASSERT_GE(read_kib, 0) << "the child could not read the file";
  const long file_kib = static_cast<long>(bytes.size() / 1024);
  // One buffer of the file besides what the parse holds, and some slack.
  EXPECT_LT(read_kib - parse_kib, file_kib * 2)
      << read_kib << " KiB of fresh pages to read a file of " << file_kib << " KiB, "
      << parse_kib << " to parse its bytes";
  std::filesystem::remove_all(dir);
}

}  // namespace
