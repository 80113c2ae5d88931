// Alarm calls of the media managers: "Transceiver or Cable fault" issued and
// ceased through the alarm driver, which is looked up by name and may be absent.
#pragma once
#include "prom/driverapi/KoralDriver.h"

// The alarm driver's record, or null when the system has none.
KoralDriver* ethAlarmDriver();
// Report and cease the port's fault; nothing happens without a driver.
void ethAlarmReport(KoralDriver* alarmDriver, const char* portName);
void ethAlarmCease(KoralDriver* alarmDriver, const char* portName);
