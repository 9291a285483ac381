#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// Shared file mappings whose file another program may shorten. Where the
// operating system lets a mapped file be cut short (POSIX systems), touching
// a mapped page that no longer has file behind it raises a bus error, which
// ends the whole process. A guarded range cannot do that: the first such
// fault inside it replaces the whole range, in place, by zero-filled private
// memory, marks it lost, and the access that faulted goes on reading zeros.
// Faults anywhere else go on to whatever handled them before. Where a mapped
// file cannot be shortened (Windows), nothing needs guarding and a guarded
// range is never lost.
namespace mk::platform
{
constexpr int kMappingGuards = 16;

// Guards `size` bytes from `begin`, a page-aligned shared file mapping of
// this process, as range `slot` (0 to kMappingGuards - 1); a range guarded
// there before is let go. Not lost to start with. Message thread.
void guardMapping(int slot, void* begin, std::size_t size);

// Lets the range go (before it is unmapped). Message thread.
void unguardMapping(int slot);

// True once a fault has replaced the range by zeros, until it is guarded or
// remapped again. Lock-free: any thread.
bool mappingLost(int slot);

// Maps `file` again over the guarded range, in place and shared, so that
// whoever reads the range through the same address reads the file from now
// on; the range is no longer lost. False, leaving the range as it was, when
// the file cannot be opened or mapped, or the platform cannot do it. Message
// thread.
bool remapInPlace(int slot, const juce::File& file);

// Restores the handler of faults that the first guard replaced, if it is
// still the one in place. When the module is unloaded, after every range
// has been let go.
void releaseMappingGuards();
} // namespace mk::platform
