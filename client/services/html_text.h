// Text conversions applied to message bodies: plain text to HTML, HTML to
// readable text, stripping elements and tags, and reply quoting. Pure
// functions of the calling thread; texts are UTF-8.
//
// Every function ends on every input in time about linear in the text. The
// expressions these conversions are defined by are matched by hand-written
// scanners, so no regular-expression engine can hit a backtracking limit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zc {

// HTML showing the same characters and line breaks: named references for the
// Latin-1 letters and symbols, "<" and ">" escaped, line ends as "<br>" plus a
// line feed, blank pairs as "&nbsp;&nbsp;", tabs kept in a white-space:pre
// span. "&" and quotes stay as they are. Bytes that are not valid UTF-8 are
// copied unchanged.
std::string EncodeHTMLEntities(std::string_view text);

// Readable text with line-feed line ends: block ends become line breaks and
// an empty line follows each paragraph, list items start with "* ", a web
// link is followed by its address in parentheses, tags and comments go,
// entities are decoded. No line starts with a blank, and the text ends with
// one line end at most.
std::string HTMLToText(std::string_view html);

// Removes, for each name of `elementList` ("a|b|..."), whole elements from
// "<name" through the first "name>" after it, content included (an opening
// without such a closing stays), then for each name of `tagList` the opening
// and closing tags alone. Names match case-insensitively and as prefixes of
// tag names. A tag-list tag that is never closed by ">" is removed with the
// rest of the text after it.
std::string RemoveHTMLTags(std::string_view html, std::string_view tagList, std::string_view elementList);

// Quotes a text for a reply: every line becomes a carriage return, the prefix
// and the line; lines longer than `width` characters (UTF-16 units) are
// wrapped, preferably after a blank, "-", ":", "|", "/" or "\" in their last
// 15 characters. A width below 1 counts as 1.
std::string MakeZitat(std::string_view text, std::string_view prefix, int64_t width);

namespace detail {
// One match of the link expression of HTMLToText
// (href\s*=\s*(['"])(https?:\/\/.+?)\1.*>(.*)<\/a>, "." not matching a line
// feed): the matched bytes [begin, end) and the address (second group).
struct LinkMatch {
  size_t begin;
  size_t end;
  std::string address;
};
// Every match, left to right, as a regular-expression search would find them.
std::vector<LinkMatch> FindLinkMatches(std::string_view text);
// The text with every match of <[^>]+> removed.
std::string StripTags(std::string_view text);
// RemoveHTMLTags exactly as its steps read, with no bound on the work: each
// span's equal texts removed everywhere, then the search started again.
std::string RemoveHTMLTagsAsDescribed(std::string_view html, std::string_view tagList, std::string_view elementList);
}  // namespace detail

}  // namespace zc
