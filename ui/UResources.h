// The window resources drawn in code: the hand cursor "NewCursor", the OK button's tick, the dialog
// font, and the application-wide table of numbered cursors.
#pragma once

#include <QCursor>
#include <QFont>
#include <QPixmap>

// The number under which the hand cursor is registered in the cursor table.
inline constexpr int crHandLink = 5;

// The 32 x 32 two-colour pointing hand, hot spot at the top-left corner (0, 0).
QCursor LoadNewCursor();
// The 16 x 16 green tick on a transparent background.
QPixmap TickPicture();

// The application-wide cursor table: registering a number again replaces its cursor.
void SetScreenCursor(int index, const QCursor& cursor);
// The cursor registered under index, or the arrow when none is.
QCursor ScreenCursor(int index);

// "MS Sans Serif" of the given pixel height, falling back to the system's sans-serif family.
QFont MsSansSerif(int pixelSize);
