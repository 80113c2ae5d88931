// console: the rack monitor's text console on its terminal.
#include <stdlib.h>

#include "rack/console/console_main.h"

int main() { exit(console_main()); }
