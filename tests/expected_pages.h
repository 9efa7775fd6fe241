// SPDX-License-Identifier: MIT
// What the programs must write, built here independently of the programs'
// code from the page and console texts they are meant to produce.
#pragma once

#include <string>
#include <vector>

namespace expected {

// "<!-- Plik wygenerowano: dd Month YYYY r. -->" for today, English months.
std::string TodaysDateLine();

// The page opening with the given date line and extra head lines.
std::vector<std::string> Opening(const std::string& dateLine,
                                 const std::vector<std::string>& extraHeadLines = {});

// tm.htm for range n, with the given date line.
std::string TablePage(int n, const std::string& dateLine);

// Page k of the slide chain, with the given date line.
std::string SlidePage(int k, const std::string& dateLine);

// Lines joined with CR LF after each.
std::string Join(const std::vector<std::string>& lines);

// gridpage's console output up to and including the range prompt.
std::string GridpageUpToPrompt();
// What follows the prompt when the range was accepted, and when rejected.
std::string GridpageAfterAccepted();
std::string GridpageAfterRejected();

std::string SlidechainConsole();

}  // namespace expected
