// Small desktop services shared by many windows and modes: starting outside
// programs (never through a shell), opening addresses and files with the
// desktop, the printer list, plain message boxes and language files.
// All run on the calling thread and keep no state between calls (but the
// main thread's poster, through which an opener's late failure is told).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zc {

// Starts the program with exactly these arguments in the working folder
// (empty: the current one) and does not wait. Returns the empty text; a
// failure to start is only logged.
std::string run(const std::string& program, const std::vector<std::string>& parameters,
                const std::string& workingFolder);

// Opens an address with the desktop and returns the empty text. Lower-case
// http: and https: addresses go to the default browser, mailto: addresses
// (any case, also an upper-case web address) and file paths to xdg-open;
// the address is always exactly one argument. A relative path is made
// absolute first, so it never reads as an option. Addresses of any other
// scheme, and the empty text, are refused with a log line.
// The opener's output is collected, never shown on our terminal nor
// logged (a reply's mailto: address holds the message's text), and it is
// waited for a short while: one that cannot be started, or ends with a
// failure, is named in a message box with its last lines as the reason,
// every line that repeats a piece of the address left out. One still
// running is taken as having opened; if it fails soon after, the box comes
// through the main thread's poster (without one it is not told).
std::string OpenURLInBrowser(const std::string& address);

// Hands a procedure to the thread that shows windows, to run there soon;
// the windows set one at start (null: none). Safe from any thread.
using MainThreadPoster = std::function<void(std::function<void()>)>;
void SetMainThreadPoster(MainThreadPoster poster);

// The executable that opens web pages, from the desktop entry the desktop
// names as default browser, looked up in the XDG data folders; "xdg-open"
// when any step finds nothing.
std::string FindDefaultBrowser();

// The printers lpstat lists, joined by ","; the empty text when there are
// none or lpstat cannot be run. lpstat runs in the C locale so that its
// lines read the same everywhere; our own environment is not touched.
std::string GetPrinterNames();

// Modal boxes titled "Info" and "Error" with an OK button; return once
// closed.
void ShowInfoMessage(const std::string& text);
void ShowErrorMessage(const std::string& text);

// The title of a language file: its first line after the first tab (at most
// 999 characters), "Default" without a tab. The empty text, after an error
// box, when the file is missing, empty or unreadable.
std::string ReadLanguageFileTitle(const std::string& path);

// Starts the program's own executable again with these arguments and does
// not wait. False when it could not be started.
bool StartOwnProgram(const std::vector<std::string>& arguments);

}  // namespace zc
