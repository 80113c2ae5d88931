// The route command: adds or deletes one route by writing a routing message
// on a routing socket, and prints what it did on the console.
#pragma once

// argv[0] is "add" or "delete", then options ("-" and a keyword) and the
// destination, gateway and netmask. 0 when the request succeeded; -1 for
// too few arguments, another command or a failed request; the socket call's
// negative answer when no routing socket could be opened.
int Route(int argc, char** argv);
