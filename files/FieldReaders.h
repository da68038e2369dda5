// The value readers of the configuration file (DigitsToInt, KeyValueChar) and the field
// readers of the catalog (NextHexField, NextDecField, NextTypeField).
#pragma once

#include <cstdint>
#include <string>

int32_t DigitsToInt(const std::string& Line);
char KeyValueChar(const std::string& Line);
// Field readers of LoadTargets; Pos is 1-based and shared with the caller.
uint32_t NextHexField(const std::string& Line, uint32_t& Pos);
uint32_t NextDecField(const std::string& Line, uint32_t& Pos);
char NextTypeField(const std::string& Line, uint32_t& Pos);
