/*
 * Turns a PE image's resource directory into a flat list of Resource values and writes such a list
 * back as a new directory. readResources walks the stub's three-level tree with TreeReader, checks
 * every count and offset against the directory size, and copies each leaf's data out of the
 * section that maps it. writeResourceTree sorts the list into the loader's search order, groups it
 * into type and name nodes, and lays out tables, strings, data entries and data, with data RVAs
 * relative to a given section address. withResourceSection places that tree in a new section at
 * the end of the image, points data directory 2 at it and recomputes the checksum.
 */
#include "builder/pe/pe_resources.h"

#include <algorithm>
#include <map>

#include "startup/payload_format.h"
#include "builder/build_error.h"
#include "builder/pe/pe_image.h"

const char resourceSectionName[8] = {'.', 'r', 's', 'r', 'c', '2', 0, 0};

// HIGH_BIT marks an entry that points at a subdirectory or names a string; the other values are
// the fixed sizes of tables, entries and data entries.
enum : uint32_t {
    TABLE_SIZE = 16,
    ENTRY_SIZE = 8,
    DATA_ENTRY_SIZE = 16,
    HIGH_BIT = 0x80000000u,
    LEVELS = 3, // type, name, language
    // A tree of RES_MAX_RESOURCES resources has at most this many entries; more means shared subtrees.
    MAX_ENTRIES_VISITED = LEVELS * RES_MAX_RESOURCES,
    // The written tree stays below 0x40000000 bytes, so every offset fits below HIGH_BIT and every
    // cast to uint32_t keeps its value.
    TREE_LIMIT = 0x40000000u,
};

ResourceName ResourceName::number(uint16_t id)
{
    ResourceName n;
    n.id = id;
    return n;
}

// Every check of the stub's tree goes through here.
static void need(bool condition, const char* what)
{
    if (!condition)
        throw BuildError(std::string("stub's resource directory is damaged: ") + what);
}

// File offset of length bytes at rva, when they lie in one section's raw data (and inside its virtual
// size, where the loader maps them).
static bool fileOffsetOf(const PeLayout& pe, uint32_t rva, uint32_t length, uint32_t* offset)
{
    for (const PeSection& s : pe.sections) {
        // Only bytes present in the file and inside the mapped size count. For example,
        // VirtualSize 0x1200 with raw size 0x1400 gives 0x1200; a VirtualSize of 0 falls back to
        // the raw size.
        uint32_t mapped = s.virtualSize != 0 ? std::min(s.virtualSize, s.sizeOfRawData) : s.sizeOfRawData;
        // The sum is done in 64 bits so that an offset plus a length cannot wrap; the first
        // section that holds the whole range is used.
        if (rva >= s.virtualAddress && (uint64_t)(rva - s.virtualAddress) + length <= mapped) {
            *offset = s.pointerToRawData + (rva - s.virtualAddress);
            return true;
        }
    }
    return false;
}

namespace {

// State for one recursive walk. entriesVisited counts entries over all levels, and out receives
// one Resource per leaf. The reference members tie a reader to the image and list of a single
// readResources call.
struct TreeReader {
    const std::vector<uint8_t>& image;
    const PeLayout& pe;
    uint32_t start;  // file offset of the directory
    uint32_t size;   // its size from the data directory
    uint32_t entriesVisited;
    std::vector<Resource>& out;

    // Offsets are relative to the directory start; each caller checks that the bytes it reads lie
    // within size first.
    const uint8_t* at(uint32_t offset) const { return &image[start + offset]; }

    ResourceName name(uint32_t field)
    {
        // A number entry keeps only the low 16 bits of the field.
        if (!(field & HIGH_BIT))
            return ResourceName::number((uint16_t)field);
        uint32_t offset = field & ~HIGH_BIT;
        need(offset < size && size - offset >= 2, "a name string lies outside it");
        uint32_t units = readLe16(at(offset));
        // The bytes after the count must hold all the units. An empty string is refused because
        // empty text marks a number in ResourceName.
        need(units > 0 && (size - offset - 2) / 2 >= units, "a name string is empty or runs past its end");
        ResourceName n;
        for (uint32_t i = 0; i < units; i++)
            n.text.push_back((char16_t)readLe16(at(offset + 2 + 2 * i)));
        return n;
    }

