/*
 * Damages copies of a small valid model image and checks how the reader ends the process: with the
 * expected message, or, for random damage, without a signal. The image is a 64-byte header, then
 * the FlatBuffer, then the area of binary blobs. The header holds the magic at byte 0, its own
 * size at 4, the FlatBuffer size at 8 and the binary size at 12. Fatal cases run as death tests in
 * child processes, so the parent's image and context stay usable for the next case.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <functional>
#include <random>

#include "qymodel_test_util.h"

namespace qymodel_test {
namespace {

using qymodel::Binary;
using qymodel::ModelCtx;
using qymodel::ModelGen;

// One net with a coefficient blob and command groups, as file bytes.
Bytes small_model_bytes() {
  ModelGen gen(0);
  gen.AddChip("QY7104X");
  auto stage = simple_stage({1, 3, 8, 8});
  // ReadBinaryStaysInsideTheBlobAndTheArea rebuilds this pattern to compare what it reads, so size
  // and seed must change in both places.
  Bytes coeff = pattern(100, 9);
  stage->coeff_mem = std::make_unique<qymodel::CoeffMemT>();
  // Filler, not a hash of coeff; no test here compares it.
  stage->coeff_mem->check_code.assign(32, 1);
  stage->coeff_mem->binary_coeff =
      std::make_unique<Binary>(gen.WriteBinary(coeff.size(), coeff.data()));
  auto group = std::make_unique<qymodel::CmdGroupT>();
  group->gdma_num = 2;
  // The group needs stored bytes because get_qymodel_mem_info, which walk_model calls, is fatal
  // for commands without them. With the coefficients this makes a binary area of 164 bytes.
  group->binary_gdma = std::make_unique<Binary>(gen.WriteBinary(64, pattern(64, 1).data()));
  stage->cmd_group.push_back(std::move(group));
  add_stage(gen, "n", *stage);
  // Finish returns the size of the whole image, so it has to run before the buffer can be
  // allocated and filled by Save.
  Bytes image(gen.Finish());
  gen.Save(image.data());
  return image;
}

// memcpy lets the offset be unaligned. Neither helper checks bounds: at + 4 must not exceed the
// buffer's size.
void set_u32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
uint32_t get_u32(const Bytes& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

struct BrokenCase {
  const char* what;
  std::function<void(Bytes&)> damage;
  std::string file_text;    // after "File[<path>] " or the whole line when starting with "Model"
  std::string memory_text;  // the memory form's line
};

TEST(ModelReaderDeathTest, BrokenHeadersAndBuffersAreReported) {
  // The number of dots tells which check stopped the reader: one for the length, two for the
  // magic, three for the sizes in the header, four for the FlatBuffer. In the wrapping case the
  // binary size is 164, so the value stored is 2^32 - 64 - 164 + 10 = 4294967078.
  const std::vector<BrokenCase> cases = {
      {"header only", [](Bytes& b) { b.resize(64); }, "is broken .", "Qymodel data is broken ."},
      {"wrong magic",
       [](Bytes& b) {
         // One byte more than the bare header passes the length check, so the magic is what stops
         // this case.
         b.resize(65);
         b[0] ^= 1;
       },
       "is broken ..", "Qymodel data is broken .."},
      {"one byte short", [](Bytes& b) { b.pop_back(); }, "is broken ...",
       "Qymodel data is broken ..."},
      // 64 + this + binary size wraps around to 10 in 32 bits.
      {"sizes wrap in 32 bits",
       [](Bytes& b) { set_u32(b, 8, uint32_t(0) - 64 - get_u32(b, 12) + 10); }, "is broken ...",
       "Qymodel data is broken ..."},
      {"header size too small", [](Bytes& b) { set_u32(b, 4, 0); }, "is broken ...",
       "Qymodel data is broken ..."},
      {"root offset out of the buffer", [](Bytes& b) { set_u32(b, 64, 0x7FFFFF00); }, "Model file",
       "Model data is broken ...."},
      {"empty flatbuffer",
       [](Bytes& b) {
         // Counts the FlatBuffer's bytes as binary ones, so the total still matches the length and
         // only verification can refuse the model. The old size must be read before the next line
         // clears it.
         set_u32(b, 12, get_u32(b, 12) + get_u32(b, 8));
         set_u32(b, 8, 0);
       },
       "Model file", "Model data is broken ...."},
  };
  const Bytes good = small_model_bytes();
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = good;
    c.damage(bytes);
    std::string path = temp_path("broken.qymodel");
    write_file(path, bytes);
    std::string file_line = c.file_text == "Model file"
                                ? fatal_re("ModelCtx", "Model file[" + path + "] is broken.")
                                : fatal_re("ModelCtx", "File[" + path + "] " + c.file_text);
    std::string memory_line = fatal_re("ModelCtx", c.memory_text);
    // Both anchors make this line the whole output, so these cases must not print any further
    // model information.
    EXPECT_QYMODEL_DEATH(ModelCtx ctx(path), "^" + file_line + "\n$");
    EXPECT_QYMODEL_DEATH(ModelCtx ctx(bytes.data(), bytes.size()), "^" + memory_line + "\n$");
  }
  EXPECT_QYMODEL_DEATH(
      ModelCtx ctx(temp_path("missing.qymodel")),
      fatal_re("ModelCtx", "File[" + temp_path("missing.qymodel") + "] open failed."));
  EXPECT_QYMODEL_DEATH(ModelCtx ctx(nullptr, 100), fatal_re("ModelCtx", "qymodel_data != NULL"));
}

// A root whose strings are intact but whose required net list is missing:
// the report names the model's version, chip and date.
TEST(ModelReaderDeathTest, FailedVerificationPrintsTheModelInformation) {
  // The table is put together by hand because the generated builder asserts that required fields
  // are set. The strings come before StartTable, as FlatBuffers does not allow them to be created
  // inside an open table.
  flatbuffers::FlatBufferBuilder fbb(1024, nullptr, false, 8);
  auto type = fbb.CreateString("B");
  auto version = fbb.CreateString("2.1");
  auto time = fbb.CreateString("Mon Dec  1 10:00:00 2025\n");
  auto chip = fbb.CreateString("QY5180");
  auto start = fbb.StartTable();
  fbb.AddOffset(qymodel::Model::VT_TYPE, type);
  fbb.AddOffset(qymodel::Model::VT_VERSION, version);
  fbb.AddOffset(qymodel::Model::VT_TIME, time);
  fbb.AddOffset(qymodel::Model::VT_CHIP, chip);
  fbb.Finish(flatbuffers::Offset<qymodel::Model>(fbb.EndTable(start)));
  // The binary size at byte 12 stays zero, so 64 plus the FlatBuffer size is exactly the buffer's
  // length and the size checks pass.
  Bytes bytes(64, 0);
  set_u32(bytes, 0, qymodel::QYMODEL_MAGIC);
  set_u32(bytes, 4, 64);
  set_u32(bytes, 8, fbb.GetSize());
  bytes.insert(bytes.end(), fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
  // Type and version are joined as "B.2.1". The date string brings its own newline, yet the output
  // may end in just one.
  std::string expected = fatal_re("ModelCtx", "Model data is broken ....") + "\n" +
                         fatal_re("ModelCtx", "=========== More Information ===========") + "\n" +
                         fatal_re("ModelCtx", "Version: B.2.1") + "\n" +
                         fatal_re("ModelCtx", "Chip: QY5180") + "\n" +
                         fatal_re("ModelCtx", "Date: Mon Dec  1 10:00:00 2025") + "\n$";
  EXPECT_QYMODEL_DEATH(ModelCtx ctx(bytes.data(), bytes.size()), "^" + expected);
}

TEST(ModelReaderDeathTest, ReadBinaryStaysInsideTheBlobAndTheArea) {
  Bytes image = small_model_bytes();
  ModelCtx ctx(image.data(), image.size());
  const Binary* coeff =
      ctx.model()->net()->Get(0)->parameter()->Get(0)->coeff_mem()->binary_coeff();
  Bytes buffer(200);
  ctx.read_binary(coeff, 90, buffer.data(), 10);  // up to exactly the end
  const Bytes coeff_bytes = pattern(100, 9);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 10),
            Bytes(coeff_bytes.begin() + 90, coeff_bytes.end()));
  EXPECT_QYMODEL_DEATH(ctx.read_binary(coeff, 91, buffer.data(), 10),
                       fatal_re("read_binary", "size + offset <= binary->size()"));
  // Added in 32 bits this would be 1 and pass, so the check must not wrap.
  EXPECT_QYMODEL_DEATH(ctx.read_binary(coeff, 0xFFFFFFFFu, buffer.data(), 2),
                       fatal_re("read_binary", "size + offset <= binary->size()"));
  EXPECT_QYMODEL_DEATH(ctx.read_binary(nullptr, buffer.data()),
                       fatal_re("read_binary", "binary != NULL"));
  EXPECT_QYMODEL_DEATH(ctx.read_binary(coeff, nullptr), fatal_re("read_binary", "buffer != NULL"));
  // A Binary pointing past the area (as a forged file would carry) is refused.
  uint32_t area = static_cast<const qymodel::MODEL_HEADER_T*>(ctx.header())->binary_size;
  // With an area of 164 bytes, the first ends at 165, one byte over; the second is empty but
  // starts at 165; the third would wrap to an end of 1.
  for (const Binary& forged : {Binary(area - 10, 11), Binary(area + 1, 0), Binary(UINT64_MAX, 2)}) {
    EXPECT_QYMODEL_DEATH(ctx.read_binary(&forged, buffer.data()),
                         fatal_re("read_binary", "binary [") + ".*outside the binary area");
  }
}

// Read everything a runtime would: all tables and every blob they name.
void walk_model(ModelCtx& ctx, uint64_t file_size) {
  std::vector<const Binary*> blobs;
  auto groups = [&](const flatbuffers::Vector<flatbuffers::Offset<qymodel::CmdGroup>>* v) {
    if (!v) return;
    for (const auto* g : *v) {
      if (g->binary_bdc()) blobs.push_back(g->binary_bdc());
      if (g->binary_gdma()) blobs.push_back(g->binary_gdma());
    }
  };
  // The net list needs no null test because verification refuses a model without it; the fields
  // tested below may be absent.
  for (const auto* net : *ctx.model()->net()) {
    // The copy is not used: unpacking is what forces a read of the net's fields, strings and
    // nested tables.
    std::unique_ptr<qymodel::NetT> native(net->UnPack());
    if (!net->parameter()) continue;
    for (const auto* p : *net->parameter()) {
      if (p->coeff_mem() && p->coeff_mem()->binary_coeff())
        blobs.push_back(p->coeff_mem()->binary_coeff());
      groups(p->cmd_group());
      if (p->sub_net()) {
        for (const auto* sn : *p->sub_net()) groups(sn->cmd_group());
      }
    }
  }
  for (const Binary* b : blobs) {
    // A blob larger than the file never reaches the buffer: the reader stops first.
    Bytes buffer(std::min<uint64_t>(b->size(), file_size));
    if (b->size() <= UINT32_MAX) ctx.read_binary(b, buffer.data());
  }
  ctx.get_qymodel_mem_info();
}

// Random damage to the header and FlatBuffer: the reader either accepts the
// model and reads it safely, or reports and exits; it never crashes.
TEST(ModelReaderDeathTest, RandomDamageNeverCrashes) {
  const Bytes good = small_model_bytes();
  uint32_t fb_size = get_u32(good, 8);
  std::mt19937 rng(12345);
  // 0 means the walk finished and 255 is accepted as the reader's fatal exit; death by a signal
  // fails WIFEXITED.
  auto ends_cleanly = [](int status) {
    return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 255);
  };
  for (int round = 0; round < 150; ++round) {
    Bytes bytes = good;
    if (round % 10 == 9) {
      // The new length runs from 0 to one byte less than the full image. These rounds are odd, so
      // they use the file form.
      bytes.resize(rng() % bytes.size());
    } else {
      int flips = 1 + rng() % 4;
      for (int i = 0; i < flips; ++i) {
        // Picks a byte from 4 up to the end of the FlatBuffer. The magic stays whole, so the
        // damage gets past that check, and the blobs are left alone.
        size_t at = 4 + rng() % (60 + fb_size);
        bytes[at] = uint8_t(rng());
      }
    }
    bool memory_form = round % 2 == 0;
    std::string path = temp_path("fuzz.qymodel");
    if (!memory_form) write_file(path, bytes);
    // Standard output is flushed and then sent to standard error, which the death test captures.
    // The explicit exit is needed because running off the end of the statement counts as a
    // failure; the empty pattern accepts any output.
    EXPECT_EXIT(
        {
          std::fflush(stdout);
          dup2(STDERR_FILENO, STDOUT_FILENO);
          if (memory_form) {
            ModelCtx ctx(bytes.data(), bytes.size());
            walk_model(ctx, bytes.size());
          } else {
            ModelCtx ctx(path);
            walk_model(ctx, bytes.size());
          }
          std::exit(0);
        },
        ends_cleanly, "")
        << "round " << round;
  }
}

}  // namespace
}  // namespace qymodel_test
