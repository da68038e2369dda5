#include "ui/Texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {
bool toolkitOn = false;
// Qt's German translation, loaded the first time German is asked for (nullptr: not yet, or
// not installed on this machine).
QTranslator* qtGerman = nullptr;
bool qtGermanTried = false;
bool qtGermanInstalled = false;
}  // namespace

void UseToolkitTranslation(bool on) {
    if (!on) ShowToolkitTextsIn(TLang::En);
    toolkitOn = on;
}

void ShowToolkitTextsIn(TLang lang) {
    if (!toolkitOn || !QCoreApplication::instance()) return;
    if (lang == TLang::De) {
        if (!qtGermanTried) {
            qtGermanTried = true;
            auto* t = new QTranslator(QCoreApplication::instance());
            if (t->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"),
                        QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
                qtGerman = t;
            else
                delete t;
        }
        if (qtGerman && !qtGermanInstalled)
            qtGermanInstalled = QCoreApplication::installTranslator(qtGerman);
    } else if (qtGermanInstalled) {
        QCoreApplication::removeTranslator(qtGerman);
        qtGermanInstalled = false;
    }
}

bool ToolkitTextsGerman() {
    return qtGermanInstalled;
}
