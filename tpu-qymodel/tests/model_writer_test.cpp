#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "qymodel_test_util.h"

namespace qymodel_test {
namespace {

using qymodel::Binary;
using qymodel::ModelGen;
using qymodel::NetParameterT;

void expect_binary(const Binary& b, uint64_t start, uint64_t size) {
  EXPECT_EQ(b.start(), start);
  EXPECT_EQ(b.size(), size);
}

TEST(ModelGenTest, WriteBinaryStoresEachDistinctBlobOnce) {
  ModelGen gen(64);
  Bytes a = bytes_of("ABCDE");
  Bytes b = bytes_of("xyz");
  expect_binary(gen.WriteBinary(a.size(), a.data()), 0, 5);
  expect_binary(gen.WriteBinary(a.size(), a.data()), 0, 5);  // equal: shared
  expect_binary(gen.WriteBinary(3, a.data()), 5, 3);         // prefix: new blob
  Binary empty = gen.WriteBinary(0, nullptr);                // at the current end
  expect_binary(empty, 8, 0);
  expect_binary(gen.WriteBinary(b.size(), b.data()), 8, 3);
  expect_binary(gen.WriteBinary(0, b.data()), 8, 0);  // matches the first empty blob
  expect_binary(gen.WriteBinary(b.size(), b.data()), 8, 3);

  gen.AddChip("QY7104X");
  add_stage(gen, "net", *simple_stage({1, 3, 8, 8}));
  uint64_t total = gen.Finish();
  std::string path = temp_path("dedup.qymodel");
  gen.Save(path);
  Bytes file = read_file(path);
  ASSERT_EQ(file.size(), total);
  qymodel::MODEL_HEADER_T header;
  std::memcpy(&header, file.data(), sizeof(header));
  EXPECT_EQ(header.binary_size, 11u);
  EXPECT_EQ(std::string(file.end() - 11, file.end()), "ABCDEABCxyz");
}

// Blobs filled in place land, share and read back exactly as copied ones:
// the same starts, sizes and bytes of the binary area, the area zeroed.
TEST(ModelGenTest, FilledBlobsMatchCopiedOnes) {
  const std::vector<std::string> blobs = {"ABCDE", "ABCDE", "ABC", "", "xyz", "", "xyz", "ABC"};
  ModelGen copied(0), filled(0);
  for (const std::string& text : blobs) {
    SCOPED_TRACE("blob \"" + text + "\"");
    const Bytes b = bytes_of(text);
    const Binary want = copied.WriteBinary(b.size(), b.data());
    const Binary got = filled.WriteBinary(b.size(), [&](uint8_t* area) {
      for (size_t i = 0; i < b.size(); ++i) {
        EXPECT_EQ(area[i], 0) << "byte " << i;
        area[i] = b[i];
      }
    });
    expect_binary(got, want.start(), want.size());
  }
  std::vector<Bytes> files;
  for (ModelGen* gen : {&copied, &filled}) {
    gen->AddChip("QY7104X");
    add_stage(*gen, "net", *simple_stage({1, 3, 8, 8}));
    files.emplace_back(gen->Finish());
    gen->Save(files.back().data());
  }
  // The header's time stamp aside, the models are the same bytes.
  ASSERT_EQ(files[0].size(), files[1].size());
  EXPECT_EQ(std::string(files[1].end() - 11, files[1].end()), "ABCDEABCxyz");
  EXPECT_TRUE(std::equal(files[0].end() - 11, files[0].end(), files[1].end() - 11));
}

// A blob filled in place finds its whole area zero even where a dropped
// equal blob wrote before it, with the area reserved up front and with the
// area growing (moved to a larger block) under it.
TEST(ModelGenTest, FilledAreaIsZeroAfterDroppedBlobs) {
  for (const uint32_t reserve : {0u, 1u << 16}) {
    SCOPED_TRACE("reserve " + std::to_string(reserve));
    ModelGen gen(reserve);
    const Bytes ones(300, 0xFF);
    expect_binary(gen.WriteBinary(ones.size(), ones.data()), 0, 300);
    auto write_ones = [&](uint8_t* area) { std::memset(area, 0xFF, 300); };
    // Equal to the first: written at 300, then dropped.
    expect_binary(gen.WriteBinary(300, write_ones), 0, 300);
    // Shorter than, equal to and longer than the dropped bytes; the last
    // one grows an unreserved area many times over.
    uint64_t start = 300;
    for (const uint64_t size : {uint64_t(120), uint64_t(300), uint64_t(40000)}) {
      uint64_t nonzero = 0;
      const Binary got = gen.WriteBinary(size, [&](uint8_t* area) {
        for (uint64_t i = 0; i < size; ++i) nonzero += area[i] != 0;
        std::memset(area, 0x5A, size);
        area[0] = uint8_t(size);  // each blob distinct
      });
      EXPECT_EQ(nonzero, 0u) << "blob of " << size << " bytes";
      expect_binary(got, start, size);
      start += size;
      // An equal one is dropped again and leaves its bytes behind.
      gen.WriteBinary(size, [&](uint8_t* area) {
        std::memset(area, 0x5A, size);
        area[0] = uint8_t(size);
      });
    }
  }
}

// Blobs of pieces kept elsewhere land, share and read back exactly as the
// same bytes copied: starts and sizes, sharing in either direction, the
// file and the in-memory model; zero where no piece lies.
TEST(ModelGenTest, BlobsOfPiecesMatchCopiedOnes) {
  using qymodel::BinaryPiece;
  const Bytes image = pattern(5000, 3);
  struct Case {
    const char* what;
    uint64_t size;
    std::vector<BinaryPiece> pieces;  // into `image`
  };
  const std::vector<Case> cases = {
      {"one piece, the whole blob", 5000, {{0, image.data(), 5000}}},
      {"gaps before, between and after", 4000,
       {{10, image.data(), 100}, {110, image.data() + 200, 50}, {3000, image.data() + 7, 900}}},
      {"empty pieces are skipped", 300, {{5, image.data(), 0}, {5, image.data() + 1, 20}}},
      {"no pieces: all zero", 700, {}},
      {"the same as the second", 4000,
       {{10, image.data(), 100}, {110, image.data() + 200, 50}, {3000, image.data() + 7, 900}}},
      {"the same bytes cut differently", 4000,
       {{10, image.data(), 40}, {50, image.data() + 40, 60}, {110, image.data() + 200, 50},
        {3000, image.data() + 7, 900}}},
      {"equal to an all-zero blob copied", 700, {{100, image.data(), 0}}},
      {"empty", 0, {}},
  };
  // The same blobs as plain bytes, assembled here.
  auto assembled = [](const Case& c) {
    Bytes b(c.size, 0);
    for (const BinaryPiece& p : c.pieces) std::copy(p.data, p.data + p.size, b.begin() + p.offset);
    return b;
  };
  // Copied ones first in one model, blobs of pieces first in the other, and
  // each model given the other kind afterwards: every blob shares with its
  // equal of either kind.
  ModelGen copied(0), borrowed(0);
  std::vector<Bytes> kept;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kept.push_back(assembled(c));
    const Binary want = copied.WriteBinary(kept.back().size(), kept.back().data());
    const Binary got = borrowed.WriteBinary(c.size, c.pieces);
    expect_binary(got, want.start(), want.size());
    uint8_t digest[qymodel::SHA256_LEN], want_digest[qymodel::SHA256_LEN];
    qymodel::CalcSha256(c.size, c.pieces, digest);
    qymodel::CalcSha256(kept.back().data(), kept.back().size(), want_digest);
    EXPECT_EQ(hex(digest, sizeof(digest)), hex(want_digest, sizeof(want_digest)));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const Binary first = copied.WriteBinary(kept[i].size(), kept[i].data());
    expect_binary(copied.WriteBinary(cases[i].size, cases[i].pieces), first.start(), first.size());
    const Binary other = borrowed.WriteBinary(kept[i].size(), kept[i].data());
    expect_binary(other, first.start(), first.size());
  }
  std::vector<Bytes> models;
  for (ModelGen* gen : {&copied, &borrowed}) {
    gen->AddChip("QY7104X");
    add_stage(*gen, "net", *simple_stage({1, 3, 8, 8}));
    const uint64_t total = gen->Finish();
    Bytes in_memory(total);
    gen->Save(in_memory.data());
    const std::string path = temp_path("pieces.qymodel");
    gen->Save(path);
    EXPECT_EQ(read_file(path), in_memory);
    models.push_back(in_memory);
  }
  // The header's time stamp aside, the two models are the same bytes.
  ASSERT_EQ(models[0].size(), models[1].size());
  const size_t area = 5000 + 4000 + 300 + 700;
  EXPECT_TRUE(std::equal(models[0].end() - area, models[0].end(), models[1].end() - area));
  Bytes expected;
  for (size_t i : {0, 1, 2, 3}) expected.insert(expected.end(), kept[i].begin(), kept[i].end());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), models[1].end() - area));
}

