// The element nesting of a configuration file, measured before the XML library parses it. The
// library's parser recurses once per element level, so a deeply nested file would exhaust the
// stack; a file nested deeper than kMaxElementDepth is refused unparsed.
//
// The measurement reads the text the way the library's parser does, in one linear pass without
// recursion: its comments, CDATA sections, declarations and unknown markup, quoted and unquoted
// attribute values, character references (which it may read across markup), the multi-byte
// characters it steps over whole in UTF-8 documents, and its choice of encoding. Where it
// predicts that the parser gives up, it goes on counting every possible element start that
// follows, so a file is never let through on a mistaken prediction.
#pragma once

#include <cstddef>
#include <string>

namespace kv {

constexpr size_t kMaxElementDepth = 256;

// The parser checks each attribute of a start tag against all the attributes before it, so its
// time grows with the square of the count; a file with a start tag holding more attributes than
// this is refused unparsed too.
constexpr size_t kMaxElementAttributes = 256;

// The deepest element level that the parser reaches in text (the root element is level 1), or
// a value above limit as soon as one is reached. text is the parser's input; it ends at its
// first NUL, or at its end.
size_t MeasureElementDepth(const std::string& text, size_t limit);

// The deepest level as MeasureElementDepth(text, depthLimit) gives it and, in the same pass, the
// most attributes that one start tag holds and the longest element name in bytes (when the depth
// is within depthLimit, counted to the end of the text).
struct ElementShape {
    size_t depth;
    size_t mostAttributes;
    size_t longestName;
};
ElementShape MeasureElementShape(const std::string& text, size_t depthLimit);

}  // namespace kv
