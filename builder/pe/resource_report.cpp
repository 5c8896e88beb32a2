/*
 * Turns the raw resources of a PE file into report lines and a VersionInfo: the first icon group
 * with each image's size, depth and kind, the string tables' languages, the version resource's
 * fixed numbers and strings, and the manifest's requested execution level. Offsets and lengths
 * read from resource bytes are checked with inside before they are dereferenced, and a resource
 * that fails a check yields a damaged line instead of a partial report. The version readers share
 * readNode and children, which walk the tree of length-prefixed nodes one level at a time, each
 * child bounded by its parent's end.
 */
#include "builder/pe/resource_report.h"

#include <ctype.h>
#include <stdio.h>

#include <algorithm>
#include <set>

#include "startup/payload_format.h"
#include "builder/pe/text_languages.h"
#include "builder/unicode_text.h"

// Byte sizes and offsets from the formats in the header: group header and entry, the bit-count
// field in a bitmap header, a version node's three u16 fields, and the fixed block's signature and
// size.
enum : uint32_t {
    GROUP_HEADER_SIZE = 6,
    GROUP_ENTRY_SIZE = 14,
    BITMAP_BIT_COUNT_FIELD = 14,
    VERSION_NODE_HEADER = 6,
    FIXED_INFO_SIGNATURE = 0xFEEF04BD,
    FIXED_INFO_SIZE = 52,
};

// Every length and offset taken from a resource goes through here.
static bool inside(size_t size, uint64_t offset, uint64_t length)
{
    // Testing offset first keeps the subtraction from wrapping, and comparing against size -
    // offset avoids an overflowing sum: for size 10 and offset 8, length 2 passes and length 3
    // fails.
    return offset <= size && length <= size - offset;
}

// Returns the first resource whose type and name both match, or null, which makes a group entry
// that names an absent image show as missing.
static const Resource* findResource(const std::vector<Resource>& resources, uint16_t type, uint16_t id)
{
    for (const Resource& r : resources)
        if (r.type.isNumber(type) && r.name.isNumber(id))
            return &r;
    return nullptr;
}

static std::string nameText(const ResourceName& n)
{
    // A numeric name prints as its id and a text name in double quotes, so id 1 and a name "1"
    // read apart.
    return n.text.empty() ? std::to_string(n.id) : "\"" + utf16ToUtf8(n.text) + "\"";
}

std::string iconGroupLine(const std::vector<Resource>& resources)
{
    // Only the first RT_GROUP_ICON in the order of resources is reported.
    const Resource* group = nullptr;
    for (const Resource& r : resources)
        if (r.type.isNumber(RES_TYPE_GROUP_ICON)) {
            group = &r;
            break;
        }
    if (!group)
        return "icon: none";
    const std::vector<uint8_t>& d = group->data;
    const std::string label = "icon group " + nameText(group->name) + ": ";
    if (!inside(d.size(), 0, GROUP_HEADER_SIZE))
        return label + "damaged (shorter than its header)";
    const uint32_t count = readLe16(&d[4]);
    // The count is widened before the multiply; with 3 entries the group needs 6 + 42 = 48 bytes,
    // so a 47-byte group is damaged.
    if (!inside(d.size(), GROUP_HEADER_SIZE, (uint64_t)count * GROUP_ENTRY_SIZE))
        return label + "damaged (its " + std::to_string(count) + " entries run past its end)";
    std::string line = label + std::to_string(count) + (count == 1 ? " image" : " images");
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* e = &d[GROUP_HEADER_SIZE + i * GROUP_ENTRY_SIZE];
        const uint32_t width = e[0] ? e[0] : 256, height = e[1] ? e[1] : 256;
        // The group's bit count; 0 is replaced below by the bitmap header's own field when the
        // image is a bitmap long enough to hold it.
        uint32_t bits = readLe16(e + 6);
        // The entry's last u16 is the RT_ICON id; without a matching image the kind stays missing
        // and the group's bit count is shown.
        const Resource* image = findResource(resources, RES_TYPE_ICON, readLe16(e + 12));
        std::string kind = "missing";
        if (image) {
            static const uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
            const std::vector<uint8_t>& data = image->data;
            // An image shorter than 8 bytes never matches the PNG signature and is treated as a
            // bitmap.
            if (inside(data.size(), 0, 8) && std::equal(png, png + 8, data.begin())) {
                kind = "PNG";
            } else {
                kind = "bitmap";
                if (bits == 0 && inside(data.size(), BITMAP_BIT_COUNT_FIELD, 2))
                    bits = readLe16(&data[BITMAP_BIT_COUNT_FIELD]);
            }
        }
        line += (i == 0 ? ": " : ", ") + std::to_string(width) + "x" + std::to_string(height) + " "
                + std::to_string(bits) + "-bit " + kind;
    }
    return line;
}

