// The driver-kernel API: plain functions that every driver is written
// against. Each calls through the tables of the PromInterface area bound by
// Koral_driverInitialize, so one driver runs under the PROM and under the OS.
#pragma once
#include <stdarg.h>
#include <stdint.h>
#include "prom/driverapi/KernelExecutionSupport.h"
#include "prom/driverapi/KoralDriver.h"
#include "prom/driverapi/KoralKernelInterface.h"
#include "prom/driverapi/PromInterface.h"

// The enumerators convert to the plain unsigned reason of Koral_driverResume by themselves; the
// unsigned that Koral_driverSuspend returns needs a cast to become this type.
enum Koral_driverProcessSuspender_t {
    processNormalResume = 0,
    processTimeoutResume = 1,
    processTermination = 2,
};

// Room for 255 characters and the closing NUL. It sizes stack buffers in the request wrappers and
// in Koral_driverPrintf, so raising it costs stack in each of those calls.
constexpr int koralPrintfBufferSize = 256;

extern "C" {

// Registry
int Koral_driverInitialize(PromInterface* area);
// Null until Koral_driverInitialize has run.
PromInterface* Koral_getPromInterface();
// The record is linked into the list through its own next field and is not copied, so it must stay
// in place as long as the list is used. Publishing a second record of the same name replaces the
// first.
int Koral_driverPublish(KoralDriver* driver);
// Answers null when no published driver has the name.
KoralDriver* Koral_driverLookup(const char* name);

// Kernel table
void* Koral_driverAllocate(unsigned size);
// Takes a block from Koral_driverAllocate; blocks of Koral_driverBlockAllocate have their own
// release call, which also wants the count.
void Koral_driverDeallocate(void* block);
unsigned Koral_driverSetInterruptLevel(unsigned level, unsigned unused);
unsigned Koral_driverDisableInterrupts();
void Koral_driverEnableInterrupts(unsigned level);
int Koral_driverSendSignal(KoralSignalFunction function, void* argument);
// Takes the length explicitly, while Koral_driverPrintf works it out from the formatted text.
int Koral_driverPrint(const char* text, int length);
void* Koral_driverInstallCTrapHandler(void* function, unsigned index);
void* Koral_driverInstallAsmTrapHandler(void* function, unsigned vector);
int Koral_driverAttachTimeout(KoralSignalFunction function, void* argument, unsigned ms);
int Koral_driverDetachTimeout(int identifier);
void* Koral_driverBlockAllocate(unsigned* size, int count, char* name);
void Koral_driverBlockDeallocate(void* block, int count);
unsigned Koral_driverCreateProcessSuspender();
unsigned Koral_driverDeleteProcessSuspender();
unsigned Koral_driverSuspend();
unsigned Koral_driverResume(unsigned suspender, unsigned reason);
unsigned Koral_driverCurrentProcess();
// The attribute makes the compiler check the arguments against the format: the format is parameter
// 1 and the checked values start at parameter 2.
void Koral_driverReportUserError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Koral_driverRestartRequest(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Koral_driverReloadRequest(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The handler type differs from that of Koral_driverAttachTimeout: a periodic function returns an
// int, a one-argument signal function returns nothing.
int Koral_driverAttachPeriodicTimeout(KoralPeriodicFunction function, void* argument, unsigned ms);
int Koral_driverDetachPeriodicTimeout(int identifier);
int Koral_driverStartPeriodicTimeout(int identifier, unsigned ms);
int Koral_driverStopPeriodicTimeout(int identifier);
int Koral_driverAttachBlockingCall(void* a, void* b);
int Koral_driverAttachNonBlockingCall(void* a, void* b);
int Koral_driverDetachBlockingCall(void* a);
int Koral_driverDetachNonBlockingCall(void* a);
unsigned Koral_driverGetConfigurationValue(void* a, void* b);
int Koral_driverGetConfigurationArray(void* a, void* b, void* c);
int Koral_driverGetConfigurationString(void* a, void* b, void* c);
int Koral_driverPromDb_getStr(const char* key, char** value);
int Koral_driverPromDb_putStr(const char* key, char* text);
int Koral_driverPromDb_get(const char* key, const void** value);
int Koral_driverPromDb_put(const char* key, const void* data, int size);
#ifndef PROM_VARIANT_MINBOOT
// These calls exist only outside minboot, whose table ends before their slots; a minboot driver
// that uses one fails to compile instead of reading past the table.
int Koral_driverGettimeofday(void* tv);
unsigned Koral_driverTime();
void* Koral_driverCtime(void* t);
// Puts a time of day that answers -1 into the area's table when its slot is empty.
void Koral_driverFixupKernelInterface(PromInterface* area);
// Priority comes first here, so the format is parameter 2 and the checked values start at
// parameter 3.
void Koral_driverSyslog(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
void* Koral_driverInstallIrqHandler(KoralSignalFunction function, void* argument, unsigned line);
void Koral_driverUninstallIrqHandler(void* handle, unsigned line);
// Defined in KernelCalls.cpp. It must be set before a driver installs an IRQ handler, since the
// wrappers read it at each call.
extern int TarvoBoardSupport_oldPROM;
#endif

// Execution-support table
void Koral_driverAcknowledgeTrap(unsigned vector);
// Both timer reads return 32 bits, so a driver should compare times by unsigned difference: from
// 0xFFFFFFF0 to 0x10 is 0x20 ticks.
uint32_t Koral_driverGetTimerValue();
uint32_t Koral_driverGetTimerUsValue();

// Console
int Koral_driverPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
}
