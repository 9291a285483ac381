#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One check per reader of outside data, shared by the fuzz targets (which
// abort on a failed check) and by the normal tests (which feed every
// committed corpus and regression file through the same checks). A check
// runs the reader on the bytes and looks at more than "it did not crash":
// what reads successfully is written, read and written again to the same
// text, and what is refused leaves what was loaded before as it was.
namespace mk::fuzz
{
// An empty string when the check holds, else what went wrong.
using Check = std::string (*)(const std::uint8_t* data, std::size_t size);

struct Target
{
    const char* name; // also the target's folder under tests/fuzz
    Check check;
};

// Every target: "state", "preset", "settings", "clip-xml", "clipboard",
// "midi", "alc", "descriptor", "link-bus" and "processor".
const std::vector<Target>& targets();

// The check of a target by name; nullptr for an unknown name.
Check findCheck(const std::string& name);

// The processor target keeps one processor from its first input on; this
// lets it go (before the framework shuts down).
void releaseSharedProcessor();
}
