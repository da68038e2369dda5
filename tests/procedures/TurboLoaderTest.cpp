// The turbo flash loader (procedures/turbo/TurboLoader.c) on the virtual chip's F1 and F4
// cores and peripherals: loaded and started through the bootloader, it switches the line to
// the new rate, programs frames through the flash interface while the next arrives, answers
// every frame, reports the flash's error bits with the address, and returns into the
// bootloader with the clock tree as it found it. The host's side of the line protocol
// (docs/turbo.md) is spoken here byte by byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "files/Inifile.h"
#include "procedures/ChipCrc.h"
#include "procedures/ProcFixture.h"
#include "procedures/ProgramState.h"
#include "procedures/TurboCode.h"
#include "protocol/LoLevel.h"
#include "sim/SimCpu.h"
#include "support/SimHarness.h"

namespace {

constexpr uint32_t K = 1024;
constexpr uint32_t FlashStart = 0x08000000;
constexpr uint32_t BufSize = 4096;
constexpr uint8_t Ack = 0x79, Nack = 0x1F, Err = 0xEE;

struct TFamily {
    const char* name;
    const TTurboCode* code;
    TSimConfig cfg;
    uint32_t sysmem, usart, ramEnd, psize;
    std::vector<uint32_t> units;  // offsets of the pages or sectors
};

TFamily F1() {
    TFamily f{"F103", &TurboF1, {}, 0x1FFFF000, 0x40013800, 0x20005000, 0, {}};
    f.cfg.pid = 0x410;
    f.cfg.flashSize = 64 * K;
    f.cfg.pageSize = K;
    for (uint32_t o = 0; o < 64 * K; o += K) f.units.push_back(o);
    return f;
}

TFamily F4() {
    TFamily f{"F407", &TurboF4, {}, 0x1FFF0000, 0x40011000, 0x20020000, 2, {}};
    f.cfg.pid = 0x413;
    f.cfg.sectors = {16 * K, 16 * K, 16 * K, 16 * K, 64 * K, 128 * K, 128 * K, 128 * K};
    uint32_t o = 0;
    for (uint32_t s : f.cfg.sectors) f.units.push_back(o), o += s;
    return f;
}

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t w) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(w >> (8 * i));
}

uint32_t Get32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

class TurboLoaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!CpuAvailable()) GTEST_SKIP() << "built without Unicorn";
        ResetGlobals();
        SetIniDefaults();
        Ini.ResetNum = 1;
        Ini.BootNum = 3;
    }
};

// The host's end of the line protocol, as plain bytes.
struct TRig {
    TFamily fam;
    TSimHarness h;
    explicit TRig(const TFamily& f) : fam(f), h(f.cfg) {}

    // Loads the loader with its parameters, starts it and takes its hello at 115200.
    bool Start(uint32_t confirmMs = 100) {
        h.BootloaderLine(115200);
        if (!SyncBootloader(h.port, IniLines())) return false;
        const TTurboCode& c = *fam.code;
        std::vector<uint8_t> img(c.bytes, c.bytes + c.size);
        while (img.size() % 4) img.push_back(0xFF);
        EXPECT_EQ(Get32(&img[8]), TurboMagic);
        const uint32_t end = (Get32(&img[12]) + 3) & ~3u;
        const uint32_t p = TurboParamsAt;
        Put32(img, 0, fam.ramEnd);
        const uint32_t values[TurboParamCount] = {
            fam.sysmem,
            FlashStart,
            fam.cfg.sectors.empty() ? fam.cfg.flashSize : 512 * K,
            fam.usart,
            fam.usart == 0x40011000 ? 0x40004800u : 0,
            2,
            1,
            end,
            end + BufSize,
            BufSize,
            fam.psize,
            confirmMs,
            5000,
            5000};
        for (uint32_t i = 0; i < TurboParamCount; ++i) Put32(img, p + 4 * i, values[i]);
        for (size_t at = 0; at < img.size(); at += 256) {
            const int n = static_cast<int>(std::min<size_t>(256, img.size() - at));
            if (!CmdWriteMemoryAt(h.port, c.origin + static_cast<uint32_t>(at), img.data() + at, n))
                return false;
        }
        if (!CmdGo(h.port, c.origin)) return false;
        return Read(3, 100) == std::vector<uint8_t>{'K', 'T', 1};
    }

