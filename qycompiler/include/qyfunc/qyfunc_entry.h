// Generic binding of backend entry points. A wrapper family is one X-macro
// list of rows
//
//   X(result type, wrapper name, backend symbol, parameter count, parameter types...)
//
// and QYFUNC_DEFINE_ENTRY turns each row into an inline member that resolves
// the symbol by name through QYFunc::get_func_ptr_check (cached per call site
// while the same library is bound)
// and calls it with exactly the declared parameter types, in order.
#ifndef QYCOMPILER_QYFUNC_ENTRY_H_
#define QYCOMPILER_QYFUNC_ENTRY_H_

#include <cstddef>
#include <tuple>

namespace qycompiler {

template <typename Sig>
struct entry_signature;

template <typename R, typename... A>
struct entry_signature<R(A...)> {
  using result = R;
  using args = std::tuple<A...>;
  using fn = R (*)(A...);
  static constexpr size_t arity = sizeof...(A);
};

template <typename Sig>
using entry_fn_t = typename entry_signature<Sig>::fn;

template <typename Sig, size_t I>
using entry_arg_t = std::tuple_element_t<I, typename entry_signature<Sig>::args>;

}  // namespace qycompiler

// Parameter declarations a0..a{N-1} of a signature, and the matching argument lists.
#define QYFUNC_P0(S)
#define QYFUNC_P1(S) ::qycompiler::entry_arg_t<S, 0> a0
#define QYFUNC_P2(S) QYFUNC_P1(S), ::qycompiler::entry_arg_t<S, 1> a1
#define QYFUNC_P3(S) QYFUNC_P2(S), ::qycompiler::entry_arg_t<S, 2> a2
#define QYFUNC_P4(S) QYFUNC_P3(S), ::qycompiler::entry_arg_t<S, 3> a3
#define QYFUNC_P5(S) QYFUNC_P4(S), ::qycompiler::entry_arg_t<S, 4> a4
#define QYFUNC_P6(S) QYFUNC_P5(S), ::qycompiler::entry_arg_t<S, 5> a5
#define QYFUNC_P7(S) QYFUNC_P6(S), ::qycompiler::entry_arg_t<S, 6> a6
#define QYFUNC_P8(S) QYFUNC_P7(S), ::qycompiler::entry_arg_t<S, 7> a7
#define QYFUNC_P9(S) QYFUNC_P8(S), ::qycompiler::entry_arg_t<S, 8> a8
#define QYFUNC_P10(S) QYFUNC_P9(S), ::qycompiler::entry_arg_t<S, 9> a9
#define QYFUNC_P11(S) QYFUNC_P10(S), ::qycompiler::entry_arg_t<S, 10> a10
#define QYFUNC_P12(S) QYFUNC_P11(S), ::qycompiler::entry_arg_t<S, 11> a11
#define QYFUNC_P13(S) QYFUNC_P12(S), ::qycompiler::entry_arg_t<S, 12> a12
#define QYFUNC_P14(S) QYFUNC_P13(S), ::qycompiler::entry_arg_t<S, 13> a13
#define QYFUNC_P15(S) QYFUNC_P14(S), ::qycompiler::entry_arg_t<S, 14> a14
#define QYFUNC_P16(S) QYFUNC_P15(S), ::qycompiler::entry_arg_t<S, 15> a15
#define QYFUNC_P17(S) QYFUNC_P16(S), ::qycompiler::entry_arg_t<S, 16> a16
#define QYFUNC_P18(S) QYFUNC_P17(S), ::qycompiler::entry_arg_t<S, 17> a17
#define QYFUNC_P19(S) QYFUNC_P18(S), ::qycompiler::entry_arg_t<S, 18> a18
#define QYFUNC_P20(S) QYFUNC_P19(S), ::qycompiler::entry_arg_t<S, 19> a19
#define QYFUNC_P21(S) QYFUNC_P20(S), ::qycompiler::entry_arg_t<S, 20> a20
#define QYFUNC_P22(S) QYFUNC_P21(S), ::qycompiler::entry_arg_t<S, 21> a21
#define QYFUNC_P23(S) QYFUNC_P22(S), ::qycompiler::entry_arg_t<S, 22> a22
#define QYFUNC_P24(S) QYFUNC_P23(S), ::qycompiler::entry_arg_t<S, 23> a23
#define QYFUNC_P25(S) QYFUNC_P24(S), ::qycompiler::entry_arg_t<S, 24> a24
#define QYFUNC_P26(S) QYFUNC_P25(S), ::qycompiler::entry_arg_t<S, 25> a25
#define QYFUNC_P27(S) QYFUNC_P26(S), ::qycompiler::entry_arg_t<S, 26> a26
#define QYFUNC_P28(S) QYFUNC_P27(S), ::qycompiler::entry_arg_t<S, 27> a27
#define QYFUNC_P29(S) QYFUNC_P28(S), ::qycompiler::entry_arg_t<S, 28> a28
#define QYFUNC_P30(S) QYFUNC_P29(S), ::qycompiler::entry_arg_t<S, 29> a29

