// Checks of the chip backend wrappers against a hand-written table of what
// each backend entry receives. A row names the wrapper, the symbol it must
// reach and the entry's parameters in order:
//
//   i32 u32 u64 f32 bool char u8   by value
//   node vp ptr cb                 a pointer passed on by its bits
//   eng                            an ENGINE_ID (a 32-bit enumeration)
//   T[N] T[#K] T[N#K]              a pointer to N elements, to as many as
//                                  parameter K says, or N times that (T is
//                                  i32, u32, u64, f32 or ptr); the stub
//                                  keeps their contents
//   T xN                           written "TxN": N parameters of type T
//   T=0                            the wrapper takes T, the entry gets 0
//   +0                             the entry gets an int 0 the wrapper
//                                  does not take
//   lo32                           the wrapper takes a 64-bit global address,
//                                  the entry gets its low 32 bits as an int
//
// Every parameter gets a sentinel of its own; the recording stub must see
// exactly those bits, in the declared widths, and the kept array contents.
#ifndef QYCOMPILER_BACKEND_ENTRY_CHECK_H_
#define QYCOMPILER_BACKEND_ENTRY_CHECK_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "backend_test_util.h"
#include "qyfunc/qyfunc.h"

namespace qyentry {

enum class Role { kValue, kZeroed, kInserted, kLow32 };

struct Param {
  char code = 0;      // type class: i u U f b c B e p
  uint32_t size = 0;  // bytes the entry receives
  Role role = Role::kValue;
  size_t elem_size = 0;  // > 0: a pointer whose contents the stub keeps
  int fixed = 0;         // elements (or elements per unit of the count)
  int count_arg = -1;    // parameter holding the count, or -1
};

constexpr bool starts_with(const char* s, const char* word) {
  for (; *word != '\0'; ++s, ++word) {
    if (*s != *word) return false;
  }
  return true;
}

// Parameters of the wrapper itself (everything but the "+0" tokens).
constexpr int wrapper_arity(const char* types) {
  int count = 0;
  const char* p = types;
  while (*p != '\0') {
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    const char* start = p;
    while (*p != '\0' && *p != ' ') ++p;
    if (start[0] == '+') continue;
    int repeat = 1;
    for (const char* q = start; q < p; ++q) {
      if (*q == 'x' && q + 1 < p && q[1] >= '0' && q[1] <= '9') {
        repeat = 0;
        for (const char* d = q + 1; d < p; ++d) repeat = repeat * 10 + (*d - '0');
        break;
      }
    }
    count += repeat;
  }
  return count;
}

inline std::vector<Param> parse_params(const std::string& types) {
  std::vector<Param> out;
  size_t i = 0;
  while (i < types.size()) {
    while (i < types.size() && types[i] == ' ') ++i;
    if (i >= types.size()) break;
    size_t end = types.find(' ', i);
    if (end == std::string::npos) end = types.size();
    std::string tok = types.substr(i, end - i);
    i = end;
    int repeat = 1;
    size_t x = tok.find('x');
    if (x != std::string::npos && x + 1 < tok.size() && isdigit(tok[x + 1])) {
      repeat = std::stoi(tok.substr(x + 1));
      tok = tok.substr(0, x);
    }
    Param p;
    if (tok == "+0") {
      p.code = 'i', p.size = 4, p.role = Role::kInserted;
    } else if (tok == "lo32") {
      p.code = 'U', p.size = 4, p.role = Role::kLow32;
    } else {
      if (tok.size() > 2 && tok.compare(tok.size() - 2, 2, "=0") == 0) {
        p.role = Role::kZeroed;
        tok.resize(tok.size() - 2);
      }
      size_t bracket = tok.find('[');
      std::string base = tok.substr(0, bracket);
      if (bracket != std::string::npos) {
        std::string len = tok.substr(bracket + 1, tok.size() - bracket - 2);
        size_t hash = len.find('#');
        p.fixed = hash == 0 ? 1 : std::stoi(len.substr(0, hash));
        if (hash != std::string::npos) p.count_arg = std::stoi(len.substr(hash + 1));
        p.elem_size = base == "u64" || base == "ptr" ? 8 : 4;
        p.code = 'p', p.size = 8;
      } else if (base == "i32") {
        p.code = 'i', p.size = 4;
      } else if (base == "u32") {
        p.code = 'u', p.size = 4;
      } else if (base == "u64") {
        p.code = 'U', p.size = 8;
      } else if (base == "f32") {
        p.code = 'f', p.size = 4;
      } else if (base == "bool") {
        p.code = 'b', p.size = 1;
      } else if (base == "char") {
        p.code = 'c', p.size = 1;
      } else if (base == "u8") {
        p.code = 'B', p.size = 1;
      } else if (base == "eng") {
        p.code = 'e', p.size = 4;
      } else if (base == "node" || base == "vp" || base == "ptr" || base == "cb") {
        p.code = 'p', p.size = 8;
      } else {
        ADD_FAILURE() << "unknown parameter type " << tok << " in \"" << types << "\"";
      }
    }
    for (int k = 0; k < repeat; ++k) out.push_back(p);
  }
  return out;
}

template <typename T>
constexpr char type_code() {
  if constexpr (std::is_pointer_v<T>) {
    return 'p';
  } else if constexpr (std::is_enum_v<T>) {
    return sizeof(T) == 4 ? 'e' : '?';
  } else if constexpr (std::is_same_v<T, bool>) {
    return 'b';
  } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, signed char>) {
    return 'c';
  } else if constexpr (std::is_same_v<T, unsigned char>) {
    return 'B';
  } else if constexpr (std::is_same_v<T, float>) {
    return 'f';
  } else if constexpr (std::is_integral_v<T> && sizeof(T) == 4) {
    return std::is_signed_v<T> ? 'i' : 'u';
  } else if constexpr (std::is_integral_v<T> && sizeof(T) == 8) {
    return std::is_signed_v<T> ? 'I' : 'U';
  } else {
    return '?';
  }
}

