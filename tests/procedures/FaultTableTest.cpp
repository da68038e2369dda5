// Every fault the virtual chip offers against every operation of the programming page. An
// operation either fails with a failure text, or succeeds on a chip whose flash is what its
// success says: erased, holding the image, equal to the file. The only successes the flash
// does not bear out are the documented ones: erase and program report what the bootloader
// acknowledged (a write protection that ignores writes still acknowledges them), and a plain
// read-out cannot see a byte the line changed (the second read of --check does).
//
// The table runs once in each language. In German every cell's text is the one pinned in
// fault-table.de.txt; in English every cell has its own text, with no German left in it, that
// names the same addresses, bytes and counts as the German one.
#include <algorithm>
#include <functional>
#include <map>

#include "procedures/LangView.h"
#include "procedures/Operations.h"
#include "procedures/ProcFixture.h"

namespace {

constexpr uint32_t kFlash = 0x08000000;
constexpr uint32_t kImageLen = 0x400;  // the image: offsets 0 to 3FF
constexpr uint32_t kReadN = 0x7FF;     // the read-out: offsets 0 to 7FF

enum TOp { Blank, Erase, Program, Verify, Auto, Read, ReadCheck, OpCount };
const char* const OpNames[OpCount] = {"blank", "erase", "program",     "verify",
                                      "auto",  "read",  "read --check"};

// Texts of a success, per language; a failure's text holds none of them.
const std::vector<std::string> SuccessMarksDe = {"OK,", "..ende,", "Chip ist leer", "gelesen bis"};
const std::vector<std::string> SuccessMarksEn = {"OK,", "..done,", "chip is blank", "read up to"};

// fault-table.de.txt: "<fault> x <operation>: <text>", one cell per line.
std::map<std::string, std::string> PinnedGerman() {
    std::map<std::string, std::string> cells;
    std::ifstream in(KOLIBRA_SOURCE_DIR "/tests/procedures/fault-table.de.txt");
    for (std::string line; std::getline(in, line);) {
        const size_t colon = line.find(": ");
        if (colon != std::string::npos) cells[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return cells;
}

class TFaultTable : public TProcTest, public ::testing::WithParamInterface<TLang> {
  protected:
    void SetUp() override {
        TProcTest::SetUp();
        SetCatalogFolders({KOLIBRA_BIN_DIR "/locale/"});
        std::string why;
        ASSERT_TRUE(SetLang(GetParam(), &why)) << why;
    }
    void TearDown() override {
        SetLang(TLang::De);
        SetCatalogFolders({});
        TProcTest::TearDown();
    }

    // The chip's flash before `op`, chosen so that a success can be told from a false one:
    // the blank check meets one stray byte near the end, the verify one byte that differs
    // from the image, erase and auto an old firmware, the read-outs a pattern.
    void Prepare(TOp op) {
        std::vector<uint8_t>& f = h->chip.Flash();
        std::fill(f.begin(), f.end(), 0xFF);
        switch (op) {
            case Blank:
                f[0x1F000] = 0x00;
                break;
            case Erase:
            case Auto:
                std::fill(f.begin(), f.begin() + kImageLen, 0x00);
                break;
            case Verify:
                std::copy(ImageBuf, ImageBuf + kImageLen, f.begin());
                f[0x300] ^= 0x5A;
                break;
            case Read:
            case ReadCheck:
                for (uint32_t i = 0; i <= kReadN; ++i)
                    f[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
                break;
            default:
                break;
        }
    }

    // Whether the flash is what a success of `op` claims.
    bool Proven(TOp op) {
        const std::vector<uint8_t>& f = h->chip.Flash();
        const auto erased = [](uint8_t b) { return b == 0xFF; };
        switch (op) {
            case Blank:
                return std::all_of(f.begin(), f.end(), erased);
            case Erase:
                return std::all_of(f.begin(), f.end(), erased);
            case Program:
                return std::equal(f.begin(), f.begin() + kImageLen, ImageBuf);
            case Verify:
                return std::equal(f.begin(), f.begin() + kImageLen, ImageBuf);
            case Auto:
                return std::equal(f.begin(), f.begin() + kImageLen, ImageBuf) &&
                       std::all_of(f.begin() + kImageLen, f.end(), erased);
            default: {
                const std::vector<uint8_t> file = ReadFile(Path("out.bin"));
                return file.size() == kReadN + 1 && std::equal(file.begin(), file.end(), f.begin());
            }
        }
    }

    bool Run(TOp op, int eraseMode, TOutcome& o) {
        switch (op) {
            case Blank:
                return RunBlankTest(h->port, status, {}, &o);
            case Erase:
                return RunEraseAll(h->port, status, EraseModeOf(eraseMode), &o);
            case Program:
                return RunProgram(h->port, status, {}, &o);
            case Verify:
                return RunVerify(h->port, status, {}, &o);
            case Auto:
                return RunAuto(h->port, status, EraseModeOf(eraseMode), {}, &o);
            default:
                return RunReadOut(h->port, status, kReadN, Path("out.bin"),
                                  {.check = op == ReadCheck}, &o);
        }
    }
};

TEST_P(TFaultTable, NoOperationClaimsWhatTheFlashDoesNotHold) {
    const bool english = GetParam() == TLang::En;
    const std::map<std::string, std::string> german = PinnedGerman();
    ASSERT_FALSE(german.empty()) << "fault-table.de.txt is missing";
    size_t cells = 0;
    SrecCat("-generate 0 0x400 -repeat-string 'Kolibra fault table ' -o img.hex -intel");
    Ini.Hexfilename = Path("img.hex");
    {  // ImageBuf for Prepare; each operation loads the file anew
        std::string msg;
        ASSERT_TRUE(LoadImageFile(Ini.Hexfilename, msg)) << msg;
    }
    struct TRow {
        const char* fault;
        std::function<void(TSimConfig&)> setup;
        int eraseMode;
        // Per operation, in the order of TOp: 'o' a success the flash bears out, 'f' a
        // failure, 'u' a success it does not bear out (only where documented).
        const char* expect;
        // Per operation, the outcome's cause: '-' none, 'y' no sync, 'n' NACK, 's' silent,
        // 'a' address refused, 'd' difference, 'b' not blank, 'p' protection, 'r' bad reply,
        // 'c' cancelled.
        const char* causes;
        // A stop request (Ctrl+C) before the operation starts.
        bool stop = false;
    };
    const TRow rows[] = {
        {"no fault", [](TSimConfig&) {}, 0, "foofooo", "b--d---"},
        {"silent after 1 command", [](TSimConfig& c) { c.faults.silentAfterCommands = 1; }, 0,
         "fffffff", "sssssss"},
        {"silent after 3 commands", [](TSimConfig& c) { c.faults.silentAfterCommands = 3; }, 0,
         "fofffff", "s-sssss"},
        {"NACK to the write at 100", [](TSimConfig& c) { c.faults.nackWriteAt = kFlash + 0x100; },
         0, "fofffoo", "b-ndn--"},
        {"bit 0 flipped once on reading 10",
         [](TSimConfig& c) {
             c.faults.flipBitOnReadAt = kFlash + 0x10;
             c.faults.flipBitOnce = true;
         },
         0, "fooffuf", "b--dd-d"},
        // erase and program acknowledge what the protection ignored
        {"write protection ignoring writes",
         [](TSimConfig& c) {
             c.wrp = true;
             c.faults.wrpSilent = true;
         },
         0, "fuuffoo", "b--dd--"},
        {"write protection ignoring writes, unprotect",
         [](TSimConfig& c) {
             c.wrp = true;
             c.faults.wrpSilent = true;
         },
         1, "foufooo", "b--d---"},
        // the chip's refusals are told as the read protection's
        {"read protection", [](TSimConfig& c) { c.rdp = true; }, 0, "fffffff", "ppppppp"},
        {"read protection, unprotect", [](TSimConfig& c) { c.rdp = true; }, 1, "foffoff",
         "p-pp-pp"},
        // a plain read-out takes the noise for flash contents
        {"noise flood after 1 command", [](TSimConfig& c) { c.faults.floodAfterCommands = 1; }, 0,
         "fffffuf", "brrdr-d"},
        {"NACK to Readout Unprotect",
         [](TSimConfig& c) {
             c.rdp = true;
             c.faults.nackReadoutUnprotect = true;
         },
         1, "fffffff", "ppppppp"},
        // A 0x79 that the line delivers just before the chip's NACK is no ACK: the block is
        // not confirmed (the window's settings try no block again; kolibra-cli's table shows
        // the retry).
        {"a stray 0x79 before every NACK to the write at 100",
         [](TSimConfig& c) {
             c.faults.nackWriteAt = kFlash + 0x100;
             c.faults.strayAckBeforeNack = -1;
         },
         0, "fofffoo", "b-rdr--"},
        {"a stray 0x79 before the one NACK to the write at 100",
         [](TSimConfig& c) {
             c.faults.nackWriteAt = kFlash + 0x100;
             c.faults.nackWriteTimes = 1;
             c.faults.strayAckBeforeNack = 1;
         },
         0, "fofffoo", "b-rdr--"},
        // Bytes before every ACK: the waits for an ACK pass over them, an answer that is the
        // first byte after a frame, or a Get reply that does not begin with its ACK, is a
        // malformed one.
        {"a junk byte before every ACK", [](TSimConfig& c) { c.faults.junkBeforeAck = 1; }, 0,
         "fffffoo", "rrrdr--"},
        // ... and a doubled ACK shifts every reply, a plain read-out's data too
        {"a stray 0x79 before every ACK",
         [](TSimConfig& c) {
             c.faults.junkBeforeAck = 1;
             c.faults.junkByte = 0x79;
         },
         0, "fffffuf", "rrrdr-d"},
        // A stop before the start: every operation is cancelled where it stood.
        {"a stop request", [](TSimConfig&) {}, 0, "fffffff", "ccccccc", true},
    };
    const auto letter = [](TCause c) {
        switch (c) {
            case TCause::None:
                return '-';
            case TCause::NoSync:
                return 'y';
            case TCause::Nack:
                return 'n';
            case TCause::Silent:
                return 's';
            case TCause::AddressRefused:
                return 'a';
            case TCause::Difference:
                return 'd';
            case TCause::NotBlank:
                return 'b';
            case TCause::Protection:
                return 'p';
            case TCause::BadReply:
                return 'r';
            case TCause::Cancelled:
                return 'c';
            default:
                return '?';
        }
    };
    for (const TRow& row : rows) {
        std::string got, causes, texts;
        for (int o = 0; o < OpCount; ++o) {
            const TOp op = static_cast<TOp>(o);
            const std::string cell = std::string(row.fault) + " x " + OpNames[op];
            SCOPED_TRACE(cell);
            TSimConfig cfg;
            row.setup(cfg);
            Chip(cfg);
            Prepare(op);
            status = TRecordingStatus{};
            TOutcome outcome;
            if (row.stop) RequestCancel();
            const bool ok = Run(op, row.eraseMode, outcome);
            ClearCancel();
            got += !ok ? 'f' : Proven(op) ? 'o' : 'u';
            causes += letter(outcome.cause);
            // The outcome and the result agree, a stop is cancelled and nothing else is, and
            // the final text is the panel's.
            EXPECT_EQ(outcome.Ok(), ok);
            EXPECT_EQ(outcome.status, ok                                   ? TStatus::Ok
                                      : outcome.cause == TCause::Cancelled ? TStatus::Cancelled
                                                                           : TStatus::Failed);
            if (row.stop) {
                EXPECT_NE(outcome.phase, TPhase::None);
            }
            // A malformed answer keeps the byte that came where the ACK was awaited: behind
            // the stray 0x79, the chip's NACK.
            if (outcome.cause == TCause::BadReply && outcome.hasBytes) {
                EXPECT_EQ(outcome.expected, 0x79);
                if (row.fault ==
                    std::string("a stray 0x79 before every NACK to the write at 100")) {
                    EXPECT_EQ(outcome.actual, 0x1F);
                }
            }
            EXPECT_EQ(outcome.text, status.text);
            texts += std::string("\n  ") + OpNames[op] + ": " + status.text;
            if (!ok) {
                EXPECT_FALSE(status.text.empty());
                for (const std::string& mark : english ? SuccessMarksEn : SuccessMarksDe)
                    EXPECT_EQ(status.text.find(mark), std::string::npos) << status.text;
            }
            const auto pinned = german.find(cell);
            ASSERT_NE(pinned, german.end()) << "no German text pinned for " << cell;
            ++cells;
            if (!english) {
                EXPECT_EQ(status.text, pinned->second);
            } else {
                ExpectEnglishView(pinned->second, status.text);
            }
        }
        EXPECT_EQ(got, row.expect) << row.fault << texts;
        EXPECT_EQ(causes, row.causes) << row.fault << texts;
    }
    EXPECT_EQ(cells, german.size()) << "fault-table.de.txt pins cells the table no longer has";
}

INSTANTIATE_TEST_SUITE_P(Languages, TFaultTable, ::testing::Values(TLang::De, TLang::En),
                         [](const auto& info) { return std::string(LangCode(info.param)); });

}  // namespace
