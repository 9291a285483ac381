#pragma once

// The time the calling thread has spent running, in milliseconds (from an
// arbitrary start): what a thread spent working, apart from waiting.
namespace mk::platform
{
double threadCpuMilliseconds();
}
