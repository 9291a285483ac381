#include "FigmaRenderer.h"
#include "PictureScenes.h"
#include "PluginEditor.h"

// The whole layout as the embedded documents describe it, all four keyboards
// shown, with the dialogs and hints hidden as the editor keeps them until
// they are needed.
static const PictureSceneRegistration layoutScene { "layout", []
{
    auto renderer = std::make_shared<FigmaRenderer>();
    if (! renderer->load())
        return PictureScene::Built {};
    PluginEditor::hideOverlays(*renderer);
    return PictureScene::Built { renderer, &renderer->root };
} };
