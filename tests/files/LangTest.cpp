// The language switch and the catalog reader: German passes the sources' texts through, English
// looks them up in a catalog that msgfmt builds, and parameters are filled in wherever the
// translation puts them.
#include "files/FilesTestUtil.h"
#include "port/Lang.h"

namespace {

class LangTest : public FilesTest {
  protected:
    void TearDown() override {
        SetLang(TLang::De);
        SetCatalogFolders({});
        FilesTest::TearDown();
    }
    // A catalog for `po` (entries only) under <dir>/locale/en/LC_MESSAGES/kolibra.mo.
    void MakeCatalog(const std::string& po) {
        fs::create_directories(dir_ / "locale/en/LC_MESSAGES");
        std::string src = Write(
            "en.po", "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n" + po);
        ASSERT_EQ(Shell("msgfmt -o " + Path("locale/en/LC_MESSAGES/kolibra.mo") + " " + src), 0);
        SetCatalogFolders({Path("missing"), Path("locale")});
    }
};

TEST_F(LangTest, GermanIsTheSourceTextAndEnglishComesFromTheCatalog) {
    MakeCatalog(
        "msgid \"Fehler bei {0} ist: {1} soll: {2}\"\n"
        "msgstr \"Difference at {0}: read {1}, expected {2}\"\n\n"
        "msgctxt \"button\"\nmsgid \"Lesen\"\nmsgstr \"Read\"\n\n"
        "msgid \"Lesen\"\nmsgstr \"Reading\"\n\n"
        "msgid \"nicht übersetzt\"\nmsgstr \"\"\n\n"
        "msgid \"{1} vor {0}\"\nmsgstr \"{0} after {1}\"\n");
    EXPECT_EQ(CurrentLang(), TLang::De);
    EXPECT_EQ(TrF("Fehler bei {0} ist: {1} soll: {2}", "00000004", "BD", "67"),
              "Fehler bei 00000004 ist: BD soll: 67");
    ASSERT_TRUE(SetLang(TLang::En));
    EXPECT_EQ(TrF("Fehler bei {0} ist: {1} soll: {2}", "00000004", "BD", "67"),
              "Difference at 00000004: read BD, expected 67");
    EXPECT_STREQ(TrC("button", "Lesen"), "Read");
    EXPECT_STREQ(Tr("Lesen"), "Reading");
    // An entry without a translation, and a text the catalog lacks, show the source text.
    EXPECT_STREQ(Tr("nicht übersetzt"), "nicht übersetzt");
    EXPECT_STREQ(Tr("nirgends"), "nirgends");
    // A translation may put the parameters in another order.
    EXPECT_EQ(TrF("{1} vor {0}", "A", 7), "A after 7");
    ASSERT_TRUE(SetLang(TLang::De));
    EXPECT_EQ(TrF("{1} vor {0}", "A", 7), "7 vor A");
    EXPECT_STREQ(TrC("button", "Lesen"), "Lesen");
}

TEST_F(LangTest, AMissingOrDamagedCatalogKeepsGerman) {
    SetCatalogFolders({Path("nowhere")});
    std::string why;
    EXPECT_FALSE(SetLang(TLang::En, &why));
    EXPECT_NE(why.find("nowhere/en/LC_MESSAGES/kolibra.mo"), std::string::npos) << why;
    EXPECT_EQ(CurrentLang(), TLang::De);

    // A catalog cut short, and a file that is no catalog at all.
    MakeCatalog("msgid \"Lesen\"\nmsgstr \"Read\"\n");
    const std::string mo = Path("locale/en/LC_MESSAGES/kolibra.mo");
    std::string whole = ReadFile(mo);
    for (const std::string& bad : {whole.substr(0, whole.size() - 6), std::string(64, 'x')}) {
        Write("locale/en/LC_MESSAGES/kolibra.mo", bad);
        SetCatalogFolders({Path("locale")});
        why.clear();
        EXPECT_FALSE(SetLang(TLang::En, &why));
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(CurrentLang(), TLang::De);
        EXPECT_STREQ(Tr("Lesen"), "Lesen");
    }
}

TEST_F(LangTest, FormatFillsNumberedPlaceholdersOnly) {
    struct Case {
        const char* pattern;
        const char* want;
    } cases[] = {
        {"{0}-{1}-{0}", "a-b-a"},   {"{{0} bleibt", "{0} bleibt"},
        {"{2} fehlt", "{2} fehlt"}, {"{x} {} { 0} {", "{x} {} { 0} {"},
        {"$ {0}", "$ a"},
    };
    for (const Case& c : cases) EXPECT_EQ(Fill(c.pattern, "a", "b"), c.want) << c.pattern;
    EXPECT_EQ(Fill("{0} ms", 40000u), "40000 ms");
}

TEST_F(LangTest, ConfigurationKeyIsWrittenOnlyForEnglish) {
    const std::string cfg = Path("k.cfp");
    SaveConfig(cfg);
    EXPECT_EQ(ReadFile(cfg).find("LANG"), std::string::npos);
    Ini.Lang = TLang::En;
    SaveConfig(cfg);
    EXPECT_NE(ReadFile(cfg).find("LANG    en\r\n"), std::string::npos) << ReadFile(cfg);
    ResetGlobals();
    std::vector<std::string> warnings;
    ASSERT_TRUE(LoadConfig(cfg, &warnings));
    EXPECT_EQ(Ini.Lang, TLang::En);
    EXPECT_TRUE(warnings.empty());
    // An unknown language warns and keeps what the lines before said.
    Write("old.cfp", "BAUD 57600\r\nLANG fr\r\nLANG    en\r\nLANG  xx\r\n");
    ASSERT_TRUE(LoadConfig(Path("old.cfp"), &warnings));
    EXPECT_EQ(Ini.Lang, TLang::En);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("LANG \"fr\""), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find(":4: LANG \"xx\""), std::string::npos) << warnings[1];
    // A file of an older build has no key: German.
    Write("old.cfp", "BAUD 57600\r\n");
    ASSERT_TRUE(LoadConfig(Path("old.cfp"), nullptr));
    EXPECT_EQ(Ini.Lang, TLang::De);
}

}  // namespace
