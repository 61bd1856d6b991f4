#pragma once
// The artwork of the build, embedded through Qt's resource system: the header bitmaps 137 to 139
// (as an IResources table for the core's CAlphaBitmap) and the icons 128 and 140 to 143.
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include "platform/resources.h"
#include "ui/alpha_bitmap.h"

// Ids of the icons of the build.
enum EIconId : std::uint32_t {
    IDR_MAINFRAME = 128,  // the application icon
    IDI_SEND_FRAME_0 = 140,  // the status dialog's animation frames, 140 to 143
};

// The bitmaps of the build by type "BITMAP" and id (137, 138, 139), over the embedded bytes.
const IResources& ArtResources();

// The application icon (128) in all its sizes.
QIcon ApplicationIcon();
// Animation frame 0 to 3 (icons 140 to 143) at 48 by 48 pixels; a null pixmap for another frame.
QPixmap AnimationFrame(int frame);
// Bitmap 137, the header picture of the installer dialog's template.
QPixmap TemplateHeader();

// A pixel section as a Qt image (8-bit sections through their colour table); a null image for
// a section it cannot show.
QImage ImageFromSection(const CDibSection& section);
