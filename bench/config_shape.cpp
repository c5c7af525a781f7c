/*
 * Builds TinyXML documents of a wanted size or of one repeated kind of entry, with contents that
 * depend only on the entry's index and on a pool of ready-made protected texts. MakeProtectedPool
 * must have filled that pool before a document takes a secret from it. Root empties the document
 * and starts it, and a Builder then adds the elements and counts them in the ShapeCounts that the
 * caller gets back. BuildConfigDocument writes its fixed parts first, reads that count and splits
 * what is left among the lists and trees by percentage; BuildShapeDocument writes a single list or
 * tree.
 */
#include "config_shape.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "regtree/protected_value.h"

namespace kvbench {

const char16_t kBenchPassword[] = u"bench-password";

namespace {

// Secrets repeat after this many entries, since the Builder takes the index modulo the pool's
// size.
constexpr size_t kPoolSize = 16;

// Shares of the elements beyond the fixed settings, in percent; the key trees take the rest.
constexpr size_t kSubnetShare = 8;
constexpr size_t kMacShare = 4;
// The shares of gateways, management servers and processes are percentages of elements, not of
// entries; BuildConfigDocument divides them by the elements that one entry takes.
constexpr size_t kGatewayShare = 10;
constexpr size_t kManagementShare = 2;
constexpr size_t kProcessShare = 6;
constexpr size_t kFileShare = 5;
// The shares above add up to 40, so roughly 60 percent of the elements end up in the key trees.
constexpr size_t kRegistryShare = 5;

// Values per key of a key tree, and the three trees' shares of the tree values in percent.
constexpr size_t kValuesPerKey = 32;
struct TreeRow {
    const char* element;
    size_t share;
};
// The shares must add up to 100. Each tree's part is rounded down, so up to two values can be
// lost: 582 values become 291, 145 and 145.
constexpr TreeRow kTrees[] = {{"auth_users", 50}, {"mgscert_list", 25}, {"Host_Verification", 25}};

// Formats up to three numbers, each of which the format must take as a size_t (%zu or %zX).
// Arguments that the format does not use are ignored, and a result over 255 characters is cut off.
std::string Format(const char* format, size_t a, size_t b = 0, size_t c = 0) {
    char buffer[256];
    std::snprintf(buffer, sizeof(buffer), format, a, b, c);
    return buffer;
}

// Adds elements to a document and counts them. It keeps references to the pool and the counts, so
// both must outlive it. Text, comment and declaration nodes are not counted.
class Builder {
public:
    Builder(const ProtectedPool& pool, ShapeCounts& counts) : m_pool(pool), m_counts(counts) {}

