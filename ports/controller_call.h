#pragma once
// Calls into the controller library's interface object without its headers: the installer only
// loads the library, so it reaches each operation by its slot in the object's virtual table.
//
// On this platform's C++ ABI (the Itanium ABI that GCC and Clang use on Linux) a polymorphic
// object begins with a pointer to its virtual table, the table holds one function pointer per
// virtual operation in declaration order (the interface has no virtual destructor, so no extra
// entries), and a member call passes the object pointer first, before the arguments. The library
// side declares the same signatures at the same slots.
#include <cstddef>
#include <cstring>

namespace qx70_controller {

// The slots of IQX70Controller that the port uses, with their signatures on the library's side.
enum ESlot : std::size_t {
    SLOT_OPEN = 0,                // bool Open()
    SLOT_OPEN_PRINTER = 2,        // bool OpenPrinter(const char* printerName)
    SLOT_COUNT_PRINTERS = 5,      // int CountPrinters()
    SLOT_GET_PRINTER_NAME = 6,    // const char* GetPrinterName(int index)
    SLOT_CLOSE = 7,               // bool Close()
    SLOT_READ_DEVICE_ID = 9,      // int ReadDeviceId(unsigned char* buffer, int capacity)
    SLOT_GET_STATUS = 10,         // int GetStatus()
    SLOT_REQUEST_BOOT_MODE = 24,  // bool RequestBootMode(int timeoutMs, unsigned char mode)
    SLOT_SEND_MODE_VALUE = 25,    // bool SendModeValue(unsigned int value)
};

// Calls virtual operation `slot` of `object` as R operation(Args...). The object must be a live
// instance whose table has that slot with exactly that signature.
template <typename R, typename... Args>
R CallSlot(void* object, std::size_t slot, Args... args)
{
    using Function = R (*)(void*, Args...);
    // Read through memcpy: the table pointer and its entries are raw words here, not objects of
    // a type this program knows.
    const void* const* table = nullptr;
    std::memcpy(&table, object, sizeof(table));
    Function function = nullptr;
    std::memcpy(&function, &table[slot], sizeof(function));
    return function(object, args...);
}

}  // namespace qx70_controller
