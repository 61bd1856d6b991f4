#pragma once
#include "config/messages.h"

// The user-interface language of the Windows user (GetUserDefaultUILanguage): Japanese for a
// Japanese user interface, English otherwise.
ELanguage UserInterfaceLanguage();
