// Configuration documents shaped as the client writes them, of a chosen number of elements:
// settings, the on-net lists, gateway and management-server entries, compliance rules and the
// three key trees with values of every type. The same builder makes the benchmark's input files
// and the document that the export's floor builds and saves.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <tinyxml.h>

namespace kvbench {

// The password that protects the secrets of the generated files.
extern const char16_t kBenchPassword[];

// Protected texts are made once (the cipher is not what is measured) and used in turn.
struct ProtectedPool {
    std::vector<std::string> elementTexts;   // "EncX ..." element texts
    std::vector<std::string> registryTexts;  // "EncX ..." data of protected key-tree strings
};

// Encrypts a few texts with kBenchPassword. False when the cipher fails.
bool MakeProtectedPool(ProtectedPool& pool);

// How many elements each part of the document got.
struct ShapeCounts {
    size_t elements = 0;  // every element of the document, the root included
    size_t subnets = 0;
    size_t macs = 0;
    size_t gateways = 0;
    size_t managementServers = 0;
    size_t processRules = 0;
    size_t fileRules = 0;
    size_t registryRules = 0;
    size_t treeValues = 0;  // value elements of the three key trees
};

// Builds into doc (cleared first) a document of about `elements` elements (at least the fixed
// settings part, some sixty).
ShapeCounts BuildConfigDocument(size_t elements, const ProtectedPool& pool, TiXmlDocument& doc);

}  // namespace kvbench
