// Shared fixture of the procedure tests: a virtual chip in virtual time, settings that match
// its wiring, a status panel and a beeper that record what they are given.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/Inifile.h"
#include "port/HostServices.h"
#include "protocol/LoLevel.h"
#include "support/Recorders.h"
#include "support/SimHarness.h"
#include "support/TempDir.h"

// The text with every measured time ("<digits> ms") replaced by "# ms".
// A chip for the procedures: the simulator's configuration and the settings that describe it
// (Ini.FlashLen + 1, Ini.PageNum, Ini.PageTyp).
struct TLayout {
    const char* name;
    TSimConfig cfg;
    uint32_t flashLen;
    int32_t pages;
    char type;
};

// Code that runs on the chip is checked in as a generated source beside the script that makes
// it: the script's --stdout output must be that file (skipped without gcc-arm-none-eabi).
inline void ExpectGeneratedSource(const std::string& script, const std::string& file) {
    if (std::system("command -v arm-none-eabi-gcc >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "gcc-arm-none-eabi is not installed";
    const std::string src = KOLIBRA_SOURCE_DIR;
    const std::string out = ::testing::TempDir() + "/generated-" + std::to_string(getpid());
    const std::string cmd = src + "/" + script + " --stdout > '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(slurp(out), slurp(src + "/" + file));
    std::remove(out.c_str());
}

inline std::string WithoutTimes(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
        if (j > i && text.compare(j, 3, " ms") == 0 && (i == 0 || text[i - 1] == ' ')) {
            out += '#';
            i = j;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Forwards to the in-process chip backend and shows every host write to a hook first, so
// that a test can change the chip's behaviour at an exact point of the conversation.
class TTapBackend : public IPortBackend {
  public:
    TTapBackend(std::unique_ptr<IPortBackend> inner,
                std::function<void(const uint8_t*, int)> onWrite)
        : inner(std::move(inner)), onWrite(std::move(onWrite)) {}
    bool Open(const std::string& d) override { return inner->Open(d); }
    void Close() override { inner->Close(); }
    bool IsOpen() const override { return inner->IsOpen(); }
    bool ApplyLine(const TLineSettings& l) override { return inner->ApplyLine(l); }
    int QueuedInput() override { return inner->QueuedInput(); }
    int Read(uint8_t* buf, int max) override { return inner->Read(buf, max); }
    int Write(const uint8_t* data, int len) override {
        if (onWrite) onWrite(data, len);
        return inner->Write(data, len);
    }
    void Purge() override { inner->Purge(); }
    bool SetDTR(bool on) override { return inner->SetDTR(on); }
    bool SetRTS(bool on) override { return inner->SetRTS(on); }
    bool WaitReadable(uint32_t t) override { return inner->WaitReadable(t); }
    bool WaitQueued(int n, uint32_t t) override { return inner->WaitQueued(n, t); }
    bool Gone() const override { return inner->Gone(); }

  private:
    std::unique_ptr<IPortBackend> inner;
    std::function<void(const uint8_t*, int)> onWrite;
};

class TProcTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetGlobals();
        LastMsg.clear();
        SetIniDefaults();
        Ini.ResetNum = 1;  // the virtual chip's wiring: reset on DTR, BOOT0 on RTS
        Ini.BootNum = 3;
        Ini.BaudNum = 115200;
        Ini.Flash = 0x08000000;
        Ini.FlashLen = 0x1FFFF;
        Ini.PageNum = 128;
        Ini.Appstart = 1;
        InstallBeeper(&beeper);
        dir = MakeTempDir("kolibra-proc-").string();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        InstallBeeper(nullptr);
        h.reset();
        std::filesystem::remove_all(dir);
    }

    // A chip of the given configuration on the port, at the bootloader's line format.
    TSimHarness& Chip(const TSimConfig& cfg = TSimConfig{}) {
        h.reset();  // the old harness uninstalls its clock when it goes
        h = std::make_unique<TSimHarness>(cfg);
        h->BootloaderLine(115200);
        return *h;
    }

    // Host -> chip bytes as written, in order.
    std::vector<uint8_t> Sent() const { return h->chip.HostBytes(); }
    // Whether the host sent the command byte `cmd` followed by its complement.
    bool SentCommand(uint8_t cmd) const {
        auto b = Sent();
        for (size_t i = 0; i + 1 < b.size(); ++i)
            if (b[i] == cmd && b[i + 1] == static_cast<uint8_t>(cmd ^ 0xFF)) return true;
        return false;
    }

    std::string Path(const std::string& name) const { return dir + "/" + name; }

    // Runs srec_cat with `args` (output into the temporary folder); fails the test on error.
    void SrecCat(const std::string& args) {
        std::string cmd = "cd '" + dir + "' && srec_cat " + args + " 2>&1";
        int rc = std::system(cmd.c_str());
        ASSERT_EQ(rc, 0) << cmd;
    }

    static std::vector<uint8_t> ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    }

    std::unique_ptr<TSimHarness> h;
    TRecordingStatus status;
    TRecordingBeeper beeper;
    std::string dir;
};
