#include <gtest/gtest.h>

#include "support/SimHarness.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Synchronised chip in command mode on an 8E2 line at 115200.
struct SyncedChip : ::testing::Test {
    explicit SyncedChip(TSimConfig cfg = {}) : h(cfg) {
        h.BootloaderLine();
        EXPECT_EQ(h.Exchange({0x7F}), Bytes{0x79});
        h.chip.ClearLog();
    }
    TSimHarness h;
};

TEST_F(SyncedChip, GetListsVersionAndCommands) {
    EXPECT_EQ(h.Exchange({0x00, 0xFF}), (Bytes{0x79, 0x0B, 0x22, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31,
                                               0x43, 0x63, 0x73, 0x82, 0x92, 0x79}));
}

}  // namespace
