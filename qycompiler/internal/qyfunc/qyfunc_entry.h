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
#include <utility>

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

// The signature without its first or its last parameter.
template <typename Sig>
struct entry_drop_first;
template <typename R, typename A0, typename... A>
struct entry_drop_first<R(A0, A...)> {
  using type = R(A...);
};
template <typename Sig, typename Seq>
struct entry_drop_last_impl;
template <typename R, typename... A, size_t... I>
struct entry_drop_last_impl<R(A...), std::index_sequence<I...>> {
  using type = R(std::tuple_element_t<I, std::tuple<A...>>...);
};
template <typename Sig>
struct entry_drop_last;
template <typename R, typename... A>
struct entry_drop_last<R(A...)>
    : entry_drop_last_impl<R(A...), std::make_index_sequence<sizeof...(A) - 1>> {};

// Calls `fn` with the arguments given, except that the one at `Index` is 0.
template <size_t Index, typename R, typename... A>
R entry_call_zeroed(R (*fn)(A...), A... args) {
  std::tuple<A...> values(args...);
  std::get<Index>(values) = std::tuple_element_t<Index, std::tuple<A...>>(0);
  return std::apply(fn, values);
}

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
#define QYFUNC_P31(S) QYFUNC_P30(S), ::qycompiler::entry_arg_t<S, 30> a30
#define QYFUNC_P32(S) QYFUNC_P31(S), ::qycompiler::entry_arg_t<S, 31> a31
#define QYFUNC_P33(S) QYFUNC_P32(S), ::qycompiler::entry_arg_t<S, 32> a32
#define QYFUNC_P34(S) QYFUNC_P33(S), ::qycompiler::entry_arg_t<S, 33> a33
#define QYFUNC_P35(S) QYFUNC_P34(S), ::qycompiler::entry_arg_t<S, 34> a34
#define QYFUNC_P36(S) QYFUNC_P35(S), ::qycompiler::entry_arg_t<S, 35> a35
#define QYFUNC_P37(S) QYFUNC_P36(S), ::qycompiler::entry_arg_t<S, 36> a36
#define QYFUNC_P38(S) QYFUNC_P37(S), ::qycompiler::entry_arg_t<S, 37> a37
#define QYFUNC_P39(S) QYFUNC_P38(S), ::qycompiler::entry_arg_t<S, 38> a38
#define QYFUNC_P40(S) QYFUNC_P39(S), ::qycompiler::entry_arg_t<S, 39> a39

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
#define QYFUNC_A31 QYFUNC_A30, a30
#define QYFUNC_A32 QYFUNC_A31, a31
#define QYFUNC_A33 QYFUNC_A32, a32
#define QYFUNC_A34 QYFUNC_A33, a33
#define QYFUNC_A35 QYFUNC_A34, a34
#define QYFUNC_A36 QYFUNC_A35, a35
#define QYFUNC_A37 QYFUNC_A36, a36
#define QYFUNC_A38 QYFUNC_A37, a37
#define QYFUNC_A39 QYFUNC_A38, a38
#define QYFUNC_A40 QYFUNC_A39, a39

// The same lists one parameter shorter (for the overloads that drop one).
#define QYFUNC_PM2(S) QYFUNC_P1(S)
#define QYFUNC_PM3(S) QYFUNC_P2(S)
#define QYFUNC_PM4(S) QYFUNC_P3(S)
#define QYFUNC_PM5(S) QYFUNC_P4(S)
#define QYFUNC_PM6(S) QYFUNC_P5(S)
#define QYFUNC_PM7(S) QYFUNC_P6(S)
#define QYFUNC_PM8(S) QYFUNC_P7(S)
#define QYFUNC_PM9(S) QYFUNC_P8(S)
#define QYFUNC_PM10(S) QYFUNC_P9(S)
#define QYFUNC_PM11(S) QYFUNC_P10(S)
#define QYFUNC_PM12(S) QYFUNC_P11(S)
#define QYFUNC_PM13(S) QYFUNC_P12(S)
#define QYFUNC_PM14(S) QYFUNC_P13(S)
#define QYFUNC_PM15(S) QYFUNC_P14(S)
#define QYFUNC_PM16(S) QYFUNC_P15(S)
#define QYFUNC_PM17(S) QYFUNC_P16(S)
#define QYFUNC_PM18(S) QYFUNC_P17(S)
#define QYFUNC_PM19(S) QYFUNC_P18(S)
#define QYFUNC_PM20(S) QYFUNC_P19(S)
#define QYFUNC_PM21(S) QYFUNC_P20(S)
#define QYFUNC_PM22(S) QYFUNC_P21(S)
#define QYFUNC_PM23(S) QYFUNC_P22(S)
#define QYFUNC_PM24(S) QYFUNC_P23(S)
#define QYFUNC_PM25(S) QYFUNC_P24(S)
#define QYFUNC_PM26(S) QYFUNC_P25(S)
#define QYFUNC_PM27(S) QYFUNC_P26(S)
#define QYFUNC_PM28(S) QYFUNC_P27(S)
#define QYFUNC_PM29(S) QYFUNC_P28(S)
#define QYFUNC_PM30(S) QYFUNC_P29(S)
#define QYFUNC_PM31(S) QYFUNC_P30(S)
#define QYFUNC_PM32(S) QYFUNC_P31(S)
#define QYFUNC_PM33(S) QYFUNC_P32(S)
#define QYFUNC_PM34(S) QYFUNC_P33(S)
#define QYFUNC_PM35(S) QYFUNC_P34(S)
#define QYFUNC_PM36(S) QYFUNC_P35(S)
#define QYFUNC_PM37(S) QYFUNC_P36(S)
#define QYFUNC_PM38(S) QYFUNC_P37(S)
#define QYFUNC_PM39(S) QYFUNC_P38(S)
#define QYFUNC_PM40(S) QYFUNC_P39(S)
#define QYFUNC_AM2 QYFUNC_A1
#define QYFUNC_AM3 QYFUNC_A2
#define QYFUNC_AM4 QYFUNC_A3
#define QYFUNC_AM5 QYFUNC_A4
#define QYFUNC_AM6 QYFUNC_A5
#define QYFUNC_AM7 QYFUNC_A6
#define QYFUNC_AM8 QYFUNC_A7
#define QYFUNC_AM9 QYFUNC_A8
#define QYFUNC_AM10 QYFUNC_A9
#define QYFUNC_AM11 QYFUNC_A10
#define QYFUNC_AM12 QYFUNC_A11
#define QYFUNC_AM13 QYFUNC_A12
#define QYFUNC_AM14 QYFUNC_A13
#define QYFUNC_AM15 QYFUNC_A14
#define QYFUNC_AM16 QYFUNC_A15
#define QYFUNC_AM17 QYFUNC_A16
#define QYFUNC_AM18 QYFUNC_A17
#define QYFUNC_AM19 QYFUNC_A18
#define QYFUNC_AM20 QYFUNC_A19
#define QYFUNC_AM21 QYFUNC_A20
#define QYFUNC_AM22 QYFUNC_A21
#define QYFUNC_AM23 QYFUNC_A22
#define QYFUNC_AM24 QYFUNC_A23
#define QYFUNC_AM25 QYFUNC_A24
#define QYFUNC_AM26 QYFUNC_A25
#define QYFUNC_AM27 QYFUNC_A26
#define QYFUNC_AM28 QYFUNC_A27
#define QYFUNC_AM29 QYFUNC_A28
#define QYFUNC_AM30 QYFUNC_A29
#define QYFUNC_AM31 QYFUNC_A30
#define QYFUNC_AM32 QYFUNC_A31
#define QYFUNC_AM33 QYFUNC_A32
#define QYFUNC_AM34 QYFUNC_A33
#define QYFUNC_AM35 QYFUNC_A34
#define QYFUNC_AM36 QYFUNC_A35
#define QYFUNC_AM37 QYFUNC_A36
#define QYFUNC_AM38 QYFUNC_A37
#define QYFUNC_AM39 QYFUNC_A38
#define QYFUNC_AM40 QYFUNC_A39

