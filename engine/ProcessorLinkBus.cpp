// The processor's side of the link buses: prepareToPlay opens them and makes
// this processor the reader of its bus, every block reads that bus into
// linkBuffer, releaseResources and the destructor let go of it.

#include "LinkBus.h"
#include "PluginProcessor.h"

// prepareToPlay, before it takes processorMutex; each bus's own mutex is
// taken inside.
void PluginProcessor::openLinkBuses() { mk::linkbus::openAllBuses(); }

// Under processorMutex (prepareToPlay).
void PluginProcessor::attachLinkBus() { mk::linkbus::attachReader(linkBusIndex, this); }

// Without processorMutex (releaseResources, destructor). Several instances in
// one process all read bus 1; reader-active stays set while the instance that
// set it last is attached.
void PluginProcessor::detachLinkBus() { mk::linkbus::detachReader(linkBusIndex, this); }

// Audio thread, inside the block's locked section.
void PluginProcessor::readLinkBus(int numSamples) { mk::linkbus::readBus(linkBusIndex, linkBuffer, numSamples); }
