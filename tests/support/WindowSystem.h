#pragma once

// Makes a bare X server (Xvfb without a window manager) ready for the test
// process's windows: the framework only looks up, and never creates, the
// window-manager atoms, and a window opened without them ends the process
// with an X error. Interns them on a connection of its own that stays open.
// Does nothing without a display.
void prepareWindowSystemForTests();
