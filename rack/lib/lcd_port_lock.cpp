/*
 * Takes and frees an exclusive flock, where the open descriptor is the lock and closing it the
 * release.
 */
#include "rack/lib/lcd_port_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

const char* lcd_port_lock_path = LCD_PORT_LOCK_PATH;

int lcd_port_lock() {
    int fd = open(lcd_port_lock_path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    while (flock(fd, LOCK_EX) != 0) {
        // An interrupting signal just restarts the wait.
        if (errno != EINTR) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

void lcd_port_unlock(int held) {
    if (held >= 0)
        close(held);
}
