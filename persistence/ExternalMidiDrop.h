#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

// The logic of the window's own drop target that does not depend on the
// operating system's drag and drop: what a drag entering, moving, leaving and
// dropping does with the file names a source offers, the saving of virtual
// files (files a source offers by name and content only), the reading of a
// virtual-file descriptor block, and the optional drag log.
//
// On Linux the window keeps the framework's own file drag and drop, which
// delivers dropped files to the component under the pointer by itself, and
// the drag log is written from what those components are told; the Windows
// target adapts its operating-system interfaces to `DragSource` and
// `DropPeer` and forwards its four drag calls to a `TargetCore`.
namespace ExternalMidiDrop
{
// --- drag log ------------------------------------------------------------------------
// True when the environment variable "MOTIFKEEPER_DND_LOG" holds a non-empty
// value; decided once per process, at the first call.
bool isLoggingEnabled();

// "MotifKeeper_drag.log" in the user profile folder.
juce::File logFile();

// One line of the log: the time of day as H:MM:SS (24-hour clock, hours
// without a leading zero), two blanks, the message and a line feed.
juce::String logLine(const juce::Time& time, const juce::String& message);

// Appends a line to the log file as UTF-8, every line feed written as CR LF.
bool appendLogLine(const juce::File& file, const juce::String& line);

// While logging is on: appends one line to the log file and sends it to the
// debugger output. Otherwise does nothing.
void log(const juce::String& message);

// --- virtual files -------------------------------------------------------------------
// A "FileGroupDescriptorW" block: a 32-bit count, then that many records of
// 592 bytes, each holding its UTF-16 name in a field of 260 characters at
// byte 72.
constexpr size_t kFileDescriptorBytes = 592;
constexpr size_t kFileDescriptorNameOffset = 72;
constexpr size_t kFileDescriptorNameChars = 260;

// The names of a descriptor block, in order. The count is bounded by the
// records that the block really holds, and each name by its field (a name
// without a terminating zero ends with its field).
std::vector<juce::String> readFileGroupDescriptor(const void* data, size_t size);

// Contents of one virtual file larger than this are not saved.
constexpr size_t kMaxVirtualFileBytes = size_t(64) << 20;
constexpr int kStreamChunkBytes = 65536;

// Reads a stream in chunks of 65536 bytes until a read fails (returns below
// 0) or gives no bytes. Nothing when no byte was read or the contents exceed
// `cap`.
std::optional<juce::MemoryBlock> readStreamInChunks(const std::function<int(void* buffer, int bytes)>& read,
                                                    size_t cap = kMaxVirtualFileBytes);

// Names ending in ".mid", ".midi", ".alc" or ".sketch" (letter case ignored).
bool isSavableVirtualFileName(const juce::String& name);

// "MotifKeeper_dnd" in the temporary folder.
juce::File virtualFileFolder();

// Saves the virtual files whose names can be saved into the folder, each
// under its name made a legal file name, replacing a file of that name.
// `contents` gives the bytes of the file at an index (nothing when they
// cannot be read); empty or oversized contents are skipped. Returns the full
// paths of the saved files, in order.
juce::StringArray saveVirtualFiles(const std::vector<juce::String>& names,
                                   const std::function<std::optional<juce::MemoryBlock>(int index)>& contents);

// --- describing what a source offers (for the log) ----------------------------------------
// The name of a clipboard format: the standard names for the formats 1, 2, 3,
// 7, 8, 13, 15, 16 and 17, else the registered name when there is one, else
// "0x" and the number in lowercase hexadecimal.
juce::String clipboardFormatName(unsigned int format, const juce::String& registeredName);

// "    fmt=N (name)  tymed=T  aspect=A  lindex=I", after a line feed.
juce::String formatDescriptionLine(unsigned int format, const juce::String& name, unsigned int tymed,
                                   unsigned int aspect, int lindex);

// "    size=N" (with "  [CONTAINS 'MThd'!]" when those four bytes occur), then
// a hexadecimal and a printable view of the first 256 bytes.
juce::String describeFormatData(const void* data, size_t size);

// "INSTALLED drop target on hwnd=0x" and the handle in lowercase hexadecimal.
juce::String installedMessage(uint64_t windowHandle);

// The lines of a drag: "DragEnter  names=[a, b]" and
// "Drop  files=[a, b]  peerPos=(x,y)  consumed=1" (or 0).
juce::String dragEnterMessage(const juce::StringArray& names);
juce::String dropMessage(const juce::StringArray& files, juce::Point<int> peerPosition, bool consumed);

// --- the framework's own file drags ---------------------------------------------------
// Where the window keeps the framework's own file drag and drop, the drag log
// is written from what the framework tells the window's components (message
// thread; nothing happens while logging is off):
// - a drag entered a component that takes an interest in it: "DragEnter"
//   with its names, once per drag however often it moves from one component
//   of the window to another;
// - it left that component (a drag that enters no other one at once has
//   left the window, or ends; the next one is logged anew);
// - files were dropped at (x, y) of a component: "Drop" with the point in
//   the coordinates of the component's window, and whether it took them.
void logFrameworkDragEnter(const juce::StringArray& files);
void logFrameworkDragExit();
void logFrameworkDrop(juce::Component& component, const juce::StringArray& files, int x, int y, bool taken);

// --- the drop target -----------------------------------------------------------------
// The offer of a drag source.
class DragSource
{
public:
    virtual ~DragSource() = default;
    // Full paths of ordinary files; empty when the source offers none.
    virtual juce::StringArray fileNames() = 0;
    // Names of virtual files; empty when the source offers none.
    virtual std::vector<juce::String> virtualFileNames() = 0;
    // The contents of the virtual file at an index.
    virtual std::optional<juce::MemoryBlock> virtualFileContents(int index) = 0;
    // Logs the formats the source offers; called only while logging is on.
    virtual void logOfferedFormats() {}
};

// The window's framework peer, which hands file drags to the component under
// the pointer.
class DropPeer
{
public:
    virtual ~DropPeer() = default;
    // A point on the screen in physical pixels, in the peer's coordinates.
    virtual juce::Point<int> toPeerPosition(juce::Point<int> screenPoint) = 0;
    // True when a component under the position takes an interest.
    virtual bool handleDragMove(const juce::ComponentPeer::DragInfo& info) = 0;
    virtual void handleDragExit(const juce::ComponentPeer::DragInfo& info) = 0;
    // True when a component took the drop (delivered later, on the message thread).
    virtual bool handleDragDrop(const juce::ComponentPeer::DragInfo& info) = 0;
};

// A physical screen point in logical coordinates of the display that holds
// it: ((p - display's physical top left) x globalScale / displayScale) +
// display's logical top left x globalScale, each product cut to an integer.
juce::Point<int> physicalToLogical(juce::Point<int> physical, juce::Point<int> displayPhysicalTopLeft,
                                   juce::Point<int> displayLogicalTopLeft, double displayScale, double globalScale);

// `DropPeer` over a framework peer.
class ComponentPeerDropPeer : public DropPeer
{
public:
    explicit ComponentPeerDropPeer(juce::ComponentPeer& p) : peer(p) {}
    juce::Point<int> toPeerPosition(juce::Point<int> screenPoint) override;
    bool handleDragMove(const juce::ComponentPeer::DragInfo& info) override { return peer.handleDragMove(info); }
    void handleDragExit(const juce::ComponentPeer::DragInfo& info) override { peer.handleDragExit(info); }
    bool handleDragDrop(const juce::ComponentPeer::DragInfo& info) override { return peer.handleDragDrop(info); }

private:
    juce::ComponentPeer& peer;
};

enum class DropEffect
{
    none,
    copy
};

// What the target does for each drag call. A null peer stands for a window
// without one: nothing is accepted.
class TargetCore
{
public:
    // Collects the offered file names (or, without any, the virtual files'
    // names: nothing is saved yet) and asks the peer for an interested component.
    DropEffect dragEnter(DragSource& source, DropPeer* peer, juce::Point<int> screenPoint);
    DropEffect dragOver(DropPeer* peer, juce::Point<int> screenPoint);
    void dragLeave(DropPeer* peer);
    // Takes the files (saving virtual files first) and hands them to the peer;
    // a drop that yields no file, or that no component takes, ends as a drag exit.
    DropEffect drop(DragSource& source, DropPeer* peer, juce::Point<int> screenPoint);

    const juce::ComponentPeer::DragInfo& dragInfo() const { return info; }

private:
    DropEffect askPeer(DropPeer& peer, juce::Point<int> screenPoint);

    juce::ComponentPeer::DragInfo info;
};
}
