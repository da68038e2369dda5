// The language of the texts a user sees. German is the program's own language and the
// default: every text in the sources is the German (or, for the command line's help and
// explanations, the English) text as it is shown without a choice. English is a choice the
// user makes (--lang en, "LANG en" in the configuration file, the window's "Sprache"); its
// texts come from the catalog kolibra.mo that msgfmt builds from po/en.po, a gettext catalog
// keyed by the source texts. The environment's LANG does not switch it.
//
// Mark a text with Tr("...") where it is shown, or with N_("...") in a table whose entries
// are looked up later; xgettext finds both (scripts/lang-extract.sh). Values go in as
// parameters {0}, {1}, ... of TrF, never glued into the text, so a translation can move them.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class TLang : uint8_t { De, En };

// Marks a text for the catalog without looking it up.
#define N_(text) text

// "de" or "en" (upper case too); nothing for anything else.
std::optional<TLang> ParseLang(std::string_view code);
// "de" or "en".
const char* LangCode(TLang lang);

// The language from now on. English loads the catalog the first time; when it cannot be
// found or read, German stays, the result is false and `error` says why.
bool SetLang(TLang lang, std::string* error = nullptr);
TLang CurrentLang();

// The folders the catalog is looked for in, each holding <lang>/LC_MESSAGES/kolibra.mo; the
// front ends name ProgramCatalogFolders() (files/Places.h) at start, tests their own.
void SetCatalogFolders(std::vector<std::string> folders);
std::vector<std::string> CatalogFolders();

// The text in the current language: the text itself in German, or where the catalog has no
// entry for it.
const char* Tr(const char* text);
// The same for a text whose translation depends on where it stands (gettext's msgctxt).
const char* TrC(const char* context, const char* text);

// {0}, {1}, ... in `pattern` replaced by the arguments; "{{" stands for "{". A placeholder
// without its argument stays as it is.
std::string FormatText(std::string_view pattern, std::span<const std::string> args);

namespace lang_detail {
inline std::string Arg(std::string_view s) {
    return std::string(s);
}
inline std::string Arg(const char* s) {
    return s ? std::string(s) : std::string();
}
inline std::string Arg(const std::string& s) {
    return s;
}
template <std::integral T>
std::string Arg(T v) {
    return std::to_string(v);
}
template <class... A>
std::string Format(const char* pattern, const A&... a) {
    const std::string args[] = {Arg(a)..., std::string()};
    return FormatText(pattern, std::span<const std::string>(args, sizeof...(A)));
}
}  // namespace lang_detail

// Tr, then the parameters filled in: TrF("Fehler bei {0} ist: {1} soll: {2}", a, b, c).
template <class... A>
std::string TrF(const char* text, const A&... a) {
    return lang_detail::Format(Tr(text), a...);
}
// A pattern already translated (from a table marked with N_, looked up with Tr).
template <class... A>
std::string Fill(const char* pattern, const A&... a) {
    return lang_detail::Format(pattern, a...);
}