    TiXmlElement* Open(TiXmlNode& parent, const char* name) {
        ++m_counts.elements;
        // LinkEndChild hands the new node to its parent, which deletes it later; the returned
        // pointer holds until the document is cleared or destroyed.
        return parent.LinkEndChild(new TiXmlElement(name))->ToElement();
    }
    // Adds an element with one text child, which counts as one element. With cdata the text is
    // saved as a CDATA section, so its characters are not replaced by entities. The element is
    // returned so that callers can set attributes on it.
    TiXmlElement* Leaf(TiXmlNode& parent, const char* name, const std::string& text,
                       bool cdata = false) {
        TiXmlElement* element = Open(parent, name);
        auto* node = new TiXmlText(text);
        node->SetCDATA(cdata);
        element->LinkEndChild(node);
        return element;
    }
    // Takes the pool's texts in turn: with 16 texts, index 17 gives text 1. An empty pool would
    // mean a modulo by zero, here and in RegistrySecret.
    const std::string& ElementSecret(size_t i) const {
        return m_pool.elementTexts[i % m_pool.elementTexts.size()];
    }
    const std::string& RegistrySecret(size_t i) const {
        return m_pool.registryTexts[i % m_pool.registryTexts.size()];
    }

private:
    const ProtectedPool& m_pool;
    ShapeCounts& m_counts;
};

// Another module's section: walked by the import and passed over.
void OtherModule(Builder& b, TiXmlElement& root) {
    TiXmlElement* system = b.Open(root, "system");
    b.Leaf(*system, "name", "workstation-17");
    b.Leaf(*system, "enabled", "1");
    TiXmlElement* proxy = b.Open(*system, "proxy");
    b.Leaf(*proxy, "enabled", "0");
    b.Leaf(*proxy, "address", "proxy.example.net");
}

struct SettingText {
    const char* element;
    const char* text;
};

// Every setting of the section once.
constexpr SettingText kSettings[] = {
    {"enabled", "1"},
    {"socket_connect_timeouts", "3:20"},
    {"enable_enforcement", "1"},
    {"disable_unregister", "0"},
    {"invalid_cert_action", "allow"},
    {"disable_plr_switch", "1"},
    {"show_bubble_notifications", "0"},
    {"silent_registration", "1"},
    {"enable_dns_cache", "1"},
    {"confirm_migration", "1"},
    {"notify_plr_on_logoff", "0"},
    {"avatar_enabled", "1"},
    {"send_software_inventory", "1"},
    {"vpn_expiration_time", "2027-12-31"},
    {"enable_dem", "1"},
    {"edr_collector", "1"},
    {"group_tag", "Finance Floor 3"},
    {"vdom", "branch"},
    {"standalone_invitation_code", "INV-778"},
    {"override_invitation_code", "1"},
    {"local_subnets_only", "0"},
};

constexpr const char* kDisplays[] = {
    "display_antivirus",          "display_webfilter", "display_firewall", "display_vpn",
    "display_vulnerability_scan", "display_sandbox",   "display_ztna",     "display_compliance",
};

void Settings(Builder& b, TiXmlElement& section) {
    // Linked directly and not through the Builder, so that this comment node stays out of the
    // element count.
    section.LinkEndChild(new TiXmlComment(
        "Format: <probe_timeout:keep_alive_timeout> in seconds. Default: <1:15>."));
    for (const SettingText& setting : kSettings)
        b.Leaf(section, setting.element, setting.text);
    TiXmlElement* alerts = b.Open(section, "alerts");
    b.Leaf(*alerts, "notify_server", "1");
    b.Leaf(*alerts, "alert_threshold", "3");
    TiXmlElement* ui = b.Open(section, "ui");
    // Indexes 1, 4 and 7 get "0" and the other five "1", so both states occur in the list.
    for (size_t i = 0; i < sizeof(kDisplays) / sizeof(kDisplays[0]); ++i)
        b.Leaf(*ui, kDisplays[i], i % 3 == 1 ? "0" : "1");
    TiXmlElement* skyhold = b.Open(section, "skyhold");
    b.Leaf(*skyhold, "server", "cloud.example.net");
    b.Leaf(*skyhold, "invitation_code", "ABC123");
    b.Leaf(*skyhold, "cloud_token", b.ElementSecret(0));
    b.Leaf(*skyhold, "registration_password", b.ElementSecret(1));
    b.Leaf(section, "plr_list", "gw1.example:443;gw2.example", true);
    TiXmlElement* notification = b.Open(section, "notification_server");
    b.Leaf(*notification, "address", "10.1.1.1");
}

void OnnetLists(Builder& b, TiXmlElement& section, ShapeCounts& counts, size_t subnets,
                size_t macs) {
    TiXmlElement* addresses = b.Open(section, "onnet_addresses");
    for (size_t i = 0; i < subnets; ++i)
        b.Leaf(*addresses, "address", Format("10.%zu.%zu.0/24", (i >> 8) & 0xFF, i & 0xFF));
    counts.subnets = subnets;
    TiXmlElement* macList = b.Open(section, "onnet_mac_addresses");
    // Three octets of the address come from the index, so the entries stay distinct up to
    // 16,777,216 of them.
    for (size_t i = 0; i < macs; ++i)
        b.Leaf(*macList, "address",
               Format("AA-BB-%02zX-%02zX-%02zX-22", (i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF));
    counts.macs = macs;
}

// One gateway or management-server entry: its element and three or four members.
void ServerEntry(Builder& b, TiXmlElement& group, const char* entryName, size_t i) {
    TiXmlElement* entry = b.Open(group, entryName);
    b.Leaf(*entry, "serial_number", Format("FGT%06zu", i));
    b.Leaf(*entry, "name", Format("gateway-%zu", i));
    // One entry in four has a password, starting with the first, which makes 4.75 elements per
    // entry on average. BuildConfigDocument counts on this with its factor 19 / 4.
    if (i % 4 == 0)
        b.Leaf(*entry, "registration_password", b.ElementSecret(i));
    b.Leaf(*entry, "addresses",
           Format("10.%zu.%zu.1;10.%zu.0.2:443", (i >> 8) & 0xFF, i & 0xFF, i & 0xFF));
}

void ServerLists(Builder& b, TiXmlElement& section, ShapeCounts& counts, size_t gateways,
                 size_t servers) {
    TiXmlElement* palisars = b.Open(section, "palisars");
    for (size_t i = 0; i < gateways; ++i)
        ServerEntry(b, *palisars, "palisar", i);
    counts.gateways = gateways;
    TiXmlElement* management = b.Open(section, "management_servers");
    for (size_t i = 0; i < servers; ++i)
        ServerEntry(b, *management, "server", i);
    counts.managementServers = servers;
}

// The file rules of a `nac` section.
void FileRules(Builder& b, TiXmlElement& nac, size_t files) {
    // The counts are not at hand here, so both callers, Rules and BuildShapeDocument, set
    // fileRules themselves.
    TiXmlElement* fileList = b.Open(nac, "files");
    for (size_t i = 0; i < files; ++i)
        b.Leaf(*fileList, "path", Format("C:\\Program Files\\Agent %zu\\agent.exe", i), true)
            ->SetAttribute("id", Format("F%zu", i));
}

void Rules(Builder& b, TiXmlElement& section, ShapeCounts& counts, size_t processes, size_t files,
           size_t keys) {
    TiXmlElement* nac = b.Open(section, "nac");
    TiXmlElement* processList = b.Open(*nac, "processes");
    for (size_t i = 0; i < processes; ++i) {
        // A process takes three elements, itself and two signatures; the division by 3 in
        // BuildConfigDocument must follow if that changes.
        TiXmlElement* process = b.Open(*processList, "process");
        process->SetAttribute("id", Format("P%zu", i));
        process->SetAttribute("name", Format("Editor %zu", i));
        process->SetAttribute("rule", i % 2 == 0 ? "present" : "absent");
        b.Leaf(*process, "signature", Format("D%zu", i))->SetAttribute("name", "notepad.exe");
        b.Leaf(*process, "signature", Format("E%zu", i))->SetAttribute("name", "wordpad.exe");
    }
    counts.processRules = processes;
    FileRules(b, *nac, files);
    counts.fileRules = files;
    TiXmlElement* registry = b.Open(*nac, "registry");
    for (size_t i = 0; i < keys; ++i)
        b.Leaf(*registry, "path", Format("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor%zu\\", i), true)
            ->SetAttribute("id", Format("R%zu", i));
    counts.registryRules = keys;
}

// Makes count pseudo-random but repeatable bytes as 2 * count hex digits. Seed 15 starts with 15 *
// 31 = 465, cut to 209 (D1), and the next byte is 7 higher (D8).
std::string HexOfBytes(size_t seed, size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (size_t i = 0; i < count; ++i) {
        const unsigned byte = static_cast<unsigned>((seed * 31 + i * 7) & 0xFF);
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0xF]);
    }
    return hex;
}

// The stored bytes of a two-string list: "alpha<i>", "beta", and the closing empty string.
std::string MultiStringHex(size_t i) {
    const std::string first = Format("alpha%zu", i);
    std::string hex;
    // Writes one 16-bit unit, low byte first and a zero high byte: "a" becomes 6100. That is right
    // for characters below 256, and the texts here are ASCII.
    auto unit = [&hex](unsigned c) {
        char pair[8];
        std::snprintf(pair, sizeof(pair), "%02X00", c & 0xFF);
        hex += pair;
    };
    for (char c : first)
        unit(static_cast<unsigned char>(c));
    unit(0);
    for (char c : std::string("beta"))
        unit(static_cast<unsigned char>(c));
    // The first zero unit ends "beta" and the second is the empty string that closes the list. For
    // i = 18 that makes 7 + 1 + 4 + 1 + 1 = 14 units, or 56 digits.
    unit(0);
    unit(0);
    return hex;
}

// A value element of a key tree in the key `key`; the types cycle so that every type the export
// writes occurs.
void TreeValue(Builder& b, TiXmlElement& tree, size_t i, const std::string& key) {
    TiXmlElement* value = b.Open(tree, "value");
    value->SetAttribute("key", key);
    value->SetAttribute("name", Format("value%zu", i));
    // Of twenty values in a row, one is a protected string, one has no data, eight are plain
    // strings, five numbers, three hex bytes and two string lists. A tree shorter than twenty
    // values lacks the later kinds.
    switch (i % 20) {
        case 0:  // a protected string
            value->SetAttribute("type", 1);
            value->SetAttribute("data", b.RegistrySecret(i));
            value->SetAttribute("enc", 1);
            break;
        case 1:  // a string of another type: the export writes it without data
            value->SetAttribute("type", 2);
            break;
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
            value->SetAttribute("type", 1);
            value->SetAttribute("data", Format("user%zu@host-%zu.example", i, i % 97));
            break;
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
            value->SetAttribute("type", 4);
            // Among these cases only i % 20 == 10 is a multiple of ten, so one value in twenty
            // holds a negative number.
            value->SetAttribute("data", i % 10 == 0 ? std::string("-1") : Format("%zu", i));
            break;
        case 15:
        case 16:
        case 17:
            value->SetAttribute("type", 3);
            value->SetAttribute("data", HexOfBytes(i, 16));
            value->SetAttribute("enc", 1);
            break;
        default:
            value->SetAttribute("type", 7);
            value->SetAttribute("data", MultiStringHex(i));
            break;
    }
}

void Trees(Builder& b, TiXmlElement& section, ShapeCounts& counts, size_t values) {
    for (const TreeRow& row : kTrees) {
        TiXmlElement* tree = b.Open(section, row.element);
        const size_t count = values * row.share / 100;
        for (size_t i = 0; i < count; ++i) {
            // The first 32 values get an empty key. Value 300 falls in key 9 and gets
            // "group1\member9", as eight keys share a group.
            const size_t keyIndex = i / kValuesPerKey;
            TreeValue(b, *tree, i,
                      keyIndex == 0 ? std::string()
                                    : Format("group%zu\\member%zu", keyIndex / 8, keyIndex));
        }
        counts.treeValues += count;
    }
}

// The declaration and the root of a document.
TiXmlElement* Root(Builder& b, TiXmlDocument& doc) {
    // Clearing deletes the old nodes, so pointers into the document from an earlier build are
    // invalid from here on.
    doc.Clear();
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    TiXmlElement* root = b.Open(doc, "tallowin_configuration");
    root->SetAttribute("policy", "bench-policy");
    root->SetAttribute("generatedby", "KVCF6.2.1.1");
    return root;
}

}  // namespace

