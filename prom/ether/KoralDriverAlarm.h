// The control arguments of the alarm driver "KoralAlarmDriver" that the
// media managers call; the driver itself is not part of the PROM.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Selects the control operation; each code has a member of the same name in
// KoralDriverAlarm_CtrlArgs, and that member is the one to fill. The numbers are shared with a
// separately built driver, so they must not be reordered.
enum KoralDriverAlarmCode : unsigned {
    KoralDriverAlarm_info = 0,
    KoralDriverAlarm_reportNewFault = 1,
    KoralDriverAlarm_sendNotification = 2,
    KoralDriverAlarm_updateAlarm = 3,
    KoralDriverAlarm_free = 4,
};

// From critical (1) to warning (4) a smaller number is more severe; indeterminate (0) and cleared
// (5) stand outside that ranking, so a plain comparison needs care.
enum AlarmSeverity : uint32_t {
    Severity_indeterminate = 0,
    Severity_critical = 1,
    Severity_major = 2,
    Severity_minor = 3,
    Severity_warning = 4,
    Severity_cleared = 5,
};

// The fixed 32-bit base type matches the width of the type field in the arguments.
enum AlarmType : uint32_t {
    AlarmType_communication = 0,
    AlarmType_qualityOfService = 1,
    AlarmType_processingError = 2,
    AlarmType_equipment = 3,
    AlarmType_environmental = 4,
};

// Holds pointers, not text, so the strings must stay valid while the driver uses them.
struct KoralDriverAlarm_AttributeValue {
    char* name;
    char* value;
};

// The members overlap, and fields of the same name lie at different places: on i386 severity is at
// byte 12 in reportNewFault but at byte 8 in updateAlarm. attributeCount gives the number of
// elements at attrValue.
union KoralDriverAlarm_CtrlArgs {
    struct {
        uint32_t type;
        char* instance;
        int faultIdentity;
        uint32_t severity;
        char* probableCause;
        unsigned attributeCount;
        KoralDriverAlarm_AttributeValue* attrValue;
    } reportNewFault;
    struct {
        char* instance;
        int faultIdentity;
        uint32_t severity;
        unsigned attributeCount;
        KoralDriverAlarm_AttributeValue* attrValue;
    } updateAlarm;
    struct {
        uint32_t notificationType;
        char* instance;
        int notificationIdentity;
        unsigned attributeCount;
        KoralDriverAlarm_AttributeValue* attrValue;
    } sendNotification;
    struct {
        void* object;
    } free;
    struct {
        uint32_t allocatedSignals;
        uint32_t sentSignals;
        uint32_t queuedSignals;
        uint32_t dbgLvl;
    } info;
};

#if defined(__i386__)
// reportNewFault is the largest member, with seven 4-byte fields.
static_assert(sizeof(KoralDriverAlarm_CtrlArgs) == 28, "the alarm arguments are 28 bytes");
static_assert(offsetof(KoralDriverAlarm_CtrlArgs, reportNewFault.probableCause) == 16 &&
                  offsetof(KoralDriverAlarm_CtrlArgs, reportNewFault.attrValue) == 24 &&
                  offsetof(KoralDriverAlarm_CtrlArgs, updateAlarm.severity) == 8,
              "alarm argument layout");
#endif
