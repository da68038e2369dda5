// Read Memory and Write Memory.
#include <functional>
#include <numeric>

#include "ProtocolTestSupport.h"

namespace {

using MemoryTest = ProtocolTest;

TSimConfig SmallChip() {
    TSimConfig cfg;
    cfg.flashSize = 1024;  // 0x08000000..0x080003FF
    return cfg;
}

TEST_F(MemoryTest, ReadFramesAndStoresTheBlockInPlace) {
    struct TCase {
        uint32_t address;
        int count;
        uint8_t n, nInv;
        uint32_t flashSize = 1024;
    };
    const TCase cases[] = {
        {0x08000000, 256, 0xFF, 0x00},
        {0x08000100, 1, 0x00, 0xFF},
        {0x08000203, 77, 0x4C, 0xB3},
        // Above the first 64 KiB every byte of the address counts, in the frame and in
        // ReadBuf's index.
        {0x08012345, 16, 0x0F, 0xF0, 0x20000},
    };
    for (const TCase& tc : cases) {
        TSimConfig cfg = SmallChip();
        cfg.flashSize = tc.flashSize;
        TSyncedChip c(cfg);
        ASSERT_TRUE(c.synced);
        auto& flash = c.h.chip.Flash();
        for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(i * 7 + 3);
        ReadBase = 0x08000000;
        std::string msg = "alt";
        ASSERT_TRUE(Said(CmdReadMemory(c.h.port, ReadBackMemory(), tc.address, tc.count), msg));
        uint32_t a = tc.address;
        Bytes expected{0x11, 0xEE, uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a),
                       0,    tc.n, tc.nInv};
        expected[6] = expected[2] ^ expected[3] ^ expected[4] ^ expected[5];
        EXPECT_EQ(c.h.chip.HostBytes(), expected);
        uint32_t off = tc.address - 0x08000000;
        // Each part of the frame waits for the chip's ACK; the data follow the last.
        Bytes answer{0x79};
        answer.insert(answer.end(), flash.begin() + off, flash.begin() + off + tc.count);
        EXPECT_EQ(
            Exchange(c.h.chip),
            (std::vector<TRun>{Host({expected[0], expected[1]}), Answer({0x79}),
                               Host(Bytes(expected.begin() + 2, expected.begin() + 7)),
                               Answer({0x79}), Host({expected[7], expected[8]}), Answer(answer)}));
        for (int i = 0; i < tc.count; ++i) ASSERT_EQ(ReadBuf[off + i], flash[off + i]) << i;
        EXPECT_EQ(ReadBuf[off + tc.count], 0);  // nothing beyond the block
    }
}

// A block that arrives byte by byte at line speed costs one wait in the line: the wait asks
// the line for all the bytes still missing and ends as soon as the last one is there. The
// configured rate plays no part: a chip that answers faster than it (a pseudo-terminal, an
// adapter that runs faster) is not waited for as if it were slow.
TEST_F(MemoryTest, ReadWaitsInTheLineForTheWholeBlock) {
    struct TCase {
        int configured;
        int line;
        uint32_t firstByteUs;
    };
    const TCase cases[] = {
        {115200, 115200, 200}, {115200, 115200, 5000}, {9600, 9600, 200}, {9600, 921600, 200}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.configured << " on a line at " << c.line);
        TScriptLine s;
        s.port.SetBaud(c.configured);
        const uint64_t byteUs = 12'000'000u / static_cast<uint64_t>(c.line);
        uint64_t lastUs = 0;
        s.line->onByte = [&](uint8_t) {
            const size_t n = s.line->written.size();
            if (n == 2 || n == 7) s.line->Schedule(100, {0x79});
            if (n == 9) {
                s.line->Schedule(100, {0x79});
                for (uint32_t i = 0; i < 256; ++i)
                    s.line->Schedule(c.firstByteUs + i * byteUs, {static_cast<uint8_t>(i)});
                lastUs = s.clock.NowUs() + c.firstByteUs + 255 * byteUs;
            }
        };
        ReadBase = 0x08000000;
        std::string msg;
        const int pollsBefore = s.line->polls;
        const int waitsBefore = s.line->waits;
        ASSERT_TRUE(Said(CmdReadMemory(s.port, ReadBackMemory(), 0x08000000, 256), msg)) << msg;
        for (int i = 0; i < 256; ++i) ASSERT_EQ(ReadBuf[i], i);
        EXPECT_LT(s.line->polls - pollsBefore, 40) << "one query per byte is 256 and more";
        // Three acknowledgements and the block.
        EXPECT_LE(s.line->waits - waitsBefore, 5);
        EXPECT_GE(s.clock.NowUs(), lastUs);
        EXPECT_LE(s.clock.NowUs(), lastUs + 1000) << "finished later than the last byte";
    }
}