// These names serve as command arguments and as parts of file names, and ShapeFromName compares
// with them. They must therefore stay distinct and usable in a path.
const char* ShapeName(Shape shape) {
    switch (shape) {
        case Shape::kValuesPerKey100:
            return "values100";
        case Shape::kKeyPerValue:
            return "keyvalues";
        case Shape::kPlainStrings:
            return "plain";
        case Shape::kProtectedStrings:
            return "protected";
        case Shape::kFileRules:
            break;
    }
    return "filerules";
}

bool ShapeFromName(const std::string& name, Shape* shape) {
    // A new shape has to be added to this list too, or its name is not recognised. On an unknown
    // name the caller's shape stays as it was.
    for (Shape candidate : {Shape::kValuesPerKey100, Shape::kKeyPerValue, Shape::kFileRules,
                            Shape::kPlainStrings, Shape::kProtectedStrings}) {
        if (name == ShapeName(candidate)) {
            *shape = candidate;
            return true;
        }
    }
    return false;
}

const char* ShapeLabel(Shape shape) {
    switch (shape) {
        case Shape::kValuesPerKey100:
            return "tree values, 100 per key (mgscert_list)";
        case Shape::kKeyPerValue:
            return "tree values, each in a key of its own (mgscert_list)";
        case Shape::kPlainStrings:
            return "plain strings, 100 per key";
        case Shape::kProtectedStrings:
            return "protected strings, 100 per key";
        case Shape::kFileRules:
            break;
    }
    return "nac file rules";
}

