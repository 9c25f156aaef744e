// The flat shape converters (ShapeOp, ShapePack, ShapeRange, ShapeReduce,
// ShapeReorder, ShapeReshape, ShapeReverse) and ShapeRef: the core layer each
// one records, read back by meaning; ShapeRef's host values, test layers and
// brief; libjfw's INT32 forwards against numpy; refusals; and a net whose
// expansion takes its shape from shape layers, compiled with the check.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "interface/qycompiler_if.h"
#include "ir_builder.h"
#include "interface/qycompiler_if_shape.h"
#include "jfw/io.hpp"
#include "jfw/net.hpp"
#include "qycompiler.h"
#include "qycompiler_net.h"
#include "qynetu/base_op.h"
#include "qynetu/utils.h"
#include "qynetu_test_util.h"
#include "session.h"

namespace {

using ::testing::ExitedWithCode;

// Each test builds its layers from protobuf text through this helper, so the registry chooses the
// class by the text's type field. Text that doesn't parse is reported together with the text
// itself. The check is an EXPECT because gtest's ASSERT macros can't be used in a function that
// returns a value.
std::shared_ptr<jfw::Layer<float>> make_layer(const std::string& text) {
  jfw::LayerParameter p;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &p)) << text;
  return std::shared_ptr<jfw::Layer<float>>(jfw::LayerRegistry<float>::CreateLayer(p));
}

// Blobs named after the layer's bottoms and top, of one element each: the
// flat converters read only their names and number.
struct NamedBlobs {
  // Owns the blobs, while bottoms and tops hold only raw pointers into it, so both lists are valid
  // only as long as this struct lives.
  std::vector<std::unique_ptr<jfw::Blob<float>>> own;
  qynetu::Blobs bottoms, tops;
  explicit NamedBlobs(const jfw::LayerParameter& p) {
    // One index walks the bottoms first and then the tops. With two bottoms and one top, i = 0 and
    // 1 name bottoms 0 and 1, and i = 2 names top 0. The order of the layer's lists is kept, which
    // converters that tell inputs apart by position need.
    for (int i = 0; i < p.bottom_size() + p.top_size(); ++i) {
      own.push_back(std::make_unique<jfw::Blob<float>>(std::vector<int>{1}));
      const bool bottom = i < p.bottom_size();
      own.back()->set_blob_name(bottom ? p.bottom(i) : p.top(i - p.bottom_size()));
      (bottom ? bottoms : tops).push_back(own.back().get());
    }
  }
};

// Joins with commas and no spaces, and an empty list gives an empty text. The expected records
// rely on both, as in "axes={2,-1}" and "axes={}". The same form also serves as the inside of a
// JSON array.
std::string joined(const std::vector<int>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
  return s;
}

// The core layer that writes `out`, as "<layer type> in=<inputs> <fields>".
std::string core_record(qycompiler::NetGraph& g, const std::string& out) {
  // Finds the layer from its output's name, so a record doesn't depend on what the core calls the
  // layer. An unknown tensor, or one without a source layer, comes back as a sentence. The
  // comparison then fails with a readable line instead of crashing on a null pointer.
  qycompiler::GraphEdge* t = g.get_tensor_by_name(out);
  if (t == nullptr || t->get_src_layer() == nullptr) return "no layer writes " + out;
  qycompiler::GraphNode* l = t->get_src_layer();
  // The type is written as its enum number, the same way code() writes it on the expected side, so
  // renumbering the enum changes both sides together.
  std::string s = std::to_string(static_cast<int>(l->get_param().layer_type)) + " in=";
  const auto ins = l->get_input_tensors();
  for (size_t i = 0; i < ins.size(); ++i) s += (i ? "," : "") + ins[i]->get_name();
  const auto& u = l->get_param().layer_param_u;
  // Only the parameter member that belongs to the layer's type is read, since the others say
  // nothing about this layer. The range and reshape layers end in the default branch, so their
  // record is just the type and the inputs in order.
  switch (l->get_param().layer_type) {
    case qycompiler::QYNET_SHAPE_OP:
      return s + " op=" + std::to_string(u.shape_op_param.binary_op);
    case qycompiler::QYNET_SHAPE_PACK:
      return s + " axis=" + std::to_string(u.shape_pack_param.axis);
    case qycompiler::QYNET_SHAPE_REDUCE: {
      const auto& r = u.shape_reduce_param;
      // With axis_num 0 both ends of the pointer range are equal, so the list is empty and the
      // record reads "axes={}", as the row without axes expects.
      return s + " axes={" + joined(std::vector<int>(r.axis_list, r.axis_list + r.axis_num)) +
             "} keep=" + std::to_string(r.keep_dims) + " method=" + std::to_string(r.reduce_method);
    }
    case qycompiler::QYNET_SHAPE_REORDER: {
      const auto& r = u.shape_reorder_param;
      // The order list is cut to order_num entries, so an order of nothing reads "order={}"
      // whatever the rest of the array holds.
      return s + " order={" + joined(std::vector<int>(r.order, r.order + r.order_num)) + "}";
    }
    case qycompiler::QYNET_SHAPE_REVERSE:
      // The reverse layer keeps its axis in reverse_param, a member without the shape_ prefix its
      // neighbours have.
      return s + " axis=" + std::to_string(u.reverse_param.axis);
    default:
      return s;
  }
}

// One converter case. The layer text leaves the name out, since the test puts "name: 'L' " in
// front of it, and `want` leaves out the return code and the layer count, which the test adds
// around it.
struct RecordRow {
  const char* label;
  std::string layer;  // the layer's text; its top is "y"
  std::string want;   // the core's record, written from the builder's meaning
};

std::string code(qycompiler::layer_type t) { return std::to_string(static_cast<int>(t)); }

