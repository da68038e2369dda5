// The language of kolibra-cli's texts: --lang de|en anywhere on the command line, else the
// configuration file's "LANG en", else German. It is chosen before the commands are
// registered, so that their --help texts come out in it; the environment's LANG does not
// switch it.
#pragma once

#include <string>
#include <vector>

#include "port/Lang.h"

struct TLangChoice {
    TLang lang = TLang::De;
    bool given = false;      // --lang named it (else the configuration file, or nobody)
    std::string usageError;  // --lang without a value, with another, or given twice
    std::string warning;     // English was chosen but its catalog is missing: German stays
};

// Takes every --lang VALUE and --lang=VALUE out of `args` (the arguments after the program's
// name), reads LANG from the configuration file the command would read (--config FILE,
// --no-config, else default.cfp) when --lang is not given, and sets the language. A missing
// English catalog leaves German and says why in `warning`; the command runs as it would.
TLangChoice ChooseLanguage(std::vector<std::string>& args);
