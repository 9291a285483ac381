/*
 * Reads values from parsed JSON leniently, without failing on a missing key, a wrong type or an
 * out-of-range number.
 */
#include "LayoutJson.h"

#include <cmath>

bool jsonHas(const juce::var& object, const juce::Identifier& key)
{
    auto* dynamicObject = object.getDynamicObject();
    return dynamicObject != nullptr && dynamicObject->hasProperty(key)
        && ! dynamicObject->getProperty(key).isMethod();
}

float jsonFloat(const juce::var& value)
{
    return (float) (double) value;
}

int jsonInt(const juce::var& value)
{
    if (value.isInt() || value.isInt64() || value.isBool())
        return (int) value;
    const double number = (double) value;
    if (! std::isfinite(number))
        return 0;
    // Truncates toward zero and clamps: 3.9 gives 3, -3.9 gives -3, and 1e12 gives 2147483647; NaN
    // and infinity give 0.
    return (int) juce::jlimit(-2147483648.0, 2147483647.0, std::trunc(number));
}