TEST_F(MemoryTest, ReadRefusesBeforeSendingAnything) {
    TSyncedChip c(SmallChip());
    ReadBase = 0x08000000;
    std::string msg;
    EXPECT_FALSE(Said(CmdReadMemory(c.h.port, ReadBackMemory(), 0x08000000, 257), msg));
    EXPECT_EQ(msg, "len zu gross");
    EXPECT_FALSE(Said(CmdReadMemory(c.h.port, ReadBackMemory(), 0x07FFFFFF, 4), msg));
    EXPECT_EQ(msg, "adr < anfang");
    EXPECT_TRUE(c.h.chip.HostBytes().empty());
}

TEST_F(MemoryTest, ReadFailureTexts) {
    ReadBase = 0x08000000;
    std::string msg;
    {  // read protection: the command is refused
        TSimConfig cfg = SmallChip();
        cfg.rdp = true;
        TSyncedChip c(cfg);
        uint64_t t0 = c.NowUs();
        EXPECT_FALSE(Said(CmdReadMemory(c.h.port, ReadBackMemory(), 0x08000000, 16), msg));
        EXPECT_EQ(msg, "NAK auf Lesekommando ");
        EXPECT_GE(c.NowUs() - t0, 100000u);  // the NACK waits out WaitAck(100)
        EXPECT_LT(c.NowUs() - t0, 101000u);  // and no more
        EXPECT_EQ(c.h.chip.HostBytes(), (Bytes{0x11, 0xEE}));
    }
    {  // silence on the command
        TSyncedChip c(SmallChip());
        c.h.chip.Faults().silentAfterCommands = c.h.chip.CommandsSeen();
        EXPECT_FALSE(Said(CmdReadMemory(c.h.port, ReadBackMemory(), 0x08000000, 16), msg));
        EXPECT_EQ(msg, "NAK auf Lesekommando ");
    }
    {  // an address outside the chip
        TSyncedChip c(SmallChip());
        EXPECT_FALSE(Said(CmdReadMemory(c.h.port, ReadBackMemory(), 0x08000400, 16), msg));
        EXPECT_EQ(msg, "(1F) NAK auf Adresse 08000400");
    }
    {  // a block running past the end of the flash: the length is refused
        TSyncedChip c(SmallChip());
        EXPECT_FALSE(Said(CmdReadMemory(c.h.port, ReadBackMemory(), 0x080003F0, 32), msg));
        EXPECT_EQ(msg, "NAK auf Länge");
    }
    {  // only 100 of 256 bytes come
        TSimConfig cfg = SmallChip();
        cfg.faults.shortRead = 100;
        TSyncedChip c(cfg);
        std::fill(c.h.chip.Flash().begin(), c.h.chip.Flash().end(), 0x5A);
        uint64_t t0 = c.NowUs();
        EXPECT_FALSE(Said(CmdReadMemory(c.h.port, ReadBackMemory(), 0x08000100, 256), msg));
        EXPECT_EQ(msg, "Timeout, gelesen: 100 Bytes");
        EXPECT_GE(c.NowUs() - t0, 2000000u);
        EXPECT_EQ(ReadBuf[0x100 + 99], 0x5A);
        EXPECT_EQ(ReadBuf[0x100 + 100], 0x00);
    }
}

TEST_F(MemoryTest, AddressNackIsReportedWithItsReplyByte) {
    // The silent case gives "(00) ..."; a junk reply its own value.
    ReadBase = 0x08000000;
    for (uint8_t reply : {uint8_t{0x00}, uint8_t{0x1F}, uint8_t{0x42}}) {
        TScriptLine s;
        s.line->onByte = [&](uint8_t) {
            size_t n = s.line->written.size();
            if (n == 2) s.line->Schedule(100, {0x79});
            if (n == 7 && reply != 0) s.line->Schedule(100, {reply});
        };
        std::string msg;
        EXPECT_FALSE(Said(CmdReadMemory(s.port, ReadBackMemory(), 0x08000100, 16), msg));
        char expected[64];
        std::snprintf(expected, sizeof expected, "(%02X) NAK auf Adresse 08000100", reply);
        EXPECT_EQ(msg, expected);
    }
}

