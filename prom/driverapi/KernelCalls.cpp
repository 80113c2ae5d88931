// The Koral_driver* wrappers over the kernel and execution-support tables.
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/Format.h"

namespace {
// The table pointer is read afresh on each call, so a table stored later in osCalls serves the
// very next wrapper call. Koral_driverInitialize must have bound an area whose osCalls is set,
// because both pointers are followed without a test.
KoralKernelInterface& kernel() { return *Koral_getPromInterface()->osCalls; }
// Same rule as for kernel(), but for the execution pointer of the area; the two tables can be set
// independently.
KernelExecutionSupport& execution() { return *Koral_getPromInterface()->execution; }

// Formats a request text into 256 bytes, cut to 255 characters, and hands it to a slot.
void request(void (*slot)(const char*), const char* format, va_list args) {
    // The text lives on this stack frame, so the pointer the slot receives is valid only until the
    // slot returns.
    char text[koralPrintfBufferSize];
    formatString(text, sizeof text, format, args);
    // The slot gets finished text and no arguments, which is why its type in the table is a plain
    // const char* function.
    slot(text);
}
}  // namespace

extern "C" {

// The return address taken here is the place in the driver that called this wrapper. Moving the
// builtin into a shared helper would pass an address inside the wrapper instead, and the slot
// could no longer tell callers apart.
void* Koral_driverAllocate(unsigned size) { return kernel().alloc(size, __builtin_return_address(0)); }
// Passes the address of the calling code for the same reason as Koral_driverAllocate.
void Koral_driverDeallocate(void* block) { kernel().dealloc(block, __builtin_return_address(0)); }
unsigned Koral_driverSetInterruptLevel(unsigned level, unsigned unused) {
    return kernel().setInterruptLevel(level, unused);
}
unsigned Koral_driverDisableInterrupts() { return kernel().disableInterrupts(); }
void Koral_driverEnableInterrupts(unsigned level) { kernel().enableInterrupts(level); }
int Koral_driverSendSignal(KoralSignalFunction function, void* argument) {
    return kernel().sendSupervisorSignal(function, argument);
}
int Koral_driverPrint(const char* text, int length) { return kernel().print(text, length); }
void* Koral_driverInstallCTrapHandler(void* function, unsigned index) {
    return kernel().install_C_trapHandler(function, index);
}
void* Koral_driverInstallAsmTrapHandler(void* function, unsigned vector) {
    return kernel().install_asm_trapHandler(function, vector);
}
int Koral_driverAttachTimeout(KoralSignalFunction function, void* argument, unsigned ms) {
    return kernel().attachTimeout(function, argument, ms);
}
int Koral_driverDetachTimeout(int identifier) { return kernel().detachTimeout(identifier); }
// The size travels by address, so the slot can change the caller's variable as well as read it.
void* Koral_driverBlockAllocate(unsigned* size, int count, char* name) {
    return kernel().blockAlloc(size, count, name);
}
void Koral_driverBlockDeallocate(void* block, int count) { kernel().blockDealloc(block, count); }
unsigned Koral_driverCreateProcessSuspender() { return kernel().createProcessSuspender(); }
unsigned Koral_driverDeleteProcessSuspender() { return kernel().deleteProcessSuspender(); }
unsigned Koral_driverSuspend() { return kernel().suspendProcess(); }
unsigned Koral_driverResume(unsigned suspender, unsigned reason) {
    return kernel().resumeProcess(suspender, reason);
}
unsigned Koral_driverCurrentProcess() { return kernel().currentProcessId(); }

// The three request wrappers differ only in the slot they pick; request() does the formatting for
// them. The slot is looked up before the text is formatted, and if the slot returns, control goes
// back to the driver.
void Koral_driverReportUserError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    request(kernel().reportUserError, format, args);
    va_end(args);
}

void Koral_driverRestartRequest(const char* format, ...) {
    va_list args;
    va_start(args, format);
    request(kernel().restartRequest, format, args);
    va_end(args);
}

void Koral_driverReloadRequest(const char* format, ...) {
    va_list args;
    va_start(args, format);
    request(kernel().reloadRequest, format, args);
    va_end(args);
}