    std::vector<uint8_t> Read(size_t n, uint32_t waitMs) {
        std::vector<uint8_t> got;
        const uint64_t end = h.clock.NowUs() + uint64_t(waitMs) * 1000;
        while (got.size() < n) {
            while (got.size() < n && h.port.GetInCount() > 0) got.push_back(h.port.ReadB());
            if (got.size() >= n || h.clock.NowUs() >= end) break;
            const uint32_t left = static_cast<uint32_t>((end - h.clock.NowUs() + 999) / 1000);
            if (!h.port.WaitForInput(left, static_cast<int>(n - got.size()))) break;
        }
        return got;
    }

    static std::vector<uint8_t> Frame(uint8_t cmd, uint32_t addr,
                                      const std::vector<uint8_t>& data = {}) {
        const auto len = static_cast<uint16_t>(data.size());
        std::vector<uint8_t> body = {cmd, static_cast<uint8_t>(len),
                                     static_cast<uint8_t>(len >> 8)};
        for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(addr >> (8 * i)));
        for (uint8_t b : data) body.push_back(b);
        const uint32_t crc = Crc32(body.data(), static_cast<uint32_t>(body.size()));
        std::vector<uint8_t> f = {0x5A};
        for (uint8_t b : body) f.push_back(b);
        for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(crc >> (8 * i)));
        return f;
    }
    static std::vector<uint8_t> Word(uint32_t w) {
        std::vector<uint8_t> v(4);
        Put32(v, 0, w);
        return v;
    }
    void Send(const std::vector<uint8_t>& f) {
        h.port.WritePB(f.data(), static_cast<uint32_t>(f.size()));
    }
    // An answer: ACK, NACK, or ERR with its code, the address and the flash status register.
    struct TReply {
        uint8_t code = 0;  // 0: nothing within the time
        uint8_t err = 0;
        uint32_t addr = 0, sr = 0;
        bool operator==(uint8_t c) const { return code == c; }
    };
    // Sends a frame and takes its answer.
    TReply Ask(const std::vector<uint8_t>& f, uint32_t waitMs = 3000) {
        Send(f);
        TReply r;
        const std::vector<uint8_t> first = Read(1, waitMs);
        if (first.empty()) return r;
        r.code = first[0];
        if (r.code == Err) {
            const std::vector<uint8_t> rest = Read(9, 50);
            if (rest.size() == 9) {
                r.err = rest[0];
                r.addr = Get32(&rest[1]);
                r.sr = Get32(&rest[5]);
            }
        }
        return r;
    }

    // Agrees on the new rate: ACK at the old rate, the greeting at the new one, a ping.
    bool SwitchRate(uint32_t rate) {
        const uint8_t r = Ask(Frame('B', rate), 100).code;
        if (r != Ack) {
            ADD_FAILURE() << "rate answered " << int(r);
            return false;
        }
        h.port.SetBaud(static_cast<int>(rate));
        const std::vector<uint8_t> g = Read(4, 100);
        if (g != std::vector<uint8_t>{0xA5, 'T', 'K', 0x5A}) {
            ADD_FAILURE() << "greeting of " << g.size() << " bytes";
            return false;
        }
        return Ask(Frame('P', 0), 50) == Ack;
    }

    // The units the data below `len` touches, erased; then the frames.
    TReply Program(const std::vector<uint8_t>& image, uint32_t frame = BufSize) {
        for (size_t u = 0; u < fam.units.size(); ++u) {
            const uint32_t from = fam.units[u];
            const uint32_t to =
                u + 1 < fam.units.size() ? fam.units[u + 1] : static_cast<uint32_t>(from + 128 * K);
            bool used = false;
            for (uint32_t i = from; i < to && i < image.size(); ++i)
                used = used || image[i] != 0xFF;
            if (!used) continue;
            const TReply r = Ask(Frame('E', FlashStart + from, Word(static_cast<uint32_t>(u))));
            if (r.code != Ack) return r;
        }
        for (uint32_t s = 0; s < image.size(); s += frame) {
            const uint32_t n = std::min<uint32_t>(frame, static_cast<uint32_t>(image.size()) - s);
            bool blank = true;
            for (uint32_t i = s; i < s + n; ++i) blank = blank && image[i] == 0xFF;
            if (blank) continue;
            const TReply r =
                Ask(Frame('W', FlashStart + s,
                          std::vector<uint8_t>(image.begin() + s, image.begin() + s + n)));
            if (r.code != Ack) return r;
        }
        // The last frame's programming shows in the answer to the next one.
        return Ask(Frame('P', 0));
    }
    // The loader's CRC-32 of the flash range, read from the flash; nothing when it answers
    // otherwise.
    std::optional<uint32_t> Crc(uint32_t len) {
        if (Ask(Frame('C', FlashStart, Word(len)), 2000).code != Ack) return std::nullopt;
        const std::vector<uint8_t> r = Read(4, 50);
        if (r.size() != 4) return std::nullopt;
        return Get32(r.data());
    }
};