// One call: the sentinel of every entry parameter, the memory behind the
// pointer sentinels, and the types the wrapper asked its arguments for.
class Invocation {
 public:
  explicit Invocation(std::vector<Param> params) : params_(std::move(params)) {
    arena_.assign(params_.size() * kSlot, 0);
    int counts = 0;
    std::vector<bool> is_count(params_.size(), false);
    for (const Param& p : params_) {
      if (p.count_arg >= 0 && p.count_arg < static_cast<int>(params_.size())) {
        is_count[p.count_arg] = true;
      }
    }
    bool flip = false;
    for (size_t pos = 0; pos < params_.size(); ++pos) {
      const Param& p = params_[pos];
      uint64_t v = 0;
      if (is_count[pos]) {
        v = static_cast<uint64_t>(2 + counts++);  // a small count, distinct
      } else if (p.role == Role::kLow32) {
        v = 0x100000000ull + 0x1234560ull + 0x10 * pos;  // within 4 GiB of the start
      } else {
        switch (p.code) {
          case 'i':
            v = static_cast<uint32_t>(0x8A5A0000u + 0x101u * pos);
            break;
          case 'u':
            v = 0xC3B20000u + 0x11u * pos;
            break;
          case 'e':
            v = 1;
            break;  // ENGINE_GDMA, the only engine the callers name
          case 'U':
            v = 0x7FFFFFFFFFFFFFFFull - 0x1000000010ull * pos;
            break;
          case 'f': {
            float f = -(1.625f + static_cast<float>(pos));
            memcpy(&v, &f, 4);
            break;
          }
          case 'b':
            v = (flip = !flip) ? 1 : 0;
            break;
          case 'c':
            v = 0x80u + pos;
            break;
          case 'B':
            v = 0x90u + pos;
            break;
          case 'p':
            v = reinterpret_cast<uintptr_t>(&arena_[pos * kSlot]);
            break;
        }
      }
      sentinel_.push_back(v);
    }
    // Known contents behind every pointer, different at every position.
    for (size_t k = 0; k < arena_.size(); ++k) {
      arena_[k] = static_cast<uint8_t>((k / kSlot) * 29 + (k % kSlot) * 7 + 3);
    }
    for (size_t pos = 0; pos < params_.size(); ++pos) {
      if (params_[pos].role != Role::kInserted) wrapper_pos_.push_back(pos);
    }
    got_code_.assign(wrapper_pos_.size(), 0);
  }

