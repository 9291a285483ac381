/*
 * A function-local static, so registrations in other files' static initialisers find the list
 * constructed.
 */
#include "PictureScenes.h"

std::vector<PictureScene>& pictureScenes()
{
    static std::vector<PictureScene> scenes;
    return scenes;
}
