// SPDX-License-Identifier: MIT
// Running the built programs in a scratch directory, and checking reports.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "expected_pages.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace e2e {

// The programs under test: this build's own, or those that the environment
// names (KWADREL_GRIDPAGE, KWADREL_SLIDECHAIN), started through
// KWADREL_LAUNCHER where that is set: Wine, for the Windows build's .exe
// files, which the same cases then check. A build for another architecture
// starts its programs under its emulator.
inline std::string FromEnvironment(const char* name, const char* otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : otherwise;
}
inline const std::string kGridpage = FromEnvironment("KWADREL_GRIDPAGE", GRIDPAGE_PATH);
inline const std::string kSlidechain = FromEnvironment("KWADREL_SLIDECHAIN", SLIDECHAIN_PATH);
#ifdef KWADREL_EMULATOR_RUN
inline const std::string kLauncher = FromEnvironment("KWADREL_LAUNCHER", KWADREL_EMULATOR_RUN);
#else
inline const std::string kLauncher = FromEnvironment("KWADREL_LAUNCHER", "");
#endif

inline bool OnWindows() { return kGridpage.ends_with(".exe"); }

// The shell words that start program.
inline std::string Command(const std::string& program) {
  const std::string quoted = testing_support::ShellQuote(program);
  return kLauncher.empty() ? quoted : testing_support::ShellQuote(kLauncher) + " " + quoted;
}

// The module that program's reports name: its file name.
inline std::string ModuleOf(const std::string& program) {
  return std::filesystem::path(program).filename().string();
}

// A path as the program shows it in a report; under Wine, drive Z: is the
// root of this machine's files.
inline std::string ShownPath(const std::filesystem::path& path) {
  if (!OnWindows()) return path.string();
  std::string shown = "Z:" + path.string();
  for (char& c : shown) {
    if (c == '/') c = '\\';
  }
  return shown;
}