std::vector<uint8_t> Pattern(uint32_t len, uint32_t seed) {
    std::vector<uint8_t> v(len);
    for (uint32_t i = 0; i < len; ++i)
        v[i] = static_cast<uint8_t>((i * 7 + seed + (i >> 9)) ^ 0x3C);
    return v;
}

// Back in the bootloader at its rate, with the clock tree as after a reset.
void ExpectBackInTheBootloader(TRig& rig) {
    rig.h.port.SetBaud(115200);
    rig.h.AdvanceMs(5);
    EXPECT_EQ(rig.h.Exchange({0x7F}, 50), std::vector<uint8_t>{0x79});
    EXPECT_EQ(rig.h.chip.LastCodeRun().end, TSimCodeEnd::Bootloader)
        << rig.h.chip.LastCodeRun().fault;
    EXPECT_TRUE(rig.h.chip.LastCodeRun().clockAtReset);
}

TEST_F(TurboLoaderTest, ProgramsAFullAndASparseImageAtTwoMegabit) {
    for (const TFamily& fam : {F1(), F4()}) {
        for (bool sparse : {false, true}) {
            SCOPED_TRACE(std::string(fam.name) + (sparse ? " sparse" : " full"));
            TRig rig(fam);
            ASSERT_TRUE(rig.Start());
            ASSERT_TRUE(rig.SwitchRate(2000000));
            std::vector<uint8_t> image = Pattern(sparse ? 40 * K : 64 * K, 5);
            if (sparse) {
                std::fill(image.begin() + 2 * K, image.begin() + 30 * K, 0xFF);
                image[17 * K + 2] = 0x00;  // one byte inside a gap
            }
            const uint64_t t0 = rig.h.clock.NowUs();
            ASSERT_EQ(rig.Program(image), Ack);
            const uint32_t len = static_cast<uint32_t>(image.size());
            EXPECT_EQ(rig.Crc(len), Crc32(image.data(), len));
            const uint64_t spent = rig.h.clock.NowUs() - t0;
            EXPECT_TRUE(std::equal(image.begin(), image.end(), rig.h.chip.Flash().begin()));
            EXPECT_EQ(rig.Ask(TRig::Frame('Q', 0), 100), Ack);
            ExpectBackInTheBootloader(rig);
            EXPECT_EQ(rig.h.chip.LastCodeRun().overruns, 0u);
            RecordProperty(std::string(fam.name) + (sparse ? "_sparse_us" : "_full_us"),
                           std::to_string(spent));
        }
    }
}

