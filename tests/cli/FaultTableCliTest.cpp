// The fault table again, through kolibra-cli on a pseudo-terminal against kolibra-sim: every
// line fault the simulator offers against every command of the programming page, each cell's
// JSON report (status, cause, exit status) asserted, the process's exit status equal to the
// report's, every report schema-valid, and every success borne out by the simulated flash.
// Besides the table: the image and settings faults that end a command before the chip is
// reached.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "CliFixture.h"

namespace {

enum TOp { Blank, Erase, Program, Verify, Auto, Read, OpCount };
const char* const OpNames[OpCount] = {"blank", "erase", "program", "verify", "auto", "read"};

constexpr uint32_t kImageLen = 0x400;   // the image: offsets 0 to 3FF
constexpr uint32_t kReadLen = 0x800;    // the read-out: offsets 0 to 7FF
constexpr uint32_t kStrayAt = 0x1F000;  // the blank check's one programmed byte

// The exit status a report's cause goes with.
int ExitOf(const std::string& cause) {
    if (cause == "none") return 0;
    if (cause == "cancelled") return 130;
    if (cause == "usage") return 2;
    return 1;
}

class TCliFaultTable : public TCliOps {
  protected:
    void SetUp() override {
        TCliOps::SetUp();
        SrecCat("-generate 0 0x400 -repeat-string 'Kolibra fault table ' -o img.hex -intel");
        SrecCat("img.hex -intel -o img.bin -binary");
        image = ReadFile(Path("img.bin"));
        ASSERT_EQ(image.size(), kImageLen);
    }

    // The flash kolibra-sim starts with for `op`, so that a success can be told from a false
    // one: the blank check meets one programmed byte, erase and auto an old firmware, the
    // verify the image, the read-out a pattern; program starts blank.
    std::vector<std::string> FlashFor(TOp op) {
        std::vector<uint8_t> f;
        switch (op) {
            case Blank:
                f.assign(kStrayAt + 1, 0xFF);
                f[kStrayAt] = 0x00;
                break;
            case Erase:
            case Auto:
                f.assign(kImageLen, 0x00);
                break;
            case Verify:
                f = image;
                break;
            case Read:
                for (uint32_t i = 0; i < kReadLen; ++i)
                    f.push_back(static_cast<uint8_t>(i * 7 + (i >> 8)));
                break;
            default:
                return {};
        }
        std::ofstream(Path("start.bin"), std::ios::binary)
            .write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
        before = f;
        return {"--load", Path("start.bin")};
    }

    std::vector<std::string> Args(TOp op) {
        switch (op) {
            case Blank:
                return {"blank", "--json"};
            case Erase:
                return {"erase", "--json"};
            case Program:
                return {"program", Path("img.hex"), "--json"};
            case Verify:
                return {"verify", Path("img.hex"), "--json"};
            case Auto:
                return {"auto", Path("img.hex"), "--json"};
            default:
                return {"read", Path("out.bin"), "--to", "0x7FF", "--json"};
        }
    }

    // Whether the flash after a success of `op` is what that success claims.
    bool Proven(TOp op, const std::vector<uint8_t>& flash) {
        const auto erased = [](uint8_t b) { return b == 0xFF; };
        if (flash.size() < 0x20000) return false;
        switch (op) {
            case Erase:
                return std::all_of(flash.begin(), flash.end(), erased);
            case Program:
            case Verify:
                return std::equal(image.begin(), image.end(), flash.begin());
            case Auto:
                return std::equal(image.begin(), image.end(), flash.begin()) &&
                       std::all_of(flash.begin() + kImageLen, flash.end(), erased);
            case Read: {
                const std::vector<uint8_t> out = ReadFile(Path("out.bin"));
                return out.size() == kReadLen && std::equal(out.begin(), out.end(), before.begin());
            }
            default:
                return std::all_of(flash.begin(), flash.end(), erased);
        }
    }

    // Runs `op` on a fresh kolibra-sim with `faults`; checks the report against the process
    // and returns its cause ("?" when there was no report). `reports` collects the JSON.
    std::string Cell(TOp op, const std::vector<std::string>& faults, bool& falseSuccess) {
        std::vector<std::string> sim = FlashFor(op);
        sim.insert(sim.end(), faults.begin(), faults.end());
        fs::remove(Path("out.bin"));
        Sim(sim);
        const TRun r = Cli(Args(op));
        const std::string line = r.lines.empty() ? std::string() : r.lines.back();
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        this->sim.reset();  // writes dump.bin
        if (!j.is_object()) {
            ADD_FAILURE() << "no report: " << r.out << r.err;
            return "?";
        }
        reports += line + "\n";
        const std::string cause = j.value("cause", "?");
        EXPECT_EQ(j["exit_status"], r.status) << line;
        EXPECT_EQ(r.status, ExitOf(cause)) << line;
        EXPECT_EQ(j["ok"], cause == "none") << line;
        // A malformed answer names the byte that came where the ACK was awaited.
        if (cause == "bad_reply" && !j["actual"].is_null()) {
            EXPECT_EQ(j["expected"], 0x79) << line;
        }
        EXPECT_EQ(j["status"], cause == "none"        ? "ok"
                               : cause == "cancelled" ? "cancelled"
                                                      : "failed")
            << line;
        falseSuccess = cause == "none" && !Proven(op, ReadFile(Path("dump.bin")));
        return cause;
    }

