#pragma once

#include <cstdint>

// The interface's assets (layout document, theme, fonts, images) are compiled
// into the module from resources/assets. Each block is followed in memory by
// one zero byte that its size does not count, so text assets also read as
// zero-terminated text. Nothing is read from disk at run time.

// Hash of a resource name: h = h * 31 + c over its bytes (modulo 2^32), each
// byte taken as a signed 8-bit value.
uint32_t embeddedResourceNameHash(const char* resourceName);

// Finds an asset by its resource name (the file name with "." replaced by
// "_" and every character other than an ASCII letter, digit or "_" removed).
// Only the hash is compared. Null name, empty name or no match: returns
// nullptr and sets the size to 0.
const char* lookupEmbeddedResource(const char* resourceName, int32_t& sizeInBytes);

// The table in its fixed order: resource name and original file name of each entry.
int embeddedResourceCount();
const char* embeddedResourceName(int index);
const char* embeddedResourceFileName(int index);
