/*
 * Parses a .res file into Resource records. parseCompiledResources walks the entries using each
 * entry's two size fields, and checks them against the bytes that remain before it reads anything.
 * It skips the leading empty entry and reads the type, name and language of every other entry
 * through readName. Any failed check goes through needRes and ends the whole parse with a
 * BuildError.
 */
#include "builder/pe/compiled_resources.h"

#include "startup/payload_format.h"
#include "builder/build_error.h"

// FIXED_FIELDS_AFTER_NAMES covers the 16 bytes after the padded names: DataVersion, MemoryFlags,
// LanguageId, Version and Characteristics.
enum : uint32_t { FIXED_FIELDS_AFTER_NAMES = 16, RES_MAX_ENTRIES = 4096 };

// Every check of a .res file goes through here.
static void needRes(bool condition, const char* what)
{
    if (!condition)
        throw BuildError(std::string("carried resources are damaged: ") + what);
}

// A type or name field at *at, which it moves past; end is the end of the entry's header.
static ResourceName readName(const uint8_t* data, size_t end, size_t* at)
{
    needRes(*at + 2 <= end, "a name runs past its header");
    if (readLe16(data + *at) == 0xFFFF) {
        needRes(*at + 4 <= end, "a number runs past its header");
        ResourceName n = ResourceName::number(readLe16(data + *at + 2));
        *at += 4;
        return n;
    }
    ResourceName n;
    for (;;) {
        needRes(*at + 2 <= end, "a name string has no terminator");
        uint16_t unit = readLe16(data + *at);
        *at += 2;
        if (unit == 0)
            break;
        n.text.push_back((char16_t)unit);
    }
    needRes(!n.text.empty(), "a name string is empty");
    return n;
}

std::vector<Resource> parseCompiledResources(const uint8_t* data, size_t size)
{
    std::vector<Resource> out;
    size_t at = 0;
    bool first = true;
    while (at < size) {
        needRes(size - at >= 8, "an entry is cut short");
        uint32_t dataSize = readLe32(data + at);
        uint32_t headerSize = readLe32(data + at + 4);
        // The smallest header holds the two sizes, two numbered names and the fixed fields: 8 + 8
        // + 16 = 32 bytes. The subtraction on the next line cannot wrap, because this check has
        // already kept headerSize within size - at.
        needRes(headerSize >= 8 + 8 + FIXED_FIELDS_AFTER_NAMES && headerSize <= size - at, "a header is cut short");
        needRes(dataSize <= size - at - headerSize, "an entry's data runs past the end");
        size_t headerEnd = at + headerSize;
        size_t field = at + 8;
        if (first) {
            // The empty entry that marks the file: skipped, and there is only one.
            needRes(dataSize == 0, "the file does not start with the empty entry");
            first = false;
        } else {
            needRes(out.size() < RES_MAX_ENTRIES, "more than 4096 entries");
            Resource r;
            r.type = readName(data, headerEnd, &field);
            r.name = readName(data, headerEnd, &field);
            // Rounds up to a 4-byte boundary, so a field at 22 moves to 24. LanguageId then sits 6
            // bytes into the fixed fields.
            field = (field + 3) & ~(size_t)3;
            needRes(field + FIXED_FIELDS_AFTER_NAMES == headerEnd, "a header's fixed fields are misplaced");
            r.language = readLe16(data + field + 6);
            r.data.assign(data + headerEnd, data + headerEnd + dataSize);
            out.push_back(std::move(r));
        }
        // For example, an entry at 0 with header 32 and data 5 ends at 37, so the next entry
        // starts at 40.
        at = (headerEnd + dataSize + 3) & ~(size_t)3;
    }
    needRes(!first, "the file is empty");
    return out;
}
