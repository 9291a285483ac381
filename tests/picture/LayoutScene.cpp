#include "FigmaRenderer.h"
#include "PictureScenes.h"

// The whole layout as the embedded documents describe it, all four keyboards
// shown, before any editor wiring.
static const PictureSceneRegistration layoutScene { "layout", []
{
    auto renderer = std::make_shared<FigmaRenderer>();
    if (! renderer->load())
        return PictureScene::Built {};
    return PictureScene::Built { renderer, &renderer->root };
} };
