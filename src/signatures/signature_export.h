// Writes the compliance rules of KV_ESNAC\Sig as the nac element of an exported configuration:
// processes (process and signature elements), files and registry (path elements). With no rules
// at all it writes a template that holds one empty entry of each kind.
#pragma once

#include <string>

class TiXmlElement;

namespace kv {

class CXmlWriter;

// Writes nac inside the writer's open element (endpoint_control).
void ExportSignatureRules(CXmlWriter& writer);

// Attribute values reach the file as at most 259 bytes of UTF-8, cut before a whole character.
constexpr size_t kMaxAttributeBytes = 259;
std::string AttributeText(const std::u16string& value);

}  // namespace kv