// While one frame programs, the next arrives: the frames take the flash's programming time,
// not that plus their time on the line. 32 KiB on the F103: 16384 half-words of 52.5 us
// (860 ms) against 8 frames of 4 KiB at 2 Mbit/s (8E1: 22.5 ms each, 180 ms in all).
TEST_F(TurboLoaderTest, ReceptionOverlapsProgramming) {
    TRig rig(F1());
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.SwitchRate(2000000));
    std::vector<uint8_t> image = Pattern(32 * K, 9);
    for (uint32_t u = 0; u < 32; ++u)
        ASSERT_EQ(rig.Ask(TRig::Frame('E', FlashStart + u * K, TRig::Word(u))), Ack);
    ASSERT_EQ(rig.Ask(TRig::Frame('P', 0)), Ack);
    const uint64_t t0 = rig.h.clock.NowUs();
    for (uint32_t s = 0; s < image.size(); s += BufSize)
        ASSERT_EQ(rig.Ask(TRig::Frame(
                      'W', FlashStart + s,
                      std::vector<uint8_t>(image.begin() + s, image.begin() + s + BufSize))),
                  Ack);
    ASSERT_EQ(rig.Ask(TRig::Frame('P', 0)), Ack);
    const uint64_t us = rig.h.clock.NowUs() - t0;
    EXPECT_GT(us, 860000u);
    EXPECT_LT(us, 860000u + 2 * 22500u + 20000u);
    const auto diff = std::mismatch(image.begin(), image.end(), rig.h.chip.Flash().begin());
    EXPECT_EQ(diff.first, image.end()) << "first difference at " << (diff.first - image.begin());
}

// A write-protected page or sector: its erase and its programming stop with the flash's
// error bit and the address; nothing after it is programmed, and every later answer repeats
// the error (the CRC included).
TEST_F(TurboLoaderTest, WriteProtectionStopsWithTheBitAndTheAddress) {
    struct TCase {
        TFamily fam;
        uint8_t group;    // WRP group (F1: 4 pages) or sector
        uint32_t unit;    // the page or sector number hit
        uint32_t offset;  // its offset
        uint32_t wrpBit;  // WRPRTERR (F1) or WRPERR (F4)
    };
    for (const TCase& c : {TCase{F1(), 1, 5, 5 * K, 1u << 4}, TCase{F4(), 1, 1, 16 * K, 1u << 4}}) {
        for (bool erase : {true, false}) {
            SCOPED_TRACE(std::string(c.fam.name) + (erase ? " erase" : " program"));
            TRig rig(c.fam);
            rig.h.BootloaderLine(115200);
            ASSERT_TRUE(SyncBootloader(rig.h.port, IniLines()));
            ASSERT_TRUE(CmdWriteProtect(rig.h.port, {c.group}));
            ASSERT_TRUE(rig.Start());
            ASSERT_TRUE(rig.SwitchRate(1000000));
            if (erase) {
                ASSERT_EQ(rig.Ask(TRig::Frame('E', FlashStart + c.offset, TRig::Word(c.unit))),
                          Ack);
            } else {
                ASSERT_EQ(rig.Ask(TRig::Frame('W', FlashStart + c.offset, Pattern(256, 1))), Ack);
            }
            const TRig::TReply r = rig.Ask(TRig::Frame('P', 0));
            EXPECT_EQ(r.code, Err);
            EXPECT_EQ(r.err, erase ? 2 : 1);
            EXPECT_EQ(r.addr, FlashStart + c.offset);
            EXPECT_EQ(r.sr & c.wrpBit, c.wrpBit);
            // Sticky: the next frame is not programmed, the CRC is refused.
            EXPECT_EQ(rig.Ask(TRig::Frame('W', FlashStart, Pattern(256, 2))).code, Err);
            EXPECT_EQ(rig.Crc(256), std::nullopt);
            EXPECT_EQ(rig.h.chip.Flash()[0], 0xFF);
            EXPECT_EQ(rig.h.chip.Flash()[c.offset], 0xFF);
            EXPECT_EQ(rig.Ask(TRig::Frame('Q', 0), 100).code, Err);
            ExpectBackInTheBootloader(rig);
        }
    }
}

