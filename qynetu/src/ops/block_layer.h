// What the converters of BatchToSpace and SpaceToBatch share: one bottom
// and one top, and two block sizes of 1..2147483647 read from the layer's
// parameter.
#pragma once

#include <string>
#include <vector>

#include "qynetu/base_op.h"
#include "stop_sites.h"

namespace qynetu {

// Stops unless the layer `name` of `type` has one bottom and one top and
// each block size of `p` is in range; returns the block sizes.
template <typename P>
std::vector<int> checked_block_sizes(const char* type, const std::string& name, const P& p,
                                     const Blobs& bottoms, const Blobs& tops) {
  QYNETU_REFUSE_UNLESS(bottoms.size() == 1 && tops.size() == 1)
      << "layer '" << name << "' (" << type << "): " << bottoms.size() << " bottoms and "
      << tops.size() << " tops; it takes one of each";
  // Refused here with the layer's name rather than by the language.
  for (int i = 0; i < p.blocks_size(); ++i) {
    QYNETU_REFUSE_UNLESS(p.blocks(i) >= 1 && p.blocks(i) <= 0x7fffffffu)
        << "layer '" << name << "' (" << type << "): block size " << p.blocks(i)
        << " outside 1..2147483647";
  }
  std::vector<int> sizes(static_cast<size_t>(p.blocks_size()));
  for (int i = 0; i < p.blocks_size(); ++i)
    sizes[static_cast<size_t>(i)] = static_cast<int>(p.blocks(i));
  return sizes;
}

}  // namespace qynetu