// A single child process converts every row and writes one line per row to a file. The parent then
// reads the lines back in the same order and compares them, so the position of a line is what ties
// it to its row.
TEST(QynetuShapeFlat, EachConverterRecordsOneCoreLayerByMeaning) {
  const std::string dir = qynetu_test::scratch_dir("shape_flat_records");
  const std::string op = code(qycompiler::QYNET_SHAPE_OP);
  const std::string reduce = code(qycompiler::QYNET_SHAPE_REDUCE);
  // The layer and the core number MIN differently: operation 5 goes in and 10000 comes out. The
  // other operation rows keep their number, 10009 staying 10009, and a missing message gives 0.
  // The rows without a message for ShapePack and ShapeReverse pin down axis 0 as the default.
  const std::vector<RecordRow> rows = {
      {"ShapeOp MIN is the core's 10000",
       "type: 'ShapeOp' bottom: 'a' bottom: 'b' top: 'y' shape_op_param { operation: 5 }",
       op + " in=a,b op=10000"},
      {"ShapeOp FLOOR_DIV", "type: 'ShapeOp' bottom: 'a' bottom: 'b' top: 'y' "
                            "shape_op_param { operation: 10009 }",
       op + " in=a,b op=10009"},
      {"ShapeOp without its message adds", "type: 'ShapeOp' bottom: 'b' bottom: 'a' top: 'y'",
       op + " in=b,a op=0"},
      {"ShapePack of three along axis 1",
       "type: 'ShapePack' bottom: 'p' bottom: 'q' bottom: 'r' top: 'y' shape_pack_param { axis: 1 }",
       code(qycompiler::QYNET_SHAPE_PACK) + " in=p,q,r axis=1"},
      {"ShapePack of one along axis 0", "type: 'ShapePack' bottom: 'p' top: 'y'",
       code(qycompiler::QYNET_SHAPE_PACK) + " in=p axis=0"},
      // The layer's bottoms are start, limit, delta; the core's inputs are
      // start, delta, limit.
      {"ShapeRange", "type: 'ShapeRange' bottom: 'start' bottom: 'limit' bottom: 'delta' top: 'y'",
       code(qycompiler::QYNET_SHAPE_RANGE) + " in=start,delta,limit"},
      {"ShapeReduce", "type: 'ShapeReduce' bottom: 'x' top: 'y' shape_reduce_param { axis_list: 2 "
                      "axis_list: -1 keep_dims: 1 reduce_method: 4 }",
       reduce + " in=x axes={2,-1} keep=1 method=4"},
      {"ShapeReduce without axes", "type: 'ShapeReduce' bottom: 'x' top: 'y' "
                                   "shape_reduce_param { reduce_method: 7 }",
       reduce + " in=x axes={} keep=0 method=7"},
      {"ShapeReorder", "type: 'ShapeReorder' bottom: 'x' top: 'y' shape_reorder_param { "
                       "order_num: 3 order: 2 order: 0 order: 1 }",
       code(qycompiler::QYNET_SHAPE_REORDER) + " in=x order={2,0,1}"},
      {"ShapeReorder of nothing",
       "type: 'ShapeReorder' bottom: 'x' top: 'y' shape_reorder_param { order_num: 0 }",
       code(qycompiler::QYNET_SHAPE_REORDER) + " in=x order={}"},
      {"ShapeReshape", "type: 'ShapeReshape' bottom: 'data' bottom: 'dims' top: 'y'",
       code(qycompiler::QYNET_SHAPE_RESHAPE) + " in=data,dims"},
      {"ShapeReverse", "type: 'ShapeReverse' bottom: 'x' top: 'y' shape_reverse_param { axis: -1 }",
       code(qycompiler::QYNET_SHAPE_REVERSE) + " in=x axis=-1"},
      {"ShapeReverse without its message", "type: 'ShapeReverse' bottom: 'x' top: 'y'",
       code(qycompiler::QYNET_SHAPE_REVERSE) + " in=x axis=0"},
  };
  // The child's memory is gone once it exits, so its records have to come back through a file.
  const std::string file = dir + "/records.txt";
  EXPECT_EXIT(
      [&]() {
        std::ofstream out(file);
        for (size_t k = 0; k < rows.size(); ++k) {
          auto layer = make_layer("name: 'L' " + rows[k].layer);
          NamedBlobs b(layer->layer_param());
          qynetu_test::start_core_trace(dir, true);
          // Every row gets its own compiler object and its own folder (c0, c1 and so on). That is
          // why the layer count in each line must be 1: with a shared compiler the second row
          // would already count 2.
          void* h = create_qycompiler_dir("QY7104X", (dir + "/c" + std::to_string(k)).c_str());
          qylang::set_qycompiler(h);
          auto conv = qynetu::create_op(layer);
          // ShapeRange's float form runs its 8-bit one.
          const int rc = layer->layer_param().type() == "ShapeRange"
                             ? conv->add_layer_fp32(h, b.bottoms, b.tops)
                             : conv->add_layer_fix8b(h, b.bottoms, b.tops);
          auto* net = static_cast<qycompiler::Qycompiler*>(h)->get_qycompiler_net();
          // The return code comes first, then the record, then the number of layers in the graph.
          // The count shows that a converter didn't add helper layers beside the one that writes
          // y.
          out << rc << " " << core_record(*net->get_net_graph(), "y") << " layers="
              << net->get_net_graph()->get_basic_graph()->layer_num() << "\n";
        }
        // exit() doesn't run the destructors of local objects, so without this close the buffered
        // lines might never reach the file.
        out.close();
        exit(0);
      }(),
      ExitedWithCode(0), "");
  std::istringstream got(qynetu_test::read_file(file));
  for (const RecordRow& r : rows) {
    SCOPED_TRACE(r.label);
    std::string line;
    // If the child ended early the file has too few lines, and the test stops at the first row
    // that has none instead of comparing the rest with empty text.
    ASSERT_TRUE(static_cast<bool>(std::getline(got, line)));
    // A whole line has to match. For ShapeReorder it is "0 ", the type number, " in=x
    // order={2,0,1}" and " layers=1".
    EXPECT_EQ(line, "0 " + r.want + " layers=1");
  }
}

// One case in which a conversion must end the process. The layer and the number of blobs are
// separate so that a row can fix how many bottoms the converter gets.
struct Refusal {
  const char* label;
  std::string layer;
  int bottoms;  // blobs handed in (the layer's names where it has them)
  // A regular expression that gtest searches for in the child's error output, which is why literal
  // parentheses are escaped. It needs to match only part of the output.
  const char* line;
};

// In a child: the layer deployed in 8 bits (float with `fp32`) with blobs
// named after its lists; a refusal ends the process before exit(0).
[[noreturn]] void deploy_and_exit(const Refusal& r, bool fp32) {
  auto layer = make_layer(r.layer);
  // This is a copy, so the extra names added below shape only the blob lists and leave the layer's
  // own parameter as the text gave it.
  jfw::LayerParameter p = layer->layer_param();
  while (p.bottom_size() < r.bottoms) p.add_bottom("extra");
  NamedBlobs b(p);
  // After the loop above there are at least r.bottoms blobs, so this can only shorten the list. It
  // never fills it up with null pointers.
  b.bottoms.resize(static_cast<size_t>(r.bottoms));
  qynetu_test::start_core_trace(qynetu_test::scratch_dir("shape_flat_refusals"), false);
  // The handle is the address of an int and not a compiler object. A row placed here must
  // therefore be refused before anything uses the handle as a compiler; a layer that converts
  // needs a real one, as in the record test.
  static int dummy = 0;
  qylang::set_qycompiler(&dummy);
  auto op = qynetu::create_op(layer);
  if (fp32) {
    op->add_layer_fp32(&dummy, b.bottoms, b.tops);
  } else {
    op->add_layer_fix8b(&dummy, b.bottoms, b.tops);
  }
  // Reached only when nothing refused the layer. The exit code is then 0 where the callers expect
  // 255, so a missing refusal shows up as a failed test.
  exit(0);
}

