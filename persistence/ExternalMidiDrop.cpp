/*
 * Receives file drags from outside the window, passes them to the window's peer, and writes an
 * optional drag log. TargetCore keeps one DragInfo across enter, over, leave and drop. Enter fills
 * in the file names (real files, or else the names of virtual files). Over asks the peer through
 * askPeer whether it would take them. Drop first turns virtual files into real ones in a temporary
 * folder, then calls the peer's handleDragDrop. The virtual-file helpers parse a little-endian
 * block of fixed-size records with UTF-16 names and read streams in bounded chunks. The logging
 * functions do nothing unless an environment variable is set, and the framework-drag functions
 * share one FollowedDrag so that each drag is logged once.
 */
#include "ExternalMidiDrop.h"

#include "Diagnostics.h"
#include "FileReplacement.h"
#include "Folders.h"

#include <cstring>

namespace ExternalMidiDrop
{
namespace
{
juce::String joined(const juce::StringArray& names) { return "[" + names.joinIntoString(", ") + "]"; }

uint32_t readLittleEndian32(const uint8_t* p)
{
    // The bytes are assembled explicitly, so the result depends neither on the host's byte order
    // nor on the pointer's alignment.
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

// A UTF-16 name of at most `maxUnits` units ending at the first zero; an
// unpaired surrogate becomes U+FFFD.
juce::String readUtf16Name(const uint8_t* p, size_t maxUnits)
{
    std::vector<juce::juce_wchar> chars;
    // Each 16-bit unit is read little-endian from two bytes, and the loop reads at most 2 *
    // maxUnits bytes from p.
    auto unitAt = [p](size_t i) { return (uint32_t) p[2 * i] | ((uint32_t) p[2 * i + 1] << 8); };
    for (size_t i = 0; i < maxUnits; ++i)
    {
        const uint32_t unit = unitAt(i);
        if (unit == 0)
            break;
        // A high surrogate followed by a low one combines into one code point. For example, 0xD83D
        // then 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate in the last
        // slot has no partner and becomes U+FFFD.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < maxUnits)
        {
            const uint32_t low = unitAt(i + 1);
            if (low >= 0xDC00 && low < 0xE000)
            {
                chars.push_back((juce::juce_wchar) (0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
                ++i;
                continue;
            }
        }
        const bool surrogate = unit >= 0xD800 && unit < 0xE000;
        chars.push_back(surrogate ? (juce::juce_wchar) 0xFFFD : (juce::juce_wchar) unit);
    }
    // The terminating zero lets the UTF-32 pointer be read as a C string. A name with no zero
    // within maxUnits is cut at that length.
    chars.push_back(0);
    return juce::String(juce::CharPointer_UTF32(chars.data()));
}
}

// --- drag log ------------------------------------------------------------------------

bool isLoggingEnabled()
{
    // The environment is read once per process, so changing it later has no effect. Any non-empty
    // value turns logging on.
    static const bool enabled = mk::platform::environmentValue("MOTIFKEEPER_DND_LOG").isNotEmpty();
    return enabled;
}

juce::File logFile()
{
    return mk::platform::userProfileFolder().getChildFile("MotifKeeper_drag.log");
}

juce::String logLine(const juce::Time& time, const juce::String& message)
{
    return time.toString(false, true, true, true) + "  " + message + "\n";
}

bool appendLogLine(const juce::File& file, const juce::String& line)
{
    // JUCE's FileOutputStream appends to an existing file, so each call adds one line.
    juce::FileOutputStream out(file);
    if (!out.openedOk())
        return false;
    // Newlines become CRLF only in the file; the debugger output receives the line unchanged.
    out.writeText(line.replace("\n", "\r\n"), false, false, nullptr);
    out.flush();
    return out.getStatus().wasOk();
}

void log(const juce::String& message)
{
    if (!isLoggingEnabled())
        return;
    // One timestamp serves both outputs. A failed file write is ignored, and the debugger still
    // receives the line.
    const auto line = logLine(juce::Time::getCurrentTime(), message);
    appendLogLine(logFile(), line);
    mk::platform::writeDebuggerOutput(line);
}

// --- virtual files -------------------------------------------------------------------

std::vector<juce::String> readFileGroupDescriptor(const void* data, size_t size)
{
    std::vector<juce::String> names;
    if (data == nullptr || size < 4)
        return names;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The declared count comes from the source, so only as many records as the bytes really hold
    // are read. For example, 4 bytes plus two and a half records with a declared 1000 gives 2
    // names.
    const size_t declared = readLittleEndian32(bytes);
    const size_t held = (size - 4) / kFileDescriptorBytes;
    const size_t count = std::min(declared, held);
    names.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        const auto* record = bytes + 4 + i * kFileDescriptorBytes;
        names.push_back(readUtf16Name(record + kFileDescriptorNameOffset, kFileDescriptorNameChars));
    }
    return names;
}

std::optional<juce::MemoryBlock> readStreamInChunks(const std::function<int(void* buffer, int bytes)>& read, size_t cap)
{
    juce::MemoryBlock contents;
    std::vector<char> chunk((size_t) kStreamChunkBytes);
    for (;;)
    {
        // Reading stops at the first result of 0 or less. A reader that reports more than the
        // chunk size counts as one full chunk.
        const int got = read(chunk.data(), kStreamChunkBytes);
        if (got <= 0)
            break;
        const size_t n = std::min((size_t) got, (size_t) kStreamChunkBytes);
        // Passing `cap` in total gives nothing rather than a cut-off file, and an empty stream
        // gives nothing as well.
        if (contents.getSize() + n > cap)
            return {};
        contents.append(chunk.data(), n);
    }
    if (contents.isEmpty())
        return {};
    return contents;
}

bool isSavableVirtualFileName(const juce::String& name)
{
    // Only these extensions are written to disk, with letter case ignored. Other virtual files are
    // skipped one by one, without refusing the rest of the drop.
    for (const char* extension : { ".mid", ".midi", ".alc", ".sketch" })
        if (name.endsWithIgnoreCase(extension))
            return true;
    return false;
}

juce::File virtualFileFolder()
{
    return mk::platform::temporaryFolder().getChildFile("MotifKeeper_dnd");
}

juce::StringArray saveVirtualFiles(const std::vector<juce::String>& names,
                                   const std::function<std::optional<juce::MemoryBlock>(int index)>& contents)
{
    juce::StringArray saved;
    if (names.empty())
        return saved;
    const auto folder = virtualFileFolder();
    folder.createDirectory();
    for (size_t i = 0; i < names.size(); ++i)
    {
        if (!isSavableVirtualFileName(names[i]))
            continue;
        // Contents are fetched only for savable names, by their index in the descriptor's order.
        const auto bytes = contents((int) i);
        if (!bytes || bytes->isEmpty() || bytes->getSize() > kMaxVirtualFileBytes)
            continue;
        // The legal name holds no separator, so the file stays in the folder.
        const auto file = mk::platform::childFile(folder, juce::File::createLegalFileName(names[i]));
        if (file.getParentDirectory() != folder)
            continue;
        // Files are replaced, so a later drop with the same name overwrites the earlier file. Only
        // files actually written are returned, as full paths.
        if (mk::platform::replaceFileContents(file, *bytes))
            saved.add(file.getFullPathName());
    }
    return saved;
}

// --- describing what a source offers ---------------------------------------------------

juce::String clipboardFormatName(unsigned int format, const juce::String& registeredName)
{
    switch (format)
    {
        case 1: return "CF_TEXT";
        case 2: return "CF_BITMAP";
        case 3: return "CF_METAFILEPICT";
        case 7: return "CF_OEMTEXT";
        case 8: return "CF_DIB";
        case 13: return "CF_UNICODETEXT";
        case 15: return "CF_HDROP";
        case 16: return "CF_LOCALE";
        case 17: return "CF_DIBV5";
        default: break;
    }
    // Formats outside the numbered list use their registered name, or else their number in hex,
    // for example 256 as "0x100".
    if (registeredName.isNotEmpty())
        return registeredName;
    return "0x" + juce::String::toHexString((juce::int64) format);
}

juce::String formatDescriptionLine(unsigned int format, const juce::String& name, unsigned int tymed,
                                   unsigned int aspect, int lindex)
{
    return "\n    fmt=" + juce::String((juce::int64) format) + " (" + name + ")" + "  tymed=" + juce::String((juce::int64) tymed)
         + "  aspect=" + juce::String((juce::int64) aspect) + "  lindex=" + juce::String(lindex);
}

juce::String describeFormatData(const void* data, size_t size)
{
    constexpr size_t kShownBytes = 256;
    const auto* bytes = static_cast<const uint8_t*>(data);
    bool containsHeader = false;
    // The whole buffer, not only the bytes shown, is scanned for a standard MIDI file header, so
    // the log marks any format that carries one. Only the first 256 bytes are dumped, as hex and
    // as printable ASCII with a dot for every other byte.
    for (size_t i = 0; bytes != nullptr && i + 4 <= size && !containsHeader; ++i)
        containsHeader = std::memcmp(bytes + i, "MThd", 4) == 0;

    juce::String hex, ascii;
    const size_t shown = bytes != nullptr ? std::min(size, kShownBytes) : 0;
    for (size_t i = 0; i < shown; ++i)
    {
        hex << juce::String::toHexString(bytes[i]).paddedLeft('0', 2) << " ";
        ascii << (bytes[i] >= 32 && bytes[i] <= 126 ? juce::String::charToString((juce::juce_wchar) bytes[i]) : juce::String("."));
    }
    return "    size=" + juce::String((juce::int64) size) + (containsHeader ? "  [CONTAINS 'MThd'!]" : "") + "\n    hex:   "
         + hex + "\n    ascii: " + ascii;
}

juce::String installedMessage(uint64_t windowHandle)
{
    return "INSTALLED drop target on hwnd=0x" + juce::String::toHexString((juce::int64) windowHandle);
}

juce::String dragEnterMessage(const juce::StringArray& names)
{
    return "DragEnter  names=" + joined(names);
}

juce::String dropMessage(const juce::StringArray& files, juce::Point<int> peerPosition, bool consumed)
{
    return "Drop  files=" + joined(files) + "  peerPos=(" + juce::String(peerPosition.x) + ","
         + juce::String(peerPosition.y) + ")  consumed=" + (consumed ? "1" : "0");
}

// --- the framework's own file drags ---------------------------------------------------

namespace
{
// The drag the log follows: its files, and how many times a drag was
// followed, so that a check queued when it left a component knows whether
// it entered another one since.
struct FollowedDrag
{
    bool following = false;
    juce::StringArray files;
    uint64_t enters = 0;
};

FollowedDrag& followedDrag()
{
    static FollowedDrag drag;
    return drag;
}
}

void logFrameworkDragEnter(const juce::StringArray& files)
{
    if (!isLoggingEnabled())
        return;
    auto& drag = followedDrag();
    // Every enter is counted, even a repeated one, so a pending exit check can see that the drag
    // moved on. The message is written only for a new drag or a different file list.
    ++drag.enters;
    if (drag.following && drag.files == files)
        return;
    drag.following = true;
    drag.files = files;
    log(dragEnterMessage(files));
}

void logFrameworkDragExit()
{
    if (!isLoggingEnabled())
        return;
    // Moving on to another component of the window, the framework lets the
    // drag enter it right after this, in the same delivery.
    juce::MessageManager::callAsync([enters = followedDrag().enters] {
        auto& drag = followedDrag();
        if (drag.enters == enters)
            drag.following = false;
    });
}

void logFrameworkDrop(juce::Component& component, const juce::StringArray& files, int x, int y, bool taken)
{
    if (!isLoggingEnabled())
        return;
    juce::Point<int> position(x, y);
    if (auto* peer = component.getPeer())
        position = peer->getComponent().getLocalPoint(&component, position);
    log(dropMessage(files, position, taken));
    followedDrag().following = false;
}

// --- the drop target -----------------------------------------------------------------

juce::Point<int> physicalToLogical(juce::Point<int> physical, juce::Point<int> displayPhysicalTopLeft,
                                   juce::Point<int> displayLogicalTopLeft, double displayScale, double globalScale)
{
    auto axis = [&](int p, int physicalOrigin, int logicalOrigin) {
        // The point is shifted to the display's physical origin, divided by the display scale,
        // multiplied by the global scale, and offset by the scaled logical origin. For example, x
        // 3000 on a display at physical 1920 and logical 1280, with scale 1.5 and global scale 1,
        // gives (3000 - 1920) / 1.5 + 1280 = 2000.
        return (int) ((p - physicalOrigin) * globalScale / displayScale) + (int) (logicalOrigin * globalScale);
    };
    return { axis(physical.x, displayPhysicalTopLeft.x, displayLogicalTopLeft.x),
             axis(physical.y, displayPhysicalTopLeft.y, displayLogicalTopLeft.y) };
}

juce::Point<int> ComponentPeerDropPeer::toPeerPosition(juce::Point<int> screenPoint)
{
    auto point = screenPoint;
    // The true flag treats the point as physical. Without a display, or with a zero scale, the
    // screen point is passed on unchanged.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(screenPoint, true))
        if (display->scale > 0.0)
            point = physicalToLogical(screenPoint, display->topLeftPhysical, display->totalArea.getTopLeft(),
                                      display->scale, juce::Desktop::getInstance().getGlobalScaleFactor());
    const auto local = peer.globalToLocal(point.toFloat());
    return { juce::roundToInt(local.x), juce::roundToInt(local.y) };
}

DropEffect TargetCore::askPeer(DropPeer& peer, juce::Point<int> screenPoint)
{
    info.position = peer.toPeerPosition(screenPoint);
    // The peer answers on every move, and copy is the only effect ever offered.
    return peer.handleDragMove(info) ? DropEffect::copy : DropEffect::none;
}

DropEffect TargetCore::dragEnter(DragSource& source, DropPeer* peer, juce::Point<int> screenPoint)
{
    info.clear();
    // Virtual names are only names at this stage; nothing is saved until the drop.
    info.files = source.fileNames();
    if (info.files.isEmpty())
        for (const auto& name : source.virtualFileNames())
            info.files.add(name);

    log(dragEnterMessage(info.files));
    // Listing the offered formats is skipped entirely when logging is off, whereas log itself
    // checks the setting on each call.
    if (isLoggingEnabled())
        source.logOfferedFormats();

    if (peer == nullptr)
        return DropEffect::none;
    return askPeer(*peer, screenPoint);
}

DropEffect TargetCore::dragOver(DropPeer* peer, juce::Point<int> screenPoint)
{
    if (peer == nullptr)
        return DropEffect::none;
    return askPeer(*peer, screenPoint);
}

void TargetCore::dragLeave(DropPeer* peer)
{
    if (peer != nullptr)
        peer->handleDragExit(info);
    // The info is cleared even without a peer, so the next enter starts fresh.
    info.clear();
}

DropEffect TargetCore::drop(DragSource& source, DropPeer* peer, juce::Point<int> screenPoint)
{
    if (peer == nullptr)
        return DropEffect::none;

    // The drop re-reads the source instead of reusing info.files, because virtual files must
    // become real paths here. If none can be saved, files stays empty and the peer is not asked.
    auto files = source.fileNames();
    if (files.isEmpty())
        files = saveVirtualFiles(source.virtualFileNames(), [&source](int index) { return source.virtualFileContents(index); });

    juce::ComponentPeer::DragInfo dropped;
    dropped.files = files;
    dropped.position = peer->toPeerPosition(screenPoint);
    const bool consumed = !files.isEmpty() && peer->handleDragDrop(dropped);

    log(dropMessage(files, dropped.position, consumed));

    // A refused drop is followed by an exit, so the peer leaves its drag state just as after a
    // leave.
    if (!consumed)
        peer->handleDragExit(info);
    info.clear();
    return consumed ? DropEffect::copy : DropEffect::none;
}
}
