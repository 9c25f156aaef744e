// The notation of the recording-kernel tests: a record filled with
// offset-tagged words, the expected call of a kernel written in the tables'
// own field notation, and the check of each recorded argument against it.
// Included by one test file per program.
#ifndef CALL_NOTATION_H_
#define CALL_NOTATION_H_

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "recording_kernels.h"
#include "tpu_kernel.h"

namespace {

// The kernels' codes of the record's data types and rounding modes, as the
// table of conversions gives them.
const std::map<int32_t, int64_t> kDataTypeCodes = {{0, 5}, {1, 3}, {2, 1}, {3, 0}, {4, 7},
                                                   {5, 6}, {6, 9}, {7, 8}, {8, 11}};
const std::map<int32_t, int64_t> kRoundCodes = {{0, 1}, {1, 5}, {2, 6}, {3, 0},
                                                {6, 2}, {8, 4}, {9, 3}};
const int32_t kRecordTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
const int32_t kRecordModes[] = {0, 1, 2, 3, 6, 8, 9};

// The tag of the 32-bit word at offset n: unique per offset in every byte
// pair, with the top bit of its low byte, low half and word set, so that
// widths and extensions show.
uint32_t tag(int n) {
  return (static_cast<uint32_t>(0x8000 | n) << 16) | 0x8080u | static_cast<uint32_t>(n / 4);
}
float float_tag(int n) { return -(static_cast<float>(n) + 0.75f); }


// ---- the notation

std::vector<std::string> split_args(const std::string& s) {
  std::vector<std::string> out;
  int depth = 0;
  std::string cur;
  for (char ch : s) {
    if (ch == '{') ++depth;
    if (ch == '}') --depth;
    if (ch == ',' && depth == 0) {
      out.push_back(cur);
      cur.clear();
      continue;
    }
    if (ch != ' ' || !cur.empty()) cur += ch;
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

struct parsed_call {
  std::string kernel;
  std::vector<std::string> args;
};

parsed_call parse_call(const std::string& s) {
  const size_t open = s.find('(');
  return {s.substr(0, open), split_args(s.substr(open + 1, s.size() - open - 2))};
}

// "pre[n]" -> n, with pre checked.
bool field(const std::string& tok, const std::string& pre, int* n) {
  if (tok.compare(0, pre.size() + 1, pre + "[") != 0 || tok.back() != ']') return false;
  *n = std::stoi(tok.substr(pre.size() + 1));
  return true;
}

class tagged_record {
 public:
  // A record of the given size; call is the expected call, set the
  // "n=v" (32-bit) or "n.b=v" (one byte) writes made after the tags.
  tagged_record(int size, const char* set, const char* call) : bytes_(size, 0) {
    for (int n = 0; n + 4 <= size; n += 4) put32(n, tag(n));
    int types = 0, modes = 0;
    for (const std::string& tok : parse_call(call).args) {
      int n;
      std::string t = tok;
      if (t.compare(0, 2, "i(") == 0) t = t.substr(2, t.size() - 3);
      if (field(t, "f", &n)) {
        const float v = float_tag(n);
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        put32(n, bits);
      } else if (field(t, "DT", &n) || field(t, "DTI", &n) || field(t, "S", &n)) {
        put32(n, static_cast<uint32_t>(kRecordTypes[types++ % 9]));
      } else if (field(t, "RM", &n)) {
        put32(n, static_cast<uint32_t>(kRecordModes[modes++ % 7]));
      }
    }
    std::istringstream sets(set);
    std::string item;
    while (sets >> item) {
      const size_t eq = item.find('=');
      const int n = std::stoi(item);
      const int32_t v = std::stoi(item.substr(eq + 1));
      if (item.find(".b") != std::string::npos) {
        bytes_.at(n) = static_cast<uint8_t>(v);
      } else {
        put32(n, static_cast<uint32_t>(v));
      }
    }
  }
  const uint8_t* data() const { return bytes_.data(); }
  uint32_t w(int n) const {
    uint32_t v;
    std::memcpy(&v, &bytes_.at(n + 3) - 3, 4);
    return v;
  }
  uint64_t q(int n) const { return w(n) | static_cast<uint64_t>(w(n + 4)) << 32; }
  uint8_t byte(int n) const { return bytes_.at(n); }
  void set32(int n, uint32_t v) { put32(n, v); }

 private:
  void put32(int n, uint32_t v) { std::memcpy(&bytes_.at(n + 3) - 3, &v, 4); }
  std::vector<uint8_t> bytes_;
};

// Number of entries to read behind each pointer argument of a call.
std::vector<int> peek_counts(const parsed_call& c) {
  std::vector<int> counts;
  for (const std::string& tok : c.args) {
    counts.push_back(tok[0] == '{'
                         ? static_cast<int>(split_args(tok.substr(1, tok.size() - 2)).size())
                     : (tok[0] == '*' || tok == "ANY") ? 0
                                     : 2);
  }
  return counts;
}

int32_t element(const tagged_record& rec, const std::string& tok) {
  int n;
  if (field(tok, "", &n)) return static_cast<int32_t>(rec.w(n));
  return std::stoi(tok);
}

// Checks one argument against its token; returns what does not match.
std::string check_arg(const tagged_record& rec, const std::string& tok, const recorded_arg& a) {
  std::ostringstream why;
  auto expect_int = [&](int size, int64_t value) {
    if (a.kind != 'i' && a.kind != 'u') {
      why << "not an integer";
    } else if (size != 0 && a.size != size) {
      why << "width " << a.size << " not " << size;
    } else if (a.value != value) {
      why << "value " << a.value << " not " << value;
    }
  };
  int n;
  if (tok == "ALL1") {
    expect_int(8, -1);
  } else if (tok == "ANY") {
    if (a.kind != 'p') why << "not a pointer";
  } else if (tok == "ANYI") {
    if (a.kind != 'u' && a.kind != 'i') why << "not an integer";
  } else if (tok == "0.0") {
    if (a.kind != 'f' || a.float_bits != 0) why << "not the float 0";
  } else if (tok == "NULL") {
    if (a.kind != 'p' || a.value != 0) why << "not a null pointer";
  } else if (tok.compare(0, 2, "e:") == 0) {
    if (a.kind != 'e' || a.value != std::stoll(tok.substr(2))) why << "not the code " << tok;
  } else if (field(tok, "e", &n)) {
    if (a.kind != 'e' || static_cast<uint32_t>(a.value) != rec.w(n)) why << "not the field's code";
  } else if (field(tok, "DTI", &n)) {
    expect_int(0, kDataTypeCodes.at(static_cast<int32_t>(rec.w(n))));
  } else if (field(tok, "G", &n)) {
    // The host pointer of a device address the record carries.
    if (a.value != reinterpret_cast<int64_t>(tpu_global_mem_addr(rec.q(n))))
      why << "not the host pointer of the device address";
  } else if (tok[0] == '{') {
    std::vector<int32_t> want;
    for (const std::string& e : split_args(tok.substr(1, tok.size() - 2))) {
      want.push_back(element(rec, e));
    }
    if (a.kind != 'p' || a.peek != want) why << "not the local array";
  } else if (field(tok, "&", &n)) {
    const std::vector<int32_t> want = {static_cast<int32_t>(rec.w(n)),
                                       static_cast<int32_t>(rec.w(n + 4))};
    if (a.kind != 'p' || a.peek != want) why << "not the address of the field";
  } else if (field(tok, "*q", &n)) {
    // A host pointer the record carries, handed over unchanged.
    if (a.kind != 'p' || a.value != static_cast<int64_t>(rec.q(n))) why << "not the host pointer";
  } else if (field(tok, "bb", &n)) {
    expect_int(1, rec.byte(n) != 0 ? 1 : 0);
  } else if (field(tok, "sh", &n)) {
    expect_int(4, static_cast<int16_t>(rec.w(n)));
  } else if (field(tok, "q", &n)) {
    expect_int(8, static_cast<int64_t>(rec.q(n)));
  } else if (field(tok, "b", &n)) {
    expect_int(1, rec.byte(n));
    if (a.kind != 'u') why << " not zero-extended";
  } else if (field(tok, "sb", &n)) {
    expect_int(1, static_cast<int8_t>(rec.byte(n)));
    if (a.kind != 'i') why << " not sign-extended";
  } else if (field(tok, "h", &n)) {
    expect_int(2, static_cast<uint16_t>(rec.w(n)));
  } else if (field(tok, "zb", &n)) {
    expect_int(0, rec.byte(n));
  } else if (field(tok, "zh", &n)) {
    expect_int(0, static_cast<uint16_t>(rec.w(n)));
  } else if (field(tok, "zw", &n)) {
    expect_int(0, a.kind == 'i' && a.size == 4
                      ? static_cast<int64_t>(static_cast<int32_t>(rec.w(n)))
                      : static_cast<int64_t>(rec.w(n)));
  } else if (field(tok, "f", &n)) {
    if (a.kind != 'f' || a.float_bits != rec.w(n)) why << "not the float at " << n;
  } else if (tok.compare(0, 2, "i(") == 0 && field(tok.substr(2, tok.size() - 3), "f", &n)) {
    float v;
    const uint32_t bits = rec.w(n);
    std::memcpy(&v, &bits, 4);
    expect_int(4, static_cast<int64_t>(std::trunc(v)));
  } else if (field(tok, "eq1", &n)) {
    expect_int(0, rec.w(n) == 1 ? 1 : 0);
  } else if (field(tok, "nz", &n)) {
    expect_int(0, rec.w(n) != 0 ? 1 : 0);
  } else if (field(tok, "DT", &n)) {
    if (a.kind != 'e' || a.value != kDataTypeCodes.at(static_cast<int32_t>(rec.w(n)))) {
      why << "not the converted type";
    }
  } else if (field(tok, "RM", &n)) {
    if (a.kind != 'e' || a.value != kRoundCodes.at(static_cast<int32_t>(rec.w(n)))) {
      why << "not the converted mode";
    }
  } else if (field(tok, "S", &n)) {
    const int32_t t = static_cast<int32_t>(rec.w(n));
    expect_int(4, (t == 2 || t == 4 || t == 6) ? 1 : 0);
  } else if (field(tok, "", &n)) {
    // The field with the parameter's width: a 64-bit address whole, or the
    // low 32 bits (a 32-bit field, or a local offset in a 64-bit field).
    if (a.size == 8) {
      expect_int(8, static_cast<int64_t>(rec.q(n)));
    } else {
      expect_int(4, a.kind == 'i' ? static_cast<int64_t>(static_cast<int32_t>(rec.w(n)))
                                  : static_cast<int64_t>(rec.w(n)));
    }
  } else {
    expect_int(0, std::stoll(tok));
  }
  return why.str();
}

}  // namespace

#endif  // CALL_NOTATION_H_
