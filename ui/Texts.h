// The window's texts. Every text a user sees comes from the program's catalog (port/Lang.h),
// the same one the command line reads, in the language chosen ("Sprache" on the hardware
// setup page, LANG in the configuration file): a caption is written Q(Tr("...")), a text with
// values Q(TrF("... {0} ...", value)). A page sets its texts again when the language changes
// (TPage::Retranslate). The toolkit's own texts (file dialogs, message box buttons) follow:
// German from Qt's translation where it is installed, English built in.
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <string>

#include "port/Lang.h"

// A catalog text (UTF-8) as the toolkit's string.
inline QString Q(const char* text) {
    return QString::fromUtf8(text);
}
inline QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The entries of a table marked with N_, each looked up now.
template <size_t N>
QStringList TrItems(const char* const (&items)[N]) {
    QStringList list;
    for (const char* item : items) list << Q(Tr(item));
    return list;
}

// The program entry lets the language choice switch the toolkit's texts too; tests leave it
// off, so their dialogs keep the toolkit's defaults. Off removes the translation.
void UseToolkitTranslation(bool on);
// The toolkit's texts in `lang`: German installs Qt's German translation (qtbase_de, from
// qt6-translations-l10n; without it they stay English), English removes it.
void ShowToolkitTextsIn(TLang lang);
// Whether Qt's German translation is installed now.
bool ToolkitTextsGerman();
