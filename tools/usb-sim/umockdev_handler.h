#pragma once
// The bridge between umockdev's ioctl emulation (a GObject class) and the C++ faces of the
// emulated printer: one GObject subclass of UMockdevIoctlBase whose handlers forward every request
// of an emulated device node to an `IEmulatedNodeFace`.
#include <umockdev.h>

// What a face does with the calls that the umockdev preload routes from a client's file
// descriptor. All run on umockdev's worker thread, one at a time; each either completes the
// client's call (umockdev_ioctl_client_complete) now or keeps the client and completes it later
// from any thread. Return false to let umockdev answer it the default way.
class IEmulatedNodeFace {
public:
    virtual ~IEmulatedNodeFace() = default;
    virtual bool HandleIoctl(UMockdevIoctlClient* client) = 0;
    virtual bool HandleRead(UMockdevIoctlClient* client) = 0;
    virtual bool HandleWrite(UMockdevIoctlClient* client) = 0;
    // The client closed its descriptor (or ended): drop what belongs to it.
    virtual void ClientVanished(UMockdevIoctlClient* client) = 0;
};

// A new handler object forwarding to `face`, which must outlive it or be detached first. Owned by
// the caller (g_object_unref); attach it with umockdev_testbed_attach_ioctl.
UMockdevIoctlBase* NewEmulatedNodeHandler(IEmulatedNodeFace& face);

// Takes the face away from `handler`, waiting for a call in progress on it to return: from then
// on the handler answers ENODEV. A client that still holds the node keeps the handler alive in
// umockdev's worker thread after the testbed and the caller let go of it, so a face is detached
// before it is destroyed.
void DetachEmulatedNodeHandler(UMockdevIoctlBase* handler);

// Whether the process behind `client` still holds its connection. umockdev 0.17 never reports a
// client that went away (client-vanished does not come), so the faces ask this before they honour
// a claim of it or retry a transfer it left waiting, as the kernel drops both on close.
bool EmulatedClientAlive(UMockdevIoctlClient* client);

// Whether the process behind `client` has a signal waiting that it catches with a handler: a
// thread-directed one, or one for the process that every thread blocks. The umockdev preload
// blocks every signal while a call is with the handler, so a signal that would end the kernel's
// interruptible wait (a blocked write to a printer, say) waits there instead; the faces end such
// a call with EINTR when they see it, as the kernel would.
bool EmulatedClientSignalPending(UMockdevIoctlClient* client);

// Completes an ioctl, read or write with a result and errno, as the kernel would return it.
inline void CompleteCall(UMockdevIoctlClient* client, long result, int error = 0)
{
    umockdev_ioctl_client_complete(client, result, error);
}
