/* A test-only WDM function driver for the emulated QX-70 under Wine, which has no USB printer
 * class driver of its own. It binds to USB\VID_1F3C&PID_4A13 on Wine's USB bus driver and
 * presents the printer as the Windows printer-class driver does: the USB printer device
 * interface, IOCTL_PAR_QUERY_DEVICE_ID (the text without its length prefix), the vendor get and
 * set commands, and bulk reads and writes through ReadFile and WriteFile. Wine's bus driver
 * passes no class requests, so the device ID falls back to the same request typed as a vendor
 * one (qx70-usb-sim --vendor-device-id). Every USB request is bounded in time: one the bus does
 * not finish is cancelled. Built for the tests and installed into their Wine prefix only. */
#include <ntddk.h>
#include <usb.h>
#include <usbdlib.h>
#include <usbioctl.h>

/* Turns opens, reads, writes and three control codes into USB requests for the bus driver below.
   AddDevice makes one device object per printer, and the start request selects the configuration
   before it enables the interface, so the bulk pipes are known before a program can open the
   device. InterfaceRequest and BulkTransfer each fill a URB on the stack and pass it to SubmitUrb,
   the one place that sends URBs and limits their time. The started and removed flags in
   DEVICE_EXTENSION gate all of this. */
static const GUID kUsbPrintInterface = {0x28d78fad, 0x5a12, 0x11d1, {0xae, 0x5b, 0x00, 0x00, 0xf8, 0x03, 0xa8, 0xc2}};

#define IOCTL_PAR_QUERY_DEVICE_ID_CODE 0x16000C
#define IOCTL_VENDOR_SET_COMMAND_CODE 0x220038
#define IOCTL_VENDOR_GET_COMMAND_CODE 0x22003C

#define CONTROL_TIMEOUT_MS 5000
#define READ_TIMEOUT_MS 2000
#define WRITE_TIMEOUT_MS 4000
#define WRITE_CHUNK 65536
/* Counts the two length bytes as well, so at most 1022 characters of text reach the caller. */
#define DEVICE_ID_MAX 1024
#define POOL_TAG 0x30375851u /* "QX70" */

/* State of one attached printer, living inside its device object and gone once IoDeleteDevice
   runs. AddDevice zeroes it, so pipes and flags start out empty. */
typedef struct {
    PDEVICE_OBJECT lower;
    PDEVICE_OBJECT pdo;
    /* Allocated by IoRegisterDeviceInterface and freed once, either when AddDevice cannot attach
       or on removal. */
    UNICODE_STRING link;
    USBD_PIPE_HANDLE bulkIn;
    USBD_PIPE_HANDLE bulkOut;
    /* Set only after SelectConfiguration succeeds, so a started device has both bulk pipes. */
    BOOLEAN started;
    /* Not cleared again once set; from then on SubmitUrb refuses every new request. */
    BOOLEAN removed;
} DEVICE_EXTENSION;

static NTSTATUS CompleteIrp(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

/* Sends one URB down the stack and waits for it at most timeoutMs; one that takes longer is
 * cancelled and reported as a time-out. */
static NTSTATUS SubmitUrb(DEVICE_EXTENSION *ext, URB *urb, ULONG timeoutMs)
{
    KEVENT event;
    IO_STATUS_BLOCK iosb;
    PIRP irp;
    PIO_STACK_LOCATION stack;
    NTSTATUS status;
    LARGE_INTEGER timeout;

    if (ext->removed)
        return STATUS_DEVICE_NOT_CONNECTED;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    /* TRUE asks for an internal device control request. The I/O manager fills iosb, signals the
       event and frees this IRP on completion, so nothing here frees it. */
    irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, ext->lower, NULL, 0, NULL, 0, TRUE, &event, &iosb);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    stack = IoGetNextIrpStackLocation(irp);
    stack->Parameters.Others.Argument1 = urb;
    status = IoCallDriver(ext->lower, irp);
    if (status == STATUS_PENDING) {
        /* A negative value is relative time in units of 100 ns: 5000 ms becomes -50,000,000, five
           seconds from now. */
        timeout.QuadPart = -(LONGLONG)timeoutMs * 10000;
        if (KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout) == STATUS_TIMEOUT) {
            IoCancelIrp(irp);
            /* Cancelling only asks. The event, iosb and the caller's URB and buffer must stay
               alive until the bus driver lets go of the request, so this second wait has no limit. */
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
            return STATUS_IO_TIMEOUT;
        }
        status = iosb.Status;
    }
    /* The IRP can succeed while the URB carries a USB error of its own, so both are checked. */
    if (NT_SUCCESS(status) && !USBD_SUCCESS(urb->UrbHeader.Status))
        status = STATUS_UNSUCCESSFUL;
    return status;
}

