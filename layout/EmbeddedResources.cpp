/*
 * Wraps the generated asset table. It hashes names, finds an asset's data and size by name, and
 * gives each entry's names by index, returning nullptr for any index outside 0 to count-1.
 */
#include "EmbeddedResources.h"

#include "EmbeddedAssets.h"

uint32_t embeddedResourceNameHash(const char* resourceName)
{
    uint32_t hash = 0;
    if (resourceName != nullptr)
        for (auto* c = resourceName; *c != 0; ++c)
            hash = hash * 31u + (uint32_t) (int32_t) (signed char) *c;
    return hash;
}

const char* lookupEmbeddedResource(const char* resourceName, int32_t& sizeInBytes)
{
    // Cleared first so that every early return reports size 0.
    sizeInBytes = 0;
    if (resourceName == nullptr || *resourceName == 0)
        return nullptr;

    // The generated table switches on the same hash.
    int size = 0;
    const char* data = EmbeddedAssets::getNamedResource(resourceName, size);
    if (data == nullptr)
        return nullptr;
    sizeInBytes = (int32_t) size;
    return data;
}

int embeddedResourceCount()
{
    return EmbeddedAssets::namedResourceListSize;
}

const char* embeddedResourceName(int index)
{
    return index >= 0 && index < embeddedResourceCount() ? EmbeddedAssets::namedResourceList[index] : nullptr;
}

const char* embeddedResourceFileName(int index)
{
    return index >= 0 && index < embeddedResourceCount() ? EmbeddedAssets::originalFilenames[index] : nullptr;
}
