// Code pages. Program text, strings and file names inside programs are Windows-1252
// ("ANSI"); the host system speaks UTF-8; ASCIITOANSI/ANSITOASCII convert between the
// ANSI page and the OEM page 850 of the DOS console.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvel {

// Windows-1252 byte -> Unicode code point. The five bytes Windows leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of the same value, as
// MultiByteToWideChar does, so every byte survives a round trip.
char32_t Cp1252ToUnicode(uint8_t c);
// Unicode code point -> Windows-1252 byte; `fallback` when the page has no such character.
uint8_t UnicodeToCp1252(char32_t cp, uint8_t fallback = '?');

std::string Cp1252ToUtf8(std::string_view ansi);
// True when `text` holds at least one multi-byte UTF-8 sequence and is valid UTF-8 as a
// whole: a text written by a UTF-8 editor rather than a Windows-1252 one (a Windows-1252
// text with non-ASCII letters almost never forms valid UTF-8 by accident).
bool LooksLikeUtf8(std::string_view text);
// Invalid UTF-8 sequences and characters outside the page become `fallback`.
std::string Utf8ToCp1252(std::string_view utf8, char fallback = '?');

// OEM code page 850 <-> Windows-1252, byte by byte (best fit for characters one page lacks).
uint8_t OemToAnsiChar(uint8_t oem);
uint8_t AnsiToOemChar(uint8_t ansi);
std::string OemToAnsi(std::string_view oem);
std::string AnsiToOem(std::string_view ansi);

// Case mapping of the ANSI page as Windows' CharUpper/CharLower do it: ASCII letters
// and the Latin-1 letters (à..þ <-> À..Þ except ÷/×), š/Š, œ/Œ, ž/Ž, ÿ/Ÿ.
uint8_t AnsiToUpper(uint8_t c);
uint8_t AnsiToLower(uint8_t c);
std::string AnsiUpper(std::string_view s);
std::string AnsiLower(std::string_view s);
// Case-insensitive comparison under the mapping above.
bool AnsiEqualNoCase(std::string_view a, std::string_view b);

}  // namespace korvel
