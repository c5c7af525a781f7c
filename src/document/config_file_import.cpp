#include "document/config_file_import.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <tinyxml.h>

#include "common/text.h"
#include "endpoint_control/import_element.h"
#include "endpoint_control/list_import.h"
#include "endpoint_control/pending_values.h"
#include "platform/secure.h"
#include "regtree/file_failure_log.h"
#include "regtree/registry.h"
#include "regtree/registry_tree.h"
#include "schema/config_file_text.h"
#include "schema/decimal_text.h"
#include "schema/import_tables.h"
#include "schema/nesting_limit.h"
#include "schema/protected_text.h"
#include "schema/registry_keys.h"
#include "session/call_session.h"
#include "session/element_path.h"
#include "session/password_key_ahead.h"
#include "signatures/signature_import.h"
#include "utilsdll.h"

namespace kv {

namespace {

// Whether text holds a protected text of the current form (decrypted under the session password).
bool HoldsProtectedText(std::string_view text) {
    return text.find(kProtectedPrefixUtf8) != std::string_view::npos;
}

// keyAhead starts deriving the session password's key while the file is parsed when the file
// has texts that need it.
bool LoadConfigDocument(const std::u16string& path, TiXmlDocument& doc,
                        PasswordKeyAhead& keyAhead) {
    const std::string ansiPath = WideToAnsi(path);
    doc.Clear();
    doc.SetValue(ansiPath);
    ConfigReadError readError;
    const ConfigTextSeen startKey = [&keyAhead](std::string_view text) {
        if (HoldsProtectedText(text))
            keyAhead.Start(Session().PasswordText());
    };
    // The import never asks where a node stands.
    const ConfigLoad load =
        LoadConfigText(ansiPath, doc, &readError, NodePlaces::kOnlyForErrors, startKey);
    switch (load) {
        case ConfigLoad::kLoaded:
            return true;
        case ConfigLoad::kTooDeep:
            log_debug_fmt(Session().LogHandle,
                          u"ImportConfig: %s nests elements deeper than %d levels and was not "
                          u"loaded.",
                          path.c_str(), static_cast<int>(kMaxElementDepth));
            return false;
        case ConfigLoad::kTooManyAttributes:
            log_debug_fmt(Session().LogHandle,
                          u"ImportConfig: %s has an element with more than %d attributes and was "
                          u"not loaded.",
                          path.c_str(), static_cast<int>(kMaxElementAttributes));
            return false;
        case ConfigLoad::kPathsTooLong:
            log_debug_fmt(Session().LogHandle,
                          u"ImportConfig: %s has element paths longer than %d characters and was "
                          u"not loaded.",
                          path.c_str(), static_cast<int>(kMaxElementPathChars));
            return false;
        case ConfigLoad::kUnreadable:
        case ConfigLoad::kNotWellFormed: {
            const ConfigLoadFailure failure = DescribeConfigLoad(load, doc, readError);
            LogFileFailure(u"load", path, failure.step, failure.reason);
            break;
        }
    }
    return false;
}

// In gateway and installer imports the root names the policy (policy_name of KV_ESNAC, which
// is cleared first unless the import only brings gateway addresses) and its generator.
void ImportRootAttributes(TiXmlDocument& doc) {
    CallSession& session = Session();
    if (!session.gatewayIpImport) {
        CRegistry registry(true, false);
        if (registry.Open(kEndpointControlKey))
            registry.DeleteValue(u"policy_name");
    }
    TiXmlNode* node = doc.FirstChild(kConfigurationRootUtf8);
    const TiXmlElement* root = node != nullptr ? node->ToElement() : nullptr;
    if (root == nullptr)
        return;
    if (const char* policy = root->Attribute("policy")) {
        const std::u16string name = Utf8ToWide(policy);
        if (session.gatewayImport)
            LogW(96882, 2, u"policyname", name.c_str());
        CRegistry registry(true, false);
        if (registry.Open(kEndpointControlKey))
            registry.SetString(u"policy_name", name, 0);
    }
    if (const char* generatedBy = root->Attribute("generatedby")) {
        if (IsNewerGenerator(generatedBy))
            session.newerFile = 1;
    }
}

}  // namespace

bool WalkChildren(const TiXmlElement& element) {
    CallSession& session = Session();
    bool imported = false;
    for (const TiXmlElement* child = element.FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        PushElementPath(session.elementPath, Utf8ToWide(child->Value()));
        const char* text = child->GetText();
        if (text == nullptr) {
            if (WalkChildren(*child))
                imported = true;
            if (ImportElement(child->Value(), nullptr, child, ImportSignatureRules))
                imported = true;
        } else if (ImportElement(child->Value(), text, child, ImportSignatureRules)) {
            imported = true;
        }
    }
    return imported;
}

bool ImportConfigFile(const std::u16string& path, TiXmlDocument& doc) {
    CallSession& session = Session();
    // Joined when the file's import ends, on every path; the key stays in the library's cache
    // for the subtree imports that follow.
    PasswordKeyAhead keyAhead;
    const bool loaded = LoadConfigDocument(path, doc, keyAhead);
    session.elementPath.reset();
    if (loaded) {
        if (session.gatewayImport || session.installerImport)
            ImportRootAttributes(doc);
        bool found = false;
        for (TiXmlNode* node = doc.FirstChild(); node != nullptr; node = node->NextSibling()) {
            const TiXmlElement* element = node->ToElement();
            if (element == nullptr)
                continue;
            PushElementPath(session.elementPath, Utf8ToWide(element->Value()));
            if (WalkChildren(*element))
                found = true;
            if (ImportElement(element->Value(), element->GetText(), nullptr, ImportSignatureRules))
                found = true;
        }
        if (!found)
            log_debug_fmt(session.LogHandle, u"The %s module configuration was not found.",
                          u"vexlodan");
        // Records and list members are gathered and written within one file. Members of an
        // element that only looks like the section (endpoint_controller), or of a group whose
        // end lies outside the section, are never written; they must not reach the section or
        // the lists of the next file imported.
        DiscardPendingValues(SectionList());
        DiscardPendingValues(RuleList());
        DiscardListAccumulators();
    }
    session.elementPath.reset();
    return loaded;
}

}  // namespace kv
