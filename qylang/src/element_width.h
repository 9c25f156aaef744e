// Builders that only move or combine bit patterns pick their host routine by
// the element width alone: the unsigned type of 1, 2 or 4 bytes.
#ifndef QYLANG_SRC_ELEMENT_WIDTH_H_
#define QYLANG_SRC_ELEMENT_WIDTH_H_

#include <cstdint>

#include "fatal.h"

namespace qylang {

// Calls f with a value of the unsigned type of the given width.
template <typename F>
void with_element_width(int width, F&& f) {
  switch (width) {
    case 1:
      f(uint8_t());
      break;
    case 2:
      f(uint16_t());
      break;
    case 4:
      f(uint32_t());
      break;
    default:
      QYLANG_FATAL("no host routine for %d-byte elements\n", width);
  }
}

}  // namespace qylang

#endif  // QYLANG_SRC_ELEMENT_WIDTH_H_
