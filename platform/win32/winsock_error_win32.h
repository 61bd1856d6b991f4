#pragma once
// Winsock error codes as the errno values that the core's socket results carry.

// The errno of a WSAGetLastError() code (WSAETIMEDOUT is ETIMEDOUT, WSAECONNREFUSED is
// ECONNREFUSED, ...); a code without an errno counterpart becomes EIO.
int ErrnoFromWinsockError(int wsaError);
