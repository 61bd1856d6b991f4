/*
 * Maps the user's Windows display language to an ELanguage.
 */
#include "ui/win32/win32_language.h"

#include <windows.h>

ELanguage UserInterfaceLanguage()
{
    // Comparison ignores the sublanguage: 0x0411 gives 0x11, LANG_JAPANESE.
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE ? ELanguage::Japanese : ELanguage::English;
}