namespace {

// One node of a version resource; offsets count from the resource's start.
struct VersionNode {
    uint32_t start, end;        // the node: [start, end)
    std::u16string key;
    // valueStart is aligned to 4 after the key and clipped to end; valueBytes is always in bytes,
    // even for text.
    uint32_t valueStart, valueBytes;
    // The value's end rounded up to 4; it may lie up to 3 bytes past end, and children then finds
    // none.
    uint32_t childrenStart;
};

uint32_t align4(uint32_t v)
{
    // Rounds up to a multiple of 4: 10 becomes 12, 12 stays 12. The callers here keep values below
    // 0x10000, so the add cannot wrap.
    return (v + 3) & ~3u;
}

// Reads the node at start, which must end by limit. False when it does not fit.
bool readNode(const std::vector<uint8_t>& d, uint32_t start, uint32_t limit, VersionNode* n)
{
    // limit rather than the vector's size bounds the node, so a child cannot reach past its
    // parent.
    if (!inside(limit, start, VERSION_NODE_HEADER))
        return false;
    const uint32_t length = readLe16(&d[start]);
    const uint32_t valueLength = readLe16(&d[start + 2]);
    const uint32_t type = readLe16(&d[start + 4]);
    // A length below the 6-byte header would end the node before its own fields and could stop
    // children from advancing.
    if (length < VERSION_NODE_HEADER || !inside(limit, start, length))
        return false;
    n->start = start;
    n->end = start + length;
    n->key.clear();
    uint32_t p = start + VERSION_NODE_HEADER;
    for (;;) { // the key: bounded by the node's end
        if (!inside(n->end, p, 2))
            return false;
        char16_t c = readLe16(&d[p]);
        p += 2;
        if (c == 0)
            break;
        n->key.push_back(c);
    }
    // With a node at 0 and key "A", the key ends at 8, its terminator at 10, and the value starts
    // at 12.
    n->valueStart = align4(p);
    // For a text node (type 1) the length counts UTF-16 units, so it is doubled into bytes.
    n->valueBytes = type == 1 ? valueLength * 2 : valueLength;
    // Clipping keeps end - valueStart below from going negative when the key fills the node.
    if (n->valueStart > n->end)
        n->valueStart = n->end;
    if (!inside(n->end, n->valueStart, n->valueBytes))
        n->valueBytes = n->end - n->valueStart; // some writers count text in bytes: keep to the node
    n->childrenStart = align4(n->valueStart + n->valueBytes);
    return true;
}

// The children of a node, each ending by the node's end. False when one does not fit.
bool children(const std::vector<uint8_t>& d, const VersionNode& parent, std::vector<VersionNode>* out)
{
    out->clear();
    uint32_t p = parent.childrenStart;
    while (p < parent.end) { // each child is at least 6 bytes long, so this ends
        VersionNode child;
        if (!readNode(d, p, parent.end, &child))
            return false;
        out->push_back(child);
        // The next sibling starts at the 4-byte boundary after this node's end.
        p = align4(child.end);
    }
    return true;
}

std::string textValue(const std::vector<uint8_t>& d, const VersionNode& n)
{
    std::u16string text;
    // Stops at the first NUL or the value's end; an odd trailing byte is not read.
    for (uint32_t p = n.valueStart; p + 2 <= n.valueStart + n.valueBytes; p += 2) {
        char16_t c = readLe16(&d[p]);
        if (c == 0)
            break;
        text.push_back(c);
    }
    return quotedForMessage(utf16ToUtf8(text));
}

std::string versionNumber(uint32_t high, uint32_t low)
{
    // Each u32 holds two 16-bit parts, high first: 0x00010002 and 0x00030004 give 1.2.3.4.
    return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." + std::to_string(low >> 16) + "."
           + std::to_string(low & 0xFFFF);
}

} // namespace

std::vector<std::string> versionLines(const std::vector<uint8_t>& d)
{
    const std::string damaged = "version resource: damaged (a node runs past what holds it)";
    VersionNode root;
    // Node lengths are u16, so only resources up to 0xFFFF bytes are walked, which also keeps
    // align4's sums in range.
    if (d.size() > 0xFFFF || !readNode(d, 0, (uint32_t)d.size(), &root))
        return {damaged};
    std::vector<std::string> lines;
    // Without the signature or 52 bytes the fixed line reads none, but the string tables are still
    // listed.
    if (root.valueBytes >= FIXED_INFO_SIZE && readLe32(&d[root.valueStart]) == FIXED_INFO_SIGNATURE) {
        const uint8_t* f = &d[root.valueStart];
        // After the signature and structure version, offsets 8 and 12 hold the file version's high
        // and low words, 16 and 20 the product version's.
        lines.push_back("fixed FileVersion " + versionNumber(readLe32(f + 8), readLe32(f + 12)) + ", ProductVersion "
                        + versionNumber(readLe32(f + 16), readLe32(f + 20)));
    } else {
        lines.push_back("fixed version: none");
    }
    std::vector<VersionNode> level1, tables, strings;
    // A child that does not fit discards every line gathered so far.
    if (!children(d, root, &level1))
        return {damaged};
    for (const VersionNode& info : level1) {
        if (info.key != u"StringFileInfo")
            continue;
        if (!children(d, info, &tables))
            return {damaged};
        // Every string table is listed, unlike readVersionResource, which keeps only the first.
        for (const VersionNode& table : tables) {
            if (!children(d, table, &strings))
                return {damaged};
            for (const VersionNode& s : strings)
                lines.push_back(utf16ToUtf8(s.key) + "=" + textValue(d, s));
        }
    }
    return lines;
}

