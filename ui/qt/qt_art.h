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
    IDR_MAINFRAME = 128,     // the application icon
    IDI_SEND_FRAME_0 = 140,  // the status dialog's animation frames, 140 to 143
};

// The bitmaps of the build by type "BITMAP" and id (137, 138, 139), over the embedded bytes.
// `scale` 2 gives the sources 138 and 139 drawn for screens at 2x (twice the pixels each way).
const IResources& ArtResources(int scale = 1);
// The picture scale to use on a screen with this device pixel ratio: 1, or 2 above 1x.
int ArtScaleFor(qreal devicePixelRatio);

// The application icon (128) in all its sizes.
QIcon ApplicationIcon();
// Animation frame 0 to 3 (icons 140 to 143) at 48 by 48 pixels (logical: at a device pixel
// ratio above 1 drawn from the 96-pixel pictures); a null pixmap for another frame.
QPixmap AnimationFrame(int frame, qreal devicePixelRatio = 1.0);
// The message boxes' icon "stop", "exclamation" or "information", drawn at 48 and 96 pixels; a
// null icon for another name.
QIcon MessageBoxIcon(const char* kind);
// Bitmap 137, the header picture of the installer dialog's template.
QPixmap TemplateHeader();

// A pixel section as a Qt image (8-bit sections through their colour table); a null image for
// a section it cannot show.
QImage ImageFromSection(const CDibSection& section);
