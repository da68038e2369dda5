// The English view of a text against its German one: where the German text is German, the
// English one differs from it, keeps none of its German words, and names the same values
// (addresses, bytes, counts, with their "$").
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "port/Lang.h"

// Words only a German text has: an English text holding one was not (wholly) translated.
inline const std::regex& GermanWord() {
    static const std::regex word(
        "\\b(bei|nicht|kein|keine|Fehler|gelesen|ende|Verbindung|Bootlader|auf|nach|ist|soll|"
        "abgebrochen|programmiert|verifiziert|leer|beim|Versuch|Adresse|Zeile|Datei|Schutz|"
        "Leseschutz|Schreibschutz|Gruppe|Gruppen|Stufe|aus)\\b|[äöüÄÖÜß]");
    return word;
}

// The values of a text: hex and decimal numbers, with their "$" where it stands.
inline std::multiset<std::string> TextValues(const std::string& text) {
    static const std::regex value("\\$?\\b[0-9A-F]*[0-9][0-9A-F]*\\b");
    std::multiset<std::string> values;
    for (std::sregex_iterator it(text.begin(), text.end(), value), end; it != end; ++it)
        values.insert(it->str());
    return values;
}

inline void ExpectEnglishView(const std::string& german, const std::string& english) {
    SCOPED_TRACE("German: " + german + "\nEnglish: " + english);
    if (german.empty()) {
        EXPECT_EQ(english, "");
        return;
    }
    if (std::regex_search(german, GermanWord())) {
        EXPECT_NE(english, german);
    }
    EXPECT_FALSE(english.empty());
    EXPECT_FALSE(std::regex_search(english, GermanWord()));
    EXPECT_EQ(TextValues(english), TextValues(german));
}

// The language for one scope, from the catalog the build puts into bin/locale/.
class TLangScope {
  public:
    explicit TLangScope(TLang lang) {
        SetCatalogFolders({KOLIBRA_BIN_DIR "/locale/"});
        std::string why;
        EXPECT_TRUE(SetLang(lang, &why)) << why;
    }
    ~TLangScope() {
        SetLang(TLang::De);
        SetCatalogFolders({});
    }
    TLangScope(const TLangScope&) = delete;
    TLangScope& operator=(const TLangScope&) = delete;
};
