#pragma once
// Starts the network stack; true when sockets can be made. Nothing to shut down on this platform.
bool StartNetworkStack();
