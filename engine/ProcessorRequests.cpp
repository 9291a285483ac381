// What the editor and the edit operations ask of the engine. The engine takes
// its requests at the start of every audio block, bypassed or not. A host
// may also run no blocks for a while (stopped, or with the plug-in switched
// off): then the thread that makes a request, or the editor's refresh, takes
// the lock and carries the requests out itself, as the block would have at
// its start. What they send then leads the next block; while the host
// bypasses the plug-in, nothing of it plays.

#include "ModifierPositions.h"
#include "PluginProcessor.h"

void PluginProcessor::requestUndoRedo(int direction)
{
    if (direction != 0)
        addRequest({ direction < 0 ? EngineRequest::Kind::undo : EngineRequest::Kind::redo, 0 });
}

void PluginProcessor::requestModifierToggle(int position)
{
    if (position >= 0 && position < kModifierKeys)
        addRequest({ EngineRequest::Kind::toggleModifier, position });
}

void PluginProcessor::requestModifierOctaveBase(int base)
{
    addRequest({ EngineRequest::Kind::modifierOctaveBase, juce::jlimit(0, 116, base) });
}

void PluginProcessor::addRequest(const EngineRequest& request)
{
    // A full queue is emptied here rather than lose a request.
    while (!requestQueue.push(request))
    {
        std::lock_guard<std::mutex> lock(processorMutex);
        carryOutRequestsBetweenBlocksLocked();
    }
    const uint64_t begun = blocksBegun.load();
    if (begun == 0 || (hostIdleAtLastLook.load() && begun == blocksAtLastLook.load()))
    {
        std::lock_guard<std::mutex> lock(processorMutex);
        carryOutRequestsBetweenBlocksLocked();
    }
}

void PluginProcessor::carryOutRequestsWhenIdle()
{
    const uint64_t begun = blocksBegun.load();
    const bool idle = begun == blocksAtLastLook.exchange(begun);
    hostIdleAtLastLook.store(idle);
    if (!idle || !requestsWaiting())
        return;
    std::lock_guard<std::mutex> lock(processorMutex);
    carryOutRequestsBetweenBlocksLocked();
}

// (Read without the lock: a key to select that waits for a recording to end
// counts as waiting.)
bool PluginProcessor::requestsWaiting() const
{
    if (!requestQueue.empty() || keyDetectRequest.load() || requantizeRequest.load() || selectedKeyRequest.load() != -2)
        return true;
    for (const auto& layer : stopKeyMasks)
        for (const auto& word : layer)
            if (word.load() != 0)
                return true;
    return false;
}

void PluginProcessor::carryOutRequestsBetweenBlocksLocked()
{
    const double sr = hostSampleRate > 0.0 ? hostSampleRate : 44100.0;
    emitExcludeFromRecording = false;
    emitIgnoresMute = false;
    if (bypassed)
    {
        BlockMidi unheard;
        if (takeRequestsLocked(sr, unheard))
            silenceWhatRequestsStarted(unheard);
    }
    else
    {
        takeRequestsLocked(sr, preparedStops);
        // Notes sent into a running take join it at the next block's start.
        feedTake(sr);
    }
    publishStatus();
}

bool PluginProcessor::takeRequestsLocked(double sr, BlockMidi& out)
{
    takeStopMasks(out);
    bool taken = takeQueuedRequestsLocked(sr, out);

    if (!recording)
    {
        const int key = selectedKeyRequest.exchange(-2);
        if (isValidKey(key) && !isModifierKey(key) && !isLearningKey(key, engineFocusedLayer.load()))
            selectedKey = key;
        taken = taken || key != -2;
    }

    // After the undos and redos, which ask for it again.
    if (keyDetectRequest.exchange(false))
    {
        detectKeyRoot();
        taken = true;
    }

    if (requantizeRequest.exchange(false))
    {
        emitLayer = 0;
        requantizePlayers(sr, out);
        taken = true;
    }
    return taken;
}

bool PluginProcessor::takeQueuedRequestsLocked(double sr, BlockMidi& out)
{
    bool taken = false;
    EngineRequest request;
    while (requestQueue.pop(request))
    {
        carryOutRequest(request, sr, out);
        taken = true;
    }
    return taken;
}

void PluginProcessor::carryOutRequest(const EngineRequest& request, double sr, BlockMidi& out)
{
    switch (request.kind)
    {
        case EngineRequest::Kind::undo:
        case EngineRequest::Kind::redo:
        {
            // As a press and release of the modifier key.
            const int position =
                request.kind == EngineRequest::Kind::undo ? ModifierPositions::kUndo : ModifierPositions::kRedo;
            applyModifier(position, 0, sr, out);
            releaseModifier(position, 0, out);
            break;
        }
        case EngineRequest::Kind::toggleModifier:
            toggleModifierLatch(request.value, sr, out);
            break;
        case EngineRequest::Kind::modifierOctaveBase:
            if (request.value != modOctaveBase.load())
            {
                modOctaveBase.exchange(request.value);
                publishedModOctaveBase.exchange(request.value);
                onModifierBaseChanged(out);
                moveSelectedKeyOffModifiers();
            }
            break;
    }
}

// What a request set going while the host bypasses the plug-in (a step, say)
// stops as the bypass stopped everything; what it changed (a latch, an
// undo, a recording waiting for its key) stays.
void PluginProcessor::silenceWhatRequestsStarted(BlockMidi& out)
{
    silenceAudition(0, out);
    stopPlayback(out);
    out.clear();
}