TEST_F(MemoryTest, WriteSendsTheBlockInOneCallAndProgramsIt) {
    TSyncedChip c;
    ASSERT_TRUE(c.synced);
    Ini.Flash = 0x08000000;
    for (int i = 0; i < 256; ++i) ImageBuf[0x100 + i] = static_cast<uint8_t>(255 - i);
    std::string msg = "alt";
    ASSERT_TRUE(Said(CmdWriteMemory(c.h.port, ImageMemory(), 0x100, 256), msg));
    EXPECT_EQ(msg, "");
    Bytes expected{0x31, 0xCE, 0x08, 0x00, 0x01, 0x00, 0x09, 0xFF};
    uint8_t cks = 0xFF;
    for (int i = 0; i < 256; ++i) {
        expected.push_back(ImageBuf[0x100 + i]);
        cks ^= ImageBuf[0x100 + i];
    }
    expected.push_back(cks);
    EXPECT_EQ(c.h.chip.HostBytes(), expected);
    // The command, the address with its checksum, then the count, the block and its checksum,
    // each after the chip's ACK.
    EXPECT_EQ(
        Exchange(c.h.chip),
        (std::vector<TRun>{Host({0x31, 0xCE}), Answer({0x79}), Host({0x08, 0x00, 0x01, 0x00, 0x09}),
                           Answer({0x79}), Host(Bytes(expected.begin() + 7, expected.end())),
                           Answer({0x79})}));
    for (int i = 0; i < 256; ++i) ASSERT_EQ(c.h.chip.Flash()[0x100 + i], ImageBuf[0x100 + i]);

    // Four bytes at the end of a block: count 3.
    ImageBuf[0x200] = 0x11, ImageBuf[0x201] = 0x22, ImageBuf[0x202] = 0x33, ImageBuf[0x203] = 0x44;
    c.h.chip.ClearLog();
    ASSERT_TRUE(Said(CmdWriteMemory(c.h.port, ImageMemory(), 0x200, 4), msg));
    EXPECT_EQ(c.h.chip.HostBytes(), (Bytes{0x31, 0xCE, 0x08, 0x00, 0x02, 0x00, 0x0A, 0x03, 0x11,
                                           0x22, 0x33, 0x44, 0x03 ^ 0x11 ^ 0x22 ^ 0x33 ^ 0x44}));
}

TEST_F(MemoryTest, WriteRefusesOddLengthsBeforeSendingAnything) {
    TSyncedChip c;
    std::string msg;
    for (int len : {6, 260, 257, 1}) {
        EXPECT_FALSE(Said(CmdWriteMemory(c.h.port, ImageMemory(), 0, len), msg)) << len;
        EXPECT_EQ(msg, "odd len");
    }
    // A block reaching past the image buffer is refused the same way.
    EXPECT_FALSE(
        Said(CmdWriteMemory(c.h.port, ImageMemory(), static_cast<int>(BufSize) - 4, 8), msg));
    EXPECT_EQ(msg, "odd len");
    EXPECT_TRUE(c.h.chip.HostBytes().empty());
}

