/*
 * Loads embedded assets by file name and keeps decoded forms in three caches: images keyed by file
 * name, and filmstrip frame images and SVG frame drawables keyed by file name plus frame count.
 * getResource finds raw bytes by scanning the embedded resource table. getImage decodes bytes from
 * assetSource once and caches the result, including an invalid image after a failed decode.
 * getFilmstripFrames cuts an image into equal slices, and getSvgFrames either splits nested svg
 * children into standalone documents or keeps the whole file as one drawable. Drawables are handed
 * out as copies, so the cache keeps owning its own set.
 */
#include "FigmaRenderer.h"

#include "EmbeddedResources.h"

namespace
{
std::string cacheKey(const juce::String& fileName, int count)
{
    // A key such as "knob.svg|64", so the same file asked for with another count gets its own
    // entry.
    return (fileName + "|" + juce::String(count)).toStdString();
}

std::vector<std::unique_ptr<juce::Drawable>> copiesOf(const std::vector<std::unique_ptr<juce::Drawable>>& drawables)
{
    std::vector<std::unique_ptr<juce::Drawable>> copies;
    // Each drawable is deep-copied, so the caller and the cache never share or free each other's
    // objects.
    for (const auto& drawable : drawables)
        copies.push_back(drawable->createCopy());
    return copies;
}

// One frame of an SVG strip as a document of its own.
std::unique_ptr<juce::Drawable> drawableForFrame(const juce::XmlElement& frame)
{
    juce::XmlElement svg("svg");
    svg.setAttribute("xmlns", "http://www.w3.org/2000/svg");
    // Width and height fall back to "0"; viewBox and fill are copied only when the frame sets
    // them.
    svg.setAttribute("width", frame.getStringAttribute("width", "0"));
    svg.setAttribute("height", frame.getStringAttribute("height", "0"));
    for (const char* optional : { "viewBox", "fill" })
        if (const auto value = frame.getStringAttribute(optional); value.isNotEmpty())
            svg.setAttribute(optional, value);
    // Text nodes are dropped; element children are deep-copied because the new document takes
    // ownership of what it is given.
    for (auto* child : frame.getChildIterator())
        if (! child->isTextElement())
            svg.addChildElement(new juce::XmlElement(*child));
    return juce::Drawable::createFromSVG(svg);
}
}

FigmaRenderer::AssetBytes FigmaRenderer::getResource(const juce::String& fileName)
{
    for (int i = 0; i < embeddedResourceCount(); ++i)
        if (fileName == juce::String::fromUTF8(embeddedResourceFileName(i)))
        {
            int32_t size = 0;
            const char* data = lookupEmbeddedResource(embeddedResourceName(i), size);
            // A lookup that yields no data reports size 0, so callers can test either field.
            return { data, data != nullptr ? size : 0 };
        }
    return { nullptr, 0 };
}

juce::Image FigmaRenderer::getImage(const juce::String& fileName)
{
    const auto key = fileName.toStdString();
    if (const auto cached = images.find(key); cached != images.end())
        return cached->second;

    juce::Image decoded;
    // Missing or empty bytes skip decoding, and the invalid image is still cached, so later calls
    // neither retry nor read the asset again.
    if (const auto [data, size] = assetSource(fileName); data != nullptr && size > 0)
        decoded = juce::ImageFileFormat::loadFrom(data, (size_t) size);
    images[key] = decoded;
    return decoded;
}

juce::Array<juce::Image> FigmaRenderer::getFilmstripFrames(const juce::String& fileName, const juce::Image& image,
                                                           int count, bool horizontal)
{
    // The orientation is not part of the key: one file is one strip.
    const auto key = cacheKey(fileName, count);
    if (const auto cached = filmstrips.find(key); cached != filmstrips.end())
        return cached->second;

    juce::Array<juce::Image> frames;
    for (int j = 0; j < count; ++j)
    {
        juce::Rectangle<int> area;
        if (horizontal)
        {
            // Integer division: a 640-pixel strip with count 64 gives 10-pixel frames at x = 0,
            // 10, … 630, and a 645-pixel strip leaves its last 5 pixels unused. A count of 0 or
            // less never enters the loop.
            const int frameWidth = image.getWidth() / count;
            area = { j * frameWidth, 0, frameWidth, image.getHeight() };
        }
        else
        {
            const int frameHeight = image.getHeight() / count;
            area = { 0, j * frameHeight, image.getWidth(), frameHeight };
        }
        // An invalid source still yields count empty images, so indexes up to count - 1 stay in
        // range.
        frames.add(image.isValid() ? image.getClippedImage(area) : juce::Image());
    }
    filmstrips[key] = frames;
    return frames;
}

std::vector<std::unique_ptr<juce::Drawable>> FigmaRenderer::getSvgFrames(const juce::String& fileName, int count)
{
    const auto key = cacheKey(fileName, count);
    if (const auto cached = svgFrames.find(key); cached != svgFrames.end())
        return copiesOf(cached->second);

    std::unique_ptr<juce::XmlElement> document;
    if (const auto text = assetText(fileName))
        document = juce::parseXML(*text);
    // A parse failure is logged and not cached, so each later call parses the text again.
    if (document == nullptr)
    {
        juce::Logger::outputDebugString("FigmaRenderer: failed to parse SVG XML: " + fileName);
        return {};
    }

    std::vector<const juce::XmlElement*> nestedFrames;
    for (auto* child : document->getChildIterator())
        if (child->getTagName() == "svg")
            nestedFrames.push_back(child);

    std::vector<std::unique_ptr<juce::Drawable>> result;
    // With fewer nested svg children than frames, e.g. 0 for a count of 64, the whole document
    // becomes one drawable. Otherwise the first count children are used and any extra ones are
    // ignored.
    if ((int) nestedFrames.size() < count)
    {
        // A plain SVG: one drawable, shifted by whole frames when drawn.
        if (auto whole = juce::Drawable::createFromSVG(*document))
            result.push_back(std::move(whole));
    }
    else
    {
        for (int i = 0; i < count; ++i)
            if (auto frame = drawableForFrame(*nestedFrames[(size_t) i]))
                result.push_back(std::move(frame));
    }

    // The cache keeps copies and the caller gets the originals. An empty result is cached too.
    svgFrames[key] = copiesOf(result);
    return result;
}
