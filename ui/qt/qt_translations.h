#pragma once
// Qt's own translations (the standard buttons Yes, No, OK, Cancel of message boxes), so that they
// read as the platform shows them in the user's language. The dialog's own texts come from the
// string table and are not touched.
#include <QString>

#include "config/messages.h"

class QTranslator;

// Loads and installs Qt's translation for the installer's language (the string table's: Japanese
// or English). Returns the translator (owned by the application), or null for English, which
// needs none, and when the translation is not installed.
QTranslator* InstallQtTranslations(ELanguage language);
// Where Qt's translations are looked for; Debian ships them in qt6-translations-l10n.
QString QtTranslationsPath();
