// Character sets: conversion of text between two of them (iconv names), and the process's ANSI
// code page, the single-byte character set of the window's texts ("CP1252" unless set).
//
// Used by the engine (table texts into the ANSI code page), by the number texts (texts of the
// locale) and by the data writers (texts into UTF-8).
#pragma once

#include <string>
#include <string_view>

#include "base/ascii.h"

namespace corvell {

// Converts `text` from character set `from` to `to`; what the target cannot hold becomes '?'.
std::string ConvertText(std::string_view text, const std::string& from, const std::string& to);

// Whether two iconv names denote the same character set (case and "WINDOWS-" / "CP" spelling).
bool SameCharacterSet(std::string_view a, std::string_view b);

// The ANSI code page's iconv name; SetAnsiCodePage changes it for the whole process.
void SetAnsiCodePage(std::string iconv_name);
const std::string& AnsiCodePage();

}  // namespace corvell