int Koral_driverAttachPeriodicTimeout(KoralPeriodicFunction function, void* argument, unsigned ms) {
    return kernel().attachPeriodicTimeout(function, argument, ms);
}
int Koral_driverDetachPeriodicTimeout(int identifier) { return kernel().detachPeriodicTimeout(identifier); }
int Koral_driverStartPeriodicTimeout(int identifier, unsigned ms) {
    return kernel().startPeriodicTimeout(identifier, ms);
}
int Koral_driverStopPeriodicTimeout(int identifier) { return kernel().stopPeriodicTimeout(identifier); }
// The untyped arguments of the blocking, non-blocking and configuration calls go to the slot
// unchanged; their meaning is a matter between the driver and whoever filled the table.
int Koral_driverAttachBlockingCall(void* a, void* b) { return kernel().attachBlockingKernelCallHandler(a, b); }
int Koral_driverAttachNonBlockingCall(void* a, void* b) {
    return kernel().attachNonBlockingKernelCallHandler(a, b);
}
int Koral_driverDetachBlockingCall(void* a) { return kernel().detachBlockingKernelCallHandler(a); }
int Koral_driverDetachNonBlockingCall(void* a) { return kernel().detachNonBlockingKernelCallHandler(a); }
unsigned Koral_driverGetConfigurationValue(void* a, void* b) { return kernel().getConfigurationValue(a, b); }
int Koral_driverGetConfigurationArray(void* a, void* b, void* c) {
    return kernel().getConfigurationArray(a, b, c);
}
int Koral_driverGetConfigurationString(void* a, void* b, void* c) {
    return kernel().getConfigurationString(a, b, c);
}
// The answer has two parts: the slot's int is returned, and the string pointer comes back through
// value.
int Koral_driverPromDb_getStr(const char* key, char** value) { return kernel().PromDb_getStr(key, value); }
int Koral_driverPromDb_putStr(const char* key, char* text) { return kernel().PromDb_putStr(key, text); }
int Koral_driverPromDb_get(const char* key, const void** value) { return kernel().PromDb_get(key, value); }
int Koral_driverPromDb_put(const char* key, const void* data, int size) {
    return kernel().PromDb_put(key, data, size);
}

#ifndef PROM_VARIANT_MINBOOT
// Starts at zero, which lets the two IRQ wrappers below reach the table. Any other value makes
// them leave their slots alone.
int TarvoBoardSupport_oldPROM;

// Calls through a null pointer if the slot is empty, so under such a table
// Koral_driverFixupKernelInterface has to run first; after it the call answers -1 and leaves tv as
// it was.
int Koral_driverGettimeofday(void* tv) { return kernel().gettimeofday(tv); }
unsigned Koral_driverTime() { return kernel().time(); }
void* Koral_driverCtime(void* t) { return kernel().ctime(t); }

// Unlike the request wrappers this one does not format: the va_list goes on to the slot, so the
// 256-byte limit of request() does not apply here.
void Koral_driverSyslog(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    kernel().syslog(priority, format, args);
    va_end(args);
}

// With the flag set the caller gets null and the slot is not touched, so a driver must be ready
// for a null handle.
void* Koral_driverInstallIrqHandler(KoralSignalFunction function, void* argument, unsigned line) {
    if (TarvoBoardSupport_oldPROM)
        return nullptr;
    return kernel().installIrqHandler(function, argument, line);
}

// Tests the same flag as the install call. The flag has to keep its value between the two, or a
// handler that was installed would stay in place.
void Koral_driverUninstallIrqHandler(void* handle, unsigned line) {
    if (!TarvoBoardSupport_oldPROM)
        kernel().uninstallIrqHandler(handle, line);
}
#endif

// Uses the execution-support table, although the kernel table has an acknowledgeTrap slot of its
// own.
void Koral_driverAcknowledgeTrap(unsigned vector) { execution().acknowledgeTrap(vector); }
// The names cross here: this call reads the getClockValue slot, while Koral_driverGetTimerUsValue
// reads the slot called getTimerValue.
uint32_t Koral_driverGetTimerValue() { return execution().getClockValue(); }
uint32_t Koral_driverGetTimerUsValue() { return execution().getTimerValue(); }

// Formats on the stack and prints through Koral_driverPrint, so it needs a bound area with a
// filled print slot.
int Koral_driverPrintf(const char* format, ...) {
    char text[koralPrintfBufferSize];
    va_list args;
    va_start(args, format);
    int length = formatString(text, sizeof text, format, args);
    // Placed before the length test so that both ways out have ended the argument list.
    va_end(args);
    // Only lengths from 1 to 255 are printed. Otherwise nothing reaches the console and the result
    // is one less than the length: 0 gives -1, and 300 gives 299.
    if (length < 1 || length >= koralPrintfBufferSize)
        return length - 1;
    return Koral_driverPrint(text, length);
}
}
