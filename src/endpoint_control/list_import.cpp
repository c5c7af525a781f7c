// The list-shaped tags of the endpoint_control section. Members append to the accumulators; the
// group (or entry) element that arrives after them writes the list and clears them.
#include "endpoint_control/list_import.h"

#include <algorithm>
#include <new>
#include <vector>

#include "common/text.h"
#include "endpoint_control/server_lists.h"
#include "regtree/protected_value.h"
#include "regtree/registry.h"
#include "schema/registry_keys.h"
#include "schema/section_tables.h"
#include "session/call_session.h"
#include "session/element_path.h"
#include "utilsdll.h"

namespace kv {
namespace {

// Appended by AppendServerEntries to an address that holds no colon; without it the entry would
// lack its port field and the virtual domain would slide into that position.
constexpr const char16_t* kDefaultPort = u":8013";

// Only name is lowered, so expected must be spelt in lower case or the two can never match.
bool NameIs(const std::u16string& name, const char16_t* expected) {
    return ToLowerText(name) == expected;
}

// Appends piece to a string that holds secrets. When the capacity does not suffice, the text
// moves to a buffer twice as large and the old one is wiped, so nothing is left behind in freed
// memory and appending stays linear.
void AppendSecret(std::u16string& text, const std::u16string& piece) {
    size_t needed = text.size() + piece.size();
    if (needed > text.capacity()) {
        std::u16string grown;
        // The larger of the two covers a piece longer than the doubled buffer: 10 characters held
        // at capacity 15 plus a piece of 40 need 50, not 30.
        grown.reserve(std::max(needed, text.capacity() * 2));
        grown.append(text);
        SecureWipeString(text);
        text.swap(grown);
    }
    text.append(piece);
}

void AppendMember(std::u16string& list, const std::u16string& member) {
    if (!list.empty())
        list.push_back(u';');
    list.append(member);
}

// Splits a copy of text at ";" (empty pieces dropped), the copy wiped afterwards.
std::vector<SecureWString> SplitCopy(const std::u16string& text) {
    std::vector<std::u16string> pieces;
    {
        SecureWString copy(text);
        SplitText(copy.str(), u";", pieces);
    }
    std::vector<SecureWString> result;
    // Room for every piece up front keeps emplace_back from reallocating and moving secrets
    // already stored.
    result.reserve(pieces.size());
    for (std::u16string& piece : pieces) {
        result.emplace_back(piece);
        SecureWipeString(piece);
    }
    return result;
}

// Opens the endpoint-control key of reg; creates it too when create is set.
bool OpenEndpointControl(CRegistry& reg, bool create) {
    if (reg.Open(kEndpointControlKey))
        return true;
    return create && reg.Create(kEndpointControlKey);
}

void WriteSubnets(const std::u16string& subnets) {
    CRegistry reg(true, false);
    // An absent key is not created for subnets, unlike for the server groups; the caller then
    // drops the gathered members.
    if (!OpenEndpointControl(reg, false))
        return;
    std::vector<SecureWString> pieces = SplitCopy(subnets);
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::u16string name = FormatText(u"SUBNET%u", static_cast<unsigned>(i));
        reg_setstringW(reg.GetKey(), name.c_str(), pieces[i].c_str());
    }
    // Removes the numbers left by a longer earlier list. With two subnets now and five before,
    // SUBNET2 to SUBNET4 go and the failed removal of SUBNET5 ends the loop; an empty list starts
    // at SUBNET0.
    for (size_t i = pieces.size();; ++i) {
        std::u16string name = FormatText(u"SUBNET%u", static_cast<unsigned>(i));
        if (!reg_removevalueW(reg.GetKey(), name.c_str()))
            break;
    }
    reg.Close();
}

void WriteMacAddresses(const std::u16string& macs) {
    CRegistry reg(true, false);
    if (!OpenEndpointControl(reg, false))
        return;
    reg_setstringW(reg.GetKey(), u"onnet_mac_addresses", ToLowerText(macs).c_str());
    reg.Close();
}

// The end of a palisars or management_servers group: stores the gathered list.
void WriteServerGroup(bool isMgs) {
    const CallSession& session = Session();
    // A gateway import without gatewayIpImport leaves the stored lists as they are;
    // ImportServerEntries still wipes the gathered one.
    if (session.gatewayImport && !session.gatewayIpImport)
        return;
    CRegistry reg(true, false);
    if (!OpenEndpointControl(reg, true))
        return;
    SetServerList(reg.GetKey(), ListState().serverList.str(), isMgs);
    if (!session.gatewayIpImport)
        reg_removevalueW(reg.GetKey(), u"plrip_crc");
    reg.Close();
}

// The end of a palisar or server entry: one list entry per address,
// serial:name:password:address:vdom.
void AppendServerEntries() {
    ListAccumulators& state = ListState();
    std::vector<SecureWString> addresses = SplitCopy(state.entryAddresses);
    // The domain is read when the entry ends, so a vdom tag walked later affects only the entries
    // after it.
    const std::u16string& vdom = CurrentVdom();
    std::u16string& list = state.serverList.str();
    for (SecureWString& address : addresses) {
        if (address.str().find(u':') == std::u16string::npos)
            address.str().append(kDefaultPort);
        if (!list.empty())
            AppendSecret(list, u";");
        // The generated serial is kept in entrySerial so that the further addresses of this entry
        // share it; ClearEntry empties it again, and the next entry without a serial draws a new
        // number.
        if (state.entrySerial.empty()) {
            state.entrySerial = FormatText(u"plr_sn%u", Session().gatewayEntryCounter);
            ++Session().gatewayEntryCounter;
        }
        AppendSecret(list, state.entrySerial);
        AppendSecret(list, u":");
        // Empty fields get a default text, which keeps each field at its position between the
        // colons.
        AppendSecret(list, state.entryName.empty() ? u"plr_name" : state.entryName);
        AppendSecret(list, u":");
        AppendSecret(list, state.entryPassword.empty() ? u"_" : state.entryPassword.str());
        AppendSecret(list, u":");
        AppendSecret(list, address.str());
        AppendSecret(list, u":");
        AppendSecret(list, vdom.empty() ? u"default" : vdom);
    }
}

// Runs after each finished entry, so a member missing from the next one reads as empty instead of
// repeating the previous entry's value.
void ClearEntry() {
    ListAccumulators& state = ListState();
    state.entrySerial.clear();
    state.entryName.clear();
    state.entryPassword.Wipe();
    state.entryAddresses.clear();
}

void TakeEntryMember(const std::u16string& name, const std::u16string& text) {
    ListAccumulators& state = ListState();
    if (NameIs(name, kEntrySerial)) {
        state.entrySerial = text;
    } else if (NameIs(name, kEntryName)) {
        state.entryName = text;
    } else if (NameIs(name, kEntryPassword)) {
        std::u16string plain = DecodeProtectedText(text, Session().PasswordText());
        // Wiped before the assignment, which may move to a larger buffer and free the old one with
        // the previous password still in it.
        state.entryPassword.Wipe();
        state.entryPassword.str().assign(plain);
        SecureWipeString(plain);
    } else if (NameIs(name, kEntryAddresses)) {
        // Text that begins with a colon has no host and is ignored, leaving entryAddresses as it
        // was; empty text is taken and clears it.
        if (text.empty() || text[0] != u':')
            state.entryAddresses = text;
    }
}

}  // namespace

