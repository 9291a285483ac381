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
    file = folder.getChildFile("settings.xml");
    const auto root = mk::xml::parseDocumentFile(file);
    // Letter case counts for this root, unlike the children below it.
    if (root == nullptr || root->getTagName() != kRoot)
        return;

    if (const auto* size = mk::xml::firstChild(*root, "WindowSize"))
        windowWidth = mk::xml::readInt(*size, "width", 0);
    if (const auto* synth = mk::xml::firstChild(*root, "Synth"))
        synthEnabled = mk::xml::readBool(*synth, "enabled", true);
    if (const auto* hint = mk::xml::firstChild(*root, "PasteHint"))
        pasteHintDismissed = mk::xml::readBool(*hint, "dismissed", false);
}

void PluginSettings::save()
{
    if (file.getFullPathName().isEmpty())
        return;

    juce::XmlElement root(kRoot);
    root.createNewChildElement("WindowSize")->setAttribute("width", (int) windowWidth);
    root.createNewChildElement("Synth")->setAttribute("enabled", synthEnabled ? 1 : 0);
    root.createNewChildElement("PasteHint")->setAttribute("dismissed", pasteHintDismissed ? 1 : 0);
    mk::xml::writeDocumentFile(root, file);
}
