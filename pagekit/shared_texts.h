// SPDX-License-Identifier: MIT
// What both programs share on the console and in every page: the banner, the
// page opening and closing, and the author texts they carry.
#pragma once

#include <initializer_list>
#include <string_view>

#include "page_lines.h"

namespace pagekit {

// Banner line 2 and an opening comment; ASCII, as it reaches the console.
inline constexpr std::string_view AuthorCredit = "Autorzy: zespol Kwadrel";
// The end of every page title.
inline constexpr std::string_view TitleCredit = "- zespol Kwadrel";
// Page texts, windows-1250: "Zespół Kwadrel".
inline constexpr std::string_view AuthorName = "Zesp\xF3\xB3 Kwadrel";
inline constexpr std::string_view AuthorShortName = "Kwadrel";
inline constexpr std::string_view AuthorSortName = "Kwadrel, Zesp\xF3\xB3";

// The two banner lines with the program's release date.
void WriteBanner(std::string_view versionDate);

// Appends the 13 opening lines, with extraHeadLines at the end of the head.
void AddPageOpening(PageLines& lines, std::initializer_list<std::string_view> extraHeadLines);

// Appends "</BODY>" and "</HTML>".
void AddPageClosing(PageLines& lines);

}  // namespace pagekit
