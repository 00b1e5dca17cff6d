// Values from a message shown among the client's own text (header rows,
// tool tips, the printout, a reply's subject and quote, the e-mail file,
// the payment window): no character of a value (an override, an embedding,
// an isolate it opens or closes, a right-to-left letter) changes how
// anything outside it is ordered. The header view and the printout put
// every value in an isolating element; plain text gets isolating marks only
// around a value that could reorder its surroundings, so that every other
// value reaches peers and files exactly as it came. Addresses show their
// directional controls as U+FFFD.
#pragma once
#include <string>
#include <string_view>

namespace zc {

// The explicit directional controls (U+202A-U+202E, U+2066-U+2069) and the
// marks U+200E, U+200F and U+061C.
bool IsDirectionalControl(char32_t c);

// The text with its explicit directional controls paired: a PDF or PDI that
// closes nothing the text opened is left out (it would close an embedding or
// isolate around the text), and what the text leaves open is closed at its
// end, innermost first. Only for text of one line: a paragraph end resets
// every control.
std::string BalancedBidiText(std::string_view text);

// The letters and digits of the right-to-left scripts (bidirectional
// classes R, AL and AN), with the code points Unicode keeps for those
// scripts, and RLM.
bool IsRightToLeft(char32_t c);

// Whether a one-line value could reorder text around it: it holds a
// directional control that BalancedBidiText would change, or, outside the
// isolates it opens and closes itself, a directional control or a
// right-to-left character. A value of that kind needs isolating marks; an
// isolate of the value's own needs none around it, so a reply's subject
// that took marks once takes no more.
bool NeedsIsolating(std::string_view value);

// A one-line value as plain text among other text: FSI, the balanced value,
// PDI where NeedsIsolating says so; any other value stays byte for byte as
// it is ("Grüße aus Köln" too), since it cannot reorder anything.
std::string IsolatedText(std::string_view value);

// Text made of plain text and isolated values as HTML: encoded like every
// value (EncodeHTMLEntities), each isolate (FSI, LRI or RLI up to its PDI)
// as a <bdi> element, which the engine isolates in every layout mode
// (isolate characters alone are not honoured in every one). The isolate's
// characters stay, for the plain text made of the page (a reply's quote),
// where the isolate's content needs them (NeedsIsolating).
std::string IsolatesToHTML(std::string_view text);

// A one-line value as HTML among other text: an isolating element holding
// the value encoded, with isolating marks where it needs them
// (IsolatedText), its own isolates as elements too.
std::string IsolatedHTML(std::string_view value);

// An address as shown: the characters Reply and the e-mail file use, each
// directional control and mark as U+FFFD, so it cannot read as another.
std::string ShownAddress(std::string_view address);

}  // namespace zc
