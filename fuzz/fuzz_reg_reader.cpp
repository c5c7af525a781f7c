// The tool's .reg reader on arbitrary bytes. A file that reads is written again by the tool's
// .reg writer, and that text must read back to the same edits: what `reg export` writes,
// `reg import` takes as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "reg_edits.h"
#include "reg_path.h"
#include "reg_reader.h"
#include "reg_writer.h"
#include "utf.h"

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

// Only files of created keys and set values can be written again; names must survive UTF-8.
bool Rewritable(const std::vector<kvtool::RegKeyEdit>& edits) {
    for (const kvtool::RegKeyEdit& key : edits) {
        if (key.remove || !kvtool::IsWellFormedUtf16(key.path.below))
            return false;
        for (const kvtool::RegValueEdit& value : key.values)
            if (value.remove || !kvtool::IsWellFormedUtf16(value.name))
                return false;
    }
    return true;
}

bool SameValue(const kvtool::RegValueEdit& a, const kvtool::RegValueEdit& b) {
    return a.name == b.name && a.type == b.type && a.data == b.data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<kvtool::RegKeyEdit> edits;
    kvtool::RegReadError error;
    if (!kvtool::ReadRegFile(bytes, edits, error)) {
        // A refused file names a line and asks for nothing.
        Check(edits.empty() && error.line > 0 && !error.message.empty());
        return 0;
    }
    for (const kvtool::RegKeyEdit& key : edits)
        Check(key.path.root == HKEY_LOCAL_MACHINE || key.path.root == HKEY_CURRENT_USER);
    if (!Rewritable(edits))
        return 0;

    kvtool::RegWriter writer;
    for (const kvtool::RegKeyEdit& key : edits) {
        writer.Key(kvtool::FullPath(key.path));
        for (const kvtool::RegValueEdit& value : key.values)
            writer.Value(value.name, value.type, reinterpret_cast<const BYTE*>(value.data.data()),
                         value.data.size());
    }
    const std::u16string& text = writer.Finish();
    for (kvtool::RegEncoding encoding :
         {kvtool::RegEncoding::kFile, kvtool::RegEncoding::kStdout}) {
        std::vector<kvtool::RegKeyEdit> again;
        kvtool::RegReadError againError;
        Check(kvtool::ReadRegFile(kvtool::EncodeRegFile(text, encoding), again, againError));
        Check(again.size() == edits.size());
        for (size_t k = 0; k < edits.size(); ++k) {
            Check(again[k].path.root == edits[k].path.root &&
                  again[k].path.below == edits[k].path.below);
            Check(again[k].values.size() == edits[k].values.size());
            for (size_t v = 0; v < edits[k].values.size(); ++v)
                Check(SameValue(again[k].values[v], edits[k].values[v]));
        }
    }
    return 0;
}
