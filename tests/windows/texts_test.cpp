// SPDX-License-Identifier: MIT
// The Windows platform layer's texts: error numbers, code pages, reports.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "library_error.h"
#include "platform.h"
#include "report_texts.h"
#include "scratch_dir.h"
#include "text.h"

namespace {

using pagekit::InOutErrorMessage;

TEST(InOutErrorMessage, UsesTheRuntimeTextsForTheSystemsOwnNumbers) {
  const std::vector<std::pair<int, std::string>> cases = {
      {ERROR_FILE_NOT_FOUND, "File not found"},
      {ERROR_PATH_NOT_FOUND, "Invalid filename"},
      {ERROR_TOO_MANY_OPEN_FILES, "Too many open files"},
      {ERROR_ACCESS_DENIED, "File access denied"},
      {ERROR_HANDLE_DISK_FULL, "Disk full"},
      {ERROR_DISK_FULL, "Disk full"},
      {ERROR_NO_DATA, "I/O error 232"},
      // The neighbours of the numbers with texts of their own.
      {ERROR_INVALID_FUNCTION, "I/O error 1"},
      {ERROR_INVALID_HANDLE, "I/O error 6"},
      {38, "I/O error 38"},
      {40, "I/O error 40"},
      {111, "I/O error 111"},
      {113, "I/O error 113"},
      {ERROR_BROKEN_PIPE, "I/O error 109"},
  };
  for (const auto& [error, message] : cases) EXPECT_EQ(InOutErrorMessage(error), message) << error;
}

// A month name with a letter that windows-1250 lacks is no name there (the
// English one is used instead), never a near spelling.
TEST(Narrow, TellsOfALetterTheCodePageLacksInsteadOfSpellingItNearly) {
  struct Case {
    std::wstring what;
    std::wstring wide;
    std::string bytes;  // where exact
    bool lossy;
  };
  const Case cases[] = {
      {L"Polish letters", L"pa\u017Adziernik",
       "pa\x9F"
       "dziernik",
       false},
      {L"Czech letters", L"\u010Cerven",
       "\xC8"
       "erven",
       false},
      {L"a Turkish g with breve", L"A\u011Fustos", "", true},
      {L"Greek letters", L"\u039C\u03AC\u03B9\u03BF\u03C2", "", true},
  };
  for (const auto& [what, wide, bytes, lossy] : cases) {
    bool lost = false;
    const std::string narrow = pagekit::windows::Narrow(wide, 1250, &lost);
    EXPECT_EQ(lost, lossy) << std::string(what.begin(), what.end());
    if (!lossy) {
      EXPECT_EQ(narrow, bytes);
    } else {
      EXPECT_NE(narrow, "Agustos") << "spelled nearly";
    }
  }
}

// A report, made in UTF-8, as each code page a console may show writes it:
// UTF-8 (chcp 65001), windows-1250 (chcp 1250), the Polish OEM code page
// 852; a letter that a code page lacks ("Ж") is its default character.
TEST(ReportIn, WritesTheReportInTheCodePageItIsReadIn) {
  const std::string report = "Cannot create file \"C:\\Krak\xC3\xB3w\\\xD0\x96\\tm.htm\". ";
  const std::pair<UINT, std::string> cases[] = {
      {65001, report},
      {1250, "Cannot create file \"C:\\Krak\xF3w\\?\\tm.htm\". "},
      {852, "Cannot create file \"C:\\Krak\xA2w\\?\\tm.htm\". "},
  };
  for (const auto& [codePage, bytes] : cases) {
    EXPECT_EQ(pagekit::windows::ReportIn(report, codePage), bytes) << codePage;
    EXPECT_EQ(pagekit::windows::ReportIn("plain ASCII.\r\n", codePage), "plain ASCII.\r\n");
  }
}

// The system's message ends with a full stop of its own script, which the
// report gives its own in place of: one stop, never two ("。." under a
// Japanese Windows).
TEST(ReasonText, IsTheSystemsMessageWithoutItsClosingStopOfAnyScript) {
  struct Case {
    std::wstring what;
    std::wstring text;
    UINT codePage;
    std::string reason;
  };
  const Case cases[] = {
      {L"Polish", L"Odm\u00F3wiono dost\u0119pu.\r\n", 1250, "Odm\xF3wiono dost\xEApu"},
      {L"English", L"Access denied. \r\n", 1252, "Access denied"},
      // "アクセスが拒否されました" with an ideographic, a full-width and a
      // half-width full stop.
      {L"Japanese",
       L"\u30A2\u30AF\u30BB\u30B9\u304C\u62D2\u5426\u3055\u308C\u307E\u3057\u305F\u3002\r\n", 932,
       "\x83\x41\x83\x4E\x83\x5A\x83\x58\x82\xAA\x8B\x91\x94\xDB\x82\xB3\x82\xEA\x82\xDC\x82\xB5"
       "\x82\xBD"},
      {L"full-width", L"\u62D2\u5426\uFF0E\r\n", 932, "\x8B\x91\x94\xDB"},
      {L"half-width", L"\u62D2\u5426\uFF61", 932, "\x8B\x91\x94\xDB"},
      {L"a stop inside kept", L"a.b.\r\n", 1252, "a.b"},
  };
  for (const auto& [what, text, codePage, reason] : cases) {
    EXPECT_EQ(pagekit::windows::ReasonText(text, codePage), reason)
        << std::string(what.begin(), what.end());
  }
}

// A file or a pipe is read as a console starts: in the OEM code page. (A
// console's own code page is the terminal case's: Wine makes no console for
// a program without a terminal.)
TEST(ReportCodePage, IsTheOemCodePageForAFileOrAPipe) {
  const testing_support::ScratchDir dir;
  const HANDLE file =
      CreateFileW((dir.Path() / L"report").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(pagekit::windows::ReportCodePage(file), GetOEMCP());
  CloseHandle(file);
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_NE(CreatePipe(&readEnd, &writeEnd, nullptr, 0), 0);
  EXPECT_EQ(pagekit::windows::ReportCodePage(writeEnd), GetOEMCP());
  CloseHandle(readEnd);
  CloseHandle(writeEnd);
}

}  // namespace