/* Sends a class or vendor control request to interface 0. Completion rewrites TransferBufferLength
   to the bytes moved, which becomes *transferred; a failure reports 0. */
static NTSTATUS InterfaceRequest(DEVICE_EXTENSION *ext, USHORT function, BOOLEAN in, UCHAR request, USHORT value,
                                 void *buffer, ULONG length, ULONG *transferred)
{
    URB whole;
    struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST *urb = &whole.UrbControlVendorClassRequest;
    NTSTATUS status;

    RtlZeroMemory(&whole, sizeof whole);
    urb->Hdr.Length = sizeof *urb;
    urb->Hdr.Function = function;
    urb->TransferFlags = in ? (USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK) : USBD_TRANSFER_DIRECTION_OUT;
    urb->TransferBuffer = buffer;
    urb->TransferBufferLength = length;
    urb->Request = request;
    urb->Value = value;
    urb->Index = 0;
    status = SubmitUrb(ext, &whole, CONTROL_TIMEOUT_MS);
    *transferred = NT_SUCCESS(status) ? urb->TransferBufferLength : 0;
    return status;
}

static NTSTATUS BulkTransfer(DEVICE_EXTENSION *ext, BOOLEAN in, void *buffer, ULONG length, ULONG timeoutMs,
                             ULONG *transferred)
{
    URB whole;
    struct _URB_BULK_OR_INTERRUPT_TRANSFER *urb = &whole.UrbBulkOrInterruptTransfer;
    NTSTATUS status;

    RtlZeroMemory(&whole, sizeof whole);
    urb->Hdr.Length = sizeof *urb;
    urb->Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    urb->PipeHandle = in ? ext->bulkIn : ext->bulkOut;
    urb->TransferFlags = in ? (USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK) : USBD_TRANSFER_DIRECTION_OUT;
    urb->TransferBuffer = buffer;
    urb->TransferBufferLength = length;
    status = SubmitUrb(ext, &whole, timeoutMs);
    *transferred = NT_SUCCESS(status) ? urb->TransferBufferLength : 0;
    return status;
}

