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

// Documents of one shape only, to hold each kind of write against its own floor: key-tree values
// a hundred to a key, key-tree values each in a key of its own, and file rules.
// Two more, for the Windows build against regedit: plain strings and protected strings, a
// hundred to a key.
enum class Shape { kValuesPerKey100, kKeyPerValue, kFileRules, kPlainStrings, kProtectedStrings };
constexpr Shape kShapes[] = {Shape::kValuesPerKey100, Shape::kKeyPerValue, Shape::kFileRules};
constexpr Shape kStringShapes[] = {Shape::kPlainStrings, Shape::kProtectedStrings};
const char* ShapeName(Shape shape);  // "values100", "keyvalues", "filerules"
bool ShapeFromName(const std::string& name, Shape* shape);
const char* ShapeLabel(Shape shape);  // how the benchmark's table names it

// Builds into doc (cleared first) a document whose section holds `count` elements of `shape`.
ShapeCounts BuildShapeDocument(Shape shape, size_t count, const ProtectedPool& pool,
                               TiXmlDocument& doc);

}  // namespace kvbench