    // A leaf's RVA is mapped through the sections rather than read relative to the directory; the
    // resource limit is checked before anything is added.
    void data(uint32_t offset, const Resource& where)
    {
        need(offset < size && size - offset >= DATA_ENTRY_SIZE, "a data entry lies outside it");
        need(out.size() < RES_MAX_RESOURCES, "it holds more than 4096 resources");
        uint32_t rva = readLe32(at(offset));
        uint32_t length = readLe32(at(offset + 4));
        uint32_t file = 0;
        need(fileOffsetOf(pe, rva, length, &file), "a resource's data lies outside the sections");
        // The copy carries the type, name and language gathered on the way down.
        Resource r = where;
        r.codePage = readLe32(at(offset + 8));
        r.data.assign(image.begin() + file, image.begin() + file + length);
        out.push_back(std::move(r));
    }

    // level 0: the types; 1: the names of one type; 2: the languages of one name.
    void table(uint32_t offset, uint32_t level, Resource& where)
    {
        need(offset < size && size - offset >= TABLE_SIZE, "a directory table lies outside it");
        uint32_t count = (uint32_t)readLe16(at(offset + 12)) + readLe16(at(offset + 14));
        // Comparing by division avoids overflow; count is at most 131070.
        need((size - offset - TABLE_SIZE) / ENTRY_SIZE >= count, "a directory table's entries run past its end");
        for (uint32_t i = 0; i < count; i++) {
            // Caps the total work even when several entries point at the same table.
            need(++entriesVisited <= MAX_ENTRIES_VISITED, "it holds more than 4096 resources");
            const uint8_t* entry = at(offset + TABLE_SIZE + i * ENTRY_SIZE);
            uint32_t nameField = readLe32(entry);
            uint32_t dataField = readLe32(entry + 4);
            ResourceName n = name(nameField);
            if (level == 0)
                where.type = n;
            else if (level == 1)
                where.name = n;
            else {
                need(n.text.empty(), "a language is named by a string");
                where.language = n.id;
            }
            bool subdirectory = (dataField & HIGH_BIT) != 0;
            // Levels 0 and 1 must point at tables and level 2 at data entries, so the recursion is
            // never deeper than three.
            need(subdirectory == (level + 1 < LEVELS), "a table or data entry stands at the wrong level");
            if (subdirectory)
                table(dataField & ~HIGH_BIT, level + 1, where);
            else
                data(dataField, where);
        }
    }
};

// Strings first, in ordinal order, then numbers in ascending order: the order the loader searches.
bool nameBefore(const ResourceName& a, const ResourceName& b)
{
    if (a.text.empty() != b.text.empty())
        return !a.text.empty();
    if (!a.text.empty())
        return a.text < b.text;
    return a.id < b.id;
}

// NameNode and TypeNode are the grouped view that writeResourceTree builds from the sorted order.
struct NameNode {
    ResourceName name;
    std::vector<size_t> languages; // indexes of resources
};

struct TypeNode {
    ResourceName type;
    std::vector<NameNode> names;
};

// For example, 3 entries take 16 + 3 * 8 = 40 bytes.
uint32_t tableBytes(size_t entries)
{
    return TABLE_SIZE + (uint32_t)entries * ENTRY_SIZE;
}

void put16(std::vector<uint8_t>& out, uint32_t at, uint32_t v)
{
    writeLe16(&out[at], v);
}

void put32(std::vector<uint8_t>& out, uint32_t at, uint32_t v)
{
    writeLe32(&out[at], v);
}

} // namespace

std::vector<Resource> readResources(const std::vector<uint8_t>& image)
{
    const PeLayout pe = parsePe(image);
    std::vector<Resource> resources;
    // An image with no resource directory entry, or with an RVA and size of 0, gives an empty
    // list.
    if (pe.directoryCount <= PE_DIRECTORY_RESOURCE)
        return resources;
    uint32_t rva = readLe32(&image[pe.directoriesOffset + PE_DIRECTORY_RESOURCE * 8]);
    uint32_t size = readLe32(&image[pe.directoriesOffset + PE_DIRECTORY_RESOURCE * 8 + 4]);
    if (rva == 0 && size == 0)
        return resources;
    uint32_t start = 0;
    need(size >= TABLE_SIZE, "it is smaller than one directory table");
    // The whole directory must lie in one section's mapped raw data, so together with the
    // per-field checks every at() stays inside the image.
    need(fileOffsetOf(pe, rva, size, &start), "it lies outside the sections");
    TreeReader reader{image, pe, start, size, 0, resources};
    Resource where;
    reader.table(0, 0, where);
    return resources;
}

