#pragma once

#include "FileReplacement.h"

// Imposes faults on every file the plug-in writes for as long as it lives.
class ImposedWriteFaults
{
public:
    explicit ImposedWriteFaults(mk::platform::FileWriteFaults faults) { mk::platform::setFileWriteFaults(std::move(faults)); }
    ~ImposedWriteFaults() { mk::platform::setFileWriteFaults({}); }
    ImposedWriteFaults(const ImposedWriteFaults&) = delete;
    ImposedWriteFaults& operator=(const ImposedWriteFaults&) = delete;
};
