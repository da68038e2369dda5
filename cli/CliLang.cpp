#include "cli/CliLang.h"

#include "cli/CliCommon.h"
#include "files/Inifile.h"
#include "files/Places.h"

namespace {

// The value of an option `name` at args[i] ("--name VALUE" or "--name=VALUE"); nothing when
// args[i] is another argument. `next` is set when the value is the following argument.
bool OptionValue(const std::vector<std::string>& args, size_t i, const std::string& name,
                 std::string& value, bool& next, bool& missing) {
    const std::string& a = args[i];
    next = missing = false;
    if (a == name) {
        if (i + 1 >= args.size()) {
            missing = true;
            return true;
        }
        value = args[i + 1];
        next = true;
        return true;
    }
    if (a.size() > name.size() && a.compare(0, name.size(), name) == 0 && a[name.size()] == '=') {
        value = a.substr(name.size() + 1);
        return true;
    }
    return false;
}

// LANG of the configuration file the command reads, German when there is none or it cannot be
// read; the file is read again, with its warnings, when the command applies its settings.
TLang ConfigLanguage(const std::string& config, bool noConfig) {
    std::string file;
    try {
        file = ConfigFileToRead(config, noConfig);
    } catch (const TUsageError&) {
        return TLang::De;  // the command says so in the chosen language
    }
    if (file.empty()) return TLang::De;
    const TIniRec saved = Ini;
    SetIniDefaults();
    std::vector<std::string> warnings;
    LoadConfig(file, &warnings);
    const TLang lang = Ini.Lang;
    Ini = saved;
    return lang;
}

}  // namespace

TLangChoice ChooseLanguage(std::vector<std::string>& args) {
    SetCatalogFolders(ProgramCatalogFolders());
    TLangChoice choice;
    std::string config;
    bool noConfig = false;
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string value;
        bool next = false, missing = false;
        if (OptionValue(args, i, "--lang", value, next, missing)) {
            if (next) ++i;
            if (!choice.usageError.empty()) continue;
            const std::optional<TLang> lang = ParseLang(value);
            if (choice.given)
                choice.usageError = "--lang is given more than once; give it once";
            else if (missing)
                choice.usageError = "--lang needs a value: de or en";
            else if (!lang)
                choice.usageError = "--lang must be de or en: " + value;
            else
                choice.lang = *lang;
            choice.given = true;
            continue;
        }
        if (OptionValue(args, i, "--config", value, next, missing) && !missing) config = value;
        if (args[i] == "--no-config") noConfig = true;
        rest.push_back(args[i]);
    }
    args = std::move(rest);
    if (!choice.usageError.empty()) return choice;
    if (!choice.given) choice.lang = ConfigLanguage(config, noConfig);
    std::string why;
    if (!SetLang(choice.lang, &why)) {
        choice.warning = "English texts are not available (" + why + "); the texts stay German";
        choice.lang = TLang::De;
    }
    return choice;
}
