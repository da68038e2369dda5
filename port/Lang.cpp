#include "port/Lang.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

// The catalog's domain: <folder>/<lang>/LC_MESSAGES/kolibra.mo.
const char* const Domain = "kolibra";
// A catalog larger than this is not ours (the English one is about 100 KiB).
constexpr std::streamoff MaxCatalogBytes = 16 << 20;
// gettext's separator between a context and its text in the catalog's keys.
constexpr char ContextSeparator = '\x04';

using TCatalog = std::unordered_map<std::string, std::string>;

std::atomic<TLang> Current{TLang::De};
// The English catalog once loaded; never freed, so a text handed out stays valid.
std::atomic<const TCatalog*> English{nullptr};
std::mutex LoadMutex;
std::vector<std::string> Folders;
// Catalogs that a change of folders replaced, kept for the same reason (and so that they are
// still owned, not lost).
std::vector<std::unique_ptr<const TCatalog>> Replaced;

uint32_t Word(const std::string& data, size_t at, bool swap) {
    uint32_t v = 0;
    std::memcpy(&v, data.data() + at, 4);
    return swap ? __builtin_bswap32(v) : v;
}

// Reads a GNU .mo file: a header of 32-bit words (magic, revision, count, the offsets of the
// tables of original and translated strings), each table entry a length and an offset.
bool ReadMo(const std::string& path, TCatalog& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 28 || size > MaxCatalogBytes) {
        error = path + " is not a message catalog";
        return false;
    }
    in.seekg(0);
    std::string data(static_cast<size_t>(size), '\0');
    if (!in.read(data.data(), size)) {
        error = "cannot read " + path;
        return false;
    }
    uint32_t magic = Word(data, 0, false);
    bool swap;
    if (magic == 0x950412deu)
        swap = false;
    else if (magic == 0xde120495u)
        swap = true;
    else {
        error = path + " is not a message catalog";
        return false;
    }
    uint32_t count = Word(data, 8, swap), originals = Word(data, 12, swap),
             translations = Word(data, 16, swap);
    auto tableFits = [&](uint32_t table) {
        return table <= data.size() && count <= (data.size() - table) / 8;
    };
    if (!tableFits(originals) || !tableFits(translations)) {
        error = path + " is cut short";
        return false;
    }
    auto string = [&](uint32_t table, uint32_t i, std::string& s) {
        uint32_t len = Word(data, table + 8 * i, swap), at = Word(data, table + 8 * i + 4, swap);
        if (at > data.size() || len >= data.size() - at) return false;
        s.assign(data, at, len);
        return true;
    };
    for (uint32_t i = 0; i < count; ++i) {
        std::string key, text;
        if (!string(originals, i, key) || !string(translations, i, text)) {
            error = path + " is cut short";
            return false;
        }
        if (key.empty()) continue;  // the header
        // Plural forms: the key is the singular, the text its first form.
        key.resize(std::strlen(key.c_str()));
        text.resize(std::strlen(text.c_str()));
        // An entry not yet translated keeps the source text.
        if (!text.empty()) out.emplace(std::move(key), std::move(text));
    }
    return true;
}

const TCatalog* LoadEnglish(std::string& error) {
    std::lock_guard lock(LoadMutex);
    if (const TCatalog* c = English.load()) return c;
    std::string tried;
    for (const std::string& folder : Folders) {
        std::string path = folder + "en/LC_MESSAGES/" + Domain + ".mo";
        std::ifstream probe(path, std::ios::binary);
        if (!probe) {
            tried += (tried.empty() ? "" : ", ") + path;
            continue;
        }
        auto* catalog = new TCatalog;
        if (!ReadMo(path, *catalog, error)) {
            delete catalog;
            return nullptr;
        }
        English.store(catalog);
        return catalog;
    }
    error = tried.empty() ? std::string("the English catalog is missing (no folder to look in)")
                          : "the English catalog is missing (looked for " + tried + ")";
    return nullptr;
}

const char* Lookup(const std::string& key, const char* text) {
    if (Current.load(std::memory_order_relaxed) == TLang::De) return text;
    const TCatalog* c = English.load(std::memory_order_acquire);
    if (!c) return text;
    auto it = c->find(key);
    return it == c->end() ? text : it->second.c_str();
}

}  // namespace

std::optional<TLang> ParseLang(std::string_view code) {
    auto is = [&](const char* s) {
        if (code.size() != std::strlen(s)) return false;
        for (size_t i = 0; i < code.size(); ++i)
            if ((code[i] | 0x20) != s[i]) return false;
        return true;
    };
    if (is("de")) return TLang::De;
    if (is("en")) return TLang::En;
    return std::nullopt;
}

const char* LangCode(TLang lang) {
    return lang == TLang::En ? "en" : "de";
}

bool SetLang(TLang lang, std::string* error) {
    if (lang == TLang::En) {
        std::string why;
        if (!LoadEnglish(why)) {
            if (error) *error = why;
            return false;
        }
    }
    Current.store(lang);
    return true;
}

TLang CurrentLang() {
    return Current.load();
}

void SetCatalogFolders(std::vector<std::string> folders) {
    std::lock_guard lock(LoadMutex);
    for (std::string& f : folders)
        if (!f.empty() && f.back() != '/' && f.back() != '\\') f += '/';
    Folders = std::move(folders);
    // A catalog loaded from the old folders stays valid for texts handed out; the next
    // English choice loads from the new ones.
    if (const TCatalog* old = English.exchange(nullptr)) Replaced.emplace_back(old);
}

std::vector<std::string> CatalogFolders() {
    std::lock_guard lock(LoadMutex);
    return Folders;
}

const char* Tr(const char* text) {
    if (!text || !*text) return text;
    return Lookup(text, text);
}

const char* TrC(const char* context, const char* text) {
    if (!text || !*text) return text;
    return Lookup(std::string(context) + ContextSeparator + text, text);
}

std::string FormatText(std::string_view pattern, std::span<const std::string> args) {
    std::string out;
    out.reserve(pattern.size() + 16 * args.size());
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c == '{' && i + 1 < pattern.size() && pattern[i + 1] == '{') {
            out += '{';
            ++i;
            continue;
        }
        if (c == '{') {
            size_t j = i + 1, n = 0;
            while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && j - i < 4)
                n = n * 10 + static_cast<size_t>(pattern[j++] - '0');
            if (j > i + 1 && j < pattern.size() && pattern[j] == '}' && n < args.size()) {
                out += args[n];
                i = j;
                continue;
            }
        }
        out += c;
    }
    return out;
}
