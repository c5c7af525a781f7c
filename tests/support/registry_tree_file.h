// The registry tree import of a configuration file named by its path, for tests that keep their
// trees in files: the file is loaded as every configuration file is (bounded in size and nesting
// before the parser sees it), then its tree is imported as the import driver does.
#pragma once

#include <string>

#include <tinyxml.h>

#include "common/text.h"
#include "regtree/registry_tree.h"
#include "schema/config_file_text.h"

namespace kvtest {

inline void ImportRegistryTreeFile(const std::u16string& filePath, const std::u16string& password,
                                   const std::u16string& elementPath,
                                   const std::u16string& keyPath) {
    const std::string path = kv::WideToAnsi(filePath);
    if (path.empty())
        return;
    TiXmlDocument doc;
    if (kv::LoadConfigText(path, doc) != kv::ConfigLoad::kLoaded)
        return;
    kv::ImportRegistryTree(doc, password, elementPath, keyPath);
}

}  // namespace kvtest
