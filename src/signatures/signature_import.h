// Import of the compliance rules of the nac element into software\Quillmar\Tallowin\KV_ESNAC\Sig:
// process rules as subkeys of Sig\Process (numbered from 0, signatures as values 1, 2, ... beside
// id, name and rule), file rules as values of Sig\File, registry rules as values of Sig\Reg. Each
// rule is gathered on the rule list as soon as its element arrives, for the caller to apply; the
// old rules of a kind are deleted once, before the first rule of that kind in the life of the
// process.
#pragma once

#include <string>

class TiXmlElement;

namespace kv {

// Handles an element whose path contains \nac\processes\process\signature, \nac\processes,
// \nac\files or \nac\registry (tested in that order on the session's current element path).
// text: the element's text, decoded from UTF-8 (empty when missing). True when the element
// completed a rule on the rule list, which the caller then applies to the module key KV_ESNAC.
bool ImportSignatureRules(const TiXmlElement& element, const std::u16string& text);

}  // namespace kv
