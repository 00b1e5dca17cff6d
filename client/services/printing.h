// Printing through the system's print spooler commands: the default printer
// that "lpstat -d" names, the entries of the printer choice, and handing a
// file to "lp". Every program starts from an argument vector through the
// launcher seam, so a printer or file name is always exactly one argument.
// Main thread only; nothing is kept between calls.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zc {

// The default printer in the output of "lpstat -d": the text between the
// first and the second ":" of a line holding exactly two (blanks kept), or
// the name after "system default destination: " of the C locale; a later
// such line replaces an earlier one. The empty text when no line names one.
std::string ParseDefaultPrinter(const std::string& lpstatOutput);
// Runs "lpstat -d" in the C locale; the empty text when it cannot be run or
// names no default.
std::string GetDefaultPrinter();

// The entries of the printer choice: one per ","-separated field of the
// printer names (an empty text gives one empty entry), and the entry that
// equals the default (the last such one), else the first.
struct PrinterChoices {
  std::vector<std::string> entries;
  int selected = 0;
};
PrinterChoices PrinterChoicesFrom(const std::string& names, const std::string& defaultPrinter);
// The same from the system: GetPrinterNames with every double quote removed
// and GetDefaultPrinter, both logged.
PrinterChoices SystemPrinterChoices();

// The argument vector that prints the file: "lp -- file" for an empty
// printer or "default", else "lp -d printer -- file"; `options` (each one
// argument, such as "-n" and "2") go before the "--".
std::vector<std::string> PrintCommand(const std::string& file, const std::string& printer,
                                      const std::vector<std::string>& options = {});
// Prints the file with "lp" and waits until it ends. 0; a failing "lp" is
// only logged.
void PrintFileLp(const std::string& file, const std::string& printer);
// The same with options; true when "lp" ran and ended with 0.
bool PrintPdfFile(const std::string& file, const std::string& printer, const std::vector<std::string>& options);

}  // namespace zc
