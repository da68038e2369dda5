// What kolibra-cli reads from its user: the one number syntax of the address and length
// options, names of chips and commands, and the closest candidates for a name it does not
// know.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/Inifile.h"

// An address or length: "0x" and hexadecimal digits, plain decimal digits, or decimal digits
// with K (x 1024) or M (x 1048576). Anything else (a sign, a fraction, a leading 0 before
// more digits, which reads as hexadecimal to some and decimal to others, a value above
// 0xFFFFFFFF) throws TUsageError naming `what`.
uint32_t ParseAmount(const std::string& text, const std::string& what);

// --to: the last offset of a read-out. "bis XXXXXXXX" with hexadecimal digits, as the window's
// field shows it, or 0x hexadecimal: that offset; N K or N M: the end of the first N KiB or MiB
// (the last offset is one less). A bare number throws TUsageError showing both spellings (it
// was hexadecimal once, so it is neither silently decimal nor hexadecimal). 0 means the whole
// flash, as in the window's field.
uint32_t ParseReadEnd(const std::string& text);

// Levenshtein distance with adjacent transpositions, ignoring letter case.
size_t EditDistance(const std::string& a, const std::string& b);

// Up to `max` candidates closest to `word`: within an edit distance of a third of the word's
// length (at least 1), nearest first; candidates that begin with `word` (at least 2 letters),
// and those of 4 letters or more that `word` begins with, count as close.
std::vector<std::string> Closest(const std::string& word,
                                 const std::vector<std::string>& candidates, size_t max = 2);

// "; did you mean 'a' or 'b'?" for the candidates given; empty for none.
std::string DidYouMean(const std::vector<std::string>& names);

// Whether a chip name as the user writes it ("STM32F103C8", "stm32f10x-md") names the catalog
// entry `catalogName`: equal ignoring case, where an 'x' of the catalog's name stands for any
// one letter or digit and a name of several parts ("STM32F40x/F41x") matches any of them.
bool ChipNameMatches(const std::string& catalogName, const std::string& given);

// The catalog entry (index into Targets) that `chip` names: by name as ChipNameMatches says
// (an exact name first), else by product ID ("0x410", "410"); -1 when none.
int FindCatalogEntry(const std::string& chip);

// The catalog names closest to an unknown chip name.
std::vector<std::string> ClosestChipNames(const std::string& chip);

// Whether `pattern` picks a catalog entry in `kolibra-cli chips PATTERN`: a part of its name (as
// ChipNameMatches compares) or its product ID.
bool ChipPatternMatches(const TTargetRec& entry, const std::string& pattern);