// A model of many runs (more than one system call takes) and a run larger
// than the writer's buffers is written whole and in order.
TEST(ModelGenTest, ManyRunsAreWrittenInOrder) {
  ModelGen gen(0);
  const Bytes large = pattern(3 << 20, 11);
  std::vector<qymodel::BinaryPiece> pieces;
  for (uint64_t i = 0; i < 3000; ++i) pieces.push_back({i * 1000, large.data() + i * 997, 10});
  gen.WriteBinary(3000 * 1000, pieces);
  Bytes expected(3000 * 1000, 0);
  for (const qymodel::BinaryPiece& p : pieces) std::copy(p.data, p.data + 10, &expected[p.offset]);
  for (int i = 0; i < 2000; ++i) {  // small copied blobs, 256 of them distinct
    const Bytes b = pattern(3, uint8_t(i));
    if (gen.WriteBinary(3, b.data()).start() == expected.size()) {
      expected.insert(expected.end(), b.begin(), b.end());
    }
  }
  ASSERT_EQ(expected.size(), 3000 * 1000 + 256 * 3);
  gen.WriteBinary(large.size(), {{0, large.data(), large.size()}});
  expected.insert(expected.end(), large.begin(), large.end());
  gen.AddChip("QY7104X");
  add_stage(gen, "net", *simple_stage({1, 3, 8, 8}));
  const uint64_t total = gen.Finish();
  const std::string path = temp_path("runs.qymodel");
  gen.Save(path);
  const Bytes file = read_file(path);
  ASSERT_EQ(file.size(), total);
  ASSERT_GE(file.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.end() - expected.size()));
}

