// Network and address helpers, version and date files, /proc/net dumps and
// the watchdog of the rack programs. Addresses are 4 bytes in network order.
#pragma once
#include <stdint.h>

// Busy wait: four no-operations and a decrement per count.
void delay_loop(unsigned count);

// Hardware address of an interface (static record), or null.
uint8_t* get_mac_address(const char* interface_name);
// "eth0"'s address as 12 lower-case hex digits, or "????????????".
char* get_mac_string();

// First 4 bytes of "/.date", else of "/initbd/.date"; 0 when neither gives 4.
uint32_t read_build_date();
// The same over the given files, tried in order.
uint32_t read_build_date_from(const char* const* paths, int count);
// At most size - 1 bytes of the file in one read, NUL-ended; -1 when it won't open.
int read_file_string(const char* path, char* buffer, int size);

void addr_not(uint8_t* address);
int addr_and(const uint8_t* a, const uint8_t* b, uint8_t* result);
void addr_or(const uint8_t* a, const uint8_t* b, uint8_t* result);
// "%03d.%03d.%03d.%03d" in a static 16-byte text.
char* format_address(const uint8_t* address);
// Removes the leading zeros of each dotted group in place.
char* unformat_address(char* text);

// 1 when the interface's hardware address is of the board variant that
// swaps the relay bits of outputs 2 and 3.
int board_variant_by_mac(const char* interface_name);
int board_variant_of_mac(const uint8_t* mac);

void show_route_table();
void show_interface(const char* interface_name);
void show_arp_table();
void show_dev_table();
// The dump of one /proc/net table file (the route form parses each line).
enum proc_table_kind { PROC_TABLE_PLAIN, PROC_TABLE_ROUTE };
void show_proc_table(const char* path, proc_table_kind kind, const char* missing_message);

// The text after "$Name: " of a revision keyword, "None" when it is empty.
const char* get_version_tag(const char* keyword);
// "/dev/watchdog" write-only, or -1 after a console message.
int watchdog_open();
int watchdog_kick(int fd);
// Logs the entries of /proc/self/fd; their count, or -1.
int list_open_fds();
