/*
 * Sets the hardware clock first and the system clock second, with the device and clock calls made
 * through rtc_seam so that tests can swap them. Once the device is open, each way out of set_rtc
 * closes it.
 */
#include "rack/console/rtc.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "rack/lib/console_log.h"

namespace {

int open_rtc(const char* path) { return open(path, O_RDWR); }
int ioctl_set_time(int fd, const rtc_time* time) { return ioctl(fd, RTC_SET_TIME, time); }
int set_realtime_clock(time_t seconds) {
    struct timespec now = {seconds, 0};
    return clock_settime(CLOCK_REALTIME, &now);
}
void close_rtc(int fd) { close(fd); }

}  // namespace

rtc_access rtc_seam = {"/dev/rtc", open_rtc, ioctl_set_time, set_realtime_clock, close_rtc};

int set_rtc(time_t seconds) {
    int fd = rtc_seam.open_device(rtc_seam.device);
    if (fd < 0) {
        print_out("\r\nFailed to open %s", rtc_seam.device);
        return -1;
    }
    struct tm broken;
    // The RTC gets UTC fields; those not copied below stay zero.
    gmtime_r(&seconds, &broken);
    rtc_time hardware = {};
    hardware.tm_sec = broken.tm_sec;
    hardware.tm_min = broken.tm_min;
    hardware.tm_hour = broken.tm_hour;
    hardware.tm_mday = broken.tm_mday;
    hardware.tm_mon = broken.tm_mon;
    hardware.tm_year = broken.tm_year;
    if (rtc_seam.set_hardware_clock(fd, &hardware) != 0) {
        rtc_seam.close_device(fd);
        print_out("\r\nioctl failed %s", rtc_seam.device);
        return -2;
    }
    // timegm undoes gmtime_r, so the system clock gets the same second. A refused hardware clock
    // returns earlier and leaves the system time alone.
    int system_set = rtc_seam.set_system_clock(timegm(&broken));
    rtc_seam.close_device(fd);
    return system_set == 0 ? 1 : -2;
}