std::vector<uint8_t> writeResourceTree(const std::vector<Resource>& resources, uint32_t rva)
{
    std::vector<size_t> order(resources.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    // Indexes are sorted instead of the resources themselves, so the data is not moved.
    // stable_sort keeps the input order for equal keys and places duplicates side by side.
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        const Resource& a = resources[x];
        const Resource& b = resources[y];
        if (!(a.type == b.type))
            return nameBefore(a.type, b.type);
        if (!(a.name == b.name))
            return nameBefore(a.name, b.name);
        return a.language < b.language;
    });

    std::vector<TypeNode> types;
    for (size_t i : order) {
        const Resource& r = resources[i];
        // Both string counts are stored as u16.
        if (r.type.text.size() > 0xFFFF || r.name.text.size() > 0xFFFF)
            throw BuildError("a resource name is longer than 65535 units");
        // Because the list is sorted, a new group starts whenever the type or name differs from
        // the last group's.
        if (types.empty() || !(types.back().type == r.type))
            types.push_back(TypeNode{r.type, {}});
        std::vector<NameNode>& names = types.back().names;
        if (names.empty() || !(names.back().name == r.name))
            names.push_back(NameNode{r.name, {}});
        std::vector<size_t>& languages = names.back().languages;
        // After the sort, a duplicate language can only be the one just added.
        if (!languages.empty() && resources[languages.back()].language == r.language)
            throw BuildError("two resources share type, name and language");
        languages.push_back(i);
    }

    // Layout: the root table, the type tables, the name tables, the strings, the data entries (in tree
    // order), then the data, each on an 8-byte boundary.
    uint64_t cursor = tableBytes(types.size());
    // Worked layout: with 2 types, the root takes 32 bytes; type 0 with 3 names sits at 32 (40
    // bytes) and type 1 with 1 name at 72, so the name tables start at 96.
    std::vector<uint32_t> typeTables, nameTables;
    for (const TypeNode& t : types) {
        typeTables.push_back((uint32_t)cursor);
        cursor += tableBytes(t.names.size());
    }
    for (const TypeNode& t : types)
        for (const NameNode& n : t.names) {
            nameTables.push_back((uint32_t)cursor);
            cursor += tableBytes(n.languages.size());
        }
    // Each distinct text is stored once; emplace returns false for a text already placed, and that
    // text keeps its first offset. Each string takes 2 + 2n bytes, so strings stay on 2-byte
    // boundaries.
    std::map<std::u16string, uint32_t> strings;
    auto placeString = [&](const ResourceName& n) {
        if (!n.text.empty() && strings.emplace(n.text, (uint32_t)cursor).second)
            cursor += 2 + 2 * n.text.size();
    };
    for (const TypeNode& t : types) {
        placeString(t.type);
        for (const NameNode& n : t.names)
            placeString(n.name);
    }
    // Data entries start on a 4-byte boundary, for example 98 becomes 100.
    cursor = (cursor + 3) & ~3ull;
    const uint64_t dataEntries = cursor;
    cursor += (uint64_t)DATA_ENTRY_SIZE * resources.size();
    std::vector<uint32_t> dataAt(resources.size());
    for (const TypeNode& t : types)
        for (const NameNode& n : t.names)
            for (size_t i : n.languages) {
                // Each resource's data starts on an 8-byte boundary, for example 0x1C5 becomes
                // 0x1C8.
                cursor = (cursor + 7) & ~7ull;
                dataAt[i] = (uint32_t)cursor;
                cursor += resources[i].data.size();
                // The check runs after every addition, so all the earlier casts of cursor are in
                // range.
                if (cursor >= TREE_LIMIT)
                    throw BuildError("the resources take 1 GiB or more");
            }

    // The buffer is filled with zeros, so Characteristics, TimeDateStamp, the version fields and
    // the padding stay 0.
    std::vector<uint8_t> out((size_t)cursor, 0);
    for (const auto& s : strings) {
        put16(out, s.second, (uint32_t)s.first.size());
        for (size_t i = 0; i < s.first.size(); i++)
            put16(out, s.second + 2 + 2 * (uint32_t)i, s.first[i]);
    }
    // Every text was placed above, so strings[n.text] finds an existing offset.
    auto nameField = [&](const ResourceName& n) { return n.text.empty() ? (uint32_t)n.id : HIGH_BIT | strings[n.text]; };
    // Entries are written in the order given, which the sort has already made strings first, then
    // numbers.
    auto writeTable = [&](uint32_t at, const std::vector<ResourceName>& names, const std::vector<uint32_t>& targets) {
        uint32_t named = 0;
        for (const ResourceName& n : names)
            named += n.text.empty() ? 0 : 1;
        put16(out, at + 12, named);
        put16(out, at + 14, (uint32_t)names.size() - named);
        for (size_t i = 0; i < names.size(); i++) {
            put32(out, at + TABLE_SIZE + (uint32_t)i * ENTRY_SIZE, nameField(names[i]));
            put32(out, at + TABLE_SIZE + (uint32_t)i * ENTRY_SIZE + 4, targets[i]);
        }
    };

    std::vector<ResourceName> rootNames;
    std::vector<uint32_t> rootTargets;
    // nameIndex walks nameTables in the same type-then-name order in which they were allocated;
    // entryIndex hands out data entries in tree order.
    size_t nameIndex = 0;
    uint32_t entryIndex = 0;
    for (size_t t = 0; t < types.size(); t++) {
        rootNames.push_back(types[t].type);
        rootTargets.push_back(HIGH_BIT | typeTables[t]);
        std::vector<ResourceName> names;
        std::vector<uint32_t> nameTargets;
        for (const NameNode& n : types[t].names) {
            uint32_t languageTable = nameTables[nameIndex++];
            names.push_back(n.name);
            nameTargets.push_back(HIGH_BIT | languageTable);
            std::vector<ResourceName> languages;
            std::vector<uint32_t> entries;
            for (size_t i : n.languages) {
                const Resource& r = resources[i];
                uint32_t entry = (uint32_t)dataEntries + entryIndex++ * DATA_ENTRY_SIZE;
                // The data entry's first field is an RVA: the section address plus the data's
                // offset inside the tree.
                put32(out, entry, rva + dataAt[i]);
                put32(out, entry + 4, (uint32_t)r.data.size());
                put32(out, entry + 8, r.codePage);
                std::copy(r.data.begin(), r.data.end(), out.begin() + dataAt[i]);
                languages.push_back(ResourceName::number(r.language));
                entries.push_back(entry);
            }
            writeTable(languageTable, languages, entries);
        }
        writeTable(typeTables[t], names, nameTargets);
    }
    // All offsets were fixed before writing began, so the root can be written last.
    writeTable(0, rootNames, rootTargets);
    return out;
}