TEST(QynetuShapeFlat, RefusalsEndWithOneLineNamingTheLayer) {
  // Ends in a space and holds no parameter message, so the rows can append one. Used as it stands,
  // it is the ShapeOp layer of the float case at the end.
  const std::string op = "name: 'L' type: 'ShapeOp' bottom: 'a' bottom: 'b' top: 'y' ";
  // The row with 10000 is the other side of the MIN mapping: that number is what the core records
  // for the layer's 5, and it isn't accepted as a layer's operation. The rows for 10005 to 10007
  // show that the accepted numbers have gaps, since 10009 converts.
  const std::vector<Refusal> rows = {
      {"ShapeOp with the core's MIN code", op + "shape_op_param { operation: 10000 }", 2,
       "Check failed: 0 ShapeOp: NOT support this binary operation \\(10000, layer 'L' "
       "\\(ShapeOp\\)\\)"},
      {"ShapeOp EQ", op + "shape_op_param { operation: 10005 }", 2,
       "NOT support this binary operation \\(10005"},
      {"ShapeOp NE", op + "shape_op_param { operation: 10006 }", 2,
       "NOT support this binary operation \\(10006"},
      {"ShapeOp SQUARED_DIFF", op + "shape_op_param { operation: 10007 }", 2,
       "NOT support this binary operation \\(10007"},
      {"ShapeOp with broadcast", op + "shape_op_param { operation: 2 broadcast: true }", 2,
       "Check failed: !param.has_broadcast\\(\\) layer 'L' \\(ShapeOp\\)"},
      {"ShapeRange of two bottoms",
       "name: 'L' type: 'ShapeRange' bottom: 's' bottom: 'l' top: 'y'", 2,
       "Check failed: bottom.size\\(\\) == 3 \\(2 vs. 3\\) layer 'L' \\(ShapeRange\\)"},
      {"ShapeRange of two tops",
       "name: 'L' type: 'ShapeRange' bottom: 's' bottom: 'l' bottom: 'd' top: 'y' top: 'z'", 3,
       "Check failed: top.size\\(\\) == 1 \\(2 vs. 1\\) layer 'L' \\(ShapeRange\\)"},
      {"ShapeReorder with fewer values than order_num",
       "name: 'L' type: 'ShapeReorder' bottom: 'x' top: 'y' shape_reorder_param { order_num: 3 "
       "order: 0 order: 1 }",
       1, "order_num must match num of order parameters! \\(layer 'L' \\(ShapeReorder\\): 3 vs. 2\\)"},
      {"ShapeReshape without its shape bottom",
       "name: 'L' type: 'ShapeReshape' bottom: 'x' top: 'y'", 1,
       "layer 'L' \\(ShapeReshape\\): 1 bottoms and 1 tops"},
      {"a layer of another class", "name: 'L' type: 'ShapeRef' bottom: 'x' top: 'y'", 1,
       "Check failed: p dynamic_cast fail"},
  };
  for (const Refusal& r : rows) {
    SCOPED_TRACE(r.label);
    // The row is picked out by its label text, so renaming the label in the table without changing
    // it here would send the row down the ordinary path, where the layer's type and class agree
    // and no cast fails.
    if (std::string(r.label) == "a layer of another class") {
      // A ShapeRef layer whose type reads ShapeOp: the ShapeOp converter
      // holds a layer of another class.
      EXPECT_EXIT(
          [&]() {
            auto held = make_layer(r.layer);
            // The order matters: the registry has already built the object from the type ShapeRef,
            // so changing the text now leaves the object's class alone and affects only which
            // converter create_op looks up.
            held->mutable_layer_param()->set_type("ShapeOp");
            NamedBlobs b(held->layer_param());
            static int dummy = 0;
            qynetu::create_op(held)->add_layer_fix8b(&dummy, b.bottoms, b.tops);
            exit(0);
          }(),
          ExitedWithCode(255), r.line);
      continue;
    }
    // A failed check leaves with exit code 255 instead of being killed by a signal, so the
    // predicate is ExitedWithCode and not KilledBySignal. Each row gets its own child because a
    // refusal ends the process.
    EXPECT_EXIT(deploy_and_exit(r, false), ExitedWithCode(255), r.line);
  }
  // The float road of a member without one.
  EXPECT_EXIT(deploy_and_exit({"", op, 2, ""}, true), ExitedWithCode(255),
              "I am not supposed to be called. Please override add_layer_fp32\\(\\)");
}

// In a child: Input x (INT8, `dims`) and ShapeRef "L" loaded and run; the top
// given `top_dtype`, the layer converted in both modes; the host values of
// the top (as floats for an FP32 top) written to `file`.
[[noreturn]] void shape_ref_host_and_exit(const std::string& dir, jfw::blob_data_type top_dtype,
                                          const std::string& file) {
  // Set inside the child, so the variable doesn't reach the other tests. The last argument
  // overwrites a value inherited from the caller's environment.
  setenv("QYLANG_DEBUG_MIDDLE_TENSORS", "1", 1);
  qynetu_test::RowNet r = qynetu_test::load_row_net(dir, false, qynetu_test::fill_seeded);
  r.net->Forward();
  // Done after Forward because the framework's forward gives a ShapeRef top the type INT32, as
  // FrameworkForwardsEqualNumpy checks. The type set here is the one the conversion below gets to
  // see.
  r.tops()[0]->set_blob_dtype(top_dtype);
  void* compiler = nullptr;
  qynetu_test::deploy_row_layer(dir, r, false, qylang::BOTH, &compiler);
  // ref_data is a static member keyed by tensor name, and "y" is the top's name in the model text
  // that the calling test writes. Changing one means changing the other.
  const auto it = qylang::IRBuilder::ref_data.find("y");
  // A code of its own, so a missing entry can be told from a refusal, which exits with 255, and
  // from success, which exits with 0.
  if (it == qylang::IRBuilder::ref_data.end()) exit(4);
  std::ofstream out(file);
  // The entry holds raw bytes, and both FP32 and INT32 take four of them. The shape 2 3 4 5 is 16
  // bytes, so n is 4.
  const size_t n = it->second.size() / 4;
  for (size_t i = 0; i < n; ++i) {
    if (top_dtype == jfw::DTYPE_FP32) {
      out << reinterpret_cast<const float*>(it->second.data())[i] << " ";
    } else {
      out << reinterpret_cast<const int32_t*>(it->second.data())[i] << " ";
    }
  }
  out.close();
  exit(0);
}

TEST(QynetuShapeFlat, ShapeRefFetchesTheWholeShapeOnTheHost) {
  struct Row {
    const char* label;
    jfw::blob_data_type top;
    const char* param;
    // The expected text ends in a space because the child writes a space after every number, the
    // last one included.
    const char* want;
  };
  const std::vector<Row> rows = {
      {"INT32 top", jfw::DTYPE_INT32, "", "2 3 4 5 "},
      {"axis 3 changes nothing", jfw::DTYPE_INT32, "shape_ref_param { axis: 3 }", "2 3 4 5 "},
      // A top of another type gets the dims as INT32.
      {"INT8 top", jfw::DTYPE_INT8, "", "2 3 4 5 "},
  };
  // Each row writes a model and a result file into a folder numbered after it, so no row can read
  // the values another one left behind.
  for (size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(rows[k].label);
    const std::string dir = qynetu_test::scratch_dir("shape_ref_host_" + std::to_string(k));
    ASSERT_TRUE(qynetu_test::write_jmodel(
        dir, "net",
        "name: \"r\"\n" + qynetu_test::input("x", "dim: 2 dim: 3 dim: 4 dim: 5", "INT8") +
            "layer { name: \"L\" type: \"ShapeRef\" bottom: \"x\" top: \"y\" " + rows[k].param +
            " }\n"));
    const std::string file = dir + "/host.txt";
    // Only the INT8 row is tied to a message on the error stream. It still has to exit with 0, so
    // that message is a notice and not a refusal.
    const std::string info = rows[k].top == jfw::DTYPE_INT8 ? "not supported blob dtype= 2" : "";
    EXPECT_EXIT(shape_ref_host_and_exit(dir, rows[k].top, file), ExitedWithCode(0), info);
    EXPECT_EQ(qynetu_test::read_file(file), rows[k].want);
  }
  // The FP32 top is requested as FLOAT32, which the language's shape fetch
  // refuses ("the output is FLOAT32; it must be INT32", on stdout): the
  // conversion stops there and writes nothing.
  const std::string dir = qynetu_test::scratch_dir("shape_ref_host_0");
  EXPECT_EXIT(qynetu_test::as_program(
                  [&] { shape_ref_host_and_exit(dir, jfw::DTYPE_FP32, dir + "/fp32.txt"); }),
              ExitedWithCode(255), "");
  // The child opens this file only after the conversion has returned, so its absence shows that
  // the process ended during the conversion and not while the values were being written.
  EXPECT_FALSE(std::ifstream(dir + "/fp32.txt").good());
}

