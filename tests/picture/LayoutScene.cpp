#include "FigmaElement.h"
#include "FigmaRenderer.h"
#include "PictureScenes.h"

// The whole layout as the embedded documents describe it, all four keyboards
// shown, before any editor wiring; the dialogs and hints that the editor
// keeps hidden until they are needed are hidden here too.
static const PictureSceneRegistration layoutScene { "layout", []
{
    auto renderer = std::make_shared<FigmaRenderer>();
    if (! renderer->load())
        return PictureScene::Built {};
    for (const char* hidden : { "confirm_change_preset", "save_preset_as_dialog", "drag_modifiers_legend",
                                "paste_modifiers_hint" })
        if (auto* element = renderer->findElement(hidden))
            element->setVisible(false);
    return PictureScene::Built { renderer, &renderer->root };
} };