// A frame damaged on the line is answered NACK and taken when it is sent again; the image
// comes out right.
TEST_F(TurboLoaderTest, DamagedFrameIsRefusedAndTakenWhenRepeated) {
    for (const TFamily& fam : {F1(), F4()}) {
        SCOPED_TRACE(fam.name);
        TRig rig(fam);
        ASSERT_TRUE(rig.Start());
        ASSERT_TRUE(rig.SwitchRate(2000000));
        const std::vector<uint8_t> data = Pattern(2048, 3);
        ASSERT_EQ(rig.Ask(TRig::Frame('E', FlashStart, TRig::Word(0))), Ack);
        std::vector<uint8_t> f = TRig::Frame('W', FlashStart, data);
        f[100] ^= 0x10;
        EXPECT_EQ(rig.Ask(f), Nack);
        // A frame cut short: the loader gives up after its byte gap and answers NACK.
        f = TRig::Frame('W', FlashStart, data);
        rig.Send(std::vector<uint8_t>(f.begin(), f.begin() + 500));
        EXPECT_EQ(rig.Read(1, 100), std::vector<uint8_t>{Nack});
        EXPECT_EQ(rig.Ask(f), Ack);
        EXPECT_EQ(rig.Crc(2048), Crc32(data.data(), 2048));
        EXPECT_TRUE(std::equal(data.begin(), data.end(), rig.h.chip.Flash().begin()));
    }
}

// A host whose adapter did not take the new rate hears garbage instead of the greeting; the
// loader goes back to the old rate by itself and says hello there again, and a lower rate
// can be agreed.
TEST_F(TurboLoaderTest, LoaderFallsBackToTheOldRateWhenTheHostDoesNotFollow) {
    for (const TFamily& fam : {F1(), F4()}) {
        SCOPED_TRACE(fam.name);
        TRig rig(fam);
        ASSERT_TRUE(rig.Start(100));
        ASSERT_EQ(rig.Ask(TRig::Frame('B', 2000000), 100), Ack);
        // The host stays at 115200: what arrives is no greeting.
        const std::vector<uint8_t> g = rig.Read(4, 40);
        EXPECT_NE(g, (std::vector<uint8_t>{0xA5, 'T', 'K', 0x5A}));
        EXPECT_EQ(rig.Read(3, 200), (std::vector<uint8_t>{'K', 'T', 1}));
        ASSERT_TRUE(rig.SwitchRate(921600));
        EXPECT_EQ(rig.Ask(TRig::Frame('Q', 0), 100), Ack);
        ExpectBackInTheBootloader(rig);
    }
}

// A rate the USART cannot make from its clock within 2 % is refused at the old rate.
TEST_F(TurboLoaderTest, RateOutOfReachIsRefused) {
    TRig rig(F1());
    ASSERT_TRUE(rig.Start());
    EXPECT_EQ(rig.Ask(TRig::Frame('B', 5000000), 100), Nack);  // 64 MHz / 16 = 4 Mbit/s at most
    EXPECT_EQ(rig.Ask(TRig::Frame('B', 0), 100), Nack);
    ASSERT_TRUE(rig.SwitchRate(460800));
}

// A host that goes away leaves the loader alone until its idle time is up; then it returns
// into the bootloader by itself.
TEST_F(TurboLoaderTest, SilentHostSendsTheLoaderBackIntoTheBootloader) {
    TRig rig(F4());
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.SwitchRate(2000000));
    rig.h.AdvanceMs(5100);  // idle time 5000 ms
    ExpectBackInTheBootloader(rig);
}

// The checked-in bytes are what the compiler makes of the source.
TEST(TurboLoaderCode, GeneratedSourceMatchesTheCompiler) {
    ExpectGeneratedSource("scripts/make-turbo.sh", "procedures/TurboCode.cpp");
}

}  // namespace