// Built on first use and shared by the handlers across calls. No lock is taken here, so callers
// have to keep imports from overlapping.
ListAccumulators& ListState() {
    static ListAccumulators state;
    return state;
}

void DiscardListAccumulators() {
    ListAccumulators& state = ListState();
    state.subnets.clear();
    state.macs.clear();
    ClearEntry();
    state.serverList.Wipe();
}

std::u16string& CurrentVdom() {
    static std::u16string vdom;
    return vdom;
}

// The element carries the whole list in its own text, so no accumulator is needed: it is decoded
// in one piece and WriteGatewayList splits it. When memory runs out, the import goes on without
// it.
void ImportPlrList(const std::u16string& /*name*/, const std::u16string& text) {
    try {
        CRegistry reg(true, false);
        if (!OpenEndpointControl(reg, false))
            return;
        // A client registered to a gateway keeps the gateway's own list.
        if (!reg.ValueExists(u"plr_sn")) {
            SecureWString plain(DecodeProtectedText(text, Session().PasswordText()));
            WriteGatewayList(reg.GetKey(), plain.str());
        }
        reg.Close();
    } catch (const std::bad_alloc&) {
    }
}

void ImportOnnetAddresses(const std::u16string& name, const std::u16string& text) {
    ListAccumulators& state = ListState();
    try {
        if (!NameIs(name, u"onnet_addresses")) {
            // The path check keeps out a member tag of the same name under another parent.
            if (MatchElementPath(u"\\%s\\%s", u"onnet_addresses", kListMember) != nullptr)
                AppendMember(state.subnets, text);
            return;
        }
        WriteSubnets(state.subnets);
    } catch (const std::bad_alloc&) {
    }
    // Outside the try block, so the members are dropped even when writing them ran out of memory;
    // otherwise they would join the next group's list. A member that fails to append leaves the
    // others in place.
    if (NameIs(name, u"onnet_addresses"))
        state.subnets.clear();
}

// Works as ImportOnnetAddresses does, but the joined members stay one string, which is stored as a
// single value.
void ImportOnnetMacAddresses(const std::u16string& name, const std::u16string& text) {
    ListAccumulators& state = ListState();
    try {
        if (!NameIs(name, u"onnet_mac_addresses")) {
            if (MatchElementPath(u"\\%s\\%s", u"onnet_mac_addresses", kListMember) != nullptr)
                AppendMember(state.macs, text);
            return;
        }
        WriteMacAddresses(state.macs);
    } catch (const std::bad_alloc&) {
    }
    if (NameIs(name, u"onnet_mac_addresses"))
        state.macs.clear();
}

void ImportServerEntries(const std::u16string& name, const std::u16string& text) {
    ListAccumulators& state = ListState();
    try {
        for (const ServerGroupRow& group : kServerGroups) {
            if (NameIs(name, group.group)) {
                // The entries have ended before their group does, so serverList is complete here.
                // A group without entries writes an empty list.
                WriteServerGroup(group.managementServers);
                state.serverList.Wipe();
                return;
            }
        }
        bool inEntry = false;
        bool entryEnd = false;
        for (const ServerGroupRow& group : kServerGroups) {
            // The path still contains the current element, so this holds for the entry itself as
            // well as for its members: \palisars\palisar matches when the entry ends and while its
            // name is read. A tag named server elsewhere does not match.
            inEntry = inEntry || MatchElementPath(u"\\%s\\%s", group.group, group.entry) != nullptr;
            entryEnd = entryEnd || NameIs(name, group.entry);
        }
        if (!inEntry)
            return;
        // The entry element arrives after its members, which makes this the moment to turn them
        // into list entries.
        if (entryEnd) {
            AppendServerEntries();
            ClearEntry();
            return;
        }
        TakeEntryMember(name, text);
    } catch (const std::bad_alloc&) {
        // The group or entry being written is lost; its accumulators start afresh.
        ClearEntry();
        state.serverList.Wipe();
    }
}

}  // namespace kv