// The replies say where and why as data: the sequences decide from these fields, the texts
// above are made from them.
TEST_F(MemoryTest, RepliesNameTheStepTheByteAndTheAddress) {
    ReadBase = 0x08000000;
    Ini.Flash = 0x08000000;
    struct TCase {
        const char* what;
        std::function<void(TSimConfig&)> setup;
        std::function<TReply(TComPort&)> run;
        TReply want;
    };
    const auto none = [](TSimConfig&) {};
    const TCase cases[] = {
        {"read: count too large",
         none,
         [](TComPort& p) { return CmdReadMemory(p, ReadBackMemory(), 0x08000000, 257); },
         {.cmd = TCmd::ReadMemory,
          .cause = TCause::Usage,
          .step = TStep::BadLength,
          .address = 0x08000000}},
        {"read: address refused",
         none,
         [](TComPort& p) { return CmdReadMemory(p, ReadBackMemory(), 0x08000400, 16); },
         {.cmd = TCmd::ReadMemory,
          .cause = TCause::AddressRefused,
          .step = TStep::Address,
          .reply = NACK,
          .address = 0x08000400,
          .expected = 16}},
        {"read: cut short",
         [](TSimConfig& c) { c.faults.shortRead = 100; },
         [](TComPort& p) { return CmdReadMemory(p, ReadBackMemory(), 0x08000100, 256); },
         {.cmd = TCmd::ReadMemory,
          .cause = TCause::Silent,
          .step = TStep::Data,
          .reply = 0,
          .address = 0x08000100,
          .expected = 256,
          .received = 100}},
        {"write: data refused",
         [](TSimConfig& c) { c.faults.nackWriteAt = 0x08000104; },
         [](TComPort& p) { return CmdWriteMemory(p, ImageMemory(), 0x100, 16); },
         {.cmd = TCmd::WriteMemory,
          .cause = TCause::Nack,
          .step = TStep::Data,
          .reply = NACK,
          .address = 0x08000100,
          .at = 0x100}},
        {"go: command refused by the read protection",
         [](TSimConfig& c) { c.rdp = true; },
         [](TComPort& p) { return CmdGo(p, 0x08000000); },
         {.cmd = TCmd::Go,
          .cause = TCause::Nack,
          .step = TStep::Command,
          .reply = NACK,
          .address = 0x08000000}},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.what);
        TSimConfig cfg = SmallChip();
        tc.setup(cfg);
        TSyncedChip c(cfg);
        ASSERT_TRUE(c.synced);
        const TReply r = tc.run(c.h.port);
        EXPECT_EQ(r.cmd, tc.want.cmd);
        EXPECT_EQ(r.cause, tc.want.cause);
        EXPECT_EQ(r.step, tc.want.step);
        EXPECT_EQ(r.reply, tc.want.reply);
        EXPECT_EQ(r.address, tc.want.address);
        EXPECT_EQ(r.at, tc.want.at);
        EXPECT_EQ(r.expected, tc.want.expected);
        EXPECT_EQ(r.received, tc.want.received);
        EXPECT_FALSE(r.Ok());
    }
}

TEST_F(MemoryTest, WriteFailureTexts) {
    Ini.Flash = 0x08000000;
    std::string msg;
    {  // read protection refuses the command
        TSimConfig cfg;
        cfg.rdp = true;
        TSyncedChip c(cfg);
        EXPECT_FALSE(Said(CmdWriteMemory(c.h.port, ImageMemory(), 0x100, 16), msg));
        EXPECT_EQ(msg, " NAK auf Schreibkommando");
    }
    {  // no answer to the command within 1000 ms
        TSyncedChip c;
        c.h.chip.Faults().silentAfterCommands = c.h.chip.CommandsSeen();
        uint64_t t0 = c.NowUs();
        EXPECT_FALSE(Said(CmdWriteMemory(c.h.port, ImageMemory(), 0x100, 16), msg));
        EXPECT_EQ(msg, "00 Timeout auf Schreibkommando");
        EXPECT_GE(c.NowUs() - t0, 1000000u);
        EXPECT_LT(c.NowUs() - t0, 1001000u);
    }
    {  // an address outside the flash
        TSimConfig cfg = SmallChip();
        TSyncedChip c(cfg);
        EXPECT_FALSE(Said(CmdWriteMemory(c.h.port, ImageMemory(), 0x400, 16), msg));
        EXPECT_EQ(msg, "1F Adresse (08000400) nicht angenommen");
    }
    {  // the data frame is refused
        TSimConfig cfg;
        cfg.faults.nackWriteAt = 0x08000104;
        TSyncedChip c(cfg);
        EXPECT_FALSE(Said(CmdWriteMemory(c.h.port, ImageMemory(), 0x100, 256), msg));
        EXPECT_EQ(msg, "1F NAK bei $00000100");
    }
    {  // programming takes longer than 2000 ms: time-out, named by buffer index
        TSimConfig cfg;
        cfg.programUsPerWord = 40000;  // 64 words: 2.56 s
        TSyncedChip c(cfg);
        Ini.Flash = 0x08000000;
        uint64_t t0 = c.NowUs();
        EXPECT_FALSE(Said(CmdWriteMemory(c.h.port, ImageMemory(), 0x100, 256), msg));
        EXPECT_EQ(msg, "00 Timeout bei $00000100");
        EXPECT_GE(c.NowUs() - t0, 2000000u);
    }
}

