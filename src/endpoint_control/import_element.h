// The per-element import of a configuration file: recognises the settings of the
// endpoint_control section by the current element path and turns each into pending values,
// immediate writes, or a list or rule import. Writes the gathered section when the walk reaches
// the endpoint_control element itself.
#pragma once

class TiXmlElement;

namespace kv {

// name and text as the XML library holds them (UTF-8; text null when the element has none);
// element null for the top-level elements of the document. True when the element lies in the
// endpoint-control section. Always ends by removing the element's name from the current element
// path, which the walk extended with it (except for a null name, where nothing happens).
bool ImportElement(const char* name, const char* text, const TiXmlElement* element);

}  // namespace kv
