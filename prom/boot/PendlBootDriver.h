// The boot-media call interface: the seven calls every boot-media driver hands
// out through its control command 1, the connect record that opens a medium,
// and the boot media table that names the media and how to address each.
// The loaded operating system reads these records, so they keep their i386 layout.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct PendlConnectData {
    char connectData[128];  // file or module name, zero-terminated
    void (*connectDone)(void*);
    void* connectDoneArg;
    char* buffer;  // receive buffer the caller provides
    int bufferLength;
};

struct PendlBootDriverInterface {
    int (*connect)(int, PendlConnectData*);
    int (*requestBuffer)(int size, int, char* name);
    int (*getBuffer)(char*& buffer);
    int (*releaseBuffer)(char*& buffer);
    int (*put)(char* data, int length);
    int (*indicate)();
    int (*disconnect)();
};

// A media driver's control commands.
enum PendlBootDriverCmd {
    PendlBootDriverGetInterface = 1,  // argument: PendlBootDriverInterface*
    PendlBootDriverGetAnswer = 2,     // argument: int*, stores 1
};

struct PendlRequestDataArray_s {
    int lengthRequestData;
    char reqData[128];
};

constexpr int noOfRequestRecords = 5;

struct PendlBootMediaTableEntry_s {
    int activeDevice;  // 1 = medium in use
    int lengthConnectData;
    PendlConnectData connectData;
    PendlRequestDataArray_s requestData[noOfRequestRecords];
    char driverTag[20];  // name the media driver is published under
};

union PendlBootMediaTableInterface {
    struct {
        int index;
        PendlBootMediaTableEntry_s entry;
    } tableEntry;
    struct {
        int noOfEntries;
    } number;
};

enum PendlBootMediaTableCmd {
    PendlBootMediaTableGetEntry = 1,
    PendlBootMediaTableGetNumberOfEntries = 2,
};

constexpr int noOfBootMediaTableEntries = 6;

#if defined(__i386__)
static_assert(sizeof(PendlConnectData) == 144, "PendlConnectData layout");
static_assert(offsetof(PendlConnectData, connectDone) == 128 && offsetof(PendlConnectData, bufferLength) == 140,
              "PendlConnectData layout");
static_assert(sizeof(PendlBootDriverInterface) == 28, "seven calls");
static_assert(offsetof(PendlBootDriverInterface, disconnect) == 24, "PendlBootDriverInterface layout");
static_assert(sizeof(PendlRequestDataArray_s) == 132, "PendlRequestDataArray_s layout");
static_assert(sizeof(PendlBootMediaTableEntry_s) == 832, "PendlBootMediaTableEntry_s layout");
static_assert(offsetof(PendlBootMediaTableEntry_s, connectData) == 8 &&
                  offsetof(PendlBootMediaTableEntry_s, requestData) == 152 &&
                  offsetof(PendlBootMediaTableEntry_s, driverTag) == 812,
              "PendlBootMediaTableEntry_s layout");
static_assert(sizeof(PendlBootMediaTableInterface) == 836, "PendlBootMediaTableInterface layout");
static_assert(offsetof(PendlBootMediaTableInterface, tableEntry.entry) == 4, "entry follows the index");
#endif
