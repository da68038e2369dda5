// kolibra-cli in German (the default, --lang de) and in English (--lang en before or after the
// command, LANG en in the configuration file) against kolibra-sim, the progress line on a
// pseudo-terminal: the texts change, the codes of the JSON report and the exit status do not;
// an unknown language is a usage error; a missing English catalog leaves German and says so.
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>

#include "CliFixture.h"
#include "port/Lang.h"

namespace {

class TCliLang : public TCliOps {
  protected:
    void SetUp() override {
        TCliOps::SetUp();
        SrecCat("-generate 0 0x2000 -repeat-string 'Kolibra' -o img.hex -intel");
        std::ofstream(Path("en.cfp")) << "LANG en\n";
        std::ofstream(Path("de.cfp")) << "BAUD 115200\n";
    }
    // `before` COMMAND `after` with the simulated chip's port options (and `chip`), stderr on a
    // pseudo-terminal (`seen`).
    TRun Run(const std::vector<std::string>& before, const std::string& command,
             const std::vector<std::string>& after, const std::string& chip, std::string& seen) {
        std::vector<std::string> args = before;
        args.push_back(command);
        if (command != "blank") args.push_back(Path("img.hex"));
        args.insert(args.end(), after.begin(), after.end());
        for (const char* a : {"--port", "", "--baud", "115200", "--reset", "aus", "--boot", "aus",
                              "--erase-mode", "0", "--chip"})
            args.push_back(*a ? a : sim->Device());
        args.push_back(chip);
        TTerminal terminal;
        EXPECT_TRUE(terminal.Ok());
        if (!terminal.Ok()) return TRun{};
        TRun r = Cli(args, false, terminal.Slave());
        seen = terminal.Finish();
        return r;
    }
};

// Times differ from run to run: "in 64 ms", "12.3 KiB/s", "0.1 s".
std::string WithoutTimes(std::string s) {
    s = std::regex_replace(s, std::regex("[0-9]+ ms"), "N ms");
    s = std::regex_replace(s, std::regex("[0-9.]+ (KiB/s|s left|s)"), "N $1");
    return s;
}

// The terminal's progress lines as they stand at their end (how often one was redrawn depends
// on the machine's speed), without the header (which names the configuration file).
std::string ProgressOf(const std::string& seen) {
    std::string out;
    for (const std::string& l : Lines(seen)) {
        if (l.rfind("kolibra-cli: ", 0) == 0) continue;
        const size_t last = l.rfind("\r\033[K");
        out += (last == std::string::npos ? l : l.substr(last)) + "\n";
    }
    return WithoutTimes(out);
}

struct TLangCase {
    const char* name;
    std::vector<std::string> before, after;  // around the command and its file
    bool english;
};

// Words of the German texts that no English one has.
bool HasGerman(const std::string& text) {
    for (const char* w : {"gelesen", "programmiere", "programmiert", "verifiziert", "vergleiche",
                          "Lösche", "gelöscht", "..ende", "verbinde", "falscher", "Antwort"})
        if (text.find(w) != std::string::npos) return true;
    return false;
}

// The English the catalog gives a text of the sequences.
std::string English(const char* german) {
    SetCatalogFolders({kBin + "/locale/"});
    EXPECT_TRUE(SetLang(TLang::En));
    const std::string text = Tr(german);
    SetLang(TLang::De);
    return text;
}

// Every way of choosing, for a successful AUTO and for the wrong chip (a result the command
// line makes itself): German byte for byte as without a choice, English where asked; the JSON
// report's codes are the same in both languages, only its text follows.
TEST_F(TCliLang, TheChoiceChangesTheTextsAndNeverTheCodes) {
    // The sequences' own texts are English once the catalog holds them.
    const std::string reading = English("lese Hexdatei..");
    const bool sequencesInEnglish = reading != "lese Hexdatei..";
    const std::string en = Path("en.cfp"), de = Path("de.cfp");
    const TLangCase cases[] = {
        {"no choice", {}, {}, false},
        {"--lang de", {"--lang", "de"}, {}, false},
        {"--lang=de after the command", {}, {"--lang=de"}, false},
        {"a configuration without LANG", {}, {"--config", de}, false},
        {"--lang en", {"--lang", "en"}, {}, true},
        {"--lang EN after the command", {}, {"--lang", "EN"}, true},
        {"LANG en in the configuration file", {}, {"--config", en}, true},
        {"--lang de beats the configuration file", {"--lang=de"}, {"--config", en}, false},
        {"--lang en beats a German configuration", {}, {"--config", de, "--lang", "en"}, true},
    };
    // The environment's language never switches it.
    const char* const env[] = {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES"};
    for (const char* v : env) setenv(v, "en_US.UTF-8", 1);
    Sim();
    std::string germanOut, germanErr, germanJson;
    for (const TLangCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string seen;
        // A successful AUTO: the progress line on the terminal, the results on stdout.
        TRun ok = Run(c.before, "auto", c.after, "STM32F10x-MD", seen);
        EXPECT_EQ(ok.status, 0) << ok.out << seen;
        ASSERT_FALSE(ok.lines.empty());
        EXPECT_NE(seen.find("8192/8192 bytes  100%"), std::string::npos) << seen;
        // The wrong chip: the result and its explanation.
        std::string wrongSeen;
        TRun wrong = Run(c.before, "auto", c.after, "STM32F40x/F41x", wrongSeen);
        EXPECT_EQ(wrong.status, 1) << wrong.out << wrongSeen;
        ASSERT_FALSE(wrong.lines.empty());
        EXPECT_NE(wrongSeen.find("the chip answers product ID 0x0410 (STM32F10x-MD), --chip names "
                                 "STM32F40x/F41x (0x0413): nothing was erased or written"),
                  std::string::npos)
            << wrongSeen;
        std::vector<std::string> after = c.after;
        after.push_back("--json");
        std::string jsonSeen;
        TRun json = Run(c.before, "auto", after, "STM32F40x/F41x", jsonSeen);
        EXPECT_EQ(json.status, 1);
        nlohmann::json j = nlohmann::json::parse(json.out, nullptr, false);
        ASSERT_TRUE(j.is_object()) << json.out;
        EXPECT_EQ(j["cause"], "wrong_chip");
        EXPECT_EQ(j["phase"], "identify");
        EXPECT_EQ(j["exit_status"], 1);
        EXPECT_EQ(j["text"], c.english ? "wrong chip" : "falscher Chip");
        const std::string text = j["text"];
        j.erase("text");
        j.erase("phases_ms");
        if (!c.english) {
            EXPECT_EQ(wrong.lines.back(), "falscher Chip");
            if (germanOut.empty()) {
                germanOut = WithoutTimes(ok.out);
                germanErr = ProgressOf(seen);
                germanJson = j.dump();
                EXPECT_EQ(ok.lines.back().rfind("programmiert in ", 0), 0u) << ok.out;
            } else {
                EXPECT_EQ(WithoutTimes(ok.out), germanOut);
                EXPECT_EQ(ProgressOf(seen), germanErr);
            }
        } else {
            EXPECT_EQ(wrong.lines.back(), "wrong chip");
            // The progress and the results follow the catalog, the first line as the rest.
            EXPECT_EQ(ok.lines.front(), reading);
            if (sequencesInEnglish) {
                EXPECT_FALSE(HasGerman(ok.out)) << ok.out;
                EXPECT_FALSE(HasGerman(seen)) << seen;
                EXPECT_FALSE(HasGerman(wrong.out + wrongSeen)) << wrong.out << wrongSeen;
            }
        }

        // Only "text" follows the language (the explanation is English in both).
        EXPECT_EQ(j.dump(), germanJson) << text;
    }
    for (const char* v : env) unsetenv(v);
}

// An unknown language, or --lang without one, is a usage error naming the choices (with
// --json too); --help lists --lang and comes out in the language chosen.
TEST_F(TCliLang, UnknownLanguagesAreUsageErrorsAndHelpFollowsTheChoice) {
    struct TBad {
        std::vector<std::string> args;
        const char* message;
    };
    const TBad bad[] = {
        {{"--lang", "fr", "blank"}, "kolibra-cli: --lang must be de or en: fr"},
        {{"blank", "--lang=english"}, "kolibra-cli: --lang must be de or en: english"},
        {{"blank", "--lang"}, "kolibra-cli: --lang needs a value: de or en"},
        {{"--lang", "en", "blank", "--lang", "de"},
         "kolibra-cli: --lang is given more than once; give it once"},
        {{"--lang", "fr"}, "kolibra-cli: --lang must be de or en: fr"},
    };
    for (const TBad& b : bad) {
        SCOPED_TRACE(b.message);
        TRun r = Cli(b.args, false);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string(b.message) + "\n");
    }
    TRun j = Cli({"--lang", "xx", "blank", "--json"}, false);
    EXPECT_EQ(j.status, 2);
    const auto report = nlohmann::json::parse(j.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << j.out;
    EXPECT_EQ(report["cause"], "usage");
    EXPECT_EQ(report["explanation"], "--lang must be de or en: xx");

    TRun de = Cli({"blank", "--help"}, false);
    TRun en = Cli({"--lang", "en", "blank", "--help"}, false);
    TRun top = Cli({"--lang=en", "--help"}, false);
    EXPECT_EQ(de.status, 0);
    EXPECT_EQ(en.status, 0);
    EXPECT_EQ(top.status, 0);
    EXPECT_NE(de.out.find("blank test (\"Leertest\")"), std::string::npos) << de.out;
    EXPECT_NE(en.out.find("blank check"), std::string::npos) << en.out;
    EXPECT_EQ(en.out.find("Leertest"), std::string::npos) << en.out;
    for (const TRun* r : {&de, &en, &top})
        EXPECT_NE(r->out.find("--lang de|en"), std::string::npos) << r->out;
    EXPECT_NE(top.out.find("blank check"), std::string::npos) << top.out;
}

// Without its catalog English cannot be had: one line on stderr says so and the command runs
// in German with the exit status it has anyway.
TEST_F(TCliLang, AMissingCatalogLeavesGermanAndSaysSo) {
    fs::create_directories(Path("bin"));
    const std::string copy = Path("bin/kolibra-cli");
    fs::copy_file(kBin + "/kolibra-cli", copy);
    fs::permissions(copy, fs::perms::owner_all);
    const std::string none = Path("none.hex");
    const TRun german = CliAt(copy, {"load", none}, false);
    EXPECT_EQ(german.status, 1);
    EXPECT_EQ(german.out, "keine Datei\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--lang", "en", "load", none},
          std::vector<std::string>{"load", none, "--config", Path("en.cfp")}}) {
        const TRun r = CliAt(copy, args, false);
        EXPECT_EQ(r.status, german.status);
        EXPECT_EQ(r.out, german.out);
        const std::string warning = r.err.substr(0, r.err.find('\n') + 1);
        EXPECT_EQ(
            warning.rfind("kolibra-cli: warning: English texts are not available (the English "
                          "catalog is missing (looked for ",
                          0),
            0u)
            << r.err;
        EXPECT_NE(warning.find("); the texts stay German\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(warning.size()), german.err);
    }
    // The window's default.cfp beside the program chooses too, unless --no-config.
    std::ofstream(Path("bin/default.cfp")) << "LANG en\n";
    const TRun byDefault = CliAt(copy, {"load", none}, false);
    EXPECT_EQ(byDefault.out, german.out);
    EXPECT_EQ(byDefault.err.rfind("kolibra-cli: warning: English texts are not available", 0), 0u)
        << byDefault.err;
    const TRun noConfig = CliAt(copy, {"load", none, "--no-config"}, false);
    EXPECT_EQ(noConfig.out, german.out);
    EXPECT_EQ(noConfig.err, german.err);
}

}  // namespace
