// Values from a message shown among the client's own text (header rows,
// tool tips, the printout, a reply's subject and quote, the e-mail file,
// the payment window): each stands in a directional isolate of its own, so
// no character of a value (an override, an embedding, an isolate it opens
// or closes, a right-to-left letter) changes how anything outside it is
// ordered. Addresses show their directional controls as U+FFFD.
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

// A one-line value as plain text among other text: FSI, the balanced value,
// PDI. A value of ASCII alone holds no right-to-left letter and no control
// and stays as it is, so names and subjects that cannot reorder anything go
// to peers and files unchanged.
std::string IsolatedText(std::string_view value);

// Text made of plain text and isolated values as HTML: encoded like every
// value (EncodeHTMLEntities), each isolate (FSI, LRI or RLI up to its PDI)
// also as a <bdi> element, which the engine isolates in every layout mode
// (isolate characters alone are not honoured in every one). The characters
// stay, for the plain text made of the page.
std::string IsolatesToHTML(std::string_view text);

// A one-line value as HTML among other text: an isolating element holding
// IsolatesToHTML(IsolatedText(value)).
std::string IsolatedHTML(std::string_view value);

// An address as shown: the characters Reply and the e-mail file use, each
// directional control and mark as U+FFFD, so it cannot read as another.
std::string ShownAddress(std::string_view address);

}  // namespace zc
