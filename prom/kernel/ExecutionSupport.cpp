// The board's execution-support table, published as "KernelExecutionSupport".
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/PcTimer.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"
#include "prom/kernel/Reload.h"

namespace {
void attachTick(void (*function)()) { Timer_init(function); }
void attachTimeslice(void (*function)()) { Timeslice_Init(function); }
void halt() {}
void reload(unsigned) { Reload(); }
unsigned getCause() { return 0; }
void acknowledgeTrap(unsigned) {}
void generateInt(unsigned) {}

KernelExecutionSupport table = {
    "Kes 1.0",       nullptr,          nullptr,          nullptr,      attachTick,
    attachTimeslice, halt,             nullptr,          reload,       getCause,
    RealtimeClock_getClock, RealtimeClock_getValue, RealtimeClock_getFreq,
    Timeslice_SetTimeout, Timeslice_Restart, Timeslice_Stop, acknowledgeTrap, generateInt};

PromInterface* promArea;

int KesInit() {
    promArea->execution = &table;
    table.getClockValue = RealtimeClock_getClock;
    table.getTimerValue = RealtimeClock_getValue;
    Koral_driverInstallCTrapHandler(reinterpret_cast<void*>(Timer_handler), 0);
    return 0;
}
int KesStart() {
    RealtimeClock_init();
    return 0;
}
int KesOpen(unsigned, void*, KoralDriver::OpenCallback, void*) { return 0; }
int KesControl(int, unsigned, void*) { return -1; }
int KesClose(int) { return 0; }

KoralDriver kesDriver;

void kes_publish(PromInterface* area) {
    Koral_driverInitialize(area);
    promArea = area;
    kesDriver.driverName = "KernelExecutionSupport";
    kesDriver.init = KesInit;
    kesDriver.start = KesStart;
    kesDriver.open = KesOpen;
    kesDriver.control = KesControl;
    kesDriver.close = KesClose;
    Koral_driverPublish(&kesDriver);
}

PromKernelPublish kesPublishRecord PROM_PUBLISH_AT(PublishOrder::KernelExecutionSupport)(kes_publish);
}  // namespace
