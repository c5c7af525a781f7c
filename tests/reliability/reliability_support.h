// What the reliability tests share on either OS: running the tool as a child process on the
// test's registry, whole-registry dumps, and configuration files made to measure.
// (reliability/linux_runs.h: what only the Linux build has.)
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kvrel {

struct ToolRun {
    int exitCode = -1;  // the exit status, or -1 when the tool did not exit normally
    int signal = 0;     // the signal that ended it, if one did
    std::string out;
    std::string err;
};

// Environment changes for a child: a name with a value sets it, with nullopt-like "\x01unset"
// removes it.
using Env = std::map<std::string, std::string>;
extern const char kUnset[];

// Runs the tool with args (after the program name) and the environment of this process changed
// by env, and waits for it.
ToolRun RunTool(const std::vector<std::string>& args, const Env& env = {});

// Every key and value under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER of the store this process
// uses, one sorted line per key and per value (type and data in hexadecimal).
std::string DumpRegistry();

// The tool's arguments for a run on the registry at store: args after "--registry STORE" on
// Linux; args alone on Windows, where the tool uses the machine's registry.
std::vector<std::string> OnStore(const std::string& store, std::vector<std::string> args);

// `kvconfig reg export -` of the default key on store: the tool's own dump.
std::string ToolDump(const std::string& store);

// The number of names the file at path has (0 when it cannot be read): the C runtime of Windows
// always says 1.
unsigned long LinkCount(const std::string& path);

#ifndef _WIN32
// The result of PRAGMA integrity_check on the Linux store file ("ok" when it is sound), opened
// the way every user opens it (a journal left behind by a killed writer is rolled back).
std::string IntegrityCheck(const std::string& store);
#endif

// Copies a file whole; false when it cannot.
bool CopyFile(const std::string& from, const std::string& to);

// A configuration file with about `elements` elements: settings, an address list, compliance
// rules and the three registry subtrees, every text carrying marker.
std::string LargeConfig(size_t elements, const std::string& marker);

// A small configuration whose settings and subtree all carry marker (vpn_expiration_time,
// skyhold server and an auth_users value), so that an export shows which import it reflects;
// with a cloud token when token is not empty.
std::string MarkedConfig(const std::string& marker, const std::string& token = "");

// The text of an exported section's skyhold cloud_token; empty when there is none.
std::string TokenOfExport(const std::string& exportedXml);

// The marker of an exported section, read from those three places; empty when the section or
// one of them is missing, "mixed" when they disagree.
std::string MarkerOfExport(const std::string& exportedXml);

// A .reg file that installs the endpoint-control component (so that exports write the section).
std::string ComponentRegFile();

// The files of an import ended at random moments, in folder: component.reg, before.xml (about
// 600 elements marked "before") and after.xml (about afterElements, marked "after").
void WriteEndedImportFiles(const std::string& folder, size_t afterElements);

// UTF-16LE bytes of UTF-8 text (ASCII and Latin-1 suffice for the tests).
std::string Utf16Le(const std::string& utf8);

// The environment of a tool run that keeps to a scratch folder: its log file and its notice
// folder there, no password.
Env ScratchEnv(const std::string& folder);

// piece, times times over.
std::string Repeat(const std::string& piece, size_t times);

// True when needle occurs in haystack.
bool Contains(const std::string& haystack, const std::string& needle);

}  // namespace kvrel
