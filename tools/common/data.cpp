/*
 * Fills one freshly allocated buffer per named input with values from a seeded generator, and
 * holds the fatal exit that its checks share. genDataPairs first compares the summed size of the
 * inputs with the machine's memory, then handles each input in turn: type, element count, range,
 * allocation, draw. build_desc_list produces the dense description list that genDataPairs indexes
 * by input. Failures go through tool_fail, which appends the process-wide note that fail_note
 * objects set and restore.
 */
#include "common/data.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace qy {

namespace {

// A single string for the whole process, with no locking; being local to the function, it is
// constructed on first use.
std::string& current_note() {
  static std::string note;
  return note;
}

}  // namespace

// The initializer saves the note in force before the body replaces it, so nested notes must end in
// reverse order of creation for each to restore the right one.
fail_note::fail_note(const std::string& note) : outer_(current_note()) { current_note() = note; }

fail_note::~fail_note() { current_note() = outer_; }

// exit does not unwind the caller's stack, so live fail_note objects on it keep their note in
// place until it has been printed. Status -1 reaches the shell as 255.
void tool_fail(const std::string& line) {
  fprintf(stdout, "%s%s\n", line.c_str(), current_note().c_str());
  fflush(stdout);
  exit(-1);
}

namespace {

// Element count of a shape (1 for a scalar); a negative extent or a count
// beyond what one buffer can hold ends the program naming the input.
uint64_t element_count(const std::string& name, const std::vector<int>& shape, size_t width) {
  uint64_t count = 1;
  for (int d : shape) {
    if (d < 0)
      tool_fail("Negative dimension " + std::to_string(d) + " in the shape of input " + name);
    // Dividing the limit instead of multiplying keeps the test itself from wrapping, and leaves
    // count * width within 64 bits for callers. With width 4 and count 2^32, a dimension of 2^30
    // allows at most 2^32 - 1, so it is refused. A zero dimension skips the division and makes the
    // count 0. The width must not be 0.
    if (d != 0 && count > (UINT64_MAX / width) / static_cast<uint64_t>(d))
      tool_fail("Shape of input " + name + " is too large");
    count *= static_cast<uint64_t>(d);
  }
  return count;
}

[[noreturn]] void empty_range(const std::string& name, const std::string& low,
                              const std::string& high) {
  tool_fail("Empty value range [" + low + ", " + high + ") of input " + name +
            ": --descs gives [index, type, low, high] with high above low, within the type's "
            "values");
}

// Draws `count` values of `Dist` into `out`, element after element.
template <typename T, typename Dist>
void fill(char* out, uint64_t count, Dist& dist, std::mt19937& gen) {
  for (uint64_t k = 0; k < count; ++k) {
    const T v = static_cast<T>(dist(gen));
    memcpy(out + k * sizeof(T), &v, sizeof(T));
  }
}

// Returns 0 for a value outside the enum, which check_input_bytes skips so that genDataPairs can
// report it.
size_t dtype_width(Dtype dtype) {
  switch (dtype) {
    case kFP32:
    case kINT32:
      return 4;
    case kINT64:
    case kFP64:
      return 8;
    case kUINT8:
    case kBOOL:
      return 1;
  }
  return 0;
}

// Inputs that would not fit in this machine's memory are refused by their
// sum before any is allocated (an allocation failure would end the run far
// from the flag that asked for it).
void check_input_bytes(const std::vector<std::string>& names,
                       const std::vector<std::vector<int>>& shapes,
                       const std::vector<Desc>& descs) {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  // When the system does not report its memory, the check is skipped and not treated as a failure.
  if (pages <= 0 || page <= 0) return;
  const uint64_t memory = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
  uint64_t total = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const size_t width = dtype_width(descs[i].dtype);
    if (width == 0) continue;  // named below
    const uint64_t bytes = element_count(names[i], shapes[i], width) * width;
    // The sum sticks at UINT64_MAX when it would wrap, so a huge request cannot come out as a
    // small total and pass.
    total = bytes > UINT64_MAX - total ? UINT64_MAX : total + bytes;
    if (total <= memory) continue;
    tool_fail("--shapes asks for more memory than this machine has: the input values need " +
              std::to_string(total) + " bytes (input " + names[i] + " " + shape_text(shapes[i]) +
              " " + std::to_string(bytes) + " bytes), the machine has " + std::to_string(memory));
  }
}

}  // namespace

std::string shape_text(const std::vector<int>& shape) {
  std::string text = "[";
  // The comma precedes every extent but the first: {1,3} gives "[1,3]", and a scalar gives "[]".
  for (size_t k = 0; k < shape.size(); ++k) text += (k ? "," : "") + std::to_string(shape[k]);
  return text + "]";
}

void checkInputShapes(const std::vector<std::string>& names,
                      const std::vector<std::vector<int>>& shapes) {
  for (size_t i = 0; i < shapes.size(); ++i) {
    const std::string text = shape_text(shapes[i]);
    // A scalar has no dimensions to test and passes.
    for (int d : shapes[i]) {
      if (d >= 1) continue;
      const std::string input =
          i < names.size() ? "input " + names[i] : "input " + std::to_string(i);
      tool_fail("The shape " + text + " of " + input + " has the dimension " + std::to_string(d) +
                ": every dimension of an input must be at least 1.");
    }
  }
}