// Inside a class derived from (or being) QYFunc: one wrapper member per row.
#define QYFUNC_DEFINE_ENTRY(R, NAME, SYM, N, ...)                           \
  static_assert(::qycompiler::entry_signature<R(__VA_ARGS__)>::arity == N,  \
                "parameter count of " #NAME);                               \
  R NAME(QYFUNC_P##N(R(__VA_ARGS__))) {                                     \
    static thread_local ::qycompiler::QYFunc::EntrySlot slot;               \
    return reinterpret_cast<::qycompiler::entry_fn_t<R(__VA_ARGS__)>>(      \
        ::qycompiler::QYFunc::get_func_ptr_check(#SYM, slot))(QYFUNC_A##N); \
  }

// Rows whose backend entry receives 0 in its first (ZERO_LEAD) or last
// (ZERO_TRAIL) integer whatever the caller gives there.
#define QYFUNC_DEFINE_ZERO_ENTRY_(INDEX, R, NAME, SYM, N, ...)             \
  static_assert(::qycompiler::entry_signature<R(__VA_ARGS__)>::arity == N, \
                "parameter count of " #NAME);                              \
  R NAME(QYFUNC_P##N(R(__VA_ARGS__))) {                                    \
    static thread_local ::qycompiler::QYFunc::EntrySlot slot;              \
    return ::qycompiler::entry_call_zeroed<INDEX>(                         \
        reinterpret_cast<::qycompiler::entry_fn_t<R(__VA_ARGS__)>>(        \
            ::qycompiler::QYFunc::get_func_ptr_check(#SYM, slot)),         \
        QYFUNC_A##N);                                                      \
  }
#define QYFUNC_DEFINE_ZERO_LEAD_ENTRY(R, NAME, SYM, N, ...) \
  QYFUNC_DEFINE_ZERO_ENTRY_(0, R, NAME, SYM, N, __VA_ARGS__)
#define QYFUNC_DEFINE_ZERO_TRAIL_ENTRY(R, NAME, SYM, N, ...) \
  QYFUNC_DEFINE_ZERO_ENTRY_(N - 1, R, NAME, SYM, N, __VA_ARGS__)

// The short overload of a row: the same wrapper without its first (LEAD)
// or last (TRAIL) integer, which it passes as 0. Used beside the row's own
// QYFUNC_DEFINE_ENTRY.
#define QYFUNC_DEFINE_SHORT_LEAD(R, NAME, SYM, N, ...)                                  \
  R NAME(QYFUNC_PM##N(typename ::qycompiler::entry_drop_first<R(__VA_ARGS__)>::type)) { \
    return NAME(::qycompiler::entry_arg_t<R(__VA_ARGS__), 0>(0), QYFUNC_AM##N);         \
  }
#define QYFUNC_DEFINE_SHORT_TRAIL(R, NAME, SYM, N, ...)                                \
  R NAME(QYFUNC_PM##N(typename ::qycompiler::entry_drop_last<R(__VA_ARGS__)>::type)) { \
    return NAME(QYFUNC_AM##N, ::qycompiler::entry_arg_t<R(__VA_ARGS__), N - 1>(0));    \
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