bool readVersionResource(const std::vector<uint8_t>& d, VersionInfo* info)
{
    VersionNode root;
    // Unlike versionLines, a missing fixed block fails here.
    if (d.size() > 0xFFFF || !readNode(d, 0, (uint32_t)d.size(), &root) || root.valueBytes < FIXED_INFO_SIZE
        || readLe32(&d[root.valueStart]) != FIXED_INFO_SIGNATURE)
        return false;
    const uint8_t* f = &d[root.valueStart];
    // i = 0 fills parts 0 and 1 from offsets 8 and 16, i = 1 parts 2 and 3 from 12 and 20, high
    // part first.
    for (int i = 0; i < 2; i++) {
        info->fileVersion[2 * i] = (uint16_t)(readLe32(f + 8 + 4 * i) >> 16);
        info->fileVersion[2 * i + 1] = (uint16_t)readLe32(f + 8 + 4 * i);
        info->productVersion[2 * i] = (uint16_t)(readLe32(f + 16 + 4 * i) >> 16);
        info->productVersion[2 * i + 1] = (uint16_t)readLe32(f + 16 + 4 * i);
    }
    std::vector<VersionNode> level1, tables, strings;
    if (!children(d, root, &level1))
        return false;
    for (const VersionNode& node : level1) {
        if (node.key != u"StringFileInfo")
            continue;
        // A StringFileInfo with no table counts as damaged.
        if (!children(d, node, &tables) || tables.empty() || !children(d, tables[0], &strings))
            return false;
        for (const VersionNode& s : strings) {
            std::u16string text;
            for (uint32_t p = s.valueStart; p + 2 <= s.valueStart + s.valueBytes && readLe16(&d[p]) != 0; p += 2)
                text.push_back((char16_t)readLe16(&d[p]));
            // Strings are appended to what info already holds.
            info->strings.emplace_back(s.key, text);
        }
        // Only the first StringFileInfo is read.
        return true;
    }
    // Without any StringFileInfo the fixed versions alone count as success.
    return true;
}

std::string executionLevel(const std::vector<uint8_t>& manifest)
{
    // Searched as raw bytes without XML parsing; only the first occurrence of the element is
    // examined.
    const std::string text(manifest.begin(), manifest.end());
    const std::string element = "<requestedExecutionLevel";
    size_t at = text.find(element);
    if (at == std::string::npos)
        return "(no requestedExecutionLevel: asInvoker)";
    // The first '>' after the element's name bounds where its level attribute may stand.
    size_t close = text.find('>', at);
    size_t level = text.find("level=", at);
    // " level=" and not "uiAccess=..."'s tail: the attribute name starts after a blank.
    while (level != std::string::npos && level < close && text[level - 1] != ' ' && text[level - 1] != '\t'
           && text[level - 1] != '\n' && text[level - 1] != '\r')
        level = text.find("level=", level + 1);
    // With level="asInvoker">, level points at the l, the quote is at level + 6 and the value
    // starts at level + 7.
    if (close == std::string::npos || level == std::string::npos || level > close || level + 7 >= close)
        return "(a requestedExecutionLevel without a level)";
    const char quote = text[level + 6];
    size_t end = text.find(quote, level + 7);
    // The value must end with the quote it opened with, before the element closes.
    if ((quote != '"' && quote != '\'') || end == std::string::npos || end > close)
        return "(a requestedExecutionLevel without a quoted level)";
    const std::string value = text.substr(level + 7, end - level - 7);
    // A value holding any non-letter is returned quoted; an empty value returns an empty string.
    for (char c : value)
        if (!isalpha((unsigned char)c))
            return quotedForMessage(value);
    return value;
}

std::string textLanguagesLine(const std::vector<Resource>& resources)
{
    // A set, so each language is listed once however many string blocks it has.
    std::set<uint16_t> found;
    for (const Resource& r : resources)
        if (r.type.isNumber(RES_TYPE_STRING))
            found.insert(r.language);
    if (found.empty())
        return "texts: none";
    std::string line;
    auto add = [&](const std::string& name) { line += (line.empty() ? "" : ", ") + name; };
    const struct {
        uint16_t id;
        const char* code;
    } known[] = {{LANGUAGE_DUTCH, "nl"}, {LANGUAGE_ENGLISH, "en"}, {LANGUAGE_GERMAN, "de"}, {LANGUAGE_FRENCH, "fr"}};
    // Known languages come first in this fixed order; erase both tests for one and removes it so
    // it is not listed again in hex.
    for (const auto& k : known)
        if (found.erase(k.id))
            add(k.code);
    // The rest print as four hex digits in ascending order, e.g. 0x0410 as 0410.
    for (uint16_t other : found) {
        char id[8];
        snprintf(id, sizeof id, "%04X", other);
        add(id);
    }
    // A comma means two or more languages, the case where the running file picks one.
    const bool several = line.find(',') != std::string::npos;
    return "texts: " + line + (several ? " (chosen by the user's interface language)" : "");
}
