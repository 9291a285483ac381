#pragma once

// Runs the calling thread below the priority of the host's threads and gives
// it a name that debuggers and system monitors show (at most 15 characters).
namespace mk::platform
{
void runCallingThreadInBackground(const char* name);
}
