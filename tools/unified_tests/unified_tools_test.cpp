// placeholder
#include <gtest/gtest.h>
TEST(UnifiedTools, Placeholder) {}
