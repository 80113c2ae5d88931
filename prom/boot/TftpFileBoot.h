// "TftpFileBoot": the boot-media driver through which the loaded system reads
// its boot load table and modules from the server in "TftpServer", into the
// two halves of the buffer it gives in its connect record.
#pragma once
#include "prom/boot/PendlBootDriver.h"
#include "prom/boot/TftpHandler.h"

struct PromInterface;

namespace TftpFileBoot {
extern PendlConnectData* connectToken;
extern char* modbuffA;
extern char* modbuffB;
extern char* actualModbuff;
extern TftpHandler* tftpHandler;
extern volatile int bltreq;
extern int bltSize;
extern int fileSize;
extern int size_requested;
extern char* bufPtr;
extern int header_req;
extern const char driverTag[];

int control(int handle, unsigned command, void* argument);
void publish(PromInterface*);
// The boot load table has arrived (the socket's signal).
void connectDone();

int connect(int, PendlConnectData* record);
int requestBuffer(int size, int, char* name);
int getBuffer(char*& piece);
int releaseBuffer(char*& piece);
int put(char* data, int length);
int indicate();
int disconnect();
}  // namespace TftpFileBoot