NamedData genDataPairs(const std::vector<std::string>& names,
                       const std::vector<std::vector<int>>& shapes, const std::vector<Desc>& descs,
                       unsigned int seed) {
  // Surplus shapes or descriptions are tolerated and ignored; too few would be indexed past their
  // end below.
  if (shapes.size() < names.size() || descs.size() < names.size())
    tool_fail("Fewer shapes or descriptions than inputs");
  check_input_bytes(names, shapes, descs);
  // All inputs draw from this one generator in order, so changing an input's count or type can
  // also change the values of the inputs after it.
  std::mt19937 gen(seed);
  NamedData out;
  out.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const Desc& desc = descs[i];
    size_t width = 0;
    switch (desc.dtype) {
      case kFP32:
      case kINT32:
        width = 4;
        break;
      case kINT64:
      case kFP64:
        width = 8;
        break;
      case kUINT8:
      case kBOOL:
        width = 1;
        break;
      default:
        tool_fail("Invalid data type " + std::to_string(static_cast<int>(desc.dtype)) +
                  " of input " + names[i]);
    }
    const uint64_t count = element_count(names[i], shapes[i], width);
    // The integer distributions include both ends, so the exclusive high drops by one: [0, 5)
    // draws 0 to 4. Widening first keeps the lowest 32-bit high from overflowing.
    const int64_t lo = desc.low.i, hi = static_cast<int64_t>(desc.high.i) - 1;
    // An empty range would be undefined behaviour in the distributions.
    if (desc.dtype == kFP32 || desc.dtype == kFP64) {
      // The negated form also refuses a NaN bound, for which every comparison is false.
      if (!(desc.low.f <= desc.high.f))
        empty_range(names[i], std::to_string(desc.low.f), std::to_string(desc.high.f));
    } else if (desc.dtype == kUINT8 || desc.dtype == kBOOL) {
      // Compares the low bytes, the same values the distribution receives: low 0 and high 256 give
      // 0 to 255, while low 250 and high 260 give 250 and 3, which is refused.
      if (static_cast<uint8_t>(lo) > static_cast<uint8_t>(hi))
        empty_range(names[i], std::to_string(lo), std::to_string(hi + 1));
    } else if (lo > hi) {
      empty_range(names[i], std::to_string(lo), std::to_string(hi + 1));
    }

    // A count of 0 still yields a pointer that has to be released with delete[].
    char* buf = new char[count * width];
    switch (desc.dtype) {
      case kFP32: {
        std::uniform_real_distribution<float> dist(desc.low.f, desc.high.f);
        fill<float>(buf, count, dist, gen);
        break;
      }
      case kFP64: {
        // The bounds are floats widened to double; the draws themselves have double precision.
        std::uniform_real_distribution<double> dist(desc.low.f, desc.high.f);
        fill<double>(buf, count, dist, gen);
        break;
      }
      case kINT32: {
        std::uniform_int_distribution<int32_t> dist(static_cast<int32_t>(lo),
                                                    static_cast<int32_t>(hi));
        fill<int32_t>(buf, count, dist, gen);
        break;
      }
      case kINT64: {
        std::uniform_int_distribution<int64_t> dist(lo, hi);
        fill<int64_t>(buf, count, dist, gen);
        break;
      }
      case kUINT8: {
        std::uniform_int_distribution<uint8_t> dist(static_cast<uint8_t>(lo),
                                                    static_cast<uint8_t>(hi));
        fill<uint8_t>(buf, count, dist, gen);
        break;
      }
      default: {  // kBOOL: the byte draw of uint8, kept as 0 or 1
        std::uniform_int_distribution<uint8_t> dist(static_cast<uint8_t>(lo),
                                                    static_cast<uint8_t>(hi));
        // Any nonzero draw becomes 1, so the range sets the balance: 0 to 1 gives even odds, 0 to
        // 255 gives 1 in 255 of 256 cases.
        for (uint64_t k = 0; k < count; ++k) buf[k] = dist(gen) != 0 ? 1 : 0;
        break;
      }
    }
    Data d;
    d.shape = shapes[i];
    d.data = buf;
    d.size = count * width;
    d.dtype = desc.dtype;
    out.emplace_back(names[i], d);
  }
  return out;
}

std::vector<Desc> build_desc_list(const DescTable& table, size_t input_count) {
  std::vector<Desc> list(input_count);
  for (const auto& entry : table) {
    if (entry.first < 0 || static_cast<size_t>(entry.first) >= input_count)
      tool_fail("Tensor index " + std::to_string(entry.first) +
                " in descs is not an input index (" + std::to_string(input_count) + " inputs)");
    // Keys in the table are unique, so its unordered iteration cannot affect the result.
    list[entry.first] = entry.second;
  }
  return list;
}

}  // namespace qy
