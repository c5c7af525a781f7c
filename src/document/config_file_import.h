// Loading a configuration file and walking its elements for the import: every element reaches
// ImportElement after its child elements, with the session's current element path naming it.
#pragma once

#include <string>

class TiXmlDocument;
class TiXmlElement;

namespace kv {

// Loads the file at path into doc, reads the root attributes in gateway and installer imports,
// and walks and imports every element. False when the file cannot be read, is larger than any
// configuration file, is nested deeper than the parser can safely take, does not parse, or has
// element paths too long to search; nothing is then imported. The caller
// keeps doc for the imports that read the same file further.
bool ImportConfigFile(const std::u16string& path, TiXmlDocument& doc);

// Walks the child elements of element: an element without text first has its own children
// walked, an element with text is imported as a leaf. True when any ImportElement call below
// returned true.
bool WalkChildren(const TiXmlElement& element);

}  // namespace kv