  // The argument the wrapper's i-th parameter receives, in the type it asks for.
  struct Arg {
    Invocation* inv;
    size_t i;
    template <typename T>
    operator T() const {
      inv->got_code_[i] = type_code<T>();
      uint64_t v = inv->sentinel_[inv->wrapper_pos_[i]];
      if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(static_cast<uintptr_t>(v));
      } else {
        T out{};
        memcpy(&out, &v, sizeof(T) < 8 ? sizeof(T) : 8);
        return out;
      }
    }
  };

  template <size_t N, typename Call>
  void invoke(Call&& call) {
    if (N != wrapper_pos_.size()) {
      ADD_FAILURE() << "the row lists " << wrapper_pos_.size() << " wrapper parameters, not " << N;
      return;
    }
    invoke_impl(call, std::make_index_sequence<N>());
  }

  size_t wrapper_arity() const { return wrapper_pos_.size(); }
  char wrapper_code(size_t i) const { return params_[wrapper_pos_[i]].code; }
  char got_code(size_t i) const { return got_code_[i]; }

  // What the entry must receive.
  std::vector<qytest::ArgBits> expected_args() const {
    std::vector<qytest::ArgBits> out;
    for (size_t pos = 0; pos < params_.size(); ++pos) {
      const Param& p = params_[pos];
      uint64_t v = sentinel_[pos];
      if (p.role == Role::kZeroed || p.role == Role::kInserted) v = 0;
      if (p.role == Role::kLow32) v &= 0xFFFFFFFFull;
      out.push_back({p.size, v});
    }
    return out;
  }
  std::vector<uint8_t> expected_contents() const {
    std::vector<uint8_t> out;
    for (size_t pos = 0; pos < params_.size(); ++pos) {
      const Param& p = params_[pos];
      if (p.elem_size == 0) continue;
      size_t n = static_cast<size_t>(p.fixed);
      if (p.count_arg >= 0) n *= static_cast<size_t>(sentinel_[p.count_arg]);
      const uint8_t* data = &arena_[pos * kSlot];
      out.insert(out.end(), data, data + n * p.elem_size);
    }
    return out;
  }

 private:
  static constexpr size_t kSlot = 512;

  template <typename Call, size_t... I>
  void invoke_impl(Call& call, std::index_sequence<I...>) {
    call(Arg{this, I}...);
  }

  std::vector<Param> params_;
  std::vector<uint64_t> sentinel_;
  std::vector<uint8_t> arena_;
  std::vector<size_t> wrapper_pos_;
  std::vector<char> got_code_;
};

struct Row {
  const char* wrapper;
  const char* symbol;
  const char* types;
  void (*call)(qycompiler::QYFunc* f, Invocation& inv);
};

// One row: the wrapper `NAME` of class `CLS`, called with as many
// arguments as `TYPES` gives it.
#define QY_ENTRY_ROW(CLS, NAME, SYM, TYPES)                                                  \
  ::qyentry::Row {                                                                           \
#NAME, SYM, TYPES, [](::qycompiler::QYFunc* f, ::qyentry::Invocation& inv) {               \
      CLS* obj = dynamic_cast<CLS*>(f);                                                        \
      ASSERT_NE(obj, nullptr) << #CLS;                                                         \
      inv.invoke<::qyentry::wrapper_arity(TYPES)>([&](auto... a) { (void)obj->NAME(a...); }); \
    } \
  }

// Calls every row on the bound stub and checks what the stub recorded.
inline void check_rows(qycompiler::QYFunc* f, const std::vector<Row>& rows) {
  auto blob =
      reinterpret_cast<stub_call_blob_fn>(qycompiler::QYFunc::get_func_ptr_check("stub_call_blob"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.wrapper);
    Invocation inv(parse_params(row.types));
    qytest::StubLog::reset();
    row.call(f, inv);
    for (size_t i = 0; i < inv.wrapper_arity(); ++i) {
      EXPECT_EQ(inv.got_code(i), inv.wrapper_code(i)) << "type of wrapper parameter " << i;
    }
    ASSERT_EQ(qytest::StubLog::count(), 1);
    qytest::expect_call(qytest::StubLog::last(), row.symbol, inv.expected_args(), row.wrapper);
    int size = 0;
    const uint8_t* kept = static_cast<const uint8_t*>(blob(0, &size));
    std::vector<uint8_t> got =
        kept != nullptr ? std::vector<uint8_t>(kept, kept + size) : std::vector<uint8_t>();
    EXPECT_EQ(got, inv.expected_contents()) << "array contents";
  }
}

}  // namespace qyentry

#endif  // QYCOMPILER_BACKEND_ENTRY_CHECK_H_