ShapeCounts BuildShapeDocument(Shape shape, size_t count, const ProtectedPool& pool,
                               TiXmlDocument& doc) {
    ShapeCounts counts;
    Builder b(pool, counts);
    // Neither settings nor other sections are written, so little besides the measured entries is
    // left: count + 3 elements for a tree shape and count + 4 for file rules.
    TiXmlElement* section = b.Open(*Root(b, doc), "endpoint_control");
    if (shape == Shape::kFileRules) {
        FileRules(b, *b.Open(*section, "nac"), count);
        counts.fileRules = count;
        return counts;
    }
    TiXmlElement* tree = b.Open(*section, "mgscert_list");
    counts.treeValues = count;
    // These two shapes give the same keys and names and differ in data and enc alone, so the gap
    // between their times comes from the protection. Value 250 is "value250" in "group2".
    if (shape == Shape::kPlainStrings || shape == Shape::kProtectedStrings) {
        for (size_t i = 0; i < count; ++i) {
            TiXmlElement* value = b.Open(*tree, "value");
            value->SetAttribute("key", Format("group%zu", i / 100));
            value->SetAttribute("name", Format("value%zu", i));
            value->SetAttribute("type", 1);
            if (shape == Shape::kProtectedStrings) {
                value->SetAttribute("data", b.RegistrySecret(i));
                value->SetAttribute("enc", 1);
            } else {
                value->SetAttribute("data", Format("user%zu@host-%zu.example", i, i % 97));
            }
        }
        return counts;
    }
    for (size_t i = 0; i < count; ++i) {
        // For value 250, a key of its own means "group2\cert250"; at a hundred values per key it
        // is "group0\cert2".
        const size_t keyIndex = shape == Shape::kKeyPerValue ? i : i / 100;
        TreeValue(b, *tree, i, Format("group%zu\\cert%zu", keyIndex / 100, keyIndex));
    }
    return counts;
}

