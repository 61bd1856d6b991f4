#pragma once
// The updater: holds what an installation needs between the dialog steps (the accepted models,
// the verified image, the accepted printer's port) and makes its three decisions, each from a
// fresh identification text read through the port.
#include <cstdint>
#include <memory>
#include <string>

#include "device/device_reply.h"
#include "device/target_model_list.h"
#include "image/puf_image.h"
#include "ports/port.h"

class CUpdater {
public:
    // Result codes of Identify, CheckReady and CheckInstalled; a code means the same kind of
    // outcome in all three, though not every check returns every code.
    enum EResult : int {
        RESULT_OK = 0,              // accepted / ready / installed
        RESULT_NOT_PREPARED = 1,    // nothing attached, no port, or no usable reply
        RESULT_NO_REPLY = 2,        // the port gave no identification (parsed to nothing for Identify)
        RESULT_WRONG_MODEL = 3,     // model not accepted, or MDL missing (Identify)
        RESULT_VERSION = 4,         // no update needed / another version than the build's
        RESULT_NOT_READY = 5,       // status bit 31 clear
        RESULT_IN_UPDATE_MODE = 6,  // MODE is "IPL"
    };

    // The one updater of the process, created on first use and destroyed at process end.
    static CUpdater& GetInstance();

    // A separate, empty updater. The installer uses GetInstance only; tests make their own.
    CUpdater() = default;
    CUpdater(const CUpdater&) = delete;
    CUpdater& operator=(const CUpdater&) = delete;
    // Destroys the list and the image, then closes and destroys a held port.
    virtual ~CUpdater();

    // Takes the model list and the image when the image header's model code and version are the
    // list's. True when the updater owns both from now on; on false the caller keeps both. Refused
    // when anything is held already.
    bool Attach(CTargetModelList* models, CPufImage* image);

    // Reads the printer's identification through `port` and checks model and version. 0: the
    // updater owns the port (a port held before is closed and destroyed). 1 to 4: the caller keeps
    // `port`. Sets m_strModel and m_nDeviceVersion to what the printer reported as far as read.
    int Identify(CPort* port, std::int32_t statusFormat);

    // Whether the held printer can receive the image now: 0, 1, 2, 5 or 6.
    int CheckReady();

    // Whether the held printer reports the build's version: 0, 1, 2, 3, 4 or 6. On 0 the port is
    // closed and still held.
    int CheckInstalled();

    // Closes and destroys the held port and forgets the printer's model and version.
    void DetachPort();

    // Read by the dialogs; changed only through the operations above.
    std::unique_ptr<CTargetModelList> m_pModels;
    std::unique_ptr<CPufImage> m_pImage;
    std::unique_ptr<CPort> m_pPort;
    std::int32_t m_nStatusFormat = STATUS_FORMAT_NONE;
    std::string m_strModel;
    std::int32_t m_nDeviceVersion = 0;

private:
    bool IsPrepared() const { return m_pModels != nullptr && m_pImage != nullptr; }
    void ClosePort();
};
