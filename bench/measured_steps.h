// The steps that a benchmark child runs and times: the module's import and export, and the
// floors they are held against (the XML library's own load and save, and SQLite's own inserts
// and reads). Each returns the process exit status and prints the step's duration.
#pragma once

#include <cstddef>
#include <string>

namespace kvbench {

// Writes the configuration file of about `elements` elements, or, with a shape's name, one of
// `elements` elements of that shape (config_shape.h); prints its counts.
int GenerateStep(size_t elements, const std::string& path, const std::string& shape);

// The XML library loads the file, every element and text is visited, and the document is freed.
int FloorLoadStep(const std::string& path);

// `keys` key rows (parent, name) and `count` value rows (key, name, type, data) inserted into a
// fresh SQLite file in one transaction, with the store's journal and sync settings and a unique
// index per table.
int FloorInsertStep(const std::string& db, size_t keys, size_t count, size_t nameBytes,
                    size_t dataBytes);

// Every row of the floor file read, then the document of `elements` elements built with the
// XML library, saved and freed.
int FloorExportStep(const std::string& db, size_t elements, const std::string& out);

// ImportFromXml of the file into the store (mode "plain"), or AdvancedOp
// "import_installer_config" (mode "installer").
int ImportStep(const std::string& store, const std::string& file, const std::string& mode);

// AdvancedOp "export-install" of the store into a caller's file that holds only its root.
int ExportStep(const std::string& store, const std::string& out);

}  // namespace kvbench