TEST(QynetuShapeFlat, ShapeRefTestLayersFollowTheRandModel) {
  const qynetu_test::Seeds seeds = {{1, true}, {5, true}, {8, true}, {3, false}, {11, false}};
  // The helper runs the generator once per seed and hands the result to the function below. That
  // function first rejects a layer that breaks the fixed rules, then writes what the random
  // choices produced, for comparison with the Python model.
  qynetu_test::expect_generated_like_the_model(
      "ShapeRef", "ref_gen", seeds,
      [](const qynetu_test::Generated& g, qynetu::BaseOp& op, std::ostream& out) {
        // These are the properties that hold for every seed: one bottom and one top, test phase, a
        // neuron bottom with a null data entry, no blobs, and a shape_ref_param whose axis is 1.
        // The data entry exists but is null, so the list still has one entry per bottom.
        const jfw::LayerParameter& p = g.p;
        if (p.type() != "ShapeRef" || p.phase() != jfw::TEST || p.bottom_size() != 1 ||
            p.top_size() != 1 || g.shapes.size() != 1 || g.dtypes.size() != 1 ||
            g.types != std::vector<jfw::blob_type>{jfw::BLOB_NEURON} || g.data.size() != 1 ||
            g.data[0] || p.blobs_size() != 0 || !p.has_shape_ref_param() ||
            p.shape_ref_param().axis() != 1)
          return false;
        // Three lines per generated layer: the names, then the shape and dtype, then the brief
        // text. The Python side has to produce the same three in the same layout.
        out << p.bottom(0) << " " << p.top(0) << " " << p.name() << "\n"
            << joined(g.shapes[0]) << " " << qynetu::get_dtype_string(g.dtypes[0]) << "\n"
            << op.layer_param_brief_info(p, g.shapes, g.dtypes, g.types) << "\n";
        return true;
      },
      "shape_flat_oracle.py");
  auto op = qynetu::create_op_by_name("ShapeRef");
  ASSERT_NE(op, nullptr);
  jfw::LayerParameter p;
  // The parameter is still empty here, so the brief can come only from the lists passed in. The
  // shape {2,3,4,5} with INT8 gives "bottom_shape=[2,3,4,5], i8".
  EXPECT_EQ(op->layer_param_brief_info(p, {{2, 3, 4, 5}}, {jfw::DTYPE_INT8}, {jfw::BLOB_NEURON}),
            "bottom_shape=[2,3,4,5], i8");
  EXPECT_EQ(op->layer_param_brief_info(p, {{7}}, {jfw::DTYPE_UINT8}, {jfw::BLOB_NEURON}),
            "bottom_shape=[7], u8");
  // Given names, shapes, types and roles are taken as they are; an old
  // axis and old blobs are dropped.
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      "name: 'old' shape_ref_param { axis: 3 } blobs { shape { dim: 1 } }", &p));
  // These lists are passed by reference and are both input and output. A filled list is kept,
  // while the empty data list comes back with one entry for the one bottom.
  std::vector<std::vector<int>> shapes{{4, 6}};
  std::vector<jfw::blob_data_type> dtypes{jfw::DTYPE_INT8};
  std::vector<jfw::blob_type> types{jfw::BLOB_NEURON};
  std::vector<std::shared_ptr<float>> data;
  const std::string name = "n";
  const std::vector<std::string> bottoms{"in"}, tops{"out"};
  // Names are passed by pointer, and the refusal test below passes null for them instead. With
  // pointers given, the layer must carry exactly "n", "in" and "out", replacing the name "old"
  // that was parsed above.
  op->gen_test_layer_param(p, shapes, dtypes, types, data, &name, &bottoms, &tops, true);
  EXPECT_EQ(p.name(), "n");
  EXPECT_EQ(p.bottom(0), "in");
  EXPECT_EQ(p.top(0), "out");
  // The parsed message said axis 3, so a value of 1 shows that the generator writes the field
  // itself and doesn't just fill in a missing one.
  EXPECT_EQ(p.shape_ref_param().axis(), 1);
  EXPECT_EQ(p.blobs_size(), 0);
  EXPECT_EQ(shapes, (std::vector<std::vector<int>>{{4, 6}}));
  EXPECT_EQ(data.size(), 1u);
}