TEST_F(MemoryTest, WriteUsesTheChipAddressOfTheBufferIndex) {
    TSimConfig cfg;
    cfg.flashStart = 0x20000000 - 0x10000;  // any base: the frame follows Ini.Flash
    cfg.flashSize = 0x10000;
    TSyncedChip c(cfg);
    Ini.Flash = cfg.flashStart;
    std::string msg;
    ASSERT_TRUE(Said(CmdWriteMemory(c.h.port, ImageMemory(), 0x1230, 8), msg)) << msg;
    Bytes sent = c.h.chip.HostBytes();
    ASSERT_GE(sent.size(), 7u);
    EXPECT_EQ(Bytes(sent.begin() + 2, sent.begin() + 7), (Bytes{0x1F, 0xFF, 0x12, 0x30, 0xC2}));
}

}  // namespace

namespace {

// A stray ACK queued before a command (noise, a late answer) goes before the command's
// bytes: taken as the command's ACK, it would shift every later answer by one and let a
// refused block pass as written.
TEST_F(MemoryTest, StrayByteBeforeACommandIsDrained) {
    Ini.Flash = 0x08000000;
    TScriptLine s;
    int written = 0;
    s.line->onByte = [&](uint8_t) {
        ++written;
        // Command (2 bytes) and address (5) acknowledged; count, 16 data bytes and checksum
        // (18) refused.
        if (written == 2 || written == 7) s.line->Schedule(100, {0x79});
        if (written == 25) s.line->Schedule(100, {0x1F});
    };
    s.line->Schedule(0, {0x79});
    const TReply reply = CmdWriteMemory(s.port, ImageMemory(), 0x100, 16);
    EXPECT_FALSE(reply);
    EXPECT_EQ(ReplyText(reply), "1F NAK bei $00000100");
    EXPECT_EQ(reply.cause, TCause::Nack);
    EXPECT_EQ(written, 25);
}

// What comes in answer to the data frame: an ACK alone confirms the block; a byte right behind
// the ACK (the line's stray 0x79 before the chip's NACK) leaves it unconfirmed, and a byte that
// is neither ACK nor NACK is a malformed answer, not silence.
TEST_F(MemoryTest, WriteAnswerMustBeAnAckAlone) {
    Ini.Flash = 0x08000000;
    struct TCase {
        const char* what;
        Bytes answer;
        TCause cause;
        const char* text;
    };
    const TCase cases[] = {
        {"an ACK", {0x79}, TCause::None, ""},
        {"a stray 0x79 before the NACK",
         {0x79, 0x1F},
         TCause::BadReply,
         "1F nach Ack bei $00000100"},
        {"a doubled ACK", {0x79, 0x79}, TCause::BadReply, "79 nach Ack bei $00000100"},
        {"a NACK", {0x1F}, TCause::Nack, "1F NAK bei $00000100"},
        {"a junk byte", {0xA5}, TCause::BadReply, "A5 Timeout bei $00000100"},
        {"nothing", {}, TCause::Silent, "00 Timeout bei $00000100"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TScriptLine s;
        int written = 0;
        s.line->onByte = [&](uint8_t) {
            ++written;
            if (written == 2 || written == 7) s.line->Schedule(100, {0x79});
            if (written == 25 && !c.answer.empty()) s.line->Schedule(100, c.answer);
        };
        const TReply reply = CmdWriteMemory(s.port, ImageMemory(), 0x100, 16);
        EXPECT_EQ(reply.cause, c.cause);
        EXPECT_EQ(ReplyText(reply), c.text);
        if (c.answer.size() == 2) {
            EXPECT_EQ(reply.step, TStep::Trailing);
        }
    }
}

TEST_F(MemoryTest, JunkBeforeEveryAckIsSkippedByTheAckWaits) {
    TSimConfig cfg = SmallChip();
    cfg.faults.junkBeforeAck = 3;
    TSyncedChip c(cfg);
    ASSERT_TRUE(c.synced);
    EXPECT_EQ(LastMsg.rfind("verbunden beim 1. Sync", 0), 0u) << LastMsg;
    for (size_t i = 0; i < c.h.chip.Flash().size(); ++i) c.h.chip.Flash()[i] = uint8_t(i);
    ReadBase = 0x08000000;
    std::string msg;
    ASSERT_TRUE(Said(CmdReadMemory(c.h.port, ReadBackMemory(), 0x08000010, 16), msg)) << msg;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(ReadBuf[0x10 + i], 0x10 + i);
    EXPECT_TRUE(CmdWriteUnprotect(c.h.port));
    EXPECT_EQ(LastMsg, "no proc wunprot 79");
}

}  // namespace
