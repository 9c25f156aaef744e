// Records written once as a field list: F(type, name) is one field,
// A(type, name, count) an array, in byte order. The list gives the struct
// (C and C++), and in C++ the check that the struct lays the fields out one
// after another with no byte the list does not name.
#ifndef RECORD_FIELDS_H_
#define RECORD_FIELDS_H_

#include <stddef.h>
#include <stdint.h>

#define RECORD_MEMBER(type, name) type name;
#define RECORD_MEMBERS(type, name, count) type name[count];
// The members of a list's struct.
#define RECORD_STRUCT(LIST) LIST(RECORD_MEMBER, RECORD_MEMBERS)

#ifdef __cplusplus
// A lock on one field's offset, written as a number.
#define RECORD_AT(T, f, off) static_assert(offsetof(T, f) == (off), #T "." #f " at " #off)

namespace record_fields {

// Walks the fields in list order: each must sit where the one before ended,
// at an offset its type can take.
struct packed_walk {
  size_t next = 0;
  bool fits = true;
  template <typename T>
  constexpr packed_walk& take(size_t offset, size_t bytes) {
    fits = fits && offset == next && offset % alignof(T) == 0;
    next += bytes;
    return *this;
  }
};

}  // namespace record_fields

#define RECORD_TAKE(type, name) .take<type>(offsetof(RecordT, name), sizeof(type))
#define RECORD_TAKES(type, name, count) .take<type>(offsetof(RecordT, name), sizeof(type) * (count))
// Whether T lays out LIST's fields end to end, in list order, and no more.
#define RECORD_IS_PACKED(LIST, T)                                       \
  ([] {                                                                 \
    using RecordT = T;                                                  \
    ::record_fields::packed_walk w =                                    \
        ::record_fields::packed_walk() LIST(RECORD_TAKE, RECORD_TAKES); \
    return w.fits && w.next == sizeof(RecordT);                         \
  }())
// A moved, resized or unnamed byte of T stops the build.
#define RECORD_CHECK_PACKED(LIST, T) \
  static_assert(RECORD_IS_PACKED(LIST, T), #T ": every byte named, in list order")
#else
#define RECORD_CHECK_PACKED(LIST, T)
#endif

#endif  // RECORD_FIELDS_H_