    std::vector<uint8_t> image, before;
    std::string reports;
};

TEST_F(TCliFaultTable, EveryCellReportsItsCauseAndExitStatus) {
    struct TRow {
        const char* fault;
        std::vector<std::string> sim;
        // Per command, in the order of TOp: the report's cause.
        std::vector<const char*> causes;
        // A plain read-out cannot see bytes the line changed (read --check can): its success
        // is not held against it.
        bool readFooled = false;
    };
    const TRow rows[] = {
        {"no fault", {}, {"not_blank", "none", "none", "none", "none", "none"}},
        {"no answer to the sync byte",
         {"--no-sync"},
         {"no_sync", "no_sync", "no_sync", "no_sync", "no_sync", "no_sync"}},
        {"NACK to the write at 100",
         {"--nack-write-at", "0x08000100"},
         {"not_blank", "none", "nack", "none", "nack", "none"}},
        // a 0x79 that the line delivers before each NACK is no ACK: the block is not confirmed
        {"a stray 0x79 before every NACK to the write at 100",
         {"--nack-write-at", "0x08000100", "--stray-ack-before-nack", "-1"},
         {"not_blank", "none", "bad_reply", "none", "bad_reply", "none"}},
        // ... and once: the block is written again, and it is there
        {"a stray 0x79 before one NACK to the write at 100",
         {"--nack-write-at", "0x08000100", "--nack-write-times", "1", "--stray-ack-before-nack",
          "1"},
         {"not_blank", "none", "none", "none", "none", "none"}},
        // the waits for an ACK pass over other bytes; an answer that is the first byte after a
        // frame, or a Get reply that does not begin with its ACK, is a malformed one
        {"a junk byte before every ACK",
         {"--junk-before-ack", "1"},
         {"bad_reply", "bad_reply", "bad_reply", "none", "bad_reply", "none"}},
        // a doubled ACK shifts every reply
        {"a stray 0x79 before every ACK",
         {"--junk-before-ack", "1", "--junk-byte", "0x79"},
         {"bad_reply", "bad_reply", "bad_reply", "difference", "bad_reply", "none"},
         true},
        {"read protection",
         {"--rdp"},
         {"protection", "protection", "protection", "protection", "protection", "protection"}},
        // the erase of a named chip needs three (Get ID, whether it is the chip named; Get; the
        // erase); a block that a resync does not bring back is no sync
        {"silent after 3 commands",
         {"--silent-after", "3"},
         {"silent", "none", "no_sync", "no_sync", "silent", "silent"}},
        {"silent after 2 commands",
         {"--silent-after", "2"},
         {"no_sync", "silent", "no_sync", "no_sync", "no_sync", "no_sync"}},
    };
    for (const TRow& row : rows) {
        std::string got;
        for (int o = 0; o < OpCount; ++o) {
            const TOp op = static_cast<TOp>(o);
            SCOPED_TRACE(std::string(row.fault) + " x " + OpNames[op]);
            bool falseSuccess = false;
            const std::string cause = Cell(op, row.sim, falseSuccess);
            if (!(row.readFooled && op == Read)) {
                EXPECT_FALSE(falseSuccess) << "a success the flash does not bear out";
            }
            EXPECT_EQ(cause, row.causes[o]);
        }
    }
    // Without a catalog entry named the erase asks nothing first: Get and the erase, as the
    // window's button, pass where the row above stops the erase of a named chip.
    std::vector<std::string> silent = FlashFor(Erase);
    silent.insert(silent.end(), {"--silent-after", "2"});
    Sim(silent);
    const TRun r = Cli({"erase", "--json", "--no-config", "--port", sim->Device(), "--reset", "aus",
                        "--boot", "aus"},
                       false);
    sim.reset();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_FALSE(r.lines.empty()) << r.err;
    reports += r.lines.back() + "\n";
    EXPECT_TRUE(Proven(Erase, ReadFile(Path("dump.bin"))));
    if (HaveJsonSchema()) {
        EXPECT_EQ(SchemaErrors(reports, dir), "");
    }
}

// The faults that end a command before a byte goes to the chip: an image that does not fit or
// is not there, a text image forced through the binary reader, a damaged configuration value.
// The chip's flash stays as it was.
TEST_F(TCliFaultTable, ImageAndSettingsFaultsNameTheirCause) {
    // One byte more than the 128 KiB flash, as a binary and as HEX.
    std::vector<uint8_t> big(0x20001, 0x5A);
    std::ofstream(Path("big.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(big.data()), static_cast<std::streamsize>(big.size()));
    SrecCat("big.bin -binary -o big.hex -intel");
    SrecCat("img.hex -intel -o img.s19 -motorola");
    struct TCase {
        const char* what;
        std::vector<std::string> args;  // after the command
        const char* cause;
        const char* phase;
    };
    const TCase cases[] = {
        {"a binary larger than the flash", {Path("big.bin")}, "image_too_large", "load"},
        {"a HEX image larger than the flash", {Path("big.hex")}, "image_too_large", "load"},
        {"no such HEX file", {Path("none.hex")}, "file_error", "load"},
        {"no such binary", {Path("none.bin")}, "file_error", "load"},
        {"no such S-record file", {Path("none.s19")}, "file_error", "load"},
        {"no such ELF file", {Path("none.elf")}, "file_error", "load"},
        {"a HEX file read as a binary", {Path("img.hex"), "--format", "bin"}, "usage", nullptr},
        {"an S-record file read as a binary",
         {Path("img.s19"), "--format", "bin"},
         "usage",
         nullptr},
    };
    for (const char* command : {"program", "verify", "auto"}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " x " + command);
            FlashFor(Erase);
            Sim({"--load", Path("start.bin")});
            std::vector<std::string> args{command};
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.push_back("--json");
            const TRun r = Cli(args);
            sim.reset();
            ASSERT_FALSE(r.lines.empty()) << r.err;
            const nlohmann::json j = nlohmann::json::parse(r.lines.back());
            reports += r.lines.back() + "\n";
            EXPECT_EQ(j["cause"], c.cause) << r.lines.back();
            EXPECT_EQ(j["status"], "failed");
            EXPECT_EQ(j["exit_status"], ExitOf(c.cause));
            EXPECT_EQ(r.status, ExitOf(c.cause));
            if (c.phase) {
                EXPECT_EQ(j["phase"], c.phase);
            }
            const std::vector<uint8_t> dump = ReadFile(Path("dump.bin"));
            ASSERT_GE(dump.size(), kImageLen);
            EXPECT_TRUE(std::equal(before.begin(), before.end(), dump.begin())) << "touched";
        }
    }
    // With no chip named, the command asks the chip for its product ID first: a reply that a
    // stray 0x79 shifts names none (not 0x0104), and the report says so in that phase.
    for (const char* command : {"blank", "read"}) {
        SCOPED_TRACE(command);
        Sim({"--junk-before-ack", "1", "--junk-byte", "0x79"});
        std::vector<std::string> args{command};
        if (std::string(command) == "read") args.push_back(Path("out.bin"));
        for (const char* a : {"--json", "--port", "", "--reset", "aus", "--boot", "aus"})
            args.push_back(*a ? a : sim->Device());
        const TRun r = Cli(args, false);
        sim.reset();
        ASSERT_FALSE(r.lines.empty()) << r.err;
        const nlohmann::json j = nlohmann::json::parse(r.lines.back());
        reports += r.lines.back() + "\n";
        EXPECT_EQ(j["cause"], "bad_reply") << r.lines.back();
        EXPECT_EQ(j["phase"], "identify");
        EXPECT_EQ(j["exit_status"], 1);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(j["explanation"].get<std::string>().find("count byte is 79, not 01"),
                  std::string::npos)
            << j["explanation"];
    }

    // --force takes a text for the binary it may be: its characters go into the flash.
    Sim();
    TRun r = Cli({"program", Path("img.hex"), "--format", "bin", "--force"});
    sim.reset();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<uint8_t> text = ReadFile(Path("img.hex"));
    EXPECT_TRUE(std::equal(text.begin(), text.end(), ReadFile(Path("dump.bin")).begin()));

    // A baud rate that cannot be used is named with its file and line, and the built-in
    // default serves: the command works, and no port is blamed.
    std::ofstream(Path("bad.cfp"), std::ios::binary) << "BAUD    notanumber\r\nFLENG   131072\r\n";
    Sim();
    r = Cli({"blank", "--config", Path("bad.cfp"), "--port", sim->Device(), "--reset", "aus",
             "--boot", "aus", "--chip", "STM32F10x-MD"},
            false);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find(Path("bad.cfp") + ":1: BAUD \"notanumber\" is no baud rate; using 28800"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("line settings"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(" 0 baud"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(Path("bad.cfp")).size(), 36u);  // nothing written to it

    if (HaveJsonSchema()) {
        EXPECT_EQ(SchemaErrors(reports, dir), "");
    }
}

}  // namespace