// The header written for a tiny model, checked byte by byte.
TEST(ModelGenTest, HeaderBytesAndSizes) {
  ModelGen gen(0);
  Bytes blob = bytes_of("0123456");
  gen.WriteBinary(blob.size(), blob.data());
  gen.AddChip("QY7102");
  add_stage(gen, "net", *simple_stage({1, 3, 8, 8}));
  uint64_t total = gen.Finish();
  std::string path = temp_path("header.qymodel");
  gen.Save(path);
  Bytes file = read_file(path);

  ASSERT_GT(file.size(), 64u);
  EXPECT_EQ(file.size(), total);
  uint32_t fb_size = file[8] | (file[9] << 8) | (file[10] << 16) | (uint32_t(file[11]) << 24);
  const Bytes expected_head = {0xEE, 0xAA, 0x55, 0xFF, 64, 0, 0, 0};
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), expected_head);
  EXPECT_EQ(Bytes(file.begin() + 12, file.begin() + 16), Bytes({7, 0, 0, 0}));
  EXPECT_EQ(Bytes(file.begin() + 16, file.begin() + 64), Bytes(48, 0));
  EXPECT_EQ(uint64_t(64) + fb_size + 7, file.size());
  EXPECT_EQ(fb_size % 8, 0u);  // the builder aligns the buffer to 8 bytes
  EXPECT_EQ(std::string(file.end() - 7, file.end()), "0123456");

  // The in-memory copy has exactly the bytes of the file.
  Bytes memory(total, 0xCC);
  gen.Save(memory.data());
  EXPECT_EQ(memory, file);
}

