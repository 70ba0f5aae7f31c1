#pragma once
// Unicode text services over ICU: case mapping, trimming, user-perceived characters,
// normalisation, case-insensitive search, grouped number formatting and terminal width.
//
// Every function takes and returns UTF-8. Ill-formed bytes never fail: they are treated as
// U+FFFD where a character is needed and otherwise passed through unchanged. Pure-ASCII input
// takes a fast path that does not call ICU, since most delimited data is ASCII and these run
// once per value. All functions are safe to call from several threads at once.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ruvel::unicode {

// Full default (root-locale, language-independent) lower-casing; may change the length,
// e.g. U+0130 becomes "i" followed by U+0307.
std::string lowercased(std::string_view text);
// Full default upper-casing, the counterpart of lowercased; "ß" becomes "SS".
std::string uppercased(std::string_view text);

// `text` without leading and trailing space separators (general category Zs) and horizontal
// tabs. Line breaks are kept.
std::string_view trimmingSpaces(std::string_view text);

// `text` without leading and trailing white space and line breaks: general category Z (Zs, Zl,
// Zp), horizontal tab, U+000A to U+000D and U+0085.
std::string_view trimmingWhitespaceAndNewlines(std::string_view text);

// The number of user-perceived characters (extended grapheme clusters) in `text`.
std::size_t characterCount(std::string_view text);

// The longest start of `text` holding at most `count` user-perceived characters; `text` itself
// when it has no more than `count`. Reads only as far as it needs to.
std::string_view firstCharacters(std::string_view text, std::size_t count);

// Canonical composition (NFC): canonically equivalent texts give the same bytes, which makes the
// result a key for sets and maps.
std::string normalizedNFC(std::string_view text);

// Full default case folding, with no locale-specific rules: the form in which texts that differ
// only in case are equal ("Straße" and "STRASSE" both give "strasse").
std::string caseFolded(std::string_view text);

// Whether `query` occurs in `text` when both are compared under full case folding, with no
// locale-specific rules. An empty query occurs nowhere.
bool containsIgnoringCase(std::string_view text, std::string_view query);

// `value` in decimal digits grouped as the process locale groups them (locale name from LC_ALL,
// then LC_NUMERIC, then LANG): "1,234" in en_US, "1.234" in de_DE. Where no locale is set, or
// it is C or POSIX, digits are grouped by commas.
std::string formattedWithGrouping(std::int64_t value);

// Columns `text` takes in a terminal: wide and full-width East Asian characters count two;
// combining marks, zero-width and format characters, and control characters count none; every
// other character counts one.
std::size_t displayWidth(std::string_view text);

// `text` with the characters that would change how it reads without showing themselves written as
// their codes ("<U+202E>"): the bidirectional embeddings, overrides and isolates (U+202A to U+202E,
// U+2066 to U+2069), the marks and zero-width characters (U+200B to U+200F, U+2060, U+FEFF); the
// joiners U+200C and U+200D only where they join nothing (beside ASCII or at either end), as
// between letters of joining scripts and in emoji sequences they do their job. Every text from a
// file shown to a person (a cell, a name, a message, a window title) goes through this.
std::string showingInvisibleControls(std::string_view text);

// The version of the ICU library in use at run time, such as "72.1".
std::string icuVersion();

}  // namespace ruvel::unicode
