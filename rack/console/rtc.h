// The clock setter: the hardware clock through the RTC device, then the
// system time. The device and clock calls go through a seam for tests.
#pragma once
#include <linux/rtc.h>
#include <time.h>

struct rtc_access {
    const char* device;                                   // "/dev/rtc"
    int (*open_device)(const char* path);                 // descriptor, or -1
    int (*set_hardware_clock)(int fd, const rtc_time* time);   // 0 or -1 (RTC_SET_TIME)
    int (*set_system_clock)(time_t seconds);              // 0 or -1
    void (*close_device)(int fd);
};
extern rtc_access rtc_seam;

// 1 set; -1 the device did not open ("\r\nFailed to open %s"); -2 a clock
// was not set ("\r\nioctl failed %s" for the hardware clock).
int set_rtc(time_t seconds);
