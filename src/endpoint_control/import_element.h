// The per-element import of a configuration file: recognises the settings of the
// endpoint_control section by the current element path and turns each into pending values,
// immediate writes, or a list or rule import. Writes the gathered section when the walk reaches
// the endpoint_control element itself.
#pragma once

#include <string>

class TiXmlElement;

namespace kv {

// Where the section hands the elements of its compliance rules (nac): the rule import of
// signatures/signature_import.h, given by the walk. True when the element completed a rule on
// the rule list, which is then applied to the module key.
using RuleImport = bool (*)(const TiXmlElement& element, const std::u16string& text);

// name and text as the XML library holds them (UTF-8; text null when the element has none);
// element null for the top-level elements of the document. True when the element lies in the
// endpoint-control section. Always ends by removing the element's name from the current element
// path, which the walk extended with it (except for a null name, where nothing happens).
bool ImportElement(const char* name, const char* text, const TiXmlElement* element,
                   RuleImport importRules);

}  // namespace kv