/* Reads the configuration descriptor, selects it and keeps the two bulk pipes. */
static NTSTATUS SelectConfiguration(DEVICE_EXTENSION *ext)
{
    URB request;
    USB_CONFIGURATION_DESCRIPTOR head;
    USB_CONFIGURATION_DESCRIPTOR *config;
    USB_INTERFACE_DESCRIPTOR *iface;
    USBD_INTERFACE_LIST_ENTRY list[2];
    URB *select;
    NTSTATUS status;
    ULONG i;

    RtlZeroMemory(&request, sizeof request);
    /* The total length is not known yet, so the first request fetches only the fixed header to
       learn wTotalLength, and the second fetches the header with everything after it. */
    UsbBuildGetDescriptorRequest(&request, sizeof request, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, &head, NULL,
                                 sizeof head, NULL);
    status = SubmitUrb(ext, &request, CONTROL_TIMEOUT_MS);
    if (!NT_SUCCESS(status))
        return status;
    config = ExAllocatePoolWithTag(NonPagedPool, head.wTotalLength, POOL_TAG);
    if (!config)
        return STATUS_INSUFFICIENT_RESOURCES;
    UsbBuildGetDescriptorRequest(&request, sizeof request, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, config, NULL,
                                 head.wTotalLength, NULL);
    status = SubmitUrb(ext, &request, CONTROL_TIMEOUT_MS);
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(config, POOL_TAG);
        return status;
    }
    /* Interface 0, alternate setting 0; each -1 lets any class, subclass or protocol match. The
       result points into config, which must outlive it. */
    iface = USBD_ParseConfigurationDescriptorEx(config, config, 0, 0, -1, -1, -1);
    if (!iface) {
        ExFreePoolWithTag(config, POOL_TAG);
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    list[0].InterfaceDescriptor = iface;
    list[0].Interface = NULL;
    list[1].InterfaceDescriptor = NULL;
    list[1].Interface = NULL;
    select = USBD_CreateConfigurationRequestEx(config, list);
    if (!select) {
        ExFreePoolWithTag(config, POOL_TAG);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    status = SubmitUrb(ext, select, CONTROL_TIMEOUT_MS);
    if (NT_SUCCESS(status)) {
        /* This points into the select URB, where the bus driver filled in the pipes, so the
           handles must be copied out before select is freed. */
        USBD_INTERFACE_INFORMATION *info = list[0].Interface;
        for (i = 0; i < info->NumberOfPipes; ++i) {
            if (info->Pipes[i].PipeType != UsbdPipeTypeBulk)
                continue;
            /* The top bit of the endpoint address gives the direction: 0x81 is read from, 0x01 is
               written to. With several bulk pipes in one direction the last is kept. */
            if (USB_ENDPOINT_DIRECTION_IN(info->Pipes[i].EndpointAddress))
                ext->bulkIn = info->Pipes[i].PipeHandle;
            else
                ext->bulkOut = info->Pipes[i].PipeHandle;
        }
        if (!ext->bulkIn || !ext->bulkOut)
            status = STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    ExFreePool(select);
    ExFreePoolWithTag(config, POOL_TAG);
    return status;
}

/* Asks for the device ID as a class request, then as a vendor one if that failed, and copies the
   text without its length prefix to out. On failure *information is left as the caller set it. */
static NTSTATUS QueryDeviceId(DEVICE_EXTENSION *ext, UCHAR *out, ULONG outLength, ULONG_PTR *information)
{
    UCHAR *reply;
    ULONG got = 0;
    ULONG text;
    NTSTATUS status;

    reply = ExAllocatePoolWithTag(NonPagedPool, DEVICE_ID_MAX, POOL_TAG);
    if (!reply)
        return STATUS_INSUFFICIENT_RESOURCES;
    status = InterfaceRequest(ext, URB_FUNCTION_CLASS_INTERFACE, TRUE, 0, 0, reply, DEVICE_ID_MAX, &got);
    if (!NT_SUCCESS(status) && !ext->removed)
        status = InterfaceRequest(ext, URB_FUNCTION_VENDOR_INTERFACE, TRUE, 0, 0, reply, DEVICE_ID_MAX, &got);
    if (NT_SUCCESS(status)) {
        /* The printer's reply starts with its big-endian length, which counts itself. */
        text = got >= 2 ? ((ULONG)reply[0] << 8 | reply[1]) : 0;
        /* Reply bytes 00 1A with 26 bytes received give 26, less the prefix 24. A stated length of
           0 or 1 becomes 0 instead of wrapping round. */
        text = text >= 2 ? text - 2 : 0;
        /* A stated 00 40 (64) with 26 bytes received is cut from 62 to 24. Below two bytes
           received, text is already 0 and got - 2 wraps to a huge value, so this test stays false. */
        if (text > got - 2)
            text = got >= 2 ? got - 2 : 0;
        /* A small caller buffer gets the start of the text and still success. No terminating zero
           is added, so the caller must go by the returned length. */
        if (text > outLength)
            text = outLength;
        RtlCopyMemory(out, reply + 2, text);
        *information = text;
    }
    ExFreePoolWithTag(reply, POOL_TAG);
    return status;
}

static NTSTATUS DispatchControl(PDEVICE_OBJECT device, PIRP irp)
{
    DEVICE_EXTENSION *ext = device->DeviceExtension;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    UCHAR *buffer = irp->AssociatedIrp.SystemBuffer;
    ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    ULONG_PTR information = 0;
    ULONG got = 0;
    NTSTATUS status;

    if (!ext->started || ext->removed)
        return CompleteIrp(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_PAR_QUERY_DEVICE_ID_CODE:
        status = QueryDeviceId(ext, buffer, outLength, &information);
        break;
    case IOCTL_VENDOR_GET_COMMAND_CODE:
        /* In: the request and the big-endian value; out: the printer's answer. */
        if (inLength < 3) {
            status = STATUS_INVALID_PARAMETER;
            break;
        }
        {
            UCHAR request = buffer[0];
            /* Bytes 12 34 give 0x1234. Request and value are taken out first because the answer is
               written over the same buffer. */
            USHORT value = (USHORT)(buffer[1] << 8 | buffer[2]);
            status = InterfaceRequest(ext, URB_FUNCTION_VENDOR_INTERFACE, TRUE, request, value, buffer, outLength, &got);
            information = got;
        }
        break;
    case IOCTL_VENDOR_SET_COMMAND_CODE:
        /* In: the request, the big-endian value, a zero, the data; the whole buffer is the data
         * stage, as the printer expects of this command. */
        if (inLength < 4) {
            status = STATUS_INVALID_PARAMETER;
            break;
        }
        status = InterfaceRequest(ext, URB_FUNCTION_VENDOR_INTERFACE, FALSE, buffer[0],
                                  (USHORT)(buffer[1] << 8 | buffer[2]), buffer, inLength, &got);
        break;
    default:
        status = STATUS_INVALID_DEVICE_REQUEST;
        break;
    }
    return CompleteIrp(irp, status, NT_SUCCESS(status) ? information : 0);
}

static NTSTATUS DispatchReadWrite(PDEVICE_OBJECT device, PIRP irp)
{
    DEVICE_EXTENSION *ext = device->DeviceExtension;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    UCHAR *buffer = irp->AssociatedIrp.SystemBuffer;
    ULONG got = 0;
    ULONG done = 0;
    NTSTATUS status = STATUS_SUCCESS;

    if (!ext->started || ext->removed)
        return CompleteIrp(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
    if (stack->MajorFunction == IRP_MJ_READ) {
        status = BulkTransfer(ext, TRUE, buffer, stack->Parameters.Read.Length, READ_TIMEOUT_MS, &got);
        return CompleteIrp(irp, status, got);
    }
    while (done < stack->Parameters.Write.Length) {
        /* A write of 150,000 bytes goes as 65,536, 65,536 and 18,928, each with its own
           four-second limit. A write of zero bytes skips the loop and succeeds. */
        ULONG piece = stack->Parameters.Write.Length - done;
        if (piece > WRITE_CHUNK)
            piece = WRITE_CHUNK;
        status = BulkTransfer(ext, FALSE, buffer + done, piece, WRITE_TIMEOUT_MS, &got);
        /* A transfer that succeeds but moves nothing would otherwise be repeated for ever. */
        if (!NT_SUCCESS(status) || got == 0)
            break;
        done += got;
    }
    /* Bytes that went before a failure are still counted. */
    return CompleteIrp(irp, done > 0 ? STATUS_SUCCESS : status, done);
}

/* Refuses an open unless the device is started and present. A close is accepted even after
   removal, so handles left open can still be released. */
static NTSTATUS DispatchCreateClose(PDEVICE_OBJECT device, PIRP irp)
{
    DEVICE_EXTENSION *ext = device->DeviceExtension;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);

    if (stack->MajorFunction == IRP_MJ_CREATE && (!ext->started || ext->removed))
        return CompleteIrp(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
    return CompleteIrp(irp, STATUS_SUCCESS, 0);
}

/* Wakes ForwardAndWait and stops the completion there, so the IRP stays with this driver, which
   still reads it and completes it later. */
static NTSTATUS WINAPI LowerDone(PDEVICE_OBJECT device, PIRP irp, void *context)
{
    (void)device;
    (void)irp;
    KeSetEvent(context, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

static NTSTATUS ForwardAndWait(DEVICE_EXTENSION *ext, PIRP irp)
{
    KEVENT event;
    NTSTATUS status;

    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, LowerDone, &event, TRUE, TRUE, TRUE);
    status = IoCallDriver(ext->lower, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
        status = irp->IoStatus.Status;
    }
    return status;
}

/* Follows the device through start and removal. Start does its work after the drivers below have
   finished, since they must be running before a URB can be sent; the other requests are passed
   down after this driver's part. */
static NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp)
{
    DEVICE_EXTENSION *ext = device->DeviceExtension;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status;

    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
        status = ForwardAndWait(ext, irp);
        if (NT_SUCCESS(status))
            status = SelectConfiguration(ext);
        if (NT_SUCCESS(status)) {
            ext->started = TRUE;
            IoSetDeviceInterfaceState(&ext->link, TRUE);
        }
        return CompleteIrp(irp, status, irp->IoStatus.Information);
    /* Handles may still be open, so only the flag and the interface change here; the device object
       goes with the later remove request. */
    case IRP_MN_SURPRISE_REMOVAL:
        ext->removed = TRUE;
        IoSetDeviceInterfaceState(&ext->link, FALSE);
        irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    case IRP_MN_REMOVE_DEVICE:
        ext->removed = TRUE;
        if (ext->started)
            IoSetDeviceInterfaceState(&ext->link, FALSE);
        ext->started = FALSE;
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoSkipCurrentIrpStackLocation(irp);
        /* Order matters: the drivers below get the removal first, then this device leaves the
           stack, and the link is freed before IoDeleteDevice, since ext lies within device. */
        status = IoCallDriver(ext->lower, irp);
        IoDetachDevice(ext->lower);
        RtlFreeUnicodeString(&ext->link);
        IoDeleteDevice(device);
        return status;
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
        irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    default:
        break;
    }
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(ext->lower, irp);
}

static NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp)
{
    DEVICE_EXTENSION *ext = device->DeviceExtension;

    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(ext->lower, irp);
}

/* Creates the device object and attaches it above pdo. Each failure undoes the steps before it.
   The interface is registered here but stays disabled until start. */
static NTSTATUS WINAPI AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    PDEVICE_OBJECT device;
    DEVICE_EXTENSION *ext;
    NTSTATUS status;

    status = IoCreateDevice(driver, sizeof(DEVICE_EXTENSION), NULL, FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN, FALSE,
                            &device);
    if (!NT_SUCCESS(status))
        return status;
    ext = device->DeviceExtension;
    RtlZeroMemory(ext, sizeof *ext);
    ext->pdo = pdo;
    status = IoRegisterDeviceInterface(pdo, &kUsbPrintInterface, NULL, &ext->link);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    ext->lower = IoAttachDeviceToDeviceStack(device, pdo);
    if (!ext->lower) {
        RtlFreeUnicodeString(&ext->link);
        IoDeleteDevice(device);
        return STATUS_NO_SUCH_DEVICE;
    }
    /* Gives reads and writes the SystemBuffer that DispatchReadWrite relies on. */
    device->Flags |= DO_BUFFERED_IO;
    /* The I/O manager lets no one open the device while this flag is set, and a driver must clear
       it itself for a device made in AddDevice. */
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

static void WINAPI DriverUnload(PDRIVER_OBJECT driver)
{
    (void)driver;
}

/* Major functions not set here keep the kernel's default handler, which fails them as invalid
   requests. */
NTSTATUS WINAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    (void)registryPath;
    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverUnload = DriverUnload;
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
    driver->MajorFunction[IRP_MJ_READ] = DispatchReadWrite;
    driver->MajorFunction[IRP_MJ_WRITE] = DispatchReadWrite;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    return STATUS_SUCCESS;
}
