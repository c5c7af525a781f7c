// The compliance rules in memory, as they are loaded from software\Quillmar\Tallowin\KV_ESNAC\Sig
// to be written into an exported configuration: process rules (each with one or more
// signatures naming a process image and, optionally, its SHA-256 digest), file rules and
// registry rules.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace kv {

// Kinds of rule, as CSignature::type holds them.
constexpr uint32_t kProcessRule = 0;
constexpr uint32_t kFileRule = 1;
constexpr uint32_t kRegistryRule = 2;

// The rule mark of a process rule, as CSignature::rule holds it.
constexpr uint32_t kRuleNotGiven = 0;
constexpr uint32_t kRulePresent = 1;
constexpr uint32_t kRuleAbsent = 2;

class CSignature {
public:
    CSignature(uint32_t type, std::u16string identifier, std::u16string name, uint32_t rule)
        : type(type), identifier(std::move(identifier)), name(std::move(name)), rule(rule) {}
    virtual ~CSignature() = default;
    CSignature(const CSignature&) = delete;
    CSignature& operator=(const CSignature&) = delete;

    uint32_t type;
    std::u16string identifier;
    std::u16string name;  // display name of a process rule; empty for the other kinds
    uint32_t rule;
};

// One signature of a process rule. Identifier, name and rule are copies of its rule's.
class CProcessSignature : public CSignature {
public:
    explicit CProcessSignature(std::u16string identifier)
        : CSignature(kProcessRule, std::move(identifier), u"", kRuleNotGiven) {}

    std::u16string digestText;            // as stored (hexadecimal); empty without a digest
    std::array<uint8_t, 32> digest = {};  // all zeros without a digest
    std::u16string imageName;             // lower case
};

// A process rule: its signatures carry its name and rule mark; its own stay empty and 0.
class CProcesses : public CSignature {
public:
    CProcesses() : CSignature(kProcessRule, u"", u"", kRuleNotGiven) {}

    std::vector<std::unique_ptr<CProcessSignature>> signatures;
};

class CFileSignature : public CSignature {
public:
    CFileSignature(std::u16string path, std::u16string identifier)
        : CSignature(kFileRule, std::move(identifier), u"", kRuleNotGiven), path(std::move(path)) {}

    std::u16string path;
};

// A registry rule: path names a key when it ends with a backslash, a value otherwise.
class CRegistrySignature : public CSignature {
public:
    CRegistrySignature(std::u16string path, std::u16string identifier)
        : CSignature(kRegistryRule, std::move(identifier), u"", kRuleNotGiven),
          path(std::move(path)) {}

    std::u16string path;
};

using SignatureList = std::vector<std::unique_ptr<CSignature>>;

// Empties list, then fills it with the process rules, the file rules and the registry rules of
// KV_ESNAC\Sig, each kind in registry enumeration order. Entries that cannot be used are passed
// over: a process subkey without id or without a usable signature, a file value without "*" and
// an identifier, a registry value without the five-backslash separator.
void LoadSignatureRules(SignatureList& list);

// Reads the process rule in the open subkey into rule. True when at least one signature was
// taken.
bool LoadProcessRule(CProcesses& rule, HKEY subkey);

// Splits the data of Sig\File and Sig\Reg values; false when the entry lacks its separator.
bool ParseFileRule(const std::u16string& data, std::u16string& path, std::u16string& identifier);
bool ParseRegistryRule(const std::u16string& data, std::u16string& path,
                       std::u16string& identifier);

}  // namespace kv
