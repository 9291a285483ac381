/*
 * Keeps the editor's width, the synth switch and the paste hint in an XML file. load remembers the
 * path and reads the file, save writes toXml back to that path, and the destructor saves, so
 * values changed since load reach the disk. Until load sets the path, save writes nothing.
 */
#include "PluginSettings.h"

#include "XmlValues.h"

namespace
{
constexpr const char* kRoot = "MotifKeeperSettings";
}

PluginSettings::~PluginSettings()
{
    save();
}

void PluginSettings::load(const juce::File& folder)
{
    // The path is kept even when the file is missing or does not parse, so a later save creates
    // it.
    file = folder.getChildFile("settings.xml");
    if (const auto root = mk::xml::parseDocumentFile(file))
        read(*root);
}

bool PluginSettings::read(const juce::XmlElement& root)
{
    // Letter case counts for this root, unlike the children below it.
    if (root.getTagName() != kRoot)
        return false;

    // A missing child keeps the field's value; a present child without the attribute gives the
    // default passed here.
    if (const auto* size = mk::xml::firstChild(root, "WindowSize"))
        windowWidth = mk::xml::readInt(*size, "width", 0);
    if (const auto* synth = mk::xml::firstChild(root, "Synth"))
        synthEnabled = mk::xml::readBool(*synth, "enabled", true);
    if (const auto* hint = mk::xml::firstChild(root, "PasteHint"))
        pasteHintDismissed = mk::xml::readBool(*hint, "dismissed", false);
    return true;
}

std::unique_ptr<juce::XmlElement> PluginSettings::toXml() const
{
    auto root = std::make_unique<juce::XmlElement>(kRoot);
    root->createNewChildElement("WindowSize")->setAttribute("width", (int) windowWidth);
    root->createNewChildElement("Synth")->setAttribute("enabled", synthEnabled ? 1 : 0);
    root->createNewChildElement("PasteHint")->setAttribute("dismissed", pasteHintDismissed ? 1 : 0);
    return root;
}

bool PluginSettings::save()
{
    // The path is empty only before load.
    if (file.getFullPathName().isEmpty())
        return false;
    return mk::xml::writeDocumentFile(*toXml(), file);
}
