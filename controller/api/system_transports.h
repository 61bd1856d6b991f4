#pragma once
// The library's real transports: USB (CUPS and libusb) and the USB simulator (shared memory and
// events), each with its candidate list.
#include "controller/link/controller_link.h"

CLinkTransports MakeSystemTransports();