#define QYFUNC_A0
#define QYFUNC_A1 a0
#define QYFUNC_A2 QYFUNC_A1, a1
#define QYFUNC_A3 QYFUNC_A2, a2
#define QYFUNC_A4 QYFUNC_A3, a3
#define QYFUNC_A5 QYFUNC_A4, a4
#define QYFUNC_A6 QYFUNC_A5, a5
#define QYFUNC_A7 QYFUNC_A6, a6
#define QYFUNC_A8 QYFUNC_A7, a7
#define QYFUNC_A9 QYFUNC_A8, a8
#define QYFUNC_A10 QYFUNC_A9, a9
#define QYFUNC_A11 QYFUNC_A10, a10
#define QYFUNC_A12 QYFUNC_A11, a11
#define QYFUNC_A13 QYFUNC_A12, a12
#define QYFUNC_A14 QYFUNC_A13, a13
#define QYFUNC_A15 QYFUNC_A14, a14
#define QYFUNC_A16 QYFUNC_A15, a15
#define QYFUNC_A17 QYFUNC_A16, a16
#define QYFUNC_A18 QYFUNC_A17, a17
#define QYFUNC_A19 QYFUNC_A18, a18
#define QYFUNC_A20 QYFUNC_A19, a19
#define QYFUNC_A21 QYFUNC_A20, a20
#define QYFUNC_A22 QYFUNC_A21, a21
#define QYFUNC_A23 QYFUNC_A22, a22
#define QYFUNC_A24 QYFUNC_A23, a23
#define QYFUNC_A25 QYFUNC_A24, a24
#define QYFUNC_A26 QYFUNC_A25, a25
#define QYFUNC_A27 QYFUNC_A26, a26
#define QYFUNC_A28 QYFUNC_A27, a27
#define QYFUNC_A29 QYFUNC_A28, a28
#define QYFUNC_A30 QYFUNC_A29, a29

// Inside a class derived from (or being) QYFunc: one wrapper member per row.
#define QYFUNC_DEFINE_ENTRY(R, NAME, SYM, N, ...)                           \
  static_assert(::qycompiler::entry_signature<R(__VA_ARGS__)>::arity == N,  \
                "parameter count of " #NAME);                               \
  R NAME(QYFUNC_P##N(R(__VA_ARGS__))) {                                     \
    static thread_local ::qycompiler::QYFunc::EntrySlot slot;               \
    return reinterpret_cast<::qycompiler::entry_fn_t<R(__VA_ARGS__)>>(      \
        ::qycompiler::QYFunc::get_func_ptr_check(#SYM, slot))(QYFUNC_A##N); \
  }

// Rows of entries the QY7104X backend declares in backend_7104x_api.h:
//
//   X(wrapper name, backend symbol, parameter count)
//
// The wrapper's result and parameter types are those of the declaration
// itself, so the two libraries cannot disagree about a bound entry's type.
#define QYFUNC_DEFINE_API_ENTRY(NAME, SYM, N)                                                 \
  static_assert(::qycompiler::entry_signature<decltype(::SYM)>::arity == N,                   \
                "parameter count of " #NAME);                                                 \
  ::qycompiler::entry_signature<decltype(::SYM)>::result NAME(QYFUNC_P##N(decltype(::SYM))) { \
    return QYFUNC_API(SYM)(QYFUNC_A##N);                                                      \
  }

// The bound address of an entry declared in backend_7104x_api.h, typed by
// that declaration: QYFUNC_API(store_cmd_end)().
#define QYFUNC_API(SYM)                                          \
  reinterpret_cast<decltype(&::SYM)>([]() -> void* {             \
    static thread_local ::qycompiler::QYFunc::EntrySlot slot;    \
    return ::qycompiler::QYFunc::get_func_ptr_check(#SYM, slot); \
  }())

#endif  // QYCOMPILER_QYFUNC_ENTRY_H_
