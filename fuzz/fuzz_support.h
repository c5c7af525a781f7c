// What the fuzz targets share: a scratch folder of their own for the registry store, the log
// and the notice socket, selected for the process, and a fresh store per input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvfuzz {

// Makes the scratch folder (under TMPDIR, else /dev/shm, else /tmp) and points the registry
// store, the log and the notice folder at it. Removed again when the process exits normally.
void SetUpScratch();

// The path of a file in the scratch folder.
std::string ScratchFile(const std::string& name);

// Closes the store and removes its files and the log, so that the next call starts empty.
void ResetStore();

// Marks the endpoint-control component installed and on in the store, so that an import or an
// export handles the whole section.
void InstallEndpointControl();

// Writes bytes to path whole; aborts when that cannot be done (the input would be lost).
void WriteWholeFile(const std::string& path, const uint8_t* data, size_t size);

// A whole file's bytes; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// The password every target passes to the calls it makes.
inline constexpr char16_t kPassword[] = u"fuzz-password";

// Aborts unless an exported call left nothing of itself behind: the password slot wiped, the
// log closed and no element path of a walk.
void CheckCallLeftNothing();

}  // namespace kvfuzz
