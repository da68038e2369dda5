// What a failure suggests, in short English sentences made from the typed outcome (cause,
// phase, bytes): kolibra-cli prints them on stderr and in its JSON report, the window shows
// them beside its status text. The German status texts stay as they are; these go beside them.
#pragma once

#include <string>

#include "procedures/Identify.h"
#include "procedures/OptionBytes.h"
#include "protocol/Outcome.h"

// A short English explanation of a failed outcome, from its cause, phase and bytes; empty
// when none helps (or it succeeded).
std::string ExplainOutcome(const TOutcome& o);

// A failed identification: which reply was missing or malformed, and what that suggests;
// empty when it succeeded.
std::string ExplainIdentify(const TIdentifyResult& r);

// A failed protection command: a group the chip does not have, option bytes of a family not
// known, else the outcome's explanation.
std::string ExplainProtection(const TOutcome& o, const TProtectionState& s);
