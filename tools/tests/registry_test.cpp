// The converter registry the front ends share: a key is taken once (the
// first factory stays), look-ups miss cleanly, and the listing is ascending
// whatever order the registrations came in.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/registry.h"

namespace {

using Registry = qy_common::Registry<std::string, std::function<int()>>;

TEST(FrontEndRegistry, TakesAKeyOnceAndListsAscending) {
  const struct {
    const char* key;
    int value;
    bool taken;
  } adds[] = {{"relu", 1, true},    {"aten::add", 2, true}, {"Conv2D", 3, true},
              {"relu", 4, false},   {"_caffe2::X", 5, true}, {"aten::add", 6, false},
              {"aten::add_", 7, true}};
  Registry r;
  for (const auto& a : adds) {
    const int v = a.value;
    EXPECT_EQ(r.add(a.key, [v] { return v; }), a.taken) << a.key;
  }
  EXPECT_EQ(r.size(), 5u);
  // The first registration of a key stays.
  ASSERT_NE(r.find("relu"), nullptr);
  EXPECT_EQ((*r.find("relu"))(), 1);
  EXPECT_EQ((*r.find("aten::add"))(), 2);
  EXPECT_EQ(r.find("Relu"), nullptr);
  EXPECT_FALSE(r.contains("aten::ad"));
  EXPECT_EQ(r.count("aten::add_"), 1u);
  // Byte order, as std::sort of the keys gives it.
  std::vector<std::string> keys;
  for (const auto& a : adds) keys.push_back(a.key);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  EXPECT_EQ(r.keys(), keys);
  std::ostringstream listed;
  r.list(listed);
  std::string want;
  for (const std::string& k : keys) want += k + "\n";
  EXPECT_EQ(listed.str(), want);
  std::vector<std::string> walked;
  for (const auto& entry : r) walked.push_back(entry.first);
  EXPECT_EQ(walked, keys);
}

}  // namespace
