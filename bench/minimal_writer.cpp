// SPDX-License-Identifier: MIT
// The floor for slidechain: the same 100 pages, byte for byte, made with
// snprintf and written the same way (a new file beside each name, renamed
// over it), with nothing else: no console, no locale, no checks.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

// Each pass turns k into one page showing a * b, with a refresh tag that leads to the next page,
// and from the hundredth back to the first. The page is formatted on the stack, written to a
// temporary file in the current directory and renamed only after write and close have succeeded,
// so a failed write leaves the final name untouched. The first failure ends the run with status 1
// and keeps the pages already renamed.
int main() {
  static const char* const kMonths[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};
  for (int k = 1; k <= 100; ++k) {
    // k counts through the factors row by row: 37 gives a = 36 / 10 + 1 = 4 and b = 36 % 10 + 1 =
    // 7.
    const int a = (k - 1) / 10 + 1;
    const int b = (k - 1) % 10 + 1;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char page[4096];
    // The returned length leaves out the closing NUL, so it is just what write must send. The
    // literals break after \xBF because the e that follows would be read as another hex digit of
    // the escape.
    const int size = std::snprintf(
        page, sizeof page,
        "<HTML>\r\n<HEAD><TITLE>Kwadrel - zespol Kwadrel</TITLE>\r\n"
        "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1250\">\r\n"
        "<META NAME=\"keywords\" CONTENT=\"Tabliczka mno\xBF"
        "enia Kwadrel, Tabliczka mno\xBF"
        "enia Zesp\xF3\xB3 Kwadrel, Tabliczka mno\xBF"
        "enia, Kwadrel, Kwadrel, Zesp\xF3\xB3\">\r\n"
        "<META HTTP-EQUIV=\"refresh\" CONTENT=\"1; URL=%03d.htm\">\r\n"
        "</HEAD>\r\n<BODY BGCOLOR=\"white\">\r\n"
        "<CENTER><FONT NAME=\"Verdana\" SIZE=\"12\" COLOR=\"#000080\">Tabliczka mno\xBF"
        "enia</FONT><BR>\r\n"
        "        <FONT NAME=\"Verdana\" SIZE=\"4\" COLOR=\"black\">Zesp\xF3\xB3 "
        "Kwadrel</FONT></CENTER><BR>\r\n\r\n\r\n"
        "<!-- Tabliczka mno\xBF"
        "enia -->\r\n<!-- Autorzy: zespol Kwadrel -->\r\n"
        "<!-- Plik wygenerowano: %02d %s %04dr. -->\r\n"
        "<BR><BR><BR><CENTER><FONT NAME=\"Verdana\" STYLE=\"font-size: 78pt\"><B>%d * %d = "
        "%d</B></FONT></CENTER>\r\n</BODY>\r\n</HTML>\r\n",
        k == 100 ? 1 : k + 1, local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900, a, b,
        a * b);
    char name[16];
    char temporary[32];
    std::snprintf(name, sizeof name, "%03d.htm", k);
    std::snprintf(temporary, sizeof temporary, ".%03d.htm.tmp", k);
    // O_EXCL makes open fail when the temporary name already exists, so a leftover file ends the
    // run.
    const int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // The order matters: a short write counts as a failure, and the rename is reached only once
    // close has returned 0.
    if (fd < 0 || write(fd, page, static_cast<std::size_t>(size)) != size || close(fd) != 0 ||
        rename(temporary, name) != 0) {
      return 1;
    }
  }
  return 0;
}
