// Resources as a resource compiler writes them to a .res file (windres -O res), which the building tool
// carries inside itself: the translations of the stub's texts.
//
// Format notes (all integers little-endian):
// - The file is a run of entries, each starting on a 4-byte boundary: u32 DataSize, u32 HeaderSize, the
//   type, the name, zero padding to a 4-byte boundary, u32 DataVersion, u16 MemoryFlags, u16 LanguageId,
//   u32 Version, u32 Characteristics; then DataSize bytes of data, padded to a 4-byte boundary.
//   HeaderSize counts from the entry's start to its data.
// - The type and the name are each either u16 0xFFFF followed by a u16 number, or a UTF-16 string with a
//   terminator.
// - The first entry is empty (DataSize 0, type 0 and name 0): it marks a 32-bit .res file. It is skipped.
#ifndef AKSFX_COMPILED_RESOURCES_H
#define AKSFX_COMPILED_RESOURCES_H

#include <stddef.h>
#include <stdint.h>
#include <vector>

#include "builder/pe/pe_resources.h"

// The resources of a .res file, in file order. Throws BuildError for an entry that runs past the end or
// is not laid out as above.
std::vector<Resource> parseCompiledResources(const uint8_t* data, size_t size);

#endif