// Protects the same plain texts in both forms, so entry i of either list hides the same secret. On
// failure the pool keeps what was made so far and is not fit for use.
bool MakeProtectedPool(ProtectedPool& pool) {
    pool = ProtectedPool();
    for (size_t i = 0; i < kPoolSize; ++i) {
        const std::string plain = Format("secret-%zu-of-the-bench", i);
        const std::u16string wide(plain.begin(), plain.end());
        std::u16string element;
        if (!kv::ProtectElementText(wide, kBenchPassword, element))
            return false;
        // Each 16-bit unit is narrowed to one char, which keeps the text intact as long as it is
        // ASCII.
        pool.elementTexts.emplace_back(element.begin(), element.end());
        std::string registry;
        if (!kv::ProtectRegistryString(wide, kBenchPassword, registry))
            return false;
        pool.registryTexts.push_back(registry);
    }
    return true;
}

ShapeCounts BuildConfigDocument(size_t elements, const ProtectedPool& pool, TiXmlDocument& doc) {
    ShapeCounts counts;
    Builder b(pool, counts);
    TiXmlElement* root = Root(b, doc);
    OtherModule(b, *root);
    TiXmlElement* section = b.Open(*root, "endpoint_control");
    Settings(b, *section);

    // The elements built so far are 49, so fixed is 61, and a wish for 1,000 elements leaves rest
    // = 939.
    const size_t fixed = counts.elements + 12;  // the group elements of the parts below
    // The sizes are unsigned, so a wish below the fixed part must be caught here or the
    // subtraction would wrap to a huge number. With rest = 0 the groups are still written, but
    // empty.
    const size_t rest = elements > fixed ? elements - fixed : 0;
    const size_t subnets = rest * kSubnetShare / 100;
    const size_t macs = rest * kMacShare / 100;
    const size_t gateways = rest * kGatewayShare / 100 / 5;
    const size_t servers = rest * kManagementShare / 100 / 5;
    const size_t processes = rest * kProcessShare / 100 / 3;
    const size_t files = rest * kFileShare / 100;
    const size_t keys = rest * kRegistryShare / 100;
    // Adds up the elements that the lists will really take, after rounding. For rest = 939: 75 +
    // 37 + 21 * 19 / 4 (99) + 18 * 3 + 46 + 46 = 357, which leaves 582 values for the trees.
    const size_t used =
        subnets + macs + (gateways + servers) * 19 / 4 + processes * 3 + files + keys;
    const size_t values = rest > used ? rest - used : 0;

    Trees(b, *section, counts, values);
    OnnetLists(b, *section, counts, subnets, macs);
    ServerLists(b, *section, counts, gateways, servers);
    Rules(b, *section, counts, processes, files, keys);
    return counts;
}

}  // namespace kvbench
