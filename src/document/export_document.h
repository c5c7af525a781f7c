// The two documents the library writes: the endpoint_control section appended to a
// configuration file that another component of the client has written, and the gateway-list
// document, a partial configuration that carries only a gateway list text.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

// Appends endpoint_control (settings, then compliance rules) as the last child of the root
// element of the file at path and saves the file (platform::SaveFile). 0: written, or the
// endpoint-control component is not installed (the file is then left alone); -1: not saved.
// The caller's file is read as every configuration file is (the same size, nesting and
// attribute limits), with the white space of its texts kept. A file that is not a regular file,
// cannot be read, passes a limit or holds no element to attach the section to (not well-formed,
// or no root element) is refused with -1, a log line and the file left as it was; a missing or
// empty file (white space and a byte-order mark count as empty) is created holding only
// endpoint_control.
int32_t ExportEndpointControl(const std::u16string& path);

// Writes tallowin_configuration holding partial_configuration 1 and endpoint_control with
// plr_list, the list text as a CDATA section. -1 and nothing written when the text holds the
// CDATA end marker "]]>", when the path's ANSI form is empty or longer than 260 bytes, or when
// saving fails.
int32_t ExportPLRListDocument(const std::u16string& path, const std::u16string& list);

constexpr size_t kMaxPLRListPathBytes = 260;

}  // namespace kv