std::vector<uint8_t> withResourceSection(const std::vector<uint8_t>& image, const std::vector<Resource>& resources)
{
    const PeLayout pe = parsePe(image);
    // A signed image is refused because its certificate would no longer match the changed bytes.
    if (pe.certificateOffset != 0 || pe.certificateSize != 0)
        throw BuildError("stub is signed; sign the finished self-extracting file instead");
    if (pe.directoryCount <= PE_DIRECTORY_RESOURCE)
        throw BuildError("stub's optional header has no entry for a resource directory");
    // The tree is laid out for this address, which appendSectionHeader gives the new section
    // through the same nextSectionAddress call.
    const uint32_t rva = nextSectionAddress(pe);
    const std::vector<uint8_t> tree = writeResourceTree(resources, rva);
    const uint32_t fa = pe.fileAlignment;
    // Keeping the image below 1 GiB makes the uint32_t cast and alignUp safe from wrapping.
    if (image.size() >= TREE_LIMIT)
        throw BuildError("stub is too large");
    // For example, an image of 0x2A30 bytes with FileAlignment 0x200 gets its section at 0x2C00,
    // and a tree of 0x5E4 bytes takes a raw size of 0x600.
    const uint32_t rawStart = alignUp((uint32_t)image.size(), fa);
    const uint32_t rawSize = alignUp((uint32_t)tree.size(), fa);

    std::vector<uint8_t> out;
    out.reserve((size_t)rawStart + rawSize);
    out.assign(image.begin(), image.end());
    out.resize(rawStart, 0);
    out.insert(out.end(), tree.begin(), tree.end());
    out.resize((size_t)rawStart + rawSize, 0);
    // The data is placed before the header is added, and pe still describes the unchanged headers
    // this call expects.
    appendSectionHeader(out, pe, resourceSectionName, rawStart, rawSize);
    uint8_t* directory = &out[pe.directoriesOffset + PE_DIRECTORY_RESOURCE * 8];
    writeLe32(directory, rva);
    // The directory records the tree's exact size, not the padded raw size.
    writeLe32(directory + 4, (uint32_t)tree.size());
    // The checksum comes last, once every other byte is final.
    writeLe32(&out[pe.checksumOffset], peChecksum(out.data(), out.size(), pe.checksumOffset));
    return out;
}
