#pragma once
// The look of the front end's message boxes beyond what QMessageBox does by itself: a box as
// wide as its caption needs, and its icon drawn at the screen's scale.
#include <QString>

class QFont;
class QMessageBox;

// The width a window needs for `caption` in its title bar: the text in the title font (taken
// bold, as most window managers draw it) and room for the window icon and three buttons.
int CaptionWidth(const QString& caption, const QFont& font);

// Widens the box to CaptionWidth of its title when its text would make it narrower, and draws
// its standard icon for the screen's device pixel ratio, so that nothing is cut or stretched.
void FitMessageBox(QMessageBox& box);
