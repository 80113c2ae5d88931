/*
 * Raises and clears a port's cable fault through the control entry of a driver found in the
 * registry. Both calls use the same handle, port name and fault identity, so that they concern the
 * same fault.
 */
#include "prom/ether/EthAlarm.h"
#include <string.h>
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/ether/KoralDriverAlarm.h"

namespace {
constexpr int alarmHandle = 1;
constexpr int faultIdentity = 1;
char probableCause[] = "Transceiver or Cable fault";
}  // namespace

KoralDriver* ethAlarmDriver() { return Koral_driverLookup("KoralAlarmDriver"); }

void ethAlarmReport(KoralDriver* alarmDriver, const char* portName) {
    if (!alarmDriver || !alarmDriver->control)
        return;
    KoralDriverAlarm_CtrlArgs args;
    // Members not set below reach the driver as zero instead of leftover stack contents.
    memset(&args, 0, sizeof args);
    args.reportNewFault.type = AlarmType_equipment;
    // The record carries the caller's pointer, not a copy of the name, so portName must stay valid
    // throughout the control call.
    args.reportNewFault.instance = const_cast<char*>(portName);
    args.reportNewFault.faultIdentity = faultIdentity;
    args.reportNewFault.severity = Severity_warning;
    args.reportNewFault.probableCause = probableCause;
    args.reportNewFault.attributeCount = 0;
    alarmDriver->control(alarmHandle, KoralDriverAlarm_reportNewFault, &args);
}

void ethAlarmCease(KoralDriver* alarmDriver, const char* portName) {
    if (!alarmDriver || !alarmDriver->control)
        return;
    KoralDriverAlarm_CtrlArgs args;
    memset(&args, 0, sizeof args);
    args.updateAlarm.instance = const_cast<char*>(portName);
    args.updateAlarm.faultIdentity = faultIdentity;
    // Ceasing is an update of the alarm to the cleared severity.
    args.updateAlarm.severity = Severity_cleared;
    args.updateAlarm.attributeCount = 0;
    alarmDriver->control(alarmHandle, KoralDriverAlarm_updateAlarm, &args);
}