// Runs command in directory as the cases on file systems and shares do,
// with the system's tools on PATH (mkfs, mount, smbd), and checks that it
// ended by itself.
inline testing_support::RunResult RunIn(const std::filesystem::path& directory,
                                        const std::string& command, const std::string& input = "",
                                        std::map<std::string, std::string> environment = {}) {
  environment["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin";
  testing_support::RunResult result = testing_support::RunProgram(
      {.command = command, .directory = directory, .input = input, .environment = environment});
  EXPECT_FALSE(result.TimedOut()) << command << result;
  return result;
}

// Whether the system has the locale that Wine needs to be a Polish Windows.
inline bool HasPolishLocale() {
  std::unique_ptr<FILE, int (*)(FILE*)> list(popen("locale -a 2>/dev/null", "r"), pclose);
  if (!list) return false;
  std::string names;
  char chunk[4096];
  for (std::size_t got = 0; (got = fread(chunk, 1, sizeof chunk, list.get())) > 0;) {
    names.append(chunk, got);
  }
  return names.find("pl_PL.utf8") != std::string::npos;
}

// A case that shows what only POSIX has (permissions of another user,
// signals, mounts) is skipped on Windows, with the reason.
#define SKIP_ON_WINDOWS(reason) \
  if (e2e::OnWindows()) GTEST_SKIP() << "not under Wine: " << (reason)

// Checks report against "Exception <className> in module <module> at
// XXXXXXXX." CR LF <message> CR LF CR LF, with eight upper-case hex digits.
inline ::testing::AssertionResult IsReport(const std::string& report, const std::string& className,
                                           const std::string& module, const std::string& message) {
  const std::string head = "Exception " + className + " in module " + module + " at ";
  const std::string tail = ".\r\n" + message + "\r\n\r\n";
  const bool shaped = report.size() == head.size() + 8 + tail.size() && report.starts_with(head) &&
                      report.ends_with(tail);
  bool hex = shaped;
  for (std::size_t i = 0; hex && i < 8; ++i) {
    const char c = report[head.size() + i];
    hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
  }
  if (hex) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "report \"" << report << "\" is not \"" << head << "XXXXXXXX" << tail << "\"";
}

// A page is right when it matches the expected one for the date read just
// before or just after the run (which may cross midnight).
template <typename PageOf>
::testing::AssertionResult IsPageForEitherDate(const std::string& page, const std::string& before,
                                               const std::string& after, PageOf pageOf) {
  if (page == pageOf(before) || page == pageOf(after)) return ::testing::AssertionSuccess();
  const std::string expected = pageOf(after);
  std::size_t at = 0;
  while (at < page.size() && at < expected.size() && page[at] == expected[at]) ++at;
  return ::testing::AssertionFailure()
         << "page differs from the expected one at byte " << at << " (sizes " << page.size()
         << " and " << expected.size() << "): got \"" << page.substr(at, 80) << "\", expected \""
         << expected.substr(at, 80) << "\"";
}

// The date lines just before and just after a run, one of which each of its
// pages carries (a run may cross midnight).
struct RunDates {
  std::string before = expected::TodaysDateLine();
  std::string after;

  // Called once the run has ended.
  void Ended() { after = expected::TodaysDateLine(); }

  ::testing::AssertionResult IsTablePage(const std::string& page, int n) const {
    return IsPageForEitherDate(
        page, before, after.empty() ? before : after,
        [n](const std::string& date) { return expected::TablePage(n, date); });
  }
  ::testing::AssertionResult IsSlidePage(const std::string& page, int k) const {
    return IsPageForEitherDate(
        page, before, after.empty() ? before : after,
        [k](const std::string& date) { return expected::SlidePage(k, date); });
  }
};

// What a test leaves as the user's earlier page, to see that it is kept.
inline const std::string kEarlier = "the user's earlier page\r\n";

// The environment that preloads the rare failures of
// tests/support/fault_injection.cpp into a program, fault naming which (or
// several, by commas); those that fire are named in the file fired, where
// one is given.
inline std::map<std::string, std::string> FaultEnvironment(
    const std::string& fault, const std::filesystem::path& fired = {}) {
  std::map<std::string, std::string> environment = {{"LD_PRELOAD", FAULT_INJECTION_PATH},
                                                    {"KWADREL_FAULT", fault},
                                                    {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
  if (!fired.empty()) environment["KWADREL_FAULT_FIRED"] = fired.string();
  return environment;
}

// The shell words that wait until the fault library holds the run whose
// process number is in the shell variable pid (hold.reached appears), or
// end the script with 99 where that run ends unheld.
inline std::string UntilHeld(const std::filesystem::path& hold, const std::string& pid = "pid") {
  return "until [ -e " + testing_support::ShellQuote(hold.string() + ".reached") +
         " ]; do\n"
         "  state=$(cut -d' ' -f3 /proc/$" +
         pid +
         "/stat 2>/dev/null)\n"
         "  [ -n \"$state\" ] && [ \"$state\" != Z ] ||\n"
         "    { echo 'the run was never held' >&2; exit 99; }\n"
         "  sleep 0.01\n"
         "done\n";
}

// The environment of a run that closes one of the program's standard
// streams: nothing preloaded, not even the shifted clock of faketime, whose
// shared memory would take the closed stream's place.
inline std::map<std::string, std::string> NothingPreloaded() { return {{"LD_PRELOAD", ""}}; }

// The shell words that run program as another user and group (nobody by
// default) when the tests run as root, who may write anywhere; as it
// stands otherwise.
inline std::string AsUser(const std::string& program, int user = 65534, int group = 65534) {
  const std::string as = "setpriv --reuid=" + std::to_string(user) +
                         " --regid=" + std::to_string(group) + " --clear-groups ";
  return (testing_support::RunningAsRoot() ? as : "") + Command(program);
}

// The shell words that start program under another name, argv0 (exec -a),
// which the emulator takes as an option of its own.
inline std::string CommandStartedAs(const std::string& program, const std::string& argv0) {
#ifdef KWADREL_EMULATOR_RUN
  return "exec " + testing_support::ShellQuote(kLauncher) + " -0 " +
         testing_support::ShellQuote(argv0) + " " + testing_support::ShellQuote(program);
#else
  return "exec -a " + testing_support::ShellQuote(argv0) + " " +
         testing_support::ShellQuote(program);
#endif
}

// The name of slide k: "001.htm".
inline std::string SlideName(int k) {
  std::string name = std::to_string(k);
  return std::string(3 - std::min<std::size_t>(3, name.size()), '0') + name + ".htm";
}

}  // namespace e2e
