// The table of a front end's stop sites: each place it stops (or logs) under
// a unit and line of its own, named in the code, so that the "unit:line]"
// users know a line by lives in one list. A front end writes its list as
// X(name, unit, line) rows and gives it to QY_STOP_TABLE inside its
// namespace; the table refuses, when it is compiled, two rows that would
// print the same unit and line.
#ifndef QY_TOOLS_COMMON_STOP_TABLE_H_
#define QY_TOOLS_COMMON_STOP_TABLE_H_

#include <cstddef>

namespace qy_common {

struct StopSite {
  const char* name;
  const char* unit;  // null: the caller names the unit (code several converters share)
  int line;
};

constexpr bool same_text(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// The index of the first row whose unit and line an earlier row has too, or
// of the first row without a positive line; -1 when there is none. Rows
// without a unit are not compared. The rows are sorted by line first (a
// merge sort), so that a table of a thousand rows and more stays within the
// compilers' limits on constant evaluation.
template <size_t N>
constexpr int first_repeated_site(const StopSite (&sites)[N]) {
  size_t first = N;
  for (size_t i = 0; i < N; ++i) {
    if (sites[i].line <= 0) {
      first = i;
      break;
    }
  }
  // Row indices ordered by (line, index).
  size_t order[N] = {};
  size_t merged[N] = {};
  for (size_t i = 0; i < N; ++i) order[i] = i;
  for (size_t width = 1; width < N; width *= 2) {
    for (size_t lo = 0; lo < N; lo += 2 * width) {
      const size_t mid = lo + width < N ? lo + width : N;
      const size_t hi = lo + 2 * width < N ? lo + 2 * width : N;
      size_t a = lo, b = mid, out = lo;
      while (a < mid && b < hi) {
        merged[out++] = sites[order[b]].line < sites[order[a]].line ? order[b++] : order[a++];
      }
      while (a < mid) merged[out++] = order[a++];
      while (b < hi) merged[out++] = order[b++];
    }
    for (size_t i = 0; i < N; ++i) order[i] = merged[i];
  }
  // Within a run of one line, each row against the earlier rows of the run.
  for (size_t i = 0; i < N; ++i) {
    const StopSite& row = sites[order[i]];
    if (row.unit == nullptr) continue;
    for (size_t j = i; j > 0 && sites[order[j - 1]].line == row.line; --j) {
      const StopSite& earlier = sites[order[j - 1]];
      if (earlier.unit != nullptr && same_text(earlier.unit, row.unit) && order[i] < first) {
        first = order[i];
      }
    }
  }
  return first == N ? -1 : static_cast<int>(first);
}

}  // namespace qy_common

#define QY_STOP_TABLE_NAME_(name, unit, line) name,
#define QY_STOP_TABLE_ROW_(name, unit, line) {#name, unit, line},

// enum class Stop (one value a row), kStopSites (the rows in that order)
// and stopSite(Stop) in the namespace it is used in.
#define QY_STOP_TABLE(LIST)                                                           \
  enum class Stop : int { LIST(QY_STOP_TABLE_NAME_) };                                \
  using StopSite = ::qy_common::StopSite;                                             \
  inline constexpr StopSite kStopSites[] = {LIST(QY_STOP_TABLE_ROW_)};                \
  static_assert(::qy_common::first_repeated_site(kStopSites) < 0,                     \
                "two stop sites print the same unit and line, or a line is not > 0"); \
  constexpr const StopSite& stopSite(Stop site) { return kStopSites[static_cast<int>(site)]; }

#endif  // QY_TOOLS_COMMON_STOP_TABLE_H_
