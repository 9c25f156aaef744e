// Tensor values and modes exchanged between the command-line programs and the
// front-end libraries. Plain records: nothing here owns or frees memory.
#ifndef QY_TOOLS_COMMON_DATA_H_
#define QY_TOOLS_COMMON_DATA_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qy {

// Element type of a qy::Data; the numbers cross library boundaries.
enum Dtype : int32_t {
  kFP32 = 0,
  kINT32 = 1,
  kUINT8 = 2,
  kINT64 = 3,
  kFP64 = 4,
  kBOOL = 5,
};

// What a front end is asked to do with a model.
enum Mode : int32_t {
  kCompile = 0,
  kSaveJmodel = 1,
  kDump = 2,
  kCheck = 3,
  kOpList = 4,
  kVerify = 5,
  kSaveSubgraph = 6,
};

// One tensor value. The bytes are borrowed: copies share the pointer, and
// whoever allocated them with new[] releases them with delete[].
struct Data {
  std::vector<int> shape;  // empty: a scalar
  char* data = nullptr;
  uint64_t size = 0;  // bytes
  Dtype dtype = kFP32;
};

// How one input's random values are drawn: [low, high), a float for fp32 and a
// signed 32-bit integer for every other type.
struct Desc {
  Dtype dtype = kFP32;
  union {
    float f;
    int32_t i;
  } low{0.0f}, high{1.0f};
};

using NamedData = std::vector<std::pair<std::string, Data>>;
using DescTable = std::unordered_map<int, Desc>;

// The tools' own fatal path: the line on standard output, then status 255.
[[noreturn]] void tool_fail(const std::string& line);

// While one lives, a tool_fail line ends with its note: the flag that named
// the file the failing reader was given (" (read for --input_folder=in)").
class fail_note {
 public:
  explicit fail_note(const std::string& note);
  ~fail_note();
  fail_note(const fail_note&) = delete;
  fail_note& operator=(const fail_note&) = delete;

 private:
  std::string outer_;
};

// A shape as the programs' lines print it: "[1,3,224,224]".
std::string shape_text(const std::vector<int>& shape);

// The --shapes of a compile: a dimension below 1 (the compiler has no empty
// input) ends the program with a line naming the input and the value. Input
// i is named names[i], or by its index when there are fewer names.
void checkInputShapes(const std::vector<std::string>& names,
                      const std::vector<std::vector<int>>& shapes);

// One random tensor per name from one MT19937 seeded once; shape i and desc i
// describe input i. Every buffer comes from new char[]; the caller deletes it.
NamedData genDataPairs(const std::vector<std::string>& names,
                       const std::vector<std::vector<int>>& shapes, const std::vector<Desc>& descs,
                       unsigned int seed);

// One default description (fp32 in [0, 1)) per input, replaced by the table's
// entries; an entry whose index names no input ends the program.
std::vector<Desc> build_desc_list(const DescTable& table, size_t input_count);

static_assert(sizeof(Desc) == 12, "qy::Desc is three 32-bit fields");
static_assert(sizeof(Dtype) == 4, "qy::Dtype crosses library boundaries as 32 bits");
static_assert(sizeof(Mode) == 4, "qy::Mode crosses library boundaries as 32 bits");

}  // namespace qy

#endif  // QY_TOOLS_COMMON_DATA_H_
