// The lock of port 0x1B0, which the front panel's LCD bus and the
// auxiliary-voltage reset line (bit 3) share by read-modify-write. It is an
// flock on a lock file, so the kernel frees it when its holder dies. The
// panel holds it across each nibble's two writes, the daemon across its
// reset pulse. Each take opens the file anew: threads and processes alike
// get their own lock.
#pragma once

#define LCD_PORT_LOCK_PATH "/var/run/lcdport.lock"

// The lock file; tests point it elsewhere.
extern const char* lcd_port_lock_path;

// Waits for the lock; the descriptor that holds it, or -1 when the file
// cannot be opened (the caller then goes on unlocked).
int lcd_port_lock();
// Frees a lock that lcd_port_lock gave (-1 is ignored).
void lcd_port_unlock(int held);

// Holds the lock for a scope.
class lcd_port_guard {
public:
    lcd_port_guard() : held_(lcd_port_lock()) {}
    ~lcd_port_guard() { lcd_port_unlock(held_); }
    lcd_port_guard(const lcd_port_guard&) = delete;
    lcd_port_guard& operator=(const lcd_port_guard&) = delete;

private:
    int held_;
};
