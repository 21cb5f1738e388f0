// Helpers that move or read a scanner on behalf of a caller positioned on some part, and a line
// appender for log files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class TXmlParser;

// Walks on to the end tag `name` that closes the element the scanner is in (nested elements of that
// name are passed over whole). Returns at once on an empty tag `name`; stops at the end of the text.
// Returns the number of parts passed.
std::size_t SkipTo(std::string_view name, TXmlParser& scanner);
// SkipTo(PartName): on a start tag leaves the scanner on the matching end tag; on an empty tag does
// nothing.
std::size_t SkipElement(TXmlParser& scanner);
// Walks on to the first end tag `name` (nested tags of that name not counted) or to the end of the
// text, passing over each start tag `item` met on the way with SkipTo(item), and appends the PartEnd
// of each such start tag to `items`. Returns the number of parts read, those passed over included.
std::size_t CollectItems(std::string_view name, std::string_view item, TXmlParser& scanner,
                         std::vector<const char*>& items);
// The content of the current part; for a text part with one space on each side where its raw text
// began or ended with whitespace.
std::string ContentText(const TXmlParser& scanner);
// Appends ContentText(scanner) to out.
void AppendContentText(const TXmlParser& scanner, std::string& out);
// Appends the line and CR LF to the file (created when missing), then flushes and closes it. Throws
// std::system_error on any failure.
void AppendLine(const std::string& path, std::string_view line);
