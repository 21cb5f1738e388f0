// What the window program sets up on its application object before any window exists.
#pragma once

// The application's name and version, its icon, its desktop entry, and Qt's own texts (the context
// menus of text boxes, standard buttons, the command-line help) in Russian, from the distribution's
// Qt translations. Returns false when those translations are not installed; the texts stay English.
bool SetUpApplication();
