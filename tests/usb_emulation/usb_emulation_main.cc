#include <gtest/gtest.h>

#include "umockdev_world.h"

// The tests own the testbed, and announcing bus changes needs the umockdev preload in the
// testbed's own process: start again with it before anything else runs.
int main(int argc, char** argv)
{
    ReexecWithUmockdevPreload(argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