// A link planted where the model goes is replaced, never written through,
// and no temporary file stays beside the model.
TEST(ModelGenTest, SaveReplacesALinkAtItsPath) {
  ModelGen gen(0);
  gen.AddChip("QY7102");
  add_stage(gen, "net", *simple_stage({1, 3, 8, 8}));
  const uint64_t total = gen.Finish();
  const std::string dir = temp_path("linked");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/out");
  write_file(dir + "/victim", bytes_of("kept"));
  std::filesystem::create_symlink(dir + "/victim", dir + "/out/compilation.qymodel");
  gen.Save(dir + "/out/compilation.qymodel");
  EXPECT_EQ(read_file(dir + "/victim"), bytes_of("kept"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir + "/out/compilation.qymodel"));
  Bytes memory(total, 0);
  gen.Save(memory.data());
  EXPECT_EQ(read_file(dir + "/out/compilation.qymodel"), memory);
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir + "/out")) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

size_t count_files(const std::string& dir) {
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    (void)e;
    ++files;
  }
  return files;
}

// A model saved while saves are held has no name in its folder (what was at
// the name goes, a link there without its target) until it is named; named,
// it holds what an unheld save writes, with the same mode. Saved twice, the
// later model takes the name.
TEST(ModelGenTest, HeldSavesHaveNoNameUntilNamed) {
  const std::string dir = temp_path("held");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/out");
  const std::string model = dir + "/out/compilation.qymodel";
  ModelGen first(0), second(0);
  first.AddChip("QY7102");
  add_stage(first, "net", *simple_stage({1, 3, 8, 8}));
  second.AddChip("QY7104X");
  add_stage(second, "net", *simple_stage({1, 4}));
  Bytes want(second.Finish(), 0);
  second.Save(want.data());
  first.Finish();
  struct Case {
    const char* what;
    bool link;  // a link at the name, else an earlier file
  } cases[] = {{"an earlier model", false}, {"a planted link", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir + "/out");
    std::filesystem::create_directories(dir + "/out");
    write_file(dir + "/victim", bytes_of("kept"));
    if (c.link) {
      std::filesystem::create_symlink(dir + "/victim", model);
    } else {
      write_file(model, bytes_of("earlier"));
    }
    qymodel::HoldSaves(true);
    first.Save(model);
    EXPECT_EQ(count_files(dir + "/out"), 0u);
    second.Save(model);
    EXPECT_EQ(count_files(dir + "/out"), 0u);
    qymodel::HoldSaves(false);
    std::string failed;
    EXPECT_TRUE(qymodel::NameHeldSaves(&failed)) << failed;
    EXPECT_EQ(read_file(model), want);
    EXPECT_EQ(read_file(dir + "/victim"), bytes_of("kept"));
    EXPECT_FALSE(std::filesystem::is_symlink(model));
    struct stat st {};
    ASSERT_EQ(stat(model.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(count_files(dir + "/out"), 1u);
    // Nothing is held any more; a save now writes its file at once.
    EXPECT_TRUE(qymodel::NameHeldSaves(&failed));
    std::filesystem::remove(model);
    first.Save(model);
    EXPECT_TRUE(std::filesystem::exists(model));
  }
}

// A process that ends while its model is held (a fatal line, a signal)
// leaves no model and no other file; a held model whose name cannot be
// given (a folder stands there) is reported, and nothing else is left.
TEST(ModelGenDeathTest, AHeldModelGoesWithTheProcess) {
  const std::string dir = temp_path("held_end");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string model = dir + "/compilation.qymodel";
  auto held_save = [&] {
    ModelGen gen(0);
    gen.AddChip("QY7104X");
    add_stage(gen, "n", *simple_stage({1}));
    gen.Finish();
    qymodel::HoldSaves(true);
    gen.Save(model);
  };
  write_file(model, bytes_of("earlier"));
  EXPECT_EXIT(
      {
        held_save();
        std::exit(3);
      },
      testing::ExitedWithCode(3), "");
  EXPECT_EQ(count_files(dir), 0u);
  write_file(model, bytes_of("earlier"));
  EXPECT_EXIT(
      {
        held_save();
        kill(getpid(), SIGKILL);
      },
      testing::KilledBySignal(SIGKILL), "");
  EXPECT_EQ(count_files(dir), 0u);
  EXPECT_EXIT(
      {
        held_save();
        std::filesystem::create_directories(model + "/inside");
        std::string failed;
        const bool named = qymodel::NameHeldSaves(&failed);
        std::fprintf(stderr, "named %d %s\n", named, failed.c_str());
        std::exit(4);
      },
      testing::ExitedWithCode(4), "named 0 " + escape_regex(model));
  EXPECT_EQ(count_files(dir), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(model));
}

TEST(ModelGenTest, DefaultsAreNotStoredAndRootFieldsAreSet) {
  ModelGen gen(0);
  gen.AddChip("QY7104");
  auto stage = simple_stage({1, 3, 8, 8});
  stage->output_tensor[0]->scale = 1.0f;
  stage->sub_net[0]->id = -1;
  stage->ctx_size = 4096;
  add_stage(gen, "net", *stage);
  auto second = simple_stage({1, 3, 16, 16});
  second->ctx_size = 8192;
  add_stage(gen, "net", *second);
  gen.Finish();

  const qymodel::Model* model = qymodel::GetModel(gen.GetBufferPointer());
  EXPECT_EQ(model->type()->str(), "B");
  EXPECT_EQ(model->version()->str(), "2.2");
  EXPECT_EQ(model->chip()->str(), "QY7104");
  EXPECT_EQ(model->neuron_size(), 8192u);
  ASSERT_FALSE(model->time()->str().empty());
  EXPECT_EQ(model->time()->str().back(), '\n');
  EXPECT_EQ(model->time()->size(), 25u);  // "Www Mmm dd hh:mm:ss yyyy\n"

  const auto* p = model->net()->Get(0)->parameter()->Get(0);
  const auto* out = reinterpret_cast<const flatbuffers::Table*>(p->output_tensor()->Get(0));
  const auto* in = reinterpret_cast<const flatbuffers::Table*>(p->input_tensor()->Get(0));
  const auto* sn = reinterpret_cast<const flatbuffers::Table*>(p->sub_net()->Get(0));
  EXPECT_FALSE(out->CheckField(qymodel::Tensor::VT_SCALE));
  EXPECT_TRUE(in->CheckField(qymodel::Tensor::VT_SCALE));
  EXPECT_FALSE(sn->CheckField(qymodel::SubNet::VT_ID));
  EXPECT_EQ(p->sub_net()->Get(0)->id(), -1);
  EXPECT_FLOAT_EQ(p->output_tensor()->Get(0)->scale(), 1.0f);
}

TEST(ModelGenTest, StagesGroupByNameWithIndices) {
  ModelGen gen(0);
  gen.AddChip("QY7104X");
  struct Row {
    std::string net;
    std::vector<uint64_t> shape;
    size_t subnets;
    uint32_t net_idx, stage_idx;
  };
  // Three and five subnets agree: both have more than one.
  const Row rows[] = {{"a", {1, 3, 8, 8}, 3, 0, 0},
                      {"b", {1, 3, 8, 8}, 1, 1, 0},
                      {"a", {1, 3, 16, 16}, 5, 0, 1},
                      {"a", {2, 3, 8, 8}, 3, 0, 2}};
  for (const Row& row : rows) {
    uint32_t net_idx = 99, stage_idx = 99;
    add_stage(gen, row.net, *simple_stage(row.shape, 0, row.subnets), &net_idx, &stage_idx);
    EXPECT_EQ(net_idx, row.net_idx) << row.net;
    EXPECT_EQ(stage_idx, row.stage_idx) << row.net;
  }
  gen.Finish();
  const auto* nets = qymodel::GetModel(gen.GetBufferPointer())->net();
  ASSERT_EQ(nets->size(), 2u);
  EXPECT_EQ(nets->Get(0)->name()->str(), "a");
  EXPECT_EQ(nets->Get(0)->parameter()->size(), 3u);
  EXPECT_EQ(nets->Get(1)->parameter()->size(), 1u);
  EXPECT_EQ(
      nets->Get(0)->parameter()->Get(1)->input_tensor()->Get(0)->shape()->Get(0)->dim()->Get(2),
      16u);
}

// Two stages of the net "n": the first is simple_stage({1,3,8,8}); the
// second is changed by `change`; the expected report lines follow.
struct ConflictCase {
  const char* what;
  std::function<void(NetParameterT&)> change;
  std::string error;  // the ERROR line of the tensor comparison, or empty
  std::string fatal;
};

TEST(ModelGenDeathTest, ConflictingStagesEndWithTheirReport) {
  const std::vector<ConflictCase> cases = {
      // Checked before the (identical) inputs.
      {"kind",
       [](NetParameterT& p) {
         p.input_tensor[0]->shape[0]->dim = {1, 3, 8, 8};
         p.is_dynamic = 1;
       },
       "", "net[n] cannot has dynamic and static at the same time"},
      {"same shapes",
       [](NetParameterT& p) {
         p.input_tensor[0]->shape[0]->dim = {1, 3, 8, 8};
       },
       "tensor shape should not be the same", "net[n] input tensors is conflict"},
      {"count", [](NetParameterT& p) { p.input_tensor.push_back(make_tensor("x", {{1}})); },
       "tensor size is not the same, [1] vs [2]", "net[n] input tensors is conflict"},
      {"name", [](NetParameterT& p) { p.input_tensor[0]->name = "image"; },
       "tensor name is not the same, [data] vs [image]", "net[n] input tensors is conflict"},
      {"type", [](NetParameterT& p) { p.input_tensor[0]->data_type = 3; },
       "tensor type is not the same, [2] vs [3]", "net[n] input tensors is conflict"},
      {"scale", [](NetParameterT& p) { p.input_tensor[0]->scale = 0.25f; },
       "tensor scale is not the same, [0.5] vs [0.25]", "net[n] input tensors is conflict"},
      {"zero point", [](NetParameterT& p) { p.input_tensor[0]->zero_point = 3; },
       "tensor zero_point is not the same, [0] vs [3]", "net[n] input tensors is conflict"},
      {"shape count",
       [](NetParameterT& p) {
         auto s = std::make_unique<qymodel::ShapeT>();
         s->dim = {1, 3, 4, 4};
         p.input_tensor[0]->shape.push_back(std::move(s));
       },
       "tensor shape count is not the same, [1] vs [2]", "net[n] input tensors is conflict"},
      {"dynamic", [](NetParameterT& p) { p.n_dynamic = 1; }, "", "net[n] dynamic is conflict."},
      {"subnets",
       [](NetParameterT& p) {
         for (int i = 1; i < 3; ++i) p.sub_net.push_back(std::make_unique<qymodel::SubNetT>());
       },
       "", "net[n] sub net is conflict."},
  };
  for (const ConflictCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string re = fatal_re("AddNet", c.fatal);
    if (!c.error.empty()) re = report_re("IsTensorConflict", "ERROR", c.error) + "\n" + re;
    EXPECT_QYMODEL_DEATH(
        {
          ModelGen gen(0);
          gen.AddChip("QY7104X");
          add_stage(gen, "n", *simple_stage({1, 3, 8, 8}));
          auto second = simple_stage({1, 3, 16, 16});
          c.change(*second);
          add_stage(gen, "n", *second);
        },
        "^" + re + "\n$");
  }
}

TEST(ModelGenDeathTest, MisuseIsFatal) {
  EXPECT_QYMODEL_DEATH(
      {
        ModelGen gen(0);
        gen.AddChip("QY7104X");
        gen.Finish();
      },
      fatal_re("Finish", "there is no net"));
  EXPECT_QYMODEL_DEATH(ModelGen(0).AddChip(""), fatal_re("AddChip", "!arch_name.empty()"));
  // The header keeps the binary area's size in 32 bits: refused before any copy.
  EXPECT_QYMODEL_DEATH(
      {
        ModelGen gen(0);
        Bytes small = pattern(16, 0);
        gen.WriteBinary(small.size(), small.data());
        gen.WriteBinary(uint64_t(UINT32_MAX) - 15, small.data());
      },
      fatal_re("WriteBinary", "binary area exceeds 4 GiB: 16 + 4294967280 bytes"));
  EXPECT_QYMODEL_DEATH(ModelGen(0).WriteBinary(4, nullptr),
                       fatal_re("WriteBinary", "data != NULL"));
  // Pieces outside the blob, out of order or without bytes are refused.
  const uint8_t bytes[8] = {};
  const std::vector<std::pair<std::vector<qymodel::BinaryPiece>, std::string>> bad = {
      {{{0, nullptr, 4}}, "data != NULL"},
      {{{14, bytes, 4}}, "piece [14, +4) overlaps the one before it or lies outside the blob of "
                         "16 bytes"},
      {{{4, bytes, 4}, {6, bytes, 2}},
       "piece [6, +2) overlaps the one before it or lies outside the blob of 16 bytes"},
      {{{8, bytes, 4}, {0, bytes, 2}},
       "piece [0, +2) overlaps the one before it or lies outside the blob of 16 bytes"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.second);
    EXPECT_QYMODEL_DEATH(ModelGen(0).WriteBinary(16, c.first), fatal_re("check_pieces", c.second));
    uint8_t out[qymodel::SHA256_LEN];
    EXPECT_QYMODEL_DEATH(qymodel::CalcSha256(16, c.first, out), fatal_re("check_pieces", c.second));
  }
  EXPECT_QYMODEL_DEATH(
      {
        ModelGen gen(0);
        add_stage(gen, "", *simple_stage({1}));
      },
      fatal_re("AddNet", "net_name.empty() == false"));
  auto finished = [](ModelGen& gen) {
    gen.AddChip("QY7104X");
    add_stage(gen, "n", *simple_stage({1}));
    gen.Finish();
  };
  EXPECT_QYMODEL_DEATH(
      {
        ModelGen gen(0);
        finished(gen);
        gen.Save("/nonexistent_dir/x.qymodel");
      },
      fatal_re("Save", "Save file[/nonexistent_dir/x.qymodel] failed."));
  EXPECT_QYMODEL_DEATH(
      {
        ModelGen gen(0);
        finished(gen);
        gen.Save(std::string());
      },
      fatal_re("Save", "!filename.empty()"));
  EXPECT_QYMODEL_DEATH(
      {
        ModelGen gen(0);
        finished(gen);
        gen.Save(static_cast<void*>(nullptr));
      },
      fatal_re("Save", "buffer != NULL"));
}

TEST(ModelGenDeathTest, SaveWithoutFinishIsFatalNotAGarbageFile) {
  EXPECT_QYMODEL_DEATH(
      {
        ModelGen gen(0);
        gen.AddChip("QY7104X");
        add_stage(gen, "n", *simple_stage({1}));
        gen.Save(temp_path("unfinished.qymodel"));
      },
      fatal_re("MakeHeader", "model is not finished"));
}

}  // namespace
}  // namespace qymodel_test
