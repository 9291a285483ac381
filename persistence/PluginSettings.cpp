#include "PluginSettings.h"

void PluginSettings::load(const juce::File& from)
{
    folder = from;
}

void PluginSettings::save()
{
}