// Each row spoils a single argument and leaves the others empty, so the check named in the row is
// the one that ends the child.
TEST(QynetuShapeFlat, ShapeRefGeneratorRefusesBadLists) {
  struct Row {
    const char* label;
    std::vector<std::vector<int>> shapes;
    std::vector<jfw::blob_data_type> dtypes;
    std::vector<jfw::blob_type> types;
    // How many data pointers to pass. They are null, because the refusal concerns the list not
    // being empty and not what an entry points to.
    int data;
    // How many top names to pass, where 0 means a null pointer and not an empty list. An empty
    // list would itself fail the check that the number of names equals the number of tops.
    int tops;
    const char* line;
  };
  const std::vector<Row> rows = {
      {"a coefficient bottom", {}, {}, {jfw::BLOB_COEFF}, 0, 0,
       "Check failed: bottom_types\\[i\\] == jfw::BLOB_NEURON "},
      {"bottom data given", {}, {}, {}, 1, 0, "Check failed: bottom_data.empty\\(\\) "},
      {"two top names", {}, {}, {}, 0, 2, "Check failed: top_names->size\\(\\) == num_tops "},
      {"two shapes for one bottom", {{1}, {2}}, {}, {}, 0, 0,
       "Check failed: bottom_shapes.size\\(\\) == num_bottoms "},
      {"two dtypes for one bottom", {}, {jfw::DTYPE_INT8, jfw::DTYPE_INT8}, {}, 0, 0,
       "Check failed: bottom_dtypes.size\\(\\) == num_bottoms "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EXIT(
        [&]() {
          auto op = qynetu::create_op_by_name("ShapeRef");
          jfw::LayerParameter p;
          // The generator takes these lists as non-const references while the row is const, so
          // each child works on copies.
          auto shapes = r.shapes;
          auto dtypes = r.dtypes;
          auto types = r.types;
          std::vector<std::shared_ptr<float>> data(static_cast<size_t>(r.data));
          const std::vector<std::string> tops(static_cast<size_t>(r.tops), "t");
          op->gen_test_layer_param(p, shapes, dtypes, types, data, nullptr, nullptr,
                                   r.tops ? &tops : nullptr, true);
          exit(0);
        }(),
        ExitedWithCode(255), r.line);
  }
}

// One forward case, written twice: as layer text for the framework and as JSON for the Python
// oracle. Both must describe the same operation and parameters, because a difference between them
// would look like a wrong forward.
struct ForwardRow {
  const char* label;
  std::string layer;  // type and parameters
  // A piece of JSON without its outer braces. The loop adds the braces and the inputs, so the text
  // must neither open an object nor end in a comma.
  std::string json;   // the oracle's "kind" and "param"
  std::vector<std::vector<int>> shapes;
  std::vector<std::vector<int>> values;  // per bottom; empty for ShapeRef
};

std::string json_ints(const std::vector<int>& v) { return "[" + joined(v) + "]"; }

// The loop runs the rows through the framework and collects shapes and values, and at the same
// time builds a JSON list of the same inputs. The oracle then computes all the cases in one run,
// and a second loop compares them row by row.
TEST(QynetuShapeFlat, FrameworkForwardsEqualNumpy) {
  const std::string dir = qynetu_test::scratch_dir("shape_flat_forwards");
  // The pairs are chosen to separate the kinds of division. For -7 and 2, truncating gives -3 and
  // flooring gives -4, with a floor remainder of 1; for 5 and -2 they give -2 and -3. The last
  // pair, -9 and 0, brings a zero divisor into the DIV, FLOOR_DIV and FLOOR_MOD rows.
  const std::vector<int> a = {6, -7, 8, 0, 5, -9}, b = {4, 2, -3, 3, -2, 0};
  // Some rows aim at an edge. The pack on axis 1 joins widths 2, 1 and 3 into rows 1 2 5 7 8 9 and
  // 3 4 6 10 11 12. The range 5, -4, -2 gives 5 3 1 -1 -3, and the range 5, 1, 2 steps away from
  // its limit. The product 70000 x 70000 is 4900000000, beyond INT32. The reshape to {3,-1} turns
  // 6 values into 3 by 2.
  const std::vector<ForwardRow> rows = {
      {"ShapeRef of an int8 bottom", "type: 'ShapeRef'", "\"kind\": \"ShapeRef\"", {{2, 1, 3, 4}},
       {}},
      {"ShapeOp ADD", "type: 'ShapeOp'", "\"kind\": \"ShapeOp\"", {{6}, {6}}, {a, b}},
      {"ShapeOp SUB broadcast", "type: 'ShapeOp' shape_op_param { operation: 1 }",
       "\"kind\": \"ShapeOp\", \"param\": {\"operation\": 1}", {{2, 3}, {3}}, {a, {1, 2, 3}}},
      {"ShapeOp MUL", "type: 'ShapeOp' shape_op_param { operation: 2 }",
       "\"kind\": \"ShapeOp\", \"param\": {\"operation\": 2}", {{6}, {6}}, {a, b}},
      {"ShapeOp DIV truncates", "type: 'ShapeOp' shape_op_param { operation: 3 }",
       "\"kind\": \"ShapeOp\", \"param\": {\"operation\": 3}", {{6}, {6}}, {a, b}},
      {"ShapeOp MIN", "type: 'ShapeOp' shape_op_param { operation: 5 }",
       "\"kind\": \"ShapeOp\", \"param\": {\"operation\": 5}", {{6}, {1}}, {a, {1}}},
      {"ShapeOp MAX", "type: 'ShapeOp' shape_op_param { operation: 4 }",
       "\"kind\": \"ShapeOp\", \"param\": {\"operation\": 4}", {{6}, {6}}, {a, b}},
      {"ShapeOp GE", "type: 'ShapeOp' shape_op_param { operation: 10002 }",
       "\"kind\": \"ShapeOp\", \"param\": {\"operation\": 10002}", {{6}, {6}}, {a, b}},
      {"ShapeOp LT", "type: 'ShapeOp' shape_op_param { operation: 10003 }",
       "\"kind\": \"ShapeOp\", \"param\": {\"operation\": 10003}", {{6}, {6}}, {a, b}},
      {"ShapeOp FLOOR_MOD", "type: 'ShapeOp' shape_op_param { operation: 10008 }",
       "\"kind\": \"ShapeOp\", \"param\": {\"operation\": 10008}", {{6}, {6}}, {a, b}},
      {"ShapeOp FLOOR_DIV", "type: 'ShapeOp' shape_op_param { operation: 10009 }",
       "\"kind\": \"ShapeOp\", \"param\": {\"operation\": 10009}", {{6}, {6}}, {a, b}},
      {"ShapePack of three on axis 1", "type: 'ShapePack' shape_pack_param { axis: 1 }",
       "\"kind\": \"ShapePack\", \"param\": {\"axis\": 1}", {{2, 2}, {2, 1}, {2, 3}},
       {{1, 2, 3, 4}, {5, 6}, {7, 8, 9, 10, 11, 12}}},
      {"ShapePack of scalars", "type: 'ShapePack'", "\"kind\": \"ShapePack\"",
       {{1}, {1}, {1}}, {{4}, {-1}, {6}}},
      {"ShapePack of one on axis -1", "type: 'ShapePack' shape_pack_param { axis: -1 }",
       "\"kind\": \"ShapePack\", \"param\": {\"axis\": -1}", {{3}}, {{4, 5, 6}}},
      {"ShapeRange up", "type: 'ShapeRange'", "\"kind\": \"ShapeRange\"", {{1}, {1}, {1}},
       {{2}, {11}, {3}}},
      {"ShapeRange down", "type: 'ShapeRange'", "\"kind\": \"ShapeRange\"", {{1}, {1}, {1}},
       {{5}, {-4}, {-2}}},
      {"ShapeRange away from its limit", "type: 'ShapeRange'", "\"kind\": \"ShapeRange\"",
       {{1}, {1}, {1}}, {{5}, {1}, {2}}},
      {"ShapeReduce SUM keep", "type: 'ShapeReduce' shape_reduce_param { axis_list: 1 "
                               "keep_dims: 1 reduce_method: 1 }",
       "\"kind\": \"ShapeReduce\", \"param\": {\"axis_list\": [1], \"keep_dims\": 1, "
       "\"reduce_method\": 1}",
       {{2, 3}}, {a}},
      {"ShapeReduce MEAN of all", "type: 'ShapeReduce' shape_reduce_param { reduce_method: 0 }",
       "\"kind\": \"ShapeReduce\", \"param\": {\"reduce_method\": 0}", {{2, 3}}, {a}},
      {"ShapeReduce PROD on -1", "type: 'ShapeReduce' shape_reduce_param { axis_list: -1 "
                                 "reduce_method: 4 }",
       "\"kind\": \"ShapeReduce\", \"param\": {\"axis_list\": [-1], \"reduce_method\": 4}",
       {{3, 2}}, {{70000, 70000, -3, 5, 2, 9}}},
      {"ShapeReduce MAX, MIN, ALL, ANY, L2 on 0",
       "type: 'ShapeReduce' shape_reduce_param { axis_list: 0 reduce_method: 7 }",
       "\"kind\": \"ShapeReduce\", \"param\": {\"axis_list\": [0], \"reduce_method\": 7}",
       {{2, 3}}, {a}},
      {"ShapeReduce MAX", "type: 'ShapeReduce' shape_reduce_param { axis_list: 0 reduce_method: 2 }",
       "\"kind\": \"ShapeReduce\", \"param\": {\"axis_list\": [0], \"reduce_method\": 2}",
       {{2, 3}}, {a}},
      {"ShapeReduce MIN", "type: 'ShapeReduce' shape_reduce_param { axis_list: 1 reduce_method: 3 }",
       "\"kind\": \"ShapeReduce\", \"param\": {\"axis_list\": [1], \"reduce_method\": 3}",
       {{2, 3}}, {a}},
      {"ShapeReduce ALL", "type: 'ShapeReduce' shape_reduce_param { axis_list: 1 reduce_method: 5 }",
       "\"kind\": \"ShapeReduce\", \"param\": {\"axis_list\": [1], \"reduce_method\": 5}",
       {{3, 2}}, {a}},
      {"ShapeReduce ANY", "type: 'ShapeReduce' shape_reduce_param { axis_list: 1 reduce_method: 6 }",
       "\"kind\": \"ShapeReduce\", \"param\": {\"axis_list\": [1], \"reduce_method\": 6}",
       {{3, 2}}, {{0, 0, 0, 4, 1, 0}}},
      {"ShapeReorder", "type: 'ShapeReorder' shape_reorder_param { order_num: 4 order: 3 order: 0 "
                       "order: 0 order: 2 }",
       "\"kind\": \"ShapeReorder\", \"param\": {\"order\": [3, 0, 0, 2]}", {{4}}, {{10, 20, 30, 40}}},
      {"ShapeReshape with -1", "type: 'ShapeReshape'", "\"kind\": \"ShapeReshape\"", {{6}, {2}},
       {a, {3, -1}}},
      {"ShapeReverse on 0", "type: 'ShapeReverse'", "\"kind\": \"ShapeReverse\"", {{2, 3}}, {a}},
      {"ShapeReverse on -1", "type: 'ShapeReverse' shape_reverse_param { axis: -1 }",
       "\"kind\": \"ShapeReverse\", \"param\": {\"axis\": -1}", {{2, 3}}, {a}},
  };
  std::string cases = "[";
  // Shapes and values are kept as doubles so that they compare directly with the numbers read from
  // the oracle's text. Both lists get one entry per row, in row order.
  std::vector<std::vector<double>> got_shapes, got_values;
  for (size_t k = 0; k < rows.size(); ++k) {
    const ForwardRow& r = rows[k];
    SCOPED_TRACE(r.label);
    auto layer = make_layer("name: 'L' " + r.layer);
    std::vector<std::unique_ptr<jfw::Blob<float>>> own;
    std::vector<jfw::Blob<float>*> bottoms;
    std::string xs;
    for (size_t i = 0; i < r.shapes.size(); ++i) {
      own.push_back(std::make_unique<jfw::Blob<float>>(r.shapes[i]));
      jfw::Blob<float>* x = own.back().get();
      // A row without values is a ShapeRef row, where only the bottom's shape matters. The ones go
      // into the JSON so that the element count fits the shape, 24 of them for {2,1,3,4}, and they
      // aren't written to the blob.
      std::vector<int> v = r.values.empty() ? std::vector<int>(x->count(), 1) : r.values[i];
      x->set_blob_dtype(r.values.empty() ? jfw::DTYPE_INT8 : jfw::DTYPE_INT32);
      if (!r.values.empty()) {
        // Marks the bottom as holding shape values, which the inputs of the shape arithmetic are.
        // The ShapeRef bottom is left without this mark, since it is ordinary data whose shape is
        // asked for.
        x->set_blob_type(jfw::BLOB_NEURON_SHAPE);
        for (size_t j = 0; j < v.size(); ++j) x->mutable_cpu_data<int32_t>()[j] = v[j];
      }
      bottoms.push_back(x);
      // For the bottom {4,2} of a reshape this adds {"v": [4,2], "shape": [2]}: the values first,
      // then the shape of the blob that holds them.
      xs += std::string(i ? "," : "") + "{\"v\": " + json_ints(v) +
            ", \"shape\": " + json_ints(r.shapes[i]) + "}";
    }
    cases += std::string(k ? "," : "") + "{" + r.json + ", \"xs\": [" + xs + "]}";
    // Both forms of the forward give the top anew from the bottoms.
    for (int form = 0; form < 2; ++form) {
      jfw::Blob<float> top;
      std::vector<jfw::Blob<float>*> tops{&top};
      layer->Reshape(bottoms, tops);
      if (form == 0) {
        layer->Forward_cpu(bottoms, tops);
      } else {
        layer->Forward_FixPoint(bottoms, tops);
      }
      // A comparison's 0/1 are FP32 1.0/0.0, as the core's host fold types them.
      bool comparison = false;
      // The row has no field for its operation, so the number is looked up in the JSON text. GE
      // (10002) and LT (10003) match here, while 10008 and 10009 lie outside the loop. The exact
      // spacing of "operation": in the rows matters for this search.
      for (int code = 10001; code <= 10006; ++code)
        comparison = comparison ||
                     r.json.find("\"operation\": " + std::to_string(code)) != std::string::npos;
      EXPECT_EQ(top.get_blob_dtype(), comparison ? jfw::DTYPE_FP32 : jfw::DTYPE_INT32);
      EXPECT_EQ(top.get_blob_type(), jfw::BLOB_NEURON_SHAPE);
      // Both forms are held to the top's dtype and blob type, but only the first one's shape and
      // values are recorded. Recording both would give two entries per row and shift the
      // comparison below.
      if (form == 1) continue;
      got_shapes.emplace_back(top.shape().begin(), top.shape().end());
      got_values.push_back(qynetu_test::blob_values(top));
    }
  }
  qynetu_test::write_file(dir + "/cases.json", cases + "]");
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/shape_flat_oracle.py forward " + dir + "/cases.json " + dir +
                              "/results.txt";
  // A failed script stops the test here, before a missing or partial result file could be read as
  // wrong numbers.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::istringstream results(qynetu_test::read_file(dir + "/results.txt"));
  for (size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(rows[k].label);
    std::string shape, values;
    // The oracle answers each case with two lines, the shape and then the values. getline also
    // succeeds on an empty line, so a case with no values still takes its two lines and the
    // following rows stay in step.
    ASSERT_TRUE(static_cast<bool>(std::getline(results, shape)));
    ASSERT_TRUE(static_cast<bool>(std::getline(results, values)));
    EXPECT_EQ(got_shapes[k], qynetu_test::read_numbers(shape));
    EXPECT_EQ(got_values[k], qynetu_test::read_numbers(values));
  }
}

TEST(QynetuShapeFlat, FrameworkForwardRefusals) {
  struct Row {
    const char* label;
    std::string layer;
    std::vector<std::vector<int>> shapes, values;
    const char* line;
  };
  // The numbers in each message follow from the row. Extents 2 and 3 differ and neither is 1,
  // order value 4 is past the last index 1, a shape of {4,2} needs 8 values where 6 are given, and
  // rank 1 allows only axes -1 and 0.
  const std::vector<Row> rows = {
      {"ShapeRange of step 0", "type: 'ShapeRange'", {{1}, {1}, {1}}, {{1}, {5}, {0}},
       "layer 'L' \\(ShapeRange\\): a range of step 0"},
      {"ShapeOp of shapes that do not broadcast", "type: 'ShapeOp'", {{2}, {3}},
       {{1, 2}, {1, 2, 3}}, "layer 'L' \\(ShapeOp\\): extents 2 and 3 of axis 0 do not broadcast"},
      {"ShapeReorder past its input",
       "type: 'ShapeReorder' shape_reorder_param { order_num: 2 order: 0 order: 4 }", {{2}},
       {{1, 2}}, "layer 'L' \\(ShapeReorder\\): order value 4 outside 0..1"},
      {"ShapeReorder of fewer values than elements",
       "type: 'ShapeReorder' shape_reorder_param { order_num: 1 order: 0 }", {{2}}, {{1, 2}},
       "layer 'L' \\(ShapeReorder\\): 1 order values for 2 elements"},
      {"ShapeReshape to a shape of other count", "type: 'ShapeReshape'", {{6}, {2}},
       {{1, 2, 3, 4, 5, 6}, {4, 2}}, "layer 'L' \\(ShapeReshape\\): 6 values do not fill"},
      {"ShapePack along axis 1 of rank 1", "type: 'ShapePack' shape_pack_param { axis: 1 }",
       {{2}}, {{1, 2}}, "layer 'L' \\(ShapePack\\): axis 1 outside -1..0"},
      {"ShapePack of bottoms that differ off the axis", "type: 'ShapePack'", {{1, 2}, {1, 3}},
       {{1, 2}, {1, 2, 3}}, "layer 'L' \\(ShapePack\\): the bottoms to pack differ off axis 0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EXIT(
        [&]() {
          auto layer = make_layer("name: 'L' " + r.layer);
          std::vector<std::unique_ptr<jfw::Blob<float>>> own;
          std::vector<jfw::Blob<float>*> bottoms;
          for (size_t i = 0; i < r.shapes.size(); ++i) {
            own.push_back(std::make_unique<jfw::Blob<float>>(r.shapes[i]));
            own.back()->set_blob_dtype(jfw::DTYPE_INT32);
            for (size_t j = 0; j < r.values[i].size(); ++j)
              own.back()->mutable_cpu_data<int32_t>()[j] = r.values[i][j];
            bottoms.push_back(own.back().get());
          }
          jfw::Blob<float> top;
          // Reshape isn't called first, so the refusal has to come from the forward call itself.
          // If the forward returns, exit(0) makes the row fail.
          layer->Forward_cpu(bottoms, {&top});
          exit(0);
        }(),
        ExitedWithCode(255), r.line);
  }
}

// x is expanded to the broadcast of its shape with z's: the target dims
// come from ShapeRef -> ShapeOp (MAX) and are folded on the host. The
// ShapeOp is flagged as a shape layer and still takes the 8-bit deploy.
TEST(QynetuShapeFlat, AnExpansionShapedByShapeLayersCompilesWithTheCheck) {
  // MAX over the two shapes is the broadcast shape here: 1 3 1 4 against 2 1 5 1 gives 2 3 5 4. In
  // each position one of the two extents is 1, so the larger one is the result.
  const std::string dir = qynetu_test::scratch_dir("shape_flat_compile");
  ASSERT_TRUE(qynetu_test::write_jmodel(
      dir, "net",
      "name: \"s\"\n" + qynetu_test::input("x", "dim: 1 dim: 3 dim: 1 dim: 4", "INT8") +
          qynetu_test::input("z", "dim: 2 dim: 1 dim: 5 dim: 1", "INT8") +
          "layer { name: \"rx\" type: \"ShapeRef\" bottom: \"x\" top: \"sx\" }\n"
          "layer { name: \"rz\" type: \"ShapeRef\" bottom: \"z\" top: \"sz\" }\n"
          "layer { name: \"both\" type: \"ShapeOp\" bottom: \"sx\" bottom: \"sz\" top: \"s\" "
          "is_shape_layer: true shape_op_param { operation: 4 } }\n"
          "layer { name: \"e\" type: \"Expand\" bottom: \"x\" bottom: \"s\" top: \"e\" }\n"
          "layer { name: \"out\" type: \"Output\" bottom: \"e\" }\n"));
  qynetu_test::start_core_trace(dir, true);
  // The compile runs in a child because the helper ends its process. Each listed line names a
  // converter and a layer, which ties "both" to ShapeOp's 8-bit form although the layer is marked
  // is_shape_layer.
  EXPECT_EXIT(qynetu_test::compile_checked_and_exit(
                  dir,
                  {"qynetu: ShapeRef::add_layer_fix8b(): layer-name=rx",
                   "qynetu: ShapeOp::add_layer_fix8b(): layer-name=both",
                   "qynetu: Expand::add_layer_fix8b(): layer-name=e"},
                  1),
              ExitedWithCode(0), "");
}

// A shape comparison (GT of two inputs' shapes) handed out by the net: the
// compile with the check passes, and the framework's forward gives numpy's
// comparison as FP32 1.0/0.0, the type the core's host fold gives it.
TEST(QynetuShapeFlat, AShapeComparisonCompilesWithTheCheckAndEqualsNumpy) {
  const std::string dir = qynetu_test::scratch_dir("shape_flat_compare");
  // The net hands out two things: g, which depends only on the shapes of x and z, and r, a ReLU of
  // x's data. A shape result and an ordinary tensor are thus outputs of the same compile.
  const std::string net =
      "name: \"c\"\n" + qynetu_test::input("x", "dim: 1 dim: 3 dim: 1 dim: 4", "INT8") +
      qynetu_test::input("z", "dim: 2 dim: 1 dim: 5 dim: 4", "INT8") +
      "layer { name: \"rx\" type: \"ShapeRef\" bottom: \"x\" top: \"sx\" }\n"
      "layer { name: \"rz\" type: \"ShapeRef\" bottom: \"z\" top: \"sz\" }\n"
      "layer { name: \"gt\" type: \"ShapeOp\" bottom: \"sx\" bottom: \"sz\" top: \"g\" "
      "is_shape_layer: true shape_op_param { operation: 10001 } }\n"
      "layer { name: \"r\" type: \"ReLU\" bottom: \"x\" top: \"r\" }\n"
      "layer { name: \"out\" type: \"Output\" bottom: \"g\" bottom: \"r\" }\n";
  ASSERT_TRUE(qynetu_test::write_jmodel(dir, "net", net));
  {
    // The framework's side is checked on a single layer built apart from the net, with the two
    // shapes written in as values. The scope ends its blobs before the compile starts.
    auto layer = make_layer("name: 'gt' type: 'ShapeOp' shape_op_param { operation: 10001 }");
    jfw::Blob<float> a(std::vector<int>{4}), b(std::vector<int>{4}), top;
    // The same dims stand in three places: the net text above, these arrays and the Python command
    // below. They must be changed together. Greater-than gives 0 1 0 0, where the last pair, 4 and
    // 4, shows that equal extents don't count as greater.
    const int x[4] = {1, 3, 1, 4}, z[4] = {2, 1, 5, 4};
    for (jfw::Blob<float>* blob : {&a, &b}) {
      blob->set_blob_dtype(jfw::DTYPE_INT32);
      blob->set_blob_type(jfw::BLOB_NEURON_SHAPE);
    }
    for (int i = 0; i < 4; ++i) {
      a.mutable_cpu_data<int32_t>()[i] = x[i];
      b.mutable_cpu_data<int32_t>()[i] = z[i];
    }
    std::vector<jfw::Blob<float>*> bottoms{&a, &b}, tops{&top};
    layer->Reshape(bottoms, tops);
    layer->Forward_cpu(bottoms, tops);
    // The shell takes the double quotes around the program, so the single quotes inside reach
    // Python unchanged. The result is printed as plain numbers, "0 1 0 0", into a file that
    // read_numbers can parse.
    const std::string command = std::string(QY_TEST_PYTHON) +
                                " -c \"import numpy as np; print(' '.join('%g' % v for v in "
                                "(np.array([1,3,1,4]) > np.array([2,1,5,4])).astype(np.float32)))"
                                "\" > '" + dir + "/numpy.txt'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<double> want =
        qynetu_test::read_numbers(qynetu_test::read_file(dir + "/numpy.txt"));
    // The type and the counts are asserted before the loop, since reading the top as floats makes
    // sense only for FP32 and the loop runs over four entries of both lists.
    ASSERT_EQ(top.get_blob_dtype(), jfw::DTYPE_FP32);
    ASSERT_EQ(top.count(), 4);
    ASSERT_EQ(want.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(top.cpu_data<float>()[i], want[i]) << i;
  }
  qynetu_test::start_core_trace(dir, true);
  EXPECT_EXIT(qynetu_test::compile_checked_and_exit(
                  dir,
                  {"qynetu: ShapeRef::add_layer_fix8b(): layer-name=rx",
                   "qynetu: ShapeOp::add_layer_fix8b(): layer-name=gt"},
                  1),
              ExitedWithCode(0), "");
}

// A reshape whose dims come from the input's own shape: ShapeRef, two
// ShapeSlice pieces of it, ShapePack joining them and ShapeAssign moving the
// data by them, the shape arithmetic folded on the host.
TEST(QynetuShapeFlat, AReshapeShapedByShapeLayersCompilesWithTheCheck) {
  const std::string dir = qynetu_test::scratch_dir("shape_flat_reshape");
  // Cuts one element out of the shape, the half-open range from begin to begin + 1. The layer and
  // its top share one name, which is how the pack below can refer to the pieces as h and w.
  const auto piece = [](const std::string& name, int begin) {
    return "layer { name: \"" + name + "\" type: \"ShapeSlice\" bottom: \"s\" top: \"" + name +
           "\" shape_slice_param { begin_index: " + std::to_string(begin) +
           " end_index: " + std::to_string(begin + 1) + " stride: 1 } }\n";
  };
  // From the shape 1 3 1 4, h takes index 1 and w takes index 3, so the pack gives 3 4. The 12
  // elements of x fill a 3 by 4 result exactly; other input dims would need pieces whose product
  // still matches the element count.
  ASSERT_TRUE(qynetu_test::write_jmodel(
      dir, "net",
      "name: \"r\"\n" + qynetu_test::input("x", "dim: 1 dim: 3 dim: 1 dim: 4", "INT8") +
          "layer { name: \"rx\" type: \"ShapeRef\" bottom: \"x\" top: \"s\" }\n" +
          piece("h", 1) + piece("w", 3) +
          "layer { name: \"p\" type: \"ShapePack\" bottom: \"h\" bottom: \"w\" top: \"p\" "
          "shape_pack_param { axis: 0 } }\n"
          "layer { name: \"y\" type: \"ShapeAssign\" bottom: \"x\" bottom: \"p\" top: \"y\" }\n"
          "layer { name: \"out\" type: \"Output\" bottom: \"y\" }\n"));
  qynetu_test::start_core_trace(dir, true);
  EXPECT_EXIT(qynetu_test::compile_checked_and_exit(
                  dir,
                  {"qynetu: ShapeRef::add_layer_fix8b(): layer-name=rx",
                   "qynetu: ShapeSlice::add_layer_fix8b(): layer-name=h",
                   "qynetu: ShapePack::add_layer_fix8b(): layer-name=p",
                   "qynetu: ShapeAssign::add_layer_fix8b(): layer-name=y"},
                  1),
              ExitedWithCode(0), "");
}

}  // namespace

namespace {

// The core's shape layers of a graph built by the flat builders, exported
// as a float jmodel: the framework's shape layers by meaning, and their
// forward gives the values of the shape arithmetic.
TEST(QynetuShapeFlat, CoreShapeLayersExportAsTheFrameworksShapeLayers) {
  const std::string dir = qynetu_test::scratch_dir("shape_flat_export");
  qynetu_test::start_core_trace(dir, true);
  static const int kShape[4] = {1, 2, 3, 4};
  void* h = create_qycompiler_dir("QY7104X", dir.c_str());
  // Gives the graph a data tensor d of shape 1 2 3 4 to take the shape from. Everything after it
  // is computed from that shape and never from the data in d.
  add_relu_layer(h, kShape, 4, "data", kShape, 4, "d", 0, 0);
  add_shape_ref_layer(h, "d", kShape, 4, "s");                       // 1 2 3 4
  add_shape_reverse_layer(h, "s", 0, "r");                           // 4 3 2 1
  // The builder takes the core's number for MIN. In the exported text the same layer must read
  // op=5, the reverse of the mapping the ShapeOp converter makes.
  add_shape_op_layer(h, "s", "r", 10000, "o");                       // 1 2 2 1
  const char* pair[] = {"s", "r"};
  add_shape_pack_layer_v2(h, pair, 2, 0, "p");                       // 1 2 3 4 4 3 2 1
  const int order[] = {3, 0, 1, 2};
  add_shape_reorder_layer(h, "s", order, 4, "ro");                   // 4 1 2 3
  // Without axes the whole list is reduced, and keep = 1 leaves a result of one element that can
  // be packed. The mean of 1 2 3 4 is 2.5 and becomes 2 in integers. Together with the maximum, 4,
  // it forms the target shape 2 by 4 for the reshape of the eight values in p.
  add_shape_reduce_layer(h, "s", nullptr, 0, 1, 0, "two");           // [2]
  add_shape_reduce_layer(h, "s", nullptr, 0, 1, 2, "four");          // [4]
  const char* halves[] = {"two", "four"};
  add_shape_pack_layer_v2(h, halves, 2, 0, "dims");                  // 2 4
  add_shape_reshape_layer(h, "p", "dims", "pr");                     // [[1,2,3,4],[4,3,2,1]]
  const int axis0[] = {0};
  // The product down the two rows of pr, without keeping the axis: 1x4, 2x3, 3x2 and 4x1 give 4 6
  // 6 4.
  add_shape_reduce_layer(h, "pr", axis0, 1, 0, 4, "q");              // 4 6 6 4
  add_shape_reduce_layer(h, "s", nullptr, 0, 0, 3, "lo");            // 1
  add_shape_reduce_layer(h, "s", nullptr, 0, 0, 0, "mean");          // 2
  add_shape_reduce_layer(h, "s", nullptr, 0, 0, 1, "sum");           // 10
  // The builder takes start, delta and limit, so this counts from 1 in steps of 2 up to but not
  // including 10. The framework's layer lists start, limit and delta, which is why the export is
  // expected to read ShapeRange(lo,sum,mean).
  add_shape_range_layer(h, "lo", "mean", "sum", "range");            // 1 3 5 7 9
  for (const char* out : {"o", "q", "range", "ro"}) add_output_layer_v2(h, out);
  set_enable_output_whitelist(h, 1);
  // The child saves into the fresh folder of this process's compiler
  // object, read while it lives.
  const std::string fresh = qycompiler_staged_folder(dir.c_str());
  // The save runs in a child that inherits the graph behind h, so the parent can go on and read
  // the files afterwards. The child's exit code of 0 shows only that the save returned; the
  // contents are checked below.
  EXPECT_EXIT(
      [&]() {
        _qycompiler_save_jmodel(h, (dir + "/s.fp32jmodel").c_str());
        exit(0);
      }(),
      ExitedWithCode(0), "");
  jfw::NetParameter text;
  ASSERT_TRUE(jfw::ReadProtoFromTextFile(fresh + "/s.prototxt", &text));
  std::map<std::string, std::string> layers;  // top -> type and what it reads
  for (const jfw::LayerParameter& l : text.layer()) {
    // The map is keyed by the one top of a layer, so layers with no top or with several are left
    // out.
    if (l.top_size() != 1) continue;
    std::string d = l.type() + "(";
    for (int i = 0; i < l.bottom_size(); ++i) d += (i ? "," : "") + l.bottom(i);
    d += ")";
    // Parameters are added only when the exported layer carries the message. An expected text such
    // as "axis=0" therefore also demands that the message was written, even where its value equals
    // the default.
    if (l.has_shape_op_param()) d += " op=" + std::to_string(l.shape_op_param().operation());
    if (l.has_shape_pack_param()) d += " axis=" + std::to_string(l.shape_pack_param().axis());
    if (l.has_shape_reverse_param()) d += " axis=" + std::to_string(l.shape_reverse_param().axis());
    if (l.has_shape_reduce_param()) {
      const auto& r = l.shape_reduce_param();
      d += " axes={" + joined(std::vector<int>(r.axis_list().begin(), r.axis_list().end())) +
           "} keep=" + std::to_string(r.keep_dims()) + " method=" +
           std::to_string(r.reduce_method());
    }
    if (l.has_shape_reorder_param()) {
      const auto& r = l.shape_reorder_param();
      // The count is written before the list, as in "4:{3,0,1,2}", because the two are separate
      // fields and the converter refuses a layer where they disagree.
      d += " order=" + std::to_string(r.order_num()) + ":{" +
           joined(std::vector<int>(r.order().begin(), r.order().end())) + "}";
    }
    layers[l.top(0)] = d;
  }
  const std::map<std::string, std::string> want = {
      {"s", "ShapeRef(d)"},
      {"r", "ShapeReverse(s) axis=0"},
      {"o", "ShapeOp(s,r) op=5"},
      {"p", "ShapePack(s,r) axis=0"},
      {"q", "ShapeReduce(pr) axes={0} keep=0 method=4"},
      {"lo", "ShapeReduce(s) axes={} keep=0 method=3"},
      {"mean", "ShapeReduce(s) axes={} keep=0 method=0"},
      {"sum", "ShapeReduce(s) axes={} keep=0 method=1"},
      {"range", "ShapeRange(lo,sum,mean)"},
      {"ro", "ShapeReorder(s) order=4:{3,0,1,2}"},
      {"two", "ShapeReduce(s) axes={} keep=1 method=0"},
      {"dims", "ShapePack(two,four) axis=0"},
      {"pr", "ShapeReshape(p,dims)"},
  };
  // Only the listed tops are compared, so further layers in the export, such as the one that makes
  // d, don't matter. A top that is missing reads as an empty text and fails under its own name.
  for (const auto& w : want) EXPECT_EQ(layers[w.first], w.second) << w.first;

  jfw::Jfw::set_mode(jfw::Jfw::CPU);
  jfw::Net<float> net(fresh + "/s.prototxt", fresh + "/s.fp32jmodel", jfw::TEST, 0, nullptr);
  // No input data is set before this. The compared blobs depend only on the input's shape, so
  // their values are fixed whatever the data holds.
  net.Forward();
  // The shapes are compared as well as the values. For pr that matters, since its eight values are
  // the same as p's and only the shape {2,4} shows that the reshape took place.
  const std::map<std::string, std::pair<std::vector<int>, std::vector<double>>> values = {
      {"o", {{4}, {1, 2, 2, 1}}},
      {"q", {{4}, {4, 6, 6, 4}}},
      {"range", {{5}, {1, 3, 5, 7, 9}}},
      {"pr", {{2, 4}, {1, 2, 3, 4, 4, 3, 2, 1}}},
      {"ro", {{4}, {4, 1, 2, 3}}},
  };
  for (const auto& v : values) {
    auto blob = net.blob_by_name(v.first);
    ASSERT_NE(blob, nullptr) << v.first;
    EXPECT_EQ(blob->shape(), v.second.first) << v.first;
    EXPECT_EQ(qynetu_test::blob_values(*blob), v.second.second) << v.first;
  }
  // Comes last because the exported files lie in the folder of this compiler object, and the net
  // above was loaded from them.
  delete_qycompiler(h);
}

}  // namespace
